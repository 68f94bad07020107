#pragma once

#include "store/connessione.h"

#include <QDate>
#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

// The consent record: for each address, when and how it came on the list and every change of its flag, with the
// cause. The owner of a list must be able to show it for each person, so every writer of the subscribers' flag
// records a line here in its own transaction; the lines stay when the subscriber is disabled or deleted, and go
// only when the person is forgotten.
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
};

Causa AMano();
Causa RigaDiComando();
// The file's name, the day of the import and the line.
Causa Importazione(const QString& nomeFile, const QDateTime& data, qint64 riga);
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
// The same line for every row of the subscribers' table (a delete of the whole list).
void RegistraPerTutti(Connessione& connessione, Azione azione, const Causa& causa);
// The lines of an address, oldest first, in any letter case.
std::vector<Voce> Leggi(Connessione& connessione, const QString& email);

// The keyed hash of an address (in any letter case) that stands for it once it is forgotten; the key is the
// database's own random secret, so the hash says nothing outside this file.
QString Impronta(Connessione& connessione, const QString& email);
// The address was forgotten on request: the day, else nothing.
std::optional<QDate> Dimenticato(Connessione& connessione, const QString& email);
// The keyed hashes of every forgotten address, for a long import to look its rows up without a query each.
QSet<QString> Impronte(Connessione& connessione);
// "cancellato su richiesta il GG/MM/AAAA".
QString TestoDimenticato(QDate giorno);

} // namespace Consensi
