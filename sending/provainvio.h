#pragma once

#include "sending/qvmailstmp.h"
#include "settings/impostazioni.h"
#include "util/testo.h"

// The outcome shown when the test e-mail went out.
inline QString TestoProvaInviata()
{
    return QStringLiteral("Email inviata.");
}

// The settings' test send: one e-mail from the sender address of the fields to the same address, through
// the server and account of the fields, as a send would go: a provider that takes mail only from the account's
// own address refuses any other sender. The outcome arrives as the engine's signal. Throws, before anything
// reaches the server, what would stop a send (a password the desktop's secret store cannot give now).
inline void InviaProva(qvMailSTMP& motore, const CampiImpostazioni& campi)
{
    // Trimmed as the save trims them and the send reads them, so that the test shows what a send would do.
    const QString password = TogliSpazi(campi.password);
    RichiediPasswordRaggiungibile(campi.utente, password, campi.conservazione);
    motore.setServer(TogliSpazi(campi.server));
    motore.setMittente(TogliSpazi(campi.mittente));
    motore.setDestinatario(TogliSpazi(campi.mittente));
    motore.setUtente(TogliSpazi(campi.utente));
    motore.setPassword(password);
    motore.setOggetto(QStringLiteral("Nembrola: Test Invio"));
    motore.setTesto(QStringLiteral("Test"));
    motore.invia();
}
