#include "databaseprova.h"
#include "eseguicli.h"
#include "serversmtp.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// The settings from the command line: show and set with the settings dialog's rules, and a password
// that travels only on standard input.
class TestCliImpostazioni : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void imposta_data()
    {
        QTest::addColumn<QStringList>("comando");
        QTest::addColumn<int>("codice");
        QTest::addColumn<QString>("mostrato"); // a line `settings show` prints afterwards
        QTest::newRow("STMP") << QStringList{u"STMP"_s, u" posta.esempio.it:587 "_s} << 0
                              << u"STMP=posta.esempio.it:587"_s;
        QTest::newRow("FROM") << QStringList{u"from"_s, u"lista@esempio.it"_s} << 0 << u"FROM=lista@esempio.it"_s;
        QTest::newRow("USR") << QStringList{u"USR"_s, u"utente"_s} << 0 << u"USR=utente"_s;
        QTest::newRow("NUM") << QStringList{u"NUM"_s, u"25"_s} << 0 << u"NUM=25"_s;
        QTest::newRow("NUM 0") << QStringList{u"NUM"_s, u"0"_s} << 1 << u"NUM=10"_s;
        QTest::newRow("NUM 100") << QStringList{u"NUM"_s, u"100"_s} << 1 << u"NUM=10"_s;
        QTest::newRow("NUM testo") << QStringList{u"NUM"_s, u"dieci"_s} << 1 << u"NUM=10"_s;
        QTest::newRow("PSW negli argomenti") << QStringList{u"PSW"_s, u"segreta"_s} << 1 << u"PSW=\n"_s;
        QTest::newRow("chiave sconosciuta") << QStringList{u"PORTA"_s, u"25"_s} << 1 << u"STMP=\n"_s;
        QTest::newRow("senza valore") << QStringList{u"STMP"_s} << 1 << u"STMP=\n"_s;
    }

    void imposta()
    {
        QFETCH(QStringList, comando);
        ProvaCli cli;
        const ProvaCli::Esito esito = cli.esegui(QStringList{u"settings"_s, u"set"_s} + comando);
        QTEST(esito.codice, "codice");
        const ProvaCli::Esito mostra = cli.esegui({u"settings"_s});
        QCOMPARE(mostra.codice, 0);
        QFETCH(QString, mostrato);
        QVERIFY2(QString::fromUtf8(mostra.uscita).contains(mostrato), mostra.uscita.constData());
    }

    // The password goes in on standard input: it is never among the process's arguments, never in clear
    // in the settings file, never shown, never in the log; and the server accepts it.
    void passwordDaStdin()
    {
        const QByteArray password = "Segreta-k9Q";
        ServerSmtp server;
        QVERIFY(server.start({u"--auth"_s, u"utente:"_s + QString::fromLatin1(password)}));
        ProvaCli cli;
        cli.impostaAmbiente(u"NEMBROLA_INTERVALLO_MS"_s, u"50"_s);
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"STMP"_s, server.indirizzo()}).codice, 0);
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"FROM"_s, u"lista@esempio.it"_s}).codice, 0);
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"USR"_s, u"utente"_s}).codice, 0);

        QProcess processo;
        cli.prepara(processo, {u"settings"_s, u"set"_s, u"PSW"_s});
        processo.start();
        QVERIFY(processo.waitForStarted());
        // While it waits for standard input, its command line is what anyone on the machine can read.
        QFile cmdline(u"/proc/"_s + QString::number(processo.processId()) + u"/cmdline"_s);
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QByteArray argomenti = cmdline.readAll();
        QVERIFY(argomenti.contains("PSW"));
        QVERIFY(!argomenti.contains(password));
        processo.write(password + '\n');
        processo.closeWriteChannel();
        QVERIFY(processo.waitForFinished());
        QCOMPARE(processo.exitCode(), 0);

        QVERIFY(!DatabaseProva::Contenuto(cli.impostazioni()).contains(password));
        const ProvaCli::Esito mostra = cli.esegui({u"settings"_s, u"show"_s});
        QVERIFY(mostra.uscita.contains("PSW=********\n"));
        QVERIFY(!mostra.uscita.contains(password));

        DatabaseProva::Scrivi(cli.file(u"iscritti.txt"_s), "a@x.it\t01/01/2020\t\n");
        QCOMPARE(cli.esegui({u"import"_s, cli.file(u"iscritti.txt"_s)}).codice, 0);
        QCOMPARE(cli.esegui({u"new"_s, u"--subject"_s, u"Circolare"_s}, "Testo").codice, 0);
        const ProvaCli::Esito invio = cli.esegui({u"send"_s, u"1"_s});
        QCOMPARE(invio.codice, 0);
        QCOMPARE(server.autenticazioni().size(), 1);
        QVERIFY(server.autenticazioni()[0].value(u"riuscita"_s).toBool());
        QVERIFY(!invio.uscita.contains(password) && !invio.errori.contains(password));
        const QByteArray log = DatabaseProva::Contenuto(cli.cartella() + u"/invio.txt"_s);
        QVERIFY(log.contains("Invio con autenticazione."));
        QVERIFY(!log.contains(password));
    }
};

QTEST_GUILESS_MAIN(TestCliImpostazioni)
#include "test_cli_impostazioni.moc"
