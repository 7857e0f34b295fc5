#!/usr/bin/env bash
# Installs what building and testing need and is missing, from Debian's packages only.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd x86_64-w64-mingw32-g++-posix || need+=(g++-mingw-w64-x86-64-posix)
have_cmd x86_64-w64-mingw32-gcc-posix || need+=(gcc-mingw-w64-x86-64-posix)
have_cmd x86_64-w64-mingw32-windres || need+=(binutils-mingw-w64-x86-64)
[ -d /usr/share/mingw-w64/include ] || need+=(mingw-w64-x86-64-dev)
have_cmd wine || need+=(wine)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
have_cmd Xvfb || need+=(xvfb)
# Wine's own Tahoma and MS Sans Serif; without them the controls get a much wider font.
[ -f /usr/share/wine/fonts/tahoma.ttf ] || need+=(fonts-wine)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
# scripts/format.sh and the format check of scripts/test.sh.
have_cmd clang-format || need+=(clang-format)
# scripts/package.sh: the installer, the portable zip and the signatures; openssl for the
# throwaway certificate of the packages' test.
have_cmd wixl || need+=(wixl)
have_cmd zip || need+=(zip)
have_cmd unzip || need+=(unzip)
have_cmd osslsigncode || need+=(osslsigncode)
have_cmd openssl || need+=(openssl)
# scripts/run.sh asks the display whether it answers.
have_cmd xdpyinfo || need+=(x11-utils)

[ ${#need[@]} -eq 0 ] && exit 0
echo "Installing: ${need[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
