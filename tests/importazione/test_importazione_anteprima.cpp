/*
 * Checks what the import preview reports and, in many tests, runs the real import on the same file
 * to see that the two agree. A test writes raw bytes beside a temporary database, calls
 * CalcolaAnteprima and compares its counts, recognised format, left-out lines or report;
 * ImportaFile then either changes the database as predicted or throws Errore. Where both run, the
 * preview comes first, because its count of new addresses refers to the database before the
 * import. Many cases come from _data functions, whose rows hold the input and the expected
 * results.
 */
#include "databaseprova.h"

#include "importazione/anteprima.h"
#include "importazione/importa.h"
#include "importazione/lettorerighe.h"
#include "util/errore.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The lines left out as "number reason".
QStringList scartate(const Anteprima& a)
{
    QStringList testo;
    for (const Anteprima::Scartata& s : a.esempiScartate)
        testo << QString::number(s.numero) + u' ' + TestoMotivo(s.motivo);
    return testo;
}

// Writes the import file beside the database.
QString scrivi(const DatabaseProva& db, const QByteArray& contenuto)
{
    const QString percorso = db.file(u"elenco.txt"_s);
    DatabaseProva::Scrivi(percorso, contenuto);
    return percorso;
}

// The five bytes of "@x.it" are part of the length: 129 gives 124 letters and the domain. The
// tests use 128 and 129, the two sides of the limit.
QByteArray indirizzoLungo(int caratteri)
{
    return QByteArray(caratteri - 5, 'a') + "@x.it";
}

} // namespace

// The preview of an import, the CSV format and the report of the lines left out, on real files and a
// real database.
class TestImportazioneAnteprima : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a test with the _data function of the same name and calls it once per row.
    void motivi_data();
    void motivi();
    void conteggi();
    void arresti_data();
    void arresti();
    void formato_data();
    void formato();
    void csv_data();
    void csv();
    void saltaNonValide();
    void csvSenzaColonnaEmail();
    void rapporto_data();
    void rapporto();
    void confiniDeiBlocchi_data();
    void confiniDeiBlocchi();
    void fileNonImportabili_data();
    void fileNonImportabili();

private:
    // Writes `file` beside a fresh database and previews it.
    static Anteprima anteprima(const QByteArray& file, const OpzioniImportazione& opzioni = {});
};

// The database object is gone when this returns, so callers can only look at the returned value;
// tests that also import build their own DatabaseProva.
Anteprima TestImportazioneAnteprima::anteprima(const QByteArray& file, const OpzioniImportazione& opzioni)
{
    DatabaseProva db;
    const QString percorso = scrivi(db, file);
    return CalcolaAnteprima(db.percorso, percorso, opzioni);
}

void TestImportazioneAnteprima::motivi_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("attese");
    // Lines are numbered as they stand in the file, blank ones included, and a line of spaces
    // counts as blank.
    QTest::newRow("righe vuote") << "a@x.it\t\n\n   \nb@x.it\t\n"_ba
                                 << QStringList{u"2 riga vuota"_s, u"3 riga vuota"_s};
    QTest::newRow("senza tabulazione") << "a@x.it\nb@x.it\t\n"_ba << QStringList{u"1 senza tabulazione"_s};
    // A field of spaces only is a missing address, not an invalid one.
    QTest::newRow("indirizzo mancante") << "\t01/01/2005\t\n  \t\n"_ba
                                        << QStringList{u"1 indirizzo mancante"_s, u"2 indirizzo mancante"_s};
    // The domain needs a dot with something after it: x@y and x@y. are both refused.
    QTest::newRow("indirizzo non valido")
        << "senza-chiocciola\t\nx@y\t\nx@y.\t\nc@x.it\t\n"_ba
        << QStringList{u"1 indirizzo non valido"_s, u"2 indirizzo non valido"_s, u"3 indirizzo non valido"_s};
    QTest::newRow("data non valida") << "a@x.it\t31/02/2005\t\nb@x.it\t\t\n"_ba
                                     << QStringList{u"1 data non valida"_s, u"2 data non valida"_s};
    // The date is read before the address is looked at: it stops the import all the same.
    QTest::newRow("data su una riga senza indirizzo") << "\tboh\t\n"_ba << QStringList{u"1 data non valida"_s};
    QTest::newRow("indirizzo di 129 caratteri") << indirizzoLungo(128) + "\t\n" + indirizzoLungo(129) + "\t\n"
                                                << QStringList{u"2 indirizzo oltre 128 caratteri"_s};
    // The address and its tab add 7 characters to a field already at the limit, so the line goes
    // over it; reading resumes at the next line.
    QTest::newRow("riga troppo lunga") << "a@x.it\t" + QByteArray(LunghezzaMassimaRiga, 'x') + "\nb@x.it\t\n"
                                       << QStringList{u"1 riga troppo lunga"_s};
    QTest::newRow("CSV, virgolette non chiuse")
        << "email\n\"a@x.it\nb@x.it\n"_ba << QStringList{u"2 virgolette non chiuse"_s};
    QTest::newRow("CSV, stato sconosciuto")
        << "email,attivo\na@x.it,forse\nb@x.it,no\n"_ba << QStringList{u"2 stato non riconosciuto"_s};
    // With ';' as separator a tab is part of the cell, so it makes the address invalid instead of
    // splitting it.
    QTest::newRow("CSV, tabulazione tra virgolette")
        << "email;nome\n\"a\tb@x.it\";x\nc@x.it;y\n"_ba << QStringList{u"2 indirizzo non valido"_s};
    QTest::newRow("CSV, data non valida")
        << "email;data\na@x.it;32/01/2005\nb@x.it;\n"_ba << QStringList{u"2 data non valida"_s};
}

void TestImportazioneAnteprima::motivi()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, attese);
    const Anteprima a = anteprima(file);
    QCOMPARE(scartate(a), attese);
    // The total is kept apart from the list of examples; for these short files the two must agree.
    QCOMPARE(a.totaleScartate(), attese.size());
}

void TestImportazioneAnteprima::conteggi()
{
    DatabaseProva db;
    db.aggiungi({{u"a@x.it"_s}, {u"B@x.it"_s}});
    const QString percorso = scrivi(db, "A@X.it\t01/01/2005\t\r\n"
                                        "nuovo@y.it\t02/02/2005 10:11\t\r\n"
                                        "NUOVO@Y.IT\t03/03/2005\t\r\n"
                                        "REMOVE b@x.it\t\r\n"
                                        "REMOVE c@z.it\t\r\n"
                                        "REMOVE c@z.it\t\r\n"
                                        "senza tab\r\n"
                                        "con spazi @w.it\t\r\n");
    const QByteArray prima = DatabaseProva::Contenuto(db.percorso);
    const Anteprima a = CalcolaAnteprima(db.percorso, percorso);
    QCOMPARE(DatabaseProva::Contenuto(db.percorso), prima); // nothing written

    QCOMPARE(a.formato.tipo, TipoFormato::Tabulato);
    QCOMPARE(a.righeLette, 8);
    QCOMPARE(a.nuovi, 3);    // nuovo@y.it, c@z.it, conspazi@w.it
    QCOMPARE(a.presenti, 2); // a@x.it, b@x.it whatever their letter case
    QCOMPARE(a.rimozioni, 3);
    QCOMPARE(a.rimozioniSenzaIscritto, 2);
    QCOMPARE(a.ripetute, 2);
    QCOMPARE(scartate(a), QStringList{u"7 senza tabulazione"_s});
    QVERIFY(!a.siFerma());
    // The good lines in file order, repetitions included, with the address in lower case and
    // without inner spaces. REMOVE gives 0 as the last value, and a line without a date gets
    // 1899-12-30.
    QStringList prime;
    for (const RigaImportata& r : a.prime)
        prime << r.email + u'|' + r.dominio + u'|' + TestoData(r.data) + u'|' + QString::number(r.abilitato);
    QCOMPARE(prime, QStringList({u"a@x.it|x.it|2005-01-01 00:00:00|1"_s, u"nuovo@y.it|y.it|2005-02-02 10:11:00|1"_s,
                                 u"nuovo@y.it|y.it|2005-03-03 00:00:00|1"_s, u"b@x.it|x.it|1899-12-30 00:00:00|0"_s,
                                 u"c@z.it|z.it|1899-12-30 00:00:00|0"_s, u"c@z.it|z.it|1899-12-30 00:00:00|0"_s,
                                 u"conspazi@w.it|w.it|1899-12-30 00:00:00|1"_s}));

    // The import does what the preview said.
    ImportaFile(db.percorso, percorso);
    QCOMPARE(db.sql(u"SELECT count(*) FROM UTENTI"_s)[0][0].toInt(), 2 + a.nuovi);
}

void TestImportazioneAnteprima::arresti_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("avviso");
    QTest::newRow("data") << "a@x.it\t\t\n" + indirizzoLungo(129) + "\t\nb@x.it\tboh\t\n"
                          << u"La riga 1 ha una data non valida (\"\"): l'importazione si ferma su di essa senza "
                             u"scrivere nulla, nemmeno le righe precedenti."_s;
    QTest::newRow("indirizzo troppo lungo")
        << "a@x.it\t\nb@x.it\t\na@x.it\t\n" + indirizzoLungo(129) + "\t\nc@x.it\t\n"
        << u"La riga 4 ha un indirizzo di oltre 128 caratteri: l'importazione si ferma su di essa dopo aver scritto "
           u"le righe precedenti (2 indirizzi nuovi, 0 aggiornati)."_s;
}

// What the preview says of the line that stops the import, checked against the import itself.
void TestImportazioneAnteprima::arresti()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, avviso);
    DatabaseProva db;
    const QString percorso = scrivi(db, file);
    const Anteprima a = CalcolaAnteprima(db.percorso, percorso);
    QVERIFY(a.siFerma());
    QCOMPARE(AvvisoArresto(a), avviso);
    // Lines count from 1, so a riga above 0 means that a bad date was found, and then nothing is
    // written. Otherwise the rows before the long address stay: the database starts empty, so its
    // row count is nuoviPrima, 2 in the second case.
    const qint64 scritte = a.dataNonValida.riga > 0 ? 0 : a.indirizzoTroppoLungo.nuoviPrima;
    QVERIFY_THROWS_EXCEPTION(Errore, ImportaFile(db.percorso, percorso));
    QCOMPARE(db.sql(u"SELECT count(*) FROM UTENTI"_s)[0][0].toLongLong(), scritte);
}

void TestImportazioneAnteprima::formato_data()
{
    QTest::addColumn<QString>("primaRiga");
    QTest::addColumn<QString>("secondaRiga");
    QTest::addColumn<bool>("csv");
    QTest::addColumn<QString>("separatore");
    // Column numbers start from 0 and -1 means not found. Where csv is false, the separator and
    // the columns are fillers that formato() does not compare.
    QTest::addColumn<int>("email");
    QTest::addColumn<int>("data");
    QTest::addColumn<int>("abilitato");
    QTest::newRow("righe del programma") << u"a@x.it\t01/02/2005\t"_s << QString() << false << u"\t"_s << -1 << -1
                                         << -1;
    // REMOVE in front wins over the column name that follows it.
    QTest::newRow("REMOVE davanti") << u"REMOVE email\t"_s << QString() << false << u"\t"_s << -1 << -1 << -1;
    QTest::newRow("senza tabulazioni") << u"senza tab"_s << QString() << false << u"\t"_s << -1 << -1 << -1;
    // Two cells split by a comma are not enough: addresses are data, so this line is no header.
    QTest::newRow("indirizzi, non nomi") << u"a@x.it,b@x.it"_s << QString() << false << u"\t"_s << -1 << -1 << -1;
    QTest::newRow("intestazione con tabulazioni")
        << u"email\tdata\tattivo"_s << QString() << true << u"\t"_s << 0 << 1 << 2;
    QTest::newRow("punto e virgola") << u"Nome;E-Mail;Data"_s << QString() << true << u";"_s << 1 << 2 << -1;
    QTest::newRow("virgola, terza colonna")
        << u"nome,cognome,indirizzo"_s << QString() << true << u","_s << 2 << -1 << -1;
    QTest::newRow("maiuscole e spazi") << u" EMAIL ADDRESS ; STATUS"_s << QString() << true << u";"_s << 0 << -1 << 1;
    // The comma inside the quotes does not count as a separator, and the name is still taken as
    // the date column.
    QTest::newRow("nomi tra virgolette") << u"\"Mail\";\"Data, iscrizione\""_s << QString() << true << u";"_s << 0 << 1
                                         << -1;
    // A known column name is enough for CSV even with no separator in the line; the separator is
    // then the tab.
    QTest::newRow("una sola colonna") << u"e-mail"_s << QString() << true << u"\t"_s << 0 << -1 << -1;
    // Still a CSV header, though no name is known as the address column; csvSenzaColonnaEmail
    // shows what follows from the -1.
    QTest::newRow("nessuna colonna degli indirizzi")
        << u"nome,cognome"_s << QString() << true << u","_s << -1 << -1 << -1;
    // Split at ';' the line has three cells, at ',' only two, so ';' is chosen.
    QTest::newRow("più separatori: i campi più numerosi")
        << u"a;b,c;d"_s << QString() << true << u";"_s << -1 << -1 << -1;
    // A first line of comments before lines of the program's format is no header.
    QTest::newRow("commento, poi righe del programma")
        << u"Iscritti, aggiornati al 2005"_s << u"a@x.it\t01/02/2005\t"_s << false << u"\t"_s << -1 << -1 << -1;
    QTest::newRow("commento, poi righe CSV")
        << u"nome,contatto"_s << u"Mario,m@x.it"_s << true << u","_s << -1 << -1 << -1;
}

void TestImportazioneAnteprima::formato()
{
    QFETCH(QString, primaRiga);
    QFETCH(QString, secondaRiga);
    QFETCH(bool, csv);
    QFETCH(QString, separatore);
    QFETCH(int, email);
    QFETCH(int, data);
    QFETCH(int, abilitato);
    const FormatoImportazione f = RiconosciFormato(primaRiga, secondaRiga);
    QCOMPARE(f.tipo == TipoFormato::Csv, csv);
    if (!csv)
        return;
    QCOMPARE(QString(f.separatore), separatore);
    QCOMPARE(f.colonnaEmail, email);
    QCOMPARE(f.colonnaData, data);
    QCOMPARE(f.colonnaAbilitato, abilitato);
}

void TestImportazioneAnteprima::csv_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("dopo"); // email|dominio|data|abilitato
    // The stored date expected when the file gives none, be it for lack of a date column or for an
    // empty cell.
    const QString zero = u"1899-12-30 00:00:00"_s;
    QTest::newRow("virgola") << "email,data\nA@X.IT,15/03/2005\n"_ba
                             << QStringList{u"a@x.it|x.it|2005-03-15 00:00:00|1"_s};
    // The quoted "Rossi; Mario" must stay one cell: split in two, it would move the address out of
    // column 1.
    QTest::newRow("punto e virgola, BOM, CR LF")
        << "\xEF\xBB\xBFNome;E-Mail;Attivo\r\n\"Rossi; Mario\";m@x.it;no\r\nVerdi;v@x.it;sì\r\n"_ba
        << QStringList{u"m@x.it|x.it|"_s + zero + u"|0"_s, u"v@x.it|x.it|"_s + zero + u"|1"_s};
    QTest::newRow("tabulazioni, data ISO") << "E-Mail\tData\tAbilitato\na@x.it\t2005-03-15\tfalse\n"_ba
                                           << QStringList{u"a@x.it|x.it|2005-03-15 00:00:00|0"_s};
    // Spaces around the address are dropped, and without a status column the subscriber is
    // enabled.
    QTest::newRow("terza colonna, celle vuote")
        << "nome,cognome,indirizzo,data\nMario,Rossi, m@x.it ,\n"_ba << QStringList{u"m@x.it|x.it|"_s + zero + u"|1"_s};
    QTest::newRow("virgolette raddoppiate e separatori")
        << "\"Nome, completo\",\"Note \"\"x\"\"\",Mail\n\"R, M\",\"a,\"\"b\"\"\",\"q@x.it\"\n"_ba
        << QStringList{u"q@x.it|x.it|"_s + zero + u"|1"_s};
    // These bytes are not valid UTF-8, so the file is read as Windows-1252, where 0xE8 is è.
    QTest::newRow("Windows-1252") << "Citt\xe0;e-mail\nForl\xec;f\xe8@x.it\n"_ba
                                  << QStringList{u"fè@x.it|x.it|"_s + zero + u"|1"_s};
    // Both lines name the same address, so one subscriber remains, with the 0 of the second. This
    // is why csv() compares nuovi with the number of subscribers and not of lines.
    QTest::newRow("ultima riga vince") << "email;attivo\na@x.it;1\nA@x.it;0\n"_ba
                                       << QStringList{u"a@x.it|x.it|"_s + zero + u"|0"_s};
}

// CSV files read by the import, the header skipped and each column where the header puts it.
void TestImportazioneAnteprima::csv()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, dopo);
    DatabaseProva db;
    const QString percorso = scrivi(db, file);
    const Anteprima a = CalcolaAnteprima(db.percorso, percorso);
    QCOMPARE(a.formato.tipo, TipoFormato::Csv);
    QCOMPARE(a.totaleScartate(), 0);
    ImportaFile(db.percorso, percorso);
    QCOMPARE(db.iscritti(), dopo);
    QCOMPARE(a.nuovi, dopo.size());
}

void TestImportazioneAnteprima::saltaNonValide()
{
    DatabaseProva db;
    const QString percorso =
        scrivi(db, "a@x.it\t01/01/2005\t\n" + indirizzoLungo(129) + "\t\nb@x.it\tboh\t\nc@x.it\t\n");
    OpzioniImportazione salta;
    salta.saltaNonValide = true;
    ImportaFile(db.percorso, percorso, salta);
    QCOMPARE(db.iscritti(),
             QStringList({u"a@x.it|x.it|2005-01-01 00:00:00|1"_s, u"c@x.it|x.it|1899-12-30 00:00:00|1"_s}));

    // In CSV as well, a bad date stops the import before anything is written unless skipped.
    DatabaseProva vuoto;
    const QString csv = scrivi(vuoto, "email;data\na@x.it;01/01/2005\nb@x.it;boh\n");
    try {
        ImportaFile(vuoto.percorso, csv);
        // Reached only when the import throws nothing, which fails the test.
        QFAIL("no error");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), NumeroErrore::TipoNonCorrispondente);
        QVERIFY2(e.descrizione().contains(u"Riga 3"_s), qPrintable(e.descrizione()));
    }
    QCOMPARE(vuoto.iscritti(), QStringList());
    ImportaFile(vuoto.percorso, csv, salta);
    QCOMPARE(vuoto.iscritti(), QStringList{u"a@x.it|x.it|2005-01-01 00:00:00|1"_s});
}

void TestImportazioneAnteprima::csvSenzaColonnaEmail()
{
    DatabaseProva db;
    const QString percorso = scrivi(db, "nome,contatto\nMario,m@x.it\n");
    // The preview does not throw for a missing address column: it returns the columns found and no
    // new addresses, so a caller can still have one chosen. The import refuses the file.
    const Anteprima a = CalcolaAnteprima(db.percorso, percorso);
    QCOMPARE(a.formato.colonne, QStringList({u"nome"_s, u"contatto"_s}));
    QCOMPARE(a.formato.colonnaEmail, -1);
    QCOMPARE(a.nuovi, 0);
    try {
        ImportaFile(db.percorso, percorso);
        QFAIL("no error");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), NumeroErrore::FormatoFileNonValido);
        QVERIFY2(e.descrizione().contains(u"colonne trovate: nome, contatto"_s), qPrintable(e.descrizione()));
    }
    // The column picked by the user.
    OpzioniImportazione opzioni;
    // Counted from 0, so 1 is the column "contatto".
    opzioni.colonnaEmail = 1;
    QCOMPARE(CalcolaAnteprima(db.percorso, percorso, opzioni).nuovi, 1);
    ImportaFile(db.percorso, percorso, opzioni);
    QCOMPARE(db.iscritti(), QStringList{u"m@x.it|x.it|1899-12-30 00:00:00|1"_s});
}

void TestImportazioneAnteprima::rapporto_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("atteso");
    QTest::newRow("UTF-8") << "a@x.it\t\nForlì\t\r\n\r\nc@x.it\t1/1/05 x\tresto\n"_ba
                           << "2\tindirizzo non valido\tForlì\t\n3\triga vuota\t\n"
                              "4\tdata non valida\tc@x.it\t1/1/05 x\tresto\n"_ba;
    // The BOM is copied to the report. In the expected bytes it is a literal of its own because a
    // hex escape takes in the hex digits after it, and the line number 1 is one.
    QTest::newRow("UTF-8 con BOM") << "\xEF\xBB\xBFsenza tab\n"_ba
                                   << "\xEF\xBB\xBF"
                                      "1\tsenza tabulazione\tsenza tab\n"_ba;
    QTest::newRow("Windows-1252") << "a@x.it\t\nForl\xec\t\n"_ba
                                  << "2\tindirizzo non valido\tForl\xec\t\n"_ba;
    // The line has no newline at its end and is still read; the report adds one. The _ba suffix
    // keeps the zero bytes, at which a plain C string would stop.
    QTest::newRow("UTF-16") << "\xFF\xFEx\0\t\0"_ba
                            << "\xFF\xFE"
                               "1\0\t\0i\0n\0d\0i\0r\0i\0z\0z\0o\0 \0n\0o\0n\0 \0v\0"
                               "a\0l\0i\0d\0o\0\t\0x\0\t\0\n\0"_ba;
    QTest::newRow("nessuna riga scartata") << "a@x.it\t\n"_ba << QByteArray();
}

// The report of the lines left out: number, reason and the line as read, in the file's own encoding.
void TestImportazioneAnteprima::rapporto()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, atteso);
    DatabaseProva db;
    const QString percorso = scrivi(db, file);
    const QString scartate = db.file(u"scartate.txt"_s);
    // The preview itself writes the report when given this fourth argument; no import is run.
    CalcolaAnteprima(db.percorso, percorso, {}, scartate);
    QCOMPARE(DatabaseProva::Contenuto(scartate), atteso);
}

void TestImportazioneAnteprima::confiniDeiBlocchi_data()
{
    QTest::addColumn<QByteArray>("taglio"); // what straddles the end of the first MiB read
    QTest::newRow("lettera di due byte") << "\xC3\xA0"_ba;
    QTest::newRow("lettera di quattro byte") << "\xF0\x9F\x98\x80"_ba;
    QTest::newRow("CR LF") << "\r\n"_ba;
}

// The file is read a MiB at a time: a character or a line end cut by the block's end is read whole.
void TestImportazioneAnteprima::confiniDeiBlocchi()
{
    QFETCH(QByteArray, taglio);
    QByteArray file;
    // Short good lines until at most 100 bytes of the first MiB are left. The padding below fills
    // that gap, which is small enough to keep its address under 128 characters.
    for (int i = 0; file.size() < (1 << 20) - 100; ++i)
        file += "u" + QByteArray::number(i) + "@x.it\t\n";
    // A line that ends one byte before the block's end, or its line end straddles it.
    const QByteArray fine = taglio == "\r\n" ? "\t"_ba : "\t\n"_ba;
    // The 11 are the bytes of "ultimo" and "@y.it". The padding brings everything before taglio to
    // 1048575 bytes, so taglio starts on the last byte of the first block and the rest of it falls
    // in the second.
    const QByteArray riempimento((1 << 20) - 1 - file.size() - 11 - fine.size(), 'r');
    // The last line has no @, which leaves it out without stopping the import: ImportaFile below
    // runs without saltaNonValide.
    file += "ultimo" + riempimento + "@y.it" + fine + taglio + "z, senza chiocciola\t\n";
    QCOMPARE(file.indexOf(taglio), (1 << 20) - 1);
    DatabaseProva db;
    const QString percorso = scrivi(db, file);
    const Anteprima a = CalcolaAnteprima(db.percorso, percorso);
    ImportaFile(db.percorso, percorso);
    QCOMPARE(a.nuovi, db.sql(u"SELECT count(*) FROM UTENTI"_s)[0][0].toLongLong());
    // Each line of this file ends in a newline, so a line end lost or read twice at the cut would
    // change the count.
    QCOMPARE(a.righeLette, file.count('\n'));
    // The last line, the only one left out, as it was written.
    QCOMPARE(a.totaleScartate(), 1);
    // A CR LF at the cut closes the line before, while a letter there is the first character of
    // the last line.
    const QString ultima = QString::fromUtf8(taglio == "\r\n" ? QByteArray() : taglio) + u"z, senza chiocciola\t"_s;
    QCOMPARE(a.esempiScartate.at(0).testo, ultima);
}

void TestImportazioneAnteprima::fileNonImportabili_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("dimensione"); // grown sparse to this size when not 0
    QTest::addColumn<int>("numero");
    // The good line at the end does not save the file. "ELF" is a separate literal since its E
    // would otherwise be read as part of the hex escape.
    QTest::newRow("binario") << "\x7F"
                                "ELF\x02\x01\x01\0\0\0a@x.it\t\n"_ba
                             << qint64(0) << NumeroErrore::FormatoFileNonValido;
    QTest::newRow("troppo grande") << "a@x.it\t\n"_ba << DimensioneMassimaImportazione + 1
                                   << NumeroErrore::FormatoFileNonValido;
}

void TestImportazioneAnteprima::fileNonImportabili()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, dimensione);
    QFETCH(int, numero);
    DatabaseProva db;
    const QString percorso = scrivi(db, file);
    if (dimensione > 0)
        QVERIFY(QFile::resize(percorso, dimensione));
    try {
        CalcolaAnteprima(db.percorso, percorso);
        QFAIL("no error");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), numero);
        // Both cases carry the same error number, and the message must also name the file.
        QVERIFY2(e.descrizione().contains(percorso), qPrintable(e.descrizione()));
    }
}

// This main creates a QCoreApplication, so no display is needed. The .moc is included below
// because the Q_OBJECT class is declared in a .cpp and not in a header.
QTEST_GUILESS_MAIN(TestImportazioneAnteprima)
#include "test_importazione_anteprima.moc"
