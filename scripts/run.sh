#!/usr/bin/env bash
# Builds the tool and starts it under Wine on the current display.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

if [ -z "${DISPLAY:-}" ]; then
    cat >&2 <<'MSG'
There is no display to show the window on (DISPLAY is not set).
Run this from a desktop session, or start a virtual one first, for example:
    Xvfb :5 -screen 0 1280x1024x24 -nolisten tcp &  export DISPLAY=:5
and look at it with a VNC server such as x11vnc, or take screenshots with xwd.
MSG
    exit 2
fi

scripts/deps.sh
cmake --preset mingw-app >/dev/null
cmake --build --preset mingw-app

export WINEDEBUG=${WINEDEBUG:--all}
# Wine's Tahoma and MS Sans Serif, which the windows are laid out for, into the prefix in use.
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}
[ -d "$WINEPREFIX/drive_c" ] || timeout 120 wine wineboot -i >/dev/null 2>&1
source scripts/headless.sh
install_wine_fonts
exec wine build/mingw-app/vortaline.exe "$@"
