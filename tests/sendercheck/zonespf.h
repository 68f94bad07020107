#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QString>
#include <QStringList>

// The DNS server of the SPF tests (zonespf.py, Debian's python3-dnslib): one process serves the scenarios of
// every YAML file it is given (the openspf.org format), one scenario at a time, on 127.0.0.1 over UDP and TCP.
//
//     ZoneSpf dns;
//     QVERIFY(dns.avvia({NEMBROLA_DATI_SPF "/rfc7208-tests.yml"}));
//     QVERIFY(dns.servi(3));
//     RisolutoreDns risolutore(*ServerDns::leggi(dns.indirizzo()));
class ZoneSpf
{
public:
    ZoneSpf() = default;
    ~ZoneSpf()
    {
        m_processo.closeWriteChannel(); // it ends with its input
        if (!m_processo.waitForFinished(5000))
            m_processo.kill();
        m_processo.waitForFinished(5000);
    }
    ZoneSpf(const ZoneSpf&) = delete;
    ZoneSpf& operator=(const ZoneSpf&) = delete;

    bool avvia(const QStringList& file)
    {
        m_processo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_processo.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(NEMBROLA_ZONE_SPF)} + file);
        if (!m_processo.waitForStarted(10000))
            return false;
        m_porta = riga().toInt();
        m_scenari = QJsonDocument::fromJson(riga()).array();
        return m_porta > 0 && !m_scenari.isEmpty();
    }

    // Each scenario: {"file": name of the YAML, "description", "tests": {name: {"host", "mailfrom", "helo",
    // "result"}, ...}}.
    const QJsonArray& scenari() const { return m_scenari; }

    // Serves the zone of scenario `n` (its index in scenari()) from now on.
    bool servi(int n)
    {
        m_processo.write("zona " + QByteArray::number(n) + '\n');
        return riga() == "pronta";
    }

    QString indirizzo() const { return QStringLiteral("127.0.0.1:") + QString::number(m_porta); }

private:
    QByteArray riga()
    {
        while (!m_processo.canReadLine()) {
            if (!m_processo.waitForReadyRead(30000))
                return {};
        }
        return m_processo.readLine().trimmed();
    }

    QProcess m_processo;
    int m_porta = 0;
    QJsonArray m_scenari;
};
