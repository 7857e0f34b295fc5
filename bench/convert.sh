#!/usr/bin/env bash
# Benchmark of a conversion run: 2,000 part files, the real tool against the stand-in CAD
# application at zero delay. Prints the wall time per file, the automation calls per file and the
# tool's memory after 100 files and at the end. Not part of the tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
files=${1:-2000}

scripts/deps.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw >/dev/null

source scripts/headless.sh
start_headless

bin="$root/build/mingw/bin"
timeout 60 wine "$bin/cadstandin.exe" /regserver

folder="$work/parts"
# housing-bracket-0001-rev-a.par ... housing-bracket-2000-rev-a.par: numbered from 1, as wide as the count.
"$root/tests/support/make_part_folder.sh" "$folder" "$files" "housing-bracket-%0${#files}d-rev-a.par" 1
winpath() { echo "Z:${1//\//\\}"; }
timeout 1200 wine "$bin/bench_convert.exe" "$(winpath "$bin/vortaline.exe")" "$(winpath "$folder")" \
    "$(winpath "$work/journal.txt")" 2> >(grep -v 'Read access denied' >&2)
