#include "util/interazioneqt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

// The real message boxes: the window they stand over.
class TestInterazioneQt : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void nonSopraUnaFinestraChiusa();
    void centrataSullaFinestra();
    void sceltaConPulsantiPropri_data();
    void sceltaConPulsantiPropri();
};

// A window that deletes itself on close (the progress window of a send) may be the active one when a box comes up,
// and close while the box is up: the box's own event loop then deletes it, and with it every child. The box stands
// over the main window instead.
void TestInterazioneQt::nonSopraUnaFinestraChiusa()
{
    QWidget principale;
    principale.show();
    QPointer<QWidget> attesa = new QWidget(nullptr, Qt::Tool);
    attesa->setAttribute(Qt::WA_DeleteOnClose);
    attesa->show();
    attesa->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(attesa));

    QWidget* genitore = nullptr;
    QTimer::singleShot(0, this, [&genitore, attesa] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        genitore = box->parentWidget();
        attesa->close();
        // The closed window's deletion is handled while the box is up.
        QTimer::singleShot(50, box, [box] { QTest::keyClick(box, Qt::Key_Escape); });
    });
    InterazioneQt interazione;
    QCOMPARE(interazione.messaggio(u"Operazione annullata."_s, Icona::Informazione, Pulsanti::Ok, u"Annullamento"_s),
             Risposta::Ok);
    QCOMPARE(genitore, &principale);
    QVERIFY(attesa.isNull());
}

// The question of a send to resume comes up at start-up over the main window, which the window manager maximizes
// only afterwards: the box stays centred over it.
void TestInterazioneQt::centrataSullaFinestra()
{
    QWidget principale;
    principale.setGeometry(20, 20, 320, 240);
    principale.show();
    QVERIFY(QTest::qWaitForWindowExposed(&principale));

    QWidget* genitore = nullptr;
    QPoint scarto(-1, -1);
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        genitore = box->parentWidget();
        principale.setGeometry(principale.screen()->availableGeometry().adjusted(0, 30, 0, 0));
        QTRY_VERIFY((box->frameGeometry().center() - principale.frameGeometry().center()).manhattanLength() <= 1);
        scarto = box->frameGeometry().center() - principale.frameGeometry().center();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    InterazioneQt interazione;
    interazione.scegli(u"Come proseguire?"_s, Icona::Domanda, {u"Riprendi"_s, u"Annulla"_s}, u"Riprendi invio"_s);
    QCOMPARE(genitore, &principale);
    QVERIFY2(scarto.manhattanLength() <= 1,
             qPrintable(QString::number(scarto.x()) + u',' + QString::number(scarto.y())));
}

void TestInterazioneQt::sceltaConPulsantiPropri_data()
{
    QTest::addColumn<int>("tasto"); // 0: Enter, 1: a click on the second button, 2: Esc
    QTest::addColumn<int>("attesa");
    QTest::newRow("Invio sceglie il primo") << 0 << 0;
    QTest::newRow("clic sul secondo") << 1 << 1;
    QTest::newRow("Esc sceglie l'ultimo") << 2 << 2;
}

// A question with buttons of its own: they read as given, the first is the default, Esc gives the last.
void TestInterazioneQt::sceltaConPulsantiPropri()
{
    QFETCH(int, tasto);
    QStringList visti;
    QTimer::singleShot(0, this, [&visti, tasto] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        const QList<QAbstractButton*> pulsanti = box->buttons();
        for (const QAbstractButton* b : pulsanti)
            visti << b->text();
        if (tasto == 1)
            QTest::mouseClick(box->buttons().at(1), Qt::LeftButton);
        else
            QTest::keyClick(box, tasto == 0 ? Qt::Key_Return : Qt::Key_Escape);
    });
    InterazioneQt interazione;
    const QStringList pulsanti{u"Riprendi"_s, u"Invia di nuovo a tutti (già serviti: 4)"_s, u"Annulla"_s};
    QTEST(interazione.scegli(u"Come proseguire?"_s, Icona::Domanda, pulsanti, u"Riprendi invio"_s), "attesa");
    visti.sort();
    QStringList attesi = pulsanti;
    attesi.sort();
    QCOMPARE(visti, attesi);
}

QTEST_MAIN(TestInterazioneQt)
#include "test_util_interazioneqt.moc"
