#!/usr/bin/env bash
# Builds the release vortaline.exe and its console companion vortaline-batch.exe (the mingw-app
# preset) and the two packages that Windows users and IT departments receive, into build/dist/
# (or the folder given with --out):
#   vortaline-<version>-x64.msi   the installer (wixl, from packaging/vortaline.wxs)
#   vortaline-<version>-x64.zip   the portable tool: vortaline.exe, vortaline-batch.exe and README.txt
# Both carry the users' manuals beside the exes: manual-window.txt, manual-console.txt and
# manual-runs.txt, made from docs/window.md, docs/console.md and docs/runs.md.
# The version is the project's (CMakeLists.txt). Installs what it needs from Debian's packages.
#
# Signing: when VORTALINE_SIGN_PFX names a PKCS#12 certificate, the two exes and then the MSI are
# signed with Authenticode (osslsigncode). The certificate's password is read from the file named
# by VORTALINE_SIGN_PASSWORD_FILE (never passed on a command line); VORTALINE_SIGN_TIMESTAMP_URL,
# when set, is an RFC 3161 time-stamping server. Without a certificate the files are unsigned.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

dist=build/dist
while [ $# -gt 0 ]; do
    case "$1" in
        --out) dist=${2:?--out needs a folder}; shift 2 ;;
        *) echo "usage: scripts/package.sh [--out <folder>]" >&2; exit 2 ;;
    esac
done

scripts/deps.sh
cmake --preset mingw-app >/dev/null
cmake --build --preset mingw-app
version=$(<build/mingw-app/generated/version.txt)
exes=(vortaline.exe vortaline-batch.exe)
for exe in "${exes[@]}"; do
    [ -f "build/mingw-app/$exe" ] || { echo "The build made no build/mingw-app/$exe." >&2; exit 1; }
done
name=vortaline-$version-x64

mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
stage=$(mktemp -d "$dist/.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# sign <file>: Authenticode in place, when a certificate is given.
sign() {
    local args=(sign -pkcs12 "$VORTALINE_SIGN_PFX" -h sha256 -n "Vortaline Converter")
    [ -n "${VORTALINE_SIGN_PASSWORD_FILE:-}" ] && args+=(-readpass "$VORTALINE_SIGN_PASSWORD_FILE")
    [ -n "${VORTALINE_SIGN_TIMESTAMP_URL:-}" ] && args+=(-ts "$VORTALINE_SIGN_TIMESTAMP_URL")
    rm -f "$1.signed"
    # osslsigncode's own output names the files only; the password stays in its file.
    osslsigncode "${args[@]}" -in "$1" -out "$1.signed" >"$stage/sign.log" 2>&1 || {
        cat "$stage/sign.log" >&2
        echo "Signing $(basename "$1") failed." >&2
        exit 1
    }
    mv "$1.signed" "$1"
}

if [ -n "${VORTALINE_SIGN_PFX:-}" ]; then
    [ -f "$VORTALINE_SIGN_PFX" ] || { echo "VORTALINE_SIGN_PFX: no such file: $VORTALINE_SIGN_PFX" >&2; exit 1; }
    if [ -n "${VORTALINE_SIGN_PASSWORD_FILE:-}" ] && [ ! -f "$VORTALINE_SIGN_PASSWORD_FILE" ]; then
        echo "VORTALINE_SIGN_PASSWORD_FILE: no such file: $VORTALINE_SIGN_PASSWORD_FILE" >&2
        exit 1
    fi
    signing=yes
else
    signing=no
    echo "Not signed: VORTALINE_SIGN_PFX names no certificate."
fi

for exe in "${exes[@]}"; do
    cp "build/mingw-app/$exe" "$stage/$exe"
    if [ "$signing" = yes ]; then sign "$stage/$exe"; fi
done

# The users' manuals, as text that Windows opens with a double-click: UTF-8 with a BOM and CRLF
# line ends, their links to one another renamed as the copies are.
manuals=(window console runs)
for m in "${manuals[@]}"; do
    { printf '\xEF\xBB\xBF'; sed -E 's/\((window|console|runs)\.md([#)])/(manual-\1.txt\2/g; s/$/\r/' "docs/$m.md"; } \
        >"$stage/manual-$m.txt"
done
manualfiles=("${manuals[@]/#/manual-}")
manualfiles=("${manualfiles[@]/%/.txt}")

# The installer.
# wixl takes the source files by paths relative to the folder it runs in.
cp app/res/vortaline.ico "$stage/"
(cd "$stage" && wixl -a x64 -D Version="$version" -D ExePath=vortaline.exe -D BatchExePath=vortaline-batch.exe \
    -D IconPath=vortaline.ico -D ManualsDir=. -o "$name.msi" "$root/packaging/vortaline.wxs")
[ "$signing" = yes ] && sign "$stage/$name.msi"

# The portable zip: the exes, how to use them, the manuals, and the licence if the project has one.
mkdir "$stage/zip"
for exe in "${exes[@]}"; do cp "$stage/$exe" "$stage/zip/"; done
for manual in "${manualfiles[@]}"; do cp "$stage/$manual" "$stage/zip/"; done
sed "s/@VERSION@/$version/" packaging/README.txt | sed 's/$/\r/' >"$stage/zip/README.txt"
members=("${exes[@]}" README.txt "${manualfiles[@]}")
if [ -f LICENSE ]; then cp LICENSE "$stage/zip/"; members+=(LICENSE); fi
(cd "$stage/zip" && zip -q -X -9 "$stage/$name.zip" "${members[@]}")

(cd "$stage" && mv -f "${exes[@]}" "$name.msi" "$name.zip" "$dist/")
for f in "${exes[@]}" "$name.msi" "$name.zip"; do
    printf '%s  %s bytes\n' "$dist/$f" "$(stat -c %s "$dist/$f")"
done
