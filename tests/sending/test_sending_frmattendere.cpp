/*
 * Shows the real progress window over a disabled main window and checks its look, its percentage
 * and the two ways it can go away. The engine and the send's windows do nothing, so each change a
 * test sees comes from the progress window itself or from the Invio it drives. Every test gets a
 * fresh set of objects from init(), and cleanup() takes them down in reverse.
 */
#include "sending/frmattendere.h"
#include "sending/invio.h"
#include "sending/qvmailstmp.h"
#include "settings/impostazioni.h"

#include "interazionescriptata.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

// With an engine that never starts or reports anything, the cancel test can show that the main
// window does not wait for an engine event.
class MotoreFermo : public qvMailSTMP
{
public:
    void invia() override {}
};

class FinestreFerme : public FinestreInvio
{
public:
    void mostraAttesa() override {}
    void chiudiAttesa() override {}
    void impostaPercentuale(int) override {}
    void abilitaPrincipale(bool) override {}
    void chiediVisioneLog() override {}
};

// Counts the paints of one widget.
class ContaDisegni : public QObject
{
public:
    int disegni = 0;
    bool eventFilter(QObject*, QEvent* evento) override
    {
        if (evento->type() == QEvent::Paint)
            ++disegni;
        // False lets the event go on to the widget, so counting does not stop the paint.
        return false;
    }
};

} // namespace

// The progress window: its controls, the percentage, the cancel and what its closing does.
class TestFrmAttendere : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void aspetto();
    void percentuale_data();
    void percentuale();
    void stessaPercentualeUnSoloDisegno();
    void annulla_data();
    void annulla();
    void chiusuraSenzaAnnullo();

private:
    QTemporaryDir m_cartella;
    InterazioneScriptata m_interazione;
    MotoreFermo m_motore;
    FinestreFerme m_finestre;
    std::unique_ptr<ArchivioImpostazioni> m_archivio;
    std::unique_ptr<Invio> m_invio;
    std::unique_ptr<QWidget> m_principale;
    // Becomes null by itself when the window is destroyed, which lets annulla() observe the
    // deletion.
    QPointer<FrmAttendere> m_attesa;
};

void TestFrmAttendere::init()
{
    m_archivio = std::make_unique<ArchivioImpostazioni>(m_cartella.filePath(u"impostazioni.ini"_s));
    m_invio = std::make_unique<Invio>(m_motore, m_finestre, m_interazione, Orologio(), m_cartella.path(),
                                      m_cartella.filePath(u"dati.mdb"_s), *m_archivio);
    m_principale = std::make_unique<QWidget>();
    // Disabled as during a send, so that finding it enabled later proves that the progress window
    // did it.
    m_principale->setEnabled(false);
    m_attesa = new FrmAttendere(*m_invio, m_principale.get());
    m_attesa->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_attesa));
}

void TestFrmAttendere::cleanup()
{
    // The window goes first because it was built on the Invio and the main window, and the Invio
    // before the settings it was given. After a cancel the pointer may already be null, and
    // deleting null does nothing.
    delete m_attesa.data();
    m_principale.reset();
    m_invio.reset();
    m_archivio.reset();
}

void TestFrmAttendere::aspetto()
{
    QVERIFY(m_attesa->caricata());
    QVERIFY(m_attesa->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(m_attesa->windowType(), Qt::Tool); // not in the task bar
    // Owned by the main window's window, so that the window manager keeps it above; not its child
    // widget, which the disabled main window would disable with it.
    QVERIFY(!m_attesa->parentWidget());
    QVERIFY(m_attesa->windowHandle());
    QCOMPARE(m_attesa->windowHandle()->transientParent(), m_principale->windowHandle());
    QVERIFY(m_attesa->isEnabled());
    QVERIFY(!m_attesa->isModal());
    const double scala = m_attesa->logicalDpiX() / 96.0;
    // At 96 dpi this is 4680 / 15 = 312 pixels wide and 2910 / 15 = 194 high; at 144 dpi the scale
    // is 1.5, so 468 by 291.
    QCOMPARE(m_attesa->width(), qRound(4680 / 15.0 * scala));
    QCOMPARE(m_attesa->height(), qRound((2010 + 900) / 15.0 * scala));
    QCOMPARE(m_attesa->findChild<QLabel*>(u"Label1"_s)->text(), u"Attendere... invio in corso"_s);
    QCOMPARE(m_attesa->findChild<QLabel*>(u"lblTot"_s)->text(), u"0 % completato"_s);
    QCOMPARE(m_attesa->findChild<QPushButton*>(u"cmdAnnulla"_s)->text(), u"&Annulla"_s);
}

void TestFrmAttendere::percentuale_data()
{
    QTest::addColumn<int>("valore");
    QTest::addColumn<QString>("testo");
    QTest::newRow("40") << 40 << u"40 % completato"_s;
    // Values outside the range are shown as its nearest end: 150 reads as 100 and -5 as 0.
    QTest::newRow("oltre 100") << 150 << u"100 % completato"_s;
    QTest::newRow("sotto 0") << -5 << u"0 % completato"_s;
}

void TestFrmAttendere::percentuale()
{
    QFETCH(int, valore);
    QFETCH(QString, testo);
    m_attesa->ImpostaPercentuale(valore);
    QCOMPARE(m_attesa->findChild<QLabel*>(u"lblTot"_s)->text(), testo);
}

void TestFrmAttendere::stessaPercentualeUnSoloDisegno()
{
    auto* lblTot = m_attesa->findChild<QLabel*>(u"lblTot"_s);
    ContaDisegni conta;
    lblTot->installEventFilter(&conta);
    m_attesa->ImpostaPercentuale(40);
    QCOMPARE(conta.disegni, 1); // painted at once, before the event loop runs again
    m_attesa->ImpostaPercentuale(40);
    QCOMPARE(conta.disegni, 1);
    lblTot->removeEventFilter(&conta);
}

void TestFrmAttendere::annulla_data()
{
    QTest::addColumn<bool>("esc");
    QTest::newRow("pulsante") << false;
    QTest::newRow("Esc") << true;
}

void TestFrmAttendere::annulla()
{
    QFETCH(bool, esc);
    auto* cmdAnnulla = m_attesa->findChild<QPushButton*>(u"cmdAnnulla"_s);
    if (esc)
        QTest::keyClick(cmdAnnulla, Qt::Key_Escape);
    else
        QTest::mouseClick(cmdAnnulla, Qt::LeftButton);
    // The button and Esc must leave the same state. caricata() turns false at once, while the
    // object itself goes later, so only the last check lets the event loop run.
    QVERIFY(m_invio->InvioAnnullato());
    QVERIFY(m_principale->isEnabled()); // at once, before any engine event
    QVERIFY(!m_attesa->caricata());
    QTRY_VERIFY(!m_attesa); // each showing is a fresh window
}

void TestFrmAttendere::chiusuraSenzaAnnullo()
{
    m_attesa->close();
    // Closing gives the main window back just as a cancel does, but must not mark the send as
    // cancelled.
    QVERIFY(!m_invio->InvioAnnullato());
    QVERIFY(m_principale->isEnabled());
    QVERIFY(!m_attesa->caricata());
}

QTEST_MAIN(TestFrmAttendere)
#include "test_sending_frmattendere.moc"
