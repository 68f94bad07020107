#include "mailbox/cartellaimap.h"

using namespace Qt::StringLiterals;

RiepilogoPosta ElaboraCartellaImap(ClientImap& client, ElaborazionePosta& elaborazione, bool prova,
                                   const OsservatorePosta& osservatore)
{
    RiepilogoPosta riepilogo;
    const std::vector<qint64> uid = client.nonLetti();
    const int totale = int(uid.size());
    std::vector<qint64> daArchiviare;
    // The decisions first, then the server: a message is never archived before its record is committed.
    const auto archivia = [&] {
        elaborazione.conferma();
        client.archivia(daArchiviare);
        daArchiviare.clear();
    };
    for (int i = 0; i < totale; ++i) {
        if (osservatore.annullata && osservatore.annullata())
            break;
        const qint64 u = uid[size_t(i)];
        const EsitoMail esito = elaborazione.elabora(client.scarica(u));
        riepilogo.aggiungi(esito.stato);
        const bool nostra = esito.stato == EsitoMail::Stato::Elaborata || esito.stato == EsitoMail::Stato::GiaElaborata;
        // One that is not ours gets its unread mark back at once, so that nothing can leave it read.
        if (nostra && !prova)
            daArchiviare.push_back(u);
        else
            client.lasciaNonLetti({u});
        if (daArchiviare.size() >= size_t(RegolePosta::Lotto))
            archivia();
        if (osservatore.esito)
            osservatore.esito(esito, u"UID "_s + QString::number(u));
        if (osservatore.avanzamento)
            osservatore.avanzamento(i + 1, totale);
    }
    archivia();
    return riepilogo;
}
