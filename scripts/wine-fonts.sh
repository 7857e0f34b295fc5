#!/usr/bin/env bash
# Copies Wine's own Tahoma and MS Sans Serif, which the windows are laid out for, into the Wine
# prefix in use ($WINEPREFIX, else ~/.wine). Debian's fonts-wine installs them where this Wine
# does not look. Fonts the prefix already has are left as they are.
set -euo pipefail
fonts="${WINEPREFIX:-$HOME/.wine}/drive_c/windows/Fonts"
mkdir -p "$fonts"
for f in tahoma.ttf tahomabd.ttf ms_sans_serif.ttf sserife.fon; do
    if [ -f "/usr/share/wine/fonts/$f" ] && [ ! -f "$fonts/$f" ]; then
        cp "/usr/share/wine/fonts/$f" "$fonts/"
    fi
done
