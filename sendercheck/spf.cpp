/*
 * Evaluates a domain's SPF policy for an IP address, and for every address of a mail server,
 * keeping the worst outcome. ValutaSpf() calls CheckHost() once per address; that creates a
 * Valutatore, which finds the record, has leggiRecord() parse it whole, then tries its directives
 * in order, calling itself for include and redirect. The counts of lookups belong to the
 * Valutatore, so nested records share one limit. Errors travel as an Interruzione exception from
 * any depth up to CheckHost() or ValutaSpf(), which turn it into a result.
 */
#include "sendercheck/spf.h"

#include "net/rete.h"
#include "sendercheck/dns.h"
#include "sendercheck/dominio.h"

#include <QRegularExpression>
#include <QUrl>

#include <array>
#include <cstring>
#include <optional>

#include <arpa/nameser.h>

using namespace Qt::StringLiterals;

// The evaluation is our own, over our own DNS client: it follows RFC 7208 section by section (4 check_host, 4.6
// the record's syntax, 4.6.4 the limits, 5 the mechanisms, 6 the modifiers, 7 the macros), and the public
// conformance suite checks it (tests/sendercheck/test_sendercheck_suitespf.cpp).

namespace {

// An error outcome ends the whole evaluation, whatever include or redirect it is met in (RFC 7208, 5.2 and 6.1).
struct Interruzione
{
    // PermError when thrown through permerror(), TempError when a DNS query fails; the other
    // outcomes are returned normally.
    EsitoSpf esito;
    QString problema;
};

// Never returns, so callers may go on as if the condition they tested cannot hold.
[[noreturn]] void permerror(const QString& problema)
{
    throw Interruzione{EsitoSpf::PermError, problema};
}

// Both families share one array in network order. An IPv4 address fills the first four bytes and
// leaves the others zero, so inRete() can count bits from the first byte for either.
struct Indirizzo
{
    bool v6 = false;
    std::array<unsigned char, 16> byte{};

    // The address as written, of the family asked.
    static std::optional<Indirizzo> letterale(const QString& testo, bool v6)
    {
        Indirizzo a;
        a.v6 = v6;
        if (v6) {
            const std::optional<in6_addr> letto = LeggiIpv6(testo);
            if (!letto)
                return std::nullopt;
            std::memcpy(a.byte.data(), &*letto, sizeof *letto);
        } else {
            const std::optional<in_addr> letto = LeggiIpv4(testo);
            if (!letto)
                return std::nullopt;
            std::memcpy(a.byte.data(), &*letto, sizeof *letto);
        }
        return a;
    }

    // An IPv4-mapped IPv6 address is the IPv4 address it carries (RFC 7208, 5).
    static std::optional<Indirizzo> leggi(const QString& testo)
    {
        if (std::optional<Indirizzo> v4 = letterale(testo, false))
            return v4;
        std::optional<Indirizzo> a = letterale(testo, true);
        if (!a)
            return std::nullopt;
        static constexpr std::array<unsigned char, 12> mappato{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::equal(mappato.cbegin(), mappato.cend(), a->byte.cbegin())) {
            std::copy(a->byte.cbegin() + 12, a->byte.cend(), a->byte.begin());
            std::fill(a->byte.begin() + 4, a->byte.end(), 0);
            a->v6 = false;
        }
        return a;
    }

    bool inRete(const Indirizzo& rete, int prefisso) const
    {
        // Different families never match, even with a prefix of 0: an ip4 term says nothing about
        // an IPv6 client.
        if (v6 != rete.v6)
            return false;
        // Bits are compared from the most significant down. With a prefix of 20, bytes 0 and 1 are
        // compared whole and byte 2 in its top four bits; with 0 the loop does not run and the
        // whole family matches. The prefix must not exceed 32 or 128, which prefisso() ensures for
        // those read from a record.
        for (int bit = 0; bit < prefisso; ++bit) {
            const unsigned char maschera = static_cast<unsigned char>(0x80 >> (bit % 8));
            if ((byte[size_t(bit / 8)] & maschera) != (rete.byte[size_t(bit / 8)] & maschera))
                return false;
        }
        return true;
    }

    // The nibbles of an IPv6 address, or the four numbers of an IPv4 one, in their order.
    QStringList parti() const
    {
        QStringList p;
        if (!v6) {
            for (size_t i = 0; i < 4; ++i)
                p << QString::number(byte[i]);
            return p;
        }
        // The byte 0x2a gives "2" and "a", so an IPv6 address always has 32 parts, zeros included.
        for (const unsigned char b : byte)
            p << QString::number(b >> 4, 16) << QString::number(b & 0xf, 16);
        return p;
    }

    QString nomeInverso() const
    {
        QStringList p = parti();
        std::reverse(p.begin(), p.end());
        return p.join(u'.') + (v6 ? u".ip6.arpa"_s : u".in-addr.arpa"_s);
    }
};

// One piece of a macro-string (RFC 7208, 7.1): a literal text, or a macro to expand.
struct Pezzo
{
    // Used only while `lettera` is null; the fields after it concern macros only.
    QString letterale;
    QChar lettera; // null for a literal
    bool maiuscola = false;
    // How many parts to keep, counted from the right and after any reversal.
    int parti = 0; // 0: all
    bool inverti = false;
    // The characters to split the value on; empty means the dot.
    QString delimitatori;
};

const QString Delimitatori = u".-+,/_="_s;

// The pieces of a macro-string; nothing when it breaks the syntax. c, r and t belong to explanations only (7.2).
std::optional<QList<Pezzo>> leggiMacro(QStringView testo, bool conSoloSpiegazioni)
{
    QList<Pezzo> pezzi;
    // Adjacent literal characters, those from %%, %_ and %- included, join the same piece.
    // leggiDominio() relies on this to find the whole ending of a name in the last piece.
    const auto letterale = [&pezzi](const QString& t) {
        if (pezzi.isEmpty() || !pezzi.last().lettera.isNull())
            pezzi.append(Pezzo{});
        pezzi.last().letterale += t;
    };
    const QStringView lettere = conSoloSpiegazioni ? u"slodiphvcrt" : u"slodiphv";
    for (qsizetype i = 0; i < testo.size(); ++i) {
        const QChar c = testo[i];
        // Space is refused too: a macro-string writes it as %_.
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return std::nullopt;
        if (c != u'%') {
            letterale(c);
            continue;
        }
        // A percent sign that ends the text has nothing to introduce.
        if (++i >= testo.size())
            return std::nullopt;
        if (const qsizetype s = QStringView(u"%_-").indexOf(testo[i]); s >= 0) {
            // The position in the searched string picks the text: %% gives a percent sign, %_ a
            // space and %- the three characters %20.
            letterale(std::array{u"%"_s, u" "_s, u"%20"_s}[size_t(s)]);
            continue;
        }
        // The order matters: the index steps past the brace and is checked against the end before
        // the letter is read.
        if (testo[i] != u'{' || ++i >= testo.size() || !lettere.contains(testo[i].toLower()))
            return std::nullopt;
        Pezzo macro;
        macro.lettera = testo[i].toLower();
        // The case is kept apart from the letter, because a capital asks for the value to be
        // percent-encoded in espandi().
        macro.maiuscola = testo[i].isUpper();
        const qsizetype cifre = ++i;
        while (i < testo.size() && testo[i] >= u'0' && testo[i] <= u'9')
            ++i;
        if (i > cifre) {
            // A number too large for an int also comes back as 0, and is refused below in the same
            // way.
            macro.parti = testo.mid(cifre, i - cifre).toInt();
            if (macro.parti == 0) // a number of parts is never zero (7.3)
                return std::nullopt;
        }
        // What follows the letter has a fixed order: digits, r, delimiters. In %{l1r-} they give
        // one part, reversed, split on the hyphen.
        if (i < testo.size() && testo[i].toLower() == u'r') {
            macro.inverti = true;
            ++i;
        }
        while (i < testo.size() && Delimitatori.contains(testo[i]))
            macro.delimitatori += testo[i++];
        // Anything left before the brace, such as a digit after the r, breaks the syntax.
        if (i >= testo.size() || testo[i] != u'}')
            return std::nullopt;
        pezzi.append(macro);
    }
    return pezzi;
}

// A name's last label as RFC 7208's toplabel wants it: letters, digits and inner hyphens, not digits alone.
bool etichettaFinale(QStringView e)
{
    // The first form has no hyphen and needs a letter; the second needs an inner hyphen. So "com"
    // and "xn--p1ai" pass, while "123" and "it-" do not.
    static const QRegularExpression forma(
        u"^([A-Za-z0-9]*[A-Za-z][A-Za-z0-9]*|[A-Za-z0-9]+-[A-Za-z0-9-]*[A-Za-z0-9])$"_s);
    return forma.match(e).hasMatch();
}

// A domain-spec: a macro-string that ends with a macro or with "." and a toplabel (4.6.1).
std::optional<QList<Pezzo>> leggiDominio(QStringView testo)
{
    std::optional<QList<Pezzo>> pezzi = leggiMacro(testo, false);
    if (!pezzi || pezzi->isEmpty())
        return std::nullopt;
    // The ending of a macro is known only once expanded, so nomeValido() judges the name later.
    if (!pezzi->last().lettera.isNull())
        return pezzi;
    // One final dot is allowed: "esempio.it." is judged by "it". A last piece without a dot
    // inside, as in "%{d}it", is refused because its top label would depend on the macro.
    QStringView coda = pezzi->last().letterale;
    if (coda.endsWith(u'.'))
        coda.chop(1);
    const qsizetype punto = coda.lastIndexOf(u'.');
    if (punto < 0 || !etichettaFinale(coda.mid(punto + 1)))
        return std::nullopt;
    return pezzi;
}

// A name the DNS can be asked: labels of 1 to 63 characters, at least two, 253 in all (4.3).
bool nomeValido(const QString& nome)
{
    QString n = nome;
    // The final dot of an absolute name is not a label: "esempio.it." has two. An empty label, as
    // in "a..it", makes the name invalid.
    if (n.endsWith(u'.'))
        n.chop(1);
    const QStringList etichette = n.split(u'.');
    return n.size() <= 253 && etichette.size() >= 2 &&
           std::all_of(etichette.cbegin(), etichette.cend(),
                       [](const QString& e) { return !e.isEmpty() && e.size() <= 63; });
}

// One mechanism of a record with its qualifier, parsed but not evaluated. The domain stays as
// pieces, because its macros depend on the client and on the domain being evaluated.
struct Direttiva
{
    // A term without a sign counts as "+".
    EsitoSpf qualificatore = EsitoSpf::Pass;
    QString meccanismo; // in small letters
    // Empty when the term names no domain: corrisponde() then uses the domain whose record is
    // being read.
    std::optional<QList<Pezzo>> dominio;
    // Set for ip4 and ip6 only.
    Indirizzo rete;
    // Without a prefix in the term the whole address must match.
    int prefisso4 = 32;
    int prefisso6 = 128;
};

struct RecordSpf
{
    // In the order written, which is the order they are tried in.
    QList<Direttiva> direttive;
    // Followed only when no directive matches, wherever it stands in the record.
    std::optional<QList<Pezzo>> redirect;
};

// A prefix length of a CIDR: digits without a leading zero, up to `massimo`.
int prefisso(const QString& cifre, int massimo, const QString& termine, const QString& dominio)
{
    // At most three digits, so the conversion cannot overflow. "24" passes, "024" is refused for
    // its zero, and "33" is refused for IPv4 by the maximum.
    static const QRegularExpression forma(u"^(0|[1-9][0-9]{0,2})$"_s);
    if (!forma.match(cifre).hasMatch() || cifre.toInt() > massimo)
        permerror(u"Il record SPF di "_s + dominio + u" contiene un errore di sintassi (prefisso non valido in \""_s +
                  termine + u"\")."_s);
    return cifre.toInt();
}

// The record's terms, the whole record read before anything is evaluated (4.6).
RecordSpf leggiRecord(const QString& testo, const QString& dominio)
{
    // Ends in permerror(), so it never returns to its caller: the lines after a call to it may
    // rely on the value just checked.
    const auto errore = [&dominio](const QString& dettaglio) {
        permerror(u"Il record SPF di "_s + dominio + u" contiene un errore di sintassi ("_s + dettaglio + u")."_s);
    };
    for (const QChar c : testo) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            errore(u"caratteri non ammessi: solo ASCII stampabile"_s);
    }
    RecordSpf record;
    // An exp modifier is checked for syntax and repetition, but its value is not kept: this flag
    // only remembers that one was met.
    bool conExp = false;
    static const QRegularExpression modificatore(u"^([A-Za-z][A-Za-z0-9._-]*)=(.*)$"_s);
    // Splits what follows "a" or "mx": ":esempio.it/24//64" gives ":esempio.it", 24 and 64, and
    // "//64" only the last. A malformed prefix ends up in the first group, where it is refused as
    // a domain or as a stray argument.
    static const QRegularExpression cidr(u"^(.*?)(?:/([0-9]+))?(?://([0-9]+))?$"_s);
    const QStringList termini = testo.split(u' ', Qt::SkipEmptyParts);
    // Starts at 1 because the first term is the version, already matched by recordSpf().
    for (qsizetype t = 1; t < termini.size(); ++t) {
        const QString& termine = termini.at(t);
        const QString tra = u"\""_s + termine + u'"';
        // Modifiers are tried first. A directive with an equals sign in its domain is not mistaken
        // for one, since the colon before it cannot be part of a modifier's name.
        if (const QRegularExpressionMatch m = modificatore.match(termine); m.hasMatch()) {
            const QString nome = m.captured(1).toLower();
            const QString valore = m.captured(2);
            if (nome == u"redirect"_s || nome == u"exp"_s) {
                if (nome == u"redirect"_s ? record.redirect.has_value() : conExp)
                    errore(nome + u"= ripetuto"_s);
                const std::optional<QList<Pezzo>> d = leggiDominio(valore);
                if (!d)
                    errore(u"dominio non valido in "_s + tra);
                if (nome == u"redirect"_s)
                    record.redirect = d;
                conExp = conExp || nome == u"exp"_s;
            } else if (!leggiMacro(valore, true)) {
                // An unknown modifier is otherwise ignored, as RFC 7208 wants; only its macro
                // syntax can make the record invalid.
                errore(u"macro non valida in "_s + tra);
            }
            continue;
        }
        Direttiva d;
        QString resto = termine;
        // The term has at least one character, because empty parts were skipped by the split.
        if (const qsizetype q = QStringView(u"+-~?").indexOf(resto.at(0)); q >= 0) {
            d.qualificatore =
                std::array{EsitoSpf::Pass, EsitoSpf::Fail, EsitoSpf::SoftFail, EsitoSpf::Neutral}[size_t(q)];
            resto.remove(0, 1);
        }
        // "a/24" splits into "a" and "/24". With neither sign present the index is -1, for which
        // left() returns the whole term.
        const qsizetype fine = resto.indexOf(QRegularExpression(u"[:/]"_s));
        d.meccanismo = resto.left(fine).toLower();
        const QString argomento = fine < 0 ? QString() : resto.mid(fine);
        const bool conDominio = argomento.startsWith(u':');
        const auto dominioDi = [&](const QString& spec) {
            d.dominio = leggiDominio(spec);
            if (!d.dominio)
                errore(u"dominio non valido in "_s + tra);
        };
        if (d.meccanismo == u"all"_s) {
            if (!argomento.isEmpty())
                errore(u"termine non valido "_s + tra);
        } else if (d.meccanismo == u"include"_s || d.meccanismo == u"exists"_s || d.meccanismo == u"ptr"_s) {
            // Only ptr may omit its domain; include and exists need one, and none of the three
            // takes a prefix.
            if (conDominio)
                dominioDi(argomento.mid(1));
            else if (!argomento.isEmpty() || d.meccanismo != u"ptr"_s)
                errore(u"manca il dominio in "_s + tra);
        } else if (d.meccanismo == u"a"_s || d.meccanismo == u"mx"_s) {
            const QRegularExpressionMatch m = cidr.match(argomento);
            // Without a colon, text here is not a domain but something that fits no form, such as
            // "/abc".
            if (m.capturedLength(1) > 0) {
                if (!conDominio)
                    errore(u"termine non valido "_s + tra);
                dominioDi(m.captured(1).mid(1));
            }
            if (m.hasCaptured(2))
                d.prefisso4 = prefisso(m.captured(2), 32, termine, dominio);
            if (m.hasCaptured(3))
                d.prefisso6 = prefisso(m.captured(3), 128, termine, dominio);
        } else if (d.meccanismo == u"ip4"_s || d.meccanismo == u"ip6"_s) {
            const bool v6 = d.meccanismo == u"ip6"_s;
            QString rete = argomento.mid(1);
            const qsizetype barra = rete.indexOf(u'/');
            if (barra >= 0) {
                const int p = prefisso(rete.mid(barra + 1), v6 ? 128 : 32, termine, dominio);
                (v6 ? d.prefisso6 : d.prefisso4) = p;
                rete.truncate(barra);
            }
            // A term without the colon gives no address and falls into the same error as an
            // unreadable one.
            const std::optional<Indirizzo> indirizzo = conDominio ? Indirizzo::letterale(rete, v6) : std::nullopt;
            if (!indirizzo)
                errore(u"indirizzo non valido in "_s + tra);
            d.rete = *indirizzo;
        } else {
            errore(u"meccanismo sconosciuto "_s + tra);
        }
        record.direttive.append(d);
    }
    return record;
}

// The SPF records among the TXT records of a name: those that begin with "v=spf1" alone (4.5).
QStringList recordSpf(const QStringList& testi)
{
    // The version must be followed by a space or the end, so "v=spf10" is not taken for an SPF
    // record.
    static const QRegularExpression versione(u"^v=spf1( |$)"_s, QRegularExpression::CaseInsensitiveOption);
    QStringList trovati;
    for (const QString& t : testi) {
        if (versione.match(t).hasMatch())
            trovati << t;
    }
    return trovati;
}

// The record of a domain (4.4, 4.5): one, or none with why; a DNS error or two records end the evaluation.
struct RecordTrovato
{
    // Empty only when there is no record, since a record holds at least its version; checkHost()
    // tests this.
    QString testo;
    QString assenza; // when there is none
};
RecordTrovato cercaRecord(RisolutoreDns& risolutore, const QString& dominio)
{
    // An invalid name counts as a missing record and costs no query; include and redirect then
    // turn it into a permanent error.
    if (!nomeValido(dominio))
        return {QString(), u"Il dominio "_s + dominio + u" non è un nome di dominio valido."_s};
    const RispostaDns<QStringList> testi = risolutore.testi(dominio);
    // Only a failed query interrupts. A missing name or one without TXT records goes on with an
    // empty list and becomes an absence below.
    if (testi.stato == StatoDns::Errore)
        throw Interruzione{EsitoSpf::TempError, testi.errore};
    const QStringList trovati = recordSpf(testi.dati);
    if (trovati.size() > 1)
        permerror(u"Il dominio "_s + dominio + u" ha "_s + QString::number(trovati.size()) +
                  u" record SPF: deve averne uno solo, che li riunisca."_s);
    if (trovati.isEmpty())
        return {QString(), testi.stato == StatoDns::DominioInesistente
                               ? u"Il dominio "_s + dominio + u" non esiste nel DNS."_s
                               : u"Il dominio "_s + dominio + u" non ha un record SPF."_s};
    return {trovati.first(), QString()};
}

// One evaluation for one client address. Its counters cover the first record and all those reached
// from it, so an instance must not be reused for another address.
class Valutatore
{
public:
    Valutatore(RisolutoreDns& risolutore, const Indirizzo& ip, const QString& mittente, const QString& helo)
        : m_risolutore(risolutore), m_ip(ip), m_helo(helo)
    {
        const qsizetype chiocciola = mittente.lastIndexOf(u'@');
        // An empty local part, or no "@" at all, becomes "postmaster"; without "@" the whole text
        // is taken as the domain.
        m_locale = chiocciola > 0 ? mittente.left(chiocciola) : u"postmaster"_s;
        m_dominioMittente = mittente.mid(chiocciola + 1);
    }

    // check_host() of a domain (4): none comes back with why in `assenza`.
    EsitoSpf checkHost(const QString& dominio, QString& assenza)
    {
        const RecordTrovato r = cercaRecord(m_risolutore, dominio);
        if (r.testo.isEmpty()) {
            assenza = r.assenza;
            return EsitoSpf::None;
        }
        const RecordSpf record = leggiRecord(r.testo, dominio);
        // The first directive that matches decides, and the later ones cost no lookups.
        for (const Direttiva& d : record.direttive) {
            if (corrisponde(d, dominio))
                return d.qualificatore;
        }
        if (!record.redirect)
            return EsitoSpf::Neutral;
        // Counted like an include, which also ends records that redirect to each other in a loop.
        conta();
        const QString bersaglio = espandi(*record.redirect, dominio);
        // The target becomes the current domain, so %{d} in its record means the target and not
        // the domain that redirected.
        const EsitoSpf e = checkHost(bersaglio, assenza);
        // A domain without a record is an acceptable answer at the start, but an error when a
        // redirect leads there.
        if (e == EsitoSpf::None) // 6.1
            permerror(u"Il redirect="_s + bersaglio + u" del record SPF di "_s + dominio +
                      u" non porta a un record SPF: "_s + assenza);
        return e;
    }

    // Public so that CheckHost() can read it after an interruption too.
    int ricerche = 0;
    // The expanded targets of the includes tried, nested ones too, in the order met; ValutaSpf()
    // looks for the provider among them.
    QStringList inclusi;

private:
    // The lookups are counted as they are made: a record that ends before the limit passes (4.6.4).
    void conta()
    {
        // Reaching the maximum is allowed, going past it is not. One call is made per term, so the
        // address queries made for an mx or ptr are not added to it.
        if (++ricerche > MassimoRicercheSpf)
            permerror(u"Il record SPF richiede più di "_s + QString::number(MassimoRicercheSpf) +
                      u" ricerche DNS (include, a, mx, ptr, exists, redirect)."_s);
    }

    // A lookup that found nothing, NXDOMAIN or no record (4.6.4).
    void vuota(const QString& nome, const QString& dominio)
    {
        // As with conta(), the maximum itself is allowed. The count runs across nested records,
        // while the message names the record where it was exceeded.
        if (++m_vuote > MassimoRicercheVuoteSpf)
            permerror(u"Il record SPF di "_s + dominio + u" cerca nel DNS più di "_s +
                      QString::number(MassimoRicercheVuoteSpf) +
                      u" nomi che non esistono o non hanno il record chiesto (l'ultimo: "_s + nome + u")."_s);
    }

    // The client's family of addresses of a name.
    RispostaDns<QList<Indirizzo>> indirizzi(const QString& nome, bool sempreIpv4 = false)
    {
        // The family of the client decides the record type, since an address of the other family
        // could not match.
        const int tipo = m_ip.v6 && !sempreIpv4 ? ns_t_aaaa : ns_t_a;
        const RispostaDns<QByteArray> grezza = m_risolutore.interroga(nome, tipo);
        RispostaDns<QList<Indirizzo>> r{grezza.stato, {}, grezza.errore};
        if (grezza.trovato()) {
            for (const QString& t : IndirizziDaRisposta(grezza.dati, tipo).value_or(QStringList())) {
                if (const std::optional<Indirizzo> a = Indirizzo::leggi(t))
                    r.dati << *a;
            }
            // An answer without a usable address counts as one without data, so the callers need
            // not test the list too.
            if (r.dati.isEmpty())
                r.stato = StatoDns::NessunDato;
        }
        return r;
    }

    bool tra(const QList<Indirizzo>& elenco, const Direttiva& d) const
    {
        return std::any_of(elenco.cbegin(), elenco.cend(),
                           [&](const Indirizzo& a) { return m_ip.inRete(a, m_ip.v6 ? d.prefisso6 : d.prefisso4); });
    }

    // The names of the client's address whose addresses include it (5.5): at most ten are tried, and one whose
    // address cannot be found is passed over. Nothing when the reverse name has none.
    QStringList nomiValidati(const QString& nomeInverso, const QString& dominio, bool conVuota)
    {
        // A reverse name is believed only when its own addresses lead back to the client, which
        // the loop below checks.
        const RispostaDns<QByteArray> ptr = m_risolutore.interroga(nomeInverso, ns_t_ptr);
        const std::optional<QStringList> nomi = ptr.trovato() ? NomiDaRisposta(ptr.dati) : std::nullopt;
        if (!nomi) {
            // The ptr mechanism counts an empty answer towards the limit, the p macro does not. A
            // DNS error gives an empty list in both cases, without ending the evaluation.
            if (conVuota && ptr.stato != StatoDns::Errore)
                vuota(nomeInverso, dominio);
            return {};
        }
        QStringList validati;
        for (const QString& nome : nomi->mid(0, 10)) {
            const RispostaDns<QList<Indirizzo>> a = indirizzi(nome);
            // The whole address must be equal. A failed query leaves the list empty, so the name
            // is simply not validated.
            if (std::any_of(a.dati.cbegin(), a.dati.cend(),
                            [this](const Indirizzo& i) { return m_ip.inRete(i, m_ip.v6 ? 128 : 32); }))
                validati << nome;
        }
        return validati;
    }

    static bool sottoDominio(const QString& nome, const QString& dominio)
    {
        QString n = nome.toLower();
        QString d = dominio.toLower();
        if (n.endsWith(u'.'))
            n.chop(1);
        if (d.endsWith(u'.'))
            d.chop(1);
        // The dot keeps "altroesempio.it" from passing for a name under "esempio.it".
        return n == d || n.endsWith(u'.' + d);
    }

    bool corrisponde(const Direttiva& d, const QString& dominio)
    {
        const QString& m = d.meccanismo;
        // The mechanisms that need no DNS return before conta(), so they do not use up the limit.
        if (m == u"all"_s)
            return true;
        if (m == u"ip4"_s || m == u"ip6"_s)
            return m_ip.inRete(d.rete, d.rete.v6 ? d.prefisso6 : d.prefisso4);
        conta();
        // Without a domain of its own, the term refers to the domain of the current record.
        const QString bersaglio = d.dominio ? espandi(*d.dominio, dominio) : dominio;
        // A name made by macros that no DNS query can hold is a name that does not exist (4.8).
        if (m != u"include"_s && m != u"ptr"_s && !nomeValido(bersaglio)) {
            // No query is made, but the name counts as an empty lookup, as if the DNS had been
            // asked.
            vuota(bersaglio, dominio);
            return false;
        }
        if (m == u"include"_s) {
            // Noted before the evaluation, so that an include whose record causes an error is
            // listed too.
            inclusi << bersaglio;
            QString assenza;
            const EsitoSpf e = checkHost(bersaglio, assenza);
            if (e == EsitoSpf::None) // 5.2
                permerror(u"L'include:"_s + bersaglio + u" del record SPF di "_s + dominio +
                          u" non porta a un record SPF: "_s + assenza);
            // Only a pass makes the include match. A fail inside it does not reject the client:
            // the evaluation goes on with the next directive of the outer record.
            return e == EsitoSpf::Pass;
        }
        if (m == u"ptr"_s) {
            // For each validated name it is enough to be the target or under it:
            // "posta.esempio.it" matches ptr:esempio.it.
            const QStringList nomi = nomiValidati(m_ip.nomeInverso(), dominio, true);
            return std::any_of(nomi.cbegin(), nomi.cend(),
                               [&bersaglio](const QString& n) { return sottoDominio(n, bersaglio); });
        }
        if (m == u"mx"_s) {
            const RispostaDns<std::vector<Scambiatore>> mx = m_risolutore.scambiatori(bersaglio);
            if (mx.stato == StatoDns::Errore)
                throw Interruzione{EsitoSpf::TempError, mx.errore};
            // Only the missing MX counts as an empty lookup; an exchanger without addresses,
            // further down, is just passed over.
            if (!mx.trovato()) {
                vuota(bersaglio, dominio);
                return false;
            }
            if (mx.dati.size() > 10) // 4.6.4
                permerror(u"Il meccanismo mx del record SPF di "_s + dominio +
                          u" trova più di 10 server di posta per "_s + bersaglio + u'.');
            for (const Scambiatore& s : mx.dati) {
                // A null MX says that the domain takes no mail: there is no host to look up.
                if (s.host == u"."_s)
                    continue;
                const RispostaDns<QList<Indirizzo>> a = indirizzi(s.host);
                // An error here ends the evaluation, because a later exchanger cannot settle
                // whether this one would have matched.
                if (a.stato == StatoDns::Errore)
                    throw Interruzione{EsitoSpf::TempError, a.errore};
                if (tra(a.dati, d))
                    return true;
            }
            return false;
        }
        // a, exists: exists asks for IPv4 addresses whatever the client (5.7).
        const bool esiste = m == u"exists"_s;
        const RispostaDns<QList<Indirizzo>> a = indirizzi(bersaglio, esiste);
        if (a.stato == StatoDns::Errore)
            throw Interruzione{EsitoSpf::TempError, a.errore};
        if (!a.trovato()) {
            vuota(bersaglio, dominio);
            return false;
        }
        // For exists the presence of an address is enough, whatever it is; for a it must match the
        // client.
        return esiste || tra(a.dati, d);
    }

    // The expansion of a domain-spec (7.3, 7.4), cut from the left to 253 characters.
    QString espandi(const QList<Pezzo>& pezzi, const QString& dominio)
    {
        QString testo;
        for (const Pezzo& p : pezzi) {
            if (p.lettera.isNull()) {
                testo += p.letterale;
                continue;
            }
            QString valore = valoreMacro(p.lettera, dominio);
            // Any one delimiter separates two parts, and the parts are joined again with dots. The
            // escape keeps a hyphen among the delimiters from meaning a range.
            QStringList parti = valore.split(QRegularExpression(
                u'[' + QRegularExpression::escape(p.delimitatori.isEmpty() ? u"."_s : p.delimitatori) + u']'));
            // The reversal comes before the cut. With the local part "ufficio-vendite", %{l1r-}
            // gives "vendite", "ufficio" and keeps the last, "ufficio"; the other way round it
            // would give "vendite".
            if (p.inverti)
                std::reverse(parti.begin(), parti.end());
            // Asking for more parts than there are keeps them all.
            if (p.parti > 0 && p.parti < parti.size())
                parti = parti.mid(parti.size() - p.parti);
            valore = parti.join(u'.');
            testo += p.maiuscola ? QString::fromLatin1(QUrl::toPercentEncoding(valore)) : valore;
        }
        // Whole labels are removed from the left, so the end of the name, which says whose domain
        // it is, is kept.
        while (testo.size() > 253 && testo.contains(u'.'))
            testo = testo.section(u'.', 1);
        if (testo.endsWith(u'.'))
            testo.chop(1);
        return testo;
    }

    QString valoreMacro(QChar lettera, const QString& dominio)
    {
        switch (lettera.unicode()) {
        case 's':
            return m_locale + u'@' + m_dominioMittente;
        case 'l':
            return m_locale;
        case 'o':
            return m_dominioMittente;
        case 'd':
            return dominio;
        case 'i':
            // Dots between nibbles for IPv6 too, so that %{ir} gives the order of the reverse
            // zones.
            return m_ip.parti().join(u'.');
        case 'v':
            // These match the labels before "arpa" in reverse names.
            return m_ip.v6 ? u"ip6"_s : u"in-addr"_s;
        case 'h':
            return m_helo;
        case 'p': {
            // The name of the client that is the domain or under it, else any validated one (7.3).
            const QStringList nomi = nomiValidati(m_ip.nomeInverso(), dominio, false);
            const auto proprio = std::find_if(nomi.cbegin(), nomi.cend(),
                                              [&dominio](const QString& n) { return sottoDominio(n, dominio); });
            // Never empty: with no validated name the value is "unknown". The queries made for
            // this macro are not counted by conta().
            return proprio != nomi.cend() ? *proprio : nomi.isEmpty() ? u"unknown"_s : nomi.first();
        }
        default:
            // Not reached from a record: leggiDominio() has already refused any other letter.
            return QString();
        }
    }

    RisolutoreDns& m_risolutore;
    Indirizzo m_ip;
    QString m_helo;
    QString m_locale;
    QString m_dominioMittente;
    // Empty lookups so far, in all the records of this evaluation.
    int m_vuote = 0;
};

// How bad an outcome is for the sender: the worst address decides.
int gravita(EsitoSpf e)
{
    // The scale goes from 0 for a pass to 6 for a permanent error. A missing record ranks between
    // softfail and fail, and errors rank above every real verdict, so one address that cannot be
    // evaluated is not hidden by the others.
    switch (e) {
    case EsitoSpf::Pass:
        return 0;
    case EsitoSpf::Neutral:
        return 1;
    case EsitoSpf::SoftFail:
        return 2;
    case EsitoSpf::None:
        return 3;
    case EsitoSpf::Fail:
        return 4;
    case EsitoSpf::TempError:
        return 5;
    case EsitoSpf::PermError:
        break;
    }
    return 6;
}

} // namespace

QString ParolaSpf(EsitoSpf esito)
{
    switch (esito) {
    case EsitoSpf::Pass:
        return u"pass"_s;
    case EsitoSpf::Fail:
        return u"fail"_s;
    case EsitoSpf::SoftFail:
        return u"softfail"_s;
    case EsitoSpf::Neutral:
        return u"neutral"_s;
    case EsitoSpf::None:
        return u"none"_s;
    case EsitoSpf::TempError:
        return u"temperror"_s;
    case EsitoSpf::PermError:
        break;
    }
    // The permanent error's word, returned here so that every path has a value.
    return u"permerror"_s;
}

RisultatoSpf CheckHost(RisolutoreDns& risolutore, const QString& ip, const QString& dominio, const QString& mittente,
                       const QString& helo)
{
    RisultatoSpf r;
    const std::optional<Indirizzo> indirizzo = Indirizzo::leggi(ip);
    if (!indirizzo) {
        // The outcome keeps the default of RisultatoSpf; only the reason is filled in.
        r.problema = ip + u" non è un indirizzo IP."_s;
        return r;
    }
    // A new evaluator for each call, so that every address starts with its counters at zero.
    Valutatore valutatore(risolutore, *indirizzo, mittente, helo);
    try {
        // The reason is written only when the domain has no record; an interruption replaces it
        // below.
        r.esito = valutatore.checkHost(dominio, r.problema);
    } catch (const Interruzione& i) {
        r.esito = i.esito;
        r.problema = i.problema;
    }
    // Read after the handler, so that an evaluation cut short also reports its lookups and
    // includes.
    r.ricerche = valutatore.ricerche;
    r.inclusi = valutatore.inclusi;
    return r;
}

ValutazioneSpf ValutaSpf(RisolutoreDns& risolutore, const QString& dominio, const QString& mittente,
                         const QString& hostServer, const QString& helo)
{
    ValutazioneSpf v;
    const RispostaDns<QStringList> indirizzi = risolutore.indirizzi(hostServer);
    // Without an address for the server there is nothing to evaluate, so both a failed query and a
    // missing address end as a temporary error.
    if (!indirizzi.trovato()) {
        v.esito = EsitoSpf::TempError;
        v.problema = indirizzi.stato == StatoDns::Errore
                         ? indirizzi.errore
                         : u"Il server di posta "_s + hostServer + u" non ha un indirizzo nel DNS."_s;
        return v;
    }
    v.indirizzi = indirizzi.dati;
    // A first value, so that the early return below still names an address; the loop replaces it
    // with the one that decided.
    v.indirizzo = v.indirizzi.first();
    try {
        // Read apart to keep its text for the report. A failed query or a double record would
        // affect every address alike, so it ends here; a missing record goes on and comes out of
        // CheckHost() as none.
        v.record = cercaRecord(risolutore, dominio).testo;
    } catch (const Interruzione& i) {
        v.esito = i.esito;
        v.problema = i.problema;
        return v;
    }
    const QString organizzativoServer = DominioOrganizzativo(hostServer);
    // Below the mildest outcome, so the first address is always taken.
    int peggiore = -1;
    for (const QString& indirizzo : std::as_const(v.indirizzi)) {
        const RisultatoSpf r = CheckHost(risolutore, indirizzo, dominio, mittente, helo);
        for (const QString& incluso : r.inclusi) {
            // Tells whether the record includes the server's provider: "_spf.esempio.it" and
            // "smtp.esempio.it" share "esempio.it". A server given as an IP address has no such
            // domain to compare.
            if (!IndirizzoIp(hostServer) &&
                DominioOrganizzativo(incluso).compare(organizzativoServer, Qt::CaseInsensitive) == 0)
                v.includeFornitore = true;
        }
        // On a tie the first address stays. Outcome, address, reason and count change together, so
        // the report describes a single evaluation.
        if (gravita(r.esito) > peggiore) {
            peggiore = gravita(r.esito);
            v.esito = r.esito;
            v.indirizzo = indirizzo;
            v.problema = r.problema;
            v.ricerche = r.ricerche;
        }
    }
    return v;
}
