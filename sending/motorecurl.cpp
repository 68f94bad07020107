/*
 * Sends mail through libcurl on a worker thread and reports each outcome on the engine's own
 * thread. invia() checks the server and the addresses, composes the complete messages at the call
 * and queues them as one job. The worker takes jobs in order over a single SMTP session, retries
 * once where a kept connection had gone stale, turns the result into a code and a text for the
 * user, and posts it back to consegna(), which stores the details before it emits MailInviata or
 * Errore. The two threads share the queue and its flags under one mutex, plus the atomic stop
 * flag.
 */
#include "sending/motorecurl.h"

#include "net/rete.h"

#include <QSysInfo>
#include <QUrl>

#include <curl/curl.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// An address that can go in the envelope and in a header as it is: no blanks, no controls, nothing that
// would end or split the address.
bool indirizzoAccettabile(const QString& indirizzo)
{
    // -1 (no @) and 0 (nothing before it) both fail the `<= 0` test; the last comparison turns
    // away an address with nothing after the @.
    const qsizetype chiocciola = indirizzo.lastIndexOf(u'@');
    if (indirizzo.size() > 254 || chiocciola <= 0 || chiocciola == indirizzo.size() - 1)
        return false;
    // Everything up to 0x20 includes CR and LF, which would start a new SMTP command or header
    // line; isSpace() adds the blanks beyond ASCII, such as U+00A0.
    return std::none_of(indirizzo.cbegin(), indirizzo.cend(), [](QChar c) {
        return c.unicode() <= 0x20 || c.unicode() == 0x7f || c.isSpace() || u"<>()[],;:\"\\"_s.contains(c);
    });
}

// The password is never handed to anything that shows text; this guards against a server echoing it.
QString mascheraPassword(QString testo, const QByteArray& password)
{
    // Replacing an empty string would insert the mask between all the characters of the text, so
    // an empty password leaves it untouched.
    if (!password.isEmpty())
        testo.replace(QString::fromUtf8(password), u"********"_s);
    return testo;
}

} // namespace

// The machine's name in its ASCII form, or "localhost" when that is no valid host name, so the
// greeting has a usable name whatever the machine is called.
QString NomeHelo()
{
    const QByteArray nome = QUrl::toAce(QSysInfo::machineHostName());
    return NomeHostValido(nome) ? QString::fromLatin1(nome) : u"localhost"_s;
}

// ---------------------------------------------------------------------------------------------------------------

std::optional<IndirizzoServer> IndirizzoServer::leggi(const QString& campo)
{
    IndirizzoServer risultato;
    QString resto = campo.trimmed();
    const qsizetype separatore = resto.indexOf("://"_L1);
    if (separatore >= 0) {
        const QString schema = resto.left(separatore).toLower();
        if (schema == "smtps"_L1) {
            risultato.tlsImmediato = true;
            risultato.porta = 465;
        } else if (schema != "smtp"_L1) {
            return std::nullopt;
        }
        resto = resto.mid(separatore + 3);
        if (resto.endsWith(u'/'))
            resto.chop(1);
    }
    if (resto.isEmpty())
        return std::nullopt;
    // The host ends up inside the URL that invia() builds, where any of these characters would
    // shift the border between user, host, path and query.
    if (std::any_of(resto.cbegin(), resto.cend(), [](QChar c) { return c.isSpace() || u"/@?#%\\"_s.contains(c); }))
        return std::nullopt;

    const std::optional<HostEPorta> parti = DividiHostEPorta(resto);
    if (!parti)
        return std::nullopt;
    risultato.host = parti->host;
    risultato.porta = parti->porta.value_or(risultato.porta);
    // The || binds tighter than the ?:, so a host in brackets or with a colon in it must be an
    // IPv6 literal, and anything else must be a valid name once in ASCII form.
    const bool valido = parti->traParentesi || parti->host.contains(u':') ? IndirizzoIpv6(parti->host)
                                                                          : NomeHostValido(QUrl::toAce(parti->host));
    if (!valido)
        return std::nullopt;
    return risultato;
}

bool IndirizzoServer::loopback() const
{
    return HostLoopback(host);
}

// ---------------------------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------------------------

struct MotoreCurl::Lavoro
{
    // Set: no mail, the kept connection ends so.
    std::optional<FineConnessione> chiusura;
    SessioneSmtp::Accesso accesso;
    QList<SessioneSmtp::Busta> buste;   // the mails, one after the other
    // Parallel to buste: entry i lists the addresses of envelope i in the envelope's order, which
    // is how the worker matches answers to recipients by index alone.
    QList<QStringList> indirizzi;       // the recipients of each, as given
    bool lotto = false;                 // one outcome a mail (its last answer) instead of one a recipient
    QList<EsitoDestinatario> scartati;  // those that cannot go on the wire
    // Ascending, and counted in the finished list with the rejected ones included, so inserting
    // from the front puts each in its place. With mails A, B, C and B rejected, the position is 1
    // and the answers A, C become A, B, C. If the batch stopped before A was answered, 1 is past
    // the end of the empty list and B is left out.
    QList<qsizetype> posizioniScartati; // where each of them goes among the outcomes, in order
    QString host;                       // for the descriptions
    int porta = 25;
};

// The worker thread with its queue. The engine owns it and creates it at the first mail;
// destroying it joins the thread, so `motore` stays valid for as long as the thread runs.
struct MotoreCurl::Esecutore
{
    explicit Esecutore(MotoreCurl* proprietario) : motore(proprietario), thread([this] { ciclo(); }) {}
    // With a mail queued or in flight, `fermo` ends the loop at once and drops the jobs left. With
    // only closures queued, `finito` alone is set and ciclo() empties the queue first, so the
    // connection is still closed in the requested way.
    ~Esecutore()
    {
        {
            const std::lock_guard blocco(mutex);
            // A mail in flight or waiting is given up at once; with none, the connection ends as a send ends.
            if (mailInVolo || std::any_of(coda.cbegin(), coda.cend(), [](const Lavoro& l) { return !l.chiusura; }))
                fermo = true;
            finito = true;
        }
        condizione.notify_all();
        thread.join();
    }

    // The lock is released before the notify, so the woken thread does not run straight into a
    // mutex that is still held.
    void accoda(Lavoro lavoro)
    {
        {
            const std::lock_guard blocco(mutex);
            coda.push_back(std::move(lavoro));
        }
        condizione.notify_one();
    }

    void ciclo();

    MotoreCurl* motore;
    std::mutex mutex;
    std::condition_variable condizione;
    std::deque<Lavoro> coda;
    bool mailInVolo = false; // guarded by the mutex
    bool finito = false;     // guarded by the mutex: the thread ends once the queue is empty
    // Atomic because the worker also reads it outside the mutex, in the retry test and before
    // posting an event, and the session is built on it.
    std::atomic<bool> fermo{false};
    std::thread thread; // last: it starts once everything above exists
};

void MotoreCurl::Esecutore::ciclo()
{
    // One session for the engine's life: consecutive sends to the same server go on its connection.
    SessioneSmtp sessione(fermo);
    for (;;) {
        Lavoro lavoro;
        {
            std::unique_lock blocco(mutex);
            condizione.wait(blocco, [this] { return fermo.load() || finito || !coda.empty(); });
            // `fermo` leaves even with jobs waiting. An empty queue can get here only through
            // `finito`; with `finito` set and jobs left, the loop goes on to the next one.
            if (fermo || coda.empty())
                break;
            lavoro = std::move(coda.front());
            coda.pop_front();
            // Set under the same lock as the pop, so the destructor finds a mail either in the
            // queue or in flight, with no moment in between when it is in neither.
            mailInVolo = !lavoro.chiusura;
        }
        if (lavoro.chiusura) {
            sessione.chiudi(*lavoro.chiusura);
            continue;
        }
        // A kept connection that the server closed meanwhile (421 on the first command, or a dead socket), or
        // on which it takes no more mail (a 4xx to MAIL: a limit of mails a connection, not of the sender),
        // says nothing of the server now: one try on a new connection before reporting it, from the mail it
        // stopped at. A refusal there is the server's word.
        QList<EsitoTrasferimento> esitiMail;
        qsizetype ritentata = -1;
        // Each round sends from the first mail without an outcome. Take five mails where the third
        // stops on a stale connection: ferma is 2, its outcome is removed, and the next round
        // starts from mail three on a new connection. A second stop there ends the loop, as
        // ritentata is 2 as well; a later mail may still have a retry of its own.
        for (bool nuova = false;;) {
            esitiMail += sessione.invia(lavoro.accesso, lavoro.buste.mid(esitiMail.size()), nuova);
            const EsitoTrasferimento& esito = esitiMail.constLast();
            // The transfer broke off without a refusal from the server: what a socket that died
            // between two mails looks like.
            const bool presaChiusa = esito.codiceServer < 400 &&
                                     (esito.esitoCurl == CURLE_SEND_ERROR || esito.esitoCurl == CURLE_RECV_ERROR ||
                                      esito.esitoCurl == CURLE_GOT_NOTHING);
            const bool chiusaDalServer = esito.codiceServer == 421 || presaChiusa;
            const bool mittenteRinviato =
                esito.mailFromRifiutato && esito.codiceServer >= 400 && esito.codiceServer < 500;
            const qsizetype ferma = esitiMail.size() - 1;
            // An answer to any recipient means the mail had got past MAIL on this connection, so
            // the connection was alive and the failure belongs to this mail: it is reported, not
            // repeated.
            if (esito.esitoCurl == CURLE_OK || !esito.connessioneRiusata || !(chiusaDalServer || mittenteRinviato) ||
                !esito.risposteRcpt.isEmpty() || fermo || ritentata == ferma)
                break;
            ritentata = ferma;
            esitiMail.removeLast();
            nuova = true;
        }
        {
            // From here on, a destructor that finds no mail queued leaves `fermo` unset, and the
            // session can end in order.
            const std::lock_guard blocco(mutex);
            mailInVolo = false;
        }
        // A batch's mails answered one by one, refused ones included, up to the first that ended the session:
        // its outcome is the event's, and those after it were not offered.
        EsitoTrasferimento esitoFinale = esitiMail.constLast();
        // Counts the leading mails that have an answer of their own. With four mails answered
        // "taken", "refused with 550" and "connection lost", risposte is 2: two outcomes are
        // listed, the event carries the lost connection, and the fourth mail has no outcome. A 4xx
        // to MAIL stops the count as well, since it puts off the sender and not one recipient.
        qsizetype risposte = 0;
        if (lavoro.lotto) {
            while (risposte < esitiMail.size() &&
                   (esitiMail.at(risposte).esitoCurl == CURLE_OK || esitiMail.at(risposte).mailRifiutata ||
                    (esitiMail.at(risposte).mailFromRifiutato && esitiMail.at(risposte).codiceServer >= 500)))
                ++risposte;
            // All the mails were answered, so a refusal of the last one must not become the error
            // of the whole batch; it stays in its own outcome.
            if (risposte == lavoro.buste.size())
                esitoFinale = EsitoTrasferimento();
            // Matters when the last outcome is a refusal already counted but more mails follow it:
            // the error then speaks for the session, and TraduciEsito must not class it as
            // Rifiutata.
            esitoFinale.mailRifiutata = false;
        }
        const EsitoTradotto tradotto = TraduciEsito(esitoFinale, lavoro.host, lavoro.porta, lavoro.accesso.password);
        const auto parole = [&lavoro](const QByteArray& riga) {
            return mascheraPassword(QString::fromUtf8(riga), lavoro.accesso.password);
        };
        QList<EsitoDestinatario> esiti;
        for (qsizetype i = 0; i < risposte; ++i) {
            const EsitoTrasferimento& e = esitiMail.at(i);
            esiti.append({lavoro.indirizzi.at(i).constFirst(), int(e.codiceServer), parole(e.rispostaServer)});
        }
        // The answers follow the order of the envelope. When the session fails before the first
        // recipient is answered there are none, and only the addresses rejected beforehand are
        // listed.
        if (!lavoro.lotto) {
            const QList<std::pair<int, QByteArray>>& rcpt = esitoFinale.risposteRcpt;
            for (qsizetype i = 0; i < rcpt.size() && i < lavoro.indirizzi.constFirst().size(); ++i)
                esiti.append({lavoro.indirizzi.constFirst().at(i), rcpt.at(i).first, parole(rcpt.at(i).second)});
        }
        // Those refused before the wire, in their places; after the failure of a batch, only those before it.
        for (qsizetype i = 0; i < lavoro.scartati.size() && lavoro.posizioniScartati.at(i) <= esiti.size(); ++i)
            esiti.insert(lavoro.posizioniScartati.at(i), lavoro.scartati.at(i));
        // `fermo` is set only by the destructor, so the engine is going away and nobody is left to
        // hear the outcome.
        if (fermo)
            break;
        // The engine outlives this thread (its destructor joins it), and an event queued for it is dropped
        // if it goes before the event is handled.
        MotoreCurl* destinatario = motore;
        // Queued to the engine, so consegna() and the handlers of its signals run on the engine's
        // thread; the lambda holds copies because the locals here are gone by then.
        QMetaObject::invokeMethod(
            destinatario, [destinatario, tradotto, esiti] { destinatario->consegna(tradotto, esiti); },
            Qt::QueuedConnection);
    }
}

namespace {

// What libcurl's words say of a certificate it refused.
QString certificatoRifiutato(const QByteArray& dettaglio)
{
    // libcurl gives one error code for all these cases and only its text tells them apart. The
    // wording changes with the TLS library, hence several spellings, lower case and a general
    // sentence when nothing matches.
    const QByteArray d = dettaglio.toLower();
    if (d.contains("expired"))
        return u"Il certificato del server di posta è scaduto"_s;
    if (d.contains("subject name") || d.contains("does not match"))
        return u"Il certificato del server di posta è intestato a un altro nome"_s;
    if (d.contains("self-signed") || d.contains("self signed") || d.contains("local issuer") ||
        d.contains("unknown ca"))
        return u"Il certificato del server di posta non è rilasciato da un'autorità riconosciuta"_s;
    return u"Il certificato del server di posta non è valido"_s;
}

// Picks the cause from the system's words inside libcurl's text, compared with their case; unknown
// wording leaves the plain sentence with host and port.
QString connessioneFallita(const QByteArray& dettaglio, const QString& server)
{
    const QString testo = u"Impossibile collegarsi al server di posta "_s + server;
    if (dettaglio.contains("refused"))
        return testo + u": il server rifiuta la connessione"_s;
    if (dettaglio.contains("unreachable") || dettaglio.contains("No route"))
        return testo + u": il server non è raggiungibile"_s;
    return testo;
}

} // namespace

// Turns a transfer's result into a code, a text for the user and the certainty about the mail. The
// order of the tests counts: missing authentication first, then the server's own refusal, and
// libcurl's code only when there was none. Success gives the empty value, whose code consegna()
// reads as 0.
EsitoTradotto TraduciEsito(const EsitoTrasferimento& esito, const QString& host, int porta, const QByteArray& password)
{
    if (esito.esitoCurl == CURLE_OK)
        return {};

    const QString server = host + u':' + QString::number(porta);
    int codice = CodiceMotore::ErroreInterno;
    QString descrizione;
    if (esito.autenticazioneNonOfferta) {
        codice = CodiceMotore::AutenticazioneNonOfferta;
        descrizione = u"Il server di posta non offre l'autenticazione: con un nome utente impostato il messaggio "
                      u"non viene inviato senza accedere"_s;
    } else if (esito.codiceServer >= 400 && esito.codiceServer <= 599 && esito.esitoCurl != CURLE_OPERATION_TIMEDOUT) {
        // The server's number goes on unchanged because the functions in limiti.cpp judge it: 451
        // is worth another try, 550 is not. A timeout is kept out of this branch, so an earlier
        // 4xx cannot pass for the reason of the silence.
        codice = static_cast<int>(esito.codiceServer);
        if (esito.esitoCurl == CURLE_LOGIN_DENIED)
            descrizione = u"Autenticazione rifiutata dal server di posta: nome utente o password errati"_s;
        else if (esito.codiceServer == 421)
            descrizione = u"Il server di posta non è disponibile"_s;
        else
            descrizione = u"Il server di posta ha rifiutato l'invio"_s;
        descrizione +=
            u" - "_s + QString::fromUtf8(esito.rispostaServer.isEmpty() ? esito.erroreCurl : esito.rispostaServer);
    } else {
        switch (esito.esitoCurl) {
        case CURLE_COULDNT_RESOLVE_HOST:
            codice = CodiceMotore::ConnessioneFallita;
            descrizione = u"Server di posta non trovato: "_s + host;
            break;
        case CURLE_COULDNT_CONNECT:
            codice = CodiceMotore::ConnessioneFallita;
            descrizione = connessioneFallita(esito.erroreCurl, server);
            break;
        case CURLE_OPERATION_TIMEDOUT:
            codice = CodiceMotore::TempoScaduto;
            descrizione = u"Il server di posta "_s + server + u" non risponde"_s;
            break;
        case CURLE_USE_SSL_FAILED:
            codice = CodiceMotore::ConnessioneNonProtetta;
            descrizione = u"Il server di posta non offre una connessione protetta (STARTTLS): "
                          u"nome utente e password non sono stati inviati"_s;
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
            codice = CodiceMotore::CertificatoNonValido;
            descrizione = certificatoRifiutato(esito.erroreCurl);
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_SHUTDOWN_FAILED:
            codice = CodiceMotore::ErroreTls;
            descrizione = u"Connessione protetta con il server di posta non riuscita"_s;
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            // The one engine code that RispostaTemporanea() names beside the 4xx replies, so a
            // dropped connection counts as a passing trouble.
            codice = CodiceMotore::ConnessioneInterrotta;
            descrizione = u"Il server di posta ha chiuso la connessione"_s;
            break;
        case CURLE_WEIRD_SERVER_REPLY:
            codice = CodiceMotore::RispostaNonValida;
            descrizione = u"Risposta non valida dal server di posta"_s;
            break;
        case CURLE_LOGIN_DENIED:
            // Wrong credentials do not get here: a 4xx or 5xx from the server was taken by the
            // branch above, so this is a login that failed without such a reply.
            codice = CodiceMotore::ConnessioneNonProtetta;
            descrizione = u"Il server di posta non accetta l'autenticazione su questa connessione"_s;
            break;
        default:
            descrizione = u"Invio non riuscito"_s;
            break;
        }
    }
    // A refusal is certain even after the text went over, so it is tested first. Text handed over
    // without a final answer leaves it unknown whether the server took the mail: Incerta, which
    // matters to whoever would send it again.
    const ErroreMail errore = esito.mailRifiutata     ? ErroreMail::Rifiutata
                              : esito.testoConsegnato ? ErroreMail::Incerta
                                                      : ErroreMail::Sessione;
    return {codice, mascheraPassword(descrizione, password),
            mascheraPassword(QString::fromUtf8(esito.erroreCurl), password), errore};
}

// ---------------------------------------------------------------------------------------------------------------

MotoreCurl::MotoreCurl(Orologio orologio, QObject* parent) : qvMailSTMP(parent), m_orologio(std::move(orologio))
{
    // libcurl's global set-up must come before its other calls and is needed once per process,
    // however many engines are created.
    static std::once_flag iniziato;
    std::call_once(iniziato, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Defined here, where Esecutore is a complete type, as the unique_ptr needs in order to delete it;
// that deletion waits for the worker to end.
MotoreCurl::~MotoreCurl() = default;

// Joins the queue behind the mails already waiting, so it does not cut them short. Without a
// worker no mail has been sent, and there is no connection to close.
void MotoreCurl::chiudiConnessione(FineConnessione modo)
{
    if (!m_esecutore)
        return;
    Lavoro lavoro;
    lavoro.chiusura = modo;
    m_esecutore->accoda(std::move(lavoro));
}

void MotoreCurl::setLimitiTempo(std::chrono::milliseconds connessione, std::chrono::seconds silenzio)
{
    // At least 1, because libcurl reads a zero time as its default or as no limit. invia() copies
    // both values into the job, so a change counts from the next mail.
    m_limiteConnessione = std::max(connessione, std::chrono::milliseconds(1));
    m_limiteSilenzio = std::max(silenzio, std::chrono::seconds(1));
}

// The details are stored before the signal because a handler connected directly runs inside the
// emit and may read them. Code 0 means the mail or batch went through, though single recipients
// may still be refused in the list.
void MotoreCurl::consegna(const EsitoTradotto& esito, const QList<EsitoDestinatario>& esiti)
{
    setEsitiDestinatari(esiti);
    setDettaglioErrore(esito.dettaglio);
    setErroreMail(esito.errore);
    if (esito.codice == 0)
        Q_EMIT MailInviata();
    else
        Q_EMIT Errore(esito.codice, esito.descrizione);
}

void MotoreCurl::invia()
{
    // Even what fails at once is reported later, like every other outcome.
    QList<EsitoDestinatario> scartati;
    // The inner lambda copies scartati as it stands at the call, since the list dies with invia();
    // with `this` as its context, the report is dropped if the engine is destroyed first.
    const auto rifiuta = [this, &scartati](int codice, const QString& descrizione,
                                           ErroreMail errore = ErroreMail::Sessione) {
        QMetaObject::invokeMethod(
            this,
            [this, codice, descrizione, scartati, errore] {
                consegna({codice, descrizione, QString(), errore}, scartati);
            },
            Qt::QueuedConnection);
    };

    const std::optional<IndirizzoServer> indirizzo = IndirizzoServer::leggi(server());
    if (!indirizzo) {
        rifiuta(CodiceMotore::ServerNonValido, u"Server di posta non valido: \""_s + server() +
                                                   u"\". Indicare nome[:porta], smtp://nome[:porta] o "
                                                   u"smtps://nome[:porta]"_s);
        return;
    }
    const QString mittenteNetto = mittente().trimmed();
    if (!indirizzoAccettabile(mittenteNetto)) {
        rifiuta(CodiceMotore::IndirizzoNonValido, u"Indirizzo del mittente non valido: \""_s + mittente() + u'"');
        return;
    }
    Lavoro lavoro;
    ComposizioneMessaggio composizione;
    composizione.programma = programma();
    composizione.mittente = mittenteNetto;
    composizione.data = m_orologio.adesso();
    if (lotto().isEmpty()) {
        const QString destinatarioNetto = destinatario().trimmed();
        QStringList destinatari;
        if (!destinatarioNetto.isEmpty())
            destinatari.append(destinatarioNetto);
        // SkipEmptyParts drops "a;;b" but not "a; ;b", hence the second test on the trimmed part.
        for (const QString& copia : bcc().split(u';', Qt::SkipEmptyParts)) {
            if (!copia.trimmed().isEmpty())
                destinatari.append(copia.trimmed());
        }
        if (destinatari.isEmpty()) {
            rifiuta(CodiceMotore::NessunDestinatario, u"Nessun destinatario per l'email"_s);
            return;
        }
        // An address that cannot go on the wire is refused alone, like one the server refuses.
        SessioneSmtp::Busta busta;
        QStringList indirizzi;
        for (const QString& d : std::as_const(destinatari)) {
            if (indirizzoAccettabile(d)) {
                // Address and envelope entry are added together, which keeps answer i tied to
                // address i.
                indirizzi.append(d);
                busta.destinatari.append('<' + d.toUtf8() + '>');
            } else {
                // Positions 0, 1, 2 and so on put the rejected addresses at the head of the
                // outcomes, where they are reported even if the session fails before any recipient
                // is answered.
                lavoro.posizioniScartati.append(scartati.size());
                scartati.append({d, CodiceMotore::IndirizzoNonValido, u"Indirizzo del destinatario non valido"_s});
            }
        }
        if (indirizzi.isEmpty()) {
            rifiuta(CodiceMotore::IndirizzoNonValido,
                    u"Indirizzo del destinatario non valido: \""_s + scartati.constFirst().indirizzo + u'"',
                    ErroreMail::Rifiutata);
            return;
        }
        busta.mittente = '<' + mittenteNetto.toUtf8() + '>';
        composizione.oggetto = oggetto();
        composizione.testo = testo();
        composizione.contenuto = contenuto();
        // Only this address is given to the message; the bcc ones stay in the envelope, so the
        // recipients do not see each other.
        composizione.destinatario = destinatarioNetto;
        composizione.messageId = messageId();
        busta.messaggio = composizione.componi();
        lavoro.buste.append(std::move(busta));
        lavoro.indirizzi.append(indirizzi);
    } else {
        // Each e-mail's addresses are checked alone: one that cannot go on the wire is refused, the others go.
        lavoro.lotto = true;
        for (qsizetype i = 0; i < lotto().size(); ++i) {
            const MailPersonale& mail = lotto().at(i);
            const QString destinatarioMail = mail.destinatario.trimmed();
            // The envelope sender can differ for each mail; the sender given to the message stays
            // the engine's own.
            const QString busta = mail.mittenteBusta.trimmed().isEmpty() ? mittenteNetto : mail.mittenteBusta.trimmed();
            if (!indirizzoAccettabile(destinatarioMail) || !indirizzoAccettabile(busta)) {
                lavoro.posizioniScartati.append(i);
                scartati.append(!indirizzoAccettabile(destinatarioMail)
                                    ? EsitoDestinatario{mail.destinatario, CodiceMotore::IndirizzoNonValido,
                                                        u"Indirizzo del destinatario non valido"_s}
                                    : EsitoDestinatario{mail.destinatario, CodiceMotore::IndirizzoNonValido,
                                                        u"Indirizzo del mittente non valido: \""_s + busta + u'"'});
                continue;
            }
            // One composizione serves the whole batch, with sender, programme and date in common.
            // A field that differs between mails must be assigned in every round, or the previous
            // recipient's value would go out with the next mail.
            composizione.destinatario = destinatarioMail;
            composizione.oggetto = mail.oggetto;
            composizione.contenuto = mail.contenuto;
            composizione.messageId = mail.messageId;
            composizione.uscita = mail.uscita;
            lavoro.buste.append(
                {'<' + busta.toUtf8() + '>', {'<' + destinatarioMail.toUtf8() + '>'}, composizione.componi()});
            lavoro.indirizzi.append({destinatarioMail});
        }
        if (lavoro.buste.isEmpty()) {
            // Code 0 although nothing was sent: the batch ends as MailInviata and each mail's
            // refusal is in its own outcome.
            rifiuta(0, QString());
            return;
        }
    }
    lavoro.scartati = scartati;

    // libcurl takes the path of an SMTP URL as the name for the greeting.
    lavoro.accesso.rete.url =
        UrlServer(indirizzo->tlsImmediato ? "smtps" : "smtp", indirizzo->host, indirizzo->porta) + NomeHelo().toUtf8();
    lavoro.host = indirizzo->host;
    lavoro.porta = indirizzo->porta;
    lavoro.accesso.utente = utente().trimmed().toUtf8();
    lavoro.accesso.password = password().toUtf8();
    // Credentials travel only inside TLS; the loopback never leaves the machine.
    const bool chiaroConsentito = indirizzo->loopback() && m_chiaroSuLoopback;
    // ALL fails the transfer when TLS cannot be had, TRY goes on in clear. With a user name and a
    // remote server it is ALL; without a user name, or on the loopback with m_chiaroSuLoopback
    // set, it is TRY, unless the scheme was smtps.
    lavoro.accesso.rete.usaTls = indirizzo->tlsImmediato || (!lavoro.accesso.utente.isEmpty() && !chiaroConsentito)
                                     ? CURLUSESSL_ALL
                                     : CURLUSESSL_TRY;
    lavoro.accesso.rete.limiteConnessioneMs = static_cast<long>(m_limiteConnessione.count());
    lavoro.accesso.rete.limiteSilenzioS = static_cast<long>(m_limiteSilenzio.count());

    // Created at the first mail that passes the checks, so an engine that never sends has no
    // thread, and kept afterwards so the next mail can find the connection still open.
    if (!m_esecutore)
        m_esecutore = std::make_unique<Esecutore>(this);
    m_esecutore->accoda(std::move(lavoro));
}

// With a parent given, the returned pointer must be destroyed before that parent, since a QObject
// deletes its children too.
std::unique_ptr<qvMailSTMP> CreaMotorePosta(Orologio orologio, QObject* parent)
{
    auto motore = std::make_unique<MotoreCurl>(std::move(orologio), parent);
    motore->setProgramma(u"Nembrola"_s);
    return motore;
}
