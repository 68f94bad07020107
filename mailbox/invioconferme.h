#pragma once

#include "settings/impostazioni.h"

#include <QString>

class Orologio;

// The one e-mail the program writes in answer to incoming mail: the confirmation of a join request.
struct EsitoConferme
{
    int inviate = 0;
    int nonInviate = 0; // left to the next run: the server could not be reached or refused the session
    QString errore;     // the last refusal, for the user
};

// Sends each stored confirmation not yet sent, one e-mail to its address from the sender of the settings,
// through the program's engine, waiting for each outcome. A confirmation is marked sent, with its Message-ID, once the
// server took it, refused it or went silent after its text, so that it never goes twice; one whose session failed stays
// for the next run. "Stored" was decided under the limits (mailbox/iscrizioni.h).
EsitoConferme InviaConferme(const QString& percorsoDatabase, const ImpostazioniPosta& posta, const QString& nomeLista,
                            const Orologio& orologio);

// "Conferme di iscrizione inviate: 2." with what was left, for the run's last line.
QString TestoConferme(const EsitoConferme& esito);
