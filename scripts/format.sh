#!/usr/bin/env bash
# Formats the project's C++ sources and headers in place with clang-format and the root
# .clang-format: the tool (app, common, convert, discovery, help), the tests with the stand-in,
# and the benchmarks. The build folders and GoogleTest are not the project's and are left alone.
#   scripts/format.sh            formats every file
#   scripts/format.sh --check    changes nothing; lists the files that differ from the format
#                                and exits non-zero if there are any
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

check=no
case "${1:-}" in
    --check) check=yes ;;
    "") ;;
    *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

# Debian 12's clang-format is version 14; the style is written for it.
formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$formatter" ]; then
    scripts/deps.sh
    formatter=$(command -v clang-format-14 || command -v clang-format)
fi

mapfile -t files < <(find app common convert discovery help tests bench -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) | LC_ALL=C sort)

if [ "$check" = no ]; then
    "$formatter" -i --style=file "${files[@]}"
    exit 0
fi

differ=0
for f in "${files[@]}"; do
    if ! "$formatter" --style=file "$f" | cmp -s - "$f"; then
        echo "$f"
        differ=$((differ + 1))
    fi
done
if [ "$differ" -gt 0 ]; then
    echo "$differ file(s) differ from .clang-format; scripts/format.sh formats them." >&2
    exit 1
fi
