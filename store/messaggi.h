#pragma once

#include "store/righedati.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The operations on the message table. Each opens its own connection on the database path it
// receives and closes it before it returns.
// The result columns of ElencoMessaggiAnno.
namespace ColonnaMessaggi {
inline constexpr int IdRec = 0;
inline constexpr int Data = 1;
inline constexpr int Oggetto = 2;
inline constexpr int Inviato = 3;
} // namespace ColonnaMessaggi

// How the body is written: plain text goes out as it is; formatted text is Markdown, sent as it is and as HTML.
enum class FormatoTesto { Semplice = 0, Formattato = 1 };

// A file sent with a message: its name as the reader sees it, its MIME type and its bytes.
struct Allegato
{
    QString nome;
    QString tipo;
    QByteArray contenuto;
};

// How a message goes to the list: one e-mail per group of recipients in BCC, or one e-mail per subscriber, with
// the placeholders filled and a leave address of its own.
enum class ModoMessaggio { Gruppi = 0, Personale = 1 };

// What a message carries besides its subject, date and text.
struct FormatoEAllegati
{
    FormatoTesto formato = FormatoTesto::Semplice;
    QList<Allegato> allegati;
    ModoMessaggio modo = ModoMessaggio::Gruppi;
};

// An attachment as the lists show it, without its bytes.
struct VoceAllegato
{
    QString nome;
    QString tipo;
    qint64 dimensione = 0;
};

namespace modDataBase {

// The messages dated in the year of `data`, newest first (equal dates by identifier): IdRec, data,
// oggetto, inviato; the empty value when the year has none.
RigheDati ElencoMessaggiAnno(const QString& percorso, const QDate& data);
// Reads one message into the three outputs (a null date reads as the zero date, a null subject or
// body as empty text). When the message is gone, raises 8332 and leaves the outputs untouched.
void LeggiMessaggio(const QString& percorso, int id, QDateTime& data, QString& oggetto, QString& corpo);
// Stores a new message, not sent yet, and puts its identifier in `id`. With `extra`, its format and attachments
// go in the same transaction.
void SalvaNuovoMessaggio(const QString& percorso, const QString& oggetto, const QDateTime& data, const QString& corpo,
                         int& id, const FormatoEAllegati* extra = nullptr);
// Rewrites subject, date and body of a message, keeping its sent flag; a message gone meanwhile is
// left alone. With `extra`, its format and attachments become those, in the same transaction.
void SalvaMessaggio(const QString& percorso, const QString& oggetto, const QDateTime& data, const QString& corpo,
                    int id, const FormatoEAllegati* extra = nullptr);
// Marks a message sent; a message gone meanwhile is left alone.
void SegnaInviato(const QString& percorso, int id);
// The format of a message's body; a message never given one is plain text.
FormatoTesto LeggiFormato(const QString& percorso, int id);
void SalvaFormato(const QString& percorso, int id, FormatoTesto formato);
// How a message goes to the list; a message never given a mode goes in groups.
ModoMessaggio LeggiModo(const QString& percorso, int id);
// The attachments of a message in the order of their names, without and with their bytes.
QList<VoceAllegato> ElencoAllegati(const QString& percorso, int id);
QList<Allegato> LeggiAllegati(const QString& percorso, int id);
std::optional<Allegato> LeggiAllegato(const QString& percorso, int id, const QString& nome);
// Adds an attachment; a name the message already has raises 8340 and changes nothing.
void AggiungiAllegato(const QString& percorso, int id, const Allegato& allegato);
// Removes the attachment of that name; false when the message has none.
bool TogliAllegato(const QString& percorso, int id, const QString& nome);
// Deletes a message with its format and attachments; deleting one already gone does nothing.
void CancellaMessaggio(const QString& percorso, int id);

} // namespace modDataBase
