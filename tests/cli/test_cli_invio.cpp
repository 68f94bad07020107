#include "store/connessione.h"
#include "store/invii/bloccoinvio.h"
#include "store/tokenuscita.h"

#include "certificatoprova.h"
#include "databaseprova.h"
#include "eseguicli.h"
#include "matriceinvio.h"
#include "serversmtp.h"

#include <QSettings>
#include <QtTest>

#include <csignal>

using namespace Qt::StringLiterals;

// The send from the command line to the real test SMTP server: the groups, the log, the counters,
// the message marked sent, the engine's error answered by --on-error, and Ctrl+C.
class TestCliInvio : public QObject
{
    Q_OBJECT

private:
    // Settings, subscribers (one line a subscriber of the import format) and one message, id 1.
    static void prepara(ProvaCli& cli, const ServerSmtp& server, const QByteArray& iscritti, int perGruppo = 2)
    {
        cli.impostaAmbiente(u"NEMBROLA_INTERVALLO_MS"_s, u"50"_s);
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"STMP"_s, server.indirizzo()}).codice, 0);
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"FROM"_s, u"lista@esempio.it"_s}).codice, 0);
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"NUM"_s, QString::number(perGruppo)}).codice, 0);
        DatabaseProva::Scrivi(cli.file(u"iscritti.txt"_s), iscritti);
        QCOMPARE(cli.esegui({u"import"_s, cli.file(u"iscritti.txt"_s)}).codice, 0);
        QCOMPARE(cli.esegui({u"new"_s, u"--subject"_s, u"Circolare"_s}, "Buongiorno.\n").uscita, "1\n");
    }

    static QByteArray cinque()
    {
        return "a@x.it\t01/01/2020\t\nb@x.it\t01/01/2020\t\nREMOVE z@x.it\t01/01/2020\t\n"
               "c@x.it\t01/01/2020\t\nd@x.it\t01/01/2020\t\ne@x.it\t01/01/2020\t\n";
    }

    CertificatoProva m_certificato;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_certificato.crea()); }

    // Every configuration of server and login, one group or many, a connection closed or refusing mail in the middle.
    void matrice_data() { MatriceInvio::righe(); }
    void matrice()
    {
        QFETCH(QString, tls);
        QFETCH(QString, schema);
        QFETCH(bool, accesso);
        QFETCH(int, numero);
        QFETCH(int, gruppo);
        QFETCH(QString, limite);
        QFETCH(bool, pipelining);
        ServerSmtp server;
        QVERIFY(server.start(MatriceInvio::opzioniServer(tls, accesso, limite, pipelining, m_certificato.certificato(),
                                                         m_certificato.chiave())));
        ProvaCli cli;
        cli.impostaAmbiente(u"SSL_CERT_FILE"_s, m_certificato.certificato());
        QByteArray righe;
        for (const QString& indirizzo : MatriceInvio::indirizzi(numero))
            righe += indirizzo.toUtf8() + "\t01/01/2020\t\n";
        prepara(cli, server, righe, gruppo);
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"STMP"_s, schema + server.indirizzo()}).codice, 0);
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"FROM"_s, MatriceInvio::Mittente}).codice, 0);
        if (accesso) {
            QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"USR"_s, MatriceInvio::Mittente}).codice, 0);
            QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"PSW"_s}, MatriceInvio::Password.toUtf8() + '\n').codice, 0);
        }

        const ProvaCli::Esito esito = cli.esegui({u"send"_s, u"1"_s});
        QVERIFY2(esito.codice == 0, esito.errori.constData());
        QVERIFY(esito.uscita.endsWith(QByteArray("Invio effettuato a n. " + QByteArray::number(numero) + " email.\n")));
        MatriceInvio::verifica(server, cli.database(), numero, gruppo, accesso, limite, pipelining);
    }

    // One message per subscriber, to a list where names are missing, accented and in another script, through every
    // shape of the server: each subscriber gets one e-mail, with their greeting, their leave token and a Message-ID
    // the record links to them alone.
    void personale_data()
    {
        QTest::addColumn<bool>("accesso");
        QTest::addColumn<bool>("pipelining");
        QTest::addColumn<QString>("limite");
        for (const bool accesso : {false, true})
            for (const bool pipelining : {false, true})
                for (const QString& limite : {QString(), u"--chiudi-dopo"_s}) {
                    const QString nome = (accesso ? u"accesso"_s : u"senza accesso"_s) +
                                         (pipelining ? u", PIPELINING"_s : QString()) +
                                         (limite.isEmpty() ? QString() : u", 421 a metà"_s);
                    QTest::newRow(qPrintable(nome)) << accesso << pipelining << limite;
                }
    }
    void personale()
    {
        QFETCH(bool, accesso);
        QFETCH(bool, pipelining);
        QFETCH(QString, limite);
        QStringList opzioni;
        if (accesso)
            opzioni << u"--auth"_s << MatriceInvio::Mittente + u':' + MatriceInvio::Password;
        if (pipelining)
            opzioni << u"--pipelining"_s;
        if (!limite.isEmpty())
            opzioni << limite << u"2"_s;
        ServerSmtp server;
        QVERIFY(server.start(opzioni));
        ProvaCli cli;
        const QHash<QString, QString> nomi{{u"a@x.it"_s, u"Zoë D'Amico"_s},
                                           {u"b@x.it"_s, QString()},
                                           {u"c@x.it"_s, u"Αλέξης"_s},
                                           {u"d@x.it"_s, u"李小龙"_s},
                                           {u"e@x.it"_s, QString()}};
        QByteArray righe;
        for (auto i = nomi.cbegin(); i != nomi.cend(); ++i)
            righe += i.key().toUtf8() + '\t' + "01/01/2020\t\t" + i.value().toUtf8() + '\n';
        prepara(cli, server, righe, 2);
        DatabaseProva::Scrivi(cli.file(u"nomi.txt"_s), righe);
        QCOMPARE(cli.esegui({u"import"_s, cli.file(u"nomi.txt"_s), u"--name-column"_s, u"4"_s}).codice, 0);
        if (accesso) {
            QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"USR"_s, MatriceInvio::Mittente}).codice, 0);
            QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"PSW"_s}, MatriceInvio::Password.toUtf8() + '\n').codice, 0);
        }
        QCOMPARE(cli.esegui({u"new"_s, u"--subject"_s, u"Per {nome|te}"_s, u"--personal"_s},
                            "Gentile {nome|iscritto},\nbuone feste.\n")
                     .uscita,
                 "2\n");

        const ProvaCli::Esito esito = cli.esegui({u"send"_s, u"2"_s});
        QVERIFY2(esito.codice == 0, esito.errori.constData());
        QVERIFY2(esito.uscita.endsWith("Invio effettuato a n. 5 email.\n"), esito.uscita.constData());

        const QList<ServerSmtp::Messaggio> posta = server.messaggi();
        QStringList ricevuti;
        QSet<QByteArray> messageId;
        for (const ServerSmtp::Messaggio& m : posta) {
            QCOMPARE(m.destinatari.size(), 1);
            const QString email = m.destinatari.first();
            ricevuti << email;
            QCOMPARE(m.inFila, pipelining);
            const QString nome = nomi.value(email);
            QCOMPARE(QString::fromUtf8(m.intestazione("To")), email);
            QCOMPARE(MatriceInvio::TestoIntestazione(m.intestazione("Subject")),
                     u"Per "_s + (nome.isEmpty() ? u"te"_s : nome));
            const QString corpo = MatriceInvio::TestoQuotedPrintable(m.corpo());
            QVERIFY2(corpo.contains(u"Gentile "_s + (nome.isEmpty() ? u"iscritto"_s : nome) + u",\r\nbuone feste."_s),
                     qPrintable(corpo));
            const QByteArray id = m.intestazione("Message-Id").trimmed();
            QVERIFY(!messageId.contains(id));
            messageId.insert(id);
            QCOMPARE(DatabaseProva::Sql(cli.database(), u"SELECT email FROM MAILINVIATE JOIN RECAPITI USING (IdInvio, "
                                                        u"gruppo) WHERE messageId = '"_s +
                                                            QString::fromLatin1(id.mid(1, id.size() - 2)) + u"'"_s),
                     QList<QVariantList>({{email}}));
            // The leave token in the header and in the footer names this subscriber.
            const QString uscita = QString::fromLatin1(m.intestazione("List-Unsubscribe"));
            const std::optional<QString> token =
                TokenUscita::NelTesto(QUrl::fromPercentEncoding(uscita.section(u"subject="_s, 1).toLatin1()));
            QVERIFY(token);
            QVERIFY(corpo.contains(u"Per non ricevere più questi messaggi: "_s + uscita.mid(1, uscita.size() - 2)));
            Connessione c(cli.database());
            const std::optional<TokenUscita::Titolare> titolare = TokenUscita::Verifica(c, *token);
            QVERIFY(titolare && titolare->email == email);
        }
        ricevuti.sort();
        QCOMPARE(ricevuti, QStringList({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s}));
        QCOMPARE(DatabaseProva::Sql(cli.database(), u"SELECT stato, totale, accettati FROM INVII"_s),
                 QList<QVariantList>({{u"completato"_s, 5, 5}}));
    }

    void invioCompleto()
    {
        ServerSmtp server;
        QVERIFY(server.start());
        ProvaCli cli;
        prepara(cli, server, cinque());

        const ProvaCli::Esito esito = cli.esegui({u"send"_s, u"1"_s});
        QCOMPARE(esito.codice, 0);
        QCOMPARE(esito.errori, QByteArray());
        // Not a terminal: one plain line per group.
        QVERIFY2(esito.uscita.contains("40 % completato, gruppi inviati: 1/3, fine prevista: "),
                 esito.uscita.constData());
        QVERIFY2(esito.uscita.contains("100 % completato, gruppi inviati: 3/3, fine prevista: "),
                 esito.uscita.constData());
        QVERIFY(esito.uscita.endsWith("Operazione di invio completato. Invio effettuato a n. 5 email.\n"));

        const auto posta = server.messaggi();
        QCOMPARE(posta.size(), 3);
        QCOMPARE(posta[0].destinatari, (QStringList{u"a@x.it"_s, u"b@x.it"_s}));
        QCOMPARE(posta[1].destinatari, (QStringList{u"c@x.it"_s, u"d@x.it"_s}));
        QCOMPARE(posta[2].destinatari, QStringList{u"e@x.it"_s});
        QCOMPARE(posta[0].mittente, u"lista@esempio.it"_s);
        QCOMPARE(posta[0].intestazione("Subject"), "Circolare");

        const QString testoLog = cli.logInvio();
        for (const QString& riga :
             {u"Invio Messaggio:Circolare\r\n"_s, u"Totale utenti abilitati: 5\r\n"_s,
              u"Numero destinatari per email (BCC): 2\r\n"_s, u"BCC:\r\n\r\na@x.it\r\nb@x.it\r\n"_s,
              u"gruppo successivo: \r\n"_s, u"Operazione di invio completato. Invio effettuato a n. 5 email.\r\n"_s})
            QVERIFY2(testoLog.contains(riga), qPrintable(riga));
        QCOMPARE(testoLog.count(u"email inviata.\r\n"_s), 3);
        QCOMPARE(cli.inviato(), u"1"_s);

        // The log command prints the file as it is.
        const ProvaCli::Esito stampa = cli.esegui({u"log"_s});
        QCOMPARE(stampa.codice, 0);
        QCOMPARE(QString::fromUtf8(stampa.uscita), testoLog);
    }

    void gruppoRifiutato_data()
    {
        QTest::addColumn<QString>("suErrore");
        QTest::addColumn<int>("posta");
        QTest::addColumn<QString>("risposta");
        QTest::addColumn<QString>("inviato");
        QTest::newRow("stop") << u"stop"_s << 1 << u"Si desidera continuare l'invio? No\n"_s << u"0"_s;
        QTest::newRow("skip") << u"skip"_s << 2 << u"Si desidera continuare l'invio? Si\n"_s << u"1"_s;
    }

    // The server refuses the second group: the engine's error on standard error, the question answered
    // by --on-error, and an exit code that tells cron some addresses were not served.
    void gruppoRifiutato()
    {
        QFETCH(QString, suErrore);
        ServerSmtp server;
        QVERIFY(server.start({u"--rifiuta-rcpt"_s, u"c@x.it"_s, u"--rifiuta-rcpt"_s, u"d@x.it"_s}));
        ProvaCli cli;
        prepara(cli, server, cinque());
        const ProvaCli::Esito esito = cli.esegui({u"send"_s, u"1"_s, u"--on-error"_s, suErrore});
        QCOMPARE(esito.codice, 3);
        QVERIFY2(esito.errori.startsWith("Errore 550"), esito.errori.constData());
        QFETCH(QString, risposta);
        QVERIFY2(QString::fromUtf8(esito.uscita).contains(risposta), esito.uscita.constData());
        QTEST(int(server.messaggi().size()), "posta");
        QVERIFY(cli.logInvio().contains(u"#### MotorePosta_Errore(): 550"_s));
        QTEST(cli.inviato(), "inviato");
        if (suErrore == u"skip"_s)
            QVERIFY(esito.uscita.contains("Operazione di invio completato. Invio effettuato a n. 3 email.\n"));
    }

    // A server that puts a mail off: the send prints the wait and tries again, on a clock where a minute
    // of waiting lasts a second.
    void attesaDelServer()
    {
        ServerSmtp server;
        QVERIFY(server.start({u"--rinvia-messaggi"_s, u"1"_s}));
        ProvaCli cli;
        cli.impostaAmbiente(u"NEMBROLA_ACCELERAZIONE"_s, u"60"_s);
        prepara(cli, server, cinque());
        const ProvaCli::Esito esito = cli.esegui({u"send"_s, u"1"_s});
        QCOMPARE(esito.codice, 0);
        QVERIFY2(esito.uscita.contains("Il server limita gli invii (451 4.3.0 Riprovare piu' tardi). Nuovo tentativo "
                                       "alle "),
                 esito.uscita.constData());
        int destinatari = 0;
        for (const ServerSmtp::Messaggio& m : server.messaggi())
            destinatari += int(m.destinatari.size());
        QCOMPARE(destinatari, 5);
    }

    // A send that another copy carries on is not one to take up: its resume is refused, and once that copy
    // is gone the send is found cut short.
    void invioInCorsoAltrove()
    {
        ServerSmtp server;
        QVERIFY(server.start({u"--muto"_s})); // the first copy's group waits for an answer
        ProvaCli cli;
        prepara(cli, server, cinque());
        QProcess primo;
        cli.prepara(primo, {u"send"_s, u"1"_s});
        primo.start();
        QTRY_VERIFY_WITH_TIMEOUT(BloccoInvio::InCorsoAltrove(cli.database(), 1), 20000);

        const ProvaCli::Esito ripresa = cli.esegui({u"send"_s, u"1"_s, u"--resume"_s});
        QVERIFY(ripresa.codice != 0);
        QVERIFY2(ripresa.errori.contains("Errore 8765: L'invio del messaggio \"Circolare\" è in corso in un'altra "
                                         "copia del programma. Messaggio non inviato."),
                 ripresa.errori.constData());

        primo.kill();
        QVERIFY(primo.waitForFinished());
        QVERIFY(!BloccoInvio::InCorsoAltrove(cli.database(), 1));
    }

    // A send cut short and sent again: with neither --resume nor --again the command stops and says both ways;
    // --resume reaches the rest and nobody twice, --again everyone anew, as the refusal said. The report counts
    // each send's outcomes, the uncertain apart.
    void ripresaOppureDiNuovo_data()
    {
        QTest::addColumn<QString>("opzione");
        QTest::newRow("--resume") << u"--resume"_s;
        QTest::newRow("--again") << u"--again"_s;
    }
    void ripresaOppureDiNuovo()
    {
        QFETCH(QString, opzione);
        ServerSmtp server;
        // The second group's session fails for good: the send stops after the first.
        QVERIFY(server.start(ServerSmtp::risposta(u"mail"_s, 550) + ServerSmtp::solo({2})));
        ProvaCli cli;
        prepara(cli, server, cinque());
        QCOMPARE(cli.esegui({u"send"_s, u"1"_s}).codice, 3);
        QCOMPARE(server.messaggi().size(), 1);

        const ProvaCli::Esito rifiutato = cli.esegui({u"send"_s, u"1"_s});
        QCOMPARE(rifiutato.codice, 3);
        QCOMPARE(rifiutato.errori,
                 "Errore 8766: L'ultimo invio del messaggio \"Circolare\" non è stato completato: serviti 2 "
                 "destinatari su 5. Indicare --resume per riprendere l'invio con i destinatari non ancora serviti, o "
                 "--again per un nuovo invio a tutti (i destinatari già serviti, 2, riceveranno il messaggio una "
                 "seconda volta). Messaggio non inviato.\n");
        QCOMPARE(server.messaggi().size(), 1);
        QCOMPARE(cli.esegui({u"send"_s, u"1"_s, u"--resume"_s, u"--again"_s}).codice, 1);

        const ProvaCli::Esito esito = cli.esegui({u"send"_s, u"1"_s, opzione});
        QVERIFY2(esito.codice == 0, esito.errori.constData());
        QStringList ricevuti;
        for (const ServerSmtp::Messaggio& m : server.messaggi())
            ricevuti << m.destinatari;
        ricevuti.sort();
        QStringList attesi{u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s};
        if (opzione == u"--again"_s)
            attesi << u"a@x.it"_s << u"b@x.it"_s;
        attesi.sort();
        QCOMPARE(ricevuti, attesi);

        const QList<QByteArray> righe = cli.esegui({u"report"_s}).uscita.split('\n');
        QCOMPARE(righe.at(0), "Invio\tMessaggio\tInizio\tStato\tDestinatari\tServiti\tRifiutati\tRifiutati "
                              "temporaneamente\tNon inviati\tIncerti\tScartati\tOggetto");
        // Taken up, the one send is complete; sent again, the new send is, and the first keeps its three unsent.
        const QByteArray primo =
            opzione == u"--resume"_s ? "completato\t5\t5\t0\t0\t0\t0\t0" : "fermato su errore\t5\t2\t0\t0\t3\t0\t0";
        QVERIFY2(righe.constLast().isEmpty() &&
                     righe.at(righe.size() - 2).contains(QByteArray("\t" + primo + "\tCircolare")),
                 righe.join('\n').constData());
    }

    // A session that fails (a wrong password, the sender refused at MAIL FROM, TLS that cannot start, nobody on the
    // port, a 421 at the greeting) refuses no recipient. Whether the send went on (--on-error skip, or the wait
    // of a 421) or stopped, once the user repairs it every subscriber has the message exactly once: by a resend
    // to the ones not served, or by taking the send up.
    void guastoDiSessione_data()
    {
        QTest::addColumn<QStringList>("server");       // the server's options
        QTest::addColumn<QStringList>("impostazione"); // a setting made wrong before the send: key and value
        QTest::addColumn<QStringList>("riparazione");  // the setting that repairs it; empty: the server comes back
        QTest::addColumn<QString>("suErrore");
        const QStringList accesso{u"--auth"_s, u"lista@esempio.it:segreta"_s, u"--mittente-utente"_s};
        const auto righe = [](const char* nome, const QStringList& server, const QStringList& impostazione,
                              const QStringList& riparazione) {
            for (const QString& suErrore : {u"skip"_s, u"stop"_s})
                QTest::addRow("%s, %s", nome, qPrintable(suErrore))
                    << server << impostazione << riparazione << suErrore;
        };
        righe("password errata", accesso, {u"PSW"_s, u"sbagliata"_s}, {u"PSW"_s, u"segreta"_s});
        righe("mittente rifiutato", accesso, {u"FROM"_s, u"altro@esempio.it"_s}, {u"FROM"_s, u"lista@esempio.it"_s});
        righe("TLS che non parte", accesso, {u"STMP"_s, u"smtps://"_s}, {u"STMP"_s, QString()});
        righe("porta chiusa", accesso, {}, {});
    }
    void guastoDiSessione()
    {
        QFETCH(QStringList, server);
        QFETCH(QStringList, impostazione);
        QFETCH(QStringList, riparazione);
        QFETCH(QString, suErrore);
        ServerSmtp smtp;
        QVERIFY(smtp.start(server));
        const quint16 porta = smtp.port();
        ProvaCli cli;
        prepara(cli, smtp, cinque());
        const auto imposta = [&cli, &smtp](const QStringList& chiaveValore) {
            QString valore = chiaveValore.at(1);
            if (chiaveValore.at(0) == u"STMP"_s)
                valore += smtp.indirizzo();
            if (chiaveValore.at(0) == u"PSW"_s)
                QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"PSW"_s}, valore.toUtf8() + '\n').codice, 0);
            else
                QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, chiaveValore.at(0), valore}).codice, 0);
        };
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"USR"_s, u"lista@esempio.it"_s}).codice, 0);
        imposta({u"PSW"_s, u"segreta"_s});
        if (!impostazione.isEmpty())
            imposta(impostazione);
        else
            smtp.stop();

        const ProvaCli::Esito esito = cli.esegui({u"send"_s, u"1"_s, u"--on-error"_s, suErrore});
        QCOMPARE(esito.codice, 3);
        QVERIFY(smtp.messaggi().isEmpty());
        QVERIFY2(!cli.logInvio().contains(u"EMAIL RIFIUTATA"_s), qPrintable(cli.logInvio()));
        const bool avanti = suErrore == u"skip"_s;
        if (avanti)
            QVERIFY2(esito.uscita.endsWith("Operazione di invio completato. Invio effettuato a n. 0 email.\n"
                                           "Non inviati: 5. Dettagli in File → Esito invii.\n"),
                     esito.uscita.constData());
        QCOMPARE(DatabaseProva::Sql(cli.database(), u"SELECT esito, count(*) FROM RECAPITI GROUP BY esito"_s),
                 (QList<QVariantList>{{0, 5}}));

        if (!riparazione.isEmpty())
            imposta(riparazione);
        else
            QVERIFY(smtp.start(server, porta));
        const ProvaCli::Esito ripresa = cli.esegui({u"send"_s, u"1"_s, avanti ? u"--only-failed"_s : u"--resume"_s});
        QVERIFY2(ripresa.codice == 0, ripresa.errori.constData());
        QVERIFY(ripresa.uscita.endsWith("Operazione di invio completato. Invio effettuato a n. 5 email.\n"));
        QStringList ricevuti;
        for (const ServerSmtp::Messaggio& m : smtp.messaggi())
            ricevuti << m.destinatari;
        ricevuti.sort();
        QCOMPARE(ricevuti, (QStringList{u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s}));
        QCOMPARE(cli.inviato(), u"1"_s);
    }

    // A 421 at the greeting puts the send off: it waits and goes on by itself, or Ctrl+C during the wait ends it
    // with the group still to send, and --resume reaches everyone once.
    void saluto421_data()
    {
        QTest::addColumn<bool>("annulla");
        QTest::newRow("attende e riprova") << false;
        QTest::newRow("Ctrl+C durante l'attesa, poi --resume") << true;
    }
    void saluto421()
    {
        QFETCH(bool, annulla);
        ServerSmtp server;
        QVERIFY(server.start(QStringList{u"--refuse-greeting"_s, u"421"_s} + ServerSmtp::solo({1})));
        ProvaCli cli;
        // A minute of waiting lasts a second, or a minute when the test presses Ctrl+C in it.
        cli.impostaAmbiente(u"NEMBROLA_ACCELERAZIONE"_s, annulla ? u"1"_s : u"60"_s);
        prepara(cli, server, cinque());
        QProcess processo;
        cli.prepara(processo, {u"send"_s, u"1"_s});
        processo.start();
        QVERIFY(processo.waitForStarted());
        if (annulla) {
            QByteArray uscita;
            QTRY_VERIFY_WITH_TIMEOUT((uscita += processo.readAllStandardOutput()).contains("Nuovo tentativo alle"),
                                     20000);
            // Waiting, the record holds the group as to send, not with the server.
            QCOMPARE(DatabaseProva::Sql(cli.database(), u"SELECT count(*) FROM RECAPITI WHERE esito = 1"_s),
                     QList<QVariantList>{{0}});
            QCOMPARE(::kill(pid_t(processo.processId()), SIGINT), 0);
        }
        QVERIFY(processo.waitForFinished(60000));
        QCOMPARE(processo.exitCode(), annulla ? 4 : 0);
        if (annulla) {
            const ProvaCli::Esito ripresa = cli.esegui({u"send"_s, u"1"_s, u"--resume"_s});
            QVERIFY2(ripresa.codice == 0, ripresa.errori.constData());
            QVERIFY(!cli.logInvio().contains(u"Destinatari incerti"_s));
        }
        QStringList ricevuti;
        for (const ServerSmtp::Messaggio& m : server.messaggi())
            ricevuti << m.destinatari;
        ricevuti.sort();
        QCOMPARE(ricevuti, (QStringList{u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s}));
    }

    void invioSingolo()
    {
        ServerSmtp server;
        QVERIFY(server.start());
        ProvaCli cli;
        prepara(cli, server, cinque());
        // A disabled subscriber gets it too, as from the window's list.
        const ProvaCli::Esito esito = cli.esegui({u"send"_s, u"1"_s, u"--to"_s, u"z@x.it"_s});
        QCOMPARE(esito.codice, 0);
        QCOMPARE(server.messaggi().size(), 1);
        QCOMPARE(server.messaggi()[0].destinatari, QStringList{u"z@x.it"_s});
        QVERIFY(cli.logInvio().contains(u"Totale utenti a cui inviare il messaggio : 1\r\n"_s));

        const ProvaCli::Esito assente = cli.esegui({u"send"_s, u"1"_s, u"--to"_s, u"n@x.it"_s});
        QCOMPARE(assente.codice, 3);
        QVERIFY(assente.uscita.contains("Indirizzo email non presente in archivio. Messaggio non inviato.\n"));
    }

    void nessunIscritto()
    {
        ServerSmtp server;
        QVERIFY(server.start());
        ProvaCli cli;
        prepara(cli, server, "REMOVE a@x.it\t01/01/2020\t\n");
        const ProvaCli::Esito esito = cli.esegui({u"send"_s, u"1"_s});
        QCOMPARE(esito.codice, 3);
        QVERIFY(esito.uscita.contains("Nessuna email abilitata. Messaggio non inviato.\n"));
        QCOMPARE(server.messaggi().size(), 0);
        QCOMPARE(cli.inviato(), u"0"_s);
    }

    // Ctrl+C after the first group: the send ends at the next engine event, logs the cancel, leaves the
    // message unsent and exits with 4.
    void annullaConCtrlC()
    {
        ServerSmtp server;
        QVERIFY(server.start());
        ProvaCli cli;
        prepara(cli, server, cinque());
        cli.impostaAmbiente(u"NEMBROLA_INTERVALLO_MS"_s, u"3000"_s);
        QProcess processo;
        cli.prepara(processo, {u"send"_s, u"1"_s});
        processo.start();
        QVERIFY(processo.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(server.messaggi().size(), 1, 20000);
        QCOMPARE(::kill(pid_t(processo.processId()), SIGINT), 0);
        QVERIFY(processo.waitForFinished(30000));
        QCOMPARE(processo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(processo.exitCode(), 4);
        QVERIFY(processo.readAllStandardError().contains("Annullamento richiesto"));
        QVERIFY(processo.readAllStandardOutput().contains("Operazione di invio annullato. Invio già effettuato a n. "));
        QVERIFY(cli.logInvio().contains(u"Operazione di invio annullato. Invio già effettuato a n. "_s));
        QVERIFY(server.messaggi().size() < 3);
        QCOMPARE(cli.inviato(), u"0"_s);
        // A cancel leaves the server at once, without the goodbye.
        QTRY_COMPARE(server.sessioni().size(), 1);
        QVERIFY(!server.sessioni().first().quit);
    }

    // The progress line counts the groups at the size in force: once the server takes three recipients a mail,
    // the eight subscribers need three groups, not the two of the settings' five.
    void totaleDopoUnaDivisione()
    {
        ServerSmtp server;
        QVERIFY(server.start({u"--max-rcpt"_s, u"3"_s}));
        ProvaCli cli;
        QByteArray righe;
        for (int i = 1; i <= 8; ++i)
            righe += "a" + QByteArray::number(i) + "@x.it\t01/01/2020\t\n";
        prepara(cli, server, righe, 5);
        const ProvaCli::Esito esito = cli.esegui({u"send"_s, u"1"_s});
        QVERIFY2(esito.codice == 0, esito.errori.constData());
        for (const QByteArray& riga :
             {QByteArray("38 % completato, gruppi inviati: 1/3,"), QByteArray("75 % completato, gruppi inviati: 2/3,"),
              QByteArray("100 % completato, gruppi inviati: 3/3,")})
            QVERIFY2(esito.uscita.contains(riga), esito.uscita.constData());
        QCOMPARE(server.messaggi().size(), 3);
    }

    // The test mail goes as a send would: from the list's address, which a provider checks against the login,
    // to the same address.
    void invioDiProva()
    {
        ServerSmtp server;
        QVERIFY(server.start({u"--auth"_s, u"lista@esempio.it:segreta"_s, u"--mittente-utente"_s}));
        ProvaCli cli;
        prepara(cli, server, cinque());
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"USR"_s, u"lista@esempio.it"_s}).codice, 0);
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"PSW"_s}, "segreta\n").codice, 0);
        const ProvaCli::Esito esito = cli.esegui({u"test-send"_s});
        QVERIFY2(esito.codice == 0, esito.errori.constData());
        QCOMPARE(esito.uscita, "Email inviata.\n");
        QCOMPARE(server.messaggi().size(), 1);
        QCOMPARE(server.messaggi()[0].mittente, u"lista@esempio.it"_s);
        QCOMPARE(server.messaggi()[0].destinatari, QStringList{u"lista@esempio.it"_s});
        QCOMPARE(server.messaggi()[0].intestazione("Subject"), "Nembrola: Test Invio");

        // Refused or not, the test ends with the goodbye the server expects.
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"FROM"_s, u"altro@esempio.it"_s}).codice, 0);
        const ProvaCli::Esito mittenteAltrui = cli.esegui({u"test-send"_s});
        QCOMPARE(mittenteAltrui.codice, 3);
        QVERIFY2(mittenteAltrui.errori.startsWith("Errore 553: "), mittenteAltrui.errori.constData());
        QTRY_COMPARE(server.sessioni().size(), 2);
        for (const ServerSmtp::Sessione& s : server.sessioni())
            QVERIFY(s.quit);

        server.stop();
        const ProvaCli::Esito rifiutato = cli.esegui({u"test-send"_s});
        QCOMPARE(rifiutato.codice, 3);
        QVERIFY2(rifiutato.errori.startsWith("Errore 9410: "), rifiutato.errori.constData());
    }

    // The password is in a keyring that does not answer (no session bus here): the test mail stops where the send
    // stops, with its words and number, before anything reaches the server.
    void provaSenzaPortachiavi()
    {
        ServerSmtp server;
        QVERIFY(server.start({u"--auth"_s, u"lista@esempio.it:segreta"_s}));
        ProvaCli cli;
        prepara(cli, server, cinque());
        QCOMPARE(cli.esegui({u"settings"_s, u"set"_s, u"USR"_s, u"lista@esempio.it"_s}).codice, 0);
        QSettings(cli.impostazioni(), QSettings::IniFormat).setValue(u"SETUP/PORTACHIAVI"_s, u"1"_s);

        const ProvaCli::Esito prova = cli.esegui({u"test-send"_s});
        const ProvaCli::Esito invio = cli.esegui({u"send"_s, u"1"_s});
        const QByteArray atteso = "Errore 70: La password del server di posta è conservata nel portachiavi del "
                                  "desktop, che ora non risponde. Messaggio non inviato.";
        QVERIFY2(prova.errori.contains(atteso), prova.errori.constData());
        QVERIFY2(invio.errori.contains(atteso), invio.errori.constData());
        QCOMPARE(prova.codice, 3);
        QVERIFY(server.autenticazioni().isEmpty());
        QVERIFY(server.messaggi().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCliInvio)
#include "test_cli_invio.moc"
