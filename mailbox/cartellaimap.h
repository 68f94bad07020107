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
// folder's size: each is fetched, processed, then archived (moved, or marked as read) when it was ours, or
// left unread as it was found when it was not. A trial archives nothing. The record is written before the
// message is archived: should the archiving fail, the next run finds the message processed and archives it.
RiepilogoPosta ElaboraCartellaImap(ClientImap& client, ElaborazionePosta& elaborazione, bool prova,
                                   const OsservatorePosta& osservatore);
