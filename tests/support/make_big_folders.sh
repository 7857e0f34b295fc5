#!/usr/bin/env bash
# Makes the folders of many empty part files that the scan tests and the benchmark read:
#   <dir>/parts-32767   32,767 files, the most a run takes
#   <dir>/parts-32768   one more than that
# named 0.par, 1.par, ...
set -euo pipefail
dir=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/make_part_folder.sh" "$dir/parts-32767" 32767
"$here/make_part_folder.sh" "$dir/parts-32768" 32768
