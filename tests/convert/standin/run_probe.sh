#!/bin/sh
# Builds cadstandin.exe and standin_probe.exe, registers the stand-in in a Wine
# prefix of its own on an Xvfb display of its own, runs the probe, checks that
# /unregserver removes everything, and ends every process it started.
#
#   run_probe.sh [work folder (default /tmp/standin-probe)] [display (default :87)]
#
# The work folder is deleted and made afresh. Exit code: 0 when all passed.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=${1:-/tmp/standin-probe}
display=${2:-:87}

rm -rf "$work"
mkdir -p "$work/bin"

cxx="x86_64-w64-mingw32-g++-posix -std=c++20 -Wall -Wextra -municode -static -static-libgcc -static-libstdc++"
libs="-lole32 -loleaut32 -luuid -ladvapi32"
(cd "$here" &&
    $cxx -mwindows -o "$work/bin/cadstandin.exe" standin_main.cpp standin_objects.cpp standin_register.cpp \
        standin_server.cpp standin_support.cpp $libs &&
    $cxx -o "$work/bin/standin_probe.exe" standin_probe.cpp standin_support.cpp $libs)

export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY="$display"

xvfb_pid=
cleanup() {
    timeout 20 wineserver -k 2>/dev/null || true
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT INT TERM

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
socket="/tmp/.X11-unix/X${display#:}"
tries=0
while [ ! -S "$socket" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then echo "Xvfb $display did not start" >&2; exit 2; fi
    sleep 0.1
done

# wineboot first, then the persistent wineserver (outside any output capture).
timeout 120 wine wineboot -i >/dev/null 2>&1
timeout 20 wineserver -k || true
wineserver -p </dev/null >/dev/null 2>&1 &
timeout 20 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null

bin_win="Z:$(printf '%s' "$work/bin" | tr / '\\')"
work_win="Z:$(printf '%s' "$work/run" | tr / '\\')"

timeout 30 wine "$work/bin/cadstandin.exe" /regserver
status=0
timeout 300 wine "$work/bin/standin_probe.exe" "$bin_win\\cadstandin.exe" "$work_win" || status=$?

timeout 30 wine "$work/bin/cadstandin.exe" /unregserver
for key in 'CLSID\{02324B04-D56C-4810-86FE-F90C4147CD2C}' 'SolidEdge.Application' \
    'TypeLib\{9FF6A4F8-A947-43D2-9962-20AE4C7D03B9}' 'Interface\{DED89DB0-45B6-11CE-B307-0800363A1E02}' \
    'Interface\{290D47B0-F718-11CD-8B57-080036181E02}' 'Interface\{23C52E80-4698-11CE-B307-0800363A1E02}'; do
    if timeout 20 wine reg query "HKLM\\Software\\Classes\\$key" >/dev/null 2>&1; then
        echo "FAIL /unregserver left HKLM\\Software\\Classes\\$key" >&2
        status=1
    fi
done
if [ -e "$work/bin/cadstandin.tlb" ]; then echo "FAIL /unregserver left cadstandin.tlb" >&2; status=1; fi
[ "$status" -eq 0 ] && echo "standin probe: all passed"
exit "$status"
