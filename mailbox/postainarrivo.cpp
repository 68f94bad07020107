#include "mailbox/postainarrivo.h"

#include "mailbox/impostazioniimap.h"

PostaInArrivo LeggiPostaInArrivo(const ArchivioImpostazioni& archivio)
{
    PostaInArrivo posta;
    posta.imap = LeggiCampiImap(archivio).imap;
    posta.lista = LeggiContestoLista(archivio);
    return posta;
}

EsitoPostaInArrivo ElaboraPostaInArrivo(const PostaInArrivo& posta, const QString& database, const Orologio& orologio,
                                        const OsservatorePosta& osservatore, const OpzioniPostaInArrivo& opzioni)
{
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
    return esito;
}
