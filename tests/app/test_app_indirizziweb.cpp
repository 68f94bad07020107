/*
 * Checks the text of the web addresses built for bug reports, updates and the guide, without
 * opening them. The bug and update tests are driven by tables: Qt runs the slot once for each row
 * given by the slot of the same name ending in _data. A serial that is not a number must end in an
 * Errore and not in an address.
 */
#include "app/indirizziweb.h"
#include "util/errore.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestIndirizziWeb : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bug_data();
    void bug();
    void aggiornamento_data();
    void aggiornamento();
    void serialeNonNumerico_data();
    void serialeNonNumerico();
    void guida();
};

void TestIndirizziWeb::bug_data()
{
    QTest::addColumn<QString>("titolo");
    QTest::addColumn<QString>("atteso");
    // The version is joined to the title as " v1.0.4", then spaces become %20, the joining one
    // included.
    QTest::newRow("the program") << u"Nembrola"_s << u"https://s.example/bug.asp?prg=Nembrola%20v1.0.4"_s;
    QTest::newRow("a title with spaces") << u"Nembrola Pro Max"_s
                                         << u"https://s.example/bug.asp?prg=Nembrola%20Pro%20Max%20v1.0.4"_s;
}

void TestIndirizziWeb::bug()
{
    QFETCH(QString, titolo);
    const QString indirizzo = IndirizzoBug(u"https://s.example/"_s, titolo, u"1.0.4"_s);
    QTEST(indirizzo, "atteso");
    QVERIFY(!indirizzo.contains(u' '));
}

void TestIndirizziWeb::aggiornamento_data()
{
    QTest::addColumn<QString>("seriale");
    QTest::addColumn<QString>("macchina");
    // The expected number is the distance of the serial from the offset, without sign: s + 12345
    // and s - 12345 both give 12345.
    const qint64 s = ScostamentoSeriale;
    QTest::newRow("above the offset") << QString::number(s + 12345) << u"12345"_s;
    QTest::newRow("below the offset by the same") << QString::number(s - 12345) << u"12345"_s;
    // 2147483648 does not fit a signed 32-bit integer, hence the LL; a serial stripped of its
    // minus would give a different distance.
    QTest::newRow("negative 32-bit serial keeps its sign") << u"-2147483648"_s << QString::number(2147483648LL + s);
    QTest::newRow("largest positive serial") << u"2147483647"_s << QString::number(2147483647LL - s);
}

void TestIndirizziWeb::aggiornamento()
{
    QFETCH(QString, seriale);
    QFETCH(QString, macchina);
    QCOMPARE(IndirizzoAggiornamento(u"https://s.example/"_s, 1, 0, 4, seriale),
             u"https://s.example/dravo.asp?ver=1+0+4+"_s + macchina);
}

void TestIndirizziWeb::serialeNonNumerico_data()
{
    QTest::addColumn<QString>("seriale");
    QTest::newRow("empty: the volume could not be read") << QString();
    QTest::newRow("letters") << u"ABCD-1234"_s;
}

void TestIndirizziWeb::serialeNonNumerico()
{
    QFETCH(QString, seriale);
    try {
        IndirizzoAggiornamento(u"https://s.example/"_s, 1, 0, 4, seriale);
        // Reached only when nothing is thrown; an exception of another type is not caught here and
        // fails the test too.
        QFAIL("no error");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), 13);
        QCOMPARE(e.descrizione(), u"Tipo non corrispondente"_s);
    }
}

void TestIndirizziWeb::guida()
{
    QCOMPARE(IndirizzoGuida(u"https://s.example/"_s), u"https://s.example/home/guide.asp"_s);
}

QTEST_APPLESS_MAIN(TestIndirizziWeb)
#include "test_app_indirizziweb.moc"
