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

// The whole log of the send both send suites make: subscribers a1@x.it, a2.x.it (invalid) and a3@x.it, two
// addresses an e-mail.
inline QString logInvioTipico(const QString& oggetto, const QString& dataOra, const QString& server)
{
    using namespace Qt::StringLiterals;
    return intestazioneLogInvio(oggetto, dataOra, server) +
           u"Totale utenti abilitati: 3\r\n\r\n"
           u"Numero destinatari per email (BCC): 2\r\n\r\n"
           u"1° gruppo\r\n\r\n"
           u"EMAIL NON VALIDA! Scartata: a2.x.it\r\n\r\n"
           u"BCC:\r\n\r\n"
           u"a1@x.it\r\na3@x.it\r\n"
           u"fine primo gruppo\r\n\r\n"
           u"Invio email...\r\n\r\n"
           u"email inviata.\r\n\r\n\r\n"
           u"Operazione di invio completato. Invio effettuato a n. 2 email.\r\n\r\n\r\n"_s;
}
