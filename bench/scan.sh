#!/usr/bin/env bash
# Folder-scan benchmark: builds the tool, makes folders of 1,000, 10,000 and 32,767 empty part
# files, and prints the median of the paired ratios (scan over raw enumeration, round by round) with their spread.
# Runs headless (its own Xvfb display and Wine prefix). Not part of the tests.
#   bench/scan.sh [--runs N]     (21 paired rounds by default, after one warm-up round)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/deps.sh"
cmake --preset mingw >/dev/null
cmake --build --preset mingw

source "$root/scripts/headless.sh"
start_headless

# The files are made here, from bash: creating them from inside Wine takes minutes per folder.
# Names of about 30 characters, like a real parts folder: housing-bracket-000123-rev-a.par.
folders=()
for count in 1000 10000 32767; do
    folder="$work/scan-$count"
    "$root/tests/support/make_part_folder.sh" "$folder" "$count" 'housing-bracket-%06d-rev-a.par'
    folders+=("Z:${folder//\//\\}")
done

timeout 600 wine "$root/build/mingw/bin/bench_scan.exe" "$@" "${folders[@]}"
