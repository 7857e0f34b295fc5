#!/usr/bin/env bash
# Makes, from the Linux side, folders of empty part files whose names Windows forbids but Wine
# lists (a program under Windows cannot create them):
#   <dir>/odd-names/pipe    pipe|name.par, plain.par
#   <dir>/odd-names/pipes   |.par, a||b.par, end|.par: pipes at the start, doubled and at the end
#   <dir>/odd-names/mix     the other characters Windows forbids, a backslash, a tab, spaces before
#                           the extension, device names, a look-alike of the slash (U+2215), and
#                           x.par| (found through its short name only, so not a part file)
#   <dir>/odd-names/csv     a,b "c".par: a comma and quotes, for the fields of a CSV file
#   <dir>/odd-names/twins   gear.par and GEAR.PAR: names that differ only in case
# Each folder is made afresh.
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: make_odd_names.sh <dir>" >&2
    exit 2
fi
root=$1/odd-names
rm -rf "$root"
mkdir -p "$root/pipe" "$root/pipes" "$root/mix" "$root/csv" "$root/twins"
files() { local folder=$1; shift; (cd "$root/$folder" && touch -- "$@"); }
files pipe 'pipe|name.par' 'plain.par'
files pipes '|.par' 'a||b.par' 'end|.par'
files mix 'quote".par' 'star*.par' 'q?.par' 'lt<gt>.par' 'colon:x.par' 'back\slash.par' $'tab\tx.par' \
    'trail .par' 'nul.par' 'COM1.par' $'slash\xe2\x88\x95like.par' 'x.par|'
files csv 'a,b "c".par'
files twins 'gear.par' 'GEAR.PAR'
