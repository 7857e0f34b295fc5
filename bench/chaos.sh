#!/usr/bin/env bash
# A long run of the console under faults at random, seeded and repeatable: documents in two formats,
# a fifth of them with an older output beside them, against a stand-in whose Opens and SaveAs calls
# meet faults drawn from the seed (a failed open or save, a save that writes nothing or an empty
# file, half an output and the server's death, death at an open, busy spells, a hang that pumps),
# with a time limit of 2 s per file, and four jobs by default, each on an instance of its own (the
# stand-in in its mode of one process per start). Then runcheck.exe checks what the run left: each output logged
# once, each converted one whole, every other absent or the older one left byte for byte, the
# summary equal to the log, no stand-in process and no record left. Prints the faults injected by
# kind, the results and the violations found; exits with runcheck's code (0: no violation). Not part
# of the tests (the tests run a short one of 60 documents). The log, the run's standard error and the
# stand-in's journal are kept in build/chaos/.
#   bench/chaos.sh [--jobs N (4)] [documents (1000)] [seed (29)] [percent of calls that meet a fault (20)]
#                  [-- tool args...]
# Arguments after -- go to vortaline-batch.exe as they are.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
documents=1000 seed=29 percent=20 jobs=4
positional=()
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --)
            shift
            extra=("$@")
            break
            ;;
        --jobs)
            jobs=$2
            shift
            ;;
        --jobs=*) jobs=${1#--jobs=} ;;
        *) positional+=("$1") ;;
    esac
    shift
done
[ ${#positional[@]} -ge 1 ] && documents=${positional[0]}
[ ${#positional[@]} -ge 2 ] && seed=${positional[1]}
[ ${#positional[@]} -ge 3 ] && percent=${positional[2]}

scripts/deps.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw >/dev/null

source scripts/headless.sh
start_headless

bin="$root/build/mingw/bin"
winpath() { echo "Z:${1//\//\\}"; }
timeout 60 wine "$bin/cadstandin.exe" /regserver

parts="$work/parts"
before="$work/before"
"$root/tests/support/make_part_folder.sh" "$parts" "$documents" "part-%05d.par" 1
mkdir -p "$before"
for i in $(seq 1 5 "$documents"); do
    name=$(printf "part-%05d.stp" "$i")
    printf 'an older output\r\n' >"$parts/$name"
    cp "$parts/$name" "$before/$name"
done

key='HKCU\Software\Vortaline Test\Standin'
timeout 30 wine reg add "$key" /v Journal /t REG_SZ /d "$(winpath "$work/journal.txt")" /f >/dev/null
timeout 30 wine reg add "$key" /v FaultSeed /t REG_DWORD /d "$seed" /f >/dev/null
timeout 30 wine reg add "$key" /v FaultPercent /t REG_DWORD /d "$percent" /f >/dev/null
timeout 30 wine reg add "$key" /v FaultBusyMs /t REG_DWORD /d 500 /f >/dev/null
# Each job's start makes an instance of its own, as with the real application.
[ "$jobs" -gt 1 ] && timeout 30 wine reg add "$key" /v OneProcessPerStart /t REG_DWORD /d 1 /f >/dev/null

echo "chaos: $documents documents in stp and igs, seed $seed, $percent% of calls meet a fault, --jobs $jobs ${extra[*]:-}"
started=$(date +%s.%N)
code=0
VORTALINE_FILE_TIMEOUT_MS=2000 timeout 7200 wine "$bin/vortaline-batch.exe" "$(winpath "$parts")" --format stp,igs \
    --log "$(winpath "$work/log.csv")" --quiet --jobs "$jobs" "${extra[@]}" >"$work/out.txt" 2>"$work/err.txt" || code=$?
ended=$(date +%s.%N)
echo "exit code $code after $(awk "BEGIN { printf \"%.1f\", $ended - $started }") s"
tail -n 1 "$work/err.txt"
check=0
timeout 120 wine "$bin/runcheck.exe" --parts "$(winpath "$parts")" --format stp,igs --log "$(winpath "$work/log.csv")" \
    --err "$(winpath "$work/err.txt")" --journal "$(winpath "$work/journal.txt")" --before "$(winpath "$before")" ||
    check=$?
# The run's log, its standard error and the stand-in's journal stay for a look at what was found.
kept="$root/build/chaos"
mkdir -p "$kept"
cp "$work/log.csv" "$work/err.txt" "$work/journal.txt" "$kept/"
echo "the log, the run's standard error and the journal: $kept"
exit "$check"
