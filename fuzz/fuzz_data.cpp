// The Italian date conversion of the import.
//
// Properties:
// - it never throws: a text converts or it does not, and on an import line a text that does not
//   convert is error 13 and nothing else;
// - a converted date-time is valid, in UTC, and one the store can write; a two-digit year falls in
//   1930-2029;
// - the numbers in the text are the date's own: day, month and year (or a four-digit year, month and
//   day), then hour, minute and second; the text holds no digits but ASCII ones;
// - blanks around the text change nothing, and the date written back as d/M/yyyy H:mm:ss converts to
//   itself;
// - a valid date built from the input's first bytes, written in any accepted form, converts to itself.

#include "verifica.h"

#include "importazione/formatoimportazione.h"
#include "store/connessione.h"
#include "util/errore.h"

#include <QList>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

std::optional<QDateTime> Converti(const QString& testo)
{
    try {
        return ConvertiData(testo);
    } catch (const std::exception& e) {
        Violata("ConvertiData does not throw", __FILE__, __LINE__, testo + u" | "_s + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Violata("ConvertiData does not throw", __FILE__, __LINE__, testo);
    }
}

QString Dettaglio(const QString& testo, const std::optional<QDateTime>& data)
{
    return testo + u" -> "_s + (data ? data->toString(Qt::ISODate) : u"(none)"_s);
}

// The runs of ASCII digits in the text, each with the number of its digits.
struct Numero
{
    int valore;
    qsizetype cifre;
};

QList<Numero> Numeri(const QString& testo)
{
    QList<Numero> numeri;
    for (qsizetype i = 0; i < testo.size();) {
        if (testo.at(i) < u'0' || testo.at(i) > u'9') {
            ++i;
            continue;
        }
        Numero n{0, 0};
        for (; i < testo.size() && testo.at(i) >= u'0' && testo.at(i) <= u'9'; ++i, ++n.cifre)
            n.valore = n.cifre < 6 ? n.valore * 10 + (testo.at(i).unicode() - u'0') : n.valore;
        numeri.append(n);
    }
    return numeri;
}

void VerificaNumeri(const QString& testo, const QDateTime& d)
{
    for (const QChar c : testo)
        VERIFICA(!c.isDigit() || c.unicode() < 128, testo);
    const QList<Numero> n = Numeri(testo);
    VERIFICA(n.size() == 3 || n.size() == 5 || n.size() == 6, Dettaglio(testo, d));
    const QDate g = d.date();
    const bool anno =
        n[2].valore == g.year() || (n[2].cifre <= 2 && n[2].valore + (n[2].valore < 30 ? 2000 : 1900) == g.year());
    const bool giornoMeseAnno = n[0].cifre <= 2 && n[0].valore == g.day() && n[1].valore == g.month() && anno;
    const bool annoMeseGiorno =
        n[0].cifre == 4 && n[0].valore == g.year() && n[1].valore == g.month() && n[2].valore == g.day();
    VERIFICA(giornoMeseAnno || annoMeseGiorno, Dettaglio(testo, d));
    const QTime o = d.time();
    if (n.size() == 3)
        VERIFICA(o == QTime(0, 0), Dettaglio(testo, d));
    else
        VERIFICA(n[3].valore == o.hour() && n[4].valore == o.minute() &&
                     (n.size() == 6 ? n[5].valore == o.second() : o.second() == 0) && o.msec() == 0,
                 Dettaglio(testo, d));
}

void VerificaRigaImportata(const QString& testo, const std::optional<QDateTime>& data)
{
    if (testo.contains(u'\t') || testo.contains(u'\r') || testo.contains(u'\n'))
        return;
    try {
        const std::vector<RigaImportata> righe = LeggiRigheImportazione(u"a@b.it\t"_s + testo + u"\t\r\n"_s);
        VERIFICA(data && righe.size() == 1 && righe[0].data == *data, Dettaglio(testo, data));
    } catch (const Errore& e) {
        VERIFICA(!data && e.numero() == NumeroErrore::TipoNonCorrispondente, Dettaglio(testo, data));
    } catch (...) {
        Violata("an import line gives a record or error 13", __FILE__, __LINE__, testo);
    }
}

// A date-time and one of the texts that write it, from the input's first eight bytes.
void VerificaFormaAccettata(const uint8_t* b)
{
    const bool quattroCifre = b[0] & 1;
    const bool annoPrima = quattroCifre && (b[0] & 2);
    const bool zeri = b[0] & 4;
    const bool blank = b[0] & 8;
    const QChar separatore = u"/-."[(b[0] >> 4) % 3];
    const int ora = (b[0] >> 6) % 3; // none, h:mm, h:mm:ss

    const int n = b[1] << 8 | b[2];
    const int anno = quattroCifre ? 100 + n % 9900 : (n % 100 < 30 ? 2000 : 1900) + n % 100;
    const int mese = 1 + b[3] % 12;
    const int giorno = 1 + b[4] % QDate(anno, mese, 1).daysInMonth();
    const QTime tempo(ora ? b[5] % 24 : 0, ora ? b[6] % 60 : 0, ora == 2 ? b[7] % 60 : 0);

    const auto numero = [zeri](int valore) { return QString::number(valore).rightJustified(zeri ? 2 : 1, u'0'); };
    const QString a = quattroCifre ? QString::number(anno).rightJustified(4, u'0') : numero(anno % 100);
    QString testo = annoPrima ? a + separatore + numero(mese) + separatore + numero(giorno)
                              : numero(giorno) + separatore + numero(mese) + separatore + a;
    if (ora)
        testo += u' ' + numero(tempo.hour()) + u':' + QString::number(tempo.minute()).rightJustified(2, u'0');
    if (ora == 2)
        testo += u':' + QString::number(tempo.second()).rightJustified(2, u'0');
    if (blank)
        testo = u"  "_s + testo + u' ';

    const QDateTime attesa(QDate(anno, mese, giorno), tempo, Qt::UTC);
    const std::optional<QDateTime> data = Converti(testo);
    VERIFICA(data && *data == attesa, Dettaglio(testo, data) + u", expected "_s + attesa.toString(Qt::ISODate));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t dimensione)
{
    const QString testo = TestoDa(dati, dimensione);
    const std::optional<QDateTime> data = Converti(testo);
    if (data) {
        const QDateTime& d = *data;
        VERIFICA(d.isValid() && d.timeSpec() == Qt::UTC && TestoData(d).size() == 19, Dettaglio(testo, d));
        VerificaNumeri(testo.trimmed(), d);
        VERIFICA(Converti(d.toString(u"d/M/yyyy H:mm:ss"_s)) == d, Dettaglio(testo, d));
    }
    VERIFICA(Converti(u" \t"_s + testo + u"  "_s) == data, Dettaglio(testo, data));
    VerificaRigaImportata(testo, data);
    if (dimensione >= 8)
        VerificaFormaAccettata(dati);
    return 0;
}
