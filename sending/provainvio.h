#pragma once

#include "sending/qvmailstmp.h"
#include "settings/impostazioni.h"

// The outcome shown when the test e-mail went out.
inline QString TestoProvaInviata()
{
    return QStringLiteral("Email inviata.");
}

// The settings' test send: one e-mail to the sender address of the fields, from a mailbox that
// cannot exist (.invalid is reserved for that), through the server and account of the fields.
// The outcome arrives as the engine's signal.
inline void InviaProva(qvMailSTMP& motore, const CampiImpostazioni& campi)
{
    motore.setServer(campi.server.trimmed());
    motore.setMittente(QStringLiteral("test@nembrola.invalid"));
    motore.setDestinatario(campi.mittente.trimmed());
    motore.setUtente(campi.utente.trimmed());
    motore.setPassword(campi.password.trimmed());
    motore.setOggetto(QStringLiteral("Nembrola: Test Invio"));
    motore.setTesto(QStringLiteral("Test"));
    motore.invia();
}
