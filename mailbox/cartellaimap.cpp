#include "mailbox/cartellaimap.h"

using namespace Qt::StringLiterals;

RiepilogoPosta ElaboraCartellaImap(ClientImap& client, ElaborazionePosta& elaborazione, bool prova,
                                   const OsservatorePosta& osservatore)
{
    RiepilogoPosta riepilogo;
    const std::vector<qint64> uid = client.nonLetti();
    const int totale = int(uid.size());
    for (int i = 0; i < totale; ++i) {
        if (osservatore.annullata && osservatore.annullata())
            break;
        const QByteArray mail = client.scarica(uid[size_t(i)]);
        const EsitoMail esito = elaborazione.elabora(mail);
        riepilogo.aggiungi(esito.stato);
        const bool nostra = esito.stato == EsitoMail::Stato::Elaborata || esito.stato == EsitoMail::Stato::GiaElaborata;
        if (nostra && !prova)
            client.archivia(uid[size_t(i)]);
        else
            client.lasciaNonLetto(uid[size_t(i)]);
        if (osservatore.esito)
            osservatore.esito(esito, u"UID "_s + QString::number(uid[size_t(i)]));
        if (osservatore.avanzamento)
            osservatore.avanzamento(i + 1, totale);
    }
    return riepilogo;
}
