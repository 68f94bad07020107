/*
 * Runs the store's functions against a database file that is missing, garbage, empty, read-only or
 * locked, and checks the Errore that comes out. A case builds a DatabaseProva, spoils it in one
 * way, calls modDataBase on its path and, except for the empty file, looks afterwards that nothing
 * was written. The last case works one level lower, on a Connessione with a Transazione, to see
 * that an error takes back the earlier insert too.
 */
#include "databaseprova.h"

#include "store/connessione.h"
#include "store/moddatabase.h"
#include "util/errore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QDateTime Oggi(QDate(2024, 5, 6), QTime(0, 0), Qt::UTC);

// Root writes to read-only files anyway: for the life of this object, file modes apply to it too.
class RispettaPermessi
{
public:
    // Dropping the effective bit alone is enough, since the kernel checks that set; the permitted
    // set keeps the capability, which is what lets the destructor raise it again. A process that
    // is not root counts as active without any change, and a failed capget or capset leaves
    // attivo() false.
    RispettaPermessi()
    {
        if (geteuid() != 0) {
            m_attivo = true;
            return;
        }
        if (syscall(SYS_capget, &m_testata, m_salvati) != 0)
            return;
        // Version 3 of the interface splits the 64 capability bits over two structs, so capget
        // fills both and CAP_DAC_OVERRIDE, number 1, is in the first.
        __user_cap_data_struct ridotti[2] = {m_salvati[0], m_salvati[1]};
        ridotti[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        m_attivo = m_ripristina = syscall(SYS_capset, &m_testata, ridotti) == 0;
    }
    ~RispettaPermessi()
    {
        // Without a successful capset there is nothing to restore, and for a non-root process
        // m_salvati is still all zeros.
        if (m_ripristina)
            syscall(SYS_capset, &m_testata, m_salvati);
    }
    bool attivo() const { return m_attivo; }

private:
    __user_cap_header_struct m_testata{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_salvati[2]{};
    bool m_attivo = false;
    bool m_ripristina = false;
};

} // namespace

// What the user gets from the store when the file is not there, not a database, read-only or busy:
// a clear Italian message with SQLite's code, and the file left as it was.
class TestStoreErrori : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileMancante_data();
    void fileMancante();
    void nonUnDatabase();
    void fileVuotoSenzaTabelle();
    void solaLettura();
    void bloccatoDaAltraConnessione_data();
    void bloccatoDaAltraConnessione();
    void erroreDentroTransazioneNonLasciaNulla();
};

void TestStoreErrori::fileMancante_data()
{
    QTest::addColumn<QString>("nome");
    QTest::newRow("file mancante") << u"dati.mdb"_s;
    QTest::newRow("percorso vuoto") << QString();
    QTest::newRow("solo blank") << u"   "_s;
}

void TestStoreErrori::fileMancante()
{
    QFETCH(QString, nome);
    DatabaseProva db(false);
    // A blank name goes to the store as it is; joined to the folder it would name another path,
    // and the blank case would not be tested.
    const QString percorso = nome.trimmed().isEmpty() ? nome : db.file(nome);
    try {
        modDataBase::ElencoEmail(percorso);
        QFAIL("no error for a missing database");
    } catch (const Errore& e) {
        // The low byte is SQLite's primary code; extended codes add detail above it, as 526 (14 +
        // 2 * 256) is still SQLITE_CANTOPEN.
        QCOMPARE(e.numero() & 0xff, SQLITE_CANTOPEN);
        QCOMPARE(e.sorgente(), u"SQLite"_s);
        QVERIFY2(e.descrizione().startsWith(u"Impossibile aprire il database"_s), qPrintable(e.descrizione()));
    }
    // Opening never makes an empty database in place of the missing one.
    QCOMPARE(QDir(db.cartella()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestStoreErrori::nonUnDatabase()
{
    DatabaseProva db(false);
    QByteArray spazzatura;
    // Bytes run 7, 138, 13 and so on; 131 is odd, so all 256 values come up, 16 times each, and
    // the start cannot pass for SQLite's header.
    for (int i = 0; i < 4096; ++i)
        spazzatura.append(char((i * 131 + 7) % 256));
    DatabaseProva::Scrivi(db.percorso, spazzatura);

    // A failed check in here returns from the lambda only, so the test goes on, marked as failed.
    auto verifica = [](const Errore& e) {
        QCOMPARE(e.numero(), SQLITE_NOTADB);
        QVERIFY2(e.descrizione().startsWith(u"Il file non è un database valido di Nembrola. ("_s),
                 qPrintable(e.descrizione()));
    };
    try {
        modDataBase::ElencoEmail(db.percorso);
        QFAIL("a file of garbage was read as a database");
    } catch (const Errore& e) {
        verifica(e);
    }
    try {
        modDataBase::InserisciEmail(db.percorso, u"a@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano());
        QFAIL("a file of garbage was written as a database");
    } catch (const Errore& e) {
        verifica(e);
    }
    QCOMPARE(DatabaseProva::Contenuto(db.percorso), spazzatura);
    QCOMPARE(QDir(db.cartella()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{u"dati.mdb"_s});
}

// SQLite takes a file of zero bytes as a valid database with no tables, so the opening succeeds
// and the error comes from the missing structure instead.
void TestStoreErrori::fileVuotoSenzaTabelle()
{
    DatabaseProva db(false);
    DatabaseProva::Scrivi(db.percorso, QByteArray());
    try {
        modDataBase::ElencoEmail(db.percorso);
        QFAIL("an empty file gave a list");
    } catch (const Errore& e) {
        QVERIFY2(e.descrizione().startsWith(u"Il database non ha la struttura prevista da Nembrola. ("_s),
                 qPrintable(e.descrizione()));
    }
}

void TestStoreErrori::solaLettura()
{
    DatabaseProva db;
    modDataBase::InserisciEmail(db.percorso, u"a@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano());
    const QByteArray prima = DatabaseProva::Contenuto(db.percorso);
    QVERIFY(QFile::setPermissions(db.percorso, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Declared after db, so it is destroyed first: the capability is back before db goes.
    RispettaPermessi permessi;
    if (!permessi.attivo())
        QSKIP("this process cannot give up its right to write read-only files");

    // Reading still works.
    QVERIFY(modDataBase::ElencoEmail(db.percorso).has_value());
    try {
        modDataBase::InserisciEmail(db.percorso, u"c@d.it"_s, u"d.it"_s, Oggi, true, Consensi::AMano());
        QFAIL("a read-only database was written");
    } catch (const Errore& e) {
        QCOMPARE(e.numero() & 0xff, SQLITE_READONLY);
        QVERIFY2(e.descrizione().startsWith(u"Il database è in sola lettura: impossibile salvare le modifiche. ("_s),
                 qPrintable(e.descrizione()));
    }
    QVERIFY_THROWS_EXCEPTION(Errore, modDataBase::CancellaTutteLeEmail(db.percorso));
    QCOMPARE(DatabaseProva::Contenuto(db.percorso), prima);
}

void TestStoreErrori::bloccatoDaAltraConnessione_data()
{
    QTest::addColumn<QString>("operazione");
    QTest::newRow("lettura") << u"ElencoEmail"_s;
    QTest::newRow("scrittura") << u"InserisciEmail"_s;
    QTest::newRow("cancellazione") << u"CancellaTutteLeEmail"_s;
}

void TestStoreErrori::bloccatoDaAltraConnessione()
{
    QFETCH(QString, operazione);
    DatabaseProva db;
    Connessione altra(db.percorso);
    // An exclusive transaction takes its lock at once and, outside WAL mode, keeps readers out as
    // well, which the read case depends on.
    altra.esegui("BEGIN EXCLUSIVE");
    altra.esegui("INSERT INTO UTENTI (email, dominio, data) VALUES ('x@y.it', 'y.it', '2005-03-15')");

    QElapsedTimer tempo;
    tempo.start();
    try {
        if (operazione == u"ElencoEmail"_s)
            modDataBase::ElencoEmail(db.percorso);
        else if (operazione == u"InserisciEmail"_s)
            modDataBase::InserisciEmail(db.percorso, u"a@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano());
        else
            modDataBase::CancellaTutteLeEmail(db.percorso);
        QFAIL("no error while another connection held the database");
    } catch (const Errore& e) {
        QCOMPARE(e.numero() & 0xff, SQLITE_BUSY);
        QVERIFY2(e.descrizione().startsWith(u"Il database è in uso da un altro programma. Riprovare più tardi. ("_s),
                 qPrintable(e.descrizione()));
    }
    // It waited a little for the lock, then gave up instead of hanging.
    QVERIFY2(tempo.elapsed() >= 1000 && tempo.elapsed() < 10000, qPrintable(QString::number(tempo.elapsed())));

    altra.esegui("ROLLBACK");
    QVERIFY(!modDataBase::ElencoEmail(db.percorso).has_value());
}

void TestStoreErrori::erroreDentroTransazioneNonLasciaNulla()
{
    DatabaseProva db;
    {
        Connessione c(db.percorso);
        try {
            Transazione t(c);
            modDataBase::AggiungiRecord(c, u"a@b.it"_s, u"b.it"_s, Oggi, true);
            // One character over the 128 allowed. The first insert has already succeeded, so there
            // is something to undo; the exception destroys t unconfirmed before the handler runs.
            modDataBase::AggiungiRecord(c, u"c@d.it"_s, QString(129, u'd'), Oggi, true);
            t.conferma();
            QFAIL("a domain over the limit was stored");
        } catch (const Errore& e) {
            QCOMPARE(e.numero(), SQLITE_CONSTRAINT_CHECK);
        }
        // The connection is still usable after the rollback.
        QVERIFY(!modDataBase::EsisteEmail(c, u"a@b.it"_s));
    }
    QVERIFY(db.sql(u"SELECT * FROM UTENTI"_s).isEmpty());
}

QTEST_GUILESS_MAIN(TestStoreErrori)
#include "test_store_errori.moc"
