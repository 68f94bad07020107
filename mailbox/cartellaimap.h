#pragma once

#include "mailbox/clientimap.h"
#include "mailbox/elaborazione.h"

#include <functional>

// What a run over a folder tells as it goes, and how it is stopped.
struct OsservatorePosta
{
    std::function<void(int fatti, int totale)> avanzamento;
    std::function<bool()> annullata; // asked between two messages
    std::function<void(const EsitoMail&, const QString& dove)> esito;
};

// Processes the unread messages of the folder one at a time, so that memory holds one message whatever the
// folder's size: each is fetched and processed; one that is not ours is left unread at once, as it was found;
// ours are archived (moved, or marked as read) a batch at a time, after the batch's record is committed:
// should the archiving fail, the next run finds them processed and archives them. A trial archives nothing.
RiepilogoPosta ElaboraCartellaImap(ClientImap& client, ElaborazionePosta& elaborazione, bool prova,
                                   const OsservatorePosta& osservatore);
