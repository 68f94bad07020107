#include "sending/sessionesmtp.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

using Cronometro = std::chrono::steady_clock;

// How often a wait for the server looks whether it should stop.
constexpr int PassoAttesaMs = 100;
// How long the server has to answer QUIT: a goodbye is not worth waiting for.
constexpr std::chrono::seconds AttesaCongedo(2);

// What the connection's EHLO offered. After STARTTLS the server says it all again: the last EHLO counts.
struct Offerta
{
    bool pipelining = false;
    bool blocchi = false; // CHUNKING: BDAT
    bool autenticazione = false;
    bool utf8 = false;
};

// What is followed of libcurl's part of the dialogue: the EHLO reply and the server's last refusal. Of what we
// send only the command word is looked at: nothing else (AUTH included) is kept.
struct Osservazione
{
    Offerta offerta;
    bool attesaEhlo = false;
    QByteArray ultimoRifiuto;
};

int osserva(CURL*, curl_infotype tipo, char* dati, size_t dimensione, void* utente)
{
    auto* o = static_cast<Osservazione*>(utente);
    const QByteArrayView riga(dati, static_cast<qsizetype>(dimensione));
    if (tipo == CURLINFO_HEADER_OUT) {
        o->attesaEhlo = riga.startsWith("EHLO ");
        if (o->attesaEhlo)
            o->offerta = Offerta();
    } else if (tipo == CURLINFO_HEADER_IN && riga.size() >= 3) {
        if (riga[0] == '4' || riga[0] == '5')
            o->ultimoRifiuto = riga.toByteArray().trimmed();
        if (o->attesaEhlo) {
            const QByteArray parola =
                riga.sliced(std::min<qsizetype>(4, riga.size())).toByteArray().trimmed().toUpper();
            if (parola.startsWith("AUTH ") || parola.startsWith("AUTH="))
                o->offerta.autenticazione = true;
            else if (parola == "PIPELINING")
                o->offerta.pipelining = true;
            else if (parola == "CHUNKING")
                o->offerta.blocchi = true;
            else if (parola == "SMTPUTF8")
                o->offerta.utf8 = true;
            o->attesaEhlo = riga.size() > 3 && riga[3] == '-';
        }
    }
    return 0;
}

int controllaInterruzione(void* utente, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(utente)->load() ? 1 : 0;
}

// The data as SMTP carries it: a line that begins with a dot gets one more, and a lone dot ends it.
QByteArray datiDaInviare(const QByteArray& messaggio)
{
    QByteArray uscita;
    uscita.reserve(messaggio.size() + messaggio.size() / 64 + 5);
    qsizetype inizio = 0;
    while (inizio < messaggio.size()) {
        qsizetype fine = messaggio.indexOf("\r\n", inizio);
        fine = fine < 0 ? messaggio.size() : fine + 2;
        if (messaggio[inizio] == '.')
            uscita += '.';
        uscita.append(messaggio.constData() + inizio, fine - inizio);
        inizio = fine;
    }
    if (!uscita.isEmpty() && !uscita.endsWith("\r\n"))
        uscita += "\r\n";
    return uscita + ".\r\n";
}

bool soloAscii(const QByteArray& testo)
{
    return std::all_of(testo.cbegin(), testo.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The envelope of a mail as it goes: MAIL, every RCPT, DATA; SMTPUTF8 when an address needs it and the server
// offers it. In one block (CHUNKING), the last is BDAT with the whole text.
QList<QByteArray> comandiBusta(const SessioneSmtp::Busta& busta, bool utf8Offerto, bool inBlocco = false)
{
    const bool utf8 =
        utf8Offerto && !(soloAscii(busta.mittente) && std::all_of(busta.destinatari.cbegin(), busta.destinatari.cend(),
                                                                  [](const QByteArray& d) { return soloAscii(d); }));
    QList<QByteArray> comandi;
    comandi.reserve(busta.destinatari.size() + 2);
    comandi.append("MAIL FROM:" + busta.mittente + (utf8 ? " SMTPUTF8" : "") + "\r\n");
    for (const QByteArray& d : busta.destinatari)
        comandi.append("RCPT TO:" + d + "\r\n");
    if (inBlocco)
        comandi.append("BDAT " + QByteArray::number(busta.messaggio.size()) + " LAST\r\n" + busta.messaggio);
    else
        comandi.append("DATA\r\n");
    return comandi;
}

} // namespace

struct SessioneSmtp::Connessione
{
    Connessione(const Accesso& modo, const std::atomic<bool>& stop)
        : accesso(modo), fermo(stop), limiteSilenzio(modo.rete.limiteSilenzioS)
    {}

    enum class Attesa { Pronta, Fermata, Scaduta, Rotta };

    // Waits for the socket at most the silence limit, in short slices so that a stop is seen.
    Attesa attendi(short eventi) const
    {
        const auto fine = Cronometro::now() + limiteSilenzio;
        for (;;) {
            if (fermo)
                return Attesa::Fermata;
            pollfd p{presa, eventi, 0};
            const int pronti = ::poll(&p, 1, PassoAttesaMs);
            if (pronti > 0)
                return Attesa::Pronta;
            if (pronti < 0 && errno != EINTR)
                return Attesa::Rotta;
            if (Cronometro::now() >= fine)
                return Attesa::Scaduta;
        }
    }

    // The outcome of a wait that did not end with the socket ready, as libcurl would have told it.
    void guasto(Attesa attesa, CURLcode rotta, EsitoTrasferimento& esito) const
    {
        switch (attesa) {
        case Attesa::Fermata:
            esito.esitoCurl = CURLE_ABORTED_BY_CALLBACK;
            esito.erroreCurl = "Operation aborted by callback";
            break;
        case Attesa::Scaduta:
            esito.esitoCurl = CURLE_OPERATION_TIMEDOUT;
            esito.erroreCurl =
                "No answer from the server in " + QByteArray::number(qint64(limiteSilenzio.count())) + " seconds";
            break;
        case Attesa::Rotta:
        case Attesa::Pronta:
            esito.esitoCurl = rotta;
            esito.erroreCurl = rotta == CURLE_SEND_ERROR ? "Failure when sending data to the server"
                                                         : "Connection closed by the server";
            break;
        }
    }

    bool scrivi(const QByteArray& dati, EsitoTrasferimento& esito)
    {
        qsizetype fatto = 0;
        while (fatto < dati.size()) {
            size_t scritti = 0;
            const CURLcode r =
                curl_easy_send(curl.get(), dati.constData() + fatto, size_t(dati.size() - fatto), &scritti);
            if (r == CURLE_AGAIN) {
                if (const Attesa a = attendi(POLLOUT); a != Attesa::Pronta) {
                    guasto(a, CURLE_SEND_ERROR, esito);
                    return false;
                }
                continue;
            }
            if (r != CURLE_OK) {
                guasto(Attesa::Rotta, CURLE_SEND_ERROR, esito);
                return false;
            }
            fatto += qsizetype(scritti);
        }
        return true;
    }

    // One whole reply, all its lines; nothing (code 0) when the connection broke, went silent or was stopped.
    SessioneSmtp::Risposta leggi(EsitoTrasferimento& esito)
    {
        for (;;) {
            qsizetype capo;
            while ((capo = letti.indexOf('\n')) >= 0) {
                const QByteArray riga = letti.first(capo + 1).trimmed();
                letti.remove(0, capo + 1);
                const bool numerica = riga.size() >= 3 && std::all_of(riga.cbegin(), riga.cbegin() + 3,
                                                                      [](char c) { return c >= '0' && c <= '9'; });
                if (!numerica || (riga.size() > 3 && riga[3] != ' ' && riga[3] != '-')) {
                    esito.esitoCurl = CURLE_WEIRD_SERVER_REPLY;
                    esito.erroreCurl = "Got unexpected SMTP reply: " + riga.left(200);
                    return {};
                }
                if (riga.size() == 3 || riga[3] == ' ')
                    return {riga.first(3).toInt(), riga};
            }
            char blocco[16384];
            size_t ricevuti = 0;
            const CURLcode r = curl_easy_recv(curl.get(), blocco, sizeof blocco, &ricevuti);
            if (r == CURLE_AGAIN) {
                if (const Attesa a = attendi(POLLIN); a != Attesa::Pronta) {
                    guasto(a, CURLE_RECV_ERROR, esito);
                    return {};
                }
                continue;
            }
            if (r != CURLE_OK || ricevuti == 0) {
                guasto(Attesa::Rotta, r == CURLE_OK ? CURLE_GOT_NOTHING : CURLE_RECV_ERROR, esito);
                return {};
            }
            letti.append(blocco, qsizetype(ricevuti));
        }
    }

    // A kept connection the server has not closed nor spoken on (a 421 before closing) since its last reply.
    bool ancoraViva()
    {
        if (!letti.isEmpty())
            return false;
        pollfd p{presa, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return true;
        // Readable: TLS's own records are taken by the read and leave nothing; anything else ends it.
        char blocco[512];
        size_t ricevuti = 0;
        return curl_easy_recv(curl.get(), blocco, sizeof blocco, &ricevuti) == CURLE_AGAIN;
    }

    const Accesso accesso;
    const std::atomic<bool>& fermo;
    std::chrono::seconds limiteSilenzio;
    ManigliaCurl curl;
    curl_socket_t presa = CURL_SOCKET_BAD;
    Offerta offerta;
    QByteArray letti; // read and not yet taken as a reply
};

SessioneSmtp::SessioneSmtp(const std::atomic<bool>& fermo) : m_fermo(fermo) {}

SessioneSmtp::~SessioneSmtp()
{
    chiudi(m_fermo ? FineConnessione::Immediata : FineConnessione::Congedo);
}

void SessioneSmtp::rifiutata(EsitoTrasferimento& esito, const Risposta& risposta, bool chiudere)
{
    esito.esitoCurl = CURLE_SEND_ERROR;
    esito.codiceServer = risposta.codice;
    esito.rispostaServer = risposta.riga;
    // Every reply is read: the dialogue is in step, and the server hears the goodbye.
    if (chiudere)
        chiudi(risposta.codice == 421 ? FineConnessione::Immediata : FineConnessione::Congedo);
}

void SessioneSmtp::interrotta(EsitoTrasferimento& esito, const QList<Risposta>& risposte)
{
    if (!risposte.isEmpty())
        esito.codiceServer = risposte.constLast().codice;
    chiudi(FineConnessione::Immediata);
}

void SessioneSmtp::chiudi(FineConnessione modo)
{
    if (!m_connessione)
        return;
    Connessione& c = *m_connessione;
    if (modo == FineConnessione::Congedo && !m_fermo) {
        // What the server answers changes nothing; a silent one costs the short wait only.
        EsitoTrasferimento ignorato;
        c.limiteSilenzio = std::min(c.limiteSilenzio, AttesaCongedo);
        if (c.scrivi("QUIT\r\n", ignorato))
            c.leggi(ignorato);
    } else if (c.presa != CURL_SOCKET_BAD) {
        // Shut down, so that closing the handle writes nothing more, not even TLS's goodbye.
        ::shutdown(c.presa, SHUT_RDWR);
    }
    // The handle closes TLS with its close_notify when the socket is still open.
    m_connessione.reset();
}

bool SessioneSmtp::apri(const Accesso& accesso, EsitoTrasferimento& esito)
{
    auto connessione = std::make_unique<Connessione>(accesso, m_fermo);
    connessione->curl.reset(curl_easy_init());
    CURL* curl = connessione->curl.get();
    if (!curl) {
        esito.esitoCurl = CURLE_OUT_OF_MEMORY;
        return false;
    }
    Osservazione osservazione;
    char erroreCurl[CURL_ERROR_SIZE] = {};
    ApplicaParametriRete(curl, accesso.rete);
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    if (!accesso.utente.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, accesso.utente.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, accesso.password.constData());
    }
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, controllaInterruzione);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &m_fermo);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, osserva);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &osservazione);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, erroreCurl);
    const CURLcode r = curl_easy_perform(curl);
    // Nothing of this call is left in the handle: the password, the buffers on this stack.
    curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &esito.codiceServer);
    esito.rispostaServer = osservazione.ultimoRifiuto;
    if (r != CURLE_OK) {
        esito.esitoCurl = r;
        esito.erroreCurl = QByteArray(erroreCurl[0] ? erroreCurl : curl_easy_strerror(r));
        return false;
    }
    if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &connessione->presa) != CURLE_OK ||
        connessione->presa == CURL_SOCKET_BAD) {
        esito.esitoCurl = CURLE_COULDNT_CONNECT;
        esito.erroreCurl = "No socket after the connection";
        return false;
    }
    connessione->offerta = osservazione.offerta;
    m_connessione = std::move(connessione);
    return true;
}

QList<EsitoTrasferimento> SessioneSmtp::invia(const Accesso& accesso, const QList<Busta>& buste, bool nuova)
{
    EsitoTrasferimento esito;
    if (m_connessione && !m_connessione->ancoraViva())
        chiudi(FineConnessione::Immediata);
    else if (m_connessione && (nuova || !(m_connessione->accesso == accesso)))
        chiudi(FineConnessione::Congedo);
    const bool riusata = m_connessione != nullptr;
    esito.connessioneRiusata = riusata;
    if (!m_connessione && !apri(accesso, esito))
        return {esito};

    // With a user name set the mail goes only after a login: libcurl goes on without one when the server
    // offers no AUTH.
    if (!accesso.utente.isEmpty() && !m_connessione->offerta.autenticazione) {
        esito.autenticazioneNonOfferta = true;
        esito.esitoCurl = CURLE_LOGIN_DENIED;
        esito.erroreCurl = "The server offers no AUTH";
        chiudi(FineConnessione::Congedo);
        return {esito};
    }

    // With CHUNKING every mail goes whole, envelope and text, without waiting for any reply: each after the
    // first begins with RSET, so that a refused one leaves nothing to the next. Then the replies are read in order.
    Connessione& c = *m_connessione;
    const bool inBlocco = c.offerta.blocchi && c.offerta.pipelining && buste.size() > 1;
    const auto scriviIntera = [&](qsizetype i) {
        return c.scrivi((i > 0 ? "RSET\r\n" : "") + comandiBusta(buste.at(i), c.offerta.utf8, true).join(), esito);
    };
    qsizetype scritte = 0;
    while (inBlocco && scritte < buste.size() && scriviIntera(scritte))
        ++scritte;

    QList<EsitoTrasferimento> esiti;
    esiti.reserve(buste.size());
    Seguito seguito;
    for (qsizetype i = 0; i < buste.size(); ++i) {
        EsitoTrasferimento esitoMail;
        esitoMail.connessioneRiusata = riusata || i > 0;
        // The mails written whole before a write failed have their replies read first: the server may have taken
        // them.
        if (inBlocco && i == scritte) {
            esitoMail.esitoCurl = esito.esitoCurl;
            esitoMail.erroreCurl = esito.erroreCurl;
            interrotta(esitoMail, {});
            esiti.append(std::move(esitoMail));
            break;
        }
        if (inBlocco)
            seguito = {true, i > 0, true};
        const bool continua =
            transazione(buste.at(i), i + 1 < buste.size() ? &buste.at(i + 1) : nullptr, seguito, esitoMail);
        esiti.append(std::move(esitoMail));
        if (!continua)
            break;
    }
    return esiti;
}

bool SessioneSmtp::transazione(const Busta& busta, const Busta* prossima, Seguito& seguito, EsitoTrasferimento& esito)
{
    Connessione& c = *m_connessione;
    const bool inBlocco = seguito.inBlocco;
    const QList<QByteArray> comandi = comandiBusta(busta, c.offerta.utf8, inBlocco);
    const qsizetype destinatari = busta.destinatari.size();

    // Each reply in the order of the commands. A broken connection, or a reply that ends the session (421),
    // ends the reading.
    QList<Risposta> risposte;
    const auto leggiFinoA = [&](qsizetype quante) {
        while (risposte.size() < quante) {
            const Risposta risposta = c.leggi(esito);
            if (risposta.codice == 0)
                return false;
            risposte.append(risposta);
            if (risposta.codice == 421)
                return false;
        }
        return true;
    };
    // After a mail refused before its text the server still holds its sender: RSET clears it, in the same write
    // as the envelope when pipelining.
    const QByteArray azzera = seguito.azzera ? "RSET\r\n" : "";
    bool inPasso = true;
    if (c.offerta.pipelining)
        inPasso = seguito.scritta || c.scrivi(azzera + comandi.join(), esito);
    else if (!azzera.isEmpty())
        inPasso = c.scrivi(azzera, esito);
    if (inPasso && !azzera.isEmpty()) {
        const Risposta risposta = c.leggi(esito);
        if (risposta.codice == 0) {
            inPasso = false;
        } else if (!risposta.positiva()) {
            rifiutata(esito, risposta, true);
            return false;
        }
    }
    seguito = Seguito();
    if (inPasso && c.offerta.pipelining) {
        leggiFinoA(comandi.size());
    } else if (inPasso) {
        // One command at a time: nothing after a refused MAIL, no DATA without a recipient.
        for (qsizetype i = 0; i < comandi.size(); ++i) {
            if (i == comandi.size() - 1 &&
                std::none_of(risposte.cbegin() + 1, risposte.cend(), std::mem_fn(&Risposta::positiva)))
                break;
            if (!c.scrivi(comandi.at(i), esito) || !leggiFinoA(i + 1) || !risposte.constFirst().positiva())
                break;
        }
    }
    for (qsizetype i = 1; i <= destinatari && i < risposte.size(); ++i)
        esito.risposteRcpt.append({risposte.at(i).codice, risposte.at(i).riga});
    if (esito.esitoCurl != CURLE_OK) {
        // In one block the text went with the envelope: a server fallen silent may have taken it.
        esito.testoConsegnato = inBlocco && esito.esitoCurl == CURLE_OPERATION_TIMEDOUT;
        interrotta(esito, risposte);
        return false;
    }

    const bool ultima = prossima == nullptr;
    const Risposta& mail = risposte.constFirst();
    if (!mail.positiva()) {
        // What followed a refused MAIL in the pipeline (503) says nothing of the recipients. A 4xx is the
        // connection's limit rather than the sender's: the connection ends, and a new one may take the mail.
        esito.risposteRcpt.clear();
        esito.mailFromRifiutato = true;
        rifiutata(esito, mail, ultima || mail.codice < 500);
        return m_connessione != nullptr;
    }
    // A 421 to BDAT is the text's answer, as after DATA.
    if (risposte.constLast().codice == 421 && !(inBlocco && risposte.size() == comandi.size())) {
        rifiutata(esito, risposte.constLast(), true);
        return false;
    }
    // From here on a refusal is the mail's own, not the session's.
    esito.mailRifiutata = true;
    seguito.azzera = true;
    if (std::none_of(risposte.cbegin() + 1, risposte.cbegin() + 1 + destinatari, std::mem_fn(&Risposta::positiva))) {
        // A server that answers the pipelined DATA with 354 all the same waits for a text: out of step.
        if (risposte.size() > destinatari + 1 && risposte.constLast().codice == 354)
            chiudi(FineConnessione::Immediata);
        rifiutata(esito, risposte.at(destinatari), ultima);
        return m_connessione != nullptr;
    }
    const Risposta& dati = risposte.at(destinatari + 1);
    if (dati.codice != 354 && !inBlocco) {
        rifiutata(esito, dati, ultima);
        return m_connessione != nullptr;
    }
    esito.mailRifiutata = false;
    seguito.azzera = false;
    Risposta fine = dati;
    if (!inBlocco) {
        // With PIPELINING the next mail's envelope follows this text at once: its replies come after this one's.
        seguito.scritta = prossima && c.offerta.pipelining;
        const QByteArray testo = datiDaInviare(busta.messaggio) +
                                 (seguito.scritta ? comandiBusta(*prossima, c.offerta.utf8).join() : QByteArray());
        if (!c.scrivi(testo, esito)) {
            interrotta(esito, risposte);
            return false;
        }
        fine = c.leggi(esito);
    }
    if (fine.codice == 0) {
        // A server that took the mail says so before it closes; one that falls silent may have taken it.
        esito.testoConsegnato = esito.esitoCurl == CURLE_OPERATION_TIMEDOUT;
        interrotta(esito, risposte);
        return false;
    }
    esito.rispostaServer = fine.riga;
    esito.mailRifiutata = !fine.positiva();
    if (!fine.positiva()) {
        rifiutata(esito, fine, ultima || fine.codice == 421);
        return m_connessione != nullptr;
    }
    esito.codiceServer = fine.codice;
    return true;
}
