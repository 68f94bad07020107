#pragma once

#include <QString>

// The heading a send with authentication writes first in invio.txt, up to the warning that the sender was never
// checked; `dataOra` is the "Data ora invio:" value.
inline QString intestazioneLogInvio(const QString& oggetto, const QString& dataOra, const QString& server)
{
    using namespace Qt::StringLiterals;
    return u"Lettura impostazioni...\r\n\r\n"
           u"fine lettura impostazioni.\r\n\r\n"
           u"Lettura messaggio...\r\n\r\n"
           u"Fine lettura messaggio.\r\n\r\n"
           u"Estrazione indirizzi email...\r\n\r\n"
           u"Invio Messaggio:"_s +
           oggetto + u"\r\n\r\nData ora invio:"_s + dataOra + u"\r\n\r\nServer STMP:"_s + server +
           u"\r\n\r\n"
           u"Mittente:lista@esempio.it\r\n\r\n"
           u"Invio con autenticazione.\r\n\r\n"
           u"Verifica del mittente mai eseguita: senza SPF, DKIM e DMARC i grandi fornitori rifiutano gli invii in "
           u"massa o li mettono nella posta indesiderata. Eseguirla da Impostazioni, Verifica mittente..., "
           u"o con nembrola-cli check.\r\n\r\n"_s;
}
