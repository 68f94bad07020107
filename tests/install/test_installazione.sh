#!/usr/bin/env bash
# The program installed like a desktop program: the desktop entry and the metainfo validate, cmake
# --install puts every piece where the desktop looks for it, the installed nembrola-cli runs from there
# and keeps its data in the per-user folder, and the Debian package holds the same files.
#
#   test_installazione.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
SORGENTI="$1"
BUILD="$2"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
ID=example.nembrola.Nembrola
fallisci() { echo "FAIL: $*" >&2; exit 1; }

# 1. Desktop entry and metainfo.
desktop-file-validate "$SORGENTI/desktop/$ID.desktop"
appstreamcli validate --no-net "$BUILD/desktop/$ID.metainfo.xml"

# 2. Installed into a temporary root, as a package would be.
RADICE="$TMP/radice"
DESTDIR="$RADICE" cmake --install "$BUILD" --prefix /usr >/dev/null
for f in usr/bin/nembrola usr/bin/nembrola-cli \
         usr/share/icons/hicolor/scalable/apps/nembrola.svg \
         usr/share/applications/$ID.desktop usr/share/metainfo/$ID.metainfo.xml \
         usr/share/man/man1/nembrola-cli.1 usr/share/bash-completion/completions/nembrola-cli \
         usr/share/nembrola/leggimi.htm; do
    [ -f "$RADICE/$f" ] || fallisci "not installed: /$f"
done
desktop-file-validate "$RADICE/usr/share/applications/$ID.desktop"
# The manual page is well formed and names every command of the help.
man --warnings -l "$RADICE/usr/share/man/man1/nembrola-cli.1" >"$TMP/man.txt" 2>"$TMP/man.err" \
    || fallisci "man: $(cat "$TMP/man.err")"
[ ! -s "$TMP/man.err" ] || fallisci "man warnings: $(cat "$TMP/man.err")"
bash -n "$RADICE/usr/share/bash-completion/completions/nembrola-cli"

# 3. The installed nembrola-cli, from there. Root may write to the installed bin/, so the data folder
# must come from the installation, not from the permissions.
CLI="$RADICE/usr/bin/nembrola-cli"
export HOME="$TMP/casa" XDG_DATA_HOME="$TMP/casa/dati" XDG_CONFIG_HOME="$TMP/casa/config"
mkdir -p "$HOME"
[ "$("$CLI" --version)" = "nembrola-cli $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")" ] \
    || fallisci "--version: $("$CLI" --version)"
for comando in $("$CLI" --help | sed -n '/^Comandi:/,/^$/s/^  \([a-z-]*\).*/\1/p'); do
    grep -q -- "$comando" "$TMP/man.txt" || fallisci "the manual page lacks $comando"
done
"$CLI" add primo@esempio.it >/dev/null
"$CLI" add secondo@esempio.it >/dev/null
"$CLI" list | grep -q "secondo@esempio.it" || fallisci "list"
"$CLI" settings set STMP smtp.esempio.it >/dev/null
"$CLI" settings show | grep -q "smtp.esempio.it" || fallisci "settings show"
[ -f "$XDG_DATA_HOME/Nembrola/Nembrola/dati.mdb" ] || fallisci "no dati.mdb in the per-user data folder"
[ ! -e "$RADICE/usr/bin/dati.mdb" ] || fallisci "dati.mdb written beside the installed program"

# 4. The Debian package: its contents and its dependencies.
(cd "$TMP" && cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$TMP/pacchetto" >/dev/null)
DEB="$(ls "$TMP"/pacchetto/nembrola_*.deb)"
dpkg-deb -c "$DEB" | awk '{print $NF}' >"$TMP/contenuto.txt"
for f in ./usr/bin/nembrola ./usr/bin/nembrola-cli ./usr/share/applications/$ID.desktop \
         ./usr/share/metainfo/$ID.metainfo.xml ./usr/share/icons/hicolor/scalable/apps/nembrola.svg \
         ./usr/share/man/man1/nembrola-cli.1 ./usr/share/bash-completion/completions/nembrola-cli \
         ./usr/share/nembrola/leggimi.htm; do
    grep -qx "$f" "$TMP/contenuto.txt" || fallisci "not in the package: $f"
done
DIPENDENZE="$(dpkg-deb -f "$DEB" Depends)"
for p in libqt6widgets6 libcurl4 libsqlite3-0 libqt6svg6 qt6-translations-l10n libspf2-2 libc-ares2 libpsl5 libopendmarc2; do
    grep -q "$p" <<<"$DIPENDENZE" || fallisci "the package does not depend on $p: $DIPENDENZE"
done
echo "installazione: ok"
