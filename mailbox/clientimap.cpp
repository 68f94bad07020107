#include "mailbox/clientimap.h"

#include "mailbox/protocolloimap.h"
#include "net/rete.h"

#include <QElapsedTimer>
#include <QUrl>

#include <curl/curl.h>

#include <poll.h>
#include <sys/socket.h>

using namespace Qt::StringLiterals;

namespace {

constexpr long LimiteConnessioneMs = 15000;
// How often a wait for the server looks whether it should stop.
constexpr int PassoAttesaMs = 100;

const QString DopoInterruzione =
    u" Quanto già elaborato è registrato, il resto sarà letto alla prossima elaborazione."_s;

// A command the server answered with NO or BAD: the session goes on.
class ComandoRifiutato : public Errore
{
public:
    using Errore::Errore;
};

} // namespace

std::optional<IndirizzoImap> LeggiServerImap(const QString& url)
{
    const QUrl letto(url.trimmed(), QUrl::StrictMode);
    const QString schema = letto.scheme().toLower();
    if (!letto.isValid() || (schema != u"imap"_s && schema != u"imaps"_s) || letto.host().isEmpty() ||
        !letto.userInfo().isEmpty() || (!letto.path().isEmpty() && letto.path() != u"/"_s) || letto.hasQuery())
        return std::nullopt;
    IndirizzoImap server;
    server.tlsImmediato = schema == u"imaps"_s;
    server.host = letto.host();
    server.porta = letto.port(server.tlsImmediato ? 993 : 143);
    server.loopback = HostLoopback(server.host);
    return server;
}

QByteArray NomeCartellaImap(const QString& nome)
{
    QByteArray uscita;
    QString altri; // a run of characters outside printable ASCII, encoded together
    const auto chiudi = [&] {
        if (altri.isEmpty())
            return;
        QByteArray utf16;
        for (QChar c : std::as_const(altri))
            utf16 += char(c.unicode() >> 8) + QByteArray(1, char(c.unicode() & 0xFF));
        QByteArray b64 = utf16.toBase64(QByteArray::OmitTrailingEquals);
        b64.replace('/', ',');
        uscita += '&' + b64 + '-';
        altri.clear();
    };
    for (QChar c : nome) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u <= 0x7E) {
            chiudi();
            uscita += u == u'&' ? QByteArray("&-") : QByteArray(1, char(u));
        } else {
            altri += c;
        }
    }
    chiudi();
    return uscita;
}

QByteArray CartellaTraVirgolette(const QString& nome)
{
    for (QChar c : nome)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            throw Errore(NumeroErrore::PostaInArrivo,
                         u"Il nome della cartella IMAP \""_s + nome.simplified() +
                             u"\" contiene caratteri non ammessi (ritorni a capo o di controllo)."_s);
    QByteArray codificato = NomeCartellaImap(nome);
    codificato.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + codificato + '"';
}

Errore ErroreImap(int esitoCurl, const QString& server, const QString& dettaglio)
{
    QString testo;
    switch (esitoCurl) {
    case CURLE_LOGIN_DENIED:
        testo = u"Il server IMAP "_s + server + u" ha rifiutato l'utente o la password della posta in arrivo."_s;
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        testo = u"Il server IMAP "_s + server + u" non esiste: controllare il nome nelle impostazioni."_s;
        break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        testo = u"Impossibile collegarsi al server IMAP "_s + server +
                u": il server non risponde. Controllare l'indirizzo, la porta e la connessione."_s;
        break;
    case CURLE_USE_SSL_FAILED:
        testo = u"Il server IMAP "_s + server +
                u" non offre una connessione protetta (STARTTLS): usare imaps:// o un altro server."_s;
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        testo = u"Il certificato del server IMAP "_s + server + u" non è valido: la connessione non è sicura."_s;
        break;
    case CURLE_SSL_CONNECT_ERROR:
        testo = u"La connessione protetta con il server IMAP "_s + server + u" non è riuscita."_s;
        break;
    case CURLE_QUOTE_ERROR:
        testo = u"Il server IMAP "_s + server + u" ha rifiutato un comando."_s;
        break;
    default:
        testo = u"Errore nella comunicazione con il server IMAP "_s + server + u'.';
    }
    if (!dettaglio.isEmpty())
        testo += u" ("_s + dettaglio + u')';
    return Errore(NumeroErrore::PostaInArrivo, testo);
}

struct ClientImap::Dati
{
    ImpostazioniImap impostazioni;
    std::function<bool()> interrompi;
    IndirizzoImap server;
    QByteArray url; // scheme, host and port, for libcurl's connection
    ManigliaCurl curl;
    curl_socket_t presa = CURL_SOCKET_BAD;
    LettoreImap lettore;
    bool aperta = false;
    int comandi = 0;
    qint64 validita = 0;
    qint64 esistenti = 0; // messages in the folder, as the server last said
    QByteArray capacita;  // the server's CAPABILITY once logged in, between blanks
    bool destinazionePronta = false;

    QString host() const { return server.host; }
    // The session cannot go on: the connection is shut at once, so that libcurl, closing it, does not wait for a
    // server that no longer answers.
    [[noreturn]] void interrotta(const QString& perche) const
    {
        if (presa != CURL_SOCKET_BAD)
            ::shutdown(presa, SHUT_RDWR);
        throw Errore(NumeroErrore::PostaInArrivo, perche + DopoInterruzione);
    }
    [[noreturn]] void nonValida(const ErroreProtocolloImap& e) const
    {
        interrotta(u"Il server IMAP "_s + host() + u" ha mandato una risposta non valida ("_s +
                   QString::fromUtf8(e.motivo) + u": \""_s + QString::fromLatin1(e.campione) + u"\")."_s);
    }
    [[noreturn]] void perduta(CURLcode esito) const
    {
        interrotta(u"La connessione con il server IMAP "_s + host() + u" si è interrotta ("_s +
                   QString::fromUtf8(curl_easy_strerror(esito)) + u")."_s);
    }
    // Waits until the connection can be read (or written); the silence limit and `interrompi` end the wait.
    void attendi(short evento, const QElapsedTimer& silenzio) const;
    void invia(const QByteArray& dati);
    RispostaImap ricevi();
};

struct ClientImap::Risposte
{
    std::vector<RispostaImap> nonEtichettate;
    QByteArray testo; // of the tagged OK
};

void ClientImap::Dati::attendi(short evento, const QElapsedTimer& silenzio) const
{
    while (true) {
        if (interrompi && interrompi())
            interrotta(u"Elaborazione della posta in arrivo interrotta."_s);
        const qint64 resta = impostazioni.silenzio.count() - silenzio.elapsed();
        if (resta <= 0) {
            const qint64 secondi = (impostazioni.silenzio.count() + 999) / 1000;
            interrotta(u"Il server IMAP "_s + host() + u" non risponde da "_s + QString::number(secondi) +
                       (secondi == 1 ? u" secondo."_s : u" secondi."_s));
        }
        pollfd attesa{presa, evento, 0};
        const int pronti = ::poll(&attesa, 1, int(std::min<qint64>(resta, PassoAttesaMs)));
        if (pronti > 0)
            return;
    }
}

void ClientImap::Dati::invia(const QByteArray& dati)
{
    QElapsedTimer silenzio;
    silenzio.start();
    qsizetype fatti = 0;
    while (fatti < dati.size()) {
        size_t n = 0;
        const CURLcode esito = curl_easy_send(curl.get(), dati.constData() + fatti, size_t(dati.size() - fatti), &n);
        if (esito == CURLE_AGAIN) {
            attendi(POLLOUT, silenzio);
            continue;
        }
        if (esito != CURLE_OK)
            perduta(esito);
        fatti += qsizetype(n);
        silenzio.restart();
    }
}

RispostaImap ClientImap::Dati::ricevi()
{
    QElapsedTimer silenzio;
    silenzio.start();
    while (true) {
        try {
            if (std::optional<RispostaImap> risposta = lettore.prossima())
                return std::move(*risposta);
        } catch (const ErroreProtocolloImap& e) {
            nonValida(e);
        }
        char blocco[64 * 1024];
        size_t n = 0;
        const CURLcode esito = curl_easy_recv(curl.get(), blocco, sizeof blocco, &n);
        if (esito == CURLE_AGAIN) {
            attendi(POLLIN, silenzio);
            continue;
        }
        if (esito != CURLE_OK)
            perduta(esito);
        if (n == 0)
            interrotta(u"Il server IMAP "_s + host() + u" ha chiuso la connessione"_s +
                       (lettore.inSospeso() ? u" a metà di una risposta."_s : u"."_s));
        lettore.aggiungi(QByteArrayView(blocco, qsizetype(n)));
        silenzio.restart();
    }
}

ClientImap::ClientImap(ImpostazioniImap impostazioni, std::function<bool()> interrompi)
    : m_dati(std::make_unique<Dati>())
{
    const std::optional<IndirizzoImap> server = LeggiServerImap(impostazioni.server);
    if (!server)
        throw Errore(NumeroErrore::PostaInArrivo,
                     u"Il server della posta in arrivo \""_s + impostazioni.server +
                         u"\" non è valido: scrivere imaps://server oppure imap://server, con :porta se serve."_s);
    if (impostazioni.cartella.trimmed().isEmpty())
        impostazioni.cartella = u"INBOX"_s;
    CartellaTraVirgolette(impostazioni.cartella); // refuses a name that could change a command
    CartellaTraVirgolette(impostazioni.destinazione);
    m_dati->impostazioni = std::move(impostazioni);
    m_dati->interrompi = std::move(interrompi);
    m_dati->server = *server;
    m_dati->url = UrlServer(server->tlsImmediato ? "imaps" : "imap", server->host, server->porta);
    m_dati->curl.reset(curl_easy_init());
    if (!m_dati->curl)
        throw Errore(NumeroErrore::MemoriaInsufficiente, u"Memoria insufficiente."_s);
}

ClientImap::~ClientImap() = default;

QString ClientImap::casella() const
{
    // Not the scheme nor the port: the same mailbox read over imaps:// after imap:// is still the same.
    return m_dati->server.host.toLower() + u' ' + m_dati->impostazioni.utente + u' ' + m_dati->impostazioni.cartella;
}

void ClientImap::apri()
{
    if (m_dati->aperta)
        return;
    CURL* curl = m_dati->curl.get();
    const ImpostazioniImap& imp = m_dati->impostazioni;
    const QByteArray utente = imp.utente.toUtf8();
    const QByteArray password = imp.password.toUtf8();
    ParametriRete rete;
    rete.url = m_dati->url;
    // Credentials travel only inside TLS; the loopback never leaves the machine.
    rete.usaTls = m_dati->server.loopback ? long(CURLUSESSL_TRY) : long(CURLUSESSL_ALL);
    rete.limiteConnessioneMs = LimiteConnessioneMs;
    rete.limiteSilenzioS = long(std::max<qint64>(1, (imp.silenzio.count() + 999) / 1000));
    char erroreCurl[CURL_ERROR_SIZE] = {};
    ApplicaParametriRete(curl, rete);
    // libcurl connects and logs in, then hands the connection over.
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_USERNAME, utente.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, erroreCurl);
    const CURLcode esito = curl_easy_perform(curl);
    // Nothing of ours is left in the handle.
    curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (esito != CURLE_OK)
        throw ErroreImap(esito, m_dati->host(), QString::fromUtf8(erroreCurl));
    if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &m_dati->presa) != CURLE_OK || m_dati->presa == CURL_SOCKET_BAD)
        throw ErroreImap(CURLE_COULDNT_CONNECT, m_dati->host(), QString());
    m_dati->aperta = true;

    for (const RispostaImap& r : comando("CAPABILITY").nonEtichettate)
        if (r.testo.startsWith("CAPABILITY "))
            m_dati->capacita = ' ' + r.testo.sliced(11).toUpper() + ' ';
    try {
        comando("SELECT " + CartellaTraVirgolette(imp.cartella));
    } catch (const ComandoRifiutato&) {
        throw Errore(NumeroErrore::PostaInArrivo, u"La cartella \""_s + imp.cartella +
                                                      u"\" non esiste sul server IMAP "_s + m_dati->host() +
                                                      u": controllare il nome nelle impostazioni."_s);
    }
    if (m_dati->validita <= 0)
        m_dati->interrotta(u"Il server IMAP "_s + m_dati->host() + u" non ha detto l'UIDVALIDITY della cartella \""_s +
                           imp.cartella + u"\"."_s);
}

ClientImap::Risposte ClientImap::comando(const QByteArray& testo)
{
    Dati& d = *m_dati;
    const QByteArray etichetta = 'N' + QByteArray::number(++d.comandi);
    d.invia(etichetta + ' ' + testo + "\r\n");
    Risposte risposte;
    while (true) {
        RispostaImap r = d.ricevi();
        if (r.genere == RispostaImap::Genere::NonEtichettata) {
            // The folder's news come with any answer: its size, and its UIDVALIDITY when it is opened.
            if (const std::optional<qint64> n = NumeroPrimaDi(r.testo, "EXISTS"))
                d.esistenti = *n;
            else if (const std::optional<qint64> v = CodiceNumericoImap(r.testo, "UIDVALIDITY"))
                d.validita = *v;
            else if (r.testo.startsWith("BYE"))
                d.interrotta(u"Il server IMAP "_s + d.host() + u" ha chiuso la sessione ("_s +
                             QString::fromUtf8(CampioneImap(r.testo.mid(4), 200)) + u")."_s);
            risposte.nonEtichettate.push_back(std::move(r));
            continue;
        }
        const std::optional<StatoImap> stato = LeggiStatoImap(r.testo);
        if (r.genere == RispostaImap::Genere::Continuazione || r.etichetta != etichetta || !stato ||
            stato->esito == "BYE")
            d.nonValida({"risposta inattesa", CampioneImap(QByteArray(r.etichetta + ' ' + r.testo))});
        if (stato->esito != "OK")
            throw ComandoRifiutato(NumeroErrore::PostaInArrivo,
                                   u"Il server IMAP "_s + d.host() + u" ha rifiutato il comando "_s +
                                       QString::fromLatin1(testo.left(testo.indexOf(' ', 4))) + u" ("_s +
                                       QString::fromUtf8(CampioneImap(stato->testo, 200)) + u")."_s);
        risposte.testo = stato->testo;
        return risposte;
    }
}

qint64 ClientImap::validita()
{
    apri();
    return m_dati->validita;
}

std::vector<qint64> ClientImap::ricerca(const QByteArray& criterio)
{
    apri();
    const bool esteso = m_dati->capacita.contains(" ESEARCH ");
    // ESEARCH answers in ranges ("1:940,942:10000"): short whatever the folder's size.
    const Risposte risposte = comando(QByteArray(esteso ? "UID SEARCH RETURN (ALL) " : "UID SEARCH ") + criterio);
    std::vector<qint64> uid;
    try {
        for (const RispostaImap& r : risposte.nonEtichettate)
            if (const std::optional<std::vector<qint64>> trovati = UidRicerca(r.testo, m_dati->esistenti))
                uid.insert(uid.end(), trovati->begin(), trovati->end());
    } catch (const ErroreProtocolloImap& e) {
        m_dati->nonValida(e);
    }
    std::sort(uid.begin(), uid.end());
    uid.erase(std::unique(uid.begin(), uid.end()), uid.end());
    return uid;
}

std::vector<qint64> ClientImap::cerca(bool ancheLetti)
{
    return ricerca(ancheLetti ? "ALL" : "UNSEEN");
}

std::vector<qint64> ClientImap::conMessageId(const QString& messageId)
{
    for (QChar c : messageId)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || c == u'"' || c == u'\\' || c == u'<' || c == u'>')
            throw Errore(NumeroErrore::PostaInArrivo, u"Il Message-ID \""_s + messageId +
                                                          u"\" contiene caratteri non ammessi in una ricerca IMAP."_s);
    return ricerca("HEADER Message-ID \"<" + messageId.toLatin1() + ">\"");
}

QByteArray ClientImap::scarica(qint64 uid)
{
    apri();
    const Risposte risposte = comando("UID FETCH " + QByteArray::number(uid) + " (UID BODY.PEEK[])");
    try {
        for (const RispostaImap& r : risposte.nonEtichettate)
            if (std::optional<MessaggioImap> m = LeggiMessaggioImap(r.testo); m && m->uid == uid)
                return std::move(m->testo);
    } catch (const ErroreProtocolloImap& e) {
        m_dati->nonValida(e);
    }
    // Gone meanwhile (another program moved it): nothing to read.
    return {};
}

void ClientImap::preparaDestinazione()
{
    if (m_dati->destinazionePronta)
        return;
    const QByteArray destinazione = CartellaTraVirgolette(m_dati->impostazioni.destinazione);
    const Risposte elenco = comando("LIST \"\" " + destinazione);
    const bool esiste = std::any_of(elenco.nonEtichettate.cbegin(), elenco.nonEtichettate.cend(),
                                    [](const RispostaImap& r) { return r.testo.startsWith("LIST "); });
    if (!esiste)
        comando("CREATE " + destinazione);
    m_dati->destinazionePronta = true;
}

void ClientImap::archivia(const std::vector<qint64>& uid)
{
    if (uid.empty())
        return;
    apri();
    const QByteArray insieme = InsiemeUid(uid);
    comando("UID STORE " + insieme + " +FLAGS.SILENT (\\Seen)");
    if (m_dati->impostazioni.destinazione.trimmed().isEmpty())
        return;
    preparaDestinazione();
    const QByteArray destinazione = CartellaTraVirgolette(m_dati->impostazioni.destinazione);
    // Without MOVE the copy is made and the original stays, read: removing it would take an EXPUNGE.
    const bool sposta = m_dati->capacita.contains(" MOVE ");
    comando((sposta ? "UID MOVE " : "UID COPY ") + insieme + ' ' + destinazione);
}
