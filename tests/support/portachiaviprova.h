#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

#include <signal.h>

// A secret store of the tests' own: a private session bus (dbus-daemon, with no service activation, so that a
// stopped keyring stays stopped) and gnome-keyring-daemon on it, its keyrings in a temporary folder, unlocked
// with a fixed password. The user's bus and keyring are never touched. Stopped when the object goes.
//
//     PortachiaviProva portachiavi;
//     if (!PortachiaviProva::installato()) QSKIP(...); // dbus-daemon, dbus-send, gnome-keyring, secret-tool
//     QVERIFY(portachiavi.avvia());
//     qputenv("DBUS_SESSION_BUS_ADDRESS", portachiavi.indirizzo().toUtf8()); // before the first request
class PortachiaviProva
{
public:
    PortachiaviProva() = default;
    ~PortachiaviProva() { ferma(); }
    PortachiaviProva(const PortachiaviProva&) = delete;
    PortachiaviProva& operator=(const PortachiaviProva&) = delete;

    static bool installato()
    {
        for (const char* programma : {"dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(programma)).isEmpty())
                return false;
        }
        return true;
    }

    // The bus, then the keyring on it. False (and a warning) when either cannot start.
    bool avvia()
    {
        ferma();
        if (!m_cartella.isValid())
            return false;
        for (const char* sotto : {"bus", "dati", "runtime"})
            QDir().mkpath(m_cartella.filePath(QString::fromLatin1(sotto)));
        QFile::setPermissions(m_cartella.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString configurazione = m_cartella.filePath(QStringLiteral("bus.conf"));
        QFile conf(configurazione);
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                   QFile::encodeName(m_cartella.filePath(QStringLiteral("bus"))) +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                   "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        conf.close();

        m_bus.setProcessChannelMode(QProcess::SeparateChannels);
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + configurazione,
                                                    QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(10000))
            return fallito("dbus-daemon did not start");
        while (!m_bus.canReadLine()) {
            if (!m_bus.waitForReadyRead(10000))
                return fallito("dbus-daemon gave no address");
        }
        m_indirizzo = QString::fromUtf8(m_bus.readLine().trimmed());
        return avviaPortachiavi();
    }

    // The keyring (again) on the running bus, with the keyrings it had.
    bool avviaPortachiavi()
    {
        fermaPortachiavi();
        QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
        ambiente.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_indirizzo);
        ambiente.insert(QStringLiteral("XDG_DATA_HOME"), m_cartella.filePath(QStringLiteral("dati")));
        ambiente.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_cartella.filePath(QStringLiteral("runtime")));
        ambiente.remove(QStringLiteral("DISPLAY"));
        ambiente.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_portachiavi.setProcessEnvironment(ambiente);
        m_portachiavi.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_portachiavi.setStandardOutputFile(QProcess::nullDevice());
        m_portachiavi.start(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_portachiavi.waitForStarted(10000))
            return fallito("gnome-keyring-daemon did not start");
        // --unlock reads the keyring's password on standard input.
        m_portachiavi.write("password-del-portachiavi");
        m_portachiavi.waitForBytesWritten(5000);
        m_portachiavi.closeWriteChannel();

        const QDeadlineTimer scadenza(15000);
        while (!scadenza.hasExpired()) {
            if (nomeSulBus())
                return true;
            if (m_portachiavi.state() == QProcess::NotRunning)
                break;
            QThread::msleep(20);
        }
        return fallito("gnome-keyring-daemon did not take its name on the bus");
    }

    // Without the keyring the bus answers every request at once: no such service.
    void fermaPortachiavi() { termina(m_portachiavi); }

    // A keyring that takes requests and does not answer, until it goes on.
    void sospendiPortachiavi(bool sospeso)
    {
        if (m_portachiavi.state() == QProcess::Running)
            ::kill(static_cast<pid_t>(m_portachiavi.processId()), sospeso ? SIGSTOP : SIGCONT);
    }

    void ferma()
    {
        sospendiPortachiavi(false);
        fermaPortachiavi();
        termina(m_bus);
    }

    // Makes sure this process, and what it starts, reaches no secret store. The address CTest gives every
    // test leads nowhere and is kept; any other (the user's own bus, when a test is run by hand) is replaced.
    static void nessunPortachiavi()
    {
        const QByteArray attuale = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (attuale.startsWith("unix:path=") && !QFile::exists(QFile::decodeName(attuale.mid(10))))
            return;
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                "unix:path=" + QFile::encodeName(QDir::tempPath()) + "/nembrola-nessun-bus");
    }

    bool inEsecuzione() const { return m_portachiavi.state() == QProcess::Running; }

    // The bus, for DBUS_SESSION_BUS_ADDRESS.
    QString indirizzo() const { return m_indirizzo; }

    // The value the keyring holds for the program's entry `chiave`, read by the desktop's own tool
    // (secret-tool); nothing when there is none.
    std::optional<QByteArray> voce(const QString& servizio, const QString& chiave) const
    {
        QProcess strumento;
        QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
        ambiente.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_indirizzo);
        strumento.setProcessEnvironment(ambiente);
        strumento.start(QStringLiteral("secret-tool"),
                        {QStringLiteral("lookup"), QStringLiteral("server"), servizio, QStringLiteral("user"), chiave});
        if (!strumento.waitForFinished(15000) || strumento.exitStatus() != QProcess::NormalExit ||
            strumento.exitCode() != 0)
            return std::nullopt;
        return strumento.readAllStandardOutput();
    }

private:
    // Whether the keyring has taken the Secret Service's name on the bus.
    bool nomeSulBus() const
    {
        QProcess domanda;
        domanda.start(QStringLiteral("dbus-send"),
                      {QStringLiteral("--bus=") + m_indirizzo, QStringLiteral("--print-reply"),
                       QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                       QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                       QStringLiteral("string:org.freedesktop.secrets")});
        return domanda.waitForFinished(5000) && domanda.readAllStandardOutput().contains("boolean true");
    }

    bool fallito(const char* motivo)
    {
        qWarning("PortachiaviProva: %s", motivo);
        ferma();
        return false;
    }

    static void termina(QProcess& processo)
    {
        if (processo.state() == QProcess::NotRunning)
            return;
        processo.terminate();
        if (!processo.waitForFinished(5000)) {
            processo.kill();
            processo.waitForFinished(5000);
        }
    }

    QTemporaryDir m_cartella;
    QProcess m_bus;
    QProcess m_portachiavi;
    QString m_indirizzo;
};
