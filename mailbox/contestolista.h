#pragma once

#include "mailbox/iscrizioni.h"

#include <QString>

// What the sorting of the incoming mail knows of the list and of the user's incoming server.
struct ContestoLista
{
    // The list's own address (the sender of the sends, the List-Unsubscribe address): a request must be sent to
    // it, and it is never taken for a recipient that failed. Empty, the requests are taken whatever address they
    // went to.
    QString indirizzo;
    // The name the user's incoming server signs its Authentication-Results with (its authserv-id); empty, those
    // headers are not looked at.
    QString serverAutenticazione;
    // The list's name, the confirmation's text and the hour's limit of the join requests.
    Iscrizioni::Regole iscrizioni = {};
};
