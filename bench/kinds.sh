#!/usr/bin/env bash
# Kinds benchmark: builds the console program's library, makes a folder of 10,000 empty part files
# and one of 10,000 documents of the four kinds (2,500 each of .par, .psm, .asm and .dft), named
# as real documents are, and prints the median of the paired ratios of gathering the four kinds
# (--kind par,psm,asm,dft) against gathering the parts (--kind par), with their spread.
# Runs headless (its own Xvfb display and Wine prefix). Not part of the tests.
#   bench/kinds.sh [--runs N]     (21 paired rounds by default, after one warm-up round)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/deps.sh"
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target bench_kinds

source "$root/scripts/headless.sh"
start_headless

# Made from bash: creating them from inside Wine takes minutes per folder.
parts="$work/parts"
"$root/tests/support/make_part_folder.sh" "$parts" 10000 'housing-bracket-%06d-rev-a.par'
four="$work/four-kinds"
mkdir -p "$four"
(
    cd "$four"
    printf 'housing-bracket-%06d-rev-a.par\n' $(seq 0 2499) | xargs -d '\n' touch --
    printf 'housing-cover-%06d-rev-a.psm\n' $(seq 2500 4999) | xargs -d '\n' touch --
    printf 'housing-assembly-%06d-rev-a.asm\n' $(seq 5000 7499) | xargs -d '\n' touch --
    printf 'housing-drawing-%06d-rev-a.dft\n' $(seq 7500 9999) | xargs -d '\n' touch --
)

timeout 900 wine "$root/build/mingw/bin/bench_kinds.exe" "$@" "Z:${parts//\//\\}" "Z:${four//\//\\}"
