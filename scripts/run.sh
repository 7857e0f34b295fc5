#!/usr/bin/env bash
# Builds the tool and starts it under Wine on the current display.
#   ./scripts/run.sh             the tool alone, in the Wine prefix $WINEPREFIX (else ~/.wine)
#   ./scripts/run.sh --standin   in a Wine prefix of its own, build/standin-prefix, into which it
#                                registers the test stand-in for the CAD application, so that a
#                                whole conversion run can be watched here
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
# Wine's messages are off below, so a display that does not answer would end it without a word.
if ! timeout 10 xdpyinfo >/dev/null 2>&1; then
    cat >&2 <<MSG
The display $DISPLAY does not answer: no X server is running there, or this user may not use it.
Start one, or set DISPLAY to one that runs, for example:
    Xvfb :5 -screen 0 1280x1024x24 -nolisten tcp &  export DISPLAY=:5
MSG
    exit 2
fi
export WINEDEBUG=${WINEDEBUG:--all}
if [ "$standin" = yes ]; then
    # The stand-in registers itself under the CAD application's ProgID: never in the user's prefix.
    export WINEPREFIX=$root/build/standin-prefix
else
    export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}
fi
[ -d "$WINEPREFIX/drive_c" ] || timeout 120 wine wineboot -i >/dev/null 2>&1
# Wine's Tahoma and MS Sans Serif, which the windows are laid out for, into the prefix in use.
scripts/wine-fonts.sh

if [ "$standin" = yes ]; then
    cmake --preset mingw >/dev/null
    cmake --build --preset mingw --target vortaline cadstandin
    exe=build/mingw/bin/vortaline.exe
    timeout 60 wine build/mingw/bin/cadstandin.exe /regserver
    cat <<MSG
Registered the stand-in as "SolidEdge.Application" in the Wine prefix $WINEPREFIX,
which only this mode uses. It is a test component: for every file it writes a short text record
(source path and format), not a CAD file. Remove it with:
    WINEPREFIX='$WINEPREFIX' wine '$root/build/mingw/bin/cadstandin.exe' /unregserver
or remove the whole prefix: rm -rf '$WINEPREFIX'
MSG
else
    cmake --preset mingw-app >/dev/null
    cmake --build --preset mingw-app
    exe=build/mingw-app/vortaline.exe
fi

exec wine "$exe" "$@"
