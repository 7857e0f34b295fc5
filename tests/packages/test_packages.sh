#!/usr/bin/env bash
# The packages as users receive them, under Wine in the prefix and on the display of the test run
# (WINEPREFIX and DISPLAY, set up by scripts/test.sh):
#   - scripts/package.sh without a certificate says so in one line; with a throwaway self-signed
#     one it signs both exes and the MSI, and the password reaches neither a command line nor its output;
#   - the zip holds both exes, README.txt and the users' manuals (docs/window.md, console.md and
#     runs.md as manual-*.txt: UTF-8 with a BOM, CRLF line ends, their links to one another renamed);
#   - the MSI installs silently into Program Files, vortaline-batch.exe beside vortaline.exe; the
#     installed vortaline.exe shows its main window, the installed vortaline-batch.exe prints its
#     version, the Start-menu shortcut points at vortaline.exe, the Add/Remove Programs entry has the
#     icon, and the manuals are installed beside the exes;
#   - a later version replaces it, an earlier one is refused with the message;
#   - the silent uninstall leaves no file (the manuals included), folder, shortcut or registry key of the product;
#   - the zip's exes run from a folder whose path holds a space and non-ASCII characters.
#   test_packages.sh <source folder> <folder of pkgcheck.exe> <scratch folder>
set -euo pipefail
src=$1 bin=$2 work=$3
: "${WINEPREFIX:?run from scripts/test.sh, which sets up the prefix}" "${DISPLAY:?}"
# Wine converts the command lines from the locale's encoding.
export LC_ALL=C.UTF-8
# No menu entries and icons for the Linux desktop: they would go into the home folder, outside the prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
w() { timeout 120 wine "$@" </dev/null; }
pkgcheck() { w "$bin/pkgcheck.exe" "$@" 2>/dev/null | tr -d '\r'; }
# batchversion <label> <vortaline-batch.exe>: its --version, under Wine, prints the version, exit code 0.
batchversion() {
    local out rc=0
    out=$(w "$2" --version 2>/dev/null) || rc=$?
    out=$(tr -d '\r' <<<"$out")
    if [ "$rc" -eq 0 ] && [ "$out" = "vortaline-batch $version" ]; then
        pass "$1 --version: '$out'"
    else
        fail "$1 --version: exit code $rc, printed '$out'"
    fi
}

# ---- package.sh, unsigned and signed ----
"$src/scripts/package.sh" --out "$work/unsigned" >"$work/unsigned.log" 2>&1 || { cat "$work/unsigned.log"; exit 1; }
[ "$(grep -ci 'not signed' "$work/unsigned.log")" -eq 1 ] && pass "unsigned: said in one line" || fail "unsigned: no single 'not signed' line"

version=$(<"$src/build/mingw-app/generated/version.txt")
name=vortaline-$version-x64
secret=$(openssl rand -hex 16)
printf '%s' "$secret" >"$work/password"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
    -subj "/CN=Vortaline test signer" >/dev/null 2>&1
openssl pkcs12 -export -in "$work/cert.pem" -inkey "$work/key.pem" -out "$work/cert.pfx" \
    -passout "file:$work/password"
# Every command line of the run, as the shell's trace shows them, goes into the log too.
VORTALINE_SIGN_PFX="$work/cert.pfx" VORTALINE_SIGN_PASSWORD_FILE="$work/password" \
    bash -x "$src/scripts/package.sh" --out "$work/dist" >"$work/signed.log" 2>&1 || { cat "$work/signed.log"; exit 1; }
grep -q "$secret" "$work/signed.log" && fail "the password shows in package.sh's output" || pass "signed: the password is not in the log"
grep -qi 'not signed' "$work/signed.log" && fail "signed run says 'not signed'"
dist=$work/dist
for f in vortaline.exe vortaline-batch.exe "$name.msi"; do
    out=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$dist/$f" 2>&1 || true)
    if grep -q "Signature verification: ok" <<<"$out" && grep -q "Vortaline test signer" <<<"$out"; then
        pass "$f: signature verified"
    else
        fail "$f: signature not verified"; echo "$out" >&2
    fi
done
for f in vortaline.exe vortaline-batch.exe "$name.msi" "$name.zip"; do
    [ -f "$dist/$f" ] && echo "size: $f $(stat -c %s "$dist/$f") bytes" || fail "$f: not made"
done
members=$(unzip -Z1 "$dist/$name.zip" | LC_ALL=C sort | tr '\n' ' ')
[ "$members" = "README.txt manual-console.txt manual-runs.txt manual-window.txt vortaline-batch.exe vortaline.exe " ] \
    && pass "zip: $members" || fail "zip holds: $members"
manuals=(window console runs)
mkdir -p "$work/manuals"
unzip -q -o "$dist/$name.zip" 'manual-*.txt' -d "$work/manuals"
for m in "${manuals[@]}"; do
    f=$work/manuals/manual-$m.txt
    # The document itself, line for line, as Windows' editors read it, its links to the others renamed.
    expected=$(sed -E 's/\((window|console|runs)\.md([#)])/(manual-\1.txt\2/g' "$src/docs/$m.md")
    if [ "$(head -c 3 "$f" | od -An -tx1 | tr -d ' ')" = efbbbf ] && [ "$(grep -c $'\r$' "$f")" -eq "$(wc -l <"$f")" ] \
        && [ "$(tail -c +4 "$f" | tr -d '\r')" = "$expected" ]; then
        pass "zip: manual-$m.txt is docs/$m.md as Windows text"
    else
        fail "zip: manual-$m.txt is not docs/$m.md with a BOM and CRLF line ends"
    fi
    grep -q '\](\(window\|console\|runs\)\.md' "$f" && fail "manual-$m.txt links to a .md that the packages do not carry"
done

# ---- the registry as it is before the install, to compare with after the uninstall ----
registry() {  # registry <file>: HKLM\Software and HKCU\Software, as text
    w regedit /E "$work/hklm.reg" 'HKEY_LOCAL_MACHINE\Software' >/dev/null 2>&1
    w regedit /E "$work/hkcu.reg" 'HKEY_CURRENT_USER\Software' >/dev/null 2>&1
    cat "$work/hklm.reg" "$work/hkcu.reg" | iconv -f UTF-16LE -t UTF-8 | tr -d '\r' | grep -v '^"MRU\|^$' >"$1"
}
registry "$work/registry-before.txt"

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
installed="$WINEPREFIX/drive_c/Program Files/Vortaline Converter"
shortcuts() { find "$WINEPREFIX/drive_c" -name 'Vortaline Converter.lnk' 2>/dev/null; }
entries() { w reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | grep -B1 -A30 'Vortaline Converter' || true; }
timed() {  # timed <label> <command...>: runs, prints the seconds, returns the exit code
    local label=$1 start end rc=0
    shift
    start=$(date +%s.%N)
    "$@" || rc=$?
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" -v l="$label" -v rc="$rc" 'BEGIN { printf "time: %s %.1f s (exit code %d)\n", l, b - a, rc }'
    return $rc
}
msi() { w msiexec "$@" >/dev/null 2>&1; }

# ---- install ----
timed msiexec_install msi /i "$(winpath "$dist/$name.msi")" /qn && pass "install: exit code 0" || fail "install failed"
cmp -s "$installed/vortaline.exe" "$dist/vortaline.exe" && pass "installed: Program Files\\Vortaline Converter\\vortaline.exe" || fail "vortaline.exe is not in $installed"
caption=$(pkgcheck window 'C:\Program Files\Vortaline Converter\vortaline.exe') && pass "installed exe: main window '$caption'" || fail "installed exe: $caption"
cmp -s "$installed/vortaline-batch.exe" "$dist/vortaline-batch.exe" && pass "installed: vortaline-batch.exe beside vortaline.exe" || fail "vortaline-batch.exe is not in $installed"
batchversion "installed vortaline-batch.exe" 'C:\Program Files\Vortaline Converter\vortaline-batch.exe'
for m in "${manuals[@]}"; do
    cmp -s "$installed/manual-$m.txt" "$work/manuals/manual-$m.txt" && pass "installed: manual-$m.txt beside the exes, as in the zip" \
        || fail "manual-$m.txt is not in $installed as in the zip"
done
mapfile -t links < <(shortcuts)
if [ ${#links[@]} -eq 1 ]; then
    link=$(pkgcheck link "$(winpath "${links[0]}")")
    grep -qix 'target=C:\\Program Files\\Vortaline Converter\\vortaline.exe' <<<"$link" && pass "shortcut points at the installed exe" || fail "shortcut: $link"
    grep -qi '^icon=.*vortaline.ico' <<<"$link" && pass "shortcut has the icon" || fail "shortcut's icon: $link"
else
    fail "${#links[@]} shortcuts named 'Vortaline Converter': ${links[*]}"
fi
entry=$(entries)
grep -q "DisplayVersion.*$version" <<<"$entry" && pass "Add/Remove Programs: Vortaline Converter $version" || fail "no Uninstall entry: $entry"
product=$(grep -o '{[0-9A-F-]*}' <<<"$entry" | head -n 1)
[ -f "$WINEPREFIX/drive_c/windows/Installer/$product/vortaline.ico" ] && pass "Add/Remove Programs icon: the Icon table's vortaline.ico" || fail "no product icon in windows\\Installer\\$product"

# ---- a later version replaces it; an earlier one is refused ----
IFS=. read -r major minor patch <<<"$version"
later=$major.$minor.$((patch + 1))
cp "$src/app/res/vortaline.ico" "$dist/vortaline.exe" "$dist/vortaline-batch.exe" "$work/" 2>/dev/null
(cd "$work" && wixl -a x64 -D Version="$later" -D ExePath=vortaline.exe -D BatchExePath=vortaline-batch.exe \
    -D IconPath=vortaline.ico -D ManualsDir=manuals -o later.msi "$src/packaging/vortaline.wxs" 2>/dev/null)
msi /i "$(winpath "$work/later.msi")" /qn && pass "$later over $version: exit code 0" || fail "$later did not install over $version"
entry=$(entries)
[ "$(grep -c 'DisplayName.*Vortaline Converter' <<<"$entry")" -eq 1 ] && grep -q "DisplayVersion.*$later" <<<"$entry" \
    && pass "$later replaced $version" || fail "after the upgrade: $entry"
[ "$(shortcuts | wc -l)" -eq 1 ] && pass "one shortcut after the upgrade" || fail "shortcuts after the upgrade: $(shortcuts)"
[ -f "$installed/vortaline.exe" ] && [ -f "$installed/vortaline-batch.exe" ] && [ -f "$installed/manual-runs.txt" ] \
    && pass "both exes and the manuals after the upgrade" \
    || fail "after the upgrade: $(ls "$installed" 2>&1)"
# Without a user interface (/qn) Wine neither shows nor logs the launch condition's message: the
# refusal is its exit code, ERROR_INSTALL_FAILURE (1603, which the shell sees as 1603 % 256 = 67),
# and the message is the one the MSI holds for it.
rc=0
msi /i "$(winpath "$dist/$name.msi")" /qn || rc=$?
[ "$rc" -eq $((1603 % 256)) ] && pass "$version over $later: refused (ERROR_INSTALL_FAILURE)" || fail "$version over $later: exit code $rc"
msiinfo export "$dist/$name.msi" LaunchCondition | grep -q $'^NOT WIX_DOWNGRADE_DETECTED\tA newer version of Vortaline Converter is already installed' \
    && pass "the refusal's message: a newer version is installed" || fail "no downgrade message in the MSI"
grep -q "DisplayVersion.*$later" <<<"$(entries)" && pass "$later still installed" || fail "$later gone after the refused downgrade"

# ---- uninstall ----
timed msiexec_uninstall msi /x "$(winpath "$work/later.msi")" /qn && pass "uninstall: exit code 0" || fail "uninstall failed"
for m in "${manuals[@]}"; do
    [ ! -e "$installed/manual-$m.txt" ] && pass "uninstall: no manual-$m.txt" || fail "left: $installed/manual-$m.txt"
done
[ ! -e "$installed" ] && pass "uninstall: no Program Files\\Vortaline Converter" || fail "left: $(find "$installed")"
[ -z "$(shortcuts)" ] && pass "uninstall: no shortcut" || fail "left: $(shortcuts)"
[ -z "$(entries)" ] && pass "uninstall: no Add/Remove Programs entry" || fail "left: $(entries)"
left=$(find "$WINEPREFIX/drive_c" -iname '*vortaline*' -not -path '*/users/*/Temp/*' 2>/dev/null || true)
[ -z "$left" ] && pass "uninstall: no file of the product anywhere in drive C:" || fail "left: $left"
registry "$work/registry-after.txt"
# Wine's own keys (HKCU\Software\Wine) change as it runs, and the Windows Installer keeps its
# empty containers (Installer\Products, ...\Installer\UserData\S-1-5-18\Components, ...) once
# made: neither is the product's.
diff "$work/registry-before.txt" "$work/registry-after.txt" | grep '^[<>]' \
    | grep -v '^[<>] \[HKEY_CURRENT_USER\\Software\\Wine\\' \
    | grep -Ev '^> \[HKEY_LOCAL_MACHINE\\Software\\(Classes|Microsoft\\Windows\\CurrentVersion)\\Installer(\\(Features|Products|UpgradeCodes|UserData(\\S-1-5-18(\\(Components|Products))?)?))?\]$' \
    >"$work/registry.diff" || true
if [ ! -s "$work/registry.diff" ]; then
    pass "uninstall: the registry is as it was before the install"
else
    fail "the registry differs from before the install:"; head -n 40 "$work/registry.diff" >&2
fi

# ---- the zip, from a folder with a space and non-ASCII characters ----
folder="$work/Programme portable/Vortaline Ünïcødé ✓ 試験"
mkdir -p "$folder"
unzip -q "$dist/$name.zip" -d "$folder"
caption=$(pkgcheck window "$(winpath "$folder/vortaline.exe")") && pass "zip's exe in '$folder': main window '$caption'" || fail "zip's exe: $caption"
batchversion "zip's vortaline-batch.exe" "$(winpath "$folder/vortaline-batch.exe")"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
