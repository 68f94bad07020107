#pragma once

#include "mailbox/cartellaimap.h"
#include "mailbox/clientimap.h"
#include "mailbox/contestolista.h"
#include "mailbox/elaborazione.h"
#include "mailbox/invioconferme.h"
#include "util/errore.h"

#include <functional>
#include <optional>

class ArchivioImpostazioni;
class Orologio;

// One run of the incoming mail over the folder the settings name, the same for the review window, the main
// window's automatic run and the command line.

// What a run needs of the settings: the folder's server, login and folders, and the list it acts for. Read
// afresh on the thread that owns the settings; the run may go on another. The server is empty when none is set:
// each caller says so in its own words.
struct PostaInArrivo
{
    ImpostazioniImap imap;
    ContestoLista lista;
    ImpostazioniPosta invio; // the server the join confirmations go through
};
PostaInArrivo LeggiPostaInArrivo(const ArchivioImpostazioni& archivio);

struct OpzioniPostaInArrivo
{
    bool prova = false;                               // every decision made, nothing written or archived
    bool ancheLetti = false;                          // the messages already read too
    std::function<void(const EsitoMail&)> registrata; // each decision, once it is stored
};

// What a run did: the counts of what was committed, none when it stopped before the processing began (a server
// that cannot be named), and the error that stopped it.
struct EsitoPostaInArrivo
{
    std::optional<RiepilogoPosta> riepilogo;
    std::optional<Errore> errore;
    EsitoConferme conferme; // the join confirmations sent after the folder
};

// Processes the folder (ElaboraCartellaImap) for the list in `database`. The client hears
// `osservatore.annullata` while it waits for the server too.
EsitoPostaInArrivo ElaboraPostaInArrivo(const PostaInArrivo& posta, const QString& database, const Orologio& orologio,
                                        const OsservatorePosta& osservatore, const OpzioniPostaInArrivo& opzioni = {});
