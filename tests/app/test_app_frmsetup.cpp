/*
 * Drives the mail server settings dialog on a settings file in a temporary folder and checks both
 * directions: what the dialog shows of the stored values, and what OK writes back. The widgets are
 * reached by object name, and the result is read either raw from the file or through
 * LeggiImpostazioni, as a send reads it. The tests of the trial send use a local SMTP server or an
 * engine that only keeps what it is given. The keyring is made unavailable once for the whole run,
 * so a password typed in the dialog ends up in the file.
 */
#include "app/frmsetup.h"
#include "app/selettoregruppo.h"
#include "settings/impostazioni.h"

#include "figli.h"
#include "interazionescriptata.h"
#include "portachiaviprova.h"
#include "sending/motorecurl.h"
#include "serversmtp.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

class TestFrmSetup : public QObject
{
    Q_OBJECT

private:
    QString percorso() const { return m_cartella->filePath(u"impostazioni.ini"_s); }
    // Reads the raw text of a key in the SETUP group, without the conversions of
    // LeggiImpostazioni. A missing key gives an invalid QVariant, which differs from an empty
    // string; conservazione relies on that difference.
    QVariant valoreNelFile(const QString& chiave) const
    {
        return QSettings(percorso(), QSettings::IniFormat).value(u"SETUP/"_s + chiave);
    }
    // Returns the bytes on disk, or an empty array when the file cannot be opened, so a caller
    // that compares two readings must first make sure that one of them is not empty.
    QByteArray contenutoFile() const
    {
        QFile f(percorso());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QLineEdit* campo(const QWidget& padre, const QString& nome) { return Figlio<QLineEdit>(padre, nome); }
    static SelettoreGruppo* selettore(const QWidget& padre) { return Figlio<SelettoreGruppo>(padre, u"txtNum"_s); }
    // click() runs the dialog's handler before it returns, so the result and the file can be
    // checked on the next line. It works on a dialog that was never shown, as long as the button
    // is enabled.
    static void premiOk(const QWidget& dialogo) { Figlio<QPushButton>(dialogo, u"OKButton"_s)->click(); }

    std::unique_ptr<QTemporaryDir> m_cartella;
    std::unique_ptr<ArchivioImpostazioni> m_archivio;
    // One object serves the whole run, unlike the folder and the archive, which init replaces;
    // init therefore clears it, or the counts of boxes would carry over from test to test.
    InterazioneScriptata m_interazione;

private Q_SLOTS:
    void initTestCase();
    void init();

    void finestra();
    void primoAvvio();
    void gruppo_data();
    void gruppo();
    void numeroMemorizzato_data();
    void numeroMemorizzato();
    void passwordSpazioIniziale();
    void spaziAttorno();
    void annullaNonSalva_data();
    void annullaNonSalva();
    void salvataggioFallito();
    void selettore_data();
    void selettore();
    void provaInvioNo();
    void provaInvio_data();
    void provaInvio();
    void provaSenzaPortachiavi();
    void provaComeLInvioVero_data();
    void provaComeLInvioVero();
    void conservazione_data();
    void conservazione();
    void passwordNelFileAvvisa();
    void limitiDelFornitore();
};

void TestFrmSetup::initTestCase()
{
    // Passwords go to the file, never to the user's keyring.
    PortachiaviProva::nessunPortachiavi();
}

void TestFrmSetup::init()
{
    m_cartella = std::make_unique<QTemporaryDir>();
    QVERIFY(m_cartella->isValid());
    m_archivio = std::make_unique<ArchivioImpostazioni>(percorso());
    m_interazione.azzera();
}

void TestFrmSetup::finestra()
{
    FrmSetup dialogo(*m_archivio, m_interazione, ModLog(m_cartella->path()));
    QCOMPARE(dialogo.objectName(), u"FrmSetup"_s);
    QCOMPARE(dialogo.windowTitle(), u"Impostazione Server di posta"_s);
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(dialogo.minimumSize(), dialogo.maximumSize());
    QVERIFY(!(dialogo.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

    const QList<std::pair<QString, QString>> etichette = {
        {u"Label1"_s, u"Server STMP:"_s},
        {u"Label2"_s, u"Indirizzo Mittente:"_s},
        {u"Label3"_s, u"Username:"_s},
        {u"Label4"_s, u"Password:"_s},
        {u"Label5"_s, u"Num. destinatari in BCC per email:"_s},
    };
    for (const auto& [nome, testo] : etichette)
        QCOMPARE(Figlio<QLabel>(dialogo, nome)->text(), testo);
    QCOMPARE(Figlio<QLabel>(dialogo, u"Image1"_s)->size(), QSize(32, 32));
    QCOMPARE(campo(dialogo, u"txtPassword"_s)->echoMode(), QLineEdit::Password);

    const auto* test = Figlio<QPushButton>(dialogo, u"cmdTest"_s);
    QCOMPARE(test->text(), u"Test Invio"_s);
    QVERIFY(test->isEnabled());
    const auto* ok = Figlio<QPushButton>(dialogo, u"OKButton"_s);
    QCOMPARE(ok->text(), u"OK"_s);
    // Being the default button is what makes Enter in a field act as OK, which primoAvvio relies
    // on.
    QVERIFY(ok->isDefault());
    QCOMPARE(Figlio<QPushButton>(dialogo, u"CancelButton"_s)->text(), u"Annulla"_s);
}

void TestFrmSetup::primoAvvio()
{
    FrmSetup dialogo(*m_archivio, m_interazione, ModLog(m_cartella->path()));
    for (const QString& nome : {u"txtSTMP"_s, u"txtMittente"_s, u"txtUser"_s, u"txtPassword"_s})
        QCOMPARE(campo(dialogo, nome)->text(), QString());
    QCOMPARE(selettore(dialogo)->text(), u"10"_s);

    // Enter in a field presses the default button.
    dialogo.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialogo));
    QTest::keyClick(campo(dialogo, u"txtSTMP"_s), Qt::Key_Return);
    QCOMPARE(dialogo.result(), int(QDialog::Accepted));
    QVERIFY(!dialogo.isVisible());

    // OK writes the keys even for fields left empty: each must be present with an empty string,
    // not missing.
    for (const QString& chiave : {u"STMP"_s, u"FROM"_s, u"USR"_s, u"PSW"_s})
        QCOMPARE(valoreNelFile(chiave), QVariant(QString(u""_s)));
    // The group size is stored as a year whose last two digits are the number shown: the initial
    // 10 is saved as 2010.
    QCOMPARE(valoreNelFile(u"NUM"_s), QVariant(u"2010"_s));
    QVERIFY(m_interazione.richieste().isEmpty());
}

void TestFrmSetup::gruppo_data()
{
    QTest::addColumn<int>("cifre");
    QTest::addColumn<QString>("num");
    QTest::addColumn<int>("dimensione");
    // The digits are set inside the century of the initial 2010, so 25 is saved as 2025 and read
    // back as 25. The year 2000 would give 0 recipients, and the reading turns that into groups of
    // 1.
    QTest::newRow("25") << 25 << u"2025"_s << 25;
    QTest::newRow("00 dà gruppi da 1") << 0 << u"2000"_s << 1;
    QTest::newRow("99") << 99 << u"2099"_s << 99;
}

void TestFrmSetup::gruppo()
{
    QFETCH(int, cifre);
    QFETCH(QString, num);
    QFETCH(int, dimensione);
    FrmSetup dialogo(*m_archivio, m_interazione, ModLog(m_cartella->path()));
    selettore(dialogo)->setValue(cifre);
    premiOk(dialogo);
    QCOMPARE(dialogo.result(), int(QDialog::Accepted));
    QCOMPARE(valoreNelFile(u"NUM"_s), QVariant(num));
    QCOMPARE(LeggiImpostazioni(*m_archivio).NumeroDestinatari, qint16(dimensione));
}

void TestFrmSetup::numeroMemorizzato_data()
{
    QTest::addColumn<QString>("memorizzato");
    QTest::addColumn<QString>("mostrato");
    QTest::addColumn<QString>("salvato");
    // Short stored numbers are completed to a year: 7 becomes 2007, but 35 becomes 1935. A
    // four-digit year is kept, so 1650 shows 50 and is saved as 1650 again. The last two digits
    // survive in all of these cases.
    QTest::newRow("una cifra") << u"7"_s << u"07"_s << u"2007"_s;
    QTest::newRow("due cifre del secolo scorso") << u"35"_s << u"35"_s << u"1935"_s;
    QTest::newRow("anno lontano") << u"1650"_s << u"50"_s << u"1650"_s;
    // Text that is not a number gives 05, unlike a missing key, for which the dialog shows 10.
    QTest::newRow("non un numero: valore iniziale") << u"abc"_s << u"05"_s << u"2005"_s;
}

void TestFrmSetup::numeroMemorizzato()
{
    QFETCH(QString, memorizzato);
    QFETCH(QString, mostrato);
    QFETCH(QString, salvato);
    m_archivio->scrivi(u"NUM"_s, memorizzato);
    FrmSetup dialogo(*m_archivio, m_interazione, ModLog(m_cartella->path()));
    QCOMPARE(selettore(dialogo)->text(), mostrato);
    // The selector is not touched, so what OK saves is the stored value as the dialog understood
    // it.
    premiOk(dialogo);
    QCOMPARE(valoreNelFile(u"NUM"_s), QVariant(salvato));
}

void TestFrmSetup::passwordSpazioIniziale()
{
    {
        FrmSetup dialogo(*m_archivio, m_interazione, ModLog(m_cartella->path()));
        // The leading space is there to be trimmed. The euro sign lies outside Latin-1, so it
        // shows that the encoding and the file keep such a character.
        campo(dialogo, u"txtPassword"_s)->setText(u" segr€to"_s);
        premiOk(dialogo);
    }
    const QString memorizzato = valoreNelFile(u"PSW"_s).toString();
    // Eight characters were typed and seven are stored: the space goes before the encoding, which
    // keeps the length. The loop below then checks that no character is left as it was in its
    // place.
    QCOMPARE(memorizzato.size(), 7);
    const QString chiaro = u"segr€to"_s;
    for (qsizetype i = 0; i < chiaro.size(); ++i)
        QVERIFY(memorizzato.at(i) != chiaro.at(i));
    QCOMPARE(LeggiImpostazioni(*m_archivio).Password, chiaro);

    // A second dialog on the same archive must decode the password into the field, not show the
    // stored form.
    FrmSetup riaperto(*m_archivio, m_interazione, ModLog(m_cartella->path()));
    QCOMPARE(campo(riaperto, u"txtPassword"_s)->text(), chiaro);
}

void TestFrmSetup::spaziAttorno()
{
    // Stored with spaces by other means: shown as stored.
    m_archivio->scrivi(u"FROM"_s, u" lista@example.it "_s);
    FrmSetup dialogo(*m_archivio, m_interazione, ModLog(m_cartella->path()));
    QCOMPARE(campo(dialogo, u"txtMittente"_s)->text(), u" lista@example.it "_s);

    campo(dialogo, u"txtSTMP"_s)->setText(u"  smtp.example.it  "_s);
    campo(dialogo, u"txtUser"_s)->setText(u"\tutente "_s);
    premiOk(dialogo);
    QCOMPARE(valoreNelFile(u"STMP"_s), QVariant(u"smtp.example.it"_s));
    // The field was not edited, yet OK trims it: the spaces shown on opening do not survive a
    // save.
    QCOMPARE(valoreNelFile(u"FROM"_s), QVariant(u"lista@example.it"_s));
    // Only the space at the end is removed. The tab stays, so the trimming concerns blanks and not
    // white space in general.
    QCOMPARE(valoreNelFile(u"USR"_s), QVariant(u"\tutente"_s));
}

void TestFrmSetup::annullaNonSalva_data()
{
    QTest::addColumn<QString>("modo");
    QTest::newRow("Annulla") << u"pulsante"_s;
    QTest::newRow("Esc") << u"esc"_s;
    QTest::newRow("chiusura") << u"chiusura"_s;
}

void TestFrmSetup::annullaNonSalva()
{
    QFETCH(QString, modo);
    CampiImpostazioni memorizzati;
    memorizzati.server = u"smtp.example.it"_s;
    memorizzati.mittente = u"lista@example.it"_s;
    memorizzati.utente = u"utente"_s;
    memorizzati.password = u"segreto"_s;
    memorizzati.gruppo = QDate(2015, 1, 1);
    // SalvaCampi gives a result that tests false when the save worked, hence the negation.
    QVERIFY(!SalvaCampi(*m_archivio, memorizzati));
    const QByteArray prima = contenutoFile();
    // An unreadable file also reads as empty, so without this check the comparison at the end
    // could hold with nothing stored.
    QVERIFY(!prima.isEmpty());

    FrmSetup dialogo(*m_archivio, m_interazione, ModLog(m_cartella->path()));
    dialogo.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialogo));
    for (const QString& nome : {u"txtSTMP"_s, u"txtMittente"_s, u"txtUser"_s, u"txtPassword"_s})
        campo(dialogo, nome)->setText(u"cambiato"_s);
    selettore(dialogo)->setValue(42);

    if (modo == u"pulsante"_s)
        Figlio<QPushButton>(dialogo, u"CancelButton"_s)->click();
    else if (modo == u"esc"_s)
        QTest::keyClick(&dialogo, Qt::Key_Escape);
    else
        dialogo.close();

    // Rejected is also the result of a dialog that has not been closed yet, so it takes the
    // visibility check below to show that the dialog ended.
    QCOMPARE(dialogo.result(), int(QDialog::Rejected));
    QVERIFY(!dialogo.isVisible());
    QCOMPARE(contenutoFile(), prima);
}

void TestFrmSetup::salvataggioFallito()
{
    // A regular file where the settings folder should be: nothing can be written.
    const QString ostacolo = m_cartella->filePath(u"cartella"_s);
    {
        QFile f(ostacolo);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    ArchivioImpostazioni archivio(ostacolo + u"/impostazioni.ini"_s);
    FrmSetup dialogo(archivio, m_interazione, ModLog(m_cartella->path()));
    dialogo.show();
    campo(dialogo, u"txtSTMP"_s)->setText(u"smtp.example.it"_s);
    premiOk(dialogo);

    // The failed save is reported by a single box that carries the error number and names the
    // file, and the dialog does not close.
    QCOMPARE(m_interazione.richieste().size(), 1);
    const InterazioneScriptata::Richiesta richiesta = m_interazione.ultima();
    QCOMPARE(richiesta.icona, Icona::Errore);
    QCOMPARE(richiesta.titolo, u"Errore: 75"_s);
    QVERIFY2(richiesta.testo.contains(u"impostazioni.ini"_s), qPrintable(richiesta.testo));
    // Still open, with what was typed.
    QVERIFY(dialogo.isVisible());
    QCOMPARE(campo(dialogo, u"txtSTMP"_s)->text(), u"smtp.example.it"_s);
}

void TestFrmSetup::selettore_data()
{
    QTest::addColumn<QDate>("data");
    QTest::addColumn<int>("cifre");
    QTest::addColumn<QDate>("attesa");
    QTest::addColumn<QString>("testo");
    // setValue replaces the last two digits of the year and keeps the century, month and day: 2099
    // with 5 gives 2005, still on 15 March.
    QTest::newRow("resta il secolo") << QDate(2099, 3, 15) << 5 << QDate(2005, 3, 15) << u"05"_s;
    QTest::newRow("secolo scorso") << QDate(1950, 1, 1) << 7 << QDate(1907, 1, 1) << u"07"_s;
    // The year 1650 with 00 would be 1600, below the lowest date allowed, so the result stops at 1
    // January 1601 and the text shows 01, not the 00 asked for.
    QTest::newRow("mai sotto il 1601") << QDate(1650, 1, 1) << 0 << QDate(1601, 1, 1) << u"01"_s;
    // The year 2005 has no 29 February, so the day drops to the 28th and does not run over into
    // March.
    QTest::newRow("29 febbraio") << QDate(2004, 2, 29) << 5 << QDate(2005, 2, 28) << u"05"_s;
    // A date below the range ends at 1 January 1601; its own month and day are lost.
    QTest::newRow("data troppo bassa") << QDate(1500, 6, 1) << 1 << QDate(1601, 1, 1) << u"01"_s;
    // The digits 00 lead back to 9900, in the same century, and never on to the year 10000.
    QTest::newRow("ultimo anno") << QDate(9999, 12, 31) << 0 << QDate(9900, 12, 31) << u"00"_s;
}

void TestFrmSetup::selettore()
{
    QFETCH(QDate, data);
    QFETCH(int, cifre);
    QFETCH(QDate, attesa);
    QFETCH(QString, testo);
    // The control is tested by itself, without a dialog around it and without being shown.
    SelettoreGruppo s;
    s.setData(data);
    s.setValue(cifre);
    QCOMPARE(s.data(), attesa);
    QCOMPARE(s.text(), testo);
}

// No to the question: nothing is sent and the fields stay as typed.
void TestFrmSetup::provaInvioNo()
{
    ServerSmtp server;
    QVERIFY(server.start());
    int motoriCreati = 0;
    // The last argument is the function that makes the mail engine. Counting its calls shows that
    // the engine is made once, while the dialog is being built and before the test button is
    // pressed.
    FrmSetup dialogo(*m_archivio, m_interazione, ModLog(m_cartella->path()), nullptr, [&motoriCreati] {
        ++motoriCreati;
        return CreaMotorePosta(Orologio());
    });
    QCOMPARE(motoriCreati, 1);
    campo(dialogo, u"txtSTMP"_s)->setText(server.indirizzo());
    campo(dialogo, u"txtMittente"_s)->setText(u"io@esempio.it"_s);
    auto* test = Figlio<QPushButton>(dialogo, u"cmdTest"_s);

    m_interazione.rispondi(Risposta::No);
    test->click();
    QCOMPARE(m_interazione.richieste().size(), 1);
    const InterazioneScriptata::Richiesta domanda = m_interazione.ultima();
    QCOMPARE(domanda.testo, u"Verrà inviata una email all'indirizzo del mittente. Si desidera continuare?"_s);
    QCOMPARE(domanda.titolo, u"Invio Email di test"_s);
    QCOMPARE(domanda.icona, Icona::Domanda);
    QCOMPARE(domanda.pulsanti, Pulsanti::SiNo);
    // Gives anything the click might have queued a chance to run, so that the checks below would
    // notice a send started in spite of the answer.
    QCoreApplication::processEvents();
    QCOMPARE(m_interazione.richieste().size(), 1);
    QVERIFY(server.messaggi().isEmpty());
    QCOMPARE(campo(dialogo, u"txtSTMP"_s)->text(), server.indirizzo());
    // The file was never created: neither opening the dialog nor pressing the test button saves
    // the fields.
    QVERIFY(!QFile::exists(percorso()));
}

void TestFrmSetup::provaInvio_data()
{
    QTest::addColumn<QStringList>("opzioni");
    QTest::addColumn<QString>("utente");
    QTest::addColumn<QString>("testo");
    QTest::addColumn<QString>("titolo");
    QTest::addColumn<Icona>("icona");

    QTest::newRow("accettata") << QStringList() << QString() << u"Email inviata."_s << u"Invio"_s
                               << Icona::Informazione;
    // A provider's submission service takes mail only from the account's own address.
    QTest::newRow("fornitore") << QStringList{u"--auth"_s, u"io@esempio.it:segreta"_s, u"--mittente-utente"_s}
                               << u"io@esempio.it"_s << u"Email inviata."_s << u"Invio"_s << Icona::Informazione;
    // The server is told to refuse this recipient. The expected text puts the reply code before
    // the colon, then the program's own sentence, then the server's reply.
    QTest::newRow("rifiutata") << QStringList{u"--rifiuta-rcpt"_s, u"io@esempio.it"_s} << QString()
                               << u"550:Il server di posta ha rifiutato l'invio - 550 5.1.1 Destinatario rifiutato: "
                                  u"io@esempio.it"_s
                               << u"Errore"_s << Icona::Errore;
}

// Yes: one mail from the sender typed (trimmed, unsaved) to the same address, as a send would go, and its outcome
// in a box.
void TestFrmSetup::provaInvio()
{
    QFETCH(QStringList, opzioni);
    QFETCH(QString, utente);
    QFETCH(QString, titolo);
    ServerSmtp server;
    QVERIFY(server.start(opzioni));
    FrmSetup dialogo(*m_archivio, m_interazione, ModLog(m_cartella->path()));
    // The spaces around the server and the sender must be gone by the time they are used: the
    // message received below has the bare address.
    campo(dialogo, u"txtSTMP"_s)->setText(u"  "_s + server.indirizzo() + u" "_s);
    campo(dialogo, u"txtMittente"_s)->setText(u" io@esempio.it "_s);
    campo(dialogo, u"txtUser"_s)->setText(utente);
    campo(dialogo, u"txtPassword"_s)->setText(u"segreta"_s);

    m_interazione.rispondi(Risposta::Si);
    Figlio<QPushButton>(dialogo, u"cmdTest"_s)->click();
    // Right after the click there is only the question. The outcome is a second box that comes
    // later, from the event loop, so the next line waits up to 20 seconds for it.
    QCOMPARE(m_interazione.richieste().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_interazione.richieste().size(), 2, 20000);
    const InterazioneScriptata::Richiesta esito = m_interazione.ultima();
    QTEST(esito.testo, "testo");
    QCOMPARE(esito.titolo, titolo);
    QTEST(esito.icona, "icona");
    QCOMPARE(esito.pulsanti, Pulsanti::Ok);

    const QList<ServerSmtp::Messaggio> messaggi = server.messaggi();
    // A refused recipient leaves no message on the server, so one is expected only in the rows
    // whose box is titled "Invio".
    QCOMPARE(messaggi.size(), titolo == u"Invio"_s ? 1 : 0);
    if (!messaggi.isEmpty()) {
        const ServerSmtp::Messaggio& m = messaggi.first();
        QCOMPARE(m.mittente, u"io@esempio.it"_s);
        QCOMPARE(m.destinatari, QStringList{u"io@esempio.it"_s});
        QCOMPARE(m.intestazione("From"), QByteArray("io@esempio.it"));
        QCOMPARE(m.intestazione("To"), QByteArray("io@esempio.it"));
        QCOMPARE(m.intestazione("Subject"), QByteArray("Nembrola: Test Invio"));
        QCOMPARE(m.corpo(), QByteArray("Test\r\n"));
    }
    // Sent or refused, the test ends with the goodbye the server expects, the window still open.
    QTRY_COMPARE(server.sessioni().size(), 1);
    QVERIFY(server.sessioni().first().quit);
    QVERIFY(!QFile::exists(percorso()));
}

// The password is in a keyring that does not answer and the field is left empty: the test stops where the send
// would, with its number and words, and the server sees nothing.
void TestFrmSetup::provaSenzaPortachiavi()
{
    ServerSmtp server;
    QVERIFY(server.start({u"--auth"_s, u"io@esempio.it:segreta"_s}));
    m_archivio->scrivi(u"STMP"_s, server.indirizzo());
    m_archivio->scrivi(u"FROM"_s, u"io@esempio.it"_s);
    m_archivio->scrivi(u"USR"_s, u"io@esempio.it"_s);
    // This mark says that the password is in the keyring, which initTestCase has made unavailable.
    // No password is written to the file, so the dialog has none to fall back on.
    m_archivio->scrivi(u"PORTACHIAVI"_s, u"1"_s);
    FrmSetup dialogo(*m_archivio, m_interazione, ModLog(m_cartella->path()));
    QVERIFY(campo(dialogo, u"txtPassword"_s)->text().isEmpty());

    m_interazione.rispondi(Risposta::Si);
    Figlio<QPushButton>(dialogo, u"cmdTest"_s)->click();
    // The last box is checked because the first one is the question. Each entry joins the title
    // and the text with " | ".
    QCOMPARE(m_interazione.titoliETesti().last(),
             u"Errore: 70 | La password del server di posta è conservata nel portachiavi del desktop, che ora non "
             u"risponde. Messaggio non inviato."_s);
    QCOMPARE(m_interazione.ultima().icona, Icona::Errore);
    // Stopped before the engine was given anything: no connection was even tried.
    QVERIFY(server.autenticazioni().isEmpty());
    QVERIFY(server.messaggi().isEmpty());
}

void TestFrmSetup::provaComeLInvioVero_data()
{
    QTest::addColumn<QString>("intorno"); // put before and after every value typed
    // The test does not say which of these characters are trimmed. It only requires that the trial
    // send and the save treat them alike, whatever the rule is.
    QTest::newRow("spazi") << u"  "_s;
    QTest::newRow("tabulazione") << u"\t"_s;
    QTest::newRow("spazio unificatore") << u"\u00A0"_s;
    QTest::newRow("spazio e tabulazione") << u" \t "_s;
}

// The test send trims the fields as the save does and the send reads them: what it hands the engine is
// what a real send after OK would, so that it cannot fail where the send would work, nor the other way.
void TestFrmSetup::provaComeLInvioVero()
{
    QFETCH(QString, intorno);
    // An engine whose invia does nothing: the values the dialog gave it stay readable, and no
    // server is contacted.
    class MotoreRegistra : public qvMailSTMP
    {
    public:
        void invia() override {}
    };
    // Only observes the engine, which belongs to the dialog. The pointer holds because the dialog
    // is still alive when the checks at the end read it.
    qvMailSTMP* motore = nullptr;
    FrmSetup dialogo(*m_archivio, m_interazione, ModLog(m_cartella->path()), nullptr, [&motore] {
        auto nuovo = std::make_unique<MotoreRegistra>();
        motore = nuovo.get();
        return nuovo;
    });
    campo(dialogo, u"txtSTMP"_s)->setText(intorno + u"smtp.esempio.it"_s + intorno);
    campo(dialogo, u"txtMittente"_s)->setText(intorno + u"io@esempio.it"_s + intorno);
    campo(dialogo, u"txtUser"_s)->setText(intorno + u"utente"_s + intorno);
    campo(dialogo, u"txtPassword"_s)->setText(intorno + u"segreta"_s + intorno);
    m_interazione.rispondi(Risposta::Si);
    Figlio<QPushButton>(dialogo, u"cmdTest"_s)->click();
    // OK saves the same fields that the trial send has just used, and LeggiImpostazioni then
    // returns them as a real send would get them.
    premiOk(dialogo);

    const ImpostazioniPosta inviare = LeggiImpostazioni(*m_archivio);
    QCOMPARE(motore->server(), inviare.Server);
    // The recipient is compared with the stored sender because the trial mail goes to the sender's
    // own address.
    QCOMPARE(motore->destinatario(), inviare.Mittente);
    QCOMPARE(motore->utente(), inviare.Utente);
    QCOMPARE(motore->password(), inviare.Password);
}

void TestFrmSetup::conservazione_data()
{
    QTest::addColumn<QString>("psw");         // as stored; null: no key
    QTest::addColumn<QString>("portachiavi"); // the mark of the secret store; null: no key
    QTest::addColumn<QString>("riga");        // what the line under the password says, "%1" the file
    QTest::newRow("nessuna") << QString() << QString() << u"Nessuna password salvata."_s;
    QTest::newRow("nel file") << Codifica(u"segreta"_s) << QString()
                              << u"Password conservata nel file delle impostazioni (leggibile solo dal proprietario): "
                                 u"%1"_s;
    QTest::newRow("portachiavi assente") << QString(u""_s) << u"1"_s
                                         << u"Password conservata nel portachiavi del desktop, che ora non risponde. "
                                            u"Se il campo resta vuoto, la password non cambia."_s;
}

// The line under the password field says where the password is kept; with the store away, OK on an empty
// field keeps the password where it is.
void TestFrmSetup::conservazione()
{
    QFETCH(QString, psw);
    QFETCH(QString, portachiavi);
    QFETCH(QString, riga);
    // Tests for null and not for empty: a null column leaves the key out of the file, while an
    // empty string would be written.
    if (!psw.isNull())
        m_archivio->scrivi(u"PSW"_s, psw);
    if (!portachiavi.isNull())
        m_archivio->scrivi(u"PORTACHIAVI"_s, portachiavi);
    FrmSetup dialogo(*m_archivio, m_interazione, ModLog(m_cartella->path()));
    // Only one of the texts has a place for the path. Calling arg on the others would make Qt
    // print a warning about a missing marker.
    QCOMPARE(Figlio<QLabel>(dialogo, u"lblConservazione"_s)->text(),
             riga.contains(u"%1"_s) ? riga.arg(percorso()) : riga);
    QCOMPARE(dialogo.minimumSize(), dialogo.maximumSize());
    // The dialog cannot be resized and the path makes the length of this line vary, so the fixed
    // height must be enough for the layout at the dialog's width.
    QVERIFY(dialogo.height() >= dialogo.layout()->totalHeightForWidth(dialogo.width()));

    premiOk(dialogo);
    QCOMPARE(dialogo.result(), int(QDialog::Accepted));
    QVERIFY(m_interazione.richieste().isEmpty());
    // OK must neither add the mark nor remove it: a missing key stays missing and a stored one
    // keeps its value.
    QCOMPARE(valoreNelFile(u"PORTACHIAVI"_s), portachiavi.isNull() ? QVariant() : QVariant(portachiavi));
    // In the row without a password the key appears with an empty string; in the others the stored
    // value comes back unchanged, the encoded one included.
    QCOMPARE(valoreNelFile(u"PSW"_s), QVariant(psw.isNull() ? QString(u""_s) : psw));
}

// A password that goes to the file because no secret store answers: one box says where and why in Italian, without
// the password, and the store's own words go to the log; the next time the line says it, and OK says nothing more.
void TestFrmSetup::passwordNelFileAvvisa()
{
    {
        FrmSetup dialogo(*m_archivio, m_interazione, ModLog(m_cartella->path()));
        campo(dialogo, u"txtPassword"_s)->setText(u"Segreta-k9Q"_s);
        premiOk(dialogo);
        QCOMPARE(dialogo.result(), int(QDialog::Accepted));
    }
    // A single box for the save: the notice about the file does not come with an error.
    QCOMPARE(m_interazione.richieste().size(), 1);
    const InterazioneScriptata::Richiesta avviso = m_interazione.ultima();
    QCOMPARE(avviso.icona, Icona::Informazione);
    QCOMPARE(avviso.titolo, u"Impostazione Server di posta"_s);
    QCOMPARE(avviso.testo, u"Password conservata nel file delle impostazioni (leggibile solo dal proprietario): "_s +
                               percorso() + u"\nIl portachiavi del desktop non è disponibile."_s);
    // A new ModLog on the same folder names the same file the dialog wrote to.
    QFile log(ModLog(m_cartella->path()).FileLog());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString righe = QString::fromUtf8(log.readAll());
    // The tests' session bus cannot be reached: the library says so in its words, after ours.
    const QString nostre = u" Password salvata nel file delle impostazioni. Il portachiavi del desktop non è "
                           u"disponibile. Dettaglio: "_s;
    // Our sentence must be in the log and must not be followed at once by the end of the line,
    // which proves that some detail was added after it.
    QVERIFY2(righe.contains(nostre) && !righe.contains(nostre + u"\r\n"_s), qPrintable(righe));
    // Only the beginning of the password is searched for, so that even a part of it in the log
    // would be noticed.
    QVERIFY(!righe.contains(u"Segreta"_s));
    // Any busy cursor shown during the save has been taken away again.
    QCOMPARE(m_interazione.cursoriOccupati(), 0);
    QCOMPARE(valoreNelFile(u"PSW"_s), QVariant(Codifica(u"Segreta-k9Q"_s)));

    m_interazione.azzera();
    FrmSetup riaperto(*m_archivio, m_interazione, ModLog(m_cartella->path()));
    QCOMPARE(campo(riaperto, u"txtPassword"_s)->text(), u"Segreta-k9Q"_s);
    QVERIFY(Figlio<QLabel>(riaperto, u"lblConservazione"_s)->text().startsWith(u"Password conservata nel file"_s));
    // The password is the one already in the file, so this second save must not repeat the notice.
    premiOk(riaperto);
    QVERIFY(m_interazione.richieste().isEmpty());
}

// The provider's limits: what the file holds is shown (a value spoiled by hand as its default), the spin boxes
// keep every value in range, and OK saves them all.
void TestFrmSetup::limitiDelFornitore()
{
    // One good value, one that is not a number and one out of range, to show how each is read.
    m_archivio->scrivi(u"MAXORA"_s, u"300"_s);
    m_archivio->scrivi(u"MAXGIORNO"_s, u"molti"_s);
    m_archivio->scrivi(u"ATTESAMAX"_s, u"-4"_s);
    FrmSetup dialogo(*m_archivio, m_interazione, ModLog(m_cartella->path()));
    const auto spin = [&dialogo](const QString& nome) { return Figlio<QSpinBox>(dialogo, nome); };
    QCOMPARE(spin(u"txtMaxOra"_s)->value(), 300);
    // The unreadable daily limit falls back to 0, which the box shows as "nessun limite"; the
    // negative wait falls back to 120, not to 0.
    QCOMPARE(spin(u"txtMaxGiorno"_s)->value(), 0);
    QCOMPARE(spin(u"txtMaxGiorno"_s)->text(), u"nessun limite"_s);
    QCOMPARE(spin(u"txtAttesaMax"_s)->value(), 120);

    // The spin box brings a value below its range to the nearest end, so -3 becomes 0, which means
    // no limit.
    spin(u"txtMaxDestinatari"_s)->setValue(-3);
    QCOMPARE(spin(u"txtMaxDestinatari"_s)->value(), 0);
    // How many of the eleven digits are accepted is left to the spin box, so only the upper bound
    // is checked.
    QTest::keyClicks(spin(u"txtMaxMinuto"_s), u"99999999999"_s);
    QVERIFY(spin(u"txtMaxMinuto"_s)->value() <= 10000000);
    spin(u"txtMaxMinuto"_s)->setValue(20);
    spin(u"txtMaxDestinatari"_s)->setValue(500);
    premiOk(dialogo);
    QCOMPARE(valoreNelFile(u"MAXMINUTO"_s), QVariant(u"20"_s));
    QCOMPARE(valoreNelFile(u"MAXORA"_s), QVariant(u"300"_s));
    // This and the wait below were never touched in the dialog: OK replaces the spoiled text in
    // the file with the defaults that were shown.
    QCOMPARE(valoreNelFile(u"MAXGIORNO"_s), QVariant(u"0"_s));
    QCOMPARE(valoreNelFile(u"MAXDESTGIORNO"_s), QVariant(u"500"_s));
    QCOMPARE(valoreNelFile(u"ATTESAMAX"_s), QVariant(u"120"_s));
    const LimitiInvio letti = LeggiImpostazioni(*m_archivio).Limiti;
    QCOMPARE(letti.perMinuto, 20);
    QCOMPARE(letti.destinatariGiorno, 500);
}

QTEST_MAIN(TestFrmSetup)
#include "test_app_frmsetup.moc"
