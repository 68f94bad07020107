/*
 * Checks the rules behind the message composer by calling its free functions directly, without a
 * window. The text checks report a refusal by throwing an Errore with a number, and the save tests
 * follow a text through trimming and storage by reading the tables back. The message number passed
 * to SalvaDati drives the save: -1 asks for a new message and is replaced by the number given,
 * while another value rewrites that message. The TAB and resize tests need no database, as those
 * functions return their result as a value.
 */
#include "messages/composizione.h"

#include "databaseprova.h"
#include "store/messaggi.h"
#include "util/errore.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The composer's rules without the window: the checks, the save, the TAB edit and the body's place.
class TestComposizione : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void controllaDati_data();
    void controllaDati();
    void salvaNuovoEdEsistente();
    void salvaTogliSoloGliSpazi();
    void salvaRifiutatoNonCambiaNulla_data();
    void salvaRifiutatoNonCambiaNulla();
    void inserisciTab_data();
    void inserisciTab();
    void ridimensionaCorpo_data();
    void ridimensionaCorpo();
};

void TestComposizione::controllaDati_data()
{
    QTest::addColumn<QString>("oggetto");
    QTest::addColumn<QString>("corpo");
    QTest::addColumn<int>("numero"); // 0: accepted

    QTest::newRow("both filled") << u"Ciao"_s << u"Testo"_s << 0;
    QTest::newRow("empty subject") << QString() << u"Testo"_s << 4500;
    QTest::newRow("subject of spaces") << u"   "_s << u"Testo"_s << 4500;
    // Both fields are wrong here, so the number shows which check comes first: 4500 for the
    // subject, not 4501 for the body.
    QTest::newRow("both empty: the subject first") << QString() << QString() << 4500;
    QTest::newRow("empty body") << u"Ciao"_s << QString() << 4501;
    QTest::newRow("body of spaces") << u"Ciao"_s << u"     "_s << 4501;
    QTest::newRow("body of line breaks") << u"Ciao"_s << u"\n\n"_s << 0;
    // Spaces alone are what counts as blank. Taking them off both ends leaves \r\n, which is
    // accepted as a body, as a tab is.
    QTest::newRow("body of spaces and line breaks") << u"Ciao"_s << u"  \r\n  "_s << 0;
    QTest::newRow("body of a tab") << u"Ciao"_s << u"\t"_s << 0;
    QTest::newRow("subject of a tab") << u"\t"_s << u"Testo"_s << 0;
    QTest::newRow("non-breaking space is not a space") << u"\u00a0"_s << u"Testo"_s << 0;
}

void TestComposizione::controllaDati()
{
    QFETCH(QString, oggetto);
    QFETCH(QString, corpo);
    QFETCH(int, numero);
    try {
        ControllaDati(oggetto, corpo);
        // Reached when ControllaDati returned without throwing, which is right just for the rows
        // that expect 0. A row that expects a refusal fails here.
        QCOMPARE(numero, 0);
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), numero);
        QCOMPARE(e.descrizione(), numero == 4500 ? u"E' obbligatorio indicare l'oggetto."_s
                                                 : u"E' obbligatorio indicare il messaggio."_s);
        QCOMPARE(e.sorgente(), Errore::sorgenteProgramma());
    }
}

void TestComposizione::salvaNuovoEdEsistente()
{
    DatabaseProva db;
    int id = -1;
    SalvaDati(db.percorso, u"Primo"_s, QDate(2005, 3, 15), u"Uno"_s, id);
    QCOMPARE(id, 1);
    // The first save put 1 into id, so this call rewrites that message. The query below must then
    // find a single row, with the new subject, date and body.
    SalvaDati(db.percorso, u"Primo bis"_s, QDate(2006, 1, 2), u"Due"_s, id);
    QCOMPARE(id, 1);
    QCOMPARE(db.sql(u"SELECT IdRec, oggetto, data, corpo, inviato FROM MAIL"_s),
             QList<QVariantList>({{1LL, u"Primo bis"_s, u"2006-01-02 00:00:00"_s, u"Due"_s, 0LL}}));

    // A message deleted meanwhile: the rewrite finds no row and adds none.
    modDataBase::CancellaMessaggio(db.percorso, 1);
    SalvaDati(db.percorso, u"Terzo"_s, QDate(2006, 1, 2), u"Tre"_s, id);
    QCOMPARE(id, 1);
    QCOMPARE(db.sql(u"SELECT count(*) FROM MAIL"_s).first().first(), QVariant(0LL));
}

void TestComposizione::salvaTogliSoloGliSpazi()
{
    DatabaseProva db;
    int id = -1;
    SalvaDati(db.percorso, u"  Notizie  di marzo "_s, QDate(2005, 3, 15), u"  \tCorpo\n  "_s, id);
    QDateTime data;
    QString oggetto, corpo;
    modDataBase::LeggiMessaggio(db.percorso, id, data, oggetto, corpo);
    // The two spaces inside the subject stay, and the body keeps its tab and line break: the outer
    // spaces alone are removed.
    QCOMPARE(oggetto, u"Notizie  di marzo"_s);
    QCOMPARE(corpo, u"\tCorpo\n"_s);
    // A save takes a day without a time, so the date is read back as midnight, in UTC.
    QCOMPARE(data, QDateTime(QDate(2005, 3, 15), QTime(0, 0), Qt::UTC));
}

void TestComposizione::salvaRifiutatoNonCambiaNulla_data()
{
    QTest::addColumn<QString>("oggetto");
    QTest::addColumn<QString>("corpo");
    QTest::addColumn<int>("id");             // -1: new message
    QTest::addColumn<bool>("allegatiDoppi"); // two attachments of one name, which the store refuses
    QTest::addColumn<int>("numero");

    const QString lungo(129, u'x');
    QTest::newRow("new, empty subject") << u" "_s << u"Testo"_s << -1 << false << 4500;
    QTest::newRow("new, empty body") << u"Ciao"_s << u" "_s << -1 << false << 4501;
    // When the store refuses a text, the Errore carries SQLite's extended result code as its
    // number, unlike the 4500 and 4501 of the checks that come before.
    QTest::newRow("new, subject of 129") << lungo << u"Testo"_s << -1 << false << int(SQLITE_CONSTRAINT_CHECK);
    QTest::newRow("stored, subject of 129") << lungo << u"Testo"_s << 1 << false << int(SQLITE_CONSTRAINT_CHECK);
    // The text, its format and its attachments are one save: a refused attachment leaves the text as it was.
    QTest::newRow("new, attachment refused") << u"Ciao"_s << u"Testo"_s << -1 << true << int(SQLITE_CONSTRAINT_UNIQUE);
    QTest::newRow("stored, attachment refused")
        << u"Ciao"_s << u"Testo"_s << 1 << true << int(SQLITE_CONSTRAINT_UNIQUE);
    // Spaces around do not count towards the limit: they are removed before the store sees the text.
    QTest::newRow("128 and spaces around") << u"  "_s + QString(128, u'x') + u"  "_s << u"Testo"_s << -1 << false << 0;
}

void TestComposizione::salvaRifiutatoNonCambiaNulla()
{
    QFETCH(QString, oggetto);
    QFETCH(QString, corpo);
    QFETCH(int, id);
    QFETCH(bool, allegatiDoppi);
    QFETCH(int, numero);

    DatabaseProva db;
    int primo = -1;
    const Allegato allegato{u"a.pdf"_s, u"application/pdf"_s, QByteArray("%PDF-1.4")};
    const FormatoEAllegati suo{FormatoTesto::Formattato, {allegato}};
    // The first message gets a format and an attachment so that all three tables hold a row. The
    // query below is a cross product: were one table empty, it would return nothing and hide a
    // change in the others.
    SalvaDati(db.percorso, u"Primo"_s, QDate(2005, 3, 15), u"Uno"_s, primo, &suo);
    const QString tutto = u"SELECT * FROM MAIL, FORMATI, ALLEGATI"_s;
    const auto prima = db.sql(tutto);

    // A copy, because SalvaDati may write to its argument. The original id is needed below to
    // prove that a refused save left the number alone.
    int idMessaggio = id;
    const FormatoEAllegati nuovo{FormatoTesto::Semplice,
                                 allegatiDoppi ? QList<Allegato>{allegato, allegato} : QList<Allegato>{}};
    try {
        SalvaDati(db.percorso, oggetto, QDate(2005, 4, 1), corpo, idMessaggio, &nuovo);
        QCOMPARE(numero, 0);
        // The message stored at the start has number 1, so an accepted new one gets 2. The checks
        // after the try block are for refused saves, hence the return.
        QCOMPARE(idMessaggio, 2);
        return;
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), numero);
    }
    // A refused new message keeps -1, so a second attempt with the same variable would again count
    // as new.
    QCOMPARE(idMessaggio, id);
    QCOMPARE(db.sql(tutto), prima);
}

void TestComposizione::inserisciTab_data()
{
    QTest::addColumn<QString>("testo");
    QTest::addColumn<qsizetype>("cursore");
    QTest::addColumn<QString>("risultato");
    QTest::addColumn<qsizetype>("nuovoCursore");

    QTest::newRow("empty body") << QString() << qsizetype(0) << u"\t"_s << qsizetype(1);
    QTest::newRow("at the start") << u"abc"_s << qsizetype(0) << u"\tabc"_s << qsizetype(1);
    QTest::newRow("in the middle") << u"abc"_s << qsizetype(1) << u"a\tbc"_s << qsizetype(2);
    QTest::newRow("at the end") << u"abc"_s << qsizetype(3) << u"abc\t"_s << qsizetype(4);
    QTest::newRow("after a line break") << u"ab\ncd"_s << qsizetype(3) << u"ab\n\tcd"_s << qsizetype(4);
    // A caret outside the text is brought to the nearest end: 9 becomes 3, the TAB goes there and
    // the caret ends at 4. Likewise -2 becomes 0 and ends at 1.
    QTest::newRow("caret past the end") << u"abc"_s << qsizetype(9) << u"abc\t"_s << qsizetype(4);
    QTest::newRow("caret before the start") << u"abc"_s << qsizetype(-2) << u"\tabc"_s << qsizetype(1);
}

void TestComposizione::inserisciTab()
{
    QFETCH(QString, testo);
    QFETCH(qsizetype, cursore);
    const TestoECursore esito = InserisciTab(testo, cursore);
    // QTEST compares the value with the data column of that name in the current row.
    QTEST(esito.testo, "risultato");
    QTEST(esito.cursore, "nuovoCursore");
}

void TestComposizione::ridimensionaCorpo_data()
{
    QTest::addColumn<double>("larghezza");
    QTest::addColumn<double>("altezza");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");

    // A step that cannot apply keeps the design size, 9410 x 6115.
    QTest::newRow("inner 10000 x 8000") << 10000.0 << 8000.0 << 9900.0 << 6030.0;
    // A result of 0 still applies; the design size is kept only when a result would be negative.
    QTest::newRow("exactly the margins") << 100.0 << 1970.0 << 0.0 << 0.0;
    // The two directions are separate: 99 - 100 is negative, so the width stays 9410, while the
    // height still becomes 6030.
    QTest::newRow("narrower than 100") << 99.0 << 8000.0 << 9410.0 << 6030.0;
    QTest::newRow("lower than top and margin") << 10000.0 << 1969.0 << 9900.0 << 6115.0;
    QTest::newRow("minimized") << 0.0 << 0.0 << 9410.0 << 6115.0;
}

void TestComposizione::ridimensionaCorpo()
{
    QFETCH(double, larghezza);
    QFETCH(double, altezza);
    const Riquadro r = RidimensionaCorpo(CorpoIniziale, larghezza, altezza);
    // The resize changes width and height alone; the position stays that of the design.
    QCOMPARE(r.left, 50.0);
    QCOMPARE(r.top, 1920.0);
    QTEST(r.width, "width");
    QTEST(r.height, "height");
}

QTEST_GUILESS_MAIN(TestComposizione)
#include "test_messages_composizione.moc"
