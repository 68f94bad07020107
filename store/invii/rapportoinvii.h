#pragma once

#include "store/invii/registro.h"

#include <QByteArray>
#include <QStringList>

#include <vector>

// What the delivery record tells the user, shared by the report window and the command line: the texts
// of an outcome, the columns of a refused recipient, their CSV, and which refused addresses do not
// exist.
namespace RegistroInvii {

// "rifiutato" or "rifiutato temporaneamente".
QString TestoEsito(Esito esito);
// The date and time as the reports show them.
QString TestoOra(const QDateTime& ora);
// The subject of a send's message, or what stands for it once the message is deleted.
QString TestoOggetto(const QString& oggetto);

// The columns of a refused recipient: address, outcome, code, server's reply, time.
QStringList IntestazioneRifiutati();
inline constexpr int ColonnaCodiceRifiutati = 2;
QStringList CelleRifiutato(const RigaRecapito& r);

// One CSV field, quoted only when it holds a comma, a quote or a line end; and one record of them.
QString CampoCsv(const QString& campo);
QString RigaCsv(const QStringList& celle);
// The refused recipients as a CSV file (UTF-8, the header first, LF line ends).
QByteArray CsvRifiutati(const std::vector<RigaRecapito>& righe);

// The rows whose address holds `testo`, ignoring case; all of them when it is empty.
std::vector<RigaRecapito> FiltraIndirizzo(const std::vector<RigaRecapito>& righe, const QString& testo);

// Refused for good because the mailbox or its domain does not exist: a 5xx reply whose enhanced status
// is 5.1.x ("550 5.1.1 ..."). Any other refusal may be the server's mood and is not proof enough.
bool IndirizzoInesistente(const RigaRecapito& r);
// The addresses among `righe` refused that way, once each, in order.
QStringList IndirizziInesistenti(const std::vector<RigaRecapito>& righe);

} // namespace RegistroInvii
