/*
 * Builds the tokens that let a subscriber leave the list, carries them in a mail subject or an
 * envelope sender, and checks them on return. A token is the row id in base32, a hyphen and a
 * shortened HMAC-SHA256 over the id and the address. NelTesto and DaMittenteBusta only cut out
 * candidate text; Verifica decides, recomputing the signature from the address the row holds now.
 * Making and checking must use the same key in SEGRETI.
 */
#include "store/tokenuscita.h"

#include "store/connessione.h"
#include "util/errore.h"

#include <QMessageAuthenticationCode>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace TokenUscita {

namespace {

constexpr char SqlChiave[] = "SELECT valore FROM SEGRETI WHERE nome = 'uscita'";
constexpr char SqlIscritto[] = "SELECT email FROM UTENTI WHERE IdRec = ?1";
constexpr char Alfabeto[] = "abcdefghijklmnopqrstuvwxyz234567"; // RFC 4648 base32, in small letters
constexpr int ByteFirma = 10;                                   // 80 bits: 16 characters
constexpr QLatin1StringView Inizio("[uscita:");
constexpr QLatin1StringView Separatore("+u-");

// Writes the number's base-32 digits, most significant first and without padding: 33 gives "bb",
// and 0 still gives "a" because the loop runs once before testing.
QString base32(quint64 numero)
{
    QString testo;
    do {
        testo.prepend(QLatin1Char(Alfabeto[numero & 31]));
        numero >>= 5;
    } while (numero != 0);
    return testo;
}

QString base32(const QByteArray& dati)
{
    QString testo;
    // At most 4 bits stay pending between bytes, so 12 are live at once; older bits that shift out
    // of the top have already been written.
    quint32 riserva = 0;
    int bit = 0;
    for (const char c : dati) {
        riserva = (riserva << 8) | quint8(c);
        bit += 8;
        while (bit >= 5) {
            bit -= 5;
            testo += QLatin1Char(Alfabeto[(riserva >> bit) & 31]);
        }
    }
    if (bit > 0)
        testo += QLatin1Char(Alfabeto[(riserva << (5 - bit)) & 31]);
    return testo;
}

std::optional<quint64> numeroBase32(QStringView testo)
{
    // Twelve digits hold 60 bits, so the shifts below cannot overflow 64.
    if (testo.isEmpty() || testo.size() > 12)
        return std::nullopt;
    quint64 numero = 0;
    for (const QChar c : testo) {
        const char* posto = std::strchr(Alfabeto, c.toLatin1());
        // strchr also matches the alphabet's terminating zero, and toLatin1 turns characters
        // outside Latin-1 into 0, so the original code unit is tested too.
        if (c.unicode() > 127 || c.unicode() == 0 || !posto)
            return std::nullopt;
        numero = (numero << 5) | quint64(posto - Alfabeto);
    }
    return numero;
}

QByteArray chiave(Connessione& connessione)
{
    Istruzione segreto = connessione.prepara(SqlChiave);
    if (!segreto.passo())
        throw Errore(NumeroErrore::ComponentiDatabase, u"Il database non contiene la chiave dei token di uscita."_s);
    return segreto.valore(0).toByteArray();
}

QString firma(const QByteArray& chiave, qint64 idIscritto, const QString& email)
{
    QMessageAuthenticationCode codice(QCryptographicHash::Sha256, chiave);
    // The colon keeps id and address apart, and trimming and lowering the address means a change
    // of letter case alone does not invalidate tokens already sent.
    codice.addData(QByteArray::number(idIscritto) + ':' + email.trimmed().toLower().toUtf8());
    return base32(codice.result().left(ByteFirma));
}

bool carattereToken(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
}

} // namespace

Generatore::Generatore(Connessione& connessione) : m_chiave(chiave(connessione)) {}

QString Generatore::token(qint64 idIscritto, const QString& email) const
{
    return base32(quint64(idIscritto)) + u'-' + firma(m_chiave, idIscritto, email);
}

QString Marca(const QString& token)
{
    return Inizio + token + u']';
}

std::optional<QString> NelTesto(QStringView testo)
{
    const qsizetype inizio = testo.indexOf(Inizio, 0, Qt::CaseInsensitive);
    if (inizio < 0)
        return std::nullopt;
    const QStringView resto = testo.mid(inizio + Inizio.size());
    const qsizetype fine = resto.indexOf(u']');
    // Without a closing bracket the rest of the text is taken; the 64-character cap leaves room
    // for the longest token Verifica can accept, 12 + 1 + 16 = 29.
    return (fine < 0 ? resto : resto.left(fine)).trimmed().left(64).toString();
}

QString LinkUscita(const QString& mittente, const QString& token)
{
    return u"mailto:"_s + mittente.trimmed() + u"?subject="_s +
           (token.isEmpty() ? u"unsubscribe"_s
                            : QString::fromLatin1(QUrl::toPercentEncoding(u"unsubscribe "_s + Marca(token))));
}

QString MittenteBusta(const QString& mittente, const QString& token)
{
    const qsizetype chiocciola = mittente.lastIndexOf(u'@');
    return mittente.left(chiocciola) + Separatore + token + mittente.mid(chiocciola);
}

std::optional<QString> DaMittenteBusta(QStringView indirizzo)
{
    const qsizetype chiocciola = indirizzo.lastIndexOf(u'@');
    // Tokens contain no plus sign, so the last separator before the @ is the one MittenteBusta
    // added, even if the local part has its own "+u-"; the max keeps a missing @ from giving a
    // negative length.
    const qsizetype inizio =
        indirizzo.left(std::max<qsizetype>(chiocciola, 0)).lastIndexOf(Separatore, -1, Qt::CaseInsensitive);
    if (chiocciola < 0 || inizio < 0)
        return std::nullopt;
    const QStringView token = indirizzo.mid(inizio + Separatore.size(), chiocciola - inizio - Separatore.size());
    if (token.isEmpty() || !std::all_of(token.cbegin(), token.cend(), carattereToken))
        return std::nullopt;
    return token.toString();
}

std::optional<Titolare> Verifica(Connessione& connessione, QStringView token)
{
    const QString scritto = token.trimmed().toString().toLower();
    const qsizetype trattino = scritto.indexOf(u'-');
    if (trattino <= 0)
        return std::nullopt;
    const std::optional<quint64> id = numeroBase32(QStringView(scritto).left(trattino));
    if (!id || *id > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    Istruzione iscritto = connessione.prepara(SqlIscritto);
    iscritto.lega(1, qint64(*id));
    if (!iscritto.passo())
        return std::nullopt;
    const QString email = iscritto.valore(0).toString();
    const QByteArray attesa = firma(chiave(connessione), qint64(*id), email).toLatin1();
    const QByteArray data = QStringView(scritto).mid(trattino + 1).toLatin1();
    // Compared in constant time: how much of a guess matched must not show.
    if (data.size() != attesa.size())
        return std::nullopt;
    char diversi = 0;
    // Differing bits pile up in diversi, and the loop runs to the end wherever a mismatch lies.
    for (qsizetype i = 0; i < attesa.size(); ++i)
        diversi |= char(attesa.at(i) ^ data.at(i));
    if (diversi != 0)
        return std::nullopt;
    return Titolare{qint64(*id), email};
}

} // namespace TokenUscita
