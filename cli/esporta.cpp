#include "cli/esporta.h"

#include "store/connessione.h"
#include "store/importa.h"
#include "subscribers/modelloiscritti.h"

using namespace Qt::StringLiterals;

namespace {

// Columns of ElencoEmail: IdRec, email, dominio, data, abilitato.
constexpr int ColonnaEmail = 1;
constexpr int ColonnaData = 3;
constexpr int ColonnaAbilitato = 4;

} // namespace

QByteArray TestoEsportazione(const RigheDati& iscritti)
{
    if (!iscritti)
        return {};
    QString testo;
    const Griglia& g = *iscritti;
    for (int r = 0; r < g.righe(); ++r) {
        const QDateTime data = DataCella(g.cella(ColonnaData, r));
        if (!IscrittoAbilitato(g.cella(ColonnaAbilitato, r)))
            testo += PrefissoRimozione;
        testo += g.cella(ColonnaEmail, r).toString() + u'\t' + data.toString(u"dd/MM/yyyy hh:mm:ss"_s) + u"\t\n"_s;
    }
    return testo.toUtf8();
}
