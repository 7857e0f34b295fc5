#!/usr/bin/env bash
# Builds everything and runs every test headless: its own Xvfb display, its own fresh Wine
# prefix, and every process it started ended afterwards. The sources must also match the project's
# format (scripts/format.sh --check). Exits non-zero on any failure or format difference.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/deps.sh
# Every command that the scripts and tests call is installed and named in scripts/deps.sh: a
# missing one fails here, in one line, and not as one baffling test among passing ones.
scripts/deps.sh --check
# The format check first, as it takes a second; the tests run either way.
format=0
scripts/format.sh --check || format=$?
cmake --preset mingw >/dev/null
cmake --build --preset mingw

source scripts/headless.sh
start_headless

tests=0
# A pattern that matches no test is a failure, not an empty success.
ctest --preset mingw --no-tests=error "$@" || tests=$?
[ "$format" -eq 0 ] || echo "The format check failed: the files listed above differ from .clang-format." >&2
[ "$tests" -eq 0 ] || exit "$tests"
exit "$format"
