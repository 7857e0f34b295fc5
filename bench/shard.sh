#!/usr/bin/env bash
# Shard benchmark: builds the console program's library, makes trees of 10,000 empty part files
# named as real parts are, and prints how evenly --shard spreads them over 3 and 8 shards (with
# a folded hash beside it for comparison), checks that the shards take every part once, and the
# median of the paired ratios of gathering one shard against the whole tree, with their spread.
# Runs headless (its own Xvfb display and Wine prefix). Not part of the tests.
#   bench/shard.sh [--runs N]     (11 paired rounds by default, after one warm-up round)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/deps.sh"
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target bench_shard

source "$root/scripts/headless.sh"
start_headless

# Made from bash: creating them from inside Wine takes minutes per folder.
# A tree as a parts vault holds them: 4 projects of 5 assemblies, 500 numbered parts each
# (projects/P-1002/asm-03/bracket-001234-rev-b.par).
tree="$work/vault"
for project in 1001 1002 1003 1004; do
    for assembly in 01 02 03 04 05; do
        first=$(( (project - 1001) * 2500 + (10#$assembly - 1) * 500 ))
        "$root/tests/support/make_part_folder.sh" "$tree/projects/P-$project/asm-$assembly" 500 \
            'bracket-%06d-rev-b.par' "$first"
    done
done
# One flat folder of 10,000 names that differ only in their digits: housing-bracket-000123-rev-a.par.
flat="$work/flat"
"$root/tests/support/make_part_folder.sh" "$flat" 10000 'housing-bracket-%06d-rev-a.par'

timeout 900 wine "$root/build/mingw/bin/bench_shard.exe" "$@" "Z:${tree//\//\\}" "Z:${flat//\//\\}"
