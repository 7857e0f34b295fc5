#!/usr/bin/env bash
# Installs what building, testing and packaging need and is missing, from Debian's packages only.
#   scripts/deps.sh                  installs what the README's two commands, the tests, the
#                                    benchmarks and scripts/package.sh call
#   scripts/deps.sh screenshots      also what scripts/screenshots.sh calls
#   scripts/deps.sh --check [group]  installs nothing; fails in one line when a command of the list
#                                    below is missing, or when a script calls a command that the
#                                    list does not name (scripts/shell-commands.pl finds them)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# One entry a line: what is checked, the Debian package that brings it, and the group.
#   cmd NAME: a command on PATH; file PATH: a file or folder; py MODULE: a module of /usr/bin/python3.
deps=(
    "cmd cmake                          cmake                          build"
    "cmd ctest                          cmake                          build"
    "cmd ninja                          ninja-build                    build"
    "cmd x86_64-w64-mingw32-g++-posix   g++-mingw-w64-x86-64-posix     build"
    "cmd x86_64-w64-mingw32-gcc-posix   gcc-mingw-w64-x86-64-posix     build"
    "cmd x86_64-w64-mingw32-windres     binutils-mingw-w64-x86-64      build"
    "file /usr/share/mingw-w64/include  mingw-w64-x86-64-dev           build"
    "file /usr/src/googletest/CMakeLists.txt googletest                build"
    "cmd wine                           wine                           build"
    "cmd wineserver                     wine                           build"
    "file /usr/lib/wine/wine64          wine64                         build"
    "cmd Xvfb                           xvfb                           build"
    # Wine's own Tahoma and MS Sans Serif; without them the controls get a much wider font.
    "file /usr/share/wine/fonts/tahoma.ttf fonts-wine                  build"
    # scripts/format.sh and the format check of scripts/test.sh.
    "cmd clang-format                   clang-format                   build"
    # scripts/package.sh and the packages' test: the installer, the zip, the signatures, the
    # throwaway certificate, and the reading of the MSI's tables.
    "cmd wixl                           wixl                           build"
    "cmd msiinfo                        msitools                       build"
    "cmd zip                            zip                            build"
    "cmd unzip                          unzip                          build"
    "cmd osslsigncode                   osslsigncode                   build"
    "cmd openssl                        openssl                        build"
    # scripts/run.sh asks the display whether it answers.
    "cmd xdpyinfo                       x11-utils                      build"
    # bench/convert.sh: a worktree of an earlier commit, built to be timed against this one.
    "cmd git                            git                            build"
    # scripts/shell-commands.pl, for the check below.
    "cmd perl                           perl-base                      build"
    # scripts/screenshots.sh: the mouse and the windows' places, and the grab of the X screen.
    "cmd xdotool                        xdotool                        screenshots"
    "cmd python3                        python3                        screenshots"
    "py PIL.ImageGrab                   python3-pil                    screenshots"
)

# Commands of the packages that every Debian machine has (Essential, or priority required and
# important): the scripts may call these without naming them above.
base=(
    apt-get awk basename bash cat chmod cmp cp cut date diff dirname env find grep gzip head iconv
    id install kill ln ls mkdir mkfifo mktemp mv nproc od printf readlink realpath rm rmdir sed seq
    sh sleep sort stat sudo tail tar tee timeout touch tr true false uname uniq wc xargs
)

check=no
groups=(build)
for arg in "$@"; do
    case "$arg" in
        --check) check=yes ;;
        screenshots) groups+=(screenshots) ;;
        *) echo "usage: scripts/deps.sh [--check] [screenshots]" >&2; exit 2 ;;
    esac
done

present() {  # present <kind> <name>
    case "$1" in
        cmd) command -v "$2" >/dev/null 2>&1 ;;
        file) [ -e "$2" ] ;;
        py) /usr/bin/python3 -c "import $2" >/dev/null 2>&1 ;;
    esac
}

missing=()   # "name (package)"
packages=()
for entry in "${deps[@]}"; do
    read -r kind name package group <<<"$entry"
    [[ " ${groups[*]} " == *" $group "* ]] || continue
    present "$kind" "$name" && continue
    missing+=("$name ($package)")
    [[ " ${packages[*]} " == *" $package "* ]] || packages+=("$package")
done

if [ "$check" = yes ]; then
    # Every command that a script calls is a shell builtin, one of the base commands, or listed above.
    known=" ${base[*]} $(compgen -b | tr '\n' ' ') $(compgen -k | tr '\n' ' ')"
    for entry in "${deps[@]}"; do
        read -r kind name _ <<<"$entry"
        [ "$kind" = cmd ] && known+=" $name"
    done
    known+=" "
    declare -A seen=()
    unlisted=()
    mapfile -t scripts < <(cd "$root" && find scripts bench tests .ci -type f \( -name '*.sh' -o -path .ci/run \) | LC_ALL=C sort)
    while IFS=$'\t' read -r file word; do
        [[ "$known" == *" $word "* || -n "${seen[$word]:-}" ]] && continue
        seen[$word]=1
        unlisted+=("$word (called by $file)")
    done < <(cd "$root" && perl scripts/shell-commands.pl "${scripts[@]}")
    joined() { local out=$1; shift; for item in "$@"; do out+=", $item"; done; printf '%s' "$out"; }
    problems=""
    [ ${#missing[@]} -eq 0 ] || problems="missing $(joined "${missing[@]}"), which scripts/deps.sh installs"
    if [ ${#unlisted[@]} -gt 0 ]; then
        [ -z "$problems" ] || problems+="; "
        problems+="not in scripts/deps.sh's list: $(joined "${unlisted[@]}")"
    fi
    [ -z "$problems" ] && exit 0
    echo "The commands the scripts call: $problems." >&2
    exit 1
fi
[ ${#packages[@]} -eq 0 ] && exit 0
echo "Installing: ${packages[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${packages[@]}"
