#pragma once

#include <QString>

#include <functional>

class Interazione;
class UsoCartella;

// The database file as a whole: where it is, its creation and recovery at start-up, the privacy of the data folder,
// and the compaction. The schema and its upgrades are in store/schema.h.
namespace modDataBase {

// Full path of dati.mdb in `cartella`, one separator between them.
QString PercorsoDatabase(const QString& cartella);

// The store library loads and a connection can be made.
bool VerificaADO();
// Creates a new, empty database at `percorso` with its tables and indexes. All or nothing: on
// failure no half-made file is left behind.
void CreaDatabase(const QString& percorso);
// Start-up recovery: when `percorso` is missing and a complete `percorso`.compact is present,
// the compacted copy becomes the database. Returns true when it recovered the file.
bool RecuperaCompattazione(const QString& percorso);
// True when the database cannot be taken for exclusive use at this moment (missing file included).
bool DatabaseInUso(const QString& percorso);
// The data folder and the program's files in it for their owner alone: the folder made 0700 when missing, or
// narrowed (see PreparaCartellaPrivata); dati.mdb, its journal, its lock files, the compaction's copy and the log
// narrowed to 0600. Files written by older versions under the usual umask were readable by every account.
void ProteggiCartellaDati(const QString& cartellaDati);
// The start-up's data steps, shared by every program on the data folder: the folder is made when
// missing (ProteggiCartellaDati) and becomes current, the store is checked (error 10101; `verificaStore` replaces the
// check when set), and dati.mdb is recovered from a left-over compaction or created when missing, or given its tables
// when a creation was cut short. Returns the database path.
QString PreparaDati(const QString& cartellaDati, const std::function<bool()>& verificaStore = {});
// Compacts only when the database is free (no other copy of the program works on the folder of `uso`
// and no other program has the file open): otherwise says so through `interazione`, leaves it alone
// and returns false.
bool CompattaSeLibero(const QString& percorso, UsoCartella& uso, Interazione& interazione);
// Compacts into `percorso`.compact, then replaces the database atomically; reports the outcome
// through `interazione`. No error leaves it.
void CompattaDatabase(const QString& percorso, Interazione& interazione);

} // namespace modDataBase
