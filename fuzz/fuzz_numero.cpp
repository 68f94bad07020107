// The group-size rule applied to the stored "NUM".
//
// Properties:
// - the size is always a valid group size, 1 to 99: never 0, never negative;
// - an empty value gives 10; a value whose last two characters are one or two digits (with blanks or a
//   "+" around them) gives that number, 0 giving 1;
// - the size never depends on what comes before the last two characters;
// - when the settings dialog can show the value as a year, saving that year and reading it back gives
//   the year again, and the size the dialog shows (its last two digits) is the one a send uses for the
//   year it saves; for a value of digits alone the size is the same before and after.

#include "verifica.h"

#include "settings/impostazioni.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

qint16 Gruppo(const QString& num)
{
    const qint16 n = NumeroDestinatariDa(num);
    VERIFICA(n >= 1 && n <= 99, num + u" -> "_s + QString::number(n));
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t dimensione)
{
    const QString num = TestoDa(dati, dimensione);
    const qint16 n = Gruppo(num);
    const QString dettaglio = num + u" -> "_s + QString::number(n);

    if (num.isEmpty())
        VERIFICA(n == 10, dettaglio);
    static const QRegularExpression cifre(QRegularExpression::anchoredPattern(u"[ \\t]*\\+?([0-9]{1,2})[ \\t]*"_s));
    const QRegularExpressionMatch m = cifre.match(num.right(2));
    if (m.hasMatch())
        VERIFICA(n == qMax(1, m.captured(1).toInt()), dettaglio);
    VERIFICA(Gruppo(u"x"_s + num.right(2)) == n || num.size() < 2, dettaglio);

    if (const std::optional<int> anno = AnnoGruppoDa(num)) {
        VERIFICA(*anno >= 1601 && *anno <= 9999, dettaglio + u", year "_s + QString::number(*anno));
        const QString salvato = QString::number(*anno);
        VERIFICA(AnnoGruppoDa(salvato) == anno, dettaglio + u", year "_s + salvato);
        VERIFICA(Gruppo(salvato) == qMax(1, *anno % 100), dettaglio + u", year "_s + salvato);
        static const QRegularExpression soloCifre(QRegularExpression::anchoredPattern(u"[0-9]+"_s));
        if (soloCifre.match(num).hasMatch())
            VERIFICA(Gruppo(salvato) == n, dettaglio + u", year "_s + salvato);
    }
    return 0;
}
