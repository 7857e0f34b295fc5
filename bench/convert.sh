#!/usr/bin/env bash
# Benchmark of a conversion run: the real tool (its window) and vortaline-batch.exe (the console)
# against the stand-in CAD application at zero delay, and the same calls from a windowless client
# on the same files, taking turns in rounds after a warm-up round. Prints the time per file of
# each, the medians of the paired ratios window/client and console/client with their spread, the
# calls that reached the stand-in per file, and the tool's committed memory and handle count
# sampled every 100 files. Then, with the stand-in set to take 400 ms to open a part and 100 ms to
# save it, one run of 12 parts in three formats against three runs of one format each, paired and
# interleaved, beside the ideal ratio (400+3*100)/(3*(400+100)). Not part of the tests.
#   bench/convert.sh [files (500)] [rounds (5)]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
files=${1:-500}
rounds=${2:-5}

scripts/deps.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw >/dev/null

source scripts/headless.sh
start_headless

bin="$root/build/mingw/bin"
timeout 60 wine "$bin/cadstandin.exe" /regserver

folder="$work/parts"
# housing-bracket-001-rev-a.par ... housing-bracket-500-rev-a.par: numbered from 1, as wide as the count.
"$root/tests/support/make_part_folder.sh" "$folder" "$files" "housing-bracket-%0${#files}d-rev-a.par" 1
winpath() { echo "Z:${1//\//\\}"; }
timeout 1800 wine "$bin/bench_convert.exe" "$(winpath "$bin/vortaline.exe")" "$(winpath "$bin/vortaline-batch.exe")" \
    "$(winpath "$folder")" "$(winpath "$work/journal.txt")" "$(winpath "$work/counts.txt")" "$rounds" \
    2> >(grep -v 'Read access denied' >&2)

formats="$work/formats"
"$root/tests/support/make_part_folder.sh" "$formats" 12 "gear-%02d.par" 1
timeout 1800 wine "$bin/bench_formats.exe" "$(winpath "$formats")" "$(winpath "$work/formats-journal.txt")" "$rounds" \
    400 100 2> >(grep -v 'Read access denied' >&2)
