#pragma once

#include "util/orologio.h"

#include <QObject>
#include <QString>

#include <memory>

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

    virtual void invia() = 0;

Q_SIGNALS:
    void Errore(int codice, const QString& descrizione);
    void MailInviata();

private:
    QString m_programma;
    QString m_oggetto;
    QString m_testo;
    QString m_server;
    QString m_mittente;
    QString m_destinatario;
    QString m_utente;
    QString m_password;
    QString m_bcc;
};

// The program's engine: SMTP through libcurl; the Date header of each mail is the clock's time of sending.
std::unique_ptr<qvMailSTMP> CreaMotorePosta(Orologio orologio, QObject* parent = nullptr);
