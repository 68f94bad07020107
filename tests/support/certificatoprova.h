#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A self-signed certificate for localhost and 127.0.0.1, with its key, for the test servers' TLS. A client trusts
// it through SSL_CERT_FILE.
class CertificatoProva
{
public:
    // Makes the pair; false (with openssl's words as a warning) when it could not.
    bool crea()
    {
        if (!m_cartella.isValid())
            return false;
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"), QStringLiteral("-keyout"), chiave(),
                       QStringLiteral("-out"), certificato()});
        if (openssl.waitForFinished(60000) && openssl.exitCode() == 0)
            return true;
        qWarning("%s", openssl.readAll().constData());
        return false;
    }

    QString certificato() const { return m_cartella.filePath(QStringLiteral("cert.pem")); }
    QString chiave() const { return m_cartella.filePath(QStringLiteral("key.pem")); }
    // The test server's options for TLS, "--starttls" or "--smtps", with this pair.
    QStringList opzioni(const QString& modo) const { return {modo, certificato(), chiave()}; }

private:
    QTemporaryDir m_cartella;
};
