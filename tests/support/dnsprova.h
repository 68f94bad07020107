#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A real DNS server for the tests: dnsmasq (Debian's dnsmasq-base) on 127.0.0.1 and a free port, answering only
// from the records it is given, with no upstream server; every name under .test that it does not know is NXDOMAIN.
// The program reaches it through NEMBROLA_DNS=indirizzo(). Stopped when the object goes.
//
//     DnsProva dns;
//     QVERIFY(dns.avvia({u"--txt-record=esempio.test,v=spf1 ip4:127.0.0.1 -all"_s,
//                        u"--mx-host=esempio.test,mx.esempio.test,10"_s,
//                        u"--host-record=mx.esempio.test,127.0.0.2"_s}));
//     qputenv("NEMBROLA_DNS", dns.indirizzo().toUtf8());
class DnsProva
{
public:
    DnsProva() = default;
    ~DnsProva() { ferma(); }
    DnsProva(const DnsProva&) = delete;
    DnsProva& operator=(const DnsProva&) = delete;

    static QString programma()
    {
        return QStandardPaths::findExecutable(QStringLiteral("dnsmasq"),
                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    }

    // Starts the server with these records (dnsmasq options such as --txt-record=NAME,TEXT[,TEXT...],
    // --mx-host=NAME,HOST,PREFERENCE, --host-record=NAME,ADDRESS) and waits until it listens.
    bool avvia(const QStringList& record)
    {
        ferma();
        if (programma().isEmpty())
            return false;
        m_porta = PortaUdpLibera();
        QStringList argomenti{QStringLiteral("--keep-in-foreground"),
                              QStringLiteral("--conf-file=/dev/null"),
                              QStringLiteral("--port=") + QString::number(m_porta),
                              QStringLiteral("--listen-address=127.0.0.1"),
                              QStringLiteral("--bind-interfaces"),
                              QStringLiteral("--no-resolv"),
                              QStringLiteral("--no-hosts"),
                              QStringLiteral("--pid-file="),
                              QStringLiteral("--local=/test/")};
        // Run by root, dnsmasq would switch to a user of its own; nothing it does needs that.
        if (::getuid() == 0)
            argomenti << QStringLiteral("--user=root");
        m_processo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_processo.setStandardOutputFile(QProcess::nullDevice());
        m_processo.start(programma(), argomenti + record);
        if (!m_processo.waitForStarted(10000))
            return false;
        for (int i = 0; i < 200; ++i) {
            if (risponde())
                return true;
            if (m_processo.state() == QProcess::NotRunning)
                break;
        }
        qWarning("DnsProva: dnsmasq did not start");
        ferma();
        return false;
    }

    void ferma()
    {
        if (m_processo.state() != QProcess::NotRunning) {
            m_processo.terminate();
            if (!m_processo.waitForFinished(5000)) {
                m_processo.kill();
                m_processo.waitForFinished(5000);
            }
        }
    }

    QString indirizzo() const { return QStringLiteral("127.0.0.1:") + QString::number(m_porta); }

    // A free UDP port of the loopback.
    static quint16 PortaUdpLibera()
    {
        const int presa = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in indirizzo{};
        indirizzo.sin_family = AF_INET;
        indirizzo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        quint16 libera = 0;
        if (::bind(presa, reinterpret_cast<sockaddr*>(&indirizzo), sizeof indirizzo) == 0) {
            socklen_t lunghezza = sizeof indirizzo;
            ::getsockname(presa, reinterpret_cast<sockaddr*>(&indirizzo), &lunghezza);
            libera = ntohs(indirizzo.sin_port);
        }
        ::close(presa);
        return libera;
    }

private:
    // One query (prova.test, A) answered within 50 ms.
    bool risponde() const
    {
        static const char domanda[] = "\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                                      "\x05prova\x04test\x00\x00\x01\x00\x01";
        const int presa = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in indirizzo{};
        indirizzo.sin_family = AF_INET;
        indirizzo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        indirizzo.sin_port = htons(m_porta);
        bool risposta = false;
        if (::sendto(presa, domanda, sizeof domanda - 1, 0, reinterpret_cast<sockaddr*>(&indirizzo), sizeof indirizzo) >
            0) {
            pollfd attesa{presa, POLLIN, 0};
            char buffer[512];
            risposta = ::poll(&attesa, 1, 50) == 1 && ::recv(presa, buffer, sizeof buffer, 0) > 0;
        }
        ::close(presa);
        return risposta;
    }

    QProcess m_processo;
    quint16 m_porta = 0;
};

// A DNS server that never answers: a UDP port held open and never read. NEMBROLA_DNS=indirizzo() makes every
// query wait for its time limit.
class DnsMuto
{
public:
    DnsMuto() : m_presa(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in indirizzo{};
        indirizzo.sin_family = AF_INET;
        indirizzo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_presa, reinterpret_cast<sockaddr*>(&indirizzo), sizeof indirizzo);
        socklen_t lunghezza = sizeof indirizzo;
        ::getsockname(m_presa, reinterpret_cast<sockaddr*>(&indirizzo), &lunghezza);
        m_porta = ntohs(indirizzo.sin_port);
    }
    ~DnsMuto() { ::close(m_presa); }
    DnsMuto(const DnsMuto&) = delete;
    DnsMuto& operator=(const DnsMuto&) = delete;

    QString indirizzo() const { return QStringLiteral("127.0.0.1:") + QString::number(m_porta); }

private:
    int m_presa;
    quint16 m_porta = 0;
};
