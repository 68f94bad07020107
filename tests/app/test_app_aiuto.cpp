/*
 * Triggers the help menu's actions on a real main window and checks what reaches the desktop. The
 * scripted interaction records the addresses opened and the boxes shown, so the tests compare
 * those records and need no browser. init builds the database, the interaction and the window
 * afresh for each test, and cleanup takes them down in the opposite order. The last two tests
 * construct the about box directly on the interaction, without going through the menu.
 */
#include "app/frmabout.h"
#include "app/frmmain.h"
#include "settings/impostazioni.h"
#include "util/programma.h"

#include "contestoprova.h"
#include "databaseprova.h"
#include "interazionescriptata.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

// The "&?" menu and the about box, through the real window and the scripted desktop.
class TestAiuto : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void vociApronoGliIndirizzi_data();
    void vociApronoGliIndirizzi();
    void leggimiMancanteNonMostraNulla();
    void finestraInformazioni();
    void sitoNonApribile();
    void informazioniDiSistemaAssenti();

private:
    // Finds the action by its object name and triggers it as the menu would. The name must belong
    // to an action of the window, because the pointer found is used at once.
    void attiva(const char* voce) { m_finestra->findChild<QAction*>(QString::fromLatin1(voce))->trigger(); }

    std::unique_ptr<DatabaseProva> m_db;
    std::unique_ptr<InterazioneScriptata> m_interazione;
    std::unique_ptr<FrmMain> m_finestra;
};

void TestAiuto::init()
{
    m_db = std::make_unique<DatabaseProva>();
    m_interazione = std::make_unique<InterazioneScriptata>();
    m_finestra = std::make_unique<FrmMain>(ContestoProva(*m_db, *m_interazione), ImpostazioniPosta{});
    m_finestra->Carica();
}

void TestAiuto::cleanup()
{
    // The window was built on the interaction and the database, so it has to go before them.
    m_finestra.reset();
    m_interazione.reset();
    m_db.reset();
}

void TestAiuto::vociApronoGliIndirizzi_data()
{
    // Bytes and not a QString, because attiva takes a const char*.
    QTest::addColumn<QByteArray>("voce");
    QTest::addColumn<QString>("indirizzo");
    const QString sito = SitoProgramma();
    QTest::newRow("Scrivi all'autore") << QByteArray("mnscrivi")
                                       << u"mailto:"_s + ContattoProgramma() + u"?subject=Nembrola%20v1.0.4"_s;
    QTest::newRow("Web Home Page") << QByteArray("mnweb") << sito;
    QTest::newRow("Guide on-line") << QByteArray("mnGuideOnLine") << sito + u"home/guide.asp"_s;
    QTest::newRow("Segnala Bug") << QByteArray("mnbug") << sito + u"bug.asp?prg=Nembrola%20v1.0.4"_s;
}

void TestAiuto::vociApronoGliIndirizzi()
{
    QFETCH(QByteArray, voce);
    QFETCH(QString, indirizzo);
    m_interazione->risorseApribili(false); // no browser nor mail program on the desktop
    attiva(voce.constData());
    QCOMPARE(m_interazione->risorseAperte().size(), 1);
    // Compared fully encoded because the expected addresses contain %20, which the default form of
    // toString would turn back into a space.
    QCOMPARE(m_interazione->risorseAperte().first().toString(QUrl::FullyEncoded), indirizzo);
    // Said in a box, with the address to open by hand.
    QCOMPARE(m_interazione->richieste().size(), 1);
    QVERIFY(m_interazione->ultima().testo.endsWith(u": nessun programma associato a questo tipo di indirizzo!"_s));
    QCOMPARE(m_interazione->ultima().titolo, u"Errore"_s);
}

void TestAiuto::leggimiMancanteNonMostraNulla()
{
    // The test program's folder holds no read-me: nothing opens and no box is shown.
    attiva("mntxt");
    QVERIFY(m_interazione->risorseAperte().isEmpty());
    QVERIFY(m_interazione->richieste().isEmpty());
    QCOMPARE(m_finestra->findChild<QAction*>(u"mntxt"_s)->shortcut(), QKeySequence(Qt::Key_F1));
}

void TestAiuto::finestraInformazioni()
{
    QString titolo, versione, prodotto, didascalia;
    // The box is modal, so attiva does not return until it closes. The timer fires inside the
    // box's own event loop, copies the texts while the labels exist, and sends Escape to let the
    // test go on.
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<frmAbout*>(QApplication::activeModalWidget());
        QVERIFY(box);
        didascalia = box->windowTitle();
        titolo = box->findChild<QLabel*>(u"lblTitle"_s)->text();
        versione = box->findChild<QLabel*>(u"lblVersion"_s)->text();
        prodotto = box->findChild<QLabel*>(u"lblProdotto"_s)->text();
        QCOMPARE(box->findChild<QPushButton*>(u"cmdSysInfo"_s)->text(), u"&System Info..."_s);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    attiva("mninfo");
    QCOMPARE(didascalia, u"Informazioni su Nembrola"_s);
    QCOMPARE(titolo, u"Nembrola"_s);
    QCOMPARE(versione, u"Versione 1.0.4"_s);
    QCOMPARE(prodotto, u"Prodotto da:"_s);
}

void TestAiuto::sitoNonApribile()
{
    frmAbout box(*m_interazione);
    auto* sito = box.findChild<QLabel*>(u"lblSito"_s);
    QCOMPARE(sito->text(), SitoProgramma());
    m_interazione->risorseApribili(false);
    QTest::mouseClick(sito, Qt::LeftButton);
    QCOMPARE(m_interazione->risorseAperte().first().toString(), SitoProgramma());
    QCOMPARE(m_interazione->ultima().titolo, u"Errore"_s);
    QCOMPARE(m_interazione->ultima().testo, SitoProgramma() + u": nessun programma associato a questo tipo di file!"_s);
}

void TestAiuto::informazioniDiSistemaAssenti()
{
    // With such a PATH a program looked up by name is not found, so the button can end only in the
    // message. The change lasts for the rest of the process: a test added after this one would run
    // with it too.
    qputenv("PATH", "/nonexistent");
    frmAbout box(*m_interazione);
    QTest::mouseClick(box.findChild<QPushButton*>(u"cmdSysInfo"_s), Qt::LeftButton);
    QCOMPARE(m_interazione->ultima().testo, u"Le informazioni sul sistema non sono attualmente disponibili."_s);
    QCOMPARE(m_interazione->ultima().titolo, u"Attenzione"_s);
    QCOMPARE(m_interazione->ultima().icona, Icona::Informazione);
}

QTEST_MAIN(TestAiuto)
#include "test_app_aiuto.moc"
