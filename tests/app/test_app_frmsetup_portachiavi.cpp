/*
 * Follows one password through three states of the settings dialog: saved in a live keyring, read
 * back from it, and moved to the settings file when the keyring stops. The steps form one
 * sequence, since each dialog opens on the file and store entry left by the one before. The
 * dialogs are built anew on the same archive, so what they show comes from what was saved and not
 * from widgets kept alive. The scripted interaction records the message boxes and is emptied
 * between steps, so each count starts from zero.
 */
#include "app/frmsetup.h"
#include "settings/impostazioni.h"

#include "figli.h"
#include "interazionescriptata.h"
#include "portachiaviprova.h"
#include "serversmtp.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The settings dialog with a real secret store (gnome-keyring on a private bus, started by the test): it says
// where the password is kept, and the password shows up in no box.
class TestFrmSetupPortachiavi : public QObject
{
    Q_OBJECT

private:
    // The archive, the raw read of the file and the QSettings check share this path, and its
    // absolute form is also what the keyring entry is looked up by.
    QString percorso() const { return m_cartella.filePath(u"impostazioni.ini"_s); }
    QByteArray contenutoFile() const
    {
        QFile f(percorso());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QLineEdit* campo(const QWidget& padre, const QString& nome) { return Figlio<QLineEdit>(padre, nome); }
    static QString riga(const QWidget& dialogo) { return Figlio<QLabel>(dialogo, u"lblConservazione"_s)->text(); }

    PortachiaviProva m_portachiavi;
    QTemporaryDir m_cartella;
    InterazioneScriptata m_interazione;

private Q_SLOTS:
    void initTestCase();
    void portachiavi();
};

void TestFrmSetupPortachiavi::initTestCase()
{
    // A skip in initTestCase() skips the whole class, so a machine without these tools reports a
    // skip and not a failure.
    if (!PortachiaviProva::installato())
        QSKIP("dbus-daemon, gnome-keyring and secret-tool are needed (scripts/dipendenze.sh installs them)");
    QVERIFY(m_cartella.isValid());
    QVERIFY(m_portachiavi.avvia());
    // Set before any dialog exists, so that a search for the session bus in this process finds the
    // private one and not the user's desktop.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_portachiavi.indirizzo().toUtf8());
}

void TestFrmSetupPortachiavi::portachiavi()
{
    const QString password = u"Segreta-k9Q"_s;
    ServerSmtp server;
    // The server knows the same user with another password, so the test send further down is bound
    // to be refused at login with a 535.
    QVERIFY(server.start({u"--auth"_s, u"utente:un'altra"_s}));
    ArchivioImpostazioni archivio(percorso());

    // Saved: in the store, not in the file; one box says so, once.
    {
        FrmSetup dialogo(archivio, m_interazione, ModLog(m_cartella.path()));
        QCOMPARE(riga(dialogo), u"Nessuna password salvata."_s);
        campo(dialogo, u"txtSTMP"_s)->setText(server.indirizzo());
        campo(dialogo, u"txtMittente"_s)->setText(u"io@esempio.it"_s);
        campo(dialogo, u"txtUser"_s)->setText(u"utente"_s);
        campo(dialogo, u"txtPassword"_s)->setText(password);
        Figlio<QPushButton>(dialogo, u"OKButton"_s)->click();
        QCOMPARE(dialogo.result(), int(QDialog::Accepted));
    }
    QCOMPARE(m_interazione.richieste().size(), 1);
    QCOMPARE(m_interazione.ultima().testo, u"Password conservata nel portachiavi del desktop."_s);
    QCOMPARE(m_interazione.ultima().icona, Icona::Informazione);
    QCOMPARE(m_portachiavi.voce(u"Nembrola"_s, QFileInfo(percorso()).absoluteFilePath()),
             std::optional<QByteArray>(password.toUtf8()));
    // Both the plain text and the form given by Codifica() are looked for: either one in the file
    // would mean that the password is kept in two places.
    QVERIFY(!contenutoFile().contains(password.toUtf8()));
    QVERIFY(!QString::fromUtf8(contenutoFile()).contains(Codifica(password)));

    // Opened again: the password comes from the store. The test send, refused by the server, reports an error
    // that does not carry it.
    m_interazione.azzera();
    {
        FrmSetup dialogo(archivio, m_interazione, ModLog(m_cartella.path()));
        QCOMPARE(riga(dialogo), u"Password conservata nel portachiavi del desktop."_s);
        QCOMPARE(campo(dialogo, u"txtPassword"_s)->text(), password);
        // Answers Yes to the first box raised by cmdTest. The second is the server's refusal,
        // which arrives later through the event loop, hence the wait for a count of two.
        m_interazione.rispondi(Risposta::Si);
        Figlio<QPushButton>(dialogo, u"cmdTest"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_interazione.richieste().size(), 2, 20000);
        QCOMPARE(m_interazione.ultima().titolo, u"Errore"_s);
        QVERIFY2(m_interazione.ultima().testo.startsWith(u"535:"_s), qPrintable(m_interazione.ultima().testo));
        QVERIFY(!m_interazione.ultima().testo.contains(password));
        Figlio<QPushButton>(dialogo, u"OKButton"_s)->click();
        QCOMPARE(m_interazione.richieste().size(), 2); // where the password is has not changed
    }
    // One login in all: the refused test send is not repeated, and opening or saving the dialog
    // does not log in to the server.
    QCOMPARE(server.autenticazioni().size(), 1);

    // The store gone: the dialog says so, and a password typed now goes to the file, with the reason.
    m_portachiavi.fermaPortachiavi();
    m_interazione.azzera();
    {
        FrmSetup dialogo(archivio, m_interazione, ModLog(m_cartella.path()));
        QCOMPARE(riga(dialogo), u"Password conservata nel portachiavi del desktop, che ora non risponde. Se il "
                                u"campo resta vuoto, la password non cambia."_s);
        // With the store silent the box opens empty, which on its own leaves the password as it
        // is; typing in it is what makes OK write a new one to the file.
        QCOMPARE(campo(dialogo, u"txtPassword"_s)->text(), QString());
        campo(dialogo, u"txtPassword"_s)->setText(u"Nuova-Xz7"_s);
        Figlio<QPushButton>(dialogo, u"OKButton"_s)->click();
    }
    QCOMPARE(m_interazione.richieste().size(), 1);
    const QString avviso = m_interazione.ultima().testo;
    QCOMPARE(avviso, u"Password conservata nel file delle impostazioni (leggibile solo dal proprietario): "_s +
                         percorso() + u"\nIl portachiavi del desktop non è disponibile."_s);
    QVERIFY(!avviso.contains(u"Nuova-Xz7"_s));
    // Read with a separate QSettings and not through the archive, so the key and the encoded form
    // are checked as they are stored.
    QCOMPARE(QSettings(percorso(), QSettings::IniFormat).value(u"SETUP/PSW"_s), QVariant(Codifica(u"Nuova-Xz7"_s)));

    m_interazione.azzera();
    // The store is still stopped, yet this dialog fills the box, unlike the one before: the
    // password now comes from the file.
    FrmSetup riaperto(archivio, m_interazione, ModLog(m_cartella.path()));
    QCOMPARE(campo(riaperto, u"txtPassword"_s)->text(), u"Nuova-Xz7"_s);
    QVERIFY(riga(riaperto).startsWith(u"Password conservata nel file delle impostazioni"_s));
}

QTEST_MAIN(TestFrmSetupPortachiavi)
#include "test_app_frmsetup_portachiavi.moc"
