#pragma once

#include "store/connessione.h"
#include "store/consensi.h"
#include "store/righedati.h"
#include "store/righeiscritti.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The data-store module: every operation on the subscriber table (the file, its schema and its maintenance are in
// store/manutenzione.h and store/schema.h). Each operation opens its own connection on the path it receives and
// closes it before it returns; the helpers that take a Connessione work on their caller's connection. Values are
// always bound as parameters, never spliced into the SQL text.

// The result columns of the subscriber list queries (ElencoEmail, EstraiEmailAbilitate, EstraiEmailSingola).
namespace ColonnaIscritti {
inline constexpr int IdRec = 0;
inline constexpr int Email = 1;
inline constexpr int Dominio = 2;
inline constexpr int Data = 3;
inline constexpr int Abilitato = 4;
inline constexpr int Nome = 5;
} // namespace ColonnaIscritti

// The longest name the store takes, in characters.
inline constexpr qsizetype LunghezzaMassimaNome = 128;
// A name is data written into mail and files one a line: within LunghezzaMassimaNome characters and
// without control characters (a tab or a line end would split an exported line).
bool NomeAccettabile(QStringView nome);

// The flag of a subscriber row: only a stored 1 is enabled; 0, null and any other number are disabled.
bool IscrittoAbilitato(const QVariant& abilitato);

namespace modDataBase {

// List queries. Their columns are the ones of ColonnaIscritti, in that order; ElencoEmail alone has
// Abilitato and Nome.
RigheDati ElencoEmail(const QString& percorso);
RigheDati EstraiEmailAbilitate(const QString& percorso);
// The whole list, compact, for the list window: the rows of ElencoEmail in the same order.
RigheIscritti ElencoIscritti(const QString& percorso);
RigheDati EstraiEmailSingola(const QString& percorso, const QString& email);
// How many rows EstraiEmailAbilitate would give.
int ContaEmailAbilitate(const QString& percorso);

// Helpers on the caller's connection. A null `nome` leaves a stored name as it is, and a new row
// without one.
bool EsisteEmail(Connessione& connessione, const QString& email);
void AggiornaEmail(Connessione& connessione, const QString& email, const QString& dominio, const QDateTime& data,
                   bool abilitato, const QString& nome = {});
// The same, false when no row holds the address: one search of the index where a lookup and an
// update take two.
bool AggiornaSePresente(Connessione& connessione, const QString& email, const QString& dominio, const QDateTime& data,
                        bool abilitato, const QString& nome = {});
// Returns the new row's IdRec. An import gives its run and the line (see Consensi::NuovaImportazione).
qint64 AggiungiRecord(Connessione& connessione, const QString& email, const QString& dominio, const QDateTime& data,
                      bool abilitato, const QString& nome = {}, qint64 importazione = 0, qint64 riga = 0);
// A new row of the subscribers' table, for AggiungiInsieme.
struct NuovoIscritto
{
    QString email;
    QString dominio;
    QDateTime data;
    bool abilitato = true;
    QString nome;            // null: none
    qint64 importazione = 0; // the import run and line, see AggiungiRecord
    qint64 riga = 0;
};
inline constexpr int IscrittiInsieme = 50;
// Adds IscrittiInsieme rows (`righe` holds that many) with one statement: what SQLite does once a
// statement, the AUTOINCREMENT counter among it, is done once for all of them. When a row fails, none is
// written.
void AggiungiInsieme(Connessione& connessione, const std::vector<NuovoIscritto>& righe);
// The flag of the first row of the address, nothing when it has none.
std::optional<bool> AbilitatoDi(Connessione& connessione, const QString& email);
// The first row holding the address: its IdRec and name, for a personal e-mail.
struct IscrittoNominato
{
    qint64 id = 0;
    QString nome;
};
std::optional<IscrittoNominato> IscrittoDaEmail(Connessione& connessione, const QString& email);
// Up to `quanti` enabled addresses, in address order.
QStringList IndirizziAbilitati(const QString& percorso, int quanti);
// The subscriber table has no row.
bool ListaVuota(Connessione& connessione);

// Operations with their own connection. Each writes the change of the flag, with its cause, in the consent record
// (store/consensi.h); an address forgotten on request is refused with the day it was forgotten.
void InserisciEmail(const QString& percorso, const QString& email, const QString& dominio, const QDateTime& data,
                    bool abilitato, const Consensi::Causa& causa, const QString& nome = {});
bool IdDaEmail(const QString& percorso, const QString& email, int& id);
// The stored name of subscriber `id`; empty when it has none or the row is gone.
QString NomeIscritto(const QString& percorso, int id);
void ModificaEmail(const QString& percorso, int id, const QString& email, const QString& dominio,
                   const Consensi::Causa& causa, const QString& nome = {});
void AbilitaDisabilita(const QString& percorso, const QString& email, const Consensi::Causa& causa);
// Disables every row holding one of `indirizzi`, in one transaction. Returns how many of the addresses had
// a row still enabled.
int DisabilitaIndirizzi(const QString& percorso, const QStringList& indirizzi, const Consensi::Causa& causa);
void CancellaEmail(const QString& percorso, const QString& email, const Consensi::Causa& causa);
// Empties the list, and the consent record of everyone on it; a subscriber deleted alone keeps a record that says
// so. Returns how many rows went.
int CancellaTutteLeEmail(const QString& percorso);
// The consent record of an address, oldest first.
std::vector<Consensi::Voce> RegistroConsensi(const QString& percorso, const QString& email);
// Throws the error of an address forgotten on request, when it is one.
void RifiutaSeDimenticato(Connessione& connessione, const QString& email);

// The count of the changes to the subscriber table, kept in the database so that a window can tell whether
// another program (the command line, another copy) changed the list it shows. Every write to UTENTI adds one,
// in the caller's transaction, whatever it changed.
void SegnaModificaIscritti(Connessione& connessione);
qint64 ModificheIscritti(Connessione& connessione);

} // namespace modDataBase
