#!/usr/bin/env bash
# Start-up benchmark: builds the tool and a minimal program showing a window with one control
# (the same flags and manifest), starts them in turn, alternating, and prints the time to the
# window shown and to input idle of each with the median of the paired ratios and their spread.
# Runs headless (its own Xvfb display and Wine prefix). Not part of the tests.
#   bench/startup.sh [rounds (20)]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/deps.sh"
cmake --preset mingw >/dev/null
cmake --build --preset mingw >/dev/null

source "$root/scripts/headless.sh"
start_headless

bin="$root/build/mingw/bin"
winpath() { echo "Z:${1//\//\\}"; }
timeout 600 wine "$bin/bench_startup.exe" "$(winpath "$bin/vortaline.exe")" VortalineForm1 \
    "$(winpath "$bin/bench_minimal_window.exe")" BenchMinimalWindow "$@"
