/*
 * Drives the nembrola-cli program as a child process and checks its exit code, its output and the
 * rows it leaves in the database. Before each test, init builds a fresh ProvaCli with a sender
 * address and three enabled subscribers, and each test starts from that state. Mail then reaches
 * the mailbox command as files or through a local Dovecot, in one test behind a proxy that cuts
 * the connection, while confirmations and sends go to a local SMTP server. Settings, environment
 * and any recorded send must be in place before the mailbox run that depends on them, since each
 * run is a separate execution sharing just the stored data.
 */
#include "dovecotprova.h"
#include "eseguicli.h"
#include "proxyimap.h"
#include "serversmtp.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

// The incoming mail from saved files through nembrola-cli: the decisions it prints, what it changes, a
// second run, a trial and the files it cannot read.
class TestCliPosta : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function, and before each row of erroriDiUso, so no test
    // sees the subscribers or settings another one changed.
    void init();

    void elaboraFile();
    void provaNonCambiaNulla();
    void mbox();
    void rimbalzoDiUnInvio();
    void iscrizioneViaEmail();
    void daImap();
    void interrottaDalServer();
    void ricontrollaLetti();
    void erroriDiUso_data();
    void erroriDiUso();

private:
    QString copia(const QString& nome) const;
    QString abilitati() const;
    // A send to every subscriber, ended now: the bounces of the fixtures belong to it.
    void invioRecente() const;
    // Reads straight from the fixture folder, for mail handed to Dovecot as bytes. Tests that give
    // the program a file name use copia instead. The macro has to be a string literal, since
    // QStringLiteral builds its data at compile time.
    QByteArray fixture(const QString& nome) const
    {
        return DatabaseProva::Contenuto(QStringLiteral(NEMBROLA_POSTA_PROVA) + u'/' + nome);
    }

    // Replaced by init for each test. The const helpers can still run commands and SQL through it,
    // because a const unique_ptr does not make its target const.
    std::unique_ptr<ProvaCli> m_cli;
};

// Requests read from the real IMAP server, confirmations through the real SMTP server: a join request gets one
// confirmation e-mail; a second request the same day gets none, the code given back from another address adds
// nobody, a code given back after its 7 days adds nobody, and the reply of the requester adds them, enabled and
// named, with the consent record naming both e-mails.
void TestCliPosta::iscrizioneViaEmail()
{
    // Both servers are locals of the test, so they last for all the runs below and stop when it
    // returns, also when a failed check returns early.
    ServerSmtp server;
    QVERIFY(server.start());
    DovecotProva dovecot;
    QVERIFY(dovecot.avvia());
    // The certificate authority of the test server goes in through the environment, because the
    // imaps connection below has to verify a certificate no system store knows.
    m_cli->impostaAmbiente(u"SSL_CERT_FILE"_s, dovecot.autorita());
    // Only the first entry spells out std::pair: it fixes the element type, and the braced entries
    // after it are converted to it.
    for (const auto& [chiave, valore] : {std::pair{u"STMP"_s, server.indirizzo()},
                                         {u"IMAPLISTA"_s, u"Notizie"_s},
                                         {u"IMAP"_s, dovecot.imaps()},
                                         {u"IMAPUSR"_s, u"lista"_s}})
        QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, chiave, valore}).codice, 0);
    // The password is kept out of the table above because the command reads it from standard
    // input, as one line ended by a newline.
    QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, u"IMAPPSW"_s}, DovecotProva::Password.toUtf8() + '\n').codice, 0);
    // Puts one mail in the INBOX and runs mailbox at once, so each result below belongs to the
    // mail just added. Replies differ from requests just in the subject, which carries the code.
    const auto mail = [&](const QByteArray& da, const QByteArray& oggetto, const QByteArray& id) {
        dovecot.aggiungi(u"lista"_s, u"INBOX"_s,
                         "From: " + da + "\r\nTo: lista@nembrola.example\r\nSubject: " + oggetto + "\r\nMessage-ID: <" +
                             id + ">\r\n\r\nGrazie.\r\n");
        const ProvaCli::Esito esito = m_cli->esegui({u"mailbox"_s});
        // A failed run is printed and not checked with QCOMPARE, which leaves the function with a
        // plain return and so does not compile in a lambda that returns a value.
        if (esito.codice != 0)
            qWarning("%s", esito.errori.constData());
        return esito;
    };
    // The confirmation sent for a request, and its subject.
    const auto confermaPer = [&](int numero) {
        // The server keeps the messages of the whole test in order of arrival: 0 is Carla's
        // confirmation, 1 is Dario's. An index not reached yet gives an empty message, so the
        // comparison that follows fails instead of the list access asserting.
        const QList<ServerSmtp::Messaggio> posta = server.messaggi();
        return numero < posta.size() ? posta.at(numero) : ServerSmtp::Messaggio();
    };
    const ProvaCli::Esito richiesta = mail("Carla Bianchi <carla@esempio.it>", "Iscrivimi", "j1@esempio.it");
    QCOMPARE(richiesta.codice, 0);
    QVERIFY2(richiesta.uscita.contains("Conferma da inviare") &&
                 richiesta.uscita.contains("Conferme di iscrizione inviate: 1."),
             richiesta.uscita.constData());
    QCOMPARE(server.messaggi().size(), 1);
    const ServerSmtp::Messaggio inviata = confermaPer(0);
    QCOMPARE(inviata.destinatari, QStringList{u"carla@esempio.it"_s});
    const QByteArray oggetto = inviata.intestazione("Subject");
    // The code travels in the subject, so that an ordinary reply brings it back: 24 lowercase
    // letters or digits after "conferma:", in square brackets.
    const QRegularExpressionMatch codice =
        QRegularExpression(u"\\[conferma:([a-z0-9]{24})\\]"_s).match(QString::fromUtf8(oggetto));
    QVERIFY2(codice.hasMatch(), oggetto.constData());
    // The header value has its angle brackets, the consent record does not. With "<a@b>", of size
    // 5, mid(1, 3) gives "a@b".
    QByteArray idConferma = inviata.intestazione("Message-ID");
    idConferma = idConferma.mid(1, idConferma.size() - 2);

    // Another subject word and no display name, yet it counts as the same request: the address is
    // what matters. The number of messages on the SMTP server must stay at 1.
    const ProvaCli::Esito seconda = mail("carla@esempio.it", "subscribe", "j2@esempio.it");
    QVERIFY2(seconda.uscita.contains("ultime 24 ore"), seconda.uscita.constData());
    QCOMPARE(server.messaggi().size(), 1);

    const QByteArray risposta = "Re: " + oggetto;
    // The code is right but the sender is not the requester. Carla uses this same code further
    // down, so this attempt must not use it up.
    const ProvaCli::Esito falsa = mail("mallory@esempio.net", risposta, "f1@esempio.net");
    QVERIFY2(falsa.uscita.contains("altro indirizzo"), falsa.uscita.constData());
    QCOMPARE(abilitati(), u"anna@esempio.it assente@esempio.it giuseppe@esempio.it"_s);

    // Dario asks too, and answers when his code's 7 days have passed.
    QVERIFY(mail("Dario <dario@esempio.it>", "Iscrizione", "j3@esempio.it").uscita.contains("Conferma da inviare"));
    QCOMPARE(server.messaggi().size(), 2);
    const QByteArray rispostaDario = "Re: " + confermaPer(1).intestazione("Subject");
    // Moves the expiry into the past instead of waiting 7 days. SQLite's 'now' is UTC, and one
    // minute is enough to make the code expired at the next run.
    DatabaseProva::Sql(m_cli->database(),
                       u"UPDATE CONFERME SET scade = datetime('now', '-1 minute') WHERE email = 'dario@esempio.it'"_s);
    const ProvaCli::Esito scaduta = mail("dario@esempio.it", rispostaDario, "c3@esempio.it");
    QVERIFY2(scaduta.uscita.contains("Codice di conferma scaduto"), scaduta.uscita.constData());
    QCOMPARE(abilitati(), u"anna@esempio.it assente@esempio.it giuseppe@esempio.it"_s);

    const ProvaCli::Esito conferma = mail("Carla <carla@esempio.it>", risposta, "c1@esempio.it");
    QVERIFY2(conferma.uscita.contains("Iscritto con conferma"), conferma.uscita.constData());
    QCOMPARE(abilitati(), u"anna@esempio.it assente@esempio.it carla@esempio.it giuseppe@esempio.it"_s);
    // The name must be "Carla Bianchi", from the request, and not the "Carla" of the reply. The
    // conferma column holds the Message-ID of the confirmation e-mail the program sent, not c1,
    // the one of her answer.
    const QList<QVariantList> consenso = DatabaseProva::Sql(
        m_cli->database(), u"SELECT nome, richiesta, conferma FROM CONSENSI WHERE email = 'carla@esempio.it'"_s);
    QCOMPARE(consenso,
             (QList<QVariantList>{{u"Carla Bianchi"_s, u"j1@esempio.it"_s, QString::fromLatin1(idConferma)}}));
    // One confirmation for Carla and one for Dario: the repeated request and the three replies
    // sent nothing.
    QCOMPARE(server.messaggi().size(), 2);
}

// The database then holds three enabled subscribers, which the expected lists of the tests are
// built on. Without FROM and these addresses the sends and bounces below would have nothing to
// refer to.
void TestCliPosta::init()
{
    m_cli = std::make_unique<ProvaCli>();
    QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, u"FROM"_s, u"lista@nembrola.example"_s}).codice, 0);
    for (const QString& email : {u"assente@esempio.it"_s, u"anna@esempio.it"_s, u"giuseppe@esempio.it"_s})
        QCOMPARE(m_cli->esegui({u"add"_s, email}).codice, 0);
}

QString TestCliPosta::copia(const QString& nome) const
{
    const QString destinazione = m_cli->file(nome);
    // QFile::copy does not overwrite: asking twice for the same fixture leaves the first copy in
    // place.
    QFile::copy(QStringLiteral(NEMBROLA_POSTA_PROVA) + u'/' + nome, destinazione);
    return nome; // relative: the program runs in the test's folder
}

void TestCliPosta::invioRecente() const
{
    // Start and end get the same moment, so the send is recent and already over. The format has
    // its largest units first, so as text it also sorts by time.
    const QString ora = QDateTime::currentDateTime().toString(u"yyyy-MM-dd hh:mm:ss"_s);
    DatabaseProva::Sql(m_cli->database(),
                       u"INSERT INTO INVII (IdMessaggio, inizio, fine, stato, gruppo) VALUES (1, '"_s + ora +
                           u"', '"_s + ora + u"', 'completato', 10)"_s);
    // Has to follow the insert above, since max(IdRec) picks the send just added. It writes one
    // delivery for each row of UTENTI, so a subscriber added after this call would have none.
    DatabaseProva::Sql(m_cli->database(), u"INSERT INTO RECAPITI (IdInvio, posizione, email, gruppo, esito)"
                                          u" SELECT (SELECT max(IdRec) FROM INVII), IdRec, email, 1, 2 FROM UTENTI"_s);
}

// Joins the enabled addresses with spaces, so that one comparison checks the whole list. The order
// comes from the query and not from the order of insertion: init adds assente first, yet anna
// comes first here.
QString TestCliPosta::abilitati() const
{
    QStringList uscita;
    for (const QVariantList& r :
         DatabaseProva::Sql(m_cli->database(), u"SELECT email FROM UTENTI WHERE abilitato = 1 ORDER BY email"_s))
        uscita << r.at(0).toString();
    return uscita.join(u' ');
}

// A bounce, a forwarded unsubscribe request and an ordinary reply in one run. The first two are
// acted on, the reply has to be left alone.
void TestCliPosta::elaboraFile()
{
    invioRecente();
    const QStringList comando{u"mailbox"_s, u"--file"_s, copia(u"rapporto-postfix.eml"_s),
                              copia(u"cancellazione-inoltro.eml"_s), copia(u"risposta.eml"_s)};
    ProvaCli::Esito esito = m_cli->esegui(comando);
    QCOMPARE(esito.codice, 0);
    const QStringList righe = QString::fromUtf8(esito.uscita).split(u'\n', Qt::SkipEmptyParts);
    // Two decisions and the closing summary: the reply is left alone and gets no line of its own,
    // it is just counted.
    QCOMPARE(righe.size(), 3);
    QVERIFY2(righe.at(0).contains(u"\tMAILER-DAEMON@mx.esempio.it\tRimbalzo permanente\tAssente@Esempio.IT\t"
                                  u"Iscritto disabilitato (5.1.1)\t"_s),
             qPrintable(righe.at(0)));
    QVERIFY2(righe.at(1).contains(u"\tRichiesta di cancellazione\tanna@esempio.it\tIscritto disabilitato"_s),
             qPrintable(righe.at(1)));
    QCOMPARE(righe.at(2), u"Messaggi letti: 3; elaborati: 2; già elaborati: 0; lasciati com'erano: 1."_s);
    QCOMPARE(abilitati(), u"giuseppe@esempio.it"_s);

    // A second run acts on nothing, even on an address enabled again since.
    QCOMPARE(m_cli->esegui({u"toggle"_s, u"anna@esempio.it"_s}).codice, 0);
    esito = m_cli->esegui(comando);
    QCOMPARE(esito.codice, 0);
    // The whole output is compared, so a single decision line would fail the test. The reply is
    // again counted as left alone and not as already processed: 0 + 2 + 1 = 3.
    QCOMPARE(QString::fromUtf8(esito.uscita),
             u"Messaggi letti: 3; elaborati: 0; già elaborati: 2; lasciati com'erano: 1.\n"_s);
    QCOMPARE(abilitati(), u"anna@esempio.it giuseppe@esempio.it"_s);
}

// A trial prints the same decision and counts it as processed, 1 of 1, but must not write it.
void TestCliPosta::provaNonCambiaNulla()
{
    invioRecente();
    // Taken after invioRecente, which writes to the database itself. Comparing the bytes of the
    // file catches a change in any table, not just in the subscribers.
    const QByteArray prima = DatabaseProva::Contenuto(m_cli->database());
    const ProvaCli::Esito esito =
        m_cli->esegui({u"mailbox"_s, u"--dry-run"_s, u"--file"_s, copia(u"rapporto-postfix.eml"_s)});
    QCOMPARE(esito.codice, 0);
    QVERIFY(esito.uscita.contains("Iscritto disabilitato"));
    QVERIFY(esito.uscita.endsWith("Prova: nulla è stato modificato. Messaggi letti: 1; elaborati: 1; già "
                                  "elaborati: 0; lasciati com'erano: 0.\n"));
    QCOMPARE(DatabaseProva::Contenuto(m_cli->database()), prima);
}

// An mbox with a mail that is not one: the others are processed, the bad one named.
void TestCliPosta::mbox()
{
    invioRecente();
    QByteArray mbox;
    // Each mail of an mbox begins with a "From " line. The newline added after each one makes sure
    // the next separator starts a line of its own.
    for (const QString& nome : {u"cancellazione-inoltro.eml"_s, u"fuori-sede.eml"_s})
        mbox += "From x@y Mon Dec  2 10:00:00 2024\n" +
                DatabaseProva::Contenuto(QStringLiteral(NEMBROLA_POSTA_PROVA) + u'/' + nome) + "\n";
    // A proper separator, so it counts as a third message, followed by control bytes and text
    // where the headers should be.
    mbox += "From x@y Mon Dec  2 10:00:00 2024\n\x01\x02 non una mail\n";
    DatabaseProva::Scrivi(m_cli->file(u"posta.mbox"_s), mbox);
    const ProvaCli::Esito esito = m_cli->esegui({u"mailbox"_s, u"--file"_s, u"posta.mbox"_s});
    QCOMPARE(esito.codice, 0);
    // The unreadable mail is part of those left alone, not a fourth group: 2 + 0 + 1 = 3. It does
    // not make the run fail, so the exit code stays 0.
    QVERIFY2(esito.uscita.endsWith("Messaggi letti: 3; elaborati: 2; già elaborati: 0; lasciati com'erano: 1 "
                                   "(illeggibili: 1).\n"),
             esito.uscita.constData());
    QCOMPARE(QString::fromUtf8(esito.errori), u"Il messaggio "_s + m_cli->file(u"posta.mbox"_s) +
                                                  u" n. 3 non è leggibile come email: lasciato com'è.\n"_s);
    // Just anna is gone, through her unsubscribe request. The mail of fuori-sede.eml counts as
    // processed but disables nobody.
    QCOMPARE(abilitati(), u"assente@esempio.it giuseppe@esempio.it"_s);
}

// Two real sends, then the bounce of the first one's e-mail: the report quotes its headers and is linked to that
// send, although the address had a later one; a report that quotes nothing goes to the latest.
void TestCliPosta::rimbalzoDiUnInvio()
{
    ServerSmtp server;
    QVERIFY(server.start());
    m_cli->impostaAmbiente(u"NEMBROLA_INTERVALLO_MS"_s, u"50"_s);
    QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, u"STMP"_s, server.indirizzo()}).codice, 0);
    // Two recipients an e-mail: the three subscribers make one group of 2 and one of 1 for each
    // send.
    QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, u"NUM"_s, u"2"_s}).codice, 0);
    // The command prints the number of the new message, which is what send takes below.
    QCOMPARE(m_cli->esegui({u"new"_s, u"--subject"_s, u"Notizie di dicembre"_s}, "Buongiorno.\n").uscita, "1\n");
    QCOMPARE(m_cli->esegui({u"new"_s, u"--subject"_s, u"Notizie di gennaio"_s}, "Buongiorno.\n").uscita, "2\n");
    QCOMPARE(m_cli->esegui({u"send"_s, u"1"_s}).codice, 0);
    QCOMPARE(m_cli->esegui({u"send"_s, u"2"_s}).codice, 0);
    const QList<ServerSmtp::Messaggio> posta = server.messaggi();
    QCOMPARE(posta.size(), 4); // two groups a send
    QCOMPARE(posta.at(0).destinatari, (QStringList{u"anna@esempio.it"_s, u"assente@esempio.it"_s}));
    // One row for each e-mail, not for each recipient: 2 sends of 2 groups give 4, where
    // recipients would give 6.
    QCOMPARE(DatabaseProva::Sql(m_cli->database(), u"SELECT count(*) FROM MAILINVIATE"_s).at(0).at(0).toInt(), 4);

    // A report for one recipient, with the headers of the e-mail it quotes.
    const auto rimbalzo = [this](const QByteArray& id, const QByteArray& email, const QByteArray& stato,
                                 const QByteArray& intestazioni) {
        const QString nome = u"rimbalzo-"_s + QString::fromLatin1(id) + u".eml"_s;
        // The status part has a block about the server, a blank line, then the block about the
        // recipient. The headers passed in must end with their own CRLF, because the closing
        // boundary is joined directly to them.
        DatabaseProva::Scrivi(
            m_cli->file(nome),
            "From: MAILER-DAEMON@mx.esempio.it\r\nTo: lista@nembrola.example\r\nSubject: Undelivered Mail\r\n"
            "Message-ID: <" +
                id +
                "@mx.esempio.it>\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/report; report-type=delivery-status; boundary=B\r\n\r\n"
                "--B\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.esempio.it\r\n\r\n"
                "Final-Recipient: rfc822; " +
                email + "\r\nAction: failed\r\nStatus: " + stato +
                "\r\n\r\n--B\r\nContent-Type: text/rfc822-headers\r\n\r\n" + intestazioni + "--B--\r\n");
        return nome;
    };
    // Both addresses were in both sends. The first report quotes the headers of an e-mail of send
    // 1 and must name "Notizie di dicembre"; the second quotes just a From line, which identifies
    // no e-mail, and must name "Notizie di gennaio".
    ProvaCli::Esito esito = m_cli->esegui(
        {u"mailbox"_s, u"--file"_s, rimbalzo("r1", "assente@esempio.it", "5.1.1", posta.at(0).intestazioni()),
         rimbalzo("r2", "giuseppe@esempio.it", "5.7.1", "From: lista@nembrola.example\r\n")});
    QCOMPARE(esito.codice, 0);
    QVERIFY2(esito.uscita.contains("\tassente@esempio.it\tIscritto disabilitato (5.1.1)\tNotizie di dicembre ("),
             esito.uscita.constData());
    // Status 5.7.1 is recorded but leaves the subscriber enabled, unlike 5.1.1 above, although
    // both begin with 5.
    QVERIFY2(esito.uscita.contains("\tgiuseppe@esempio.it\tRegistrato, non disabilitato (5.7.1)\tNotizie di gennaio ("),
             esito.uscita.constData());
}

// The folder of the settings on a real server: the processed mail moved, the password from standard input,
// a wrong one a clear error.
void TestCliPosta::daImap()
{
    invioRecente();
    DovecotProva dovecot;
    QVERIFY(dovecot.avvia());
    m_cli->impostaAmbiente(u"SSL_CERT_FILE"_s, dovecot.autorita());
    dovecot.aggiungi(u"lista"_s, u"INBOX"_s, fixture(u"rapporto-postfix.eml"_s));
    dovecot.aggiungi(u"lista"_s, u"INBOX"_s, fixture(u"risposta.eml"_s));
    QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, u"IMAP"_s, dovecot.imaps()}).codice, 0);
    QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, u"IMAPUSR"_s, u"lista"_s}).codice, 0);
    // Storing a wrong password succeeds, since it is tried only when mailbox logs in: the error
    // belongs to the run below, with exit code 2.
    QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, u"IMAPPSW"_s}, "sbagliata\n").codice, 0);

    ProvaCli::Esito esito = m_cli->esegui({u"mailbox"_s});
    QCOMPARE(esito.codice, 2);
    QVERIFY2(esito.errori.contains("Errore 10201: Il server IMAP 127.0.0.1 ha rifiutato l'utente o la password"),
             esito.errori.constData());

    QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, u"IMAPPSW"_s}, DovecotProva::Password.toUtf8() + '\n').codice, 0);
    // Reads the raw settings file, not the output of a command, to see what is really stored on
    // disk.
    const QByteArray impostazioni = DatabaseProva::Contenuto(m_cli->impostazioni());
    QVERIFY(!impostazioni.contains(DovecotProva::Password.toUtf8())); // never in clear
    esito = m_cli->esegui({u"mailbox"_s});
    QCOMPARE(esito.codice, 0);
    QVERIFY2(esito.uscita.endsWith("Messaggi letti: 2; elaborati: 1; già elaborati: 0; lasciati com'erano: 1.\n"),
             esito.uscita.constData());
    QCOMPARE(abilitati(), u"anna@esempio.it giuseppe@esempio.it"_s);
    // One entry for each mail, with its flags: the bounce was moved here and marked read (S). The
    // reply stays in INBOX with an empty entry, still unread.
    QCOMPARE(dovecot.messaggi(u"lista"_s, u"Nembrola/Elaborati"_s), QStringList{u"S"_s});
    QCOMPARE(dovecot.messaggi(u"lista"_s, u"INBOX"_s), QStringList{QString()});
}

// The server killed in the middle of a run: every decision printed is stored, none more; the error says that
// nothing is lost, and the next run finishes the work.
void TestCliPosta::interrottaDalServer()
{
    invioRecente();
    DovecotProva dovecot;
    QVERIFY(dovecot.avvia());
    // The order matters: the first two mails are handled before the cut, the other three remain
    // for the second run.
    for (const QString& nome : {u"rapporto-postfix.eml"_s, u"cancellazione.eml"_s, u"cancellazione-inoltro.eml"_s,
                                u"fuori-sede.eml"_s, u"risposta.eml"_s})
        dovecot.aggiungi(u"lista"_s, u"INBOX"_s, fixture(nome));
    ProxyImap proxy;
    // The program connects to the proxy, which passes the traffic to Dovecot and breaks off around
    // the UID FETCH commands, after two mails have been decided.
    QVERIFY(proxy.avvia(dovecot, u"uccidi"_s, u"UID FETCH"_s, 3));
    QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, u"IMAP"_s, proxy.indirizzo()}).codice, 0);
    QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, u"IMAPUSR"_s, u"lista"_s}).codice, 0);
    QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, u"IMAPPSW"_s}, DovecotProva::Password.toUtf8() + '\n').codice, 0);

    ProvaCli::Esito esito = m_cli->esegui({u"mailbox"_s});
    QCOMPARE(esito.codice, 2);
    QVERIFY2(esito.errori.contains("Errore 10201: Il server IMAP 127.0.0.1 ha chiuso la connessione. Quanto già "
                                   "elaborato è registrato, il resto sarà letto alla prossima elaborazione."),
             esito.errori.constData());
    // Two lines and two rows in POSTA: a decision is stored as it is printed, not at the end of
    // the run. The summary is missing because the run never got there.
    const QStringList stampate = QString::fromUtf8(esito.uscita).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(stampate.size(), 2);
    QCOMPARE(DatabaseProva::Sql(m_cli->database(), u"SELECT count(*) FROM POSTA"_s)[0][0].toInt(), 2);
    // Of the two mails handled so far just the bounce shows here, by disabling assente. Anna's
    // forwarded request is still waiting, so she must be enabled.
    QCOMPARE(abilitati(), u"anna@esempio.it giuseppe@esempio.it"_s);

    // The IMAP setting still holds the address of the proxy, so the second run passes through it
    // too and needs Dovecot up again behind it.
    QVERIFY(dovecot.riavvia());
    esito = m_cli->esegui({u"mailbox"_s});
    QCOMPARE(esito.codice, 0);
    // Five mails less the two done leave 3 to read: two are processed and the reply is left. The
    // processed folder then holds 2 + 2 = 4, with none moved twice.
    QVERIFY2(esito.uscita.endsWith("Messaggi letti: 3; elaborati: 2; già elaborati: 0; lasciati com'erano: 1.\n"),
             esito.uscita.constData());
    QCOMPARE(abilitati(), u"giuseppe@esempio.it"_s);
    QCOMPARE(dovecot.messaggi(u"lista"_s, u"Nembrola/Elaborati"_s), QStringList(4, u"S"_s));
    QCOMPARE(dovecot.messaggi(u"lista"_s, u"INBOX"_s), QStringList{QString()});
}

// Mail an earlier version left read without processing it: found by --recheck-read once, and only then.
void TestCliPosta::ricontrollaLetti()
{
    invioRecente();
    DovecotProva dovecot;
    QVERIFY(dovecot.avvia());
    // The last argument stores the mail as already read, which an ordinary run skips: hence the
    // four zeros of the first summary below.
    dovecot.aggiungi(u"lista"_s, u"INBOX"_s, fixture(u"rapporto-postfix.eml"_s), true);
    dovecot.aggiungi(u"lista"_s, u"INBOX"_s, fixture(u"risposta.eml"_s), true);
    QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, u"IMAP"_s, dovecot.imap()}).codice, 0);
    QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, u"IMAPUSR"_s, u"lista"_s}).codice, 0);
    QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, u"IMAPPSW"_s}, DovecotProva::Password.toUtf8() + '\n').codice, 0);
    m_cli->impostaAmbiente(u"SSL_CERT_FILE"_s, dovecot.autorita());

    ProvaCli::Esito esito = m_cli->esegui({u"mailbox"_s});
    QCOMPARE(esito.uscita, QByteArray("Messaggi letti: 0; elaborati: 0; già elaborati: 0; lasciati com'erano: 0.\n"));
    esito = m_cli->esegui({u"mailbox"_s, u"--recheck-read"_s});
    QCOMPARE(esito.codice, 0);
    QVERIFY2(esito.uscita.endsWith("Messaggi letti: 2; elaborati: 1; già elaborati: 0; lasciati com'erano: 1.\n"),
             esito.uscita.constData());
    QCOMPARE(abilitati(), u"anna@esempio.it giuseppe@esempio.it"_s);
    QCOMPARE(dovecot.messaggi(u"lista"_s, u"Nembrola/Elaborati"_s), QStringList{u"S"_s});
    // The reply keeps the S it was added with, while in daImap the same mail stays unread: a mail
    // left alone keeps the state it was found in.
    QCOMPARE(dovecot.messaggi(u"lista"_s, u"INBOX"_s), QStringList{u"S"_s});
}

// Qt Test pairs this table with erroriDiUso by its name. Column names and types must match the
// QFETCH lines there. Exit code 1 stands for a wrong command or setting, 2 for a file that could
// not be read.
void TestCliPosta::erroriDiUso_data()
{
    QTest::addColumn<QStringList>("comando");
    QTest::addColumn<int>("codice");
    QTest::addColumn<QString>("errori");
    QTest::newRow("file senza --file") << QStringList{u"mailbox"_s, u"a.eml"_s} << 1
                                       << u"nembrola-cli: I file da elaborare vanno dopo --file."_s;
    QTest::newRow("--file senza file") << QStringList{u"mailbox"_s, u"--file"_s} << 1
                                       << u"nembrola-cli: --file vuole almeno un file .eml o mbox."_s;
    QTest::newRow("--recheck-read con --file")
        << QStringList{u"mailbox"_s, u"--recheck-read"_s, u"--file"_s, u"a.eml"_s} << 1
        << u"nembrola-cli: --recheck-read riguarda la cartella IMAP, non i file di --file."_s;
    // Works because init sets no IMAP server: adding one there would make this row try a
    // connection.
    QTest::newRow("senza server") << QStringList{u"mailbox"_s} << 1
                                  << u"Manca il server della posta in arrivo: settings set IMAP imaps://server"_s;
    QTest::newRow("server non imap") << QStringList{u"settings"_s, u"set"_s, u"IMAP"_s, u"pop3://x"_s} << 1
                                     << u"IMAP vuole imaps://server oppure imap://server"_s;
    // Just the start of the message is given, because the path of the file follows it. This is why
    // the test looks for the text inside the errors and does not compare them whole.
    QTest::newRow("file mancante") << QStringList{u"mailbox"_s, u"--file"_s, u"manca.eml"_s} << 2
                                   << u"Impossibile leggere il file "_s;
}

void TestCliPosta::erroriDiUso()
{
    QFETCH(QStringList, comando);
    QFETCH(int, codice);
    QFETCH(QString, errori);
    // Read after init has added its subscribers, so the comparison at the end covers just the
    // failing command: a refused command must leave the database file byte for byte the same.
    const QByteArray prima = DatabaseProva::Contenuto(m_cli->database());
    const ProvaCli::Esito esito = m_cli->esegui(comando);
    QCOMPARE(esito.codice, codice);
    QVERIFY2(QString::fromUtf8(esito.errori).contains(errori), esito.errori.constData());
    QCOMPARE(DatabaseProva::Contenuto(m_cli->database()), prima);
}

QTEST_GUILESS_MAIN(TestCliPosta)
#include "test_cli_posta.moc"
