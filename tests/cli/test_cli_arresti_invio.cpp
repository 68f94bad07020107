#include "databaseprova.h"
#include "eseguicli.h"
#include "serversmtp.h"

#include <QtTest>

#include <QRandomGenerator>

#include <csignal>

using namespace Qt::StringLiterals;

// A send killed with SIGKILL between two groups, while the pacing timer runs: the log shows the groups
// that went, in whole lines, the server has exactly those, the message is not marked sent, and a new
// send after the restart goes to everyone. A large send killed at random moments and resumed each time
// reaches everyone, with at most one group twice per kill.
class TestCliArrestiInvio : public QObject
{
    Q_OBJECT

private:
    static constexpr int Gruppi = 5; // nine enabled subscribers, two to a group

    // The addresses of each "BCC:" entry of the log, in order.
    static QList<QStringList> gruppiNelLog(const QString& testo)
    {
        QList<QStringList> gruppi;
        const QStringList righe = testo.split(u"\r\n"_s);
        for (qsizetype i = 0; i < righe.size(); ++i) {
            if (righe[i] != u"BCC:"_s)
                continue;
            QStringList gruppo;
            for (++i; i < righe.size() && !righe[i].startsWith(u"fine "_s); ++i) {
                if (!righe[i].isEmpty())
                    gruppo << righe[i];
            }
            gruppi << gruppo;
        }
        return gruppi;
    }

    static QList<QStringList> gruppiRicevuti(const ServerSmtp& server)
    {
        QList<QStringList> gruppi;
        for (const ServerSmtp::Messaggio& m : server.messaggi())
            gruppi << m.destinatari;
        return gruppi;
    }

private Q_SLOTS:
    void uccisoERipresoFinoAllaFine()
    {
        constexpr int Iscritti = 10000;
        constexpr int Gruppo = 10;
        constexpr int MassimoUccisioni = 5;
        const quint32 seme = qEnvironmentVariableIsSet("NEMBROLA_SEME")
                                 ? quint32(qEnvironmentVariableIntValue("NEMBROLA_SEME"))
                                 : QRandomGenerator::system()->generate();
        qInfo("seed %u (NEMBROLA_SEME=%u replays these moments)", seme, seme);
        QRandomGenerator caso(seme);

        ServerSmtp server;
        QVERIFY(server.start());
        ProvaCli cli;
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"STMP"_s, server.indirizzo()}).codice, 0);
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"FROM"_s, u"lista@esempio.it"_s}).codice, 0);
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"NUM"_s, QString::number(Gruppo)}).codice, 0);
        QByteArray iscritti;
        QStringList attesi;
        for (int i = 1; i <= Iscritti; ++i) {
            const QByteArray indirizzo = "socio" + QByteArray::number(i) + "@x.it";
            iscritti += indirizzo + "\t01/01/2020\t\n";
            attesi << QString::fromLatin1(indirizzo);
        }
        DatabaseProva::Scrivi(cli.file(u"iscritti.txt"_s), iscritti);
        QCOMPARE(cli.esegui({u"import"_s, cli.file(u"iscritti.txt"_s)}).codice, 0);
        QCOMPARE(cli.esegui({u"new"_s, u"--subject"_s, u"Circolare"_s}, "Buongiorno.\n").uscita, "1\n");
        cli.impostaAmbiente(u"NEMBROLA_INTERVALLO_MS"_s, u"0"_s);

        int uccisioni = 0;
        int codice = -1;
        for (int prova = 0; prova <= MassimoUccisioni && codice != 0; ++prova) {
            // A send killed before it wrote its record (slow under the sanitizers) has nothing to take up: it
            // starts again.
            const bool registrato = !DatabaseProva::Sql(cli.database(), u"SELECT 1 FROM INVII"_s).isEmpty();
            const QStringList comando =
                registrato ? QStringList{u"send"_s, u"1"_s, u"--resume"_s} : QStringList{u"send"_s, u"1"_s};
            QProcess processo;
            cli.prepara(processo, comando);
            processo.setStandardOutputFile(QProcess::nullDevice());
            processo.start();
            QVERIFY(processo.waitForStarted());
            const int attesa = prova == MassimoUccisioni ? 600000 : 300 + int(caso.bounded(1500));
            if (!processo.waitForFinished(attesa)) {
                QCOMPARE(::kill(pid_t(processo.processId()), SIGKILL), 0);
                QVERIFY(processo.waitForFinished(10000));
                ++uccisioni;
                const auto integrita = DatabaseProva::Sql(cli.database(), u"PRAGMA integrity_check"_s);
                QCOMPARE(integrita.value(0).value(0).toString(), u"ok"_s);
                // Killed after the send had ended (on its way out, say): there is nothing left to take up.
                if (DatabaseProva::Sql(cli.database(), u"SELECT stato FROM INVII"_s) ==
                    QList<QVariantList>{{u"completato"_s}})
                    codice = 0;
                continue;
            }
            QCOMPARE(processo.exitStatus(), QProcess::NormalExit);
            codice = processo.exitCode();
        }
        QCOMPARE(codice, 0);
        QCOMPARE(cli.inviato(), u"1"_s);

        QHash<QString, int> volte;
        for (const ServerSmtp::Messaggio& m : server.messaggi()) {
            for (const QString& d : m.destinatari)
                ++volte[d];
        }
        int doppi = 0;
        for (const QString& a : std::as_const(attesi)) {
            QVERIFY2(volte.value(a) >= 1, qPrintable(a));
            doppi += volte.value(a) - 1;
        }
        qInfo("%d kills, %d recipients received twice", uccisioni, doppi);
        QVERIFY(doppi <= uccisioni * Gruppo);
        QCOMPARE(volte.size(), Iscritti);
    }

    void invioUcciso_data()
    {
        QTest::addColumn<int>("inviati");
        QTest::newRow("after the first group") << 1;
        QTest::newRow("after three groups") << 3;
    }

    void invioUcciso()
    {
        QFETCH(int, inviati);
        ServerSmtp server;
        QVERIFY(server.start());
        ProvaCli cli;
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"STMP"_s, server.indirizzo()}).codice, 0);
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"FROM"_s, u"lista@esempio.it"_s}).codice, 0);
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"NUM"_s, u"2"_s}).codice, 0);
        QByteArray iscritti = "REMOVE fermo@x.it\t01/01/2020\t\n";
        for (int i = 1; i <= 2 * Gruppi - 1; ++i)
            iscritti += "socio" + QByteArray::number(i) + "@x.it\t01/01/2020\t\n";
        DatabaseProva::Scrivi(cli.file(u"iscritti.txt"_s), iscritti);
        QCOMPARE(cli.esegui({u"import"_s, cli.file(u"iscritti.txt"_s)}).codice, 0);
        QCOMPARE(cli.esegui({u"new"_s, u"--subject"_s, u"Circolare"_s}, "Buongiorno.\n").uscita, "1\n");

        // Long pauses between groups: the kill lands in one of them.
        cli.impostaAmbiente(u"NEMBROLA_INTERVALLO_MS"_s, u"1500"_s);
        QProcess processo;
        cli.prepara(processo, {u"send"_s, u"1"_s});
        processo.setStandardOutputFile(QProcess::nullDevice());
        processo.start();
        QVERIFY(processo.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(cli.logInvio().count(u"email inviata.\r\n"_s) >= inviati, 30000);
        QCOMPARE(::kill(pid_t(processo.processId()), SIGKILL), 0);
        QVERIFY(processo.waitForFinished(10000));
        QCOMPARE(processo.exitStatus(), QProcess::CrashExit);

        const QString testo = cli.logInvio();
        QVERIFY2(testo.endsWith(u"\r\n"_s), qPrintable(testo.right(80)));
        QCOMPARE(int(testo.count(u"email inviata.\r\n"_s)), inviati);
        QVERIFY(!testo.contains(u"Operazione di invio"_s));
        const QList<QStringList> ricevuti = gruppiRicevuti(server);
        QCOMPARE(int(ricevuti.size()), inviati);
        QCOMPARE(gruppiNelLog(testo), ricevuti);
        QCOMPARE(ricevuti.constFirst(), (QStringList{u"socio1@x.it"_s, u"socio2@x.it"_s}));
        QCOMPARE(cli.inviato(), u"0"_s);

        // The program again, asked to send to everyone anew: the message goes to everyone, and only now counts
        // as sent.
        cli.impostaAmbiente(u"NEMBROLA_INTERVALLO_MS"_s, u"20"_s);
        const ProvaCli::Esito ancora = cli.esegui({u"send"_s, u"1"_s, u"--again"_s});
        QVERIFY2(ancora.codice == 0, ancora.errori.constData());
        QCOMPARE(cli.inviato(), u"1"_s);
        const QString nuovo = cli.logInvio();
        QVERIFY(nuovo.startsWith(u"Lettura impostazioni...\r\n"_s));
        QCOMPARE(int(nuovo.count(u"email inviata.\r\n"_s)), Gruppi);
        QVERIFY(nuovo.contains(u"Operazione di invio completato. Invio effettuato a n. 9 email.\r\n"_s));
        const QList<QStringList> tutti = gruppiRicevuti(server);
        QCOMPARE(int(tutti.size()), inviati + Gruppi);
        QCOMPARE(gruppiNelLog(nuovo), tutti.mid(inviati));
    }
};

QTEST_GUILESS_MAIN(TestCliArrestiInvio)
#include "test_cli_arresti_invio.moc"
