/*
 * Turns the subscriber rows into import text, one line per row, marking disabled subscribers with
 * the removal prefix.
 */
#include "cli/esporta.h"

#include "importazione/importa.h"
#include "store/connessione.h"
#include "store/moddatabase.h"

using namespace Qt::StringLiterals;

QByteArray TestoEsportazione(const RigheDati& iscritti)
{
    // Without a row set the result is empty; a set with no rows gives the same.
    if (!iscritti)
        return {};
    QString testo;
    const Griglia& g = *iscritti;
    for (int r = 0; r < g.righe(); ++r) {
        const QDateTime data = DataCella(g.cella(ColonnaIscritti::Data, r));
        if (!IscrittoAbilitato(g.cella(ColonnaIscritti::Abilitato, r)))
            testo += PrefissoRimozione;
        testo += g.cella(ColonnaIscritti::Email, r).toString() + u'\t' + data.toString(u"dd/MM/yyyy hh:mm:ss"_s) +
                 u'\t' + g.cella(ColonnaIscritti::Nome, r).toString() + u'\n';
    }
    return testo.toUtf8();
}
