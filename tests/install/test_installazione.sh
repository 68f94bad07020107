#!/usr/bin/env bash
# The program installed like a desktop program: the desktop entry and the metainfo validate, cmake
# --install puts every piece where the desktop looks for it, the installed nembrola-cli runs from there
# and keeps its data in the per-user folder, its Tab completion offers what it takes, and the Debian
# package holds the same files and passes lintian (when lintian is installed).
#
#   test_installazione.sh SOURCE_DIR BUILD_DIR [HARDENED: ON or OFF]
set -euo pipefail
SORGENTI="$1"
BUILD="$2"
INDURITO="${3:-ON}"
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
FILE_INSTALLATI=(usr/bin/nembrola usr/bin/nembrola-cli
                 usr/share/icons/hicolor/scalable/apps/nembrola.svg
                 usr/share/applications/$ID.desktop usr/share/metainfo/$ID.metainfo.xml
                 usr/share/man/man1/nembrola.1.gz usr/share/man/man1/nembrola-cli.1.gz
                 usr/share/bash-completion/completions/nembrola-cli usr/share/nembrola/leggimi.htm
                 usr/share/doc/nembrola/copyright usr/share/doc/nembrola/changelog.gz)
for f in "${FILE_INSTALLATI[@]}"; do
    [ -f "$RADICE/$f" ] || fallisci "not installed: /$f"
done
desktop-file-validate "$RADICE/usr/share/applications/$ID.desktop"
# The manual pages are well formed; the command line's names every command of the help.
for pagina in nembrola nembrola-cli; do
    man --warnings -l "$RADICE/usr/share/man/man1/$pagina.1.gz" >"$TMP/$pagina.txt" 2>"$TMP/man.err" \
        || fallisci "man $pagina: $(cat "$TMP/man.err")"
    [ ! -s "$TMP/man.err" ] || fallisci "man $pagina warnings: $(cat "$TMP/man.err")"
done
COMPLETAMENTO="$RADICE/usr/share/bash-completion/completions/nembrola-cli"
bash -n "$COMPLETAMENTO"
# The changelog's entry is this version's.
[ "$(zcat "$RADICE/usr/share/doc/nembrola/changelog.gz" | head -1)" = \
  "nembrola ($(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")) unstable; urgency=medium" ] \
    || fallisci "changelog: $(zcat "$RADICE/usr/share/doc/nembrola/changelog.gz" | head -1)"

# 3. The installed nembrola-cli, from there. Root may write to the installed bin/, so the data folder
# must come from the installation, not from the permissions.
CLI="$RADICE/usr/bin/nembrola-cli"
export HOME="$TMP/casa" XDG_DATA_HOME="$TMP/casa/dati" XDG_CONFIG_HOME="$TMP/casa/config"
mkdir -p "$HOME"
[ "$("$CLI" --version)" = "nembrola-cli $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")" ] \
    || fallisci "--version: $("$CLI" --version)"
for comando in $("$CLI" --help | sed -n '/^Comandi:/,/^$/s/^  \([a-z-]*\).*/\1/p'); do
    grep -q -- "$comando" "$TMP/nembrola-cli.txt" || fallisci "the manual page lacks $comando"
done
"$CLI" add primo@esempio.it >/dev/null
"$CLI" add secondo@esempio.it >/dev/null
"$CLI" list | grep -q "secondo@esempio.it" || fallisci "list"
"$CLI" settings set STMP smtp.esempio.it >/dev/null
"$CLI" settings show | grep -q "smtp.esempio.it" || fallisci "settings show"
[ -f "$XDG_DATA_HOME/Nembrola/Nembrola/dati.mdb" ] || fallisci "no dati.mdb in the per-user data folder"
[ ! -e "$RADICE/usr/bin/dati.mdb" ] || fallisci "dati.mdb written beside the installed program"

# 4. Tab completion, as bash runs it with bash-completion loaded: every key of settings set, files after the
# options that take one.
completa() { # the words typed so far, the last one being completed
    bash -c 'source /usr/share/bash-completion/bash_completion && source "$1" && shift &&
             COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" && COMP_POINT=${#COMP_LINE} &&
             _nembrola_cli && printf "%s\n" "${COMPREPLY[@]}"' completa "$COMPLETAMENTO" "$@"
}
"$CLI" settings show | sed -n 's/^\([A-Z]*\)=.*/\1/p' >"$TMP/chiavi.txt"
[ "$(wc -l <"$TMP/chiavi.txt")" -ge 16 ] || fallisci "settings show: $(cat "$TMP/chiavi.txt")"
completa nembrola-cli settings set "" | sort >"$TMP/offerte.txt"
[ "$(sort "$TMP/chiavi.txt")" = "$(cat "$TMP/offerte.txt")" ] \
    || fallisci "settings set <Tab>: $(tr '\n' ' ' <"$TMP/offerte.txt")"
[ "$(completa nembrola-cli settings set IMAPD)" = IMAPDOPO ] || fallisci "settings set IMAPD<Tab>"
mkdir -p "$TMP/lavoro" && touch "$TMP/lavoro/scartate.txt"
for riga in "import lista.txt --rejects sc" "mailbox --file sc" "mailbox --file uno.eml sc" \
            "--data-dir x new --subject S --body-file sc" "--settings sc"; do
    # shellcheck disable=SC2086 # the words of the line
    [ "$(cd "$TMP/lavoro" && completa nembrola-cli $riga)" = scartate.txt ] || fallisci "nembrola-cli $riga<Tab>"
done

# 5. The Debian package: its contents, its dependencies, and lintian when it is installed.
(cd "$TMP" && cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$TMP/pacchetto" >/dev/null)
DEB="$(ls "$TMP"/pacchetto/nembrola_*.deb)"
dpkg-deb -c "$DEB" | awk '{print $NF}' >"$TMP/contenuto.txt"
for f in "${FILE_INSTALLATI[@]}"; do
    grep -qx "./$f" "$TMP/contenuto.txt" || fallisci "not in the package: /$f"
done
DIPENDENZE="$(dpkg-deb -f "$DEB" Depends)"
for p in libqt6widgets6 libcurl4 libsqlite3-0 libqt6svg6 qt6-translations-l10n libc-ares2 libpsl5 libopendmarc2; do
    grep -q "$p" <<<"$DIPENDENZE" || fallisci "the package does not depend on $p: $DIPENDENZE"
done
grep -q bash-completion <<<"$(dpkg-deb -f "$DEB" Recommends)" || fallisci "bash-completion not recommended"
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning --display-info "$DEB" >"$TMP/lintian.txt" 2>&1 \
        || fallisci "lintian: $(cat "$TMP/lintian.txt")"
    # The package is built with Debian's hardening flags (a sanitizer build has its own checks instead).
    if [ "$INDURITO" = ON ]; then
        ! grep -q hardening "$TMP/lintian.txt" || fallisci "lintian: $(cat "$TMP/lintian.txt")"
    fi
else
    echo "lintian is not installed: the package was not checked with it"
fi
echo "installazione: ok"
