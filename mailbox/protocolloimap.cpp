/*
 * Turns the bytes an IMAP server sends into responses, values and UIDs, and throws
 * ErroreProtocolloImap on malformed or oversized input. Bytes enter through aggiungi; prossima
 * cuts off one complete response at a time, its literals still inside, and the functions after it
 * interpret the text. Parenthesised data goes through Analizzatore, which calls itself for nested
 * lists. An empty optional from the interpreting functions means that the text is not what they
 * look for, so a caller can try another one.
 */
#include "mailbox/protocolloimap.h"

#include <QByteArrayList>

#include <algorithm>

namespace {

// Lists inside lists: a FETCH of a body structure goes a few levels down, never this far.
constexpr int ProfonditaMassima = 32;
// The largest UID (RFC 3501: a 32-bit number).
constexpr qint64 UidMassimo = 4294967295;

// Being noreturn, it lets a function such as virgolette end here without returning a value.
[[noreturn]] void rifiuta(const char* motivo, QByteArrayView dati)
{
    throw ErroreProtocolloImap{QByteArray(motivo), CampioneImap(dati)};
}

// Bytes from 0x80 up fail whether char is signed (negative, so not above 0x20) or unsigned (not
// below 0x7F).
bool carattereEtichetta(char c)
{
    return c > 0x20 && c < 0x7F && c != '(' && c != ')' && c != '{' && c != '%' && c != '*' && c != '"' && c != '\\' &&
           c != '+';
}

// The size of the literal a line announces at its end ("... {1234}" or "{1234+}"), or -1.
qint64 letteraleAnnunciato(QByteArrayView riga)
{
    if (!riga.endsWith('}'))
        return -1;
    const qsizetype apre = riga.lastIndexOf('{');
    if (apre < 0)
        return -1;
    // The length leaves out both braces: in "x {12}" the brace is at 2 and the size is 6, so two
    // characters from 3 are taken.
    QByteArrayView numero = riga.sliced(apre + 1, riga.size() - apre - 2);
    if (numero.endsWith('+'))
        numero.chop(1);
    // Anything else between the braces is ordinary text, not an error. Twelve digits at most fit
    // in 64 bits, so the conversion cannot overflow.
    if (numero.isEmpty() || numero.size() > 12 ||
        !std::all_of(numero.begin(), numero.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return numero.toLongLong();
}

// Signs and blanks fail too, and the limit of twelve digits keeps a later toLongLong within range.
bool soloCifre(QByteArrayView testo)
{
    return !testo.isEmpty() && testo.size() <= 12 &&
           std::all_of(testo.begin(), testo.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A positive number no larger than a UID, or nothing.
std::optional<qint64> numeroUid(QByteArrayView testo)
{
    if (!soloCifre(testo))
        return std::nullopt;
    const qint64 n = testo.toLongLong();
    // The digit count alone is not enough: 4294967296 has ten digits and is still one too large.
    if (n < 1 || n > UidMassimo)
        return std::nullopt;
    return n;
}

// A recursive parser with one cursor, m_pos, which each reading method leaves just past what it
// read. It holds only a view, so the text must outlive it; the values it returns are copies.
class Analizzatore
{
public:
    explicit Analizzatore(QByteArrayView testo) : m_testo(testo) {}

    // Reads values up to the end of the text at the top level, or up to the closing parenthesis
    // inside a list: "a (b c)" gives an atom and a list of two. The depth check bounds the
    // recursion, and so the stack: 32 nested lists pass, the 33rd is refused.
    std::vector<ElementoImap> elementi(int profondita, bool inLista)
    {
        if (profondita > ProfonditaMassima)
            rifiuta("liste annidate troppo a fondo", m_testo);
        std::vector<ElementoImap> uscita;
        while (true) {
            while (m_pos < m_testo.size() && m_testo.at(m_pos) == ' ')
                ++m_pos;
            if (m_pos >= m_testo.size()) {
                if (inLista)
                    rifiuta("lista non chiusa", m_testo);
                return uscita;
            }
            if (m_testo.at(m_pos) == ')') {
                if (!inLista)
                    rifiuta("parentesi chiusa di troppo", m_testo.sliced(m_pos));
                // The inner call consumes the parenthesis, so the outer list goes on with what
                // follows it.
                ++m_pos;
                return uscita;
            }
            uscita.push_back(elemento(profondita));
        }
    }

private:
    // Needs m_pos on a byte that is neither a blank nor a closing parenthesis, as elementi leaves
    // it. That first byte decides the kind of value.
    ElementoImap elemento(int profondita)
    {
        ElementoImap e;
        const char c = m_testo.at(m_pos);
        if (c == '(') {
            ++m_pos;
            e.tipo = ElementoImap::Tipo::Lista;
            e.figli = elementi(profondita + 1, true);
        } else if (c == '"') {
            e.tipo = ElementoImap::Tipo::Stringa;
            e.valore = virgolette();
        } else if (c == '{') {
            e.tipo = ElementoImap::Tipo::Stringa;
            e.valore = letterale();
        } else {
            e.valore = atomo();
            // Only the bare word becomes Nil: "NIL" in quotes has taken the branch above and stays
            // a string.
            if (e.valore.compare("NIL", Qt::CaseInsensitive) == 0)
                e.tipo = ElementoImap::Tipo::Nil;
        }
        return e;
    }

    // Each break leads to the refusal at the end. The cursor moves only on success, so the sample
    // in the error starts at the opening quote.
    QByteArray virgolette()
    {
        QByteArray valore;
        for (qsizetype i = m_pos + 1; i < m_testo.size(); ++i) {
            const char c = m_testo.at(i);
            if (c == '"') {
                m_pos = i + 1;
                return valore;
            }
            if (c == '\r' || c == '\n' || c == '\0')
                break;
            if (c == '\\') {
                // A backslash may only come before a quote or another backslash; it is dropped and
                // the character after it is kept, so a\"b gives a"b.
                if (++i >= m_testo.size() || (m_testo.at(i) != '"' && m_testo.at(i) != '\\'))
                    break;
            }
            valore += m_testo.at(i);
        }
        rifiuta("stringa tra virgolette non valida", m_testo.sliced(m_pos));
    }

    // Reads "{5}", a line end and then exactly five bytes, whatever they are: quotes, parentheses
    // and line ends among them are data. The CR before the LF may be absent.
    QByteArray letterale()
    {
        const qsizetype chiude = m_testo.indexOf('}', m_pos);
        const qint64 dimensione = chiude < 0 ? -1 : letteraleAnnunciato(m_testo.sliced(m_pos, chiude - m_pos + 1));
        qsizetype inizio = chiude + 1;
        if (inizio < m_testo.size() && m_testo.at(inizio) == '\r')
            ++inizio;
        // The announced size is compared with what is left before any slicing: "{5}" and a line
        // end followed by two bytes is refused.
        if (dimensione < 0 || inizio >= m_testo.size() || m_testo.at(inizio) != '\n' ||
            dimensione > m_testo.size() - inizio - 1)
            rifiuta("letterale non valido", m_testo.sliced(m_pos));
        m_pos = inizio + 1 + qsizetype(dimensione);
        return m_testo.sliced(inizio + 1, qsizetype(dimensione)).toByteArray();
    }

    QByteArray atomo()
    {
        const qsizetype inizio = m_pos;
        while (m_pos < m_testo.size()) {
            const char c = m_testo.at(m_pos);
            if (c == '[') {
                // A section, as in BODY[HEADER.FIELDS (MESSAGE-ID)]: blanks and parentheses belong to it.
                const qsizetype chiude = m_testo.indexOf(']', m_pos);
                // The bracket must close on its own line; otherwise one inside a later literal
                // could be taken for the end of the section.
                const qsizetype fineRiga = m_testo.indexOf('\n', m_pos);
                if (chiude < 0 || (fineRiga >= 0 && fineRiga < chiude))
                    rifiuta("sezione non chiusa", m_testo.sliced(inizio));
                m_pos = chiude + 1;
                continue;
            }
            if (c <= 0x20 || c >= 0x7F || c == '(' || c == ')' || c == '{' || c == '"')
                break;
            ++m_pos;
        }
        // A byte that cannot start a value, such as a control character, must throw: an empty atom
        // would leave the cursor in place and elementi would loop forever.
        if (m_pos == inizio)
            rifiuta("carattere inatteso", m_testo.sliced(inizio));
        return m_testo.sliced(inizio, m_pos - inizio).toByteArray();
    }

    QByteArrayView m_testo;
    qsizetype m_pos = 0;
};

} // namespace

// Makes bytes printable for an error message. The backslash is escaped as well, so that a real one
// (\x5C) cannot be confused with an escape. The limit counts input bytes, each of which can become
// four characters.
QByteArray CampioneImap(QByteArrayView dati, qsizetype quanti)
{
    static const char cifre[] = "0123456789ABCDEF";
    QByteArray uscita;
    for (qsizetype i = 0; i < dati.size() && i < quanti; ++i) {
        const auto c = static_cast<unsigned char>(dati.at(i));
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            uscita += char(c);
        } else {
            uscita += "\\x";
            uscita += cifre[c >> 4];
            uscita += cifre[c & 0xF];
        }
    }
    if (dati.size() > quanti)
        uscita += "...";
    return uscita;
}

// A piece may end anywhere, even inside a literal; nothing is checked until prossima runs.
void LettoreImap::aggiungi(QByteArrayView dati)
{
    m_dati.append(dati);
}

// Returns nothing while the response is incomplete; since one piece may hold several responses,
// call it until then. m_esaminati is the offset after the last complete literal: it is kept
// between calls, so literal bytes are not searched for line ends, and goes back to zero once the
// response is cut off.
std::optional<RispostaImap> LettoreImap::prossima()
{
    // From the start of the part of the response after its last literal, find where its line ends.
    qsizetype fine = -1;
    while (true) {
        fine = m_dati.indexOf('\n', m_esaminati);
        if (fine < 0) {
            // Without this limit, a line that never ends would make the buffer grow with each
            // piece.
            if (m_dati.size() - m_esaminati > MassimoRigaImap)
                rifiuta("riga troppo lunga", QByteArrayView(m_dati).sliced(m_esaminati));
            return std::nullopt;
        }
        if (fine - m_esaminati > MassimoRigaImap)
            rifiuta("riga troppo lunga", QByteArrayView(m_dati).sliced(m_esaminati));
        QByteArrayView riga = QByteArrayView(m_dati).sliced(m_esaminati, fine - m_esaminati);
        if (riga.contains('\0'))
            rifiuta("byte nullo in una riga", riga);
        if (riga.endsWith('\r'))
            riga.chop(1);
        const qint64 letterale = letteraleAnnunciato(riga);
        if (letterale < 0)
            break;
        // The second test bounds the response as a whole, since many literals could each stay
        // within their own limit.
        if (letterale > MassimoLetteraleImap || fine + 1 > MassimoRigaImap + MassimoLetteraleImap)
            rifiuta("letterale troppo grande", riga);
        // The offset has not moved, so the next call finds this same line again and checks whether
        // the literal has arrived.
        if (m_dati.size() - fine - 1 < letterale)
            return std::nullopt;
        // For "* 1 FETCH (BODY[] {5}", CR LF, "hello)", the LF is at 22, so the search goes on at
        // 28, on the parenthesis after the literal.
        m_esaminati = fine + 1 + qsizetype(letterale);
    }
    // The CR is dropped only when it belongs to the last line: one just before m_esaminati is the
    // last byte of a literal and stays.
    QByteArray riga = m_dati.left(fine > m_esaminati && m_dati.at(fine - 1) == '\r' ? fine - 1 : fine);
    m_dati.remove(0, fine + 1);
    m_esaminati = 0;

    RispostaImap risposta;
    if (riga.startsWith("* ") && riga.size() > 2) {
        risposta.genere = RispostaImap::Genere::NonEtichettata;
        risposta.testo = riga.sliced(2);
    } else if (riga == "+" || riga.startsWith("+ ")) {
        risposta.genere = RispostaImap::Genere::Continuazione;
        // A lone "+" is shorter than two bytes: mid gives an empty text there, where sliced would
        // be out of range.
        risposta.testo = riga.mid(2);
    } else {
        const qsizetype spazio = riga.indexOf(' ');
        if (spazio <= 0 || !std::all_of(riga.cbegin(), riga.cbegin() + spazio, carattereEtichetta))
            rifiuta("risposta senza etichetta", riga);
        risposta.genere = RispostaImap::Genere::Etichettata;
        risposta.etichetta = riga.left(spazio);
        risposta.testo = riga.sliced(spazio + 1);
    }
    return risposta;
}

std::vector<ElementoImap> LeggiElementiImap(QByteArrayView testo)
{
    return Analizzatore(testo).elementi(0, false);
}

// Splits "ok done" into "OK" and "done"; the first word is put in capitals, so callers can compare
// it directly.
std::optional<StatoImap> LeggiStatoImap(QByteArrayView testo)
{
    const qsizetype spazio = testo.indexOf(' ');
    const QByteArray esito = testo.first(spazio < 0 ? testo.size() : spazio).toByteArray().toUpper();
    if (esito != "OK" && esito != "NO" && esito != "BAD" && esito != "BYE")
        return std::nullopt;
    return StatoImap{esito, spazio < 0 ? QByteArray() : testo.sliced(spazio + 1).toByteArray()};
}

// Finds the number in a bracketed code: "OK [UIDVALIDITY 38] ready" gives 38 when asked for
// UIDVALIDITY. The code must be exactly a name and a number, and unlike a UID the number may be
// zero.
std::optional<qint64> CodiceNumericoImap(QByteArrayView testo, QByteArrayView codice)
{
    const std::optional<StatoImap> stato = LeggiStatoImap(testo);
    if (!stato || !stato->testo.startsWith('['))
        return std::nullopt;
    const qsizetype chiude = stato->testo.indexOf(']');
    if (chiude < 0)
        return std::nullopt;
    const QList<QByteArray> parti = stato->testo.mid(1, chiude - 1).split(' ');
    if (parti.size() != 2 || parti.at(0).compare(codice, Qt::CaseInsensitive) != 0 || !soloCifre(parti.at(1)))
        return std::nullopt;
    return parti.at(1).toLongLong();
}

// The whole rest must be the word, in any letter case: "12 EXISTS" gives 12 for EXISTS, "12 EXISTS
// now" gives nothing.
std::optional<qint64> NumeroPrimaDi(QByteArrayView testo, QByteArrayView parola)
{
    const qsizetype spazio = testo.indexOf(' ');
    if (spazio < 0 || !soloCifre(testo.first(spazio)) ||
        testo.sliced(spazio + 1).compare(parola, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return testo.first(spazio).toLongLong();
}

// A well-formed FETCH without a UID or a body, such as a change of flags, gives nothing, while a
// malformed one throws.
std::optional<MessaggioImap> LeggiMessaggioImap(QByteArrayView testo)
{
    const qsizetype spazio = testo.indexOf(' ');
    if (spazio < 0 || !testo.sliced(spazio + 1).startsWith("FETCH ") || !soloCifre(testo.first(spazio)))
        return std::nullopt;
    // Seven skips the blank after the number and the six characters of "FETCH ".
    const std::vector<ElementoImap> elementi = LeggiElementiImap(testo.sliced(spazio + 7));
    // The list holds names and values in turn, so the even count checked here is what makes
    // coppie[i + 1] valid below.
    if (elementi.size() != 1 || elementi.front().tipo != ElementoImap::Tipo::Lista ||
        elementi.front().figli.size() % 2 != 0)
        rifiuta("FETCH non valido", testo);
    std::optional<qint64> uid;
    std::optional<QByteArray> corpo;
    const std::vector<ElementoImap>& coppie = elementi.front().figli;
    for (size_t i = 0; i < coppie.size(); i += 2) {
        const ElementoImap& nome = coppie[i];
        const ElementoImap& valore = coppie[i + 1];
        if (nome.tipo != ElementoImap::Tipo::Atomo)
            rifiuta("FETCH non valido", testo);
        const QByteArray parola = nome.valore.toUpper();
        if (parola == "UID") {
            uid = valore.tipo == ElementoImap::Tipo::Atomo ? numeroUid(valore.valore) : std::nullopt;
            if (!uid)
                rifiuta("UID non valido", testo);
        } else if (parola == "BODY[]" || parola.startsWith("BODY[]<")) {
            if (valore.tipo != ElementoImap::Tipo::Stringa && valore.tipo != ElementoImap::Tipo::Nil)
                rifiuta("FETCH non valido", testo);
            corpo = valore.valore;
        }
    }
    if (!uid || !corpo)
        return std::nullopt;
    return MessaggioImap{*uid, *corpo};
}

// Expands "3:5,9" into 3, 4, 5, 9. The ends of a range may come in either order, and an empty part
// or a "*" is refused.
std::vector<qint64> UidDaInsieme(QByteArrayView insieme, qint64 massimo)
{
    std::vector<qint64> uid;
    qint64 quanti = 0;
    for (const QByteArray& parte : insieme.toByteArray().split(',')) {
        const qsizetype duePunti = parte.indexOf(':');
        std::optional<qint64> da = numeroUid(duePunti < 0 ? parte : parte.first(duePunti));
        std::optional<qint64> a = duePunti < 0 ? da : numeroUid(parte.sliced(duePunti + 1));
        if (!da || !a)
            rifiuta("insieme di UID non valido", insieme);
        if (*da > *a)
            std::swap(da, a);
        quanti += *a - *da + 1;
        // Checked before the range is expanded, so "1:4294967295" is refused without filling
        // memory.
        if (quanti > massimo)
            rifiuta("più UID che messaggi nella cartella", insieme);
        for (qint64 n = *da; n <= *a; ++n)
            uid.push_back(n);
    }
    return uid;
}

// The reverse of UidDaInsieme, in the shortest form: 9, 4, 3, 5, 4 becomes "3:5,9". Sorting and
// removing duplicates come first, because runs are found by comparing neighbours. No UIDs give an
// empty text.
QByteArray InsiemeUid(std::vector<qint64> uid)
{
    std::sort(uid.begin(), uid.end());
    uid.erase(std::unique(uid.begin(), uid.end()), uid.end());
    QByteArray insieme;
    for (size_t i = 0; i < uid.size();) {
        size_t fine = i;
        while (fine + 1 < uid.size() && uid[fine + 1] == uid[fine] + 1)
            ++fine;
        if (!insieme.isEmpty())
            insieme += ',';
        insieme += QByteArray::number(uid[i]);
        if (fine > i)
            insieme += ':' + QByteArray::number(uid[fine]);
        i = fine + 1;
    }
    return insieme;
}

// Accepts both forms of a search result. An empty list means that no message matched, which is
// different from nothing, returned when the response is not a search result.
std::optional<std::vector<qint64>> UidRicerca(QByteArrayView testo, qint64 massimo)
{
    const QList<QByteArray> parole = testo.toByteArray().split(' ');
    const QByteArray primo = parole.value(0).toUpper();
    if (primo == "SEARCH") {
        std::vector<qint64> uid;
        for (qsizetype i = 1; i < parole.size(); ++i) {
            if (parole.at(i).isEmpty())
                continue;
            const std::optional<qint64> n = numeroUid(parole.at(i));
            if (!n)
                rifiuta("SEARCH non valido", testo);
            uid.push_back(*n);
        }
        if (qint64(uid.size()) > massimo)
            rifiuta("più UID che messaggi nella cartella", testo);
        return uid;
    }
    if (primo != "ESEARCH")
        return std::nullopt;
    // ESEARCH ["(TAG "N3")"] ["UID"] then name and value pairs; only ALL lists the messages.
    std::vector<ElementoImap> elementi = LeggiElementiImap(testo.sliced(7));
    size_t i = 0;
    if (i < elementi.size() && elementi[i].tipo == ElementoImap::Tipo::Lista)
        ++i;
    if (i < elementi.size() && elementi[i].valore.compare("UID", Qt::CaseInsensitive) == 0)
        ++i;
    std::vector<qint64> uid;
    // Stops before a name without a value; i then falls short of the size, which the check after
    // the loop refuses.
    for (; i + 1 < elementi.size(); i += 2) {
        if (elementi[i].valore.compare("ALL", Qt::CaseInsensitive) == 0) {
            if (elementi[i + 1].tipo != ElementoImap::Tipo::Atomo)
                rifiuta("ESEARCH non valido", testo);
            uid = UidDaInsieme(elementi[i + 1].valore, massimo);
        }
    }
    if (i != elementi.size())
        rifiuta("ESEARCH non valido", testo);
    return uid;
}
