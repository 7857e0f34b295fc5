#!/usr/bin/env bash
# Builds the tool and starts it under Wine on the current display.
#   ./scripts/run.sh             the tool alone
#   ./scripts/run.sh --standin   also registers the test stand-in for the CAD application in the
#                                Wine prefix, so that a whole conversion run can be watched here
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

standin=no
[ "${1:-}" = "--standin" ] && { standin=yes; shift; }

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
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}
[ -d "$WINEPREFIX/drive_c" ] || timeout 120 wine wineboot -i >/dev/null 2>&1
# Wine's Tahoma and MS Sans Serif, which the windows are laid out for, into the prefix in use.
scripts/wine-fonts.sh

if [ "$standin" = yes ]; then
    cmake --preset mingw >/dev/null
    cmake --build --preset mingw --target vortaline cadstandin
    exe=build/mingw/bin/vortaline.exe
    timeout 60 wine build/mingw/bin/cadstandin.exe /regserver
    cat <<'MSG'
Registered the stand-in as "SolidEdge.Application" in this Wine prefix. It is a test component:
for every file it writes a short text record (source path and format), not a CAD file.
Remove it with: wine build/mingw/bin/cadstandin.exe /unregserver
MSG
else
    cmake --preset mingw-app >/dev/null
    cmake --build --preset mingw-app
    exe=build/mingw-app/vortaline.exe
fi

exec wine "$exe" "$@"
