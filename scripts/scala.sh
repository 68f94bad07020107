#!/usr/bin/env bash
# Screenshots of every window at a scale factor, on a virtual X display with a window manager, to look
# at by eye: nothing clipped, nothing overlapping.
#
#   scripts/scala.sh NEMBROLA SCALE OUTPUT_FOLDER      (for example: build/app/nembrola 2 /tmp/scala-200)
#   SCHERMO=1920x1000 scripts/scala.sh ...             a screen of another size (1920x1200 by default)
#
# Needs xvfb, openbox, xdotool and imagemagick (scripts/dipendenze.sh xvfb openbox xdotool imagemagick).
set -euo pipefail
NEMBROLA="$(realpath "$1")"
SCALA="$2"
USCITA="$3"
mkdir -p "$USCITA"
TMP="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$TMP"' EXIT
export HOME="$TMP/casa" XDG_CONFIG_HOME="$TMP/casa/config" XDG_DATA_HOME="$TMP/casa/dati"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$TMP/nessun-bus" QT_SCALE_FACTOR="$SCALA" LANG=C.UTF-8
mkdir -p "$HOME"

DISPLAY_NUM=:$((90 + RANDOM % 100))
Xvfb "$DISPLAY_NUM" -screen 0 "${SCHERMO:-1920x1200}x24" -nolisten tcp &
export DISPLAY="$DISPLAY_NUM"
sleep 1
openbox &
sleep 1

foto() { sleep 1.2; import -window root "$USCITA/$1.png"; }
tasti() { xdotool key --delay 150 "$@"; }

# Enough subscribers for the list's vertical scroll bar.
for i in $(seq -w 1 80); do
    printf 'iscritto%s@esempio.it\t01/02/2005\t\n' "$i"
done >"$TMP/iscritti.txt"
"$(dirname "$NEMBROLA")/../cli/nembrola-cli" --data-dir "$TMP/lista" import "$TMP/iscritti.txt" >/dev/null

# No server stored: the start opens the settings dialog before the main window.
"$NEMBROLA" --data-dir "$TMP/lista" >"$TMP/nembrola.log" 2>&1 &
foto 1-impostazioni
tasti Escape
foto 2-principale
# The nth item of the File menu.
voceFile() {
    xdotool mousemove "$(awk "BEGIN{print int(14*$SCALA)}")" "$(awk "BEGIN{print int(20*$SCALA)}")" click 1
    sleep 0.5
    for ((k = 0; k < $1; k++)); do tasti Down; done
    tasti Return
}
# The import's file dialog, then the preview of the file chosen there.
voceFile 2
foto 9-importa
xdotool type --delay 30 "$TMP/iscritti.txt"
tasti Return
foto 10-anteprima
tasti Escape
# The settings from the menu: the mail server, the provider's limits, the incoming mail.
voceFile 3
foto 11-impostazioni
tasti ctrl+Tab
foto 12-limiti
tasti ctrl+Tab
foto 13-posta-in-arrivo
tasti Escape
voceFile 6
foto 14-esito-invii
tasti Escape
tasti F4
foto 3-aggiungi
tasti Escape
tasti ctrl+n
foto 4-messaggio
xdotool key --delay 150 alt+F4
tasti ctrl+a
foto 5-archivio
tasti Escape
tasti F3
foto 6-ricerca
tasti Escape
tasti alt+question
tasti Up Return
foto 7-informazioni
tasti Escape
tasti F2
foto 8-domanda
tasti Escape
# The composer with a formatted text and its preview: a click at (x, y) in the window's own units.
clicca() {
    eval "$(xdotool getactivewindow getwindowgeometry --shell)"
    xdotool mousemove "$(awk "BEGIN{print int($X + $1*$SCALA)}")" "$(awk "BEGIN{print int($Y + $2*$SCALA)}")" click 1
    sleep 0.5
}
tasti ctrl+n
sleep 1
xdotool type --delay 20 "Festa d'autunno"
clicca 187 110
tasti Down Return
clicca 290 250
# Line by line: xdotool types a newline as nothing the editor takes.
for riga in "# Festa d'autunno" "" "Sabato **12 ottobre**, alle 15, in piazza." "" "- giochi per i bambini" \
    "- [il programma](https://esempio.it/p)" "" "| Ora | Cosa |" "|---|---|" "| 15 | Giochi |"; do
    [ -z "$riga" ] || xdotool type --delay 10 -- "$riga"
    tasti Return
done
foto 4b-messaggio-formattato
echo "screenshots in $USCITA"
