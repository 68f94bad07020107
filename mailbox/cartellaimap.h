#pragma once

#include "mailbox/clientimap.h"
#include "mailbox/elaborazione.h"

#include <functional>

// What a run over a folder tells as it goes, and how it is stopped.
struct OsservatorePosta
{
    std::function<void(int fatti, int totale)> avanzamento;
    std::function<bool()> annullata; // asked between two messages
};

// Processes the folder's unread messages (all of them with `ancheLetti`) one at a time, so that memory holds one
// message whatever the folder's size. A message is read without being marked, so that a run cut short anywhere
// leaves nothing read and unprocessed; one that is not ours is left exactly as it was. Ours are archived (moved,
// or marked as read) a batch at a time, once the batch's decisions are committed; each is written down with its
// decisions until the server has archived it, and a run that was cut short before that gets it archived by the
// next one, first of all. A trial archives nothing. Returns the counts of what was committed.
RiepilogoPosta ElaboraCartellaImap(ClientImap& client, ElaborazionePosta& elaborazione,
                                   const OsservatorePosta& osservatore, bool ancheLetti = false);
