#pragma once

#include "store/messaggi.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// The body of a message: its own headers (Content-Type, Content-Transfer-Encoding) and its parts, CRLF line ends,
// ready to follow the mail's headers. A plain text with no attachments is one quoted-printable text/plain part; a
// formatted text goes as multipart/alternative (the text as typed, then its HTML); attachments put the text in
// multipart/mixed before them, base64, their names in RFC 2231. Built once per send: every e-mail of it shares
// these bytes, unless each has a text of its own: then `markdown`, when not null, is what the HTML is made from
// (the text with the values of the placeholders escaped, see SostituisciSegnaposto).
QByteArray ContenutoMime(const QString& testo, FormatoTesto formato, const QList<Allegato>& allegati,
                         const QString& markdown = QString());

// The mail as it goes on the wire: the headers, then `contenuto` (or, when that is empty, the plain `testo` as
// ContenutoMime makes it), CRLF line ends, not dot-stuffed.
struct ComposizioneMessaggio
{
    QString programma;
    QString oggetto;
    QString testo;
    QByteArray contenuto;
    QString mittente;
    QString destinatario; // empty: "undisclosed-recipients:;"
    QString messageId;    // without the angle brackets; empty: a new one
    QString uscita;       // the mailto: URL of List-Unsubscribe; empty: the sender's, with subject "unsubscribe"
    QDateTime data;       // the Date header

    QByteArray componi() const;
};
