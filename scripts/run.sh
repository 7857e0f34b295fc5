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
exec wine build/mingw-app/vortaline.exe "$@"
