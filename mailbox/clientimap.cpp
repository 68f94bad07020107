#include "mailbox/clientimap.h"

#include "sending/motorecurl.h"

#include <QUrl>

#include <curl/curl.h>

using namespace Qt::StringLiterals;

namespace {

constexpr long LimiteConnessioneMs = 15000;
constexpr long LimiteSilenzioS = 60;

struct LiberaCurl
{
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

size_t scriviRisposta(char* dati, size_t, size_t quanti, void* destinazione)
{
    static_cast<QByteArray*>(destinazione)->append(dati, qsizetype(quanti));
    return quanti;
}

// The answer's lines are read whole into this buffer: a plain SEARCH of a large folder is one long line.
constexpr long BufferRisposte = 512 * 1024;

// The numbers of an untagged SEARCH answer.
QList<qint64> numeriRicerca(const QByteArray& risposta)
{
    QList<qint64> numeri;
    for (const QByteArray& riga : risposta.split('\n')) {
        if (!riga.startsWith("* SEARCH"))
            continue;
        for (const QByteArray& parola : riga.mid(8).simplified().split(' ')) {
            bool ok = false;
            const qint64 n = parola.toLongLong(&ok);
            if (ok)
                numeri << n;
        }
    }
    return numeri;
}

} // namespace

std::vector<qint64> UidDaInsieme(QByteArrayView insieme)
{
    std::vector<qint64> uid;
    for (const QByteArray& parte : insieme.toByteArray().trimmed().split(',')) {
        const qsizetype duePunti = parte.indexOf(':');
        bool ok1 = false;
        bool ok2 = false;
        qint64 da = parte.left(duePunti < 0 ? parte.size() : duePunti).toLongLong(&ok1);
        qint64 a = duePunti < 0 ? da : parte.mid(duePunti + 1).toLongLong(&ok2);
        if (!ok1 || (duePunti >= 0 && !ok2))
            continue;
        if (da > a)
            std::swap(da, a);
        for (qint64 n = da; n <= a; ++n)
            uid.push_back(n);
    }
    return uid;
}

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
    IndirizzoServer indirizzo;
    indirizzo.host = server.host;
    server.loopback = indirizzo.loopback();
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

Errore ErroreImap(int esitoCurl, const QString& server, const QString& cartella, const QString& dettaglio)
{
    QString testo;
    // libcurl reports a folder it could not open as a refused login.
    const bool selezione = dettaglio.contains(u"Select failed"_s, Qt::CaseInsensitive);
    switch (esitoCurl) {
    case CURLE_LOGIN_DENIED:
        if (selezione) {
            testo = u"La cartella \""_s + cartella + u"\" non esiste sul server IMAP "_s + server +
                    u": controllare il nome nelle impostazioni."_s;
            break;
        }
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
    IndirizzoImap server;
    QByteArray base;     // scheme, host and port, ending in '/'
    QByteArray cartella; // the folder's URL
    std::unique_ptr<CURL, LiberaCurl> curl;
    bool destinazionePronta = false;
    std::optional<bool> sposta; // the server knows MOVE
    QByteArray capacita;        // the server's CAPABILITY after the login, between blanks
};

ClientImap::ClientImap(ImpostazioniImap impostazioni) : m_dati(std::make_unique<Dati>())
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
    m_dati->server = *server;
    m_dati->base = (server->tlsImmediato ? "imaps://" : "imap://") + QUrl::toAce(server->host) + ':' +
                   QByteArray::number(server->porta) + '/';
    if (server->host.contains(u':'))
        m_dati->base = (server->tlsImmediato ? "imaps://[" : "imap://[") + server->host.toLatin1() +
                       "]:" + QByteArray::number(server->porta) + '/';
    m_dati->cartella = m_dati->base + QUrl::toPercentEncoding(
                                          QString::fromLatin1(NomeCartellaImap(m_dati->impostazioni.cartella)), "/");
    m_dati->curl.reset(curl_easy_init());
    if (!m_dati->curl)
        throw Errore(NumeroErrore::MemoriaInsufficiente, u"Memoria insufficiente."_s);
}

ClientImap::~ClientImap() = default;

QByteArray ClientImap::esegui(const QByteArray& url, const QByteArray& personalizzato)
{
    CURL* curl = m_dati->curl.get();
    const ImpostazioniImap& imp = m_dati->impostazioni;
    const QByteArray utente = imp.utente.toUtf8();
    const QByteArray password = imp.password.toUtf8();
    const QByteArray certificati = qgetenv("SSL_CERT_FILE");
    const QByteArray cartellaCertificati = qgetenv("SSL_CERT_DIR");
    QByteArray risposta;
    char erroreCurl[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, personalizzato.isEmpty() ? nullptr : personalizzato.constData());
    // Credentials travel only inside TLS; the loopback never leaves the machine.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, m_dati->server.loopback ? long(CURLUSESSL_TRY) : long(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!certificati.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, certificati.constData());
    if (!cartellaCertificati.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAPATH, cartellaCertificati.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, utente.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, scriviRisposta);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &risposta);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, LimiteConnessioneMs);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, LimiteSilenzioS);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, LimiteSilenzioS);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, erroreCurl);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, BufferRisposte);
    const CURLcode esito = curl_easy_perform(curl);
    // Nothing of ours is left in the handle between two calls.
    curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (esito != CURLE_OK)
        throw ErroreImap(esito, m_dati->server.host, m_dati->impostazioni.cartella, QString::fromUtf8(erroreCurl));
    return risposta;
}

QByteArray ClientImap::comando(const QByteArray& testo)
{
    return esegui(m_dati->cartella, testo);
}

bool ClientImap::capacita(const char* nome)
{
    if (m_dati->capacita.isEmpty())
        m_dati->capacita = ' ' + esegui(m_dati->base, "CAPABILITY").simplified() + ' ';
    return m_dati->capacita.contains(QByteArray(' ' + QByteArray(nome) + ' '));
}

std::vector<qint64> ClientImap::nonLetti()
{
    std::vector<qint64> uid;
    if (capacita("ESEARCH")) {
        // The answer in ranges ("1:940,942:10000"): short whatever the folder's size.
        for (const QByteArray& riga : comando("UID SEARCH RETURN (ALL) UNSEEN").split('\n')) {
            const qsizetype tutti = riga.indexOf(" ALL ");
            if (riga.startsWith("* ESEARCH") && tutti >= 0)
                uid = UidDaInsieme(QByteArrayView(riga).sliced(tutti + 5));
        }
    } else {
        for (qint64 n : numeriRicerca(comando("UID SEARCH UNSEEN")))
            uid.push_back(n);
    }
    std::sort(uid.begin(), uid.end());
    return uid;
}

std::vector<qint64> ClientImap::conMessageId(const QString& messageId)
{
    for (QChar c : messageId)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || c == u'"' || c == u'\\' || c == u'<' || c == u'>')
            throw Errore(NumeroErrore::PostaInArrivo, u"Il Message-ID \""_s + messageId +
                                                          u"\" contiene caratteri non ammessi in una ricerca IMAP."_s);
    std::vector<qint64> uid;
    for (qint64 n : numeriRicerca(comando("UID SEARCH HEADER Message-ID \"<" + messageId.toLatin1() + ">\"")))
        uid.push_back(n);
    return uid;
}

QByteArray ClientImap::scarica(qint64 uid)
{
    return esegui(m_dati->cartella + "/;UID=" + QByteArray::number(uid), {});
}

void ClientImap::lasciaNonLetti(const std::vector<qint64>& uid)
{
    if (!uid.empty())
        comando("UID STORE " + InsiemeUid(uid) + " -FLAGS.SILENT (\\Seen)");
}

void ClientImap::preparaDestinazione()
{
    if (m_dati->destinazionePronta)
        return;
    const QByteArray destinazione = CartellaTraVirgolette(m_dati->impostazioni.destinazione);
    if (esegui(m_dati->base, "LIST \"\" " + destinazione).trimmed().isEmpty())
        esegui(m_dati->base, "CREATE " + destinazione);
    m_dati->sposta = capacita("MOVE");
    m_dati->destinazionePronta = true;
}

void ClientImap::archivia(const std::vector<qint64>& uid)
{
    // libcurl counts every untagged answer of a command against a limit of its own (300 KB): a few dozen
    // messages a command keep the server's answers to a move well below it.
    constexpr size_t Pezzo = 50;
    for (size_t da = 0; da < uid.size(); da += Pezzo) {
        const std::vector<qint64> pezzo(uid.begin() + qsizetype(da),
                                        uid.begin() + qsizetype(std::min(uid.size(), da + Pezzo)));
        archiviaInsieme(InsiemeUid(pezzo));
    }
}

void ClientImap::archiviaInsieme(const QByteArray& insieme)
{
    comando("UID STORE " + insieme + " +FLAGS.SILENT (\\Seen)");
    if (m_dati->impostazioni.destinazione.trimmed().isEmpty())
        return;
    preparaDestinazione();
    const QByteArray destinazione = CartellaTraVirgolette(m_dati->impostazioni.destinazione);
    // Without MOVE the copy is made and the original stays, read: removing it would take an EXPUNGE.
    comando((*m_dati->sposta ? "UID MOVE " : "UID COPY ") + insieme + ' ' + destinazione);
}
