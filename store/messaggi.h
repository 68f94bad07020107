#pragma once

#include "store/righedati.h"

#include <QDate>
#include <QDateTime>
#include <QString>

// The operations on the message table. Each opens its own connection on the database path it
// receives and closes it before it returns.
// The result columns of ElencoMessaggiAnno.
namespace ColonnaMessaggi {
inline constexpr int IdRec = 0;
inline constexpr int Data = 1;
inline constexpr int Oggetto = 2;
inline constexpr int Inviato = 3;
} // namespace ColonnaMessaggi

namespace modDataBase {

// The messages dated in the year of `data`, newest first (equal dates by identifier): IdRec, data,
// oggetto, inviato; the empty value when the year has none.
RigheDati ElencoMessaggiAnno(const QString& percorso, const QDate& data);
// Reads one message into the three outputs (a null date reads as the zero date, a null subject or
// body as empty text). When the message is gone, raises 8332 and leaves the outputs untouched.
void LeggiMessaggio(const QString& percorso, int id, QDateTime& data, QString& oggetto, QString& corpo);
// Stores a new message, not sent yet, and puts its identifier in `id`.
void SalvaNuovoMessaggio(const QString& percorso, const QString& oggetto, const QDateTime& data, const QString& corpo,
                         int& id);
// Rewrites subject, date and body of a message, keeping its sent flag; a message gone meanwhile is
// left alone.
void SalvaMessaggio(const QString& percorso, const QString& oggetto, const QDateTime& data, const QString& corpo,
                    int id);
// Marks a message sent; a message gone meanwhile is left alone.
void SegnaInviato(const QString& percorso, int id);
// Deletes a message; deleting one already gone does nothing.
void CancellaMessaggio(const QString& percorso, int id);

} // namespace modDataBase
