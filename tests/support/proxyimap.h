#pragma once

#include "dovecotprova.h"

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

// The fault proxy tests/mailbox/proxy_imap.py between the client and a DovecotProva: relays imap:// on the
// loopback (STARTTLS taken away, so that it can read the commands) and, at the N-th command that starts with
// some words, does a fault the server itself cannot be made to do on cue. Stopped when the object goes.
//
//     ProxyImap proxy;
//     QVERIFY(proxy.avvia(dovecot, u"letterale"_s, u"UID FETCH"_s, 2));
//     imp.server = proxy.indirizzo();
//
// Faults: "uccidi" (kills Dovecot before the command reaches it), "azzera" (resets the connection), "muto" (says
// nothing more), "spazzatura" (answers with bytes no server writes), "letterale" (announces the answer's literal
// longer than it is, then closes). Without a fault it only relays.
class ProxyImap
{
public:
    ProxyImap() = default;
    ~ProxyImap() { ferma(); }
    ProxyImap(const ProxyImap&) = delete;
    ProxyImap& operator=(const ProxyImap&) = delete;

    bool avvia(const DovecotProva& dovecot, const QString& guasto = {}, const QString& comando = {}, int volta = 1)
    {
        ferma();
        QStringList argomenti{QDir::cleanPath(QString::fromUtf8(NEMBROLA_PROXY_IMAP)), QStringLiteral("--server"),
                              QString::number(dovecot.portaImap())};
        if (!guasto.isEmpty())
            argomenti << QStringLiteral("--guasto") << guasto << QStringLiteral("--comando") << comando
                      << QStringLiteral("--volta") << QString::number(volta) << QStringLiteral("--pid")
                      << QString::number(dovecot.pid());
        m_processo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_processo.start(QStringLiteral("/usr/bin/python3"), argomenti);
        if (!m_processo.waitForStarted(10000))
            return false;
        while (!m_processo.canReadLine()) {
            if (!m_processo.waitForReadyRead(15000)) {
                ferma();
                return false;
            }
        }
        bool ok = false;
        m_porta = m_processo.readLine().trimmed().toUShort(&ok);
        return ok && m_porta != 0;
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

    QString indirizzo() const { return QStringLiteral("imap://127.0.0.1:") + QString::number(m_porta); }

private:
    QProcess m_processo;
    quint16 m_porta = 0;
};
