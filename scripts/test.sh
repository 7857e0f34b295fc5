#!/usr/bin/env bash
# Builds everything and runs every test headless: its own Xvfb display, its own fresh Wine
# prefix, and every process it started ended afterwards. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/deps.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw

work=$(mktemp -d /tmp/vortaline-test.XXXXXX)
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=
cleanup() {
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number once it is ready for clients.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 display <"$work/display"
export DISPLAY=":$display"

# Prefix first, then a persistent wineserver outside any output capture, then the settings.
timeout 120 wine wineboot -i >/dev/null 2>&1
timeout 30 wineserver -k >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1
# Without a window manager, destroying a managed top-level window takes seconds.
timeout 30 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

ctest --preset mingw "$@"
