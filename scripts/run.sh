#!/usr/bin/env bash
# Builds the tool and starts it under Wine on the current display.
#   ./scripts/run.sh             the tool alone, in the Wine prefix $WINEPREFIX (else ~/.wine)
#   ./scripts/run.sh --standin   in a Wine prefix of its own, build/standin-prefix, into which it
#                                registers the test stand-in for the CAD application, so that a
#                                whole conversion run can be watched here
# It makes the folders it needs (build/ and the prefix). With VORTALINE_RUN_BIN naming a folder
# that already holds vortaline.exe (and cadstandin.exe, for --standin), it builds nothing and
# starts those.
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
if [ ! -d "$WINEPREFIX/drive_c" ]; then
    # Wine makes the prefix's own folder, not the folders above it.
    mkdir -p "$(dirname "$WINEPREFIX")"
    echo "Making the Wine prefix $WINEPREFIX (a few seconds)..."
    boot=$(mktemp)
    rc=0
    timeout 120 wine wineboot -i >"$boot" 2>&1 || rc=$?
    if [ "$rc" -ne 0 ] || [ ! -d "$WINEPREFIX/drive_c" ]; then
        cat "$boot" >&2
        rm -f "$boot"
        echo "Wine could not make the prefix $WINEPREFIX (exit code $rc); its messages are above." >&2
        exit 1
    fi
    rm -f "$boot"
fi
# Wine's Tahoma and MS Sans Serif, which the windows are laid out for, into the prefix in use.
scripts/wine-fonts.sh

bin=${VORTALINE_RUN_BIN:-}
if [ -n "$bin" ]; then
    for f in vortaline.exe $([ "$standin" = yes ] && echo cadstandin.exe); do
        [ -f "$bin/$f" ] || { echo "VORTALINE_RUN_BIN: no $f in $bin" >&2; exit 2; }
    done
fi

if [ "$standin" = yes ]; then
    if [ -z "$bin" ]; then
        cmake --preset mingw >/dev/null
        cmake --build --preset mingw --target vortaline cadstandin
        bin=$root/build/mingw/bin
    fi
    exe=$bin/vortaline.exe
    timeout 60 wine "$bin/cadstandin.exe" /regserver || {
        echo "The stand-in could not be registered in the Wine prefix $WINEPREFIX; Wine's messages are above." >&2
        exit 1
    }
    cat <<MSG
Registered the stand-in as "SolidEdge.Application" in the Wine prefix $WINEPREFIX,
which only this mode uses. It is a test component: for every file it writes a short text record
(source path and format), not a CAD file. Remove it with:
    WINEPREFIX='$WINEPREFIX' wine '$bin/cadstandin.exe' /unregserver
or remove the whole prefix: rm -rf '$WINEPREFIX'
MSG
else
    if [ -z "$bin" ]; then
        cmake --preset mingw-app >/dev/null
        cmake --build --preset mingw-app
        bin=$root/build/mingw-app
    fi
    exe=$bin/vortaline.exe
fi

exec wine "$exe" "$@"
