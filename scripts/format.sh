#!/usr/bin/env bash
# Formats the project's C++ sources and headers in place with clang-format and the root
# .clang-format: the tool (app, batch, common, convert, discovery, help), the tests with the stand-in,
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

mapfile -t files < <(find app batch common convert discovery help tests bench -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) | LC_ALL=C sort)

# The files whose formatted text differs from what they hold.
differing() {
    local f
    for f in "$@"; do
        "$formatter" --style=file "$f" | cmp -s - "$f" || echo "$f"
    done
}

if [ "$check" = yes ]; then
    mapfile -t differ < <(differing "${files[@]}")
    [ ${#differ[@]} -eq 0 ] && exit 0
    printf '%s\n' "${differ[@]}"
    echo "${#differ[@]} file(s) differ from .clang-format; scripts/format.sh formats them." >&2
    exit 1
fi

# clang-format 14 lays some braced lists with trailing comments out differently on a second pass:
# format again until the files hold still, so that the check then passes.
pending=("${files[@]}")
for pass in 1 2 3 4; do
    "$formatter" -i --style=file "${pending[@]}"
    mapfile -t pending < <(differing "${pending[@]}")
    [ ${#pending[@]} -eq 0 ] && exit 0
done
printf '%s\n' "${pending[@]}"
echo "clang-format does not settle on these files." >&2
exit 1
