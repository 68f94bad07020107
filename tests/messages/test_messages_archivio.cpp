/*
 * Checks the grid model that turns one year of stored messages into the archive's rows. A test
 * writes messages with direct SQL, calls CaricaGriglia with the database path and a date, then
 * reads the rows back by grid row and, in places, through Qt's model interface. The two ways of
 * counting differ by one: grid row 0 is the header, while the view's row 0 is grid row 1. Qt Test
 * runs init and cleanup around every test function and data row, so each one starts on its own
 * database and the expected counts include nothing left by another.
 */
#include "messages/archivio.h"

#include "databaseprova.h"
#include "store/connessione.h"
#include "util/errore.h"

#include <QTest>

using namespace Qt::StringLiterals;

// A message written straight into the table, so that a test can hold any sent flag a file edited by
// other means might hold (2, NULL).
struct MessaggioProva
{
    QString oggetto;
    QString data; // as stored: "YYYY-MM-DD HH:MM:SS"
    QVariant inviato = 0;
};

// Writes the list in one transaction, which conferma closes after the last row. IdRec is left out
// of the statement, so the database numbers the messages and a test that needs the numbers must
// read them back.
static void aggiungiMessaggi(const QString& percorso, const QList<MessaggioProva>& messaggi)
{
    Connessione c(percorso);
    Transazione t(c);
    for (const MessaggioProva& m : messaggi) {
        Istruzione s = c.prepara("INSERT INTO MAIL (oggetto, data, corpo, inviato) VALUES (?, ?, 'corpo', ?)");
        s.lega(1, m.oggetto).lega(2, m.data);
        // An entry that leaves the flag out carries the integer 0, which is not a null QVariant.
        // NULL is stored just for an entry that passes QVariant() itself.
        if (m.inviato.isNull())
            s.legaNull(3);
        else
            s.lega(3, m.inviato.toLongLong());
        s.passo();
    }
    t.conferma();
}

// `quanti` messages of 2004, one a day from 1 January; the subject holds the day's number.
static QList<MessaggioProva> messaggiDel2004(int quanti)
{
    QList<MessaggioProva> messaggi;
    // Index 0 is 1 January and index 59 is 29 February, since 2004 is a leap year. The longest
    // list used here, 60 messages, therefore stays inside the year.
    for (int i = 0; i < quanti; ++i)
        messaggi.append({u"messaggio "_s + QString::number(i + 1),
                         QDate(2004, 1, 1).addDays(i).toString(u"yyyy-MM-dd"_s) + u" 10:00:00"_s});
    return messaggi;
}

// The archive grid built from the message table: layout, cells, filler rows and the subject search.
class TestArchivio : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void annoVuoto();
    void numeroRighe_data();
    void numeroRighe();
    void celle();
    void confineAnno();
    void trovaRiga_data();
    void trovaRiga();
    void caricamentoFallito();

private:
    std::unique_ptr<DatabaseProva> m_db;
};

void TestArchivio::init()
{
    m_db = std::make_unique<DatabaseProva>();
}

void TestArchivio::cleanup()
{
    m_db.reset();
}

void TestArchivio::annoVuoto()
{
    aggiungiMessaggi(m_db->percorso, {{u"altro anno"_s, u"2005-03-01 09:00:00"_s}});
    ModelloArchivio modello;
    // The stored message belongs to 2005, so a fill for any day of 2004 must find nothing and
    // still build the full grid.
    modello.CaricaGriglia(m_db->percorso, QDate(2004, 6, 15));

    // The 50 rows are the header and 49 filler rows; rowCount leaves the header out and gives 49.
    QCOMPARE(modello.righe(), 50);
    QCOMPARE(modello.messaggi(), 0);
    QCOMPARE(modello.rowCount(), 49);
    QCOMPARE(modello.columnCount(), 4);
    const QStringList intestazione{u"Data"_s, u"Oggetto"_s, u"Inviato"_s, QString()};
    for (int c = 0; c < 4; ++c) {
        QCOMPARE(modello.testo(0, c), intestazione.at(c));
        QCOMPARE(modello.headerData(c, Qt::Horizontal).toString(), intestazione.at(c));
    }
    for (int r = 0; r < 50; ++r) {
        // No row has an identifier here, neither the header nor a filler row. Callers can thus
        // tell a row without a message by the empty optional.
        QVERIFY2(!modello.Identificativo(r), qPrintable(QString::number(r)));
        if (r > 0) {
            for (int c = 0; c < 4; ++c)
                QCOMPARE(modello.testo(r, c), QString());
        }
    }
    // The text occurs in a stored subject, but of another year: the search covers the loaded rows,
    // not the table.
    QCOMPARE(modello.TrovaRiga(u"altro"_s), -1);
    QCOMPARE(modello.TrovaRiga(u" "_s), -1);
}

void TestArchivio::numeroRighe_data()
{
    QTest::addColumn<int>("messaggi");
    QTest::addColumn<int>("righe"); // header included

    // The grid is padded to 50 rows with its header: 1 header + 1 message + 48 filler rows. From
    // 49 messages on there is no padding, and 50 messages make 51 rows.
    QTest::newRow("1: 48 filler rows") << 1 << 50;
    QTest::newRow("48: one filler row") << 48 << 50;
    QTest::newRow("49: no filler row") << 49 << 50;
    QTest::newRow("50") << 50 << 51;
    QTest::newRow("60") << 60 << 61;
}

void TestArchivio::numeroRighe()
{
    QFETCH(int, messaggi);
    QFETCH(int, righe);
    aggiungiMessaggi(m_db->percorso, messaggiDel2004(messaggi));
    ModelloArchivio modello;
    modello.CaricaGriglia(m_db->percorso, QDate(2004, 1, 1));

    QCOMPARE(modello.righe(), righe);
    QCOMPARE(modello.rowCount(), righe - 1);
    QCOMPARE(modello.messaggi(), messaggi);
    // Newest first: row 1 holds the last day, the last message row the first day.
    QCOMPARE(modello.testo(1, ModelloArchivio::ColOggetto), u"messaggio "_s + QString::number(messaggi));
    QCOMPARE(modello.testo(messaggi, ModelloArchivio::ColOggetto), u"messaggio 1"_s);
    QVERIFY(modello.Identificativo(messaggi));
    // For 1 message this asks for row 2, a filler row. For 49 it asks for row 50, one past the
    // last row, which must also give an empty optional.
    QVERIFY(!modello.Identificativo(messaggi + 1));
    // The last row lacks an identifier exactly when it is filler: with 48 messages 48 < 49 holds,
    // with 49 messages 49 < 49 does not.
    QCOMPARE(modello.testo(righe - 1, ModelloArchivio::ColId).isEmpty(), messaggi < righe - 1);
}

void TestArchivio::celle()
{
    aggiungiMessaggi(m_db->percorso, {
                                         {u"mai inviato"_s, u"2004-02-03 08:00:00"_s, 0},
                                         {u"inviato"_s, u"2004-11-09 23:30:00"_s, 1},
                                         {u"flag due"_s, u"2004-05-20 12:00:00"_s, 2},
                                         {u"flag nullo"_s, u"2004-07-01 00:00:00"_s, QVariant()},
                                     });
    ModelloArchivio modello;
    modello.CaricaGriglia(m_db->percorso, QDate(2004, 8, 8));

    // The four dates differ, so this order is unambiguous and entry r - 1 belongs to grid row r.
    const auto ids = m_db->sql(u"SELECT IdRec FROM MAIL ORDER BY data DESC"_s);
    // The messages were inserted as February, November, May, July, so insertion order could not
    // pass for date order. A flag of 2 counts as sent and NULL as not sent.
    const QList<QStringList> attese{
        {u"09/11/2004"_s, u"inviato"_s, u"SI"_s},
        {u"01/07/2004"_s, u"flag nullo"_s, u"NO"_s},
        {u"20/05/2004"_s, u"flag due"_s, u"SI"_s},
        {u"03/02/2004"_s, u"mai inviato"_s, u"NO"_s},
    };
    QCOMPARE(modello.messaggi(), 4);
    for (int r = 1; r <= 4; ++r) {
        const QStringList& attesa = attese.at(r - 1);
        const qint64 id = ids.at(r - 1).at(0).toLongLong();
        for (int c = 0; c < 3; ++c)
            QCOMPARE(modello.testo(r, c), attesa.at(c));
        QCOMPARE(modello.testo(r, ModelloArchivio::ColId), QString::number(id));
        QCOMPARE(modello.Identificativo(r), std::optional<qint64>(id));
        // The view sees grid row r as its row r - 1.
        const int vista = ModelloArchivio::RigaVista(r);
        for (int c = 0; c < 4; ++c)
            QCOMPARE(modello.data(modello.index(vista, c)).toString(), modello.testo(r, c));
    }
}

void TestArchivio::confineAnno()
{
    // The two messages are one minute apart, on either side of the year's end, so each fill must
    // take one and leave the other.
    aggiungiMessaggi(m_db->percorso, {
                                         {u"fine anno"_s, u"2004-12-31 23:59:00"_s},
                                         {u"inizio anno"_s, u"2005-01-01 00:00:00"_s},
                                     });
    ModelloArchivio modello;
    modello.CaricaGriglia(m_db->percorso, QDate(2004, 1, 1));
    QCOMPARE(modello.messaggi(), 1);
    QCOMPARE(modello.testo(1, ModelloArchivio::ColData), u"31/12/2004"_s);
    QCOMPARE(modello.testo(1, ModelloArchivio::ColOggetto), u"fine anno"_s);

    // The same model is filled again: a count of 1 shows that the second fill replaces the rows of
    // the first instead of adding to them.
    modello.CaricaGriglia(m_db->percorso, QDate(2005, 12, 31));
    QCOMPARE(modello.messaggi(), 1);
    QCOMPARE(modello.testo(1, ModelloArchivio::ColData), u"01/01/2005"_s);
    QCOMPARE(modello.testo(1, ModelloArchivio::ColOggetto), u"inizio anno"_s);
}

void TestArchivio::trovaRiga_data()
{
    QTest::addColumn<QStringList>("oggetti"); // in grid order, from row 1
    QTest::addColumn<QString>("testo");
    QTest::addColumn<int>("riga");

    const QStringList oggetti{u"Notizie di aprile"_s, u"Grande OFFERTA di maggio"_s, u"Seconda offerta"_s,
                              u"PERCHÉ iscriversi"_s};
    QTest::newRow("small letters find capitals in the middle") << oggetti << u"offerta"_s << 2;
    QTest::newRow("the topmost of several") << oggetti << u"OFFERTA"_s << 2;
    QTest::newRow("first row") << oggetti << u"notizie"_s << 1;
    QTest::newRow("accented capitals") << oggetti << u"perché"_s << 4;
    QTest::newRow("a whole subject") << oggetti << u"seconda offerta"_s << 3;
    QTest::newRow("not there") << oggetti << u"giugno"_s << -1;
    QTest::newRow("longer than the subject") << oggetti << u"Notizie di aprile 2004"_s << -1;
}

void TestArchivio::trovaRiga()
{
    QFETCH(QStringList, oggetti);
    QFETCH(QString, testo);
    QFETCH(int, riga);
    QList<MessaggioProva> messaggi;
    // Each subject is dated one day before the previous one. As the grid puts the newest first,
    // subject i lands on row i + 1, which is what the expected rows rely on.
    for (int i = 0; i < oggetti.size(); ++i)
        messaggi.append({oggetti.at(i), QDate(2004, 12, 1).addDays(-i).toString(u"yyyy-MM-dd"_s) + u" 10:00:00"_s});
    aggiungiMessaggi(m_db->percorso, messaggi);
    ModelloArchivio modello;
    modello.CaricaGriglia(m_db->percorso, QDate(2004, 1, 1));

    QCOMPARE(modello.TrovaRiga(testo), riga);
    QCOMPARE(modello.TrovaRiga(testo), riga); // always from row 1 again
}

void TestArchivio::caricamentoFallito()
{
    aggiungiMessaggi(m_db->percorso, messaggiDel2004(3));
    ModelloArchivio modello;
    modello.CaricaGriglia(m_db->percorso, QDate(2004, 1, 1));
    QCOMPARE(modello.messaggi(), 3);

    // The model has been filled once already, so there are rows that the failing fill has to drop.
    // With the file gone, the fill must throw rather than show an empty year.
    QVERIFY(QFile::remove(m_db->percorso));
    QVERIFY_THROWS_EXCEPTION(Errore, modello.CaricaGriglia(m_db->percorso, QDate(2004, 1, 1)));
    // The rows of the previous fill are gone: only the header is left.
    QCOMPARE(modello.righe(), 1);
    QCOMPARE(modello.rowCount(), 0);
    QVERIFY(!modello.Identificativo(1));
    QCOMPARE(modello.TrovaRiga(u"messaggio"_s), -1);
}

QTEST_GUILESS_MAIN(TestArchivio)
#include "test_messages_archivio.moc"
