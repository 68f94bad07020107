/*
 * Compacts, recovers and locks a SQLite database in a scratch folder, and compares rows, bytes and
 * folder contents before and after. Each test builds its own DatabaseProva, brings it into one
 * state (a leftover .compact file, a second connection, another holder of the folder), makes the
 * call and reads the outcome from its result or from the messages kept by InterazioneScriptata.
 * Two separate locks are at work: the ones SQLite puts on the database, which DatabaseInUso
 * probes, and the .lock file of UsoCartella, which CompattaSeLibero must hold alone before it
 * compacts.
 */
#include "databaseprova.h"
#include "interazionescriptata.h"

#include "store/connessione.h"
#include "store/manutenzione.h"
#include "store/moddatabase.h"
#include "store/usocartella.h"
#include "util/errore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <memory>
#include <thread>

using namespace Qt::StringLiterals;
using namespace modDataBase;

namespace {

// A fixed date in UTC, so the stored rows do not depend on the day or the time zone of the run.
const QDateTime Oggi(QDate(2024, 5, 6), QTime(0, 0), Qt::UTC);

QStringList contenutoCartella(const DatabaseProva& db)
{
    // Hidden entries are listed too, so no leftover goes unseen, and the order by name lets the
    // result be compared with a literal list.
    return QDir(db.cartella()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden, QDir::Name);
}

// Repeatable bytes that are no database: the first are 11 and 48, while a SQLite file begins with
// the letter S. As 37 is odd, each run of 256 bytes holds every value once.
QByteArray spazzatura()
{
    QByteArray byte;
    for (int i = 0; i < 8192; ++i)
        byte.append(char((i * 37 + 11) % 256));
    return byte;
}

} // namespace

// Compaction, recovery of a compacted copy left alone, and the in-use test that guards them.
class TestStoreCompattazione : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compattaMantieneRigheEIdentificativi();
    void avanzoEliminatoPrima();
    void fallimentoLasciaIlDatabase_data();
    void fallimentoLasciaIlDatabase();
    void recupera_data();
    void recupera();
    void databaseInUso_data();
    void databaseInUso();
    void copieSullaStessaCartella();
    void compattaSoloSenzaAltreCopie();
    void cartellaSenzaBlocco();
};

void TestStoreCompattazione::compattaMantieneRigheEIdentificativi()
{
    DatabaseProva db;
    // The 120-character domain makes the rows bulky, so that deleting half of them frees whole
    // pages and the file can visibly shrink.
    for (int i = 1; i <= 200; ++i)
        InserisciEmail(db.percorso, u"utente"_s + QString::number(i) + u"@b.it"_s, QString(120, u'd'), Oggi, i % 3 != 0,
                       Consensi::AMano());
    // The two MAIL rows fill different columns, so the comparison also covers values that were
    // left to the table's defaults.
    db.sql(u"INSERT INTO MAIL (oggetto, data, corpo) VALUES ('Primo', '2004-12-31 23:59:00', 'testo')"_s);
    db.sql(u"INSERT INTO MAIL (oggetto, data, inviato) VALUES ('Secondo', '2005-01-01 00:00:00', 1)"_s);
    // Leaves the 99 odd identifiers from 1 to 197. The highest ones, 199 and 200, go on purpose of
    // the last check: a counter rebuilt from the remaining rows would continue from 198.
    db.sql(u"DELETE FROM UTENTI WHERE IdRec % 2 = 0 OR IdRec = 199"_s);
    // Gives the group read access, so that the mode check further down can tell a private copy
    // from one that inherited the old mode.
    QVERIFY(QFile::setPermissions(db.percorso, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

    const QString utenti = u"SELECT IdRec, email, dominio, data, abilitato FROM UTENTI ORDER BY IdRec"_s;
    const QString mail = u"SELECT IdRec, oggetto, data, corpo, inviato FROM MAIL ORDER BY IdRec"_s;
    const QString schema = u"SELECT type, name, sql FROM sqlite_master ORDER BY name"_s;
    // Read before compaction, in a fixed order, because the same queries are repeated afterwards
    // and compared row by row.
    const auto utentiPrima = db.sql(utenti), mailPrima = db.sql(mail), schemaPrima = db.sql(schema);
    const qint64 dimensionePrima = QFileInfo(db.percorso).size();

    InterazioneScriptata interazione;
    CompattaDatabase(db.percorso, interazione);

    QCOMPARE(interazione.richieste().size(), 1);
    const auto messaggio = interazione.ultima();
    QCOMPARE(messaggio.testo, u"Compattazione effettuata con successo."_s);
    QCOMPARE(messaggio.titolo, u"Compattazione"_s);
    QCOMPARE(messaggio.icona, Icona::Informazione);
    QCOMPARE(messaggio.pulsanti, Pulsanti::Ok);

    // Neither the .compact copy nor a journal may remain once the copy has taken the database's
    // place.
    QCOMPARE(contenutoCartella(db), QStringList{u"dati.mdb"_s});
    QCOMPARE(db.sql(utenti), utentiPrima);
    QCOMPARE(db.sql(mail), mailPrima);
    QCOMPARE(db.sql(schema), schemaPrima);
    QCOMPARE(db.sql(u"PRAGMA integrity_check"_s), QList<QVariantList>({{u"ok"_s}}));
    QVERIFY(QFileInfo(db.percorso).size() < dimensionePrima);
    // The compacted copy is its owner's alone from its first byte, whatever the database's mode was.
    const QFileDevice::Permissions modo = QFile::ReadOwner | QFile::WriteOwner;
    // On Unix, QFile::permissions also reports flags for the current user. This mask keeps only
    // the owner, group and other bits, without which the comparison would fail.
    const QFileDevice::Permissions unix = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                          QFile::ExeOther;
    QCOMPARE(QFile::permissions(db.percorso) & unix, modo);
    // The identifiers of deleted rows are still not reused.
    InserisciEmail(db.percorso, u"nuovo@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano());
    // The deleted 200 was the highest identifier ever given, so the new row must get 201: the
    // counter has to survive compaction along with the rows.
    QCOMPARE(db.sql(u"SELECT max(IdRec) FROM UTENTI"_s).first().first(), QVariant(201LL));
}

void TestStoreCompattazione::avanzoEliminatoPrima()
{
    DatabaseProva db;
    InserisciEmail(db.percorso, u"a@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano());
    // A leftover from an interrupted run, and not even a database: compaction has to discard it
    // rather than write into it or stop.
    DatabaseProva::Scrivi(db.percorso + u".compact"_s, spazzatura());

    InterazioneScriptata interazione;
    CompattaDatabase(db.percorso, interazione);

    QCOMPARE(interazione.ultima().testo, u"Compattazione effettuata con successo."_s);
    QCOMPARE(contenutoCartella(db), QStringList{u"dati.mdb"_s});
    QCOMPARE(db.sql(u"SELECT email FROM UTENTI"_s), QList<QVariantList>({{u"a@b.it"_s}}));
}

void TestStoreCompattazione::fallimentoLasciaIlDatabase_data()
{
    QTest::addColumn<QString>("caso");
    QTest::addColumn<QStringList>("cartellaDopo");
    QTest::addColumn<int>("numero"); // 0: any
    QTest::newRow("il .compact è una cartella")
        << u"cartella"_s << QStringList{u"dati.mdb"_s, u"dati.mdb.compact"_s} << 75;
    // The expected folder is empty: opening a missing database must not create one as a side
    // effect.
    QTest::newRow("database mancante") << u"mancante"_s << QStringList() << 0;
    QTest::newRow("database non valido") << u"spazzatura"_s << QStringList{u"dati.mdb"_s} << int(SQLITE_NOTADB);
    // The journal is the other connection's, still writing.
    QTest::newRow("database bloccato") << u"bloccato"_s << QStringList{u"dati.mdb"_s, u"dati.mdb-journal"_s}
                                       << int(SQLITE_BUSY);
}

void TestStoreCompattazione::fallimentoLasciaIlDatabase()
{
    QFETCH(QString, caso);
    QFETCH(QStringList, cartellaDopo);
    QFETCH(int, numero);

    DatabaseProva db;
    InserisciEmail(db.percorso, u"a@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano());
    std::unique_ptr<Connessione> altra;
    if (caso == u"cartella"_s) {
        // The subfolder keeps the folder from being empty, so a plain removal cannot clear it out
        // of the way.
        QVERIFY(QDir(db.cartella()).mkpath(u"dati.mdb.compact/dentro"_s));
    } else if (caso == u"mancante"_s) {
        QVERIFY(QFile::remove(db.percorso));
    } else if (caso == u"spazzatura"_s) {
        DatabaseProva::Scrivi(db.percorso, spazzatura());
    } else {
        altra = std::make_unique<Connessione>(db.percorso);
        // Takes the write lock at once. The deletion that follows is never committed, so the row
        // must still be there after the rollback.
        altra->esegui("BEGIN IMMEDIATE");
        altra->esegui("DELETE FROM UTENTI");
    }
    // Taken after the case is set up, so it is the state that compaction must leave untouched,
    // byte for byte.
    const QByteArray prima = DatabaseProva::Contenuto(db.percorso);

    InterazioneScriptata interazione;
    CompattaDatabase(db.percorso, interazione);

    // The failure arrives as one message to the user and not as an exception; an exception would
    // end the test here.
    QCOMPARE(interazione.richieste().size(), 1);
    const auto errore = interazione.ultima();
    QCOMPARE(errore.icona, Icona::Errore);
    QCOMPARE(errore.pulsanti, Pulsanti::Ok);
    QVERIFY2(errore.titolo.startsWith(u"Errore: "_s), qPrintable(errore.titolo));
    QVERIFY(!errore.testo.isEmpty());
    // The prefix "Errore: " has 8 characters, so mid(8) is the number. SQLite may report an
    // extended code with the basic one in its low byte: 261 & 0xff gives 5, SQLITE_BUSY. The 75 is
    // compared whole, and 0 skips the check.
    if (numero)
        QCOMPARE(errore.titolo.mid(8).toInt() & (numero == 75 ? ~0 : 0xff), numero);

    QCOMPARE(contenutoCartella(db), cartellaDopo);
    QCOMPARE(DatabaseProva::Contenuto(db.percorso), prima);
    if (caso == u"cartella"_s)
        QVERIFY(QFileInfo::exists(db.percorso + u".compact/dentro"_s));
    if (altra) {
        // The other connection must let go first: only then does the query show that the
        // uncommitted deletion left no trace.
        altra->esegui("ROLLBACK");
        QCOMPARE(db.sql(u"SELECT email FROM UTENTI"_s), QList<QVariantList>({{u"a@b.it"_s}}));
    }
}

// Recovery happens in one case alone: the database is missing and the copy is a good one. With
// both present the database stays and the copy is left where it is.
void TestStoreCompattazione::recupera_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("compatto");
    QTest::addColumn<bool>("recuperato");
    QTest::newRow("database mancante, copia buona") << u""_s << u"buono"_s << true;
    QTest::newRow("database mancante, copia spazzatura") << u""_s << u"spazzatura"_s << false;
    // SQLite opens a zero-byte file as a valid empty database, so a check that only tries to open
    // the copy would accept it and bring back a database without tables.
    QTest::newRow("database mancante, copia vuota") << u""_s << u"vuoto"_s << false;
    QTest::newRow("database mancante, nessuna copia") << u""_s << u""_s << false;
    QTest::newRow("entrambi presenti") << u"buono"_s << u"buono"_s << false;
}

void TestStoreCompattazione::recupera()
{
    QFETCH(QString, database);
    QFETCH(QString, compatto);
    QFETCH(bool, recuperato);

    DatabaseProva db;
    InserisciEmail(db.percorso, u"a@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano());
    const QString copia = db.percorso + u".compact"_s;
    if (compatto == u"buono"_s)
        QVERIFY(QFile::copy(db.percorso, copia));
    else if (compatto == u"spazzatura"_s)
        DatabaseProva::Scrivi(copia, spazzatura());
    else if (compatto == u"vuoto"_s)
        DatabaseProva::Scrivi(copia, QByteArray());
    // The database is removed only now, because the good copy above is made from it.
    if (database.isEmpty())
        QVERIFY(QFile::remove(db.percorso));
    const QStringList prima = contenutoCartella(db);
    const QByteArray copiaPrima = DatabaseProva::Contenuto(copia);

    // The spaces around the path are deliberate input: the call has to trim them before it looks
    // for either file.
    QCOMPARE(RecuperaCompattazione(u" "_s + db.percorso + u" "_s), recuperato);

    if (recuperato) {
        QCOMPARE(contenutoCartella(db), QStringList{u"dati.mdb"_s});
        QCOMPARE(db.sql(u"SELECT email FROM UTENTI"_s), QList<QVariantList>({{u"a@b.it"_s}}));
    } else {
        // A refusal must not tidy up: the bad copy stays with the same bytes.
        QCOMPARE(contenutoCartella(db), prima);
        QCOMPARE(DatabaseProva::Contenuto(copia), copiaPrima);
    }
}

// A connection that is merely open holds no lock and does not count as use. A missing file does
// count, so a caller that gets false knows the file is there.
void TestStoreCompattazione::databaseInUso_data()
{
    QTest::addColumn<QString>("stato");
    QTest::addColumn<bool>("inUso");
    QTest::newRow("libero") << u"libero"_s << false;
    QTest::newRow("aperto da un'altra connessione inattiva") << u"aperto"_s << false;
    QTest::newRow("mancante") << u"mancante"_s << true;
    QTest::newRow("letto da un'altra connessione") << u"lettura"_s << true;
    QTest::newRow("bloccato in esclusiva") << u"esclusivo"_s << true;
}

void TestStoreCompattazione::databaseInUso()
{
    QFETCH(QString, stato);
    QFETCH(bool, inUso);

    DatabaseProva db;
    InserisciEmail(db.percorso, u"a@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano());
    std::unique_ptr<Connessione> altra;
    // Declared after the connection it reads from, so it is destroyed first even when a check
    // leaves the function early.
    std::unique_ptr<Istruzione> lettura;
    if (stato == u"mancante"_s) {
        QVERIFY(QFile::remove(db.percorso));
    } else if (stato != u"libero"_s) {
        altra = std::make_unique<Connessione>(db.percorso);
        if (stato == u"lettura"_s) {
            // A plain BEGIN takes no lock. The shared lock comes with the first step of the SELECT
            // and lasts while the transaction is open.
            altra->esegui("BEGIN");
            lettura = std::make_unique<Istruzione>(altra->prepara("SELECT email FROM UTENTI"));
            QVERIFY(lettura->passo());
        } else if (stato == u"esclusivo"_s) {
            altra->esegui("BEGIN EXCLUSIVE");
        }
    }

    QElapsedTimer tempo;
    tempo.start();
    QCOMPARE(DatabaseInUso(db.percorso), inUso);
    QVERIFY(tempo.elapsed() < 1000); // answers at once, without waiting for the lock

    if (stato == u"mancante"_s) {
        QVERIFY(!QFileInfo::exists(db.percorso)); // not created by the test
    } else {
        // The statement goes before its connection, and both before the insert below, which needs
        // the write lock.
        lettura.reset();
        altra.reset();
        // The test itself leaves no lock behind.
        InserisciEmail(db.percorso, u"c@d.it"_s, u"d.it"_s, Oggi, true, Consensi::AMano());
        QCOMPARE(db.sql(u"SELECT count(*) FROM UTENTI"_s).first().first(), QVariant(2LL));
    }
}

// Each UsoCartella opens the lock file on its own, as another copy of the program would.
void TestStoreCompattazione::copieSullaStessaCartella()
{
    DatabaseProva db;
    {
        UsoCartella prima(db.percorso);
        UsoCartella seconda(db.percorso); // both work on the folder at once
        // An exclusive lock is refused while a second holder shares the folder.
        QVERIFY(!prima.prendiEsclusivo());
        UsoCartella terza(db.percorso); // the refusal left the shared lock held, and others still get in
    }
    // The lock file must give neither the group nor others read access.
    QVERIFY((QFile::permissions(db.percorso + u".lock"_s) & (QFile::ReadGroup | QFile::ReadOther)) == 0);

    // While one copy has the folder to itself, another waits and then gives up with a clear error...
    UsoCartella compatta(db.percorso);
    // Works now because the three holders above ended with their scope and released their shares.
    QVERIFY(compatta.prendiEsclusivo());
    try {
        // The second argument is the longest wait in milliseconds; when it runs out the
        // constructor throws, so no half-made object remains.
        UsoCartella inAttesa(db.percorso, 200);
        QFAIL("the lock was taken while another copy held the folder");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), NumeroErrore::AccessoNegato);
        QVERIFY(e.descrizione().contains(u"compattando"_s));
    }
    // ...or goes on as soon as it is given back.
    std::thread rilascio([&compatta] {
        // The pause lets the main thread reach its own wait first, so the lock is normally handed
        // over to someone already waiting, well within the 5000 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        compatta.tornaCondiviso();
    });
    UsoCartella dopo(db.percorso, 5000);
    // Joined before the next check: the thread uses compatta by reference, and a std::thread
    // destroyed while still joinable ends the program.
    rilascio.join();
    // The folder is now shared with dopo, so it cannot be taken alone again.
    QVERIFY(!compatta.prendiEsclusivo());
}

void TestStoreCompattazione::compattaSoloSenzaAltreCopie()
{
    DatabaseProva db;
    InserisciEmail(db.percorso, u"a@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano());
    UsoCartella nostra(db.percorso);
    InterazioneScriptata interazione;
    {
        UsoCartella altraCopia(db.percorso);
        const QByteArray prima = DatabaseProva::Contenuto(db.percorso);
        // Our own share does not stand in the way; the second copy's does. The refusal shows in
        // the result and in the message, and no file is touched.
        QVERIFY(!CompattaSeLibero(db.percorso, nostra, interazione));
        QCOMPARE(interazione.ultima().testo,
                 u"Per compattare il database è necessario che nessuna applicazione utilizzi il database."_s);
        QCOMPARE(DatabaseProva::Contenuto(db.percorso), prima);
        QVERIFY(!QFileInfo::exists(db.percorso + u".compact"_s));
    }
    // The same object succeeds once the other copy's scope has ended, so the refusal left it
    // usable.
    QVERIFY(CompattaSeLibero(db.percorso, nostra, interazione));
    QCOMPARE(interazione.ultima().testo, u"Compattazione effettuata con successo."_s);
    // The compaction gave the folder back: another copy starts at once.
    UsoCartella nuovaCopia(db.percorso, 0);
    int id = 0;
    QVERIFY(IdDaEmail(db.percorso, u"a@b.it"_s, id));
}

// A lock file that cannot be opened (here a folder in its place) costs the lock, never the start.
void TestStoreCompattazione::cartellaSenzaBlocco()
{
    DatabaseProva db;
    InserisciEmail(db.percorso, u"a@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano());
    QVERIFY(QDir().mkdir(db.percorso + u".lock"_s));
    // The constructor must not throw here, unlike the case where another copy holds the lock.
    UsoCartella uso(db.percorso);
    InterazioneScriptata interazione;
    // Without a usable lock file compaction goes ahead, instead of being refused as if another
    // copy were present.
    QVERIFY(CompattaSeLibero(db.percorso, uso, interazione));
    QCOMPARE(interazione.ultima().testo, u"Compattazione effettuata con successo."_s);
}

QTEST_GUILESS_MAIN(TestStoreCompattazione)
#include "test_store_compattazione.moc"
