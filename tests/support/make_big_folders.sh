#!/usr/bin/env bash
# Makes the folders of many empty part files that the scan tests and the benchmark read:
#   <dir>/parts-32767   32,767 files, the most a run takes
#   <dir>/parts-32768   one more than that
set -euo pipefail
dir=$1
make() {
    local count=$1 folder="$dir/parts-$1"
    if [ -d "$folder" ] && [ "$(find "$folder" -maxdepth 1 -type f | wc -l)" -eq "$count" ]; then return; fi
    rm -rf "$folder"
    mkdir -p "$folder"
    (cd "$folder" && seq 0 $((count - 1)) | sed 's/$/.par/' | xargs touch)
}
make 32767
make 32768
