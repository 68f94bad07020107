#include "databaseprova.h"
#include "eseguicli.h"
#include "portachiaviprova.h"
#include "serversmtp.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

using namespace Qt::StringLiterals;

// The settings from the command line: show and set with the settings dialog's rules, and a password
// that travels only on standard input.
class TestCliImpostazioni : public QObject
{
    Q_OBJECT

private:
    // The command line of a child started a moment ago, as anyone on the machine can read it. Right after the
    // fork the child may not have reached exec yet: its command line is then still empty, or the test's own.
    static QByteArray argomentiDopoExec(const QProcess& processo)
    {
        QByteArray argomenti;
        QElapsedTimer attesa;
        attesa.start();
        for (;;) {
            QFile cmdline(u"/proc/"_s + QString::number(processo.processId()) + u"/cmdline"_s);
            argomenti = cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
            if (argomenti.contains("nembrola-cli") || attesa.elapsed() > 30000)
                return argomenti;
            QThread::msleep(5);
        }
    }

    // Sets the password as a user would, on standard input, and checks meanwhile that it is not among the
    // process's arguments, which anyone on the machine can read. What the command printed.
    static QByteArray impostaPassword(const ProvaCli& cli, const QByteArray& password)
    {
        QProcess processo;
        cli.prepara(processo, {u"settings"_s, u"set"_s, u"PSW"_s});
        processo.start();
        if (!processo.waitForStarted())
            return "non avviato";
        const QByteArray argomenti = argomentiDopoExec(processo);
        if (!argomenti.contains("PSW") || argomenti.contains(password))
            return "argomenti: " + argomenti;
        processo.write(password + '\n');
        processo.closeWriteChannel();
        if (!processo.waitForFinished() || processo.exitCode() != 0)
            return "uscita: " + processo.readAllStandardError();
        const QByteArray errori = processo.readAllStandardError();
        if (errori.contains(password))
            return "errori: " + errori;
        return processo.readAllStandardOutput();
    }
    // The scrambled password the settings file holds.
    static QVariant pswNelFile(const ProvaCli& cli)
    {
        return QSettings(cli.impostazioni(), QSettings::IniFormat).value(u"SETUP/PSW"_s);
    }
    // What the program says of a password kept in the settings file.
    static QByteArray nelFile(const ProvaCli& cli)
    {
        return "Password conservata nel file delle impostazioni (leggibile solo dal proprietario): " +
               QFile::encodeName(cli.impostazioni());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The program run by these tests finds no secret store unless a test gives it one.
        PortachiaviProva::nessunPortachiavi();
    }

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
        // The provider's limits: whole numbers in range, 0 for none; a bad one leaves the default.
        QTest::newRow("MAXORA") << QStringList{u"maxora"_s, u" 100 "_s} << 0 << u"MAXORA=100\n"_s;
        QTest::newRow("MAXDESTGIORNO") << QStringList{u"MAXDESTGIORNO"_s, u"500"_s} << 0 << u"MAXDESTGIORNO=500\n"_s;
        QTest::newRow("MAXMINUTO testo") << QStringList{u"MAXMINUTO"_s, u"dieci"_s} << 1 << u"MAXMINUTO=0\n"_s;
        QTest::newRow("MAXGIORNO negativo") << QStringList{u"MAXGIORNO"_s, u"-5"_s} << 1 << u"MAXGIORNO=0\n"_s;
        QTest::newRow("MAXGIORNO enorme")
            << QStringList{u"MAXGIORNO"_s, u"99999999999999999999"_s} << 1 << u"MAXGIORNO=0\n"_s;
        QTest::newRow("ATTESAMAX 0") << QStringList{u"ATTESAMAX"_s, u"0"_s} << 1 << u"ATTESAMAX=120\n"_s;
        QTest::newRow("ATTESAMAX") << QStringList{u"ATTESAMAX"_s, u"30"_s} << 0 << u"ATTESAMAX=30\n"_s;
        // Minutes after a send for the incoming mail: 0 (never) to a day.
        QTest::newRow("IMAPDOPO") << QStringList{u"imapdopo"_s, u"15"_s} << 0 << u"IMAPDOPO=15\n"_s;
        QTest::newRow("IMAPDOPO oltre un giorno") << QStringList{u"IMAPDOPO"_s, u"1441"_s} << 1 << u"IMAPDOPO=0\n"_s;
        QTest::newRow("IMAPDOPO testo") << QStringList{u"IMAPDOPO"_s, u"presto"_s} << 1 << u"IMAPDOPO=0\n"_s;
        // Whose Authentication-Results are believed.
        QTest::newRow("IMAPVERIFICA") << QStringList{u"IMAPVERIFICA"_s, u" mx.google.com "_s} << 0
                                      << u"IMAPVERIFICA=mx.google.com\n"_s;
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

    // A server the engine could not read is refused with what is wrong, and the stored one stays.
    void serverControllato_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("errore"); // empty: accepted
        QTest::newRow("nome") << u"posta.esempio.it"_s << QString();
        QTest::newRow("smtps con porta") << u"smtps://posta.esempio.it:465"_s << QString();
        QTest::newRow("IPv6 con porta") << u"[::1]:2525"_s << QString();
        QTest::newRow("vuoto: nessun server") << u""_s << QString();
        QTest::newRow("spazio nel nome") << u"smtp://bad host"_s << u"il nome contiene uno spazio"_s;
        QTest::newRow("altro protocollo")
            << u"ftp://posta.esempio.it"_s << u"il prefisso \"ftp://\" non è né smtp:// né smtps://"_s;
        QTest::newRow("porta oltre 65535")
            << u"posta.esempio.it:99999"_s << u"la porta \"99999\" non è un numero da 1 a 65535"_s;
        QTest::newRow("porta mancante") << u"posta.esempio.it:"_s << u"la porta \"\" non è un numero da 1 a 65535"_s;
        QTest::newRow("solo il prefisso") << u"smtps://"_s << u"manca il nome del server"_s;
        QTest::newRow("un indirizzo email") << u"lista@esempio.it"_s << u"il carattere \"@\" non è ammesso"_s;
        QTest::newRow("nome malformato") << u"posta..esempio.it"_s
                                         << u"\"posta..esempio.it\" non è un nome di server né un indirizzo IP"_s;
    }

    void serverControllato()
    {
        QFETCH(QString, server);
        QFETCH(QString, errore);
        ProvaCli cli;
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"STMP"_s, u"prima.esempio.it"_s}).codice, 0);
        const ProvaCli::Esito esito = cli.esegui({u"settings"_s, u"set"_s, u"STMP"_s, server});
        QCOMPARE(esito.codice, errore.isEmpty() ? 0 : 1);
        const QString mostrato = QString::fromUtf8(cli.esegui({u"settings"_s}).uscita);
        if (errore.isEmpty()) {
            QVERIFY2(mostrato.contains(u"STMP="_s + server + u'\n'), qPrintable(mostrato));
            return;
        }
        QVERIFY2(QString::fromUtf8(esito.errori)
                     .startsWith(u"nembrola-cli: Server di posta non valido: "_s + errore +
                                 u". Indicare nome[:porta], smtp://nome[:porta] o smtps://nome[:porta]."_s),
                 esito.errori.constData());
        QVERIFY2(mostrato.contains(u"STMP=prima.esempio.it\n"_s), qPrintable(mostrato));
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
        const QByteArray argomenti = argomentiDopoExec(processo);
        QVERIFY2(argomenti.contains("PSW"), argomenti.constData());
        QVERIFY(!argomenti.contains(password));
        processo.write(password + '\n');
        processo.closeWriteChannel();
        QVERIFY(processo.waitForFinished());
        QCOMPARE(processo.exitCode(), 0);

        QVERIFY(!DatabaseProva::Contenuto(cli.impostazioni()).contains(password));
        const ProvaCli::Esito mostra = cli.esegui({u"settings"_s, u"show"_s});
        QVERIFY(mostra.uscita.contains("PSW=********\n"));
        QVERIFY(!mostra.uscita.contains(password));
        // No secret store here: the file, scrambled.
        QVERIFY(mostra.uscita.contains(QByteArray(nelFile(cli) + '\n')));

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

    // With a secret store (gnome-keyring on a private bus): the password goes there and the file keeps no copy;
    // the send reads it from there. Run where the store cannot be reached (cron, ssh), the program says so and
    // keeps the password; a new one goes to the file, and moves to the store at the next save it can reach.
    // The password is never an argument, never printed, never in the log or an error.
    void passwordNelPortachiavi()
    {
        if (!PortachiaviProva::installato())
            QSKIP("dbus-daemon, gnome-keyring and secret-tool are needed (scripts/dipendenze.sh installs them)");
        PortachiaviProva portachiavi;
        QVERIFY(portachiavi.avvia());
        const QByteArray password = "Segreta-k9Q";
        ServerSmtp server;
        QVERIFY(server.start({u"--auth"_s, u"utente:"_s + QString::fromLatin1(password)}));

        ProvaCli cli;
        const auto conPortachiavi = [&cli, &portachiavi](bool si) {
            cli.impostaAmbiente(u"DBUS_SESSION_BUS_ADDRESS"_s,
                                si ? portachiavi.indirizzo() : u"unix:path="_s + cli.file(u"nessun-bus"_s));
        };
        conPortachiavi(true);
        cli.impostaAmbiente(u"NEMBROLA_INTERVALLO_MS"_s, u"50"_s);
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"STMP"_s, server.indirizzo()}).codice, 0);
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"FROM"_s, u"lista@esempio.it"_s}).codice, 0);
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"USR"_s, u"utente"_s}).codice, 0);

        QCOMPARE(impostaPassword(cli, password), QByteArray("Password conservata nel portachiavi del desktop.\n"));
        QCOMPARE(portachiavi.voce(u"Nembrola"_s, cli.impostazioni()), std::optional<QByteArray>(password));
        QVERIFY(!DatabaseProva::Contenuto(cli.impostazioni()).contains(password));
        QCOMPARE(pswNelFile(cli), QVariant(QString(u""_s)));
        ProvaCli::Esito mostra = cli.esegui({u"settings"_s, u"show"_s});
        QVERIFY(mostra.uscita.contains("PSW=********\nNUM=10\n"));
        QVERIFY(mostra.uscita.endsWith("\nPassword conservata nel portachiavi del desktop.\n"));

        DatabaseProva::Scrivi(cli.file(u"iscritti.txt"_s), "a@x.it\t01/01/2020\t\n");
        QCOMPARE(cli.esegui({u"import"_s, cli.file(u"iscritti.txt"_s)}).codice, 0);
        QCOMPARE(cli.esegui({u"new"_s, u"--subject"_s, u"Circolare"_s}, "Testo").codice, 0);
        const ProvaCli::Esito invio = cli.esegui({u"send"_s, u"1"_s});
        QCOMPARE(invio.codice, 0);
        QCOMPARE(server.autenticazioni().size(), 1);
        QVERIFY(server.autenticazioni()[0].value(u"riuscita"_s).toBool());
        QVERIFY(!invio.uscita.contains(password) && !invio.errori.contains(password));
        QVERIFY(!DatabaseProva::Contenuto(cli.cartella() + u"/invio.txt"_s).contains(password));

        // Without the store: said, not lost.
        conPortachiavi(false);
        mostra = cli.esegui({u"settings"_s, u"show"_s});
        QCOMPARE(mostra.codice, 0);
        QVERIFY(mostra.uscita.contains("PSW=\nNUM=10\n"));
        QVERIFY(mostra.uscita.endsWith("\nPassword conservata nel portachiavi del desktop, che ora non risponde.\n"));
        // A send stops before it reaches the server, rather than having every group refused.
        const ProvaCli::Esito senzaPassword = cli.esegui({u"send"_s, u"1"_s});
        QCOMPARE(senzaPassword.codice, 3);
        QVERIFY2(senzaPassword.errori.contains("portachiavi del desktop, che ora non risponde. Messaggio non inviato."),
                 senzaPassword.errori.constData());
        QCOMPARE(server.autenticazioni().size(), 1);
        const ProvaCli::Esito numero = cli.esegui({u"settings"_s, u"set"_s, u"NUM"_s, u"20"_s});
        QCOMPARE(numero.codice, 0);
        QCOMPARE(numero.uscita, QByteArray());
        conPortachiavi(true);
        QVERIFY(cli.esegui({u"settings"_s, u"show"_s}).uscita.contains("PSW=********\nNUM=20\n"));

        // A new password without the store: in the file, with the reason; the test send's error does not
        // carry it.
        conPortachiavi(false);
        const QByteArray nuova = "Nuova-Xz7";
        const QByteArray detto = impostaPassword(cli, nuova);
        QCOMPARE(detto, QByteArray(nelFile(cli) + "\nIl portachiavi del desktop non è disponibile.\n"));
        QVERIFY(!detto.contains(nuova));
        const ProvaCli::Esito prova = cli.esegui({u"test-send"_s});
        QCOMPARE(prova.codice, 3);
        QVERIFY2(prova.errori.startsWith("Errore 535: "), prova.errori.constData());
        QVERIFY(!prova.errori.contains(nuova) && !prova.uscita.contains(nuova));

        // The store back: the file's newer password is the one used, and moves to the store at the next save.
        conPortachiavi(true);
        mostra = cli.esegui({u"settings"_s, u"show"_s});
        QVERIFY(mostra.uscita.contains("\nPassword conservata nel file delle impostazioni"));
        const ProvaCli::Esito sposta = cli.esegui({u"settings"_s, u"set"_s, u"FROM"_s, u"altra@esempio.it"_s});
        QCOMPARE(sposta.uscita, QByteArray("Password conservata nel portachiavi del desktop.\n"));
        QCOMPARE(portachiavi.voce(u"Nembrola"_s, cli.impostazioni()), std::optional<QByteArray>(nuova));
        QCOMPARE(pswNelFile(cli), QVariant(QString(u""_s)));
    }
};

QTEST_GUILESS_MAIN(TestCliImpostazioni)
#include "test_cli_impostazioni.moc"
