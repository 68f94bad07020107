#pragma once

#include "store/invii/registro.h"

#include <QDateTime>
#include <QString>

#include <vector>

// When a send of the record may be taken up again: the resume of the sends cut short, and the resend to the
// recipients a send did not serve. The windows, the send and the command line all ask here.
namespace RegistroInvii {

// The sends cut short, newest first: "in corso" in the record while no copy of the program carries them on.
std::vector<InvioRegistrato> InviiInterrotti(const QString& percorso);
// A send cut short that is not taken up ends as "interrotto".
void ChiudiInterrotto(const QString& percorso, qint64 idInvio, const QDateTime& fine);

// The latest send of message `idMessaggio` among `invii` (newest first, as Elenco gives them); nullptr when the
// message has none.
const InvioRegistrato* UltimoDelMessaggio(const std::vector<InvioRegistrato>& invii, int idMessaggio);

// A resend to the recipients not served follows the latest send of a message, once it has ended, while the
// message is in the archive, when some recipient was not served. What stands in its way, first met first:
enum class Reinvio {
    Possibile,
    NonUltimo,        // a later send of the same message followed
    NonTerminato,     // going on here or in another copy, or cut short and not yet resumed or closed
    SenzaMessaggio,   // the message was deleted
    NessunoDaServire, // every recipient accepted or left out
};
// `invio` is one of `invii` (newest first).
Reinvio ReinvioDopo(const std::vector<InvioRegistrato>& invii, const InvioRegistrato& invio);

} // namespace RegistroInvii
