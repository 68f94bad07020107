/*
 * Checks the layout arithmetic of the main window with plain numbers, so no window or screen is
 * needed. The two data-driven tests take their rows from the matching _data slot, which Qt Test
 * runs first. Lengths are in twips for the resize test and in pixels for the column test, while
 * the last test checks the conversion between the two.
 */
#include "util/disposizione.h"

#include <QTest>

#include <numeric>

class TestDisposizione : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ridimensiona_data();
    void ridimensiona();
    void colonneUguali_data();
    void colonneUguali();
    void twipsInPixel();
};

// In the first row the width is 10000 - 2*50 = 9900, the height 6000 - 480 - 50 = 5470 and the
// label's left 10000 - 2535 - 100 = 7365. In the last row the height would be 500 - 480 - 50 =
// -30, so 2415 stays while the width still changes.
void TestDisposizione::ridimensiona_data()
{
    QTest::addColumn<double>("larghezza");
    QTest::addColumn<double>("altezza");
    QTest::addColumn<double>("listaWidth");
    QTest::addColumn<double>("listaHeight");
    QTest::addColumn<double>("lblLeft");

    // The design sizes are 7095 x 2415: a step that cannot apply keeps them.
    QTest::newRow("inner width 10000") << 10000.0 << 6000.0 << 9900.0 << 5470.0 << 7365.0;
    QTest::newRow("not rounded") << 10001.0 << 3000.0 << 9901.0 << 2470.0 << 7366.0;
    QTest::newRow("minimized: sizes kept") << 0.0 << 0.0 << 7095.0 << 2415.0 << -2635.0;
    QTest::newRow("too low for the list") << 5000.0 << 500.0 << 4900.0 << 2415.0 << 2365.0;
}

void TestDisposizione::ridimensiona()
{
    QFETCH(double, larghezza);
    QFETCH(double, altezza);
    const Disposizione d = RidimensionaControlli(Disposizione{}, larghezza, altezza);
    // The left edge moves from the design's 120 to 50 even in rows where the width or height step
    // is skipped.
    QCOMPARE(d.lista.left, 50.0);
    QCOMPARE(d.lista.top, 480.0);
    QTEST(d.lista.width, "listaWidth");
    QTEST(d.lista.height, "listaHeight");
    QTEST(d.lblLeft, "lblLeft");
    QCOMPARE(d.lblWidth, 2535.0);
    // The label's right edge stays 100 twips inside the window.
    QCOMPARE(larghezza - (d.lblLeft + d.lblWidth), 100.0);
}

void TestDisposizione::colonneUguali_data()
{
    QTest::addColumn<int>("larghezza");
    QTest::addColumn<int>("colonne");
    QTest::newRow("divisible") << 660 << 4;
    QTest::newRow("odd width") << 661 << 4;
    QTest::newRow("three over") << 663 << 4;
    QTest::newRow("five columns, four over") << 664 << 5;
    QTest::newRow("empty") << 0 << 5;
}

void TestDisposizione::colonneUguali()
{
    QFETCH(int, larghezza);
    QFETCH(int, colonne);
    const std::vector<int> pixel = ColonneUguali(larghezza, colonne);
    QCOMPARE(int(pixel.size()), colonne);
    // The sum must match exactly, while a single column may be off by up to one pixel from the
    // ideal width; the next check multiplies by the column count to stay in integers.
    QCOMPARE(std::accumulate(pixel.begin(), pixel.end(), 0), larghezza);
    for (int p : pixel)
        QVERIFY(std::abs(p * colonne - larghezza) <= colonne);
}

void TestDisposizione::twipsInPixel()
{
    QCOMPARE(TwipsInPixel(1500, 96), 100);
    QCOMPARE(TwipsInPixel(1500, 192), 200);
}

QTEST_APPLESS_MAIN(TestDisposizione)
#include "test_util_disposizione.moc"
