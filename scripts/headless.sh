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
    if ! read -r -t 30 display <"$work/display"; then
        echo "start_headless: Xvfb gave no display within 30 s" >&2
        return 1
    fi
    export DISPLAY=":$display"

    # The prefix first; only then a persistent wineserver, outside any output capture. A step
    # that fails is tried once more on a fresh prefix, and says why when it fails again.
    local attempt
    for attempt in 1 2; do
        if headless_prefix; then
            "$headless_fonts"
            return 0
        fi
        timeout 30 wineserver -k >/dev/null 2>&1 || true
        rm -rf "$WINEPREFIX"
    done
    echo "start_headless: the Wine prefix $WINEPREFIX could not be set up:" >&2
    cat "$work/prefix.log" >&2
    return 1
}

# One try at the prefix of start_headless; its output and the failing step go to $work/prefix.log.
headless_prefix() {
    local log=$work/prefix.log rc=0
    : >"$log"
    timeout 120 wine wineboot -i >>"$log" 2>&1 || rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "wineboot -i ended with exit code $rc" >>"$log"
        return 1
    fi
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    wineserver -p </dev/null >/dev/null 2>&1 || rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "wineserver -p ended with exit code $rc" >>"$log"
        return 1
    fi
    # Without a window manager, destroying a managed top-level window takes seconds.
    timeout 30 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$log" 2>&1 || rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "reg add of the X11 driver's Managed value ended with exit code $rc" >>"$log"
        return 1
    fi
}
