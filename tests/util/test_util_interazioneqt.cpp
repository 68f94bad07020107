#include "util/interazioneqt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

// The real message boxes: the window they stand over.
class TestInterazioneQt : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void nonSopraUnaFinestraChiusa();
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

QTEST_MAIN(TestInterazioneQt)
#include "test_util_interazioneqt.moc"
