#!/usr/bin/env bash
# Benchmark of a conversion run: the real tool (its window) and vortaline-batch.exe (the console)
# against the stand-in CAD application at zero delay, and the same calls from a windowless client
# on the same files, taking turns in rounds after a warm-up round. Prints the time per file of
# each, the medians of the paired ratios window/client and console/client with their spread, the
# calls that reached the stand-in per file, and the tool's committed memory and handle count
# sampled every 100 files. Then, with the stand-in set to take 400 ms to open a part and 100 ms to
# save it, one run of 12 parts in three formats against three runs of one format each, paired and
# interleaved, beside the ideal ratio (400+3*100)/(3*(400+100)). Then, with the stand-in set to take
# 1,500 ms to open a part and 500 ms to save it and to make a process of its own for each start,
# 48 parts converted by vortaline-batch.exe with --jobs 4, with --jobs 1, and by the
# vortaline-batch.exe of the commit before --jobs (built once into build/before-jobs/), in
# interleaved rounds: the medians of the paired ratios --jobs 4 / --jobs 1 and --jobs 1 / before
# with their spread, the time at which each instance took its first document, and the console's
# committed memory with 4 jobs. Not part of the tests.
#   bench/convert.sh [--jobs-only] [files (500)] [rounds (5)]
# --jobs-only runs the last of these alone. BEFORE_JOBS names another commit to pair --jobs 1 with.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs_only=0
if [ "${1:-}" = "--jobs-only" ]; then
    jobs_only=1
    shift
fi
files=${1:-500}
rounds=${2:-5}
before_commit=${BEFORE_JOBS:-da64d3c}

scripts/deps.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw >/dev/null

# The console as it was before --jobs, from a worktree of that commit with a build folder of its own.
before="$root/build/before-jobs"
if [ ! -f "$before/src/CMakeLists.txt" ]; then
    git -C "$root" worktree prune
    git -C "$root" worktree add --detach "$before/src" "$before_commit" >/dev/null
fi
if [ "$(git -C "$before/src" rev-parse HEAD)" != "$(git -C "$root" rev-parse "$before_commit^{commit}")" ]; then
    git -C "$before/src" checkout -q --detach "$before_commit"
fi
cmake -S "$before/src" -B "$before/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$before/src/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVORTALINE_TESTS=OFF >/dev/null
cmake --build "$before/build" --target vortaline-batch >/dev/null

source scripts/headless.sh
start_headless

bin="$root/build/mingw/bin"
timeout 60 wine "$bin/cadstandin.exe" /regserver

winpath() { echo "Z:${1//\//\\}"; }
if [ "$jobs_only" -eq 0 ]; then
    folder="$work/parts"
    # housing-bracket-001-rev-a.par ... housing-bracket-500-rev-a.par: numbered from 1, as wide as the count.
    "$root/tests/support/make_part_folder.sh" "$folder" "$files" "housing-bracket-%0${#files}d-rev-a.par" 1
    timeout 1800 wine "$bin/bench_convert.exe" "$(winpath "$bin/vortaline.exe")" "$(winpath "$bin/vortaline-batch.exe")" \
        "$(winpath "$folder")" "$(winpath "$work/journal.txt")" "$(winpath "$work/counts.txt")" "$rounds" \
        2> >(grep -v 'Read access denied' >&2)

    formats="$work/formats"
    "$root/tests/support/make_part_folder.sh" "$formats" 12 "gear-%02d.par" 1
    timeout 1800 wine "$bin/bench_formats.exe" "$(winpath "$formats")" "$(winpath "$work/formats-journal.txt")" \
        "$rounds" 400 100 2> >(grep -v 'Read access denied' >&2)
fi

jobs="$work/jobs"
"$root/tests/support/make_part_folder.sh" "$jobs" 48 "part-%02d.par" 1
timeout 7200 wine "$bin/bench_jobs.exe" "$(winpath "$bin/vortaline-batch.exe")" \
    "$(winpath "$before/build/vortaline-batch.exe")" "$(winpath "$jobs")" "$(winpath "$work/jobs-journal.txt")" \
    "$(winpath "$work/jobs-timeline.txt")" "$rounds" 1500 500 2> >(grep -v 'Read access denied' >&2)
