#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

// What the list holds about one person, for the person who asks for it, and forgetting them on request.
namespace Persona {

// One part of a person's data: a title, its columns, and the rows (already in words, dates as text).
struct Sezione
{
    QString chiave; // the JSON key
    QString titolo;
    QStringList colonne;
    QList<QStringList> righe;
};

// The subscriber's rows, the consent record, the join confirmations, the sends that reached the address and the
// incoming mail about it, in any letter case.
std::vector<Sezione> Dati(const QString& percorsoDatabase, const QString& email);
QString Testo(const QString& email, const std::vector<Sezione>& dati);
QByteArray Json(const QString& email, const std::vector<Sezione>& dati);

// Removes the address from every table in one transaction: the subscriber's rows, the consent record and the
// pending confirmations go; in the delivery and incoming-mail records, and in any other text, the address (in
// any letter case) becomes a short keyed hash of it, so that counts stay right and nothing names the person;
// the full hash goes on the list of forgotten addresses, which later adds and imports refuse. Returns the day
// recorded; an address already forgotten keeps its first day.
QDate Dimentica(const QString& percorsoDatabase, const QString& email);

} // namespace Persona
