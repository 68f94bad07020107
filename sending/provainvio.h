#pragma once

#include "sending/qvmailstmp.h"
#include "settings/impostazioni.h"
#include "util/testo.h"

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
    // Trimmed as the save trims them and the send reads them, so that the test shows what a send would do.
    motore.setServer(TogliSpazi(campi.server));
    motore.setMittente(QStringLiteral("test@nembrola.invalid"));
    motore.setDestinatario(TogliSpazi(campi.mittente));
    motore.setUtente(TogliSpazi(campi.utente));
    motore.setPassword(TogliSpazi(campi.password));
    motore.setOggetto(QStringLiteral("Nembrola: Test Invio"));
    motore.setTesto(QStringLiteral("Test"));
    motore.invia();
}
