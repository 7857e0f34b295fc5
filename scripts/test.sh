#!/usr/bin/env bash
# Builds everything and runs every test headless: its own Xvfb display, its own fresh Wine
# prefix, and every process it started ended afterwards. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/deps.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw

source scripts/headless.sh
start_headless

ctest --preset mingw "$@"
