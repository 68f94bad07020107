#pragma once

#include "net/rete.h"
#include "sending/qvmailstmp.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <utility>

// What one transfer ended with, as libcurl and the server gave it.
struct EsitoTrasferimento
{
    int esitoCurl = 0;         // CURLcode
    long codiceServer = 0;     // the server's last reply code
    QByteArray rispostaServer; // the server's last refusal (4xx, 5xx), or its reply to the text, as it wrote it
    QByteArray erroreCurl;     // libcurl's own words for a failure
    QList<std::pair<int, QByteArray>> risposteRcpt; // the server's reply to each recipient, in order
    bool autenticazioneNonOfferta = false;          // a user name was set and the server offered no login
    bool connessioneRiusata = false;                // the transfer ran on a connection kept from an earlier one
    bool mailFromRifiutato = false;                 // the server refused MAIL: nothing of the mail was offered
    // The server refused this mail (every recipient, DATA, or the text), not the session: the refusal is theirs.
    bool mailRifiutata = false;
    // The whole text went and the server fell silent: nobody knows whether it took the mail.
    bool testoConsegnato = false;
};

// One connection to the SMTP server, kept across mails. libcurl makes it (connection and its time-out, the
// greeting, EHLO, STARTTLS or TLS from the start with the certificate checked, the login) and hands it over;
// the mail transaction is ours, so that when the server offers PIPELINING (RFC 2920) the envelope goes in one
// round trip: MAIL, every RCPT and DATA written together, the replies read in order. Without it, one command
// at a time. Used by one thread.
class SessioneSmtp
{
public:
    // What a connection is made with: a kept one serves a mail only when these are the same.
    struct Accesso
    {
        ParametriRete rete;
        QByteArray utente;
        QByteArray password;
        bool operator==(const Accesso&) const = default;
    };

    // `fermo` cancels whatever is waiting for the server, within a tenth of a second. Destroyed, the session
    // ends its connection as chiudi does: at once when stopped, with QUIT otherwise.
    explicit SessioneSmtp(const std::atomic<bool>& fermo);
    ~SessioneSmtp();
    SessioneSmtp(const SessioneSmtp&) = delete;
    SessioneSmtp& operator=(const SessioneSmtp&) = delete;

    // One mail: `mittente` and each of `destinatari` in the envelope's form, "<address>"; `messaggio` with CRLF
    // line ends.
    struct Busta
    {
        QByteArray mittente;
        QList<QByteArray> destinatari;
        QByteArray messaggio;
    };

    // The mails one after the other on the kept connection when it was made the same way, unless `nuova`; on a new
    // one otherwise. With PIPELINING the next mail's envelope goes with the previous one's text, so that a mail
    // costs one round trip; with CHUNKING too (RFC 3030) several mails go whole, each text in one BDAT, without
    // waiting for any reply. The outcome of each mail in order, up to the first that ended the connection (a
    // break, a 421, a 4xx to MAIL, or any refusal of the last mail); a mail refused before that leaves the
    // connection to the next one.
    QList<EsitoTrasferimento> invia(const Accesso& accesso, const QList<Busta>& buste, bool nuova);

    // One reply of the server.
    struct Risposta
    {
        int codice = 0;  // 0: none came (the outcome says why)
        QByteArray riga; // its last line, as the server wrote it
        bool positiva() const { return codice >= 200 && codice < 400; }
    };

    // Ends the kept connection, if any. With Congedo the server hears QUIT and has two seconds at most to
    // answer (RFC 5321 wants the client to say it before closing), and TLS is closed as TLS wants; a connection
    // that may be out of step with the server, or a stop, ends at once.
    void chiudi(FineConnessione modo);

private:
    struct Connessione;
    bool apri(const Accesso& accesso, EsitoTrasferimento& esito);
    // What a mail leaves to the next one on the connection.
    struct Seguito
    {
        bool scritta = false;  // its envelope went after this mail's text (PIPELINING)
        bool azzera = false;   // this mail was refused before its text: RSET first
        bool inBlocco = false; // the mails went whole with BDAT (CHUNKING): the reply to BDAT is the text's
    };
    // The transaction of one mail; `prossima`, the next one, null for the last. False when the connection ended.
    bool transazione(const Busta& busta, const Busta* prossima, Seguito& seguito, EsitoTrasferimento& esito);
    // The mail refused by `risposta`: the connection is dropped (with QUIT, unless the server is closing it: 421)
    // when `chiudere`. Or the mail ended by a connection that broke, went silent or was stopped: it is dropped.
    void rifiutata(EsitoTrasferimento& esito, const Risposta& risposta, bool chiudere);
    void interrotta(EsitoTrasferimento& esito, const QList<Risposta>& risposte);

    const std::atomic<bool>& m_fermo;
    std::unique_ptr<Connessione> m_connessione;
};
