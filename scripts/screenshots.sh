#!/usr/bin/env bash
# Takes docs/main-window.png and docs/help-window.png: starts the tool under Wine on a display of
# its own at 96 dpi, grabs the main window, presses Help with the mouse, and grabs the help window
# from the X screen. Not part of the tests.
# Uses its own Xvfb display and its own fresh Wine prefix, and ends everything it started.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
docs=${1:-docs}

scripts/deps.sh screenshots
cmake --preset mingw-app >/dev/null
cmake --build --preset mingw-app

source scripts/headless.sh
start_headless 1024x768x24

timeout 120 wine build/mingw-app/vortaline.exe </dev/null >/dev/null 2>&1 &
headless_pids=$!

grab() {  # grab <x window> <png>
    eval "$(xdotool getwindowgeometry --shell "$1")"
    /usr/bin/python3 scripts/grab_window.py "$DISPLAY" "$X" "$Y" "$WIDTH" "$HEIGHT" "$2"
}
mkdir -p "$docs"

# The X window of a Wine top-level window covers the whole window, frame included.
main=$(timeout 30 xdotool search --sync --onlyvisible --name '^Vortaline Converter v1\.0$' | head -n 1)
# Away from the controls, and a moment for the first paint to reach the screen.
xdotool mousemove 0 0 sleep 0.5
grab "$main" "$docs/main-window.png"

eval "$(xdotool getwindowgeometry --shell "$main")"
# Help's centre in client pixels at 96 dpi; the client area (265 x 210) sits at the bottom of
# the window, inside a frame of equal width on the left, right and bottom.
border=$(( (WIDTH - 265) / 2 ))
help_x=$(( X + border + 132 ))
help_y=$(( Y + HEIGHT - border - 210 + 184 ))
xdotool mousemove "$help_x" "$help_y" click 1
help=$(timeout 30 xdotool search --sync --onlyvisible --name '^Form2$' | head -n 1)
xdotool mousemove 0 0 sleep 0.5
grab "$help" "$docs/help-window.png"
