#include "cli/esporta.h"

#include "store/connessione.h"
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
        const QVariant& cellaData = g.cella(ColonnaData, r);
        const QDateTime data = cellaData.typeId() == QMetaType::QDateTime ? cellaData.toDateTime() : DataZero();
        if (!IscrittoAbilitato(g.cella(ColonnaAbilitato, r)))
            testo += u"REMOVE "_s;
        testo += g.cella(ColonnaEmail, r).toString() + u'\t' + data.toString(u"dd/MM/yyyy hh:mm:ss"_s) + u"\t\n"_s;
    }
    return testo.toUtf8();
}
