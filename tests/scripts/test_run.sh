#!/usr/bin/env bash
# The run command as a newcomer meets it, on the display of the test run (DISPLAY, set up by
# scripts/test.sh), in a copy of the source tree that has no build/ folder and so no prefix yet:
#   - ./scripts/run.sh --standin makes build/ and its prefix, registers the stand-in there and
#     starts the tool, whose main window shows; closed, the tool ends and run.sh with exit code 0;
#   - a prefix that Wine cannot make ends run.sh with a non-zero exit code, Wine's own message
#     and one line that says what failed.
# The tool and the stand-in are the ones that the test build made (VORTALINE_RUN_BIN): nothing is built.
#   test_run.sh <source folder> <folder of the built exes and pkgcheck.exe> <scratch folder>
set -euo pipefail
src=$1 bin=$2 work=$3
: "${DISPLAY:?run from scripts/test.sh, which sets up the display}"
rm -rf "$work"
mkdir -p "$work/clone"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# The tree as a clone has it: everything but what builds and runs leave behind.
(cd "$src" && tar --exclude=./build --exclude=./.git -cf - .) | tar -xf - -C "$work/clone"
clone=$work/clone
prefix=$clone/build/standin-prefix
[ ! -e "$clone/build" ] || { echo "the copy has a build/ folder" >&2; exit 1; }

# Its own prefix's wineserver goes with the test, whatever happens.
cleanup() {
    set +e
    [ -n "${runpid:-}" ] && kill "$runpid" 2>/dev/null
    [ -d "$prefix" ] && WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1
    [ -n "${runpid:-}" ] && wait "$runpid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# ---- run.sh --standin from the fresh tree ----
# Its output goes to a file, never to CTest's pipe: the prefix's wineserver, started on demand,
# keeps what it inherits open.
(unset WINEPREFIX; cd "$clone" && VORTALINE_RUN_BIN=$bin exec ./scripts/run.sh --standin) \
    >"$work/run.log" 2>&1 </dev/null &
runpid=$!
# The window is looked for in the prefix only once run.sh has made it and registered the stand-in.
registered=no
for _ in $(seq 1200); do
    grep -q '^Registered the stand-in' "$work/run.log" && { registered=yes; break; }
    kill -0 "$runpid" 2>/dev/null || break
    sleep 0.1
done
if [ "$registered" = yes ]; then
    pass "run.sh --standin: made build/, the prefix, and registered the stand-in"
    caption=$(WINEPREFIX=$prefix timeout 120 wine "$bin/pkgcheck.exe" shown 60000 </dev/null 2>/dev/null | tr -d '\r') \
        && pass "run.sh --standin: the main window '$caption' showed and closed" || fail "run.sh --standin: $caption"
    rc=0
    wait "$runpid" || rc=$?
    runpid=
    [ "$rc" -eq 0 ] && pass "run.sh --standin: exit code 0 once the window closed" || fail "run.sh --standin: exit code $rc"
else
    fail "run.sh --standin did not register the stand-in; it printed:"
    cat "$work/run.log" >&2
fi
[ ! -e "$clone/build/mingw" ] && pass "run.sh --standin built nothing" || fail "run.sh --standin built into build/mingw"

# ---- a prefix that Wine cannot make ----
touch "$work/not-a-folder"
rc=0
(cd "$clone" && WINEPREFIX=$work/not-a-folder VORTALINE_RUN_BIN=$bin ./scripts/run.sh) >"$work/bad.log" 2>&1 </dev/null || rc=$?
if [ "$rc" -ne 0 ] && grep -q "^wine: .*not-a-folder" "$work/bad.log" \
    && grep -q "^Wine could not make the prefix $work/not-a-folder" "$work/bad.log"; then
    pass "a prefix Wine cannot make: exit code $rc, Wine's message and what failed"
else
    fail "a prefix Wine cannot make: exit code $rc, printed:"
    cat "$work/bad.log" >&2
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
