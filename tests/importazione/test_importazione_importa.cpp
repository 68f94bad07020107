/*
 * Runs ImportaFile on small text files written for each case and compares the resulting UTENTI
 * table, or the Errore thrown, with what the case expects. A typical case makes a temporary
 * DatabaseProva, writes a list beside the database, imports it and reads the rows back in IdRec
 * order. Cases that must fail check the error's number and text and then that the database holds
 * just what it should. A few cases go below ImportaFile and call LeggiRigheImportazione,
 * ConvertiData or LettoreRighe directly. The cases share no state: each builds its own database,
 * so they can run alone or in any order.
 */
#include "databaseprova.h"
#include "utentecomune.h"

#include "importazione/formatoimportazione.h"
#include "importazione/importa.h"
#include "importazione/lettorerighe.h"
#include "log/modlog.h"
#include "util/errore.h"

#include <QDir>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Encodes with a byte order mark in front, which the encoder leaves out unless WriteBom asks for
// it. The UTF-16 rows of codifiche_data() depend on that mark.
QByteArray utf16(const QString& testo, QStringConverter::Encoding codifica)
{
    QStringEncoder codificatore(codifica, QStringConverter::Flag::WriteBom);
    // encode() gives back a lazy object that refers to the encoder; the conversion to QByteArray
    // happens in this return, while the encoder is still alive.
    return codificatore.encode(testo);
}

// Lines "utente<i>@dominio<i % 10>.it<TAB>dd/mm/yyyy<TAB>" for i from `da` to `a`.
QByteArray righeGenerate(int da, int a)
{
    QByteArray file;
    for (int i = da; i <= a; ++i) {
        // The day stays between 1 and 28, so each generated date is valid: i = 27 gives 28/03/2005
        // and i = 28 gives 1/03/2005. The tab after the date is needed for the date to count, as
        // regole_data() shows. Line i carries address i, which lets a test tell from a row's IdRec
        // which address it must hold.
        file += "utente" + QByteArray::number(i) + "@dominio" + QByteArray::number(i % 10) + ".it\t" +
                QByteArray::number(i % 28 + 1) + "/03/2005\t\r\n";
    }
    return file;
}

} // namespace

// The import of addresses from a text file into a real database file.
class TestImportazioneImporta : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs the slots by name: a slot ending in _data fills the table, and the slot
    // without the suffix runs once for each of its rows. A new slot must keep that pairing, or it
    // runs as a test of its own.
    void fileVuotoNonApreIlDatabase_data();
    void fileVuotoNonApreIlDatabase();
    void recordLetti();
    void regole_data();
    void regole();
    void codifiche_data();
    void codifiche();
    void fineRiga_data();
    void fineRiga();
    void date_data();
    void date();
    void dataNonValidaNonScriveNulla_data();
    void dataNonValidaNonScriveNulla();
    void nomi_data();
    void nomi();
    void colonnaNomeImpossibile_data();
    void colonnaNomeImpossibile();
    void ripetutiTraLotti();
    void ripetutoOltreLaRigaRifiutata();
    void fileCambiatoFraLeLetture_data();
    void fileCambiatoFraLeLetture();
    void fileCambiatoDuranteLaScrittura();
    void indiceMancanteRicostruito();
    void erroreDelDatabase_data();
    void erroreDelDatabase();
    void fileNonLeggibile_data();
    void fileNonLeggibile();
    void accessoNegato();
    void fileNonImportabili_data();
    void fileNonImportabili();
    void spazzatura_data();
    void spazzatura();

private:
    // Columns and table of the cases that import a file and look at the rows.
    static void colonneImportazione();
    // Adds `prima` (enabled, dated 2005-01-01), imports `file`, returns the rows.
    static QStringList importa(const QStringList& prima, const QByteArray& file);
    // The address index is there, whatever the import did with it.
    static bool indiceEmail(const DatabaseProva& db)
    {
        // value(0) gives a default value when there is no element, so an empty result compares
        // unequal to 1 instead of reading past the end.
        return db.sql(u"SELECT count(*) FROM sqlite_master WHERE name = 'UTENTI_email'"_s).value(0).value(0) == 1;
    }
};

void TestImportazioneImporta::colonneImportazione()
{
    QTest::addColumn<QStringList>("prima");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("dopo"); // "email|dominio|data|abilitato" in IdRec order
}

// The addresses are added one at a time, so their IdRec order is the order of `prima`, and
// imported addresses follow them. An Errore is not caught here: a case belongs in these tables
// only if its import succeeds.
QStringList TestImportazioneImporta::importa(const QStringList& prima, const QByteArray& file)
{
    DatabaseProva db;
    for (const QString& email : prima)
        db.aggiungi({{email}});
    const QString percorsoFile = db.file(u"elenco.txt"_s);
    DatabaseProva::Scrivi(percorsoFile, file);
    ImportaFile(db.percorso, percorsoFile);
    return db.iscritti();
}

void TestImportazioneImporta::fileVuotoNonApreIlDatabase_data()
{
    QTest::addColumn<QByteArray>("file");
    // A byte order mark on its own counts as no content, so the three rows must behave alike.
    QTest::newRow("vuoto") << QByteArray();
    QTest::newRow("solo BOM UTF-8") << "\xEF\xBB\xBF"_ba;
    QTest::newRow("solo BOM UTF-16") << "\xFF\xFE"_ba;
}

void TestImportazioneImporta::fileVuotoNonApreIlDatabase()
{
    QFETCH(QByteArray, file);
    // No database at the path: any attempt to open it would fail.
    DatabaseProva db(false);
    const QString percorsoFile = db.file(u"elenco.txt"_s);
    DatabaseProva::Scrivi(percorsoFile, file);
    ImportaFile(db.percorso, percorsoFile);
    // The folder must hold the list and nothing else: a database or journal created by the import
    // would show up here as another entry.
    QCOMPARE(QDir(db.cartella()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{u"elenco.txt"_s});
}

void TestImportazioneImporta::recordLetti()
{
    // The text holds four lines. The break at the very end closes the fourth and does not open a
    // fifth.
    const std::vector<RigaImportata> r =
        LeggiRigheImportazione(u"REMOVE A B@X.It\t1/2/2003 10:20\tresto\nsenza tab\n\nniente@\t\r\n"_s);
    QCOMPARE(r.size(), size_t(4)); // every line gives a record, the ones to skip included
    // REMOVE and the blank after it are gone and the letters are lower case, but the blank inside
    // the address is still there. It comes out later: the rows that ImportaFile stores have no
    // blanks in them, as regole_data() shows.
    QCOMPARE(r[0].email, u"a b@x.it"_s);
    QCOMPARE(r[0].dominio, u"x.it"_s);
    // Day comes before month: 1/2/2003 is the first of February. The time is built in UTC, as the
    // expected value must denote the same instant whatever the machine's time zone.
    QCOMPARE(r[0].data, QDateTime(QDate(2003, 2, 1), QTime(10, 20), Qt::UTC));
    QVERIFY(!r[0].abilitato);
    // A line without a tab and an empty line both give an empty address, with the other fields at
    // their defaults. The empty address is how a record to skip is told apart.
    for (size_t i : {size_t(1), size_t(2)}) {
        QVERIFY(r[i].email.isEmpty());
        QVERIFY(r[i].abilitato);
        QCOMPARE(r[i].data, DataZero());
    }
    // Reading a record does not judge its address: "niente@" is kept with an empty domain. Leaving
    // it out is a later step, covered by the row for invalid addresses in regole_data().
    QCOMPARE(r[3].email, u"niente@"_s);
    QCOMPARE(r[3].dominio, QString());
    QCOMPARE(r[3].data, DataZero());
}

void TestImportazioneImporta::regole_data()
{
    colonneImportazione();
    const QStringList nessuno;
    QTest::newRow("maiuscole, data e tab finale")
        << nessuno << "MARIO.Rossi@Example.IT\t15/03/2005\t\r\n"_ba
        << QStringList{u"mario.rossi@example.it|example.it|2005-03-15 00:00:00|1"_s};
    // Same line as the row above except for the second tab. The date field counts only when a tab
    // closes it; otherwise its text is not even looked at and the zero date, 1899-12-30, is
    // stored.
    QTest::newRow("senza tab finale: data zero")
        << nessuno << "MARIO.Rossi@Example.IT\t15/03/2005\r\n"_ba
        << QStringList{u"mario.rossi@example.it|example.it|1899-12-30 00:00:00|1"_s};
    QTest::newRow("senza tab: saltata") << nessuno << "a@b.it\r\nREMOVE c@d.it\r\n"_ba << QStringList();
    // Nothing after the second tab is checked, so text that is no date does no harm there.
    QTest::newRow("dopo il secondo tab ignorato") << nessuno << "a@b.it\t15/03/2005\tnon una data\tné questo\r\n"_ba
                                                  << QStringList{u"a@b.it|b.it|2005-03-15 00:00:00|1"_s};
    // REMOVE disables the subscriber and keeps the row. The line's date replaces the stored one
    // too, here 2005-01-01 with 2005-03-15.
    QTest::newRow("REMOVE su un iscritto abilitato") << QStringList{u"a@b.it"_s} << "REMOVE a@b.it\t15/03/2005\t\r\n"_ba
                                                     << QStringList{u"a@b.it|b.it|2005-03-15 00:00:00|0"_s};
    // REMOVE for an unknown address still adds it, disabled, so the list remembers the refusal.
    // The subscriber the file does not name keeps its date and its state.
    QTest::newRow("REMOVE su un indirizzo nuovo")
        << QStringList{u"a@b.it"_s} << "REMOVE c@d.it\t\r\n"_ba
        << QStringList{u"a@b.it|b.it|2005-01-01 00:00:00|1"_s, u"c@d.it|d.it|1899-12-30 00:00:00|0"_s};
    QTest::newRow("remove minuscolo: parte dell'indirizzo")
        << QStringList{u"a@b.it"_s} << "remove a@b.it\t\r\nRemove x@y.it\t\r\n"_ba
        << QStringList{u"a@b.it|b.it|2005-01-01 00:00:00|1"_s, u"removea@b.it|b.it|1899-12-30 00:00:00|1"_s,
                       u"removex@y.it|y.it|1899-12-30 00:00:00|1"_s};
    QTest::newRow("REMOVE senza blank") << nessuno << "REMOVEa@b.it\t\r\n"_ba
                                        << QStringList{u"removea@b.it|b.it|1899-12-30 00:00:00|1"_s};
    QTest::newRow("blank nell'indirizzo tolti, anche dal dominio")
        << nessuno << " Ma rio @ b .it \t01/02/2003\t\r\n"_ba
        << QStringList{u"mario@b.it|b.it|2003-02-01 00:00:00|1"_s};
    // Addresses are matched without regard to case, but the stored spelling is left alone. Both
    // lines reach the same row, so it ends with the second line's date and disabled.
    QTest::newRow("maiuscole memorizzate conservate")
        << QStringList{u"Mario@B.IT"_s} << "mario@b.it\t15/03/2005\t\r\nREMOVE MARIO@B.IT\t16/03/2005\t\r\n"_ba
        << QStringList{u"Mario@B.IT|b.it|2005-03-16 00:00:00|0"_s};
    QTest::newRow("l'ultima riga vince")
        << nessuno << "a@b.it\t01/01/2001\t\r\nREMOVE A@B.IT\t02/02/2002\t\r\nx@y.it\t\r\nA@b.IT\t03/03/2003\t\r\n"_ba
        << QStringList{u"a@b.it|b.it|2003-03-03 00:00:00|1"_s, u"x@y.it|y.it|1899-12-30 00:00:00|1"_s};
    QTest::newRow("l'ultima riga vince: REMOVE")
        << nessuno << "a@b.it\t01/01/2001\t\r\nREMOVE A@B.IT\t02/02/2002\t\r\n"_ba
        << QStringList{u"a@b.it|b.it|2002-02-02 00:00:00|0"_s};
    // An address needs an "@" and a domain with a dot and something after it. Lines that fail this
    // are passed over without an error, and the good one at the end still goes in, as the first
    // row.
    QTest::newRow("indirizzi non validi saltati")
        << nessuno
        << "senzachiocciola\t\r\nx@\t\r\nx@dominio\t\r\nx@dominio.\t\r\n   \t\r\n\t\r\nREMOVE \t\r\n"
           "REMOVE \r\n\r\nok@b.it\t\r\n"_ba
        << QStringList{u"ok@b.it|b.it|1899-12-30 00:00:00|1"_s};
    QTest::newRow("seconda chiocciola") << nessuno << "a@b@c.it\t\r\n"_ba
                                        << QStringList{u"a@b@c.it|b@c.it|1899-12-30 00:00:00|1"_s};
    QTest::newRow("minuscole Unicode") << nessuno << "ÀNGELO@PERÙ.IT\t\r\n"_ba
                                       << QStringList{u"àngelo@perù.it|perù.it|1899-12-30 00:00:00|1"_s};
    // A megabyte in a part of the line that is not stored must not matter. Where the long text is
    // the address itself the import stops instead, see erroreDelDatabase_data().
    const QByteArray mega(1024 * 1024, 'a');
    QTest::newRow("riga di un mega senza tab") << nessuno << mega + "\r\nok@b.it\t\r\n"
                                               << QStringList{u"ok@b.it|b.it|1899-12-30 00:00:00|1"_s};
    QTest::newRow("coda di un mega ignorata") << nessuno << "ok@b.it\t15/03/2005\t" + mega + "\t\r\n"
                                              << QStringList{u"ok@b.it|b.it|2005-03-15 00:00:00|1"_s};
}

void TestImportazioneImporta::regole()
{
    QFETCH(QStringList, prima);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, dopo);
    QCOMPARE(importa(prima, file), dopo);
}

void TestImportazioneImporta::codifiche_data()
{
    colonneImportazione();
    const QStringList nessuno;
    // Both addresses hold a letter outside ASCII and one line is a REMOVE, so a wrong decoding
    // shows in the stored text. The four encodings below must all give the same rows.
    const QString duePersone = u"Caffè@Bar.it\t15/03/2005\t\r\nREMOVE Zoë@Bar.it\t\r\n"_s;
    const QStringList attese{u"caffè@bar.it|bar.it|2005-03-15 00:00:00|1"_s,
                             u"zoë@bar.it|bar.it|1899-12-30 00:00:00|0"_s};
    QTest::newRow("UTF-8") << nessuno << duePersone.toUtf8() << attese;
    QTest::newRow("UTF-8 con BOM") << nessuno << "\xEF\xBB\xBF" + duePersone.toUtf8() << attese;
    QTest::newRow("UTF-16LE con BOM") << nessuno << utf16(duePersone, QStringConverter::Utf16LE) << attese;
    QTest::newRow("UTF-16BE con BOM") << nessuno << utf16(duePersone, QStringConverter::Utf16BE) << attese;
    // A surrogate without its pair cannot be stored as it is: it becomes U+FFFD, a whole pair stays.
    QTest::newRow("UTF-16LE con surrogato spaiato")
        << nessuno
        << utf16(u"a"_s + QChar(0xDC00) + u"@b.it\t\r\n\U0001F600@b.it\t\r\nc@d"_s + QChar(0xD800) + u".it\t"_s,
                 QStringConverter::Utf16LE)
        << QStringList{u"a\uFFFD@b.it|b.it|1899-12-30 00:00:00|1"_s, u"\U0001F600@b.it|b.it|1899-12-30 00:00:00|1"_s,
                       u"c@d\uFFFD.it|d\uFFFD.it|1899-12-30 00:00:00|1"_s};
    // 0xE0 followed by "@" is not valid UTF-8, which makes the file Windows-1252. The byte 0x80
    // tells that encoding from Latin-1: here it is the euro sign, there a control character. 0xC0
    // is a capital and is stored as a lower-case letter.
    QTest::newRow("Windows-1252") << nessuno << "caff\xE0@bar.it\t\r\n\xC0NGELO@B.IT\t\r\npi\x80@b.it\t\r\n"_ba
                                  << QStringList{u"caffà@bar.it|bar.it|1899-12-30 00:00:00|1"_s,
                                                 u"àngelo@b.it|b.it|1899-12-30 00:00:00|1"_s,
                                                 u"pi€@b.it|b.it|1899-12-30 00:00:00|1"_s};
    // One byte that is not UTF-8 makes the whole file Windows-1252, the UTF-8 lines before it included.
    QTest::newRow("UTF-8 non valido: tutto Windows-1252")
        << nessuno << "caff\xC3\xA8@bar.it\t\r\nx\xE0@b.it\t\r\n"_ba
        << QStringList{u"caffã¨@bar.it|bar.it|1899-12-30 00:00:00|1"_s, u"xà@b.it|b.it|1899-12-30 00:00:00|1"_s};
    // The mark does not force UTF-8 on a body that is not UTF-8, and it is still dropped: its
    // three bytes must not end up at the front of the first address.
    QTest::newRow("BOM UTF-8 e byte Windows-1252")
        << nessuno << "\xEF\xBB\xBFx\xE0@b.it\t\r\n"_ba << QStringList{u"xà@b.it|b.it|1899-12-30 00:00:00|1"_s};
}

void TestImportazioneImporta::codifiche()
{
    // QFETCH looks up the columns by name in the row now running, so regole() works for this table
    // as well, as long as colonneImportazione() made the columns.
    regole();
}

void TestImportazioneImporta::fineRiga_data()
{
    colonneImportazione();
    const QStringList nessuno;
    const QStringList tre{u"a@b.it|b.it|2005-03-15 00:00:00|1"_s, u"c@d.it|d.it|2005-03-16 00:00:00|0"_s,
                          u"e@f.it|f.it|1899-12-30 00:00:00|1"_s};
    QTest::newRow("CR LF") << nessuno << "a@b.it\t15/03/2005\t\r\nREMOVE c@d.it\t16/03/2005\t\r\ne@f.it\t\r\n"_ba
                           << tre;
    QTest::newRow("LF") << nessuno << "a@b.it\t15/03/2005\t\nREMOVE c@d.it\t16/03/2005\t\ne@f.it\t\n"_ba << tre;
    QTest::newRow("CR") << nessuno << "a@b.it\t15/03/2005\t\rREMOVE c@d.it\t16/03/2005\t\re@f.it\t\r"_ba << tre;
    // The break is recognised line by line, not chosen once for the file: LF, CR and CR LF each
    // end one line here.
    QTest::newRow("misti") << nessuno << "a@b.it\t15/03/2005\t\nREMOVE c@d.it\t16/03/2005\t\re@f.it\t\r\n"_ba << tre;
    QTest::newRow("senza a capo finale") << nessuno
                                         << "a@b.it\t15/03/2005\t\r\nREMOVE c@d.it\t16/03/2005\t\r\ne@f.it\t"_ba << tre;
    // LF followed by CR is two breaks, not one. The empty line between them is skipped, so the
    // rows are those of the other cases.
    QTest::newRow("LF CR: una riga vuota in mezzo")
        << nessuno << "a@b.it\t15/03/2005\t\n\rREMOVE c@d.it\t16/03/2005\t\n\re@f.it\t\n\r"_ba << tre;
    // A line break inside the date field ends the line there: no second tab, so the zero date.
    QTest::newRow("a capo prima del secondo tab")
        << nessuno << "a@b.it\t15/03/2005\n\t\n"_ba << QStringList{u"a@b.it|b.it|1899-12-30 00:00:00|1"_s};
}

void TestImportazioneImporta::fineRiga()
{
    regole();
}

void TestImportazioneImporta::date_data()
{
    // These rows go straight to ConvertiData(), without a file or a database.
    QTest::addColumn<QString>("testo");
    QTest::addColumn<QString>("attesa"); // empty: not a date

    QTest::newRow("g/m/aaaa") << u"15/03/2005"_s << u"2005-03-15 00:00:00"_s;
    QTest::newRow("una cifra") << u"5/3/2005"_s << u"2005-03-05 00:00:00"_s;
    QTest::newRow("trattini, anno a due cifre") << u"15-03-05"_s << u"2005-03-15 00:00:00"_s;
    QTest::newRow("punti e ora") << u"15.03.2005 14:30"_s << u"2005-03-15 14:30:00"_s;
    QTest::newRow("ora con secondi") << u"15/03/2005 9:05:59"_s << u"2005-03-15 09:05:59"_s;
    // A first group of four digits means year first. In any other accepted form the order is day,
    // month, year.
    QTest::newRow("aaaa-mm-gg") << u"2005-03-15"_s << u"2005-03-15 00:00:00"_s;
    QTest::newRow("aaaa-mm-gg e ora") << u"2005-03-15 08:05"_s << u"2005-03-15 08:05:00"_s;
    QTest::newRow("blank intorno") << u"  15/03/2005  "_s << u"2005-03-15 00:00:00"_s;
    QTest::newRow("29/02 bisestile") << u"29/02/2004"_s << u"2004-02-29 00:00:00"_s;
    // Two-digit years turn at 30: from 0 to 29 they fall in the 2000s, from 30 to 99 in the 1900s.
    // This row and the next stand on the two sides of the turn.
    QTest::newRow("anno 29 -> 2029") << u"15/03/29"_s << u"2029-03-15 00:00:00"_s;
    QTest::newRow("anno 30 -> 1930") << u"15/03/30"_s << u"1930-03-15 00:00:00"_s;
    QTest::newRow("anno 0 -> 2000") << u"1/1/0"_s << u"2000-01-01 00:00:00"_s;
    QTest::newRow("anno 99 -> 1999") << u"31/12/99"_s << u"1999-12-31 00:00:00"_s;
    QTest::newRow("mezzanotte finale") << u"31/12/2005 23:59:59"_s << u"2005-12-31 23:59:59"_s;

    const QString no;
    QTest::newRow("vuoto") << QString() << no;
    QTest::newRow("solo blank") << u"   "_s << no;
    QTest::newRow("testo") << u"ieri"_s << no;
    QTest::newRow("31/02") << u"31/02/2005"_s << no;
    QTest::newRow("29/02 non bisestile") << u"29/02/2005"_s << no;
    QTest::newRow("31/04") << u"31/04/2005"_s << no;
    QTest::newRow("mese 13") << u"15/13/2005"_s << no;
    // The parts are not swapped to save a date: 03/15/2005 asks for month 15 and is refused,
    // rather than read as 15 March.
    QTest::newRow("ordine americano") << u"03/15/2005"_s << no;
    QTest::newRow("giorno 0") << u"00/03/2005"_s << no;
    QTest::newRow("ora 25") << u"15/03/2005 25:00"_s << no;
    QTest::newRow("minuto 60") << u"15/03/2005 14:60"_s << no;
    QTest::newRow("ora senza minuti") << u"15/03/2005 14"_s << no;
    QTest::newRow("due punti finali") << u"15/03/2005 14:30:"_s << no;
    QTest::newRow("T al posto del blank") << u"15/03/2005T14:30"_s << no;
    // The second separator must be the same as the first.
    QTest::newRow("separatori diversi") << u"15/03-2005"_s << no;
    QTest::newRow("senza anno") << u"15/03"_s << no;
    QTest::newRow("anno a tre cifre") << u"15/03/205"_s << no;
    QTest::newRow("anno a cinque cifre") << u"15/03/20055"_s << no;
    // The window for short years applies to one or two digits only. 0099 is a four-digit year,
    // refused and not taken for 1999.
    QTest::newRow("anno 99 a quattro cifre") << u"15/03/0099"_s << no;
    QTest::newRow("aaa-mm-gg") << u"205-03-15"_s << no;
    QTest::newRow("aaaa-mm-gggg") << u"2005-03-2005"_s << no;
    QTest::newRow("giorno a tre cifre") << u"015/03/2005"_s << no;
    QTest::newRow("coda") << u"15/03/2005x"_s << no;
    QTest::newRow("mese a parole") << u"15 marzo 2005"_s << no;
    // Digits of other scripts are digits for Unicode too, so a check that asks only for a digit
    // would let these two through.
    QTest::newRow("cifre non ASCII") << u"١٥/03/2005"_s << no;
    // The literal keeps its trailing NUL because the _s operator is given the length: the string
    // has 11 characters. It prints like the valid date of 10, but it must be refused.
    QTest::newRow("NUL") << QString(u"15/03/2005\0"_s) << no;
}

void TestImportazioneImporta::date()
{
    QFETCH(QString, testo);
    QFETCH(QString, attesa);
    const std::optional<QDateTime> data = ConvertiData(testo);
    // No date becomes an empty string, so both halves of the table are compared as text and a
    // failure prints what was understood.
    QCOMPARE(data ? TestoData(*data) : QString(), attesa);
}

void TestImportazioneImporta::dataNonValidaNonScriveNulla_data()
{
    QTest::addColumn<QByteArray>("data");
    // An empty date closed by a second tab is an error, while a line that has no second tab gets
    // the zero date. This row keeps the two cases apart.
    QTest::newRow("vuota tra due tab") << QByteArray();
    QTest::newRow("31/02/2005") << "31/02/2005"_ba;
    QTest::newRow("ora 25") << "15/03/2005 25:00"_ba;
    // A terminal's control sequence: the message shows it escaped, never sends it on.
    QTest::newRow("sequenza di controllo") << "15/03\x1b[2J/2005"_ba;
}

void TestImportazioneImporta::dataNonValidaNonScriveNulla()
{
    QFETCH(QByteArray, data);
    DatabaseProva db;
    db.aggiungi({{u"a@b.it"_s}});
    // The whole database file is compared, not only its rows, so a write that leaves the same rows
    // behind is noticed as well.
    const QByteArray prima = DatabaseProva::Contenuto(db.percorso);
    const QString percorsoFile = db.file(u"elenco.txt"_s);
    // Good lines before and after the bad one: none of them may be written.
    DatabaseProva::Scrivi(percorsoFile,
                          "REMOVE a@b.it\t15/03/2005\t\r\nnuovo@b.it\t\r\nerrato@b.it\t" + data + "\t\r\nx@y.it\t\r\n");
    try {
        ImportaFile(db.percorso, percorsoFile);
        QFAIL("a date that is not a date was imported");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), 13);
        QVERIFY2(e.descrizione().startsWith(u"Tipo non corrispondente\n\nRiga 3: "_s), qPrintable(e.descrizione()));
        // The field is quoted in the message with the escape character spelled out as the four
        // characters \x1B. For the empty field the expected text is just two quotes.
        const QString campo = u"\""_s + QString::fromLatin1(data).replace(u"\x1b"_s, u"\\x1B"_s) + u"\" non è"_s;
        QVERIFY2(e.descrizione().contains(campo), qPrintable(e.descrizione()));
        // A line feed is the one control character allowed, because the message itself uses it
        // between its paragraphs.
        QVERIFY2(std::none_of(e.descrizione().cbegin(), e.descrizione().cend(),
                              [](QChar c) { return c.unicode() < 0x20 && c != u'\n'; }),
                 qPrintable(e.descrizione()));
    }
    QCOMPARE(DatabaseProva::Contenuto(db.percorso), prima);
}

void TestImportazioneImporta::nomi_data()
{
    QTest::addColumn<QString>("nomePrima"); // of a@b.it, stored before the import
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("colonnaNome");  // from 0, as OpzioniImportazione takes it
    QTest::addColumn<QStringList>("dopo"); // "email|nome" in IdRec order

    // The second line has a tab after the name: it ends the name and is not part of it.
    QTest::newRow("tabulato, terza colonna") << QString()
                                             << QByteArray("x@b.it\t1/1/2000\t\xc3\x89lodie D'Angelo\n"
                                                           "y@b.it\t1/1/2000\t\xe5\xbc\xa0\xe4\xbc\x9f\t\n")
                                             << 2 << QStringList{u"x@b.it|Élodie D'Angelo"_s, u"y@b.it|张伟"_s};
    QTest::newRow("tabulato, quarta colonna") << QString() << QByteArray("x@b.it\t1/1/2000\tnota\t  Anna Rossi  \n")
                                              << 3 << QStringList{u"x@b.it|Anna Rossi"_s};
    QTest::newRow("senza colonna scelta la terza non conta")
        << QString() << QByteArray("x@b.it\t1/1/2000\tAnna\n") << -1 << QStringList{u"x@b.it|"_s};
    // The last line that names an address wins, also when an earlier line put the address down.
    QTest::newRow("ripetuto, il nome dopo vince")
        << QString() << QByteArray("x@b.it\t1/1/2000\tAnna\ny@b.it\t1/1/2000\t\nX@B.it\t2/2/2002\tAnna Maria\n") << 2
        << QStringList{u"x@b.it|Anna Maria"_s, u"y@b.it|"_s};
    // An empty name says nothing about the person, so it does not erase the one an earlier line
    // gave. The row after this checks the same against a stored name, with a field that holds only
    // a blank.
    QTest::newRow("ripetuto senza nome lascia il primo")
        << QString() << QByteArray("x@b.it\t1/1/2000\tAnna\nX@b.it\t1/1/2000\t\n") << 2
        << QStringList{u"x@b.it|Anna"_s};
    QTest::newRow("nome vuoto lascia quello registrato")
        << u"Vecchio"_s << QByteArray("a@b.it\t1/1/2000\t \n") << 2 << QStringList{u"a@b.it|Vecchio"_s};
    QTest::newRow("lista piena, nome nuovo")
        << u"Vecchio"_s << QByteArray("A@b.it\t1/1/2000\tNuovo\n") << 2 << QStringList{u"a@b.it|Nuovo"_s};
    // A name of 129 characters drops its own line only: there is no error, and the next line
    // becomes the first row. An address that is too long stops the import instead.
    QTest::newRow("nome troppo lungo: riga scartata")
        << QString() << QByteArray("x@b.it\t1/1/2000\t" + QByteArray(129, 'n') + "\ny@b.it\t1/1/2000\tBruno\n") << 2
        << QStringList{u"y@b.it|Bruno"_s};
    // With no column chosen, a CSV file's header finds the name column. The quotes let the name
    // hold the separator.
    QTest::newRow("CSV, intestazione nome") << QString() << QByteArray("email;nome\nx@b.it;\"Rossi; Mario\"\ny@b.it;\n")
                                            << -1 << QStringList{u"x@b.it|Rossi; Mario"_s, u"y@b.it|"_s};
    // The chosen column comes first and the addresses second: their column is found from the
    // header, not from its position.
    QTest::newRow("CSV, colonna scelta")
        << QString()
        << QByteArray("cognome e nome,mail\n\xce\xa3\xcf\x89\xce\xba\xcf\x81\xce\xac\xcf\x84\xce\xb7\xcf\x82,x@b.it\n")
        << 0 << QStringList{u"x@b.it|Σωκράτης"_s};
    QByteArray molti; // more than one statement's rows, with and without names
    QStringList attesi;
    for (int i = 0; i < 120; ++i) {
        // Each third line, starting from u0, has no name, so lines with and without one are mixed
        // all along: u0 has none, u1 has "Nome 1", u3 has none.
        const QByteArray nome = i % 3 ? "Nome " + QByteArray::number(i) : QByteArray();
        molti += "u" + QByteArray::number(i) + "@b.it\t1/1/2000\t" + nome + "\n";
        attesi << u"u"_s + QString::number(i) + u"@b.it|"_s + QString::fromLatin1(nome);
    }
    QTest::newRow("a gruppi") << QString() << molti << 2 << attesi;
}

void TestImportazioneImporta::nomi()
{
    QFETCH(QString, nomePrima);
    QFETCH(QByteArray, file);
    QFETCH(int, colonnaNome);
    QFETCH(QStringList, dopo);
    DatabaseProva db;
    // A null string means that no subscriber exists before the import. The table passes QString()
    // for that.
    if (!nomePrima.isNull()) {
        db.aggiungi({{u"a@b.it"_s}});
        db.sql(u"UPDATE UTENTI SET nome = '"_s + nomePrima + u"'"_s);
    }
    const QString percorsoFile = db.file(u"elenco.txt"_s);
    DatabaseProva::Scrivi(percorsoFile, file);
    OpzioniImportazione opzioni;
    opzioni.colonnaNome = colonnaNome;
    ImportaFile(db.percorso, percorsoFile, opzioni);
    QStringList righe;
    // A name that is NULL in the database reads as an empty string here, so the expected rows end
    // with a bare "|" in that case.
    for (const QVariantList& r : db.sql(u"SELECT email, nome FROM UTENTI ORDER BY IdRec"_s))
        righe << r.at(0).toString() + u'|' + r.at(1).toString();
    QCOMPARE(righe, dopo);
    QVERIFY(indiceEmail(db));
}

void TestImportazioneImporta::colonnaNomeImpossibile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("colonnaNome");
    QTest::addColumn<QString>("messaggio");
    QTest::newRow("tabulato, la data") << QByteArray("x@b.it\t1/1/2000\tAnna\n") << 1 << u"dalla terza in poi"_s;
    // Columns are counted from 0 in the options and from 1 in the message: 5 is reported as column
    // 6.
    QTest::newRow("CSV, oltre le colonne") << QByteArray("email;nome\nx@b.it;A\n") << 5 << u"non ha la colonna 6"_s;
    QTest::newRow("CSV, gli indirizzi") << QByteArray("email;nome\nx@b.it;A\n") << 0 << u"contiene gli indirizzi"_s;
}

// A name column the file cannot have is refused before anything is written.
void TestImportazioneImporta::colonnaNomeImpossibile()
{
    QFETCH(QByteArray, file);
    QFETCH(int, colonnaNome);
    QFETCH(QString, messaggio);
    DatabaseProva db;
    const QString percorsoFile = db.file(u"elenco.txt"_s);
    DatabaseProva::Scrivi(percorsoFile, file);
    OpzioniImportazione opzioni;
    opzioni.colonnaNome = colonnaNome;
    try {
        ImportaFile(db.percorso, percorsoFile, opzioni);
        QFAIL("imported");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), NumeroErrore::FormatoFileNonValido);
        QVERIFY2(e.descrizione().contains(messaggio), qPrintable(e.descrizione()));
    }
    QCOMPARE(db.sql(u"SELECT count(*) FROM UTENTI"_s)[0][0].toInt(), 0);
}

void TestImportazioneImporta::ripetutiTraLotti()
{
    // Writes go in batches of tens of thousands: an address seen again 70,000 lines later, in a
    // later batch, is still the same subscriber.
    QByteArray file;
    for (int i = 1; i <= 120000; ++i) {
        const int anno = 2000 + i / 30000;
        file += QByteArray(i % 2 ? "" : "REMOVE ") + "Utente" + QByteArray::number(i % 70000) + "@b.it\t1/1/" +
                QByteArray::number(anno) + "\t\n";
    }
    DatabaseProva db;
    const QString percorsoFile = db.file(u"elenco.txt"_s);
    DatabaseProva::Scrivi(percorsoFile, file);
    ImportaFile(db.percorso, percorsoFile);

    // Equal counts mean that no address went in twice, not even in another case.
    QCOMPARE(db.sql(u"SELECT count(*), count(DISTINCT lower(email)) FROM UTENTI"_s),
             (QList<QVariantList>{{70000LL, 70000LL}}));
    // utente1 is on lines 1 and 70001, utente50000 on 50000 and 120000, utente60000 on line 60000 only.
    QCOMPARE(db.sql(u"SELECT email, data, abilitato FROM UTENTI WHERE email IN ('utente1@b.it', 'utente50000@b.it',"
                    " 'utente60000@b.it') ORDER BY IdRec"_s),
             (QList<QVariantList>{{u"utente1@b.it"_s, u"2002-01-01 00:00:00"_s, 1LL},
                                  {u"utente50000@b.it"_s, u"2004-01-01 00:00:00"_s, 0LL},
                                  {u"utente60000@b.it"_s, u"2002-01-01 00:00:00"_s, 0LL}}));
    // Into the empty list the index went first and came back after the last batch.
    QVERIFY(indiceEmail(db));
}

void TestImportazioneImporta::ripetutoOltreLaRigaRifiutata()
{
    // An address written at its first line takes the values of its last line before the line the store
    // refuses, where the import stops: not those of a line after it.
    DatabaseProva db;
    const QString percorsoFile = db.file(u"elenco.txt"_s);
    DatabaseProva::Scrivi(percorsoFile, "a@b.it\t1/1/2000\t\nREMOVE A@b.it\t2/2/2002\t\nc@d.it\t\n" +
                                            QByteArray(200, 'x') + "@b.it\t\na@b.it\t3/3/2003\t\n");
    QVERIFY_THROWS_EXCEPTION(Errore, ImportaFile(db.percorso, percorsoFile));
    QCOMPARE(db.iscritti(),
             QStringList({u"a@b.it|b.it|2002-02-02 00:00:00|0"_s, u"c@d.it|d.it|1899-12-30 00:00:00|1"_s}));
    QVERIFY(indiceEmail(db));
}

void TestImportazioneImporta::fileCambiatoFraLeLetture_data()
{
    QTest::addColumn<std::function<void(QFile&)>>("cambia");
    QTest::addColumn<bool>("cambiato");

    using Cambio = std::function<void(QFile&)>;
    // The lambdas are wrapped in Cambio because a table row must be given the exact type of its
    // column, and each lambda has a type of its own.
    QTest::newRow("uguale") << Cambio([](QFile&) {}) << false;
    // The same bytes are written again, which may touch the file's modification time but not its
    // content. It must pass as unchanged.
    QTest::newRow("riscritto uguale") << Cambio([](QFile& f) {
        const QByteArray tutto = f.readAll();
        f.seek(0);
        f.write(tutto);
    }) << false;
    // The generated text is about 1.8 million bytes long and has no capital X, so this replaces
    // one byte inside it with a different one and leaves the length as it was.
    QTest::newRow("un byte nel mezzo") << Cambio([](QFile& f) {
        f.seek(1500000);
        f.write("X");
    }) << true;
    QTest::newRow("allungato") << Cambio([](QFile& f) {
        f.seek(f.size());
        f.write("altro@b.it\t\r\n");
    }) << true;
    // The last line is longer than 20 bytes, so the cut falls within it and leaves
    // "utente50000@domin" at the end.
    QTest::newRow("accorciato") << Cambio([](QFile& f) { f.resize(f.size() - 20); }) << true;
}

// The import reads its file twice. Read again, a file changed in place since the first reading is an error as
// soon as the changed part is reached; an unchanged one gives the same lines.
void TestImportazioneImporta::fileCambiatoFraLeLetture()
{
    QFETCH(std::function<void(QFile&)>, cambia);
    QFETCH(bool, cambiato);
    DatabaseProva db;
    const QString percorsoFile = db.file(u"elenco.txt"_s);
    DatabaseProva::Scrivi(percorsoFile, righeGenerate(1, 50000));
    LettoreRighe lettore(percorsoFile);
    QStringList prima;
    // The first pass must go to the end, since the second is held against what was read here.
    for (QString riga; lettore.prossima(riga);)
        prima << riga;

    QFile file(percorsoFile);
    // ReadWrite keeps the content, which WriteOnly would truncate. The file is closed before the
    // second pass so that no change is still waiting in a buffer.
    QVERIFY(file.open(QIODevice::ReadWrite));
    cambia(file);
    file.close();
    lettore.riavvolgi();
    QStringList dopo;
    try {
        for (QString riga; lettore.prossima(riga);)
            dopo << riga;
        QVERIFY2(!cambiato, "a changed file was read again without a word");
        QCOMPARE(dopo, prima);
    } catch (const Errore& e) {
        QVERIFY2(cambiato, qPrintable(e.descrizione()));
        QCOMPARE(e.numero(), NumeroErrore::ErroreLetturaFile);
        QCOMPARE(e.descrizione(), u"Il file "_s + percorsoFile + u" è stato modificato durante l'importazione."_s);
        // Nothing from the changed block on was given.
        QVERIFY(dopo.size() < prima.size());
        QCOMPARE(dopo, prima.first(dopo.size()));
    }
}

// A file changed while the import writes it stops the import at the changed part: the lines before it are
// written, whole and indexed, and the message says up to which line.
void TestImportazioneImporta::fileCambiatoDuranteLaScrittura()
{
    DatabaseProva db;
    const QString percorsoFile = db.file(u"elenco.txt"_s);
    const QByteArray contenuto = righeGenerate(1, 200000);
    DatabaseProva::Scrivi(percorsoFile, contenuto);
    // Once the first batch is committed, the file's last line is rewritten in place.
    std::atomic<bool> fine = false;
    // The thread waits until it can see committed rows, so the change falls after the first
    // reading and during the writing. `fine` lets it out of the loop if the import ends without
    // having written anything; without it join() could wait for ever.
    std::thread cambia([&] {
        while (!fine && db.sql(u"SELECT count(*) FROM UTENTI"_s).value(0).value(0).toLongLong() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QFile file(percorsoFile);
        // The fifth byte from the end is the second 0 of the year: 2005 becomes 2095. The length
        // stays the same and the date is still valid, so only a comparison with the first reading
        // can notice the change.
        if (file.open(QIODevice::ReadWrite) && file.seek(contenuto.size() - 5))
            file.write("9");
    });
    try {
        ImportaFile(db.percorso, percorsoFile);
        // The thread must be joined before any check in either branch. A failed check returns from
        // the function, and destroying a std::thread that is still joinable ends the program.
        fine = true;
        cambia.join();
        QFAIL("a file changed during the import was imported");
    } catch (const Errore& e) {
        fine = true;
        cambia.join();
        QCOMPARE(e.numero(), NumeroErrore::ErroreLetturaFile);
        const QString attesa =
            u"Il file "_s + percorsoFile +
            u" è stato modificato durante l'importazione. Sono state importate le righe fino alla "_s;
        QVERIFY2(e.descrizione().startsWith(attesa), qPrintable(e.descrizione()));
        // The number stands between the known start of the message and the semicolon. Text that is
        // not a number gives 0, which the range check below rejects.
        const qlonglong ultima = e.descrizione().sliced(attesa.size()).section(u';', 0, 0).toLongLong();
        QVERIFY2(ultima >= 50000 && ultima < 200000, qPrintable(e.descrizione()));
        QVERIFY(e.descrizione().endsWith(u"; importare di nuovo il file per le altre."_s));
        QCOMPARE(db.sql(u"SELECT count(*), max(IdRec), min(email = 'utente' || IdRec || '@dominio' || (IdRec % 10) || "
                        "'.it') FROM UTENTI"_s),
                 (QList<QVariantList>{{ultima, ultima, 1LL}}));
    }
    QVERIFY(indiceEmail(db));
}

void TestImportazioneImporta::indiceMancanteRicostruito()
{
    // A kill between the last batch and the index leaves a full list without it: the next import
    // builds it before looking anything up.
    DatabaseProva db;
    db.aggiungi({{u"Mario@b.it"_s}});
    db.sql(u"DROP INDEX UTENTI_email"_s);
    const QString percorsoFile = db.file(u"elenco.txt"_s);
    // The address differs in case from the stored one, so it must be matched without regard to
    // case even though the index was gone. The line has no second tab, so the zero date replaces
    // the stored date.
    DatabaseProva::Scrivi(percorsoFile, "REMOVE mario@B.it\t\r\nnuovo@b.it\t\r\n"_ba);
    ImportaFile(db.percorso, percorsoFile);
    QCOMPARE(db.iscritti(),
             QStringList({u"Mario@b.it|b.it|1899-12-30 00:00:00|0"_s, u"nuovo@b.it|b.it|1899-12-30 00:00:00|1"_s}));
    QVERIFY(indiceEmail(db));
}

void TestImportazioneImporta::erroreDelDatabase_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("rigaErrata");
    QTest::addColumn<qlonglong>("scritte");

    const QByteArray dominioLungo = "x@" + QByteArray(126, 'd') + ".it"; // a domain of 129 characters
    // The refused line comes after 49,999 good ones and before a hundred more, so both sides of
    // the stop can be checked.
    QTest::newRow("dominio di 129 caratteri alla riga 50.000")
        << righeGenerate(1, 49999) + dominioLungo + "\t15/03/2005\t\r\n" + righeGenerate(50001, 50100) << 50000
        << 49999LL;
    QTest::newRow("indirizzo di un mega")
        << "a@b.it\t\r\nc@d.it\t\r\n" + QByteArray(1024 * 1024, 'a') + "@b.it\t\r\ndopo@b.it\t\r\n"
        << 3 << 2LL;
}

void TestImportazioneImporta::erroreDelDatabase()
{
    QFETCH(QByteArray, file);
    QFETCH(int, rigaErrata);
    QFETCH(qlonglong, scritte);
    DatabaseProva db;
    const QString percorsoFile = db.file(u"elenco.txt"_s);
    DatabaseProva::Scrivi(percorsoFile, file);
    try {
        ImportaFile(db.percorso, percorsoFile);
        QFAIL("a value longer than the column was imported");
    } catch (const Errore& e) {
        // The source shows that the refusal comes from the database and not from the reading of
        // the file, which let the line through.
        QCOMPARE(e.sorgente(), u"SQLite"_s);
        QVERIFY2(e.descrizione().startsWith(u"Il valore supera la lunghezza massima consentita (128 caratteri)."_s),
                 qPrintable(e.descrizione()));
        QVERIFY2(e.descrizione().contains(u"\n\nRiga "_s + QString::number(rigaErrata) + u": "_s),
                 qPrintable(e.descrizione().right(200)));
    }
    // Everything before the failing line is written, whole; nothing from it on.
    QCOMPARE(db.sql(u"SELECT count(*), max(IdRec), max(length(email)) <= 128, max(length(dominio)) <= 128,"
                    " sum(data IS NULL OR abilitato IS NULL) FROM UTENTI"_s),
             (QList<QVariantList>{{scritte, scritte, 1LL, 1LL, 0LL}}));
    QVERIFY(indiceEmail(db));
}

void TestImportazioneImporta::fileNonLeggibile_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<int>("numero");
    QTest::newRow("file mancante") << u"manca.txt"_s << 53;
    QTest::newRow("cartella mancante") << u"manca/elenco.txt"_s << 53;
    // An empty path is reported like a missing file, while a folder in place of the file has a
    // number of its own.
    QTest::newRow("percorso vuoto") << QString() << 53;
    QTest::newRow("una cartella") << u"."_s << 75;
}

void TestImportazioneImporta::fileNonLeggibile()
{
    QFETCH(QString, nome);
    QFETCH(int, numero);
    DatabaseProva db(false);
    // The empty name is passed on as it is, not turned into a path inside the folder. For that row
    // the check on the path in the message holds trivially, so the number is what counts.
    const QString percorsoFile = nome.isEmpty() ? nome : db.file(nome);
    try {
        ImportaFile(db.percorso, percorsoFile);
        QFAIL("a file that is not there was imported");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), numero);
        QVERIFY2(e.descrizione().contains(percorsoFile), qPrintable(e.descrizione()));
    }
    // No database existed at the start, and a list that cannot be read must not cause one to be
    // made.
    QCOMPARE(QDir(db.cartella()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestImportazioneImporta::accessoNegato()
{
    DatabaseProva db;
    const QString percorsoFile = db.file(u"elenco.txt"_s);
    DatabaseProva::Scrivi(percorsoFile, "a@b.it\t\r\n"_ba);
    // Other users may enter and list the folder, so the denial comes from the list itself, whose
    // permissions are all taken away next.
    QVERIFY(QFile::setPermissions(db.cartella(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                     QFile::ReadOther | QFile::ExeOther));
    QVERIFY(QFile::setPermissions(percorsoFile, QFile::Permissions()));
    {
        ComeUtenteComune utente;
        if (!utente.attivo())
            QSKIP("this process cannot give up its right to read every file");
        try {
            ImportaFile(db.percorso, percorsoFile);
            QFAIL("a file without read permission was read");
        } catch (const Errore& e) {
            QCOMPARE(e.numero(), 70);
            QCOMPARE(e.descrizione(), u"Impossibile leggere il file "_s + percorsoFile + u": accesso negato."_s);
        }
    }
    QCOMPARE(db.iscritti(), QStringList());
}

// The import refuses what its preview refuses, before reading a record: nothing is written, and the message
// quotes nothing of the file.
void TestImportazioneImporta::fileNonImportabili_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("dimensione"); // grown sparse to this size when not 0
    QTest::addColumn<QString>("motivo");
    // The _ba literal keeps the NUL. One such byte refuses the whole file, the good lines before
    // and after it included.
    QTest::newRow("un NUL fra gli indirizzi")
        << "a@b.it\t\r\nok@c.it\0\t\r\nbuono@c.it\t\r\n"_ba << qint64(0) << u" non è un file di testo"_s;
    QByteArray casuali(2000, Qt::Uninitialized);
    // The seed is fixed, so each run tests the same bytes.
    QRandomGenerator caso(7);
    for (char& c : casuali)
        c = char(caso.bounded(256));
    QTest::newRow("2000 byte casuali") << casuali << qint64(0) << u" non è un file di testo"_s;
    // One byte over the limit. The size is reached by resizing in the test, without writing the
    // bytes.
    QTest::newRow("troppo grande") << "a@b.it\t\r\n"_ba << DimensioneMassimaImportazione + 1
                                   << u" è troppo grande per essere importato"_s;
}

void TestImportazioneImporta::fileNonImportabili()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, dimensione);
    QFETCH(QString, motivo);
    DatabaseProva db;
    // A subscriber is already there, so the comparison at the end also covers existing data.
    db.aggiungi({{u"gia@x.it"_s}});
    const QByteArray prima = DatabaseProva::Contenuto(db.percorso);
    const QString percorsoFile = db.file(u"elenco.txt"_s);
    DatabaseProva::Scrivi(percorsoFile, file);
    if (dimensione > 0)
        QVERIFY(QFile::resize(percorsoFile, dimensione));
    try {
        ImportaFile(db.percorso, percorsoFile);
        QFAIL("the file was imported");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), NumeroErrore::FormatoFileNonValido);
        QVERIFY2(e.descrizione().startsWith(u"Il file "_s + percorsoFile + motivo), qPrintable(e.descrizione()));
    }
    QCOMPARE(DatabaseProva::Contenuto(db.percorso), prima);
}

void TestImportazioneImporta::spazzatura_data()
{
    QTest::addColumn<quint32>("seme");
    QTest::addColumn<int>("tab"); // 0 none, 1 anywhere, 2 one a line, so that the garbage reaches the store
    // Fixed seeds make a failing row repeatable; its name tells the seed and the kind of garbage.
    for (quint32 seme : {1u, 2u, 3u}) {
        QTest::addRow("senza tab %u", seme) << seme << 0;
        QTest::addRow("tab a caso %u", seme) << seme << 1;
        QTest::addRow("un tab per riga %u", seme) << seme << 2;
    }
}

void TestImportazioneImporta::spazzatura()
{
    QFETCH(quint32, seme);
    QFETCH(int, tab);
    QRandomGenerator caso(seme);
    auto byteCasuali = [&caso, tab](qsizetype quanti) {
        QByteArray byte(quanti, Qt::Uninitialized);
        for (char& c : byte) {
            // Garbage as text: a NUL would have the whole file refused as binary (fileNonImportabili).
            c = char(1 + caso.bounded(255));
            // Stray tabs are allowed only in kind 1. In kind 2 line breaks are replaced as well,
            // so each turn of the loop below makes exactly one line with exactly one tab.
            if (c == '\t' && tab != 1)
                c = '@';
            if (tab == 2 && (c == '\r' || c == '\n'))
                c = '.';
        }
        return byte;
    };
    QByteArray file;
    if (tab == 2) {
        // Random bytes around an "@" and a ".", a tab, more random bytes: no second tab, so no date
        // to fail on, and most lines pass the address check.
        for (int riga = 0; riga < 2000; ++riga) {
            // At least one byte follows the dot, as an address needs something there. The part
            // before the "@" may be empty, so not each line has to pass the check.
            file += byteCasuali(caso.bounded(30)) + '@' + byteCasuali(caso.bounded(30)) + '.' +
                    byteCasuali(1 + caso.bounded(20)) + '\t' + byteCasuali(caso.bounded(20)) + '\n';
        }
    } else {
        file = byteCasuali(64 * 1024);
    }

    DatabaseProva db;
    const QByteArray prima = DatabaseProva::Contenuto(db.percorso);
    const QString percorsoFile = db.file(u"elenco.txt"_s);
    DatabaseProva::Scrivi(percorsoFile, file);
    try {
        ImportaFile(db.percorso, percorsoFile);
    } catch (const Errore& e) {
        // Garbage may hold a date that is not a date, or start like a CSV header naming no address column:
        // either stops the import before it writes, with a message that shows the file's controls escaped.
        QVERIFY2(tab != 2, qPrintable(e.descrizione()));
        QVERIFY2(e.numero() == (tab == 1 ? 13 : NumeroErrore::FormatoFileNonValido) ||
                     e.numero() == NumeroErrore::FormatoFileNonValido,
                 qPrintable(e.descrizione()));
        QVERIFY2(std::none_of(e.descrizione().cbegin(), e.descrizione().cend(),
                              [](QChar c) { return c.unicode() < 0x20 && c != u'\n'; }),
                 qPrintable(e.descrizione()));
        QCOMPARE(DatabaseProva::Contenuto(db.percorso), prima);
    }
    const QList<QVariantList> scritte = db.sql(u"SELECT email, dominio, data, abilitato FROM UTENTI"_s);
    // Without a tab no line is a record to import.
    if (tab == 0)
        QCOMPARE(scritte.size(), 0);
    // This makes sure the garbage did reach the store; otherwise the loop below could pass without
    // checking a row.
    if (tab == 2)
        QVERIFY(scritte.size() > 100);
    // Whatever was written is a whole row with a valid address.
    for (const QVariantList& r : scritte) {
        // EmailValida() is given a copy, and the copy must still equal the stored text afterwards:
        // what was stored is already in the form the check accepts.
        QString email = r.value(0).toString();
        QVERIFY2(EmailValida(email) && email == r.value(0).toString() && !email.contains(QChar(u'\0')),
                 qPrintable(email));
        // section() from field 1 to the end takes everything after the first "@", further ones
        // included, which is the rule for the stored domain.
        QCOMPARE(r.value(1).toString(), email.section(u'@', 1));
        QCOMPARE(r.value(2).toString(), u"1899-12-30 00:00:00"_s);
        QVERIFY(r.value(3) == QVariant(1LL) || r.value(3) == QVariant(0LL));
    }
}

QTEST_GUILESS_MAIN(TestImportazioneImporta)
#include "test_importazione_importa.moc"
