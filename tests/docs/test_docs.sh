#!/usr/bin/env bash
# The documents against the program, in the prefix of the test run (WINEPREFIX, set up by scripts/test.sh):
#   - every --option that vortaline-batch.exe --help prints has an item in docs/console.md
#     ("- `--option ...`: what it does"), and every --option that docs/console.md names is one
#     that --help prints;
#   - every relative link of README.md and docs/*.md names a file that exists, and the users'
#     manuals (window, console, runs), which the packages carry alone, link only to one another;
#   - README.md gives the command that .ci/run calls.
# Each failure is one line that names the option, the link or the command. The same checks, run
# on a copy with one fault of each kind, must find each of them.
#   test_docs.sh <source folder> <folder of vortaline-batch.exe> <scratch folder>
set -euo pipefail
src=$1 bin=$2 work=$3
: "${WINEPREFIX:?run from scripts/test.sh, which sets up the prefix}"
rm -rf "$work"
mkdir -p "$work"
manuals=(window console runs)
manual_file='/docs/(window|console|runs)\.md$'
manual_link='^(window|console|runs)\.md$'

# docs_problems <tree> <file of --help's text>: a line per problem, none when the documents hold.
docs_problems() {
    local root=$1 helptext=$2 opt f dir target path
    local helped named
    helped=$(grep -oE -- '--[a-z][a-z0-9-]*' "$helptext" | LC_ALL=C sort -u)
    named=$(grep -oE -- '--[a-z][a-z0-9-]*' "$root/docs/console.md" | LC_ALL=C sort -u)
    for opt in $helped; do
        grep -qE -- "^- \`$opt([ =][^\`]*)?\`:? .*[a-z]" "$root/docs/console.md" \
            || echo "docs/console.md: no item that says what $opt does, which --help prints"
    done
    for opt in $(printf '%s\n' "$named" | grep -vxF -f <(printf '%s\n' "$helped") || true); do
        echo "docs/console.md: names $opt, which --help does not print"
    done
    for f in "$root/README.md" "$root"/docs/*.md; do
        dir=$(dirname "$f")
        # Links and pictures, [text](target) and [name]: target, outside the indented code blocks.
        while IFS= read -r target; do
            # Addresses on the web, mail addresses and places in the same file are not files.
            [[ "$target" =~ ^([a-z]+:|#) ]] && continue
            path=${target%%#*}
            [ -e "$dir/$path" ] || echo "${f#"$root"/}: the link $target names no file"
            if [[ "$f" =~ $manual_file ]] && ! [[ "$path" =~ $manual_link ]]; then
                echo "${f#"$root"/}: the link $target leads outside the users' manuals, which the packages carry alone"
            fi
        done < <(grep -v '^    ' "$f" | grep -oE '\]\([^) ]+|^\[[^]]+\]: *[^ ]+' | sed -E 's/^\]\(//; s/^\[[^]]+\]: *//')
    done
    local command
    command=$(sed -n 's/^exec //p' "$root/.ci/run" | tail -n 1)
    if [ -z "$command" ]; then
        echo ".ci/run: no exec line that names its command"
    elif ! grep -qF -- "$command" "$root/README.md"; then
        echo "README.md: does not give $command, the command that .ci/run calls"
    fi
}

timeout 60 wine "$bin/vortaline-batch.exe" --help </dev/null 2>/dev/null | tr -d '\r' >"$work/help.txt" || true
[ "$(grep -c -- '--format' "$work/help.txt")" -gt 0 ] || { echo "vortaline-batch.exe --help printed no options:" >&2; cat "$work/help.txt" >&2; exit 1; }

failures=0
docs_problems "$src" "$work/help.txt" >"$work/problems.txt"
if [ -s "$work/problems.txt" ]; then
    cat "$work/problems.txt" >&2
    failures=$(wc -l <"$work/problems.txt")
else
    echo "ok: docs/console.md names the options of --help and no others, the links name files, README.md gives the command of .ci/run"
fi

# A copy with one fault of each kind: an option without its item, an option that --help does not
# print, a dead link, a manual that links outside the manuals, and the README without the command.
copy=$work/copy
mkdir -p "$copy/docs" "$copy/.ci"
cp "$src/.ci/run" "$copy/.ci/"
for m in "${manuals[@]}"; do cp "$src/docs/$m.md" "$copy/docs/"; done
cp "$src"/docs/*.png "$copy/docs/"
sed -E '/^- `--quiet`/d' "$src/docs/console.md" >"$copy/docs/console.md"
printf '%s\n' '- `--dry-run`: converts nothing.' >>"$copy/docs/console.md"
printf '%s\n' 'See [the README](../README.md).' >>"$copy/docs/runs.md"
command=$(sed -n 's/^exec //p' "$src/.ci/run" | tail -n 1)
{ grep -vF -- "$command" "$src/README.md" | grep -v 'docs/developing\.md'; echo '[The old manual](docs/gone.md)'; } >"$copy/README.md"
docs_problems "$copy" "$work/help.txt" | LC_ALL=C sort >"$work/seeded.txt" || true
LC_ALL=C sort >"$work/expected.txt" <<LINES
docs/console.md: no item that says what --quiet does, which --help prints
docs/console.md: names --dry-run, which --help does not print
README.md: the link docs/gone.md names no file
docs/runs.md: the link ../README.md leads outside the users' manuals, which the packages carry alone
README.md: does not give $command, the command that .ci/run calls
LINES
if diff -u "$work/expected.txt" "$work/seeded.txt" >"$work/seeded.diff"; then
    echo "ok: the checks find each seeded fault, one line each"
else
    echo "FAIL: the checks on a copy with seeded faults:" >&2
    cat "$work/seeded.diff" >&2
    failures=$((failures + 1))
fi

rm -rf "$work"
[ "$failures" -eq 0 ] || { echo "$failures problem(s) in the documents" >&2; exit 1; }
