/*
 * Checks and stores a message being written, and supports its editor with tab insertion and
 * resizing. Saving validates first, so a missing subject or text throws before the database is
 * touched, and the message number then chooses between a new record and an update.
 */
#include "messages/composizione.h"

#include "store/messaggi.h"
#include "util/errore.h"
#include "util/testo.h"

#include <QDateTime>
#include <QTime>

#include <algorithm>

using namespace Qt::StringLiterals;

void ControllaDati(const QString& oggetto, const QString& corpo)
{
    if (TogliSpazi(oggetto).isEmpty())
        throw Errore(NumeroErrore::OggettoMancante, u"E' obbligatorio indicare l'oggetto."_s);
    if (TogliSpazi(corpo).isEmpty())
        throw Errore(NumeroErrore::MessaggioMancante, u"E' obbligatorio indicare il messaggio."_s);
}

void SalvaDati(const QString& percorsoDatabase, const QString& oggetto, const QDate& data, const QString& corpo,
               int& idMessaggio, const FormatoEAllegati* extra)
{
    ControllaDati(oggetto, corpo);
    // Dates are stored as naive date-times: the picker's day at midnight, whatever the time zone.
    const QDateTime quando(data, QTime(0, 0), Qt::UTC);
    // -1 marks a message not yet stored. The new number reaches the caller only after the store
    // returns, so a failed save leaves -1 and a retry inserts again.
    if (idMessaggio == -1) {
        int nuovo = -1;
        modDataBase::SalvaNuovoMessaggio(percorsoDatabase, TogliSpazi(oggetto), quando, TogliSpazi(corpo), nuovo,
                                         extra);
        idMessaggio = nuovo;
    } else {
        modDataBase::SalvaMessaggio(percorsoDatabase, TogliSpazi(oggetto), quando, TogliSpazi(corpo), idMessaggio,
                                    extra);
    }
}

TestoECursore InserisciTab(const QString& testo, qsizetype cursore)
{
    // A cursor outside the text is brought to its nearest end: 9 in "abc" becomes 3, giving "abc"
    // plus a tab and cursor 4.
    const qsizetype p = std::clamp<qsizetype>(cursore, 0, testo.size());
    return {testo.left(p) + u'\t' + QStringView(testo).mid(p), p + 1};
}

Riquadro RidimensionaCorpo(Riquadro corpo, double larghezzaInterna, double altezzaInterna)
{
    return AdattaAllaFinestra(corpo, larghezzaInterna, altezzaInterna);
}
