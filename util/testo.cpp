/*
 * Text helpers for trimming, caseless comparison, Windows-1252 conversion and display. The two
 * caseless functions walk bytes while they are ASCII and hand the whole texts to Qt as soon as a
 * differing or non-ASCII character needs Unicode rules. Decoding tries UTF-8 first and falls back
 * to Windows-1252, using the same table that the reverse lookup searches. Nothing is kept between
 * calls.
 */
#include "util/testo.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>

namespace {

// Windows-1252 codes 0x80-0x9F; the rest of the set is Latin-1.
constexpr std::array<char16_t, 32> Windows1252Alti = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

// Only the plain space is trimmed; tabs and line ends stay.
QString TogliSpazi(const QString& testo)
{
    qsizetype inizio = 0;
    qsizetype fine = testo.size();
    while (inizio < fine && testo.at(inizio) == u' ')
        ++inizio;
    while (fine > inizio && testo.at(fine - 1) == u' ')
        --fine;
    return testo.mid(inizio, fine - inizio);
}

namespace {

char16_t minuscolaAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

} // namespace

int ConfrontaSenzaMaiuscole(QByteArrayView a, QByteArrayView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        // Equal bytes need no folding, even beyond ASCII, so texts that differ only in ASCII
        // letters never reach the slower Unicode path.
        if (x == y)
            continue;
        // Past ASCII the letters fold by Unicode's rules: the whole texts go to Qt's comparison.
        if (x >= 0x80 || y >= 0x80)
            return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive);
        const char16_t px = minuscolaAscii(x), py = minuscolaAscii(y);
        if (px != py)
            return px < py ? -1 : 1;
    }
    // When one text is the beginning of the other, the shorter sorts first: "ab" comes before
    // "ABC".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool IniziaSenzaMaiuscole(QByteArrayView testo, QStringView inizio)
{
    for (qsizetype i = 0; i < inizio.size(); ++i) {
        if (i == testo.size())
            return false;
        const auto x = static_cast<unsigned char>(testo[i]);
        const char16_t y = inizio[i].unicode();
        // Byte and character positions match only while all is ASCII, so from here the test
        // restarts on the decoded text. An empty `inizio` never gets this far and is always a
        // match.
        if (x >= 0x80 || y >= 0x80)
            return QString::fromUtf8(testo).startsWith(inizio, Qt::CaseInsensitive);
        if (minuscolaAscii(x) != minuscolaAscii(y))
            return false;
    }
    return true;
}

QChar CarattereWindows1252(int codice)
{
    if (codice >= 0x80 && codice <= 0x9F)
        return QChar(Windows1252Alti[size_t(codice - 0x80)]);
    return QChar(char16_t(codice));
}

// The inverse of CarattereWindows1252: U+20AC is found at index 0 and gives 0x80. A character
// outside the set, U+0080 included, gives -1.
int CodiceWindows1252(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    for (size_t i = 0; i < Windows1252Alti.size(); ++i) {
        if (Windows1252Alti[i] == u)
            return 0x80 + int(i);
    }
    return -1;
}

QString DecodificaTesto(QByteArrayView byte)
{
    // Stateless makes a sequence cut off at the end count as an error too, which sends the text to
    // the fallback.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString testo = utf8.decode(byte); // an initial byte-order mark is dropped by the decoder
    if (!utf8.hasError())
        return testo;
    // One bad sequence rejects the whole UTF-8 reading, so the two encodings are never mixed. The
    // fallback cannot fail, as each byte has a character: a lone 0xE0 becomes "à".
    testo.clear();
    testo.reserve(byte.size());
    for (const char b : byte)
        testo.append(CarattereWindows1252(static_cast<unsigned char>(b)));
    return testo;
}

QString TestoVisibile(QStringView testo, qsizetype lunghezza)
{
    // The limit counts UTF-16 units of the source, so escapes can make the result longer. A cut
    // through a surrogate pair drops its first half as well.
    QStringView parte = testo.left(lunghezza);
    if (!parte.isEmpty() && parte.back().isHighSurrogate())
        parte.chop(1);
    QString visibile;
    visibile.reserve(parte.size());
    for (const QChar c : parte) {
        const char16_t u = c.unicode();
        const QChar::Category categoria = c.category();
        if (u == u'\t')
            visibile += u"\\t";
        else if (u == u'\r')
            visibile += u"\\r";
        else if (u == u'\n')
            visibile += u"\\n";
        else if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            visibile += u"\\x" + QString::number(u, 16).toUpper().rightJustified(2, u'0');
        else if (categoria == QChar::Other_Format || categoria == QChar::Separator_Line ||
                 categoria == QChar::Separator_Paragraph)
            visibile += u"\\u" + QString::number(u, 16).toUpper().rightJustified(4, u'0');
        else
            visibile += c;
    }
    return visibile;
}
