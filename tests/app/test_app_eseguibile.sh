#!/usr/bin/env bash
# Runs the real program as a user would: without a display it says so in one line; with
# --data-dir it creates dati.mdb, which the stock sqlite3 shell reads; the command-line program works
# on the same folder while the window program is open, but cannot compact it under its feet.
set -euo pipefail
NEMBROLA="$1"
CLI="$2"
TMP="$(mktemp -d)"
trap 'kill "${PID:-0}" 2>/dev/null || true; rm -rf "$TMP"' EXIT
export HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/config"
mkdir -p "$HOME"

# 1. No display: one clear line and a failure exit, no Qt abort.
set +e
OUT="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$NEMBROLA" 2>&1)"
RC=$?
set -e
[ "$RC" -eq 1 ] || { echo "exit code $RC without a display"; exit 1; }
[ "$(printf '%s\n' "$OUT" | wc -l)" -eq 1 ] || { echo "more than one line: $OUT"; exit 1; }
printf '%s\n' "$OUT" | grep -q "display" || { echo "unexpected message: $OUT"; exit 1; }

# 2. --data-dir creates the database; start-up then waits in the settings dialog.
D="$TMP/lista clienti"
QT_QPA_PLATFORM=offscreen "$NEMBROLA" --data-dir "$D" >/dev/null 2>&1 &
PID=$!
for _ in $(seq 1 100); do
    [ -f "$D/dati.mdb" ] && break
    sleep 0.1
done
sleep 0.5

# 3. A second copy on the same folder: it works beside the first, and the compaction, which would
#    replace the file the first one has open, is refused until the first one has gone.
"$CLI" --data-dir "$D" add "seconda@copia.it" >/dev/null || { echo "add refused while the window is open"; exit 1; }
set +e
OUT="$("$CLI" --data-dir "$D" compact 2>&1)"
RC=$?
set -e
[ "$RC" -eq 2 ] || { echo "compact exit code $RC while the window is open: $OUT"; exit 1; }
printf '%s\n' "$OUT" | grep -q "nessuna applicazione utilizzi il database" || { echo "compact said: $OUT"; exit 1; }
[ ! -e "$D/dati.mdb.compact" ] || { echo "a compacted copy was left"; exit 1; }

kill "$PID"
wait "$PID" 2>/dev/null || true
"$CLI" --data-dir "$D" compact >/dev/null || { echo "compact refused with no other copy"; exit 1; }
[ "$(sqlite3 "$D/dati.mdb" 'SELECT email FROM UTENTI')" = "seconda@copia.it" ] || { echo "the added address is gone"; exit 1; }

TABELLE="$(sqlite3 "$D/dati.mdb" "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name)")"
[ "$TABELLE" = "AGGIORNAMENTI ALLEGATI CONFERME CONSEGNE CONSENSI DAARCHIVIARE DIMENTICATI FORMATI IMPORTAZIONI INVII MAIL MAILINVIATE MODIFICHE POSTA RECAPITI SEGRETI UTENTI" ] || { echo "tables: $TABELLE"; exit 1; }
COLONNE="$(sqlite3 "$D/dati.mdb" "SELECT group_concat(name || ':' || \"notnull\" || ':' || coalesce(dflt_value, '-'), ' ') FROM pragma_table_info('UTENTI')")"
[ "$COLONNE" = "IdRec:0:- email:1:- dominio:1:- data:1:- abilitato:0:1 importazione:0:- riga:0:- nome:1:''" ] || { echo "UTENTI: $COLONNE"; exit 1; }
COLONNE="$(sqlite3 "$D/dati.mdb" "SELECT group_concat(name || ':' || \"notnull\" || ':' || coalesce(dflt_value, '-'), ' ') FROM pragma_table_info('MAIL')")"
[ "$COLONNE" = "IdRec:0:- oggetto:1:- data:1:- corpo:0:- inviato:0:0" ] || { echo "MAIL: $COLONNE"; exit 1; }
echo "ok"
