#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>

// The script's path comes from CMake; without it, it is found beside this file's folder.

// A real SMTP server for the tests: tests/sending/server_smtp.py on 127.0.0.1, on a free port, saving every
// message it accepts in a temporary folder of its own. Stopped when the object goes.
//
//     ServerSmtp server;
//     QVERIFY(server.start({u"--rifiuta-rcpt"_s, u"b@x.it"_s}));
//     motore.setServer(server.indirizzo());
//     ... QCOMPARE(server.messaggi().size(), 1);
//
// Options of start(): --starttls CERT KEY, --smtps CERT KEY, --auth USER:PASSWORD (with --mittente-utente: 553 for a
// sender other than USER, as a provider's submission service), --rifiuta-rcpt ADDRESS
// (repeatable), --rinvia-rcpt ADDRESS (450), --rifiuta-data, --muto (accepts and never answers), --refuse-greeting
// CODE; a provider's limits: --chiudi-dopo N (421 and close after N mails on a connection), --limite-messaggi N
// (452 at MAIL after N mails on a connection, left open), --max-rcpt K (452 beyond K recipients; with
// --max-rcpt-con-rifiutati the refused ones count towards K), --rinvia-messaggi M (451 for the first M mails),
// --limite-finestra MAILS SECONDS (450 at MAIL over the cap); and the faults
// built by risposta(), silenzio(), resetInData(), tlsRotto(), limited to some connections or mail
// transactions by solo() (--pipelining and --chunking, BDAT, offer those extensions):
//
//     server.start(ServerSmtp::risposta(u"rcpt"_s, 450) + ServerSmtp::solo({1})); // only the first mail
class ServerSmtp
{
public:
    struct Messaggio
    {
        QString mittente;
        QStringList destinatari;
        int connessione = 0; // the number of the connection it came on, from 1
        bool inFila = false; // the client sent the envelope without waiting for each reply (PIPELINING)
        QByteArray dati;     // the message as received, CRLF line ends, dots unstuffed

        QByteArray intestazioni() const
        {
            const qsizetype fine = dati.indexOf("\r\n\r\n");
            return fine < 0 ? dati : dati.left(fine + 2);
        }
        QByteArray corpo() const
        {
            const qsizetype fine = dati.indexOf("\r\n\r\n");
            return fine < 0 ? QByteArray() : dati.mid(fine + 4);
        }
        // The value of a header, continuation lines joined; empty when it is missing.
        QByteArray intestazione(const QByteArray& nome) const
        {
            const QList<QByteArray> righe = intestazioni().split('\n');
            QByteArray valore;
            bool dentro = false;
            for (QByteArray riga : righe) {
                riga.chop(riga.endsWith('\r') ? 1 : 0);
                if (dentro && (riga.startsWith(' ') || riga.startsWith('\t'))) {
                    valore += riga;
                    continue;
                }
                if (dentro)
                    break;
                const qsizetype dp = riga.indexOf(':');
                if (dp > 0 && riga.left(dp).trimmed().compare(nome, Qt::CaseInsensitive) == 0) {
                    valore = riga.mid(dp + 1).trimmed();
                    dentro = true;
                }
            }
            return valore;
        }
    };

    ServerSmtp() = default;
    ~ServerSmtp() { stop(); }
    ServerSmtp(const ServerSmtp&) = delete;
    ServerSmtp& operator=(const ServerSmtp&) = delete;

    // Starts the server with the given options and waits until it listens: on a free port, or on `porta`
    // (to bring a stopped server back where a client expects it). False (and a warning with the reason)
    // when it could not start. The mail folder is kept across restarts.
    bool start(const QStringList& opzioni = {}, quint16 porta = 0)
    {
        stop();
        if (!m_cartella.isValid())
            return false;
        QStringList argomenti{QDir::cleanPath(QString::fromUtf8(NEMBROLA_SERVER_SMTP)), QStringLiteral("--cartella"),
                              m_cartella.path()};
        if (porta != 0)
            argomenti << QStringLiteral("--porta") << QString::number(porta);
        m_processo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_processo.start(QStringLiteral("/usr/bin/python3"), argomenti + opzioni);
        if (!m_processo.waitForStarted(10000))
            return false;
        while (!m_processo.canReadLine()) {
            if (!m_processo.waitForReadyRead(15000)) {
                qWarning("ServerSmtp: the server did not start");
                stop();
                return false;
            }
        }
        bool ok = false;
        m_porta = m_processo.readLine().trimmed().toUShort(&ok);
        if (!ok || m_porta == 0) {
            stop();
            return false;
        }
        return true;
    }

    void stop()
    {
        if (m_processo.state() != QProcess::NotRunning) {
            m_processo.terminate();
            if (!m_processo.waitForFinished(5000)) {
                m_processo.kill();
                m_processo.waitForFinished(5000);
            }
        }
        m_porta = 0;
    }

    // Faults. `fase` is "mail", "rcpt" (every recipient), "data" (the DATA command) or "fine" (the end of the
    // data); silenzio() also takes "ehlo". A 421 closes the connection after the reply.
    static QStringList risposta(const QString& fase, int codice)
    {
        return {QStringLiteral("--risposta"), fase, QString::number(codice)};
    }
    static QStringList silenzio(const QString& fase) { return {QStringLiteral("--silenzio"), fase}; }
    // The connection is reset (RST) after the first line of the message.
    static QStringList resetInData() { return {QStringLiteral("--reset-in-data")}; }
    // With --starttls: the server agrees to STARTTLS, then answers the handshake with plain text.
    static QStringList tlsRotto() { return {QStringLiteral("--tls-rotto")}; }
    // The faults hit only these connections (greeting, EHLO, STARTTLS: --muto, --refuse-greeting, ehlo,
    // tlsRotto) or mail transactions (everything from MAIL on), counted from 1 over the server's life.
    static QStringList solo(std::initializer_list<int> numeri)
    {
        QStringList elenco;
        for (const int n : numeri)
            elenco << QString::number(n);
        return {QStringLiteral("--solo"), elenco.join(QLatin1Char(','))};
    }

    quint16 port() const { return m_porta; }
    // "127.0.0.1:port", ready for the engine's server field.
    QString indirizzo() const { return QStringLiteral("127.0.0.1:") + QString::number(m_porta); }
    QString cartella() const { return m_cartella.path(); }

    // Every message accepted so far, in order of arrival.
    QList<Messaggio> messaggi() const
    {
        QList<Messaggio> elenco;
        const QDir cartella(m_cartella.path());
        for (const QString& nome : cartella.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
            QFile file(cartella.filePath(nome));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QJsonObject busta = QJsonDocument::fromJson(file.readLine()).object();
            Messaggio m;
            m.mittente = busta.value(QStringLiteral("mittente")).toString();
            for (const QJsonValue& d : busta.value(QStringLiteral("destinatari")).toArray())
                m.destinatari.append(d.toString());
            m.connessione = busta.value(QStringLiteral("connessione")).toInt();
            m.inFila = busta.value(QStringLiteral("in_fila")).toBool();
            m.dati = file.readAll();
            elenco.append(m);
        }
        return elenco;
    }

    // How a connection ended, written when it is gone: the client said QUIT, or the server hung up first (a 421).
    struct Sessione
    {
        int connessione = 0;
        bool quit = false;
        bool chiusaDalServer = false;
    };
    // Every connection that has ended, in the order they ended.
    QList<Sessione> sessioni() const
    {
        QList<Sessione> elenco;
        for (const QJsonObject& riga : righeJson(QStringLiteral("sessioni.jsonl"))) {
            elenco.append({riga.value(QStringLiteral("connessione")).toInt(),
                           riga.value(QStringLiteral("quit")).toBool(),
                           riga.value(QStringLiteral("chiusa_dal_server")).toBool()});
        }
        return elenco;
    }

    // Every AUTH attempt the server saw: {"meccanismo", "utente", "riuscita", "tls"}; no password.
    QList<QJsonObject> autenticazioni() const { return righeJson(QStringLiteral("autenticazioni.jsonl")); }

private:
    QList<QJsonObject> righeJson(const QString& nome) const
    {
        QList<QJsonObject> elenco;
        QFile file(QDir(m_cartella.path()).filePath(nome));
        if (file.open(QIODevice::ReadOnly)) {
            while (!file.atEnd())
                elenco.append(QJsonDocument::fromJson(file.readLine()).object());
        }
        return elenco;
    }

    QTemporaryDir m_cartella;
    QProcess m_processo;
    quint16 m_porta = 0;
};
