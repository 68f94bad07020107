/*
 * Exercises the functions that store messages, their text format and their attachments, each
 * called with the path of a database that is set up anew for every test run. Most tests write rows
 * through the nuovo helper, then check either what the reading functions return or what the MAIL
 * table itself holds, fetched with plain SQL by righe. Failures are expected as Errore exceptions,
 * and the tests then check that neither the rows nor the caller's variables changed. Since each
 * run starts from its own database, identifiers count up from 1, and several tests rely on those
 * literal numbers.
 */
#include "databaseprova.h"

#include "store/messaggi.h"
#include "util/errore.h"

#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace modDataBase;

namespace {

// Builds times in UTC, so comparisons do not depend on the time zone or daylight saving of the
// machine running the tests. Leaving out the time gives midnight, the first instant of the day.
QDateTime Il(int anno, int mese, int giorno, int ore = 0, int minuti = 0, int secondi = 0)
{
    return QDateTime(QDate(anno, mese, giorno), QTime(ore, minuti, secondi), Qt::UTC);
}

} // namespace

// The operations on the message table, on a real database file.
class TestStoreMessaggi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init before and cleanup after each test function, and once per row for the
    // data-driven ones, so no row sees messages written by another.
    void init();
    void cleanup();

    void elencoPerAnno();
    // Qt Test pairs a slot ending in _data with the test of the same name: it fills the table, and
    // the test runs once per row. Renaming one without the other breaks the pair.
    void elencoAnniEstremi_data();
    void elencoAnniEstremi();
    void annoSenzaMessaggi();
    void leggiMessaggio();
    void leggiCorpoNull();
    void leggiMancanteLasciaIValori();
    void salvaNuovoDueVolte();
    void salvaMessaggioTieneInviato();
    void idMancanteNonCambiaNulla_data();
    void idMancanteNonCambiaNulla();
    void oggettoTroppoLungo();
    void testiParticolari_data();
    void testiParticolari();
    void formato();
    void allegati();
    void cancellaPortaViaFormatoEAllegati();

private:
    int nuovo(const QString& oggetto, const QDateTime& data, const QString& corpo = u"Testo"_s);
    QList<QVariantList> righe() const;

    // Held by pointer so that it can be created in init and destroyed in cleanup; it is null
    // between runs.
    std::unique_ptr<DatabaseProva> m_db;
};

void TestStoreMessaggi::init()
{
    m_db = std::make_unique<DatabaseProva>();
}

// Runs even when a check has made the test return early, so the database object is released in
// that case too.
void TestStoreMessaggi::cleanup()
{
    m_db.reset();
}

// Returns the identifier that SalvaNuovoMessaggio writes into its last argument. An Errore is not
// caught here and reaches the calling test.
int TestStoreMessaggi::nuovo(const QString& oggetto, const QDateTime& data, const QString& corpo)
{
    int id = -1;
    SalvaNuovoMessaggio(m_db->percorso, oggetto, data, corpo, id);
    return id;
}

// Reads the table directly, bypassing the store's own reading functions, so that a write is
// checked independently of them. The date comes back as stored text and inviato as 0, 1 or null.
// Ordering by IdRec makes two snapshots comparable with a plain equality.
QList<QVariantList> TestStoreMessaggi::righe() const
{
    return m_db->sql(u"SELECT IdRec, oggetto, data, corpo, inviato FROM MAIL ORDER BY IdRec"_s);
}

void TestStoreMessaggi::elencoPerAnno()
{
    // Messages are inserted out of date order and on both sides of the year boundary: 2004-12-31
    // 23:59 must stay out of 2005, while 2005-01-01 00:00 and 2005-12-31 23:59:59 must both be in.
    const int fine2004 = nuovo(u"Fine"_s, Il(2004, 12, 31, 23, 59));
    const int inizio2005 = nuovo(u"Inizio"_s, Il(2005, 1, 1));
    const int giugno = nuovo(u"Giugno"_s, Il(2005, 6, 1, 8, 30));
    const int pari1 = nuovo(u"Pari 1"_s, Il(2005, 3, 3));
    const int pari2 = nuovo(u"Pari 2"_s, Il(2005, 3, 3));
    const int fine2005 = nuovo(u"Ultimo"_s, Il(2005, 12, 31, 23, 59, 59));
    SegnaInviato(m_db->percorso, giugno);
    // A row with inviato null, as another program could leave it.
    m_db->sql(u"UPDATE MAIL SET inviato = NULL WHERE IdRec = "_s + QString::number(pari1));

    // Only the year of the date passed matters: 20 July still lists messages from January to
    // December.
    const RigheDati anno2005 = ElencoMessaggiAnno(m_db->percorso, QDate(2005, 7, 20));
    QVERIFY(anno2005.has_value());
    QCOMPARE(anno2005->colonne(), 4);
    QCOMPARE(anno2005->righe(), 5);
    // Newest first. The two messages of 3 March have equal dates and keep ascending identifiers,
    // so pari1 comes before pari2.
    const QList<int> ordine = {fine2005, giugno, pari1, pari2, inizio2005};
    for (int r = 0; r < ordine.size(); ++r)
        QCOMPARE(anno2005->cella(0, r), QVariant(qlonglong(ordine[r])));
    // Typed cells: identifier, date, subject, flag (null stays null).
    QCOMPARE(anno2005->cella(1, 0), QVariant(Il(2005, 12, 31, 23, 59, 59)));
    // cella takes the column first, then the row. Row 1 is giugno, the one marked as sent; row 2
    // is pari1 with its null flag; row 3 is pari2, whose flag is 0 because a new message starts
    // unsent.
    QCOMPARE(anno2005->cella(2, 1), QVariant(u"Giugno"_s));
    QCOMPARE(anno2005->cella(3, 1), QVariant(1LL));
    QVERIFY(anno2005->cella(3, 2).isNull());
    QCOMPARE(anno2005->cella(3, 3), QVariant(0LL));

    const RigheDati anno2004 = ElencoMessaggiAnno(m_db->percorso, QDate(2004, 1, 1));
    QVERIFY(anno2004.has_value());
    QCOMPARE(anno2004->righe(), 1);
    QCOMPARE(anno2004->cella(0, 0), QVariant(qlonglong(fine2004)));
    QCOMPARE(anno2004->cella(1, 0), QVariant(Il(2004, 12, 31, 23, 59)));
}

void TestStoreMessaggi::elencoAnniEstremi_data()
{
    // Dates are stored as text with the year first, so years at the ends of the four-digit range,
    // or with fewer than four digits, test both the padding and the year limits.
    QTest::addColumn<QDateTime>("data");
    QTest::newRow("year 9999") << Il(9999, 12, 31, 23, 59, 59);
    QTest::newRow("year 1") << Il(1, 1, 1);
    QTest::newRow("year 999") << Il(999, 5, 5);
}

void TestStoreMessaggi::elencoAnniEstremi()
{
    QFETCH(QDateTime, data);
    const int anno = data.date().year();
    const int id = nuovo(u"Estremo"_s, data);
    // Puts a message in the last second before the year and one in the first second after it,
    // where such a year exists. For 999 these are 998-12-31 23:59:59 and 1000-01-01 00:00:00, and
    // the list must still hold one row. Years 1 and 9999 get a single neighbour.
    if (anno > 1)
        nuovo(u"Prima"_s, Il(anno - 1, 12, 31, 23, 59, 59));
    if (anno < 9999)
        nuovo(u"Dopo"_s, Il(anno + 1, 1, 1));

    const RigheDati elenco = ElencoMessaggiAnno(m_db->percorso, data.date());
    QVERIFY(elenco.has_value());
    QCOMPARE(elenco->righe(), 1);
    QCOMPARE(elenco->cella(0, 0), QVariant(qlonglong(id)));
    QCOMPARE(elenco->cella(1, 0), QVariant(data));

    QDateTime letta;
    QString oggetto, corpo;
    LeggiMessaggio(m_db->percorso, id, letta, oggetto, corpo);
    QCOMPARE(letta, data);
}

void TestStoreMessaggi::annoSenzaMessaggi()
{
    // A year without messages gives no value at all, not a result with zero rows, so callers must
    // test has_value before reading cells. The second check repeats this with messages one second
    // before the year and exactly at its end.
    QVERIFY(!ElencoMessaggiAnno(m_db->percorso, QDate(2005, 1, 1)).has_value());
    nuovo(u"Altro anno"_s, Il(2004, 12, 31, 23, 59, 59));
    nuovo(u"Altro anno"_s, Il(2006, 1, 1));
    QVERIFY(!ElencoMessaggiAnno(m_db->percorso, QDate(2005, 1, 1)).has_value());
    // A date with no year of its own finds nothing rather than failing.
    QVERIFY(!ElencoMessaggiAnno(m_db->percorso, QDate()).has_value());
}

void TestStoreMessaggi::leggiMessaggio()
{
    // A first message is stored so that the one read back is not the only row: LeggiMessaggio has
    // to select by identifier.
    nuovo(u"Altro"_s, Il(2005, 1, 1));
    const int id = nuovo(u"Notizie di marzo"_s, Il(2005, 3, 15, 10, 20, 30), u"Riga 1\nRiga 2\t"_s);
    QDateTime data;
    QString oggetto, corpo;
    LeggiMessaggio(m_db->percorso, id, data, oggetto, corpo);
    QCOMPARE(data, Il(2005, 3, 15, 10, 20, 30));
    QCOMPARE(oggetto, u"Notizie di marzo"_s);
    QCOMPARE(corpo, u"Riga 1\nRiga 2\t"_s);
}

void TestStoreMessaggi::leggiCorpoNull()
{
    // Written with SQL to leave corpo null. In a new database the two inserts get identifiers 1
    // and 2, which the reads below use.
    m_db->sql(u"INSERT INTO MAIL (oggetto, data) VALUES ('Senza corpo', '2005-03-15 00:00:00')"_s);
    // A date text that is no date reads as the zero date instead of an invalid one.
    m_db->sql(u"INSERT INTO MAIL (oggetto, data, corpo) VALUES ('Data strana', 'ieri', 'x')"_s);
    QDateTime data;
    // Starts with a text so that the check proves a null body overwrites the variable; one left
    // untouched would still hold "prima".
    QString oggetto, corpo = u"prima"_s;
    LeggiMessaggio(m_db->percorso, 1, data, oggetto, corpo);
    QCOMPARE(corpo, QString());
    QCOMPARE(oggetto, u"Senza corpo"_s);
    LeggiMessaggio(m_db->percorso, 2, data, oggetto, corpo);
    QCOMPARE(data, Il(1899, 12, 30));
}

void TestStoreMessaggi::leggiMancanteLasciaIValori()
{
    const int id = nuovo(u"Da cancellare"_s, Il(2005, 1, 1));
    CancellaMessaggio(m_db->percorso, id);
    // The three output variables get recognisable values, which must survive the failed read:
    // LeggiMessaggio has to find the row before it assigns anything.
    QDateTime data = Il(2001, 2, 3);
    QString oggetto = u"oggetto prima"_s, corpo = u"corpo prima"_s;
    try {
        LeggiMessaggio(m_db->percorso, id, data, oggetto, corpo);
        // QFAIL records the failure and leaves the method, so the checks after the catch block are
        // reached only when an Errore was thrown.
        QFAIL("no error for a deleted message");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), 8332);
        QCOMPARE(e.descrizione(),
                 u"Il messaggio non è più presente. Potrebbe essere stato cancellato da un altro utente."_s);
        QCOMPARE(e.sorgente(), Errore::sorgenteProgramma());
    }
    QCOMPARE(data, Il(2001, 2, 3));
    QCOMPARE(oggetto, u"oggetto prima"_s);
    QCOMPARE(corpo, u"corpo prima"_s);
}

void TestStoreMessaggi::salvaNuovoDueVolte()
{
    // Identical subject, date and body are no conflict: each call adds its own row with the next
    // identifier.
    const int primo = nuovo(u"Uguale"_s, Il(2005, 1, 1), u"Testo"_s);
    const int secondo = nuovo(u"Uguale"_s, Il(2005, 1, 1), u"Testo"_s);
    QCOMPARE(primo, 1);
    QCOMPARE(secondo, 2);
    QCOMPARE(righe(), QList<QVariantList>({{1LL, u"Uguale"_s, u"2005-01-01 00:00:00"_s, u"Testo"_s, 0LL},
                                           {2LL, u"Uguale"_s, u"2005-01-01 00:00:00"_s, u"Testo"_s, 0LL}}));
    // Identifiers are never reused, not even the last one after its row was deleted.
    CancellaMessaggio(m_db->percorso, secondo);
    // With 2 deleted, the highest identifier left is 1, yet the next message gets 3. A stale
    // identifier can therefore never point at a different message.
    QCOMPARE(nuovo(u"Dopo"_s, Il(2005, 1, 1)), 3);
}

void TestStoreMessaggi::salvaMessaggioTieneInviato()
{
    const int id = nuovo(u"Prima"_s, Il(2005, 1, 1), u"Vecchio"_s);
    // Marking twice is deliberate: the second call must leave the flag at 1 and raise no error.
    SegnaInviato(m_db->percorso, id);
    SegnaInviato(m_db->percorso, id);
    SalvaMessaggio(m_db->percorso, u"Dopo"_s, Il(2006, 2, 2), u"Nuovo"_s, id);
    QCOMPARE(righe(), QList<QVariantList>({{1LL, u"Dopo"_s, u"2006-02-02 00:00:00"_s, u"Nuovo"_s, 1LL}}));
    // And a message never sent stays unsent when it is rewritten.
    const int altro = nuovo(u"Altro"_s, Il(2005, 1, 1));
    SalvaMessaggio(m_db->percorso, u"Altro bis"_s, Il(2005, 1, 1), u"x"_s, altro);
    // The last row by IdRec is altro, and inviato is the last column selected.
    QCOMPARE(righe().last().last(), QVariant(0LL));
}

void TestStoreMessaggi::idMancanteNonCambiaNulla_data()
{
    using Operazione = std::function<void(const QString&, int)>;
    QTest::addColumn<Operazione>("operazione");
    // The functions are wrapped in Operazione because every value in a row must have exactly the
    // type declared for the column. SalvaMessaggio takes more arguments, so a lambda fixes the
    // others and leaves path and identifier.
    QTest::newRow("SegnaInviato") << Operazione(&SegnaInviato);
    QTest::newRow("CancellaMessaggio") << Operazione(&CancellaMessaggio);
    QTest::newRow("SalvaMessaggio") << Operazione(
        [](const QString& percorso, int id) { SalvaMessaggio(percorso, u"Nuovo"_s, Il(2006, 1, 1), u"Nuovo"_s, id); });
}

void TestStoreMessaggi::idMancanteNonCambiaNulla()
{
    using Operazione = std::function<void(const QString&, int)>;
    QFETCH(Operazione, operazione);
    nuovo(u"Resta"_s, Il(2005, 1, 1));
    const int cancellato = nuovo(u"Cancellato"_s, Il(2005, 1, 1));
    CancellaMessaggio(m_db->percorso, cancellato);
    const auto prima = righe();
    // Covers an identifier that existed and was deleted, one never reached, a negative one and
    // zero. Unlike LeggiMessaggio, these operations must stay silent on a missing row: an
    // exception would fail the test, and so would any change to the remaining message.
    for (int id : {cancellato, 99, -1, 0})
        operazione(m_db->percorso, id);
    QCOMPARE(righe(), prima);
}

void TestStoreMessaggi::oggettoTroppoLungo()
{
    // One character over the limit of 128. The refusal comes from a CHECK constraint in the
    // database, hence the SQLite code as the error number.
    const QString lungo(129, u'x');
    int id = 7;
    try {
        SalvaNuovoMessaggio(m_db->percorso, lungo, Il(2005, 1, 1), u"Testo"_s, id);
        QFAIL("a subject of 129 characters was stored");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), SQLITE_CONSTRAINT_CHECK);
        QVERIFY2(e.descrizione().startsWith(u"Il valore supera la lunghezza massima consentita (128 caratteri)."_s),
                 qPrintable(e.descrizione()));
    }
    // A refused insert must not touch the output identifier, which still holds its starting 7.
    QCOMPARE(id, 7);
    QVERIFY(righe().isEmpty());

    // Exactly 128 characters are accepted. The refused rewrite then also carries a new date and
    // body, so equal snapshots prove that no column was updated on its own.
    id = nuovo(QString(128, u'x'), Il(2005, 1, 1));
    const auto prima = righe();
    QVERIFY_THROWS_EXCEPTION(Errore, SalvaMessaggio(m_db->percorso, lungo, Il(2006, 1, 1), u"Altro"_s, id));
    QCOMPARE(righe(), prima);
}

void TestStoreMessaggi::testiParticolari_data()
{
    QTest::addColumn<QString>("oggetto");
    QTest::addColumn<QString>("corpo");

    QString grande;
    const QString riga = u"Una riga di testo del messaggio, con qualche àccento e un'apostrofo.\r\n"_s;
    // size counts UTF-16 units, not bytes, and the loop stops at the first whole line reaching 5 ×
    // 1024 × 1024 = 5,242,880 of them.
    while (grande.size() < 5 * 1024 * 1024)
        grande += riga;
    QTest::newRow("5 MB body") << u"Grande"_s << grande;
    // The _s literal takes its length from the array, so the NUL in the middle and the one at the
    // end are both part of the text and must come back.
    QTest::newRow("NUL characters") << u"Nul"_s << u"prima\0dopo\0"_s;
    // If the body were pasted into the statement, its quote would end the string and the rest
    // would run as SQL; as a bound value it is plain text.
    QTest::newRow("quotes and SQL") << u"L'oggetto \"citato\""_s << u"'); DELETE FROM MAIL; --"_s;
    QTest::newRow("beyond the basic plane") << u"Emoji \U0001F600"_s << u"\U0001F600\u00a0\u2028\uFFFD"_s;
    // The breaks must come back unchanged, with no conversion between \r, \n and \r\n.
    QTest::newRow("line breaks of every kind") << u"Righe"_s << u"a\r\nb\rc\nd\r\n"_s;
    QTest::newRow("empty body") << u"Vuoto"_s << QString();
}

void TestStoreMessaggi::testiParticolari()
{
    QFETCH(QString, oggetto);
    QFETCH(QString, corpo);
    const int id = nuovo(oggetto, Il(2005, 1, 1), corpo);
    QDateTime data;
    QString letto, lettoCorpo;
    LeggiMessaggio(m_db->percorso, id, data, letto, lettoCorpo);
    QCOMPARE(letto, oggetto);
    // Compared through QVERIFY2 so that a mismatch prints this sentence and not the bodies, one of
    // which is several megabytes long.
    QVERIFY2(lettoCorpo == corpo, "the body read back differs from the one stored");

    // The same through a rewrite of the stored row.
    SalvaMessaggio(m_db->percorso, oggetto, Il(2005, 1, 1), corpo + u"!"_s, id);
    LeggiMessaggio(m_db->percorso, id, data, letto, lettoCorpo);
    QVERIFY2(lettoCorpo == corpo + u"!"_s, "the rewritten body read back differs");
}

void TestStoreMessaggi::formato()
{
    const int semplice = nuovo(u"Semplice"_s, Il(2026, 5, 1));
    const int formattato = nuovo(u"Formattato"_s, Il(2026, 5, 1));
    SalvaFormato(m_db->percorso, formattato, FormatoTesto::Formattato);
    // No format was ever saved for this message, so Semplice is what LeggiFormato reports by
    // default.
    QCOMPARE(LeggiFormato(m_db->percorso, semplice), FormatoTesto::Semplice);
    QCOMPARE(LeggiFormato(m_db->percorso, formattato), FormatoTesto::Formattato);
    // A second save replaces the first value, going back from Formattato to Semplice.
    SalvaFormato(m_db->percorso, formattato, FormatoTesto::Semplice);
    QCOMPARE(LeggiFormato(m_db->percorso, formattato), FormatoTesto::Semplice);
}

void TestStoreMessaggi::allegati()
{
    const int id = nuovo(u"Circolare"_s, Il(2026, 5, 1));
    const int altro = nuovo(u"Altro"_s, Il(2026, 5, 1));
    // Bytes that are no text (a NUL, an invalid UTF-8 byte) and an empty file come back as they went in.
    const QByteArray pdf("%PDF-1.4\0\xff\x80 fine", 17);
    // The explicit length in pdf is needed because the constructor would otherwise stop at the
    // first NUL. It covers 16 written bytes plus the literal's terminating one.
    AggiungiAllegato(m_db->percorso, id, {u"programma è così.pdf"_s, u"application/pdf"_s, pdf});
    AggiungiAllegato(m_db->percorso, id, {u"a vuoto.txt"_s, u"text/plain"_s, QByteArray()});
    AggiungiAllegato(m_db->percorso, altro, {u"a vuoto.txt"_s, u"text/plain"_s, "altro"});

    const QList<VoceAllegato> voci = ElencoAllegati(m_db->percorso, id);
    QCOMPARE(voci.size(), 2);
    // Added second but listed first: the entries do not follow the order of insertion, and the
    // checks by index depend on that.
    QCOMPARE(voci[0].nome, u"a vuoto.txt"_s);
    QCOMPARE(voci[0].dimensione, 0);
    QCOMPARE(voci[1].nome, u"programma è così.pdf"_s);
    QCOMPARE(voci[1].tipo, u"application/pdf"_s);
    QCOMPARE(voci[1].dimensione, pdf.size());
    const QList<Allegato> interi = LeggiAllegati(m_db->percorso, id);
    QCOMPARE(interi.size(), 2);
    QCOMPARE(interi[0].contenuto, QByteArray());
    QCOMPARE(interi[1].contenuto, pdf);
    QCOMPARE(LeggiAllegato(m_db->percorso, id, u"programma è così.pdf"_s)->contenuto, pdf);
    // A name the message does not have gives an empty result, not an exception.
    QVERIFY(!LeggiAllegato(m_db->percorso, id, u"altro.pdf"_s));

    try {
        AggiungiAllegato(m_db->percorso, id, {u"a vuoto.txt"_s, u"text/plain"_s, "nuovo"});
        QFAIL("a second attachment of the same name was added");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), NumeroErrore::AllegatoGiaPresente);
        QVERIFY2(e.descrizione().contains(u"\"a vuoto.txt\""_s), qPrintable(e.descrizione()));
    }
    // The refused attachment must not have replaced the first one, whose content is still empty
    // and not "nuovo".
    QCOMPARE(LeggiAllegato(m_db->percorso, id, u"a vuoto.txt"_s)->contenuto, QByteArray());

    // The return value tells whether something was removed: true the first time, false once the
    // name is gone.
    QVERIFY(TogliAllegato(m_db->percorso, id, u"a vuoto.txt"_s));
    QVERIFY(!TogliAllegato(m_db->percorso, id, u"a vuoto.txt"_s));
    QCOMPARE(ElencoAllegati(m_db->percorso, id).size(), 1);
    // The other message has an attachment of the same name and keeps it, so names are unique
    // within one message only and removal is limited to the given identifier.
    QCOMPARE(ElencoAllegati(m_db->percorso, altro).size(), 1);
}

void TestStoreMessaggi::cancellaPortaViaFormatoEAllegati()
{
    const int id = nuovo(u"Circolare"_s, Il(2026, 5, 1));
    SalvaFormato(m_db->percorso, id, FormatoTesto::Formattato);
    AggiungiAllegato(m_db->percorso, id, {u"a.pdf"_s, u"application/pdf"_s, "x"});
    CancellaMessaggio(m_db->percorso, id);
    // Counts both tables in full, which works because this database held a single message. Counts
    // cannot be negative, so a sum of 0 means that both are empty.
    QCOMPARE(m_db->sql(u"SELECT (SELECT count(*) FROM FORMATI) + (SELECT count(*) FROM ALLEGATI)"_s)[0][0].toInt(), 0);
}

// Provides a main without a GUI application, so the tests run with no display. The moc output is
// included after it because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestStoreMessaggi)
#include "test_store_messaggi.moc"
