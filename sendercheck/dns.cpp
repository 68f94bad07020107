/*
 * Runs blocking DNS lookups over c-ares, against the system's resolver or the server named in
 * NEMBROLA_DNS. At the centre, interroga sends one query on the object's channel, polls its
 * sockets until the callback has filled a Raccolta, and sorts the outcome into found, no data, no
 * such domain or error. The public lookups pass that raw answer to the free parsers, which return
 * nothing when it holds no usable record. After a time-out the name is remembered, and later
 * queries of the same object fail at once instead of waiting again.
 */
#include "sendercheck/dns.h"

#include "net/rete.h"
#include "util/errore.h"

#include <QUrl>

#include <algorithm>
#include <mutex>

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <poll.h>

using namespace Qt::StringLiterals;
using namespace std::chrono;

namespace {

// How often a wait looks at `annullata`.
constexpr int PassoAttesaMs = 200;

// A hostent from c-ares must go back to ares_free_hostent, which also releases its lists of
// aliases and addresses.
struct LiberaHostent
{
    void operator()(hostent* h) const { ares_free_hostent(h); }
};

// Owning the head of a TXT or MX list is enough: ares_free_data frees the nodes linked after it
// too.
template <typename T> struct LiberaDati
{
    void operator()(T* p) const { ares_free_data(p); }
};

// Borrows the bytes of `risposta`: the pointer holds only while that array lives unchanged.
const unsigned char* byte(const QByteArray& risposta)
{
    return reinterpret_cast<const unsigned char*>(risposta.constData());
}

// What a query's callback leaves behind.
struct Raccolta
{
    // The wait in interroga ends when this turns true, whether the query went well or not.
    bool finita = false;
    int codice = ARES_ECANCELLED;
    QByteArray risposta;
};

// c-ares calls this with `dove` pointing at the Raccolta on the stack of interroga. The answer's
// buffer belongs to c-ares and is gone after the call, so the bytes are copied.
void raccogli(void* dove, int codice, int, unsigned char* risposta, int lunghezza)
{
    auto* r = static_cast<Raccolta*>(dove);
    r->finita = true;
    r->codice = codice;
    if (risposta && lunghezza > 0)
        r->risposta = QByteArray(reinterpret_cast<const char*>(risposta), lunghezza);
}

} // namespace

// Only a literal IP address is accepted, since a host name would itself need a DNS server to
// resolve. Without a port the default of ServerDns stays.
std::optional<ServerDns> ServerDns::leggi(const QString& testo)
{
    const std::optional<HostEPorta> parti = DividiHostEPorta(testo.trimmed());
    if (!parti || !IndirizzoIp(parti->host))
        return std::nullopt;
    ServerDns server;
    server.indirizzo = parti->host;
    server.porta = parti->porta.value_or(server.porta);
    return server;
}

// An unset or blank variable means the system's DNS. A value that cannot be read throws instead of
// falling back to it, so a typing mistake does not quietly send the queries to another server.
ServerDns ServerDns::dallAmbiente()
{
    const QString valore = qEnvironmentVariable("NEMBROLA_DNS");
    if (valore.trimmed().isEmpty())
        return ServerDns();
    if (const std::optional<ServerDns> server = leggi(valore))
        return *server;
    throw Errore(NumeroErrore::VerificaMittente,
                 u"La variabile NEMBROLA_DNS vale \""_s + valore +
                     u"\": deve indicare l'indirizzo IP e la porta di un server DNS, per esempio 127.0.0.1:5353."_s);
}

QString ServerDns::descrizione() const
{
    if (indirizzo.isEmpty())
        return u"il DNS di sistema"_s;
    // An IPv6 address needs brackets to keep its colons apart from the port: "::1" with port 5353
    // reads "[::1]:5353".
    const QString ip = indirizzo.contains(u':') ? QString(u'[' + indirizzo + u']') : indirizzo;
    return u"il server DNS "_s + ip + u':' + QString::number(porta) + u" (NEMBROLA_DNS)"_s;
}

namespace {

// "Il server DNS ...", "Il DNS di sistema": the subject that opens a message.
QString soggettoDi(const ServerDns& server)
{
    QString soggetto = server.descrizione();
    // Indexing the first character is fine because descrizione returns a non-empty text in both
    // its branches.
    soggetto[0] = soggetto[0].toUpper();
    return soggetto;
}

} // namespace

// Puts a c-ares code into an Italian sentence for the user. The seconds are cut, not rounded: a
// limit of 2500 ms reads "2 secondi". The advice to look at NEMBROLA_DNS appears only when a
// server was set through ServerDns.
QString TestoErroreDns(int codiceAres, const QString& nome, const ServerDns& server, milliseconds limite)
{
    const QString soggetto = soggettoDi(server);
    switch (codiceAres) {
    case ARES_ETIMEOUT:
        return soggetto + u" non risponde (nessuna risposta in "_s +
               QString::number(duration_cast<seconds>(limite).count()) + u" secondi per "_s + nome +
               u"): controllare la connessione alla rete"_s +
               (server.indirizzo.isEmpty() ? u"."_s : u" e il valore di NEMBROLA_DNS."_s);
    case ARES_ECONNREFUSED:
    case ARES_EREFUSED:
        return soggetto + u" non ha dato risposta per "_s + nome + u": rifiuta la richiesta o non è raggiungibile."_s;
    case ARES_ESERVFAIL:
        return soggetto + u" non è riuscito a rispondere per "_s + nome +
               u" (SERVFAIL): il DNS del dominio ha un problema, o è temporaneo; riprovare più tardi."_s;
    // The fault lies in the name, so no server is mentioned; interroga also uses this code for a
    // name it cannot encode, before sending anything.
    case ARES_EBADNAME:
        return u"Il nome "_s + nome + u" non è un nome di dominio valido."_s;
    case ARES_ECANCELLED:
    case ARES_EDESTRUCTION:
        return u"Ricerca DNS di "_s + nome + u" annullata."_s;
    case ARES_EFORMERR:
    case ARES_EBADRESP:
        return soggetto + u" ha dato una risposta non valida per "_s + nome + u'.';
    default:
        return u"Ricerca DNS di "_s + nome + u" non riuscita presso "_s + server.descrizione() + u": "_s +
               QString::fromUtf8(ares_strerror(codiceAres)) + u'.';
    }
}

// Used for queries that interroga skips: it names both the name not asked for and the earlier one
// that timed out, so the user sees the single cause.
QString TestoDopoGuasto(const QString& nome, const QString& nomeGuasto, const ServerDns& server)
{
    return soggettoDi(server) + u" non è stato interrogato per "_s + nome + u": non aveva risposto per "_s +
           nomeGuasto + u"; controllare la connessione alla rete"_s +
           (server.indirizzo.isEmpty() ? u"."_s : u" e il valore di NEMBROLA_DNS."_s);
}

struct RisolutoreDns::Dati
{
    ares_channel canale = nullptr;
};

RisolutoreDns::RisolutoreDns(ServerDns server, milliseconds limite, std::function<bool()> annullata)
    : m_server(std::move(server)), m_limite(limite), m_annullata(std::move(annullata)), m_dati(std::make_unique<Dati>())
{
    static std::once_flag libreria;
    std::call_once(libreria, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    // Two tries, the second twice as long as the first: the whole wait is about `limite`.
    ares_options opzioni{};
    // With a limit of 9000 ms the first try waits 3000 and the second 6000, 9000 in all. Limits
    // under 300 ms are raised to 100 ms for the first try.
    opzioni.timeout = int(std::max<milliseconds::rep>(100, limite.count() / 3));
    opzioni.tries = 2;
    // "b" tells c-ares to use DNS alone and leave out the hosts file. The array is there because
    // the field is a pointer to non-const char.
    char soloDns[] = "b";
    opzioni.lookups = soloDns;
    // A SERVFAIL is the answer, said as such: c-ares would otherwise drop the server and tell "refused".
    opzioni.flags = ARES_FLAG_NOCHECKRESP;
    // c-ares reads only the fields whose bit is in the mask, so `lookups` counts only when a
    // server was given.
    int maschera = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS;
    if (!m_server.indirizzo.isEmpty())
        maschera |= ARES_OPT_LOOKUPS;
    if (ares_init_options(&m_dati->canale, &opzioni, maschera) != ARES_SUCCESS)
        throw Errore(NumeroErrore::VerificaMittente, u"Impossibile preparare le ricerche DNS."_s);
    if (!m_server.indirizzo.isEmpty()) {
        const QString voce = m_server.indirizzo.contains(u':') ? QString(u'[' + m_server.indirizzo + u"]:"_s)
                                                               : QString(m_server.indirizzo + u':');
        const QByteArray elenco = (voce + QString::number(m_server.porta)).toLatin1();
        if (ares_set_servers_ports_csv(m_dati->canale, elenco.constData()) != ARES_SUCCESS) {
            // A constructor that throws does not run its destructor, so the channel has to be
            // destroyed by hand here.
            ares_destroy(m_dati->canale);
            throw Errore(NumeroErrore::VerificaMittente,
                         u"Impossibile usare "_s + m_server.descrizione() + u" per le ricerche DNS."_s);
        }
    }
}

// No query is pending at this point, because interroga does not return before its callback has
// run.
RisolutoreDns::~RisolutoreDns()
{
    ares_destroy(m_dati->canale);
}

// Sends one query and blocks until it is settled. The failing paths set only `errore` and leave
// `stato` at its default; the caller gets the undecoded answer only on success.
RispostaDns<QByteArray> RisolutoreDns::interroga(const QString& nome, int tipo)
{
    RispostaDns<QByteArray> esito;
    // One silent server would otherwise cost the full wait for each further name.
    if (!m_nomeGuasto.isEmpty()) {
        esito.errore = TestoDopoGuasto(nome, m_nomeGuasto, m_server);
        return esito;
    }
    // The names of SPF records may hold any printable character ("a:foo:bar/baz.esempio.it"): only a name with
    // letters beyond ASCII goes through IDNA, which would refuse them.
    const bool ascii =
        std::all_of(nome.cbegin(), nome.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
    const QByteArray ace = ascii ? nome.toLatin1() : QUrl::toAce(nome);
    // QUrl::toAce returns an empty array for a name it refuses, and an empty name ends up here
    // too.
    if (ace.isEmpty()) {
        esito.errore = TestoErroreDns(ARES_EBADNAME, nome, m_server, m_limite);
        return esito;
    }
    // c-ares holds a pointer to this local until the callback runs, so the function must not
    // return earlier; that is why leaving the loop early goes through ares_cancel.
    Raccolta raccolta;
    ares_channel canale = m_dati->canale;
    ares_query(canale, ace.constData(), ns_c_in, tipo, raccogli, &raccolta);
    // A last guard over c-ares's own time limits: nothing waits much longer than asked.
    const auto scadenza = steady_clock::now() + m_limite + seconds(2);
    // The callback may already have run inside ares_query, for example on a name c-ares rejects;
    // the loop is then skipped.
    while (!raccolta.finita) {
        if ((m_annullata && m_annullata()) || steady_clock::now() > scadenza) {
            ares_cancel(canale); // calls back at once
            // Must come after ares_cancel, whose callback writes ARES_ECANCELLED. Past the
            // deadline the code becomes a time-out; a stop by the user stays a cancellation and
            // does not mark the server as silent.
            if (steady_clock::now() > scadenza)
                raccolta.codice = ARES_ETIMEOUT;
            break;
        }
        ares_socket_t prese[ARES_GETSOCK_MAXNUM];
        const int bit = ares_getsock(canale, prese, ARES_GETSOCK_MAXNUM);
        pollfd attese[ARES_GETSOCK_MAXNUM];
        nfds_t n = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            const short eventi =
                short((ARES_GETSOCK_READABLE(bit, i) ? POLLIN : 0) | (ARES_GETSOCK_WRITABLE(bit, i) ? POLLOUT : 0));
            // Only sockets with something to wait for are copied, so the indexes of `attese` and
            // `prese` can differ; the loop below therefore takes the descriptor from `attese`.
            if (eventi != 0)
                attese[n++] = pollfd{prese[i], eventi, 0};
        }
        timeval massimo{0, PassoAttesaMs * 1000};
        timeval attesa{};
        ares_timeout(canale, &massimo, &attesa);
        const int pronte = ::poll(attese, n, int(attesa.tv_sec * 1000 + attesa.tv_usec / 1000));
        // A poll interrupted by a signal returns -1 and is treated like an expired one: the loop
        // simply goes round again.
        if (pronte <= 0) {
            ares_process_fd(canale, ARES_SOCKET_BAD, ARES_SOCKET_BAD); // time-outs and retries
            continue;
        }
        for (nfds_t i = 0; i < n; ++i) {
            const short r = attese[i].revents;
            // Errors and hang-ups are passed on as readable, so that c-ares reads the socket and
            // notices the failure, such as a refused connection, without waiting for its time-out.
            ares_process_fd(canale, (r & (POLLIN | POLLERR | POLLHUP)) ? attese[i].fd : ARES_SOCKET_BAD,
                            (r & POLLOUT) ? attese[i].fd : ARES_SOCKET_BAD);
        }
    }
    switch (raccolta.codice) {
    case ARES_SUCCESS:
        esito.stato = StatoDns::Trovato;
        esito.dati = raccolta.risposta;
        break;
    // The name exists but has no record of this type, unlike ARES_ENOTFOUND, where the name itself
    // does not exist. Neither is an error.
    case ARES_ENODATA:
        esito.stato = StatoDns::NessunDato;
        break;
    case ARES_ENOTFOUND:
        esito.stato = StatoDns::DominioInesistente;
        break;
    default:
        esito.errore = TestoErroreDns(raccolta.codice, nome, m_server, m_limite);
        // Only a time-out blocks later queries. A refusal or a SERVFAIL is an answer, and the next
        // name may fare better.
        if (raccolta.codice == ARES_ETIMEOUT)
            m_nomeGuasto = nome;
    }
    return esito;
}

namespace {

// The answer of a query parsed by `leggi`; an answer without records of the type counts as no data.
template <typename T>
RispostaDns<T> analizza(RispostaDns<QByteArray> grezza, const std::function<std::optional<T>(const QByteArray&)>& leggi)
{
    RispostaDns<T> esito;
    esito.stato = grezza.stato;
    esito.errore = grezza.errore;
    if (grezza.trovato()) {
        // A successful query may still hold nothing of the type asked for, for example just a
        // CNAME; that becomes NessunDato, with no error text.
        if (std::optional<T> dati = leggi(grezza.dati))
            esito.dati = std::move(*dati);
        else
            esito.stato = StatoDns::NessunDato;
    }
    return esito;
}

} // namespace

RispostaDns<QStringList> RisolutoreDns::testi(const QString& nome)
{
    // The type is written out because it cannot be deduced from a function name passed as a
    // std::function.
    return analizza<QStringList>(interroga(nome, ns_t_txt), TestiDaRisposta);
}

RispostaDns<std::vector<Scambiatore>> RisolutoreDns::scambiatori(const QString& nome)
{
    return analizza<std::vector<Scambiatore>>(interroga(nome, ns_t_mx), ScambiatoriDaRisposta);
}

RispostaDns<QStringList> RisolutoreDns::indirizzi(const QString& host)
{
    RispostaDns<QStringList> esito;
    // An address needs no lookup and is returned as it was given.
    if (IndirizzoIp(host)) {
        esito.stato = StatoDns::Trovato;
        esito.dati << host;
        return esito;
    }
    // The hosts file is read only with the system's DNS; a server chosen by the user has to answer
    // for itself. Entries found there, of either family, win and no query is sent.
    if (m_server.indirizzo.isEmpty()) {
        const QByteArray ace = QUrl::toAce(host);
        for (const int famiglia : {AF_INET, AF_INET6}) {
            hostent* h = nullptr;
            if (!ace.isEmpty() &&
                ares_gethostbyname_file(m_dati->canale, ace.constData(), famiglia, &h) == ARES_SUCCESS) {
                const std::unique_ptr<hostent, LiberaHostent> libera(h);
                char testo[INET6_ADDRSTRLEN];
                // inet_ntop turns each binary address into text; the buffer has the IPv6 size,
                // which is enough for IPv4 as well.
                for (char** a = h->h_addr_list; a && *a; ++a) {
                    if (inet_ntop(famiglia, *a, testo, sizeof testo))
                        esito.dati << QString::fromLatin1(testo);
                }
            }
        }
        if (!esito.dati.isEmpty()) {
            esito.stato = StatoDns::Trovato;
            return esito;
        }
    }
    // Both families: an answer for either is enough; an error of both is the error.
    esito.stato = StatoDns::NessunDato;
    // Stays true only if both queries say the name does not exist.
    bool inesistente = true;
    for (const int tipo : {ns_t_a, ns_t_aaaa}) {
        const RispostaDns<QByteArray> r = interroga(host, tipo);
        if (r.trovato()) {
            // An answer that holds no address of this family adds nothing and is not an error.
            if (const std::optional<QStringList> trovati = IndirizziDaRisposta(r.dati, tipo))
                esito.dati << *trovati;
        } else if (r.stato == StatoDns::Errore) {
            esito.errore = r.errore;
        }
        inesistente = inesistente && r.stato == StatoDns::DominioInesistente;
    }
    // Addresses win over errors: if A is found and AAAA fails, the result is Trovato, with the
    // error text still in `errore`. With no address at all, one failed family is enough for
    // Errore, since it might have had some.
    if (!esito.dati.isEmpty())
        esito.stato = StatoDns::Trovato;
    else if (!esito.errore.isEmpty())
        esito.stato = StatoDns::Errore;
    else if (inesistente)
        esito.stato = StatoDns::DominioInesistente;
    return esito;
}

std::optional<QStringList> TestiDaRisposta(const QByteArray& risposta)
{
    ares_txt_ext* testi = nullptr;
    if (ares_parse_txt_reply_ext(byte(risposta), int(risposta.size()), &testi) != ARES_SUCCESS)
        return std::nullopt;
    const std::unique_ptr<ares_txt_ext, LiberaDati<ares_txt_ext>> libera(testi);
    QStringList elenco;
    for (const ares_txt_ext* t = testi; t; t = t->next) {
        // A record longer than 255 characters comes in several strings, joined without blanks.
        const QString pezzo = QString::fromUtf8(reinterpret_cast<const char*>(t->txt), qsizetype(t->length));
        // A record of 300 characters sent as 255 and 45 arrives as two nodes: the first has
        // record_start and opens an entry, the second is added to it. The test for an empty list
        // keeps last() from being called with nothing there.
        if (t->record_start || elenco.isEmpty())
            elenco << pezzo;
        else
            elenco.last() += pezzo;
    }
    if (elenco.isEmpty())
        return std::nullopt;
    return elenco;
}

std::optional<std::vector<Scambiatore>> ScambiatoriDaRisposta(const QByteArray& risposta)
{
    ares_mx_reply* mx = nullptr;
    if (ares_parse_mx_reply(byte(risposta), int(risposta.size()), &mx) != ARES_SUCCESS)
        return std::nullopt;
    const std::unique_ptr<ares_mx_reply, LiberaDati<ares_mx_reply>> libera(mx);
    std::vector<Scambiatore> elenco;
    for (const ares_mx_reply* m = mx; m; m = m->next) {
        const QByteArray host(m->host);
        // A name IDNA cannot read (SPF's tests have "foo:bar/baz.example.com") stays as it came.
        const QString unicode = QUrl::fromAce(host, QUrl::IgnoreIDNWhitelist);
        // An empty host is the root name, with which a domain declares that it takes no mail; it
        // is shown as ".".
        elenco.push_back({int(m->priority), host.isEmpty()      ? u"."_s
                                            : unicode.isEmpty() ? QString::fromLatin1(host)
                                                                : unicode});
    }
    if (elenco.empty())
        return std::nullopt;
    // The lowest number comes first, as mail servers try them, and equal ones keep the order of
    // the answer: 20 b, 10 a, 10 c becomes a, c, b.
    std::stable_sort(elenco.begin(), elenco.end(),
                     [](const Scambiatore& a, const Scambiatore& b) { return a.priorita < b.priorita; });
    return elenco;
}

// Any type other than A is parsed as AAAA, so callers should pass only these two.
std::optional<QStringList> IndirizziDaRisposta(const QByteArray& risposta, int tipo)
{
    QStringList elenco;
    char testo[INET6_ADDRSTRLEN];
    if (tipo == ns_t_a) {
        ares_addrttl indirizzi[64];
        // Capacity on the way in, number of addresses filled on the way out; an answer with more
        // than 64 is cut to the first 64.
        int quanti = 64;
        if (ares_parse_a_reply(byte(risposta), int(risposta.size()), nullptr, indirizzi, &quanti) != ARES_SUCCESS)
            return std::nullopt;
        for (int i = 0; i < quanti; ++i) {
            if (inet_ntop(AF_INET, &indirizzi[i].ipaddr, testo, sizeof testo))
                elenco << QString::fromLatin1(testo);
        }
    } else {
        ares_addr6ttl indirizzi[64];
        int quanti = 64;
        if (ares_parse_aaaa_reply(byte(risposta), int(risposta.size()), nullptr, indirizzi, &quanti) != ARES_SUCCESS)
            return std::nullopt;
        for (int i = 0; i < quanti; ++i) {
            if (inet_ntop(AF_INET6, &indirizzi[i].ip6addr, testo, sizeof testo))
                elenco << QString::fromLatin1(testo);
        }
    }
    if (elenco.isEmpty())
        return std::nullopt;
    return elenco;
}

std::optional<QStringList> NomiDaRisposta(const QByteArray& risposta)
{
    // The address is only copied into the result: any one does.
    const in_addr qualsiasi{};
    hostent* h = nullptr;
    if (ares_parse_ptr_reply(byte(risposta), int(risposta.size()), &qualsiasi, sizeof qualsiasi, AF_INET, &h) !=
        ARES_SUCCESS)
        return std::nullopt;
    const std::unique_ptr<hostent, LiberaHostent> libera(h);
    QStringList nomi;
    if (h->h_name)
        nomi << QString::fromLatin1(h->h_name);
    for (char** a = h->h_aliases; a && *a; ++a)
        nomi << QString::fromLatin1(*a);
    // c-ares can give the same name both in h_name and among the aliases.
    nomi.removeDuplicates();
    if (nomi.isEmpty())
        return std::nullopt;
    return nomi;
}

QString NomeCanonicoDaRisposta(const QByteArray& risposta)
{
    hostent* h = nullptr;
    if (ares_parse_a_reply(byte(risposta), int(risposta.size()), &h, nullptr, nullptr) != ARES_SUCCESS)
        return QString();
    const std::unique_ptr<hostent, LiberaHostent> libera(h);
    // c-ares puts the names the answer went through among the aliases, and the last one in h_name.
    if (h->h_aliases == nullptr || h->h_aliases[0] == nullptr || h->h_name == nullptr)
        return QString();
    return QString::fromLatin1(h->h_name);
}
