#pragma once

#include "databaseprova.h"
#include "serversmtp.h"

#include <QTest>

// The configurations a real send must get through end to end, the same for the command line and the window:
// {no login, login in plain text on the loopback, STARTTLS with login, SMTPS with login} × {one group, many
// groups on one kept connection, a 421 in the middle and a new connection}, the last two also with the envelope
// pipelined. The login is a provider's: the
// sender must be the account's own address.
namespace MatriceInvio {

inline const QString Mittente = QStringLiteral("lista@esempio.it");
inline const QString Password = QStringLiteral("segreta");

// The columns: the server's TLS option ("", "--starttls", "--smtps"), the scheme of the server field, whether
// the send logs in, the number of subscribers, the group size, whether the server closes each connection with 421
// after two mails, and whether it offers PIPELINING.
inline void colonne()
{
    QTest::addColumn<QString>("tls");
    QTest::addColumn<QString>("schema");
    QTest::addColumn<bool>("accesso");
    QTest::addColumn<int>("numero");
    QTest::addColumn<int>("gruppo");
    QTest::addColumn<bool>("chiusura");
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
            << a.tls << a.schema << a.accesso << 2 << 5 << false << false;
        for (const bool pipelining : {false, true}) {
            const QByteArray busta = pipelining ? ", PIPELINING" : "";
            QTest::newRow(QByteArray(nome + ", molti gruppi" + busta).constData())
                << a.tls << a.schema << a.accesso << 7 << 2 << false << pipelining;
            QTest::newRow(QByteArray(nome + ", 421 a metà" + busta).constData())
                << a.tls << a.schema << a.accesso << 7 << 2 << true << pipelining;
        }
    }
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
inline QStringList opzioniServer(const QString& tls, bool accesso, bool chiusura, bool pipelining,
                                 const QString& certificato, const QString& chiave)
{
    QStringList opzioni;
    if (!tls.isEmpty())
        opzioni << tls << certificato << chiave;
    if (accesso)
        opzioni << QStringLiteral("--auth") << Mittente + QLatin1Char(':') + Password
                << QStringLiteral("--mittente-utente");
    if (chiusura)
        opzioni << QStringLiteral("--chiudi-dopo") << QStringLiteral("2");
    if (pipelining)
        opzioni << QStringLiteral("--pipelining");
    return opzioni;
}

// Every subscriber got the message exactly once, from the list's address, on the connections the row expects, and
// the delivery record of the one send says so.
inline void verifica(const ServerSmtp& server, const QString& database, int iscritti, int gruppo, bool accesso,
                     bool chiusura, bool pipelining)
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
    // Kept between the groups, or given up only where the server closed it.
    QCOMPARE(connessioni.size(), chiusura ? 2 : 1);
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
