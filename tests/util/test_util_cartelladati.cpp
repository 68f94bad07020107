/*
 * Tests how the program picks its data folder, keeps it private and writes its files, using real
 * folders and permission bits under temporary directories. Table-driven slots fetch a row from
 * their _data partner, prepare the disk state it describes, call the function under test and read
 * back the resulting path, mode, content or error text. The expected modes rest on a umask of 022,
 * which is set before each run and restored after it. The refused-write test also gives up root's
 * file access for a while, since root would be allowed to write anywhere.
 */
#include "utentecomune.h"

#include "util/cartelladati.h"
#include "util/errore.h"
#include "util/filesistema.h"
#include "util/scrivifile.h"
#include "util/versione.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Gives an empty array both for an empty file and for one that cannot be opened, so comparing with
// non-empty text also proves that the file exists.
QByteArray contenuto(const QString& percorso)
{
    QFile f(percorso);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The mask drops the file type and keeps the permission bits together with setuid, setgid and
// sticky: a setgid folder open to its owner alone gives 02700. A failed stat gives 0, which
// matches none of the modes expected here, so a missing path fails the comparison.
unsigned modo(const QString& percorso)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(percorso).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

// Where the data folder is, how private it is kept, and the files the program writes.
class TestCartellaDati : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and every data row. With 022 a plain new file, asked for as
    // 0666, comes out as 0644, whatever umask the tests were launched with.
    void init() { m_umask = ::umask(022); }
    void cleanup() { ::umask(m_umask); }

    // QtTest fills the table from the _data slot, then runs the slot of the same name once per
    // row.
    void opzioneDataDir_data();
    void opzioneDataDir();
    void opzioneVinceSullaCartellaEseguibile();
    void cartellaEseguibileScrivibile();
    void cartellaEseguibileInutilizzabile_data();
    void cartellaEseguibileInutilizzabile();
    void cartellaPrivata_data();
    void cartellaPrivata();
    void filePrivato();
    void testoErroreFile_data();
    void testoErroreFile();
    void scritturaNonRiuscita_data();
    void scritturaNonRiuscita();
    void scritturaPermessi();

private:
    // The umask found by init(), which cleanup() puts back.
    mode_t m_umask = 022;
};

void TestCartellaDati::opzioneDataDir_data()
{
    QTest::addColumn<QStringList>("argomenti");
    QTest::addColumn<QString>("atteso");
    QTest::newRow("due argomenti") << QStringList{u"nembrola"_s, u"--data-dir"_s, u"/liste/a"_s} << u"/liste/a"_s;
    QTest::newRow("con uguale") << QStringList{u"nembrola"_s, u"--data-dir=/liste/b"_s} << u"/liste/b"_s;
    QTest::newRow("fra altri argomenti") << QStringList{u"nembrola"_s, u"-x"_s, u"--data-dir"_s, u"/liste/c"_s, u"-y"_s}
                                         << u"/liste/c"_s;
    QTest::newRow("assente") << QStringList{u"nembrola"_s, u"-x"_s} << QString();
    // The option is the last argument, so there is nothing after it to read: the result is empty,
    // as when the option is absent.
    QTest::newRow("senza valore") << QStringList{u"nembrola"_s, u"--data-dir"_s} << QString();
}

void TestCartellaDati::opzioneDataDir()
{
    QFETCH(QStringList, argomenti);
    QFETCH(QString, atteso);
    QCOMPARE(OpzioneDataDir(argomenti), atteso);
}

void TestCartellaDati::opzioneVinceSullaCartellaEseguibile()
{
    QTemporaryDir eseguibile;
    QTemporaryDir dati;
    QVERIFY(eseguibile.isValid() && dati.isValid());
    // The executable's folder is writable here and would be chosen without the option, so this
    // shows which of the two comes first.
    QCOMPARE(CartellaDati(dati.path(), eseguibile.path()), dati.path());

    // A relative folder is taken from the current folder and returned absolute.
    QCOMPARE(CartellaDati(u"lista"_s, eseguibile.path()), QDir::current().absoluteFilePath(u"lista"_s));
}

void TestCartellaDati::cartellaEseguibileScrivibile()
{
    QTemporaryDir eseguibile;
    QVERIFY(eseguibile.isValid());
    QCOMPARE(CartellaDati(QString(), eseguibile.path()), eseguibile.path());
}

void TestCartellaDati::cartellaEseguibileInutilizzabile_data()
{
    QTest::addColumn<QString>("caso");
    QTest::newRow("cartella mancante") << u"mancante"_s;
    QTest::newRow("un file") << u"file"_s;
    // Installed: the read-me in the data folder beside bin/. Root could write to bin/ all the same.
    QTest::newRow("programma installato") << u"installato"_s;
}

void TestCartellaDati::cartellaEseguibileInutilizzabile()
{
    QFETCH(QString, caso);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // For "mancante" nothing is created at this path, so the folder really is missing.
    const QString eseguibile = dir.filePath(caso);
    if (caso == u"file"_s) {
        QFile f(eseguibile);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (caso == u"installato"_s) {
        const QString leggimi = QDir(eseguibile).filePath(QString::fromUtf8(Versione::LeggimiInstallato));
        // The folder exists and can be written to, so only the read-me tells this case from a
        // portable copy.
        QVERIFY(QDir().mkpath(eseguibile));
        QVERIFY(QDir().mkpath(QFileInfo(leggimi).path()));
        QFile f(leggimi);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Asked of Qt in this same process, so the expected path follows the account and application
    // name the tests run under.
    const QString atteso = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(!atteso.isEmpty());
    QCOMPARE(CartellaDati(QString(), eseguibile), atteso);
}

void TestCartellaDati::cartellaPrivata_data()
{
    QTest::addColumn<QString>("caso");
    QTest::addColumn<unsigned>("prima"); // 0: missing
    QTest::addColumn<unsigned>("dopo");
    QTest::newRow("nuova, e la cartella che la contiene") << u"nuova"_s << 0u << 0700u;
    QTest::newRow("esistente, leggibile da tutti") << u"esistente"_s << 0755u << 0700u;
    // Only the group's and others' bits go: 02770 without 077 is 02700, so the setgid bit stays.
    QTest::newRow("esistente, del gruppo") << u"esistente"_s << 02770u << 02700u;
    QTest::newRow("già privata") << u"esistente"_s << 0700u << 0700u;
    // Shared on purpose, as /tmp: narrowing it would lock the other accounts out.
    QTest::newRow("condivisa con lo sticky bit") << u"esistente"_s << 01777u << 01777u;
}

void TestCartellaDati::cartellaPrivata()
{
    QFETCH(QString, caso);
    QFETCH(unsigned, prima);
    QFETCH(unsigned, dopo);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // In the "nuova" case neither "liste" nor "clienti" exists, so the parent has to be created
    // too.
    const QString cartella = dir.filePath(caso == u"nuova"_s ? u"liste/clienti"_s : u"clienti"_s);
    if (prima != 0) {
        QVERIFY(QDir().mkpath(cartella));
        // The mode is set explicitly because mkpath() creates folders through the umask, which
        // would never give 02770 or 01777.
        QCOMPARE(::chmod(QFile::encodeName(cartella).constData(), prima), 0);
    }
    PreparaCartellaPrivata(cartella);
    QCOMPARE(modo(cartella), dopo);
}

void TestCartellaDati::filePrivato()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A new file, and one an older version left readable by every account.
    const QString nuovo = dir.filePath(u"nuovo"_s);
    const QString vecchio = dir.filePath(u"vecchio"_s);
    QFile f(vecchio);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // Makes sure the old file really starts out readable by others (0666 without 022 is 0644);
    // otherwise the check for 0600 below would prove little.
    QCOMPARE(modo(vecchio), 0644u);
    for (const QString& percorso : {nuovo, vecchio}) {
        // The flags hold no O_CREAT, yet "nuovo" does not exist: creating the file is up to the
        // function. The caller owns the descriptor and closes it.
        const int fd = ApriFilePrivato(percorso, O_WRONLY | O_APPEND);
        QVERIFY(fd >= 0);
        ::close(fd);
        QCOMPARE(modo(percorso), 0600u);
    }
    // The folder of the running program (a portable copy) keeps its mode: other accounts may run it.
    const QString programma = QCoreApplication::applicationDirPath();
    const unsigned modoProgramma = modo(programma);
    PreparaCartellaPrivata(programma);
    QCOMPARE(modo(programma), modoProgramma);
}

void TestCartellaDati::testoErroreFile_data()
{
    QTest::addColumn<int>("numero");
    QTest::addColumn<QString>("testo");
    QTest::newRow("non trovato") << ENOENT << u"il file o la cartella non esiste"_s;
    QTest::newRow("non è una cartella") << ENOTDIR << u"una parte del percorso non è una cartella"_s;
    QTest::newRow("accesso negato") << EACCES << u"accesso negato"_s;
    QTest::newRow("operazione non permessa") << EPERM << u"accesso negato"_s;
    QTest::newRow("è una cartella") << EISDIR << u"è una cartella, non un file"_s;
    QTest::newRow("disco pieno") << ENOSPC << u"disco pieno"_s;
    QTest::newRow("quota esaurita") << EDQUOT << u"disco pieno"_s;
    QTest::newRow("sola lettura") << EROFS << u"il disco è in sola lettura"_s;
    QTest::newRow("nome troppo lungo") << ENAMETOOLONG << u"nome troppo lungo"_s;
    QTest::newRow("errore del disco") << EIO << u"errore di lettura o scrittura sul disco"_s;
    // EXDEV is 18 on Linux. The expected text stops at the bracket because what follows is not
    // fixed by this table.
    QTest::newRow("un altro, con il suo numero") << EXDEV << u"errore di sistema 18 ("_s;
}

void TestCartellaDati::testoErroreFile()
{
    QFETCH(int, numero);
    QFETCH(QString, testo);
    // Compares only the beginning, for the row whose text is cut short; on failure the whole
    // message is printed.
    QVERIFY2(TestoErroreFile(numero).startsWith(testo), qPrintable(TestoErroreFile(numero)));
}

void TestCartellaDati::scritturaNonRiuscita_data()
{
    QTest::addColumn<QString>("caso");
    QTest::addColumn<QString>("causa");
    QTest::newRow("una cartella") << u"cartella"_s << u"è una cartella, non un file"_s;
    QTest::newRow("cartella mancante") << u"mancante/lista.txt"_s << u"il file o la cartella non esiste"_s;
    // Not "No such file or directory", as the folder is there.
    QTest::newRow("cartella senza permesso di scrittura") << u"chiusa/lista.txt"_s << u"accesso negato"_s;
}

void TestCartellaDati::scritturaNonRiuscita()
{
    QFETCH(QString, caso);
    QFETCH(QString, causa);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(u"cartella"_s) && QDir(dir.path()).mkdir(u"chiusa"_s));
    // QTemporaryDir creates its folder as 0700, which would stop the ordinary user at the top
    // folder and give "accesso negato" in every case.
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0); // others may go through it
    QCOMPARE(::chmod(QFile::encodeName(dir.filePath(u"chiusa"_s)).constData(), 0555), 0);
    const QString destinazione = dir.filePath(caso);
    // Declared after the folders are made and their modes set, which needs the original user.
    // Being destroyed before `dir`, it also gives root its access back before the temporary folder
    // is removed. The change holds for this thread only, so the write must happen here.
    ComeUtenteComune utente;
    if (!utente.attivo())
        QSKIP("this process cannot give up its right to write everywhere");
    try {
        ScriviFileIntero(destinazione, "a@b.it\n"_ba);
        QFAIL("the file was written");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), NumeroErrore::AccessoFile);
        // The message must name the full destination and then the cause: for "mancante/lista.txt"
        // it ends with ": il file o la cartella non esiste."
        QCOMPARE(e.descrizione(), u"Impossibile scrivere il file "_s + destinazione + u": "_s + causa + u'.');
    }
    // Nothing is left behind: no half-written file, no temporary one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
}

void TestCartellaDati::scritturaPermessi()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString nuovo = dir.filePath(u"nuovo.txt"_s);
    const QString esistente = dir.filePath(u"esistente.txt"_s);
    const QString privato = dir.filePath(u"privato.txt"_s);
    ScriviFileIntero(nuovo, "uno"_ba);
    ScriviFileIntero(esistente, "uno"_ba);
    // 0640 is neither the umask's 0644 nor the private 0600, so finding it after the second write
    // shows that the mode was carried over from the existing file.
    QCOMPARE(::chmod(QFile::encodeName(esistente).constData(), 0640), 0);
    ScriviFileIntero(esistente, "due"_ba);
    ScriviFileIntero(privato, "tre"_ba, ScritturaFile::Accesso::Privato);
    QCOMPARE(modo(nuovo), 0644u);     // the umask's
    QCOMPARE(modo(esistente), 0640u); // as it was
    QCOMPARE(modo(privato), 0600u);
    QCOMPARE(contenuto(esistente), "due"_ba);
    {
        // A write that is not confirmed leaves the old file as it was.
        ScritturaFile interrotta(esistente);
        // The object goes out of scope without a confirmation, so "tre" must be dropped; the block
        // ends before the content is read again.
        interrotta.scrivi("tre");
    }
    QCOMPARE(contenuto(esistente), "due"_ba);
    // Just the three files written above: the abandoned write has left no temporary one among
    // them.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 3);
}

// Runs with a QCoreApplication and no display; filePrivato() needs the application object for
// applicationDirPath().
QTEST_GUILESS_MAIN(TestCartellaDati)
#include "test_util_cartelladati.moc"
