# Sourced by the scripts that run the tool without a desktop: a display and a Wine prefix of
# their own, both ended and removed on exit. Sets WINEPREFIX, DISPLAY and `work` (a scratch folder).

# Wine's own Tahoma and MS Sans Serif, which the windows are laid out for (scripts/wine-fonts.sh).
headless_fonts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-fonts.sh

headless_cleanup() {
    set +e
    for pid in ${headless_pids:-}; do kill "$pid" 2>/dev/null; done
    timeout 30 wineserver -k >/dev/null 2>&1
    for pid in ${headless_pids:-}; do wait "$pid" 2>/dev/null; done
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}

# start_headless [screen geometry]: Xvfb, then a fresh prefix set up in the order Wine needs.
start_headless() {
    local geometry=${1:-1280x1024x24}
    work=$(mktemp -d /tmp/vortaline.XXXXXX)
    export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    headless_pids=
    xvfb_pid=
    trap headless_cleanup EXIT

    # Xvfb picks a free display itself and writes its number once it is ready for clients.
    mkfifo "$work/display"
    Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    local display
    read -r -t 30 display <"$work/display"
    export DISPLAY=":$display"

    # The prefix first; only then a persistent wineserver, outside any output capture.
    timeout 120 wine wineboot -i >/dev/null 2>&1
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    wineserver -p </dev/null >/dev/null 2>&1
    # Without a window manager, destroying a managed top-level window takes seconds.
    timeout 30 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    "$headless_fonts"
}
