#pragma once

#include "store/connessione.h"
#include "store/righedati.h"
#include "store/righeiscritti.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class Interazione;
class UsoCartella;

// The data-store module: the database file, its schema and every operation on the subscriber
// table. Each operation opens its own connection on the path it receives and closes it before it
// returns; the three helpers that take a Connessione work on their caller's connection.
// Values are always bound as parameters, never spliced into the SQL text.
// The result columns of the subscriber list queries (ElencoEmail, EstraiEmailAbilitate, EstraiEmailSingola).
namespace ColonnaIscritti {
inline constexpr int IdRec = 0;
inline constexpr int Email = 1;
inline constexpr int Dominio = 2;
inline constexpr int Data = 3;
inline constexpr int Abilitato = 4;
} // namespace ColonnaIscritti

// The flag of a subscriber row: only a stored 1 is enabled; 0, null and any other number are disabled.
bool IscrittoAbilitato(const QVariant& abilitato);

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
// The start-up's data steps, shared by every program on the data folder: the folder is made when
// missing and becomes current, the store is checked (error 10101; `verificaStore` replaces the check
// when set), and dati.mdb is recovered from a left-over compaction or created when missing, or given its
// tables when a creation was cut short. Returns the database path.
QString PreparaDati(const QString& cartellaDati, const std::function<bool()>& verificaStore = {});
// Compacts only when the database is free (no other copy of the program works on the folder of `uso`
// and no other program has the file open): otherwise says so through `interazione`, leaves it alone
// and returns false.
bool CompattaSeLibero(const QString& percorso, UsoCartella& uso, Interazione& interazione);
// Compacts into `percorso`.compact, then replaces the database atomically; reports the outcome
// through `interazione`. No error leaves it.
void CompattaDatabase(const QString& percorso, Interazione& interazione);

// Brings an older database up to the current schema in one transaction, keeping every row, gives
// back, empty, a record table dropped by hand, and builds the address index a cut-short import left out; a database of
// a newer version is refused (10102) and left as it is. The start-up's last step.
void AggiornaSchema(const QString& percorso);

// List queries. Their columns are the ones of ColonnaIscritti, in that order; ElencoEmail alone has
// Abilitato.
RigheDati ElencoEmail(const QString& percorso);
RigheDati EstraiEmailAbilitate(const QString& percorso);
// The whole list, compact, for the list window: the rows of ElencoEmail in the same order.
RigheIscritti ElencoIscritti(const QString& percorso);
RigheDati EstraiEmailSingola(const QString& percorso, const QString& email);

// Helpers on the caller's connection.
bool EsisteEmail(Connessione& connessione, const QString& email);
void AggiornaEmail(Connessione& connessione, const QString& email, const QString& dominio, const QDateTime& data,
                   bool abilitato);
// The same, false when no row holds the address: one search of the index where a lookup and an
// update take two.
bool AggiornaSePresente(Connessione& connessione, const QString& email, const QString& dominio, const QDateTime& data,
                        bool abilitato);
// The row `id` takes the domain, date and flag.
void AggiornaRiga(Connessione& connessione, qint64 id, const QString& dominio, const QDateTime& data, bool abilitato);
// Returns the new row's IdRec.
qint64 AggiungiRecord(Connessione& connessione, const QString& email, const QString& dominio, const QDateTime& data,
                      bool abilitato);
// The subscriber table has no row.
bool ListaVuota(Connessione& connessione);
// The address index, dropped for a bulk load into an empty list and built again at its end (the
// start-up builds it when a kill cut that short).
void TogliIndiceEmail(Connessione& connessione);
void CreaIndiceEmail(Connessione& connessione);

// Operations with their own connection.
void InserisciEmail(const QString& percorso, const QString& email, const QString& dominio, const QDateTime& data,
                    bool abilitato);
bool IdDaEmail(const QString& percorso, const QString& email, int& id);
void ModificaEmail(const QString& percorso, int id, const QString& email, const QString& dominio);
void AbilitaDisabilita(const QString& percorso, const QString& email);
// Disables every row holding one of `indirizzi`, in one transaction. Returns how many of the addresses had
// a row still enabled.
int DisabilitaIndirizzi(const QString& percorso, const QStringList& indirizzi);
void CancellaEmail(const QString& percorso, const QString& email);
int CancellaTutteLeEmail(const QString& percorso);

// The count of the changes to the subscriber table, kept in the database so that a window can tell whether
// another program (the command line, another copy) changed the list it shows. Every write to UTENTI adds one,
// in the caller's transaction, whatever it changed.
void SegnaModificaIscritti(Connessione& connessione);
qint64 ModificheIscritti(Connessione& connessione);

} // namespace modDataBase
