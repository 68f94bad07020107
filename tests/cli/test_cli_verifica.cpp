/*
 * Runs the program's check command against test DNS, IMAP and SMTP servers and compares its
 * output, exit code and saved settings with what is expected. The DNS and Dovecot servers start
 * once and serve all the tests. Before each test, init makes a new ProvaCli, starts the SMTP
 * server with a mailbox for that test and stores the connection through the settings command. The
 * tests then change only what they are about, so they depend on init having run.
 */
#include "dnsprova.h"
#include "dovecotprova.h"
#include "eseguicli.h"
#include "serversmtp.h"

#include "../sendercheck/verificaprova.h"

#include <QSettings>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

// nembrola-cli check as a script or a cron job runs it: one line per check, the exit code, the check remembered
// in the settings, --no-mail, a bad NEMBROLA_DNS, Ctrl+C during the wait.
class TestCliVerifica : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void controlloCompleto();
    void senzaMailConErrori();
    void dnsNonValido();
    void annullaConCtrlC();
    void argomenti();

private:
    QStringList righe(const ProvaCli::Esito& esito) const
    {
        // SkipEmptyParts drops the empty piece after the last newline, so six printed lines give a
        // size of 6; blank lines between them would not be counted either.
        return QString::fromUtf8(esito.uscita).split(u'\n', Qt::SkipEmptyParts);
    }

    DnsProva m_dns;
    DovecotProva m_dovecot;
    ServerSmtp m_smtp;
    // Replaced by init before each test, so an environment variable changed by one test, as in
    // dnsNonValido, does not reach the next.
    std::unique_ptr<ProvaCli> m_cli;
};

void TestCliVerifica::initTestCase()
{
    QVERIFY(m_dns.avvia(RecordProva()));
    QVERIFY(m_dovecot.avvia());
}

void TestCliVerifica::init()
{
    m_cli = std::make_unique<ProvaCli>();
    m_cli->impostaAmbiente(u"NEMBROLA_DNS"_s, m_dns.indirizzo());
    m_cli->impostaAmbiente(u"SSL_CERT_FILE"_s, m_dovecot.autorita());
    // The test function's name in lower case is the IMAP user, for example "controllocompleto", so
    // a test does not find mail delivered for another.
    const QString utente = QString::fromLatin1(QTest::currentTestFunction()).toLower();
    QVERIFY(m_smtp.start({u"--maildir"_s, m_dovecot.cartellaConsegna(utente, u"INBOX"_s), u"--authentication-results"_s,
                          u"prova.localhost; spf=pass smtp.mailfrom={mittente}; dkim=pass header.d={dominio}"_s}));
    for (const QStringList& voce : {QStringList{u"STMP"_s, m_smtp.indirizzo()},
                                    {u"FROM"_s, u"lista@buono.test"_s},
                                    {u"IMAP"_s, m_dovecot.imap()},
                                    {u"IMAPUSR"_s, utente},
                                    {u"IMAPVERIFICA"_s, u"prova.localhost"_s}})
        QCOMPARE(m_cli->esegui(QStringList{u"settings"_s, u"set"_s} + voce).codice, 0);
    // The password is handed over apart from the command's arguments, ended by a newline.
    QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, u"IMAPPSW"_s}, DovecotProva::Password.toUtf8() + '\n').codice, 0);
}

void TestCliVerifica::controlloCompleto()
{
    const ProvaCli::Esito esito = m_cli->esegui({u"check"_s});
    // A warning alone does not fail the command: the last line below is "attenzione", yet the exit
    // code is 0, while the saved ESITO takes the worst of the six results.
    QCOMPARE(esito.codice, 0);
    const QStringList r = righe(esito);
    QCOMPARE(r.size(), 6);
    QCOMPARE(r.at(0), u"SPF: ok — il server 127.0.0.1 può inviare per buono.test"_s);
    QVERIFY(r.at(1).startsWith(u"DMARC: ok — criterio reject per buono.test"_s));
    QVERIFY(r.at(2).startsWith(u"MX: ok — "_s));
    QCOMPARE(r.at(3), u"DKIM: ok — firma DKIM valida di buono.test (verificata da prova.localhost)."_s);
    QVERIFY(r.at(4).startsWith(u"Allineamento: ok — "_s));
    QVERIFY(r.at(5).startsWith(u"Cancellazione: attenzione — "_s));
    QVERIFY(esito.errori.contains("Mail di prova inviata: attesa del suo arrivo nella cartella INBOX"));
    const QSettings impostazioni(m_cli->impostazioni(), QSettings::IniFormat);
    QCOMPARE(impostazioni.value(u"VERIFICA/MITTENTE"_s).toString(), u"lista@buono.test"_s);
    QCOMPARE(impostazioni.value(u"VERIFICA/SERVER"_s).toString(), m_smtp.indirizzo());
    QCOMPARE(impostazioni.value(u"VERIFICA/ESITO"_s).toString(), u"attenzione"_s);
    QVERIFY(impostazioni.value(u"VERIFICA/QUANDO"_s).toDateTime().isValid());
}

// Without the test mail, and a domain without records: errors, exit code 5, no mail sent.
void TestCliVerifica::senzaMailConErrori()
{
    QCOMPARE(m_cli->esegui({u"settings"_s, u"set"_s, u"FROM"_s, u"lista@nessuno.test"_s}).codice, 0);
    const qsizetype prima = m_smtp.messaggi().size(); // the server keeps the mail of earlier tests
    const ProvaCli::Esito esito = m_cli->esegui({u"check"_s, u"--no-mail"_s});
    QCOMPARE(esito.codice, 5);
    const QStringList r = righe(esito);
    // Still six lines: a step that cannot run without the mail reports a warning instead of
    // leaving its line out.
    QCOMPARE(r.size(), 6);
    QVERIFY(r.at(0).startsWith(u"SPF: errore — il dominio nessuno.test non ha un record SPF."_s));
    QCOMPARE(r.at(3), u"DKIM: attenzione — non verificato: la mail di prova non è stata inviata (--no-mail)."_s);
    QCOMPARE(m_smtp.messaggi().size(), prima);
    QCOMPARE(QSettings(m_cli->impostazioni(), QSettings::IniFormat).value(u"VERIFICA/ESITO"_s).toString(), u"errore"_s);
}

void TestCliVerifica::dnsNonValido()
{
    // Replaces the test server's address set by init with a host name, which is refused; the empty
    // output below shows that no result line came before the error.
    m_cli->impostaAmbiente(u"NEMBROLA_DNS"_s, u"dns.esempio.it"_s);
    const ProvaCli::Esito esito = m_cli->esegui({u"check"_s});
    QCOMPARE(esito.codice, 2);
    QVERIFY2(esito.errori.startsWith("Errore 10301: La variabile NEMBROLA_DNS vale \"dns.esempio.it\""),
             esito.errori.constData());
    QVERIFY(esito.uscita.isEmpty());
}

// Ctrl+C while the test mail is awaited: the lines so far, exit code 4, nothing remembered.
void TestCliVerifica::annullaConCtrlC()
{
    // Restarted on the same port, so the address stored by init still holds, but without
    // --maildir: the mail does not reach the mailbox and the check goes on waiting.
    QVERIFY(m_smtp.start({}, m_smtp.port())); // keeps the mail to itself
    // Started directly instead of through esegui, since the test must act while the process is
    // still running.
    QProcess processo;
    m_cli->prepara(processo, {u"check"_s});
    processo.start();
    QVERIFY(processo.waitForStarted());
    QByteArray errori;
    // Each retry reads only what has arrived since the last one, so the pieces are added up; a
    // message split between two reads would otherwise be missed. Waiting for it also makes the
    // signal arrive after the mail was sent.
    QTRY_VERIFY_WITH_TIMEOUT((errori += processo.readAllStandardError()).contains("Mail di prova inviata"), 20000);
    QCOMPARE(::kill(pid_t(processo.processId()), SIGINT), 0);
    QVERIFY(processo.waitForFinished(20000));
    // A process killed by SIGINT would give CrashExit, so this shows that the program handled the
    // signal and ended on its own.
    QCOMPARE(processo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(processo.exitCode(), 4);
    const QString uscita = QString::fromUtf8(processo.readAllStandardOutput());
    QVERIFY2(uscita.contains(u"DKIM: attenzione — non verificato: attesa della mail di prova annullata.\n"_s),
             qPrintable(uscita));
    QVERIFY(!QSettings(m_cli->impostazioni(), QSettings::IniFormat).contains(u"VERIFICA/QUANDO"_s));
}

void TestCliVerifica::argomenti()
{
    // An extra argument and an unknown option both give 1, distinct from 2 for a bad NEMBROLA_DNS
    // and 5 for failed checks.
    QCOMPARE(m_cli->esegui({u"check"_s, u"x"_s}).codice, 1);
    QCOMPARE(m_cli->esegui({u"check"_s, u"--mail"_s}).codice, 1);
    const ProvaCli::Esito aiuto = m_cli->esegui({u"check"_s, u"--help"_s});
    QCOMPARE(aiuto.codice, 0);
    QVERIFY(aiuto.uscita.contains("check [--no-mail]"));
    QVERIFY(aiuto.uscita.contains("NEMBROLA_DNS"));
}

QTEST_GUILESS_MAIN(TestCliVerifica)
#include "test_cli_verifica.moc"
