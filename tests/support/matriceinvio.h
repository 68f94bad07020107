#pragma once

#include "databaseprova.h"
#include "serversmtp.h"

#include <QRegularExpression>
#include <QTest>

// The configurations a real send must get through end to end, the same for the command line and the window:
// {no login, login in plain text on the loopback, STARTTLS with login, SMTPS with login} × {one group, many
// groups on one kept connection, a 421 in the middle and a new connection, a 452 to MAIL in the middle (a limit of
// mails a connection) and a new connection}, the last three also with the envelope pipelined. The login is a
// provider's: the sender must be the account's own address. Every connection ends with QUIT, unless the server
// hung up first.
namespace MatriceInvio {

inline const QString Mittente = QStringLiteral("lista@esempio.it");
inline const QString Password = QStringLiteral("segreta");

// The columns: the server's TLS option ("", "--starttls", "--smtps"), the scheme of the server field, whether
// the send logs in, the number of subscribers, the group size, the server's limit of two mails a connection
// ("": none, "--chiudi-dopo": 421 and it closes, "--limite-messaggi": 452 to MAIL), and whether it offers
// PIPELINING.
inline void colonne()
{
    QTest::addColumn<QString>("tls");
    QTest::addColumn<QString>("schema");
    QTest::addColumn<bool>("accesso");
    QTest::addColumn<int>("numero");
    QTest::addColumn<int>("gruppo");
    QTest::addColumn<QString>("limite");
    QTest::addColumn<bool>("pipelining");
}

inline void righe()
{
    colonne();
    struct Accesso
    {
        const char* nome;
        QString tls, schema;
        bool accesso;
    };
    const Accesso accessi[] = {{"senza accesso", QString(), QString(), false},
                               {"accesso in chiaro sul loopback", QString(), QString(), true},
                               {"STARTTLS con accesso", QStringLiteral("--starttls"), QStringLiteral("smtp://"), true},
                               {"SMTPS con accesso", QStringLiteral("--smtps"), QStringLiteral("smtps://"), true}};
    for (const Accesso& a : accessi) {
        const QByteArray nome(a.nome);
        QTest::newRow(QByteArray(nome + ", un gruppo").constData())
            << a.tls << a.schema << a.accesso << 2 << 5 << QString() << false;
        for (const bool pipelining : {false, true}) {
            const QByteArray busta = pipelining ? ", PIPELINING" : "";
            QTest::newRow(QByteArray(nome + ", molti gruppi" + busta).constData())
                << a.tls << a.schema << a.accesso << 7 << 2 << QString() << pipelining;
            QTest::newRow(QByteArray(nome + ", 421 a metà" + busta).constData())
                << a.tls << a.schema << a.accesso << 7 << 2 << QStringLiteral("--chiudi-dopo") << pipelining;
            QTest::newRow(QByteArray(nome + ", 452 su MAIL a metà" + busta).constData())
                << a.tls << a.schema << a.accesso << 7 << 2 << QStringLiteral("--limite-messaggi") << pipelining;
        }
    }
}

// A header's text: its RFC 2047 encoded words (UTF-8, base64 or Q) decoded.
inline QString TestoIntestazione(const QByteArray& valore)
{
    static const QRegularExpression parola(QStringLiteral("=\\?UTF-8\\?([BbQq])\\?([^?]*)\\?=\\s*"));
    const QString testo = QString::fromLatin1(valore.trimmed());
    QByteArray risultato;
    qsizetype dopo = 0;
    for (QRegularExpressionMatchIterator i = parola.globalMatch(testo); i.hasNext();) {
        const QRegularExpressionMatch m = i.next();
        risultato += testo.mid(dopo, m.capturedStart() - dopo).toLatin1();
        const QByteArray dati = m.captured(2).toLatin1();
        risultato += m.captured(1).toUpper() == QLatin1String("B")
                         ? QByteArray::fromBase64(dati)
                         : QByteArray::fromPercentEncoding(QByteArray(dati).replace('_', ' ').replace('=', '%'));
        dopo = m.capturedEnd();
    }
    return QString::fromUtf8(risultato + testo.mid(dopo).toLatin1());
}

// A quoted-printable text decoded, soft line breaks joined.
inline QString TestoQuotedPrintable(QByteArray testo)
{
    testo.replace("=\r\n", "");
    return QString::fromUtf8(QByteArray::fromPercentEncoding(testo.replace('%', "=25").replace('=', '%')));
}

// "a1@x.it", "a2@x.it", ...
inline QStringList indirizzi(int quanti)
{
    QStringList elenco;
    for (int i = 1; i <= quanti; ++i)
        elenco << QStringLiteral("a%1@x.it").arg(i);
    return elenco;
}

// The test server's options for the row; `certificato` and `chiave` for its TLS.
inline QStringList opzioniServer(const QString& tls, bool accesso, const QString& limite, bool pipelining,
                                 const QString& certificato, const QString& chiave)
{
    QStringList opzioni;
    if (!tls.isEmpty())
        opzioni << tls << certificato << chiave;
    if (accesso)
        opzioni << QStringLiteral("--auth") << Mittente + QLatin1Char(':') + Password
                << QStringLiteral("--mittente-utente");
    if (!limite.isEmpty())
        opzioni << limite << QStringLiteral("2");
    if (pipelining)
        opzioni << QStringLiteral("--pipelining");
    return opzioni;
}

// Every subscriber got the message exactly once, from the list's address, on the connections the row expects,
// each ended with QUIT unless the server hung up, and the delivery record of the one send says so.
inline void verifica(const ServerSmtp& server, const QString& database, int iscritti, int gruppo, bool accesso,
                     const QString& limite, bool pipelining)
{
    const QList<ServerSmtp::Messaggio> posta = server.messaggi();
    QStringList ricevuti;
    QList<int> connessioni;
    for (const ServerSmtp::Messaggio& m : posta) {
        QCOMPARE(m.mittente, Mittente);
        // The envelope in one go exactly when the server offers it.
        QCOMPARE(m.inFila, pipelining);
        ricevuti << m.destinatari;
        if (!connessioni.contains(m.connessione))
            connessioni << m.connessione;
    }
    ricevuti.sort();
    QCOMPARE(ricevuti, indirizzi(iscritti));
    QCOMPARE(posta.size(), (iscritti + gruppo - 1) / gruppo);
    // Kept between the groups, or given up only where the server would take no more on it.
    QCOMPARE(connessioni.size(), limite.isEmpty() ? 1 : 2);
    QTRY_COMPARE(server.sessioni().size(), connessioni.size());
    int chiuseDalServer = 0;
    for (const ServerSmtp::Sessione& s : server.sessioni()) {
        QVERIFY2(s.quit != s.chiusaDalServer, qPrintable(QString::number(s.connessione)));
        chiuseDalServer += s.chiusaDalServer ? 1 : 0;
    }
    QCOMPARE(chiuseDalServer, limite == QLatin1String("--chiudi-dopo") ? 1 : 0);
    if (accesso) {
        const QList<QJsonObject> accessi = server.autenticazioni();
        QCOMPARE(accessi.size(), connessioni.size());
        for (const QJsonObject& a : accessi)
            QVERIFY(a.value(QStringLiteral("riuscita")).toBool());
    }
    QCOMPARE(DatabaseProva::Sql(database, QStringLiteral("SELECT stato, totale, accettati FROM INVII")),
             QList<QVariantList>({{QStringLiteral("completato"), iscritti, iscritti}}));
    QCOMPARE(DatabaseProva::Sql(database, QStringLiteral("SELECT esito, count(*) FROM RECAPITI GROUP BY esito")),
             QList<QVariantList>({{2, iscritti}}));
}

} // namespace MatriceInvio
