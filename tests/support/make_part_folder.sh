#!/usr/bin/env bash
# Makes a folder of empty part files, from the Linux side: Wine creates files in a large folder
# one lookup of the whole folder at a time, which takes minutes for tens of thousands.
#   make_part_folder.sh <folder> <count> [pattern] [first]
# The files are numbered first .. first+count-1 (first is 0 unless given) and named by the printf
# pattern with the number (default %d.par, so 0.par, 1.par, ...). A folder that already holds
# exactly those files is left as it is; otherwise it is made afresh, and anything else in it goes.
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 4 ]; then
    echo "usage: make_part_folder.sh <folder> <count> [pattern] [first]" >&2
    exit 2
fi
folder=$1 count=$2 pattern=${3:-%d.par} first=${4:-0}
last=$((first + count - 1))

names() { [ "$count" -gt 0 ] && printf "$pattern\n" $(seq "$first" "$last"); return 0; }

if [ -d "$folder" ] && [ "$(find "$folder" -mindepth 1 -maxdepth 1 | wc -l)" -eq "$count" ] &&
    { [ "$count" -eq 0 ] || { [ -f "$folder/$(printf "$pattern" "$first")" ] &&
                              [ -f "$folder/$(printf "$pattern" "$last")" ]; }; }; then
    exit 0
fi
rm -rf "$folder"
mkdir -p "$folder"
(cd "$folder" && names | xargs -r -d '\n' touch --)
