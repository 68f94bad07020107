/*
 * Reads from the settings what a run needs, then works through the incoming folder and sends the
 * join confirmations still due. An Errore from either step is stored in the result, so that the
 * caller gets the counts and the error together.
 */
#include "mailbox/postainarrivo.h"

#include "mailbox/impostazioniimap.h"
#include "mailbox/invioconferme.h"

PostaInArrivo LeggiPostaInArrivo(const ArchivioImpostazioni& archivio)
{
    PostaInArrivo posta;
    posta.imap = LeggiCampiImap(archivio).imap;
    posta.lista = LeggiContestoLista(archivio);
    posta.invio = LeggiImpostazioni(archivio);
    return posta;
}

EsitoPostaInArrivo ElaboraPostaInArrivo(const PostaInArrivo& posta, const QString& database, const Orologio& orologio,
                                        const OsservatorePosta& osservatore, const OpzioniPostaInArrivo& opzioni)
{
    // Stays empty when the client's constructor throws, and then the result has no summary.
    std::optional<ElaborazionePosta> elaborazione;
    EsitoPostaInArrivo esito;
    try {
        ClientImap client(posta.imap, osservatore.annullata);
        elaborazione.emplace(database, posta.lista, orologio, opzioni.prova, opzioni.registrata);
        ElaboraCartellaImap(client, *elaborazione, osservatore, opzioni.ancheLetti);
    } catch (const Errore& e) {
        esito.errore = e;
    }
    // What was committed before an error stays.
    if (elaborazione)
        esito.riepilogo = elaborazione->riepilogo();
    // The join requests stored so far get their confirmation, also after an error that stopped the reading.
    if (!opzioni.prova && !(osservatore.annullata && osservatore.annullata())) {
        try {
            esito.conferme = InviaConferme(database, posta.invio, posta.lista.iscrizioni.nomeLista, orologio);
        } catch (const Errore& e) {
            // An error from the reading is kept; one from the sending is reported only when there
            // was none before.
            if (!esito.errore)
                esito.errore = e;
        }
    }
    return esito;
}
