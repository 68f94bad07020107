/*
 * Turns delivery records into display text, CSV and a list of dead addresses, working only from
 * its arguments. CsvRifiutati passes the headings and each row's cells through RigaCsv, which
 * quotes them with CampoCsv. Headings and cells are paired by position alone, so
 * IntestazioneRifiutati and CelleRifiutato must change together.
 */
#include "store/invii/rapportoinvii.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace RegistroInvii {

QString TestoEsito(Esito esito)
{
    return esito == Esito::Rifiutato ? u"rifiutato"_s : u"rifiutato temporaneamente"_s;
}

QString TestoOra(const QDateTime& ora)
{
    // An invalid time gives an empty string; no time zone conversion is made.
    return ora.toString(u"dd/MM/yyyy hh:mm:ss"_s);
}

QString TestoOggetto(const QString& oggetto)
{
    return oggetto.isEmpty() ? u"(messaggio cancellato)"_s : oggetto;
}

QStringList IntestazioneRifiutati()
{
    // The code must stay at index ColonnaCodiceRifiutati, here and in CelleRifiutato.
    return {u"Indirizzo"_s, u"Esito"_s, u"Codice"_s, u"Risposta del server"_s, u"Ora"_s};
}

QStringList CelleRifiutato(const RigaRecapito& r)
{
    return {r.email, TestoEsito(r.esito), QString::number(r.codice), r.risposta, TestoOra(r.ora)};
}

QString CampoCsv(const QString& campo)
{
    if (!campo.contains(u',') && !campo.contains(u'"') && !campo.contains(u'\n') && !campo.contains(u'\r'))
        return campo;
    // Inner quotes are doubled before the outer pair is added: a"b becomes "a""b". The copy is
    // needed because replace() edits in place.
    return u'"' + QString(campo).replace(u"\""_s, u"\"\""_s) + u'"';
}

QString RigaCsv(const QStringList& celle)
{
    QStringList campi;
    for (const QString& c : celle)
        campi << CampoCsv(c);
    return campi.join(u',') + u'\n';
}

QByteArray CsvRifiutati(const std::vector<RigaRecapito>& righe)
{
    QString testo = RigaCsv(IntestazioneRifiutati());
    for (const RigaRecapito& r : righe)
        testo += RigaCsv(CelleRifiutato(r));
    return testo.toUtf8();
}

std::vector<RigaRecapito> FiltraIndirizzo(const std::vector<RigaRecapito>& righe, const QString& testo)
{
    std::vector<RigaRecapito> scelte;
    std::copy_if(righe.begin(), righe.end(), std::back_inserter(scelte),
                 [&testo](const RigaRecapito& r) { return r.email.contains(testo, Qt::CaseInsensitive); });
    return scelte;
}

bool IndirizzoInesistente(const RigaRecapito& r)
{
    // The enhanced status stands alone, not inside a longer number ("15.1.10", "5.1.1.2"); a full stop may
    // end the sentence after it.
    static const QRegularExpression stato(uR"((?<![\d.])5\.1\.\d{1,3}(?!\d|\.\d))"_s);
    // Code and text must agree: 550 with "5.1.1" passes, 550 with "5.7.1" or 450 with "5.1.1" does
    // not.
    return r.esito == Esito::Rifiutato && r.codice >= 500 && r.codice <= 599 && stato.match(r.risposta).hasMatch();
}

QStringList IndirizziInesistenti(const std::vector<RigaRecapito>& righe)
{
    QStringList indirizzi;
    for (const RigaRecapito& r : righe) {
        // The first spelling met is kept; each check scans the list so far, so long lists cost
        // quadratic time.
        if (IndirizzoInesistente(r) && !indirizzi.contains(r.email, Qt::CaseInsensitive))
            indirizzi << r.email;
    }
    return indirizzi;
}

} // namespace RegistroInvii
