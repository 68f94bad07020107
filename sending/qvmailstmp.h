#pragma once

#include "util/orologio.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// What the server answered for one recipient: a 2xx code when it took it.
struct EsitoDestinatario
{
    QString indirizzo;
    int codice = 0;
    QString risposta;

    bool accettato() const { return codice >= 200 && codice < 300; }
};

// What an Errore of the engine says of the recipients the server did not answer one by one.
enum class ErroreMail {
    Sessione,  // the session failed before the mail was handed over (the server field, the connection, TLS, the
               // greeting, the login, the sender at MAIL FROM, a 421, a break): none of them was refused
    Rifiutata, // the server refused the mail itself (DATA or its text): refused for all of them
    Incerta    // the whole text went and the server fell silent: nobody knows whether it took the mail
};

// One e-mail of a batch (qvMailSTMP::setLotto): to one recipient, with a text of its own.
struct MailPersonale
{
    QString destinatario;  // in the envelope and in the To header
    QString mittenteBusta; // the envelope's sender (MAIL FROM); empty: mittente()
    QString messageId;     // without the angle brackets
    QString oggetto;
    QByteArray contenuto; // the body as ContenutoMime builds it
    QString uscita;       // the mailto: URL of its List-Unsubscribe header; empty: the list's own
};

// How the engine leaves the server when the sends are over for now.
enum class FineConnessione {
    Congedo,  // QUIT, and its reply awaited a moment: the end of a send, of a test
    Immediata // at once: a cancel
};

// The mail engine: one e-mail per call of invia, from mittente to destinatario (when set) and to every
// address of bcc (";"-separated) as blind copies, through server, logging in with utente and password
// when utente is not empty. invia returns at once; exactly one of the two signals follows, later, on
// the thread that owns the engine. Every value set stays in place after invia.
class qvMailSTMP : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const QString& programma() const { return m_programma; }
    void setProgramma(const QString& v) { m_programma = v; }
    const QString& oggetto() const { return m_oggetto; }
    void setOggetto(const QString& v) { m_oggetto = v; }
    const QString& testo() const { return m_testo; }
    void setTesto(const QString& v) { m_testo = v; }
    // The body as ContenutoMime builds it, for a formatted text or one with attachments: it goes in place of
    // testo. Shared, not copied, by every e-mail.
    const QByteArray& contenuto() const { return m_contenuto; }
    void setContenuto(const QByteArray& v) { m_contenuto = v; }
    const QString& server() const { return m_server; }
    void setServer(const QString& v) { m_server = v; }
    const QString& mittente() const { return m_mittente; }
    void setMittente(const QString& v) { m_mittente = v; }
    const QString& destinatario() const { return m_destinatario; }
    void setDestinatario(const QString& v) { m_destinatario = v; }
    const QString& utente() const { return m_utente; }
    void setUtente(const QString& v) { m_utente = v; }
    const QString& password() const { return m_password; }
    void setPassword(const QString& v) { m_password = v; }
    const QString& bcc() const { return m_bcc; }
    void setBcc(const QString& v) { m_bcc = v; }
    // The Message-ID of the mail, without the angle brackets, as NuovoMessageId makes it; empty: a new one for
    // each mail. A caller that sets it can tell later which of its mails a bounce quotes.
    const QString& messageId() const { return m_messageId; }
    void setMessageId(const QString& v) { m_messageId = v; }

    // A batch: when not empty, invia sends these e-mails, one after the other on one connection, in place of the one
    // e-mail the values above describe (mittente, server, login and programma still apply). esitiDestinatari then
    // holds, in the batch's order, the server's last answer to each e-mail that got one: 250 once it took the
    // text, or the refusal of its recipient, of its sender or of its text. MailInviata follows when every e-mail
    // got an answer; Errore when the session failed first, the e-mails without an answer sharing its outcome (the
    // first of them, with erroreMail() Incerta, is the one whose text went without an answer; the others were not
    // offered).
    const QList<MailPersonale>& lotto() const { return m_lotto; }
    void setLotto(QList<MailPersonale> v) { m_lotto = std::move(v); }

    virtual void invia() = 0;
    // The connection kept for the next invia ends, after any invia still in flight; the next invia opens a new
    // one. No signal follows.
    virtual void chiudiConnessione(FineConnessione modo) { Q_UNUSED(modo); }

    // The recipients of the last invia that the engine can tell apart, each with the server's answer to it,
    // in the order of bcc; set when its event arrives. A recipient refused while others were taken does not
    // make the mail fail. Those missing (all, for an engine that cannot tell them apart, or when the
    // connection failed first) share the outcome of the event.
    const QList<EsitoDestinatario>& esitiDestinatari() const { return m_esitiDestinatari; }

    // The technical words behind the last Errore (the library's own, in English), for the log only; empty when
    // the engine has none.
    const QString& dettaglioErrore() const { return m_dettaglioErrore; }
    // What the last Errore says of the recipients missing from esitiDestinatari.
    ErroreMail erroreMail() const { return m_erroreMail; }

protected:
    void setEsitiDestinatari(QList<EsitoDestinatario> esiti) { m_esitiDestinatari = std::move(esiti); }
    void setDettaglioErrore(const QString& dettaglio) { m_dettaglioErrore = dettaglio; }
    void setErroreMail(ErroreMail errore) { m_erroreMail = errore; }

Q_SIGNALS:
    void Errore(int codice, const QString& descrizione);
    void MailInviata();

private:
    QString m_programma;
    QString m_oggetto;
    QString m_testo;
    QByteArray m_contenuto;
    QString m_server;
    QString m_mittente;
    QString m_destinatario;
    QString m_utente;
    QString m_password;
    QString m_bcc;
    QString m_messageId;
    QList<MailPersonale> m_lotto;
    QList<EsitoDestinatario> m_esitiDestinatari;
    QString m_dettaglioErrore;
    ErroreMail m_erroreMail = ErroreMail::Sessione;
};

// A new Message-ID, without the angle brackets: unique, on the domain of the sender's address.
QString NuovoMessageId(const QString& mittente);

// The program's engine: SMTP through libcurl; the Date header of each mail is the clock's time of sending.
std::unique_ptr<qvMailSTMP> CreaMotorePosta(Orologio orologio, QObject* parent = nullptr);
