#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// A real IMAP server for the tests: Dovecot, started as the current user with a configuration of its own in a
// folder under the current one (the build tree), a Maildir there for each user, plain login on the loopback (port
// imap()) and IMAPS (port imaps()) with a certificate of a test authority it makes, which clients trust through
// SSL_CERT_FILE. Any user name in lower case logs in with the password Password. Stopped when the object goes.
//
//     DovecotProva dovecot;
//     QVERIFY(dovecot.avvia());
//     dovecot.aggiungi(u"utente"_s, u"INBOX"_s, fixture);
//     ... dovecot.messaggi(u"utente"_s, u"Nembrola/Elaborati"_s)
//
// Run by root (containers), the mail belongs to Dovecot's own user, since Dovecot refuses to work as root.
class DovecotProva
{
public:
    static inline const QString Password = QStringLiteral("segreta");

    DovecotProva() : m_dir(QDir::current().filePath(QStringLiteral("dovecot-XXXXXX"))) {}
    ~DovecotProva() { ferma(); }
    DovecotProva(const DovecotProva&) = delete;
    DovecotProva& operator=(const DovecotProva&) = delete;

    static QString programma()
    {
        return QStandardPaths::findExecutable(QStringLiteral("dovecot"),
                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    }

    bool avvia()
    {
        if (!m_dir.isValid() || programma().isEmpty())
            return false;
        if (!certificati())
            return false;
        m_imap = portaLibera();
        m_imaps = portaLibera();
        uid_t uid = ::getuid();
        gid_t gid = ::getgid();
        if (uid == 0) {
            const passwd* dovecot = ::getpwnam("dovecot");
            if (!dovecot)
                return false;
            uid = dovecot->pw_uid;
            gid = dovecot->pw_gid;
        }
        m_uid = uid;
        m_gid = gid;
        const passwd* io = ::getpwuid(::getuid());
        const QByteArray interno = ::getuid() == 0 ? QByteArray("dovecot") : QByteArray(io->pw_name);
        const QByteArray login = ::getuid() == 0 ? QByteArray("dovenull") : QByteArray(io->pw_name);
        // Dovecot's own user reaches the mail through this folder.
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        QDir().mkpath(percorso(QStringLiteral("run")));
        const QByteArray d = QFile::encodeName(m_dir.path());
        const QByteArray conf =
            "base_dir = " + d + "/run\nstate_dir = " + d + "/run/state\nlog_path = " + d +
            "/dovecot.log\nprotocols = imap\nlisten = 127.0.0.1\nssl = yes\nssl_cert = <" + d +
            "/server.pem\nssl_key = <" + d +
            "/server.key\ndisable_plaintext_auth = no\nauth_mechanisms = plain login\n"
            "default_internal_user = " +
            interno + "\ndefault_login_user = " + login + "\nfirst_valid_uid = 1\nmail_location = maildir:" + d +
            "/Maildir/%u:LAYOUT=fs\n"
            "passdb {\n  driver = static\n  args = password=" +
            Password.toUtf8() + "\n}\nuserdb {\n  driver = static\n  args = uid=" + QByteArray::number(uid) +
            " gid=" + QByteArray::number(gid) + " home=" + d +
            "/home\n}\nnamespace inbox {\n  inbox = yes\n  separator = /\n}\n"
            "service imap-login {\n  chroot =\n  inet_listener imap {\n    port = " +
            QByteArray::number(m_imap) + "\n  }\n  inet_listener imaps {\n    port = " + QByteArray::number(m_imaps) +
            "\n    ssl = yes\n  }\n}\nservice anvil {\n  chroot =\n}\nservice stats {\n  chroot =\n}\n"
            "protocol imap {\n  mail_max_userip_connections = 50\n}\n"
            // Only Dovecot changes the Maildir once a session has begun: no scan of the folder at every command.
            "maildir_very_dirty_syncs = yes\n";
        QFile file(percorso(QStringLiteral("dovecot.conf")));
        if (!file.open(QIODevice::WriteOnly) || file.write(conf) != conf.size())
            return false;
        file.close();
        return parti();
    }

    // Starts the server again where it was, with the same configuration, ports and mail: after ferma(), or after
    // a test killed it.
    bool riavvia()
    {
        ferma();
        return parti();
    }

    // The master process, for a test that kills the server.
    qint64 pid() const { return m_processo.processId(); }

    void ferma()
    {
        if (m_processo.state() != QProcess::NotRunning) {
            m_processo.terminate();
            if (!m_processo.waitForFinished(10000)) {
                m_processo.kill();
                m_processo.waitForFinished(5000);
            }
        }
    }

    QString imap() const { return QStringLiteral("imap://127.0.0.1:") + QString::number(m_imap); }
    QString imaps() const { return QStringLiteral("imaps://127.0.0.1:") + QString::number(m_imaps); }
    quint16 portaImap() const { return m_imap; }
    QString autorita() const { return percorso(QStringLiteral("ca.pem")); }

    // Puts a message in a folder of a user (its name as stored: modified UTF-7), unread, or read with `letto`;
    // before the user's first session, since Dovecot does not look for files it did not write itself.
    void aggiungi(const QString& utente, const QString& cartella, const QByteArray& messaggio, bool letto = false)
    {
        creaCartella(utente, cartella);
        const QString nome =
            QString::number(++m_numero) + QStringLiteral(".prova") + (letto ? QStringLiteral(":2,S") : QString());
        const QString file =
            cartellaMail(utente, cartella) + (letto ? QStringLiteral("/cur/") : QStringLiteral("/new/")) + nome;
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(messaggio);
        f.close();
        proprietario(file);
    }

    // The Maildir folder of a user's folder, made when missing: where a delivery agent puts new mail (tmp/, then
    // new/, owned as the folder is), which Dovecot notices during a session too.
    QString cartellaConsegna(const QString& utente, const QString& cartella)
    {
        creaCartella(utente, cartella);
        return cartellaMail(utente, cartella);
    }

    // The messages of a folder as "flags" (empty: unread, "S": read, sorted), one per message.
    QStringList messaggi(const QString& utente, const QString& cartella) const
    {
        QStringList uscita;
        for (const QString& sotto : {QStringLiteral("new"), QStringLiteral("cur")}) {
            const QDir dir(cartellaMail(utente, cartella) + u'/' + sotto);
            for (const QString& nome : dir.entryList(QDir::Files)) {
                const qsizetype flag = nome.indexOf(QStringLiteral(":2,"));
                uscita << (flag < 0 ? QString() : nome.mid(flag + 3));
            }
        }
        uscita.sort();
        return uscita;
    }
    // Every message of every folder of a user.
    int totale(const QString& utente) const
    {
        int n = 0;
        QDirIterator it(cartellaMail(utente, QStringLiteral("INBOX")), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (file.contains(QStringLiteral("/new/")) || file.contains(QStringLiteral("/cur/")))
                ++n;
        }
        return n;
    }

private:
    bool parti()
    {
        m_processo.setProcessChannelMode(QProcess::ForwardedChannels);
        m_processo.start(programma(),
                         {QStringLiteral("-F"), QStringLiteral("-c"), percorso(QStringLiteral("dovecot.conf"))});
        if (!m_processo.waitForStarted(10000))
            return false;
        for (int i = 0; i < 200; ++i) {
            QTcpSocket presa;
            presa.connectToHost(QStringLiteral("127.0.0.1"), m_imaps);
            if (presa.waitForConnected(100))
                return true;
            if (m_processo.state() == QProcess::NotRunning)
                break;
            QThread::msleep(50);
        }
        qWarning("DovecotProva: the server did not start: %s",
                 DovecotProva::leggi(percorso(QStringLiteral("dovecot.log"))).constData());
        ferma();
        return false;
    }
    QString percorso(const QString& nome) const { return m_dir.filePath(nome); }
    QString cartellaMail(const QString& utente, const QString& cartella) const
    {
        const QString casella = percorso(QStringLiteral("Maildir/")) + utente;
        return cartella == QStringLiteral("INBOX") ? casella : casella + u'/' + cartella;
    }
    void creaCartella(const QString& utente, const QString& cartella)
    {
        const QString dove = cartellaMail(utente, cartella);
        if (QFileInfo::exists(dove + QStringLiteral("/tmp")))
            return;
        for (const char* sotto : {"new", "cur", "tmp"})
            QDir().mkpath(dove + u'/' + QLatin1StringView(sotto));
        // Each folder from the Maildir down belongs to Dovecot's user.
        const QString radice = percorso(QStringLiteral("Maildir"));
        for (QString d = dove; d.startsWith(radice); d = QFileInfo(d).path())
            proprietario(d);
        for (const char* sotto : {"new", "cur", "tmp"})
            proprietario(dove + u'/' + QLatin1StringView(sotto));
    }
    void proprietario(const QString& file) const
    {
        // Dovecot, left without the right to write there, fails the test that needs it: say why.
        if (::getuid() == 0 && m_uid != 0 && ::chown(QFile::encodeName(file).constData(), m_uid, m_gid) != 0)
            qWarning("chown %s: %s", qPrintable(file), std::strerror(errno));
    }
    static QByteArray leggi(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static quint16 portaLibera()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        return server.serverPort();
    }
    static bool openssl(const QStringList& argomenti)
    {
        QProcess processo;
        processo.setProcessChannelMode(QProcess::MergedChannels);
        processo.start(QStringLiteral("openssl"), argomenti);
        if (processo.waitForFinished(30000) && processo.exitCode() == 0)
            return true;
        qWarning("%s", processo.readAll().constData());
        return false;
    }
    bool certificati()
    {
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                       QStringList{QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                   QStringLiteral("/CN=Nembrola autorita di prova"), QStringLiteral("-addext"),
                                   QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                   QStringLiteral("keyUsage=critical,keyCertSign"), QStringLiteral("-keyout"),
                                   percorso(QStringLiteral("ca.key")), QStringLiteral("-out"), autorita()}) &&
               openssl(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + ec +
                       QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                                   QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
                                   QStringLiteral("-keyout"), percorso(QStringLiteral("server.key")),
                                   QStringLiteral("-out"), percorso(QStringLiteral("server.csr"))}) &&
               openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        percorso(QStringLiteral("server.csr")), QStringLiteral("-CA"), autorita(),
                        QStringLiteral("-CAkey"), percorso(QStringLiteral("ca.key")), QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-copy_extensions"),
                        QStringLiteral("copy"), QStringLiteral("-out"), percorso(QStringLiteral("server.pem"))});
    }

    QTemporaryDir m_dir;
    QProcess m_processo;
    quint16 m_imap = 0;
    quint16 m_imaps = 0;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    int m_numero = 0;
};
