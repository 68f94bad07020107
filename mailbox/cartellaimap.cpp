#include "mailbox/cartellaimap.h"

using namespace Qt::StringLiterals;

RiepilogoPosta ElaboraCartellaImap(ClientImap& client, ElaborazionePosta& elaborazione,
                                   const OsservatorePosta& osservatore, bool ancheLetti)
{
    const QString casella = client.casella();
    const qint64 validita = client.validita();
    const std::vector<qint64> rimasti = elaborazione.daArchiviare(casella, validita);
    client.archivia(rimasti);
    elaborazione.archiviati(casella, validita, rimasti);

    const std::vector<qint64> uid = client.cerca(ancheLetti);
    const int totale = int(uid.size());
    std::vector<qint64> lotto;
    // The decisions first, then the server: a message is never archived before its record is committed.
    const auto chiudiLotto = [&] {
        elaborazione.conferma();
        client.archivia(lotto);
        elaborazione.archiviati(casella, validita, lotto);
        lotto.clear();
    };
    for (int i = 0; i < totale; ++i) {
        if (osservatore.annullata && osservatore.annullata())
            break;
        const qint64 u = uid[size_t(i)];
        QByteArray mail;
        try {
            mail = client.scarica(u);
        } catch (const Errore&) {
            // The decisions made so far are whole: stored and told now, their messages archived by the next run.
            elaborazione.conferma();
            throw;
        }
        // Gone meanwhile: another program moved it.
        if (!mail.isEmpty()) {
            const EsitoMail esito = elaborazione.elabora(mail, u"UID "_s + QString::number(u),
                                                         PostaElaborata::PostoImap{casella, validita, u});
            if (esito.nostra() && !elaborazione.prova())
                lotto.push_back(u);
        }
        if (osservatore.avanzamento)
            osservatore.avanzamento(i + 1, totale);
        if (elaborazione.lottoPieno())
            chiudiLotto();
    }
    chiudiLotto();
    return elaborazione.riepilogo();
}
