#pragma once

#include "store/messaggi.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The body of a message that is not one plain text: its own headers (Content-Type, Content-Transfer-Encoding) and
// its parts, CRLF line ends, ready to follow the mail's headers. A formatted text goes as multipart/alternative (the
// text as typed, then its HTML); attachments put the text in multipart/mixed before them, base64, their names in
// RFC 2231. A plain text with no attachments gives nothing: it goes as one quoted-printable part, as it always has.
// Built once per send: every e-mail of it shares these bytes.
QByteArray ContenutoMime(const QString& testo, FormatoTesto formato, const QList<Allegato>& allegati);
