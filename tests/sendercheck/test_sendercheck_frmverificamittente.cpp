/*
 * Runs the sender-check window against local DNS, SMTP and IMAP servers, reading the outcome from
 * its labels, buttons and clipboard text. DNS and Dovecot start once for the whole class and are
 * reached through environment variables, while each test starts the SMTP server with the behaviour
 * it needs before taking its address. The first test opens the window from the settings dialog,
 * where it is modal, so the steps to perform inside it are queued on timers beforehand. The other
 * tests build the window directly and drive it line by line.
 */
#include "sendercheck/frmverificamittente.h"

#include "app/frmsetup.h"
#include "mailbox/impostazioniimap.h"
#include "sending/qvmailstmp.h"
#include "settings/impostazioni.h"

#include "dnsprova.h"
#include "dovecotprova.h"
#include "figli.h"
#include "interazionescriptata.h"
#include "portachiaviprova.h"
#include "serversmtp.h"
#include "verificaprova.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

// The window of "Verifica mittente..." as the user meets it: from the settings dialog's button, with the fields as
// typed, through the real DNS, SMTP and IMAP servers of the tests, the rows filled in, the report copied and the
// check remembered; Annulla during the wait; a window closed while its check runs.
class TestFrmVerificaMittente : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void dalleImpostazioni();
    void annullaLAttesa();
    void chiusaDuranteLaVerifica();
    void senzaMittente();

private:
    QString percorso() const { return m_cartella->filePath(u"impostazioni.ini"_s); }
    // Gives each test a mailbox of its own on the shared Dovecot: dalleImpostazioni() uses
    // "dalleimpostazioni". Without it, mail left by one test would be counted by another.
    static QString utente() { return QString::fromLatin1(QTest::currentTestFunction()).toLower(); }
    // The incoming mail of the tests' Dovecot, saved in the settings file.
    void salvaPostaInArrivo();
    std::unique_ptr<FrmVerificaMittente> finestra(const QString& mittente);
    // Calls `azione` with the modal window named `nome` once it is open.
    void quandoModale(const QString& nome, const std::function<void(QWidget*)>& azione);
    // Calls `azione` once the check of the window has ended.
    void quandoFinita(QWidget* finestra, const std::function<void()>& azione);

    DnsProva m_dns;
    DovecotProva m_dovecot;
    ServerSmtp m_smtp;
    std::unique_ptr<QTemporaryDir> m_cartella;
    std::unique_ptr<ArchivioImpostazioni> m_archivio;
    InterazioneScriptata m_interazione;
};

void TestFrmVerificaMittente::initTestCase()
{
    PortachiaviProva::nessunPortachiavi();
    QVERIFY(m_dns.avvia(RecordProva()));
    QVERIFY(m_dovecot.avvia());
    // OpenSSL takes its trusted authorities from this file, so the certificate of the tests'
    // Dovecot can be verified. Both variables are set after the servers have started, since their
    // values come from them.
    qputenv("SSL_CERT_FILE", m_dovecot.autorita().toUtf8());
    qputenv("NEMBROLA_DNS", m_dns.indirizzo().toUtf8());
}

void TestFrmVerificaMittente::init()
{
    // The folder comes first because percorso() reads m_cartella. Replacing it also deletes the
    // previous test's folder, so no test sees settings saved by another.
    m_cartella = std::make_unique<QTemporaryDir>();
    m_archivio = std::make_unique<ArchivioImpostazioni>(percorso());
    m_interazione.azzera();
}

void TestFrmVerificaMittente::salvaPostaInArrivo()
{
    CampiImap campi;
    campi.imap.server = m_dovecot.imap();
    campi.imap.utente = utente();
    campi.imap.password = DovecotProva::Password;
    campi.serverAutenticazione = u"prova.localhost"_s; // the name of the tests' SMTP server's header
    // A failed QVERIFY returns from this helper only: the calling test is marked as failed but
    // goes on.
    QVERIFY(!SalvaCampiImap(*m_archivio, campi));
}

std::unique_ptr<FrmVerificaMittente> TestFrmVerificaMittente::finestra(const QString& mittente)
{
    // Server and sender are passed as if typed in the dialog, while the incoming mail is taken
    // from the archive. A test that expects the round trip must therefore call
    // salvaPostaInArrivo() first.
    CampiImpostazioni campi;
    campi.server = m_smtp.indirizzo();
    campi.mittente = mittente;
    return std::make_unique<FrmVerificaMittente>(ParametriDalleImpostazioni(campi, *m_archivio),
                                                 CreaMotorePosta(Orologio()), *m_archivio, m_interazione, Orologio());
}

void TestFrmVerificaMittente::quandoModale(const QString& nome, const std::function<void(QWidget*)>& azione)
{
    // Each attempt runs from the event loop, including the nested one of a modal window, and
    // queues another until the window is there. The lambda copies `nome` and `azione` because the
    // caller's arguments may be gone by then.
    QTimer::singleShot(0, this, [this, nome, azione] {
        QWidget* modale = QApplication::activeModalWidget();
        if (!modale || modale->objectName() != nome) {
            quandoModale(nome, azione);
            return;
        }
        azione(modale);
    });
}

void TestFrmVerificaMittente::quandoFinita(QWidget* finestra, const std::function<void()>& azione)
{
    // The copy button is disabled while a check runs, so its becoming enabled marks the end.
    // `finestra` is a plain pointer: the window must stay alive until then.
    QTimer::singleShot(20, this, [this, finestra, azione] {
        if (!Figlio<QPushButton>(*finestra, u"cmdCopia"_s)->isEnabled())
            quandoFinita(finestra, azione);
        else
            azione();
    });
}

// The button of the settings dialog checks the fields as typed (saved or not), and the incoming mail as saved.
void TestFrmVerificaMittente::dalleImpostazioni()
{
    // The SMTP server delivers into this user's INBOX, where the check looks for the mail. The
    // header must begin with prova.localhost, the name saved by salvaPostaInArrivo(), or its
    // results would not be accepted.
    QVERIFY(
        m_smtp.start({u"--maildir"_s, m_dovecot.cartellaConsegna(utente(), u"INBOX"_s), u"--authentication-results"_s,
                      u"prova.localhost; spf=pass smtp.mailfrom={mittente}; dkim=pass header.d={dominio}"_s}));
    salvaPostaInArrivo();
    FrmSetup impostazioni(*m_archivio, m_interazione, ModLog(m_cartella->path()));
    Figlio<QLineEdit>(impostazioni, u"txtSTMP"_s)->setText(m_smtp.indirizzo());
    // The spaces around the address are deliberate: the heading and the remembered sender are
    // expected without them.
    Figlio<QLineEdit>(impostazioni, u"txtMittente"_s)->setText(u" lista@buono.test "_s);
    impostazioni.show();

    QStringList righe;
    QString intestazione;
    QString stato;
    QString appunti;
    bool attesaNascosta = false;
    // Queued before the click below, which returns only once the window has closed. The lambdas
    // just collect values into the locals, and the comparisons follow in the test itself, where a
    // failed one can end it.
    quandoModale(u"FrmVerificaMittente"_s, [&](QWidget* f) {
        intestazione = Figlio<QLabel>(*f, u"lblIntestazione"_s)->text();
        quandoFinita(f, [&, f] {
            for (const QString& nome : NomiControlli())
                righe << nome + u": "_s + Figlio<QLabel>(*f, u"lbl"_s + nome)->text();
            // Read while the window is still open: in a closed window isVisible() is false for
            // every child, and this would prove nothing.
            attesaNascosta = !Figlio<QProgressBar>(*f, u"prgAttesa"_s)->isVisible();
            Figlio<QPushButton>(*f, u"cmdCopia"_s)->click();
            appunti = QApplication::clipboard()->text();
            // Read after the copy, which adds "Rapporto copiato negli appunti." to the status.
            stato = Figlio<QLabel>(*f, u"lblStato"_s)->text();
            Figlio<QPushButton>(*f, u"cmdChiudi"_s)->click();
        });
    });
    Figlio<QPushButton>(impostazioni, u"cmdVerifica"_s)->click();

    QCOMPARE(intestazione, u"Mittente: lista@buono.test    Server: "_s + m_smtp.indirizzo());
    QCOMPARE(righe.size(), 6);
    QCOMPARE(righe.at(0), u"SPF: ok — il server 127.0.0.1 può inviare per buono.test"_s);
    QCOMPARE(righe.at(3), u"DKIM: ok — firma DKIM valida di buono.test (verificata da prova.localhost)."_s);
    QVERIFY(righe.at(5).startsWith(u"Cancellazione: attenzione — "_s));
    QVERIFY(attesaNascosta);
    // The one warning is the Cancellazione row, so none of the other five may be a warning.
    QCOMPARE(stato, u"Esito: 1 avviso. Rapporto copiato negli appunti."_s);
    QVERIFY2(appunti.startsWith(u"Verifica del mittente lista@buono.test (server "_s + m_smtp.indirizzo() + u"), "_s),
             qPrintable(appunti));
    QVERIFY(appunti.contains(righe.at(0) + u'\n'));
    QCOMPARE(appunti.count(u'\n'), 7);
    // Remembered, without the fields having been saved.
    const QSettings file(percorso(), QSettings::IniFormat);
    QCOMPARE(file.value(u"VERIFICA/MITTENTE"_s).toString(), u"lista@buono.test"_s);
    QCOMPARE(file.value(u"VERIFICA/ESITO"_s).toString(), u"attenzione"_s);
    QVERIFY(!file.contains(u"SETUP/FROM"_s));
    // "S" is the Maildir flag for a read message: exactly one mail was moved here, already marked
    // as read.
    QCOMPARE(m_dovecot.messaggi(utente(), u"Nembrola/Elaborati"_s), QStringList{u"S"_s});
    QVERIFY(m_interazione.richieste().isEmpty());
}

// Annulla stops the wait for the test mail; a cancelled check is not remembered.
void TestFrmVerificaMittente::annullaLAttesa()
{
    // Started without --maildir, the server accepts the mail but never delivers it to Dovecot, so
    // the wait lasts until it is cancelled.
    QVERIFY(m_smtp.start());
    salvaPostaInArrivo();
    const auto f = finestra(u"lista@buono.test"_s);
    QVERIFY(f->avvia());
    f->show();
    auto* attesa = Figlio<QProgressBar>(*f, u"prgAttesa"_s);
    QTRY_VERIFY_WITH_TIMEOUT(attesa->isVisible(), 20000);
    QVERIFY(Figlio<QLabel>(*f, u"lblStato"_s)->text().startsWith(u"Mail di prova inviata: attesa del suo arrivo"_s));
    QVERIFY(!Figlio<QPushButton>(*f, u"cmdCopia"_s)->isEnabled());
    Figlio<QPushButton>(*f, u"cmdAnnulla"_s)->click();
    QTRY_VERIFY_WITH_TIMEOUT(Figlio<QPushButton>(*f, u"cmdCopia"_s)->isEnabled(), 10000);
    QVERIFY(!attesa->isVisible());
    // The window is still open here, so a false isVisible() means that the button itself was
    // hidden.
    QVERIFY(!Figlio<QPushButton>(*f, u"cmdAnnulla"_s)->isVisible());
    QCOMPARE(Figlio<QLabel>(*f, u"lblDKIM"_s)->text(),
             u"attenzione — non verificato: attesa della mail di prova annullata."_s);
    QVERIFY(Figlio<QLabel>(*f, u"lblStato"_s)->text().endsWith(u"(verifica annullata)."_s));
    QVERIFY(!QSettings(percorso(), QSettings::IniFormat).contains(u"VERIFICA/QUANDO"_s));
}

// Closing the window while the check runs stops it; nothing is left running.
void TestFrmVerificaMittente::chiusaDuranteLaVerifica()
{
    QVERIFY(m_smtp.start());
    salvaPostaInArrivo();
    auto f = finestra(u"lista@buono.test"_s);
    QVERIFY(f->avvia());
    f->show();
    // Makes sure the check is still running, otherwise reject() would only close an idle window.
    QVERIFY(f->verifica().inCorso());
    f->reject();
    QVERIFY(!f->isVisible());
    // Destroys the window straight after reject(), with no turn of the event loop in between.
    f.reset();
}

void TestFrmVerificaMittente::senzaMittente()
{
    QVERIFY(m_smtp.start());
    const auto f = finestra(u""_s);
    // With the server running, the empty sender is the only thing to refuse. The error goes
    // through m_interazione, which records it instead of waiting for a user.
    QVERIFY(!f->avvia());
    QCOMPARE(m_interazione.richieste().size(), 1);
    QCOMPARE(m_interazione.richieste().first().titolo, u"Errore: 10301"_s);
    QVERIFY(m_interazione.richieste().first().testo.startsWith(u"Il mittente \"\" non è un indirizzo email"_s));
}

QTEST_MAIN(TestFrmVerificaMittente)
#include "test_sendercheck_frmverificamittente.moc"
