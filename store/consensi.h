#pragma once

#include "store/connessione.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The consent record: for each address, when and how it came on the list and every change of its flag, with the
// cause. The owner of a list must be able to show it for each person, so every writer of the subscribers' flag
// records a line here in its own transaction; the lines stay when the subscriber is disabled or deleted, and go
// only when the person is forgotten.
// An import adds thousands of rows at a time, and the subscribers of a list older than the record are all
// there at once: neither writes a line a row. An import writes one row for the run (IMPORTAZIONI: file and
// time) and each row it adds keeps the run and its line in two small columns of its own; the upgrade that
// brought the record notes the last subscriber then present (AGGIORNAMENTI). The line "how they came in" of
// such a row is read from there, and written out as a line only when the row is deleted.
class QMessageAuthenticationCode;

namespace Consensi {

// What happened to the subscriber. Stored as these numbers in CONSENSI.azione.
enum class Azione {
    Iscritto = 1,     // came on the list (or was already there before the record existed)
    Abilitato = 2,    // enabled again
    Disabilitato = 3, // disabled
    Cancellato = 4,   // the row was deleted (not forgotten)
    Modificato = 5    // the address was changed to this one
};

QString TestoAzione(Azione azione);

// Why: an Italian line, and for a confirmed join by mail the name from the request's From:, the Message-IDs of
// the request and of the confirmation, and the confirmation's text as sent.
struct Causa
{
    QString descrizione;
    QString nome;
    QString richiesta;
    QString conferma;
    QString testo;
    qint64 importazione = 0; // a line of an import run (its IdRec in IMPORTAZIONI): the description is read from it
    qint64 riga = 0;
};

Causa AMano();
Causa RigaDiComando();
// Line `riga` of the import run `importazione` (see NuovaImportazione); read back as "importato da FILE il
// GG/MM/AAAA, riga N".
Causa Importazione(qint64 importazione, qint64 riga);
// Notes an import run of the file `nomeFile` (its name, without the folder) now, in the caller's transaction;
// returns its id for Importazione and modDataBase::NuovoIscritto.
qint64 NuovaImportazione(Connessione& connessione, const QString& nomeFile);
Causa RichiestaDiCancellazione(const QString& messageId);
Causa Rimbalzo(const QString& messageId);
Causa SegnalazioneSpam(const QString& messageId);
Causa RifiutoAllInvio(); // disabled from the outcome of a send, by hand

// The line of the rows that were on the list before the record existed.
inline constexpr int VersioneDelRegistro = 9;
QString PresentePrima();

struct Voce
{
    QDateTime ora; // UTC
    Azione azione = Azione::Iscritto;
    Causa causa;
};

// One line in words, the time in local time: "18/12/2026 10:00 iscritto: conferma via email (nome: ...)".
QString TestoVoce(const Voce& voce);

// Adds a line for `email` in the caller's transaction.
void Registra(Connessione& connessione, const QString& email, Azione azione, const Causa& causa);
// Writes out, as lines of their own, how the row `idIscritto` came in when that lives in the row (an import, or
// the list before the record), and then `azione` with `causa`: for a row about to be deleted.
void RegistraPrimaDiCancellare(Connessione& connessione, qint64 idIscritto, Azione azione, const Causa& causa);
// The lines of an address, oldest first, in any letter case.
std::vector<Voce> Leggi(Connessione& connessione, const QString& email);
// In the caller's transaction of the upgrade to VersioneDelRegistro: every subscriber there now gets the line
// PresentePrima(), from one row.
void RegistraAggiornamento(Connessione& connessione);

// The keyed hash of an address (in any letter case) that stands for it once it is forgotten; the key is the
// database's own random secret, so the hash says nothing outside this file.
QString Impronta(Connessione& connessione, const QString& email);
// The address was forgotten on request: the day, else nothing.
std::optional<QDate> Dimenticato(Connessione& connessione, const QString& email);
// Puts the address on the list of the forgotten ones, with the keyed hash of its domain, in the caller's
// transaction; returns the day it was (first) forgotten.
QDate Dimentica(Connessione& connessione, const QString& email);
// The forgotten addresses, read once for a long import or preview: when none was ever forgotten a line costs a
// test of an empty set, else a lookup of its domain and, for a domain with someone forgotten, one keyed hash.
class Dimenticati
{
public:
    explicit Dimenticati(Connessione& connessione);
    ~Dimenticati();
    bool contiene(const QString& email);

private:
    QSet<QByteArray> m_impronte;
    QSet<QByteArray> m_domini;
    QHash<QString, bool> m_dominiVisti; // the domains met, and whether someone of theirs was forgotten
    std::unique_ptr<QMessageAuthenticationCode> m_codice;
};
// "cancellato su richiesta il GG/MM/AAAA".
QString TestoDimenticato(QDate giorno);

} // namespace Consensi
