/*
 * Checks how mail settings travel between an INI file, the values used for sending and the fields
 * of the settings dialog. Each test starts with an empty folder made by init, plants values
 * through a separate QSettings or through the store, and compares what LeggiImpostazioni,
 * CaricaCampi and SalvaCampi make of the same keys. The two readers follow different rules: the
 * sending path trims the text and reduces the year to a group size, while the dialog path shows
 * the text as stored. initTestCase has to run before any QSettings is used, because it redirects
 * the user's configuration folder and disables the keyring for the whole process.
 */
#include "settings/impostazioni.h"
#include "settings/portachiavi.h"

#include "portachiaviprova.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Every character a user can type on an Italian keyboard.
QString TastieraItaliana()
{
    // The 95 printable ASCII characters, 0x20 to 0x7E, come first; the loop stops before 0x7F,
    // which is the DEL control. The 18 accented letters and signs follow.
    QString testo;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        testo.append(QChar(c));
    return testo + u"àèéìòùç°§£€ÀÈÉÌÒÙÇ"_s;
}

// The 256 characters of Windows-1252, the five undefined codes as C1 controls.
QString TuttoCp1252()
{
    // Built in code order, so the index of a character is its Windows-1252 code: 128 from ASCII,
    // 32 from the literal for 0x80 to 0x9F, 96 from the last loop.
    QString testo;
    for (char16_t c = 0; c < 0x80; ++c)
        testo.append(QChar(c));
    // Each \xC2 pair is the UTF-8 form of one C1 control, such as U+0081. Dropping one would shift
    // every later character away from its code.
    testo += QString::fromUtf8("€\xC2\x81‚ƒ„…†‡ˆ‰Š‹Œ\xC2\x8DŽ\xC2\x8F\xC2\x90‘’“”•–—˜™š›œ\xC2\x9DžŸ");
    // The counter is wider than a byte, so it can pass 0xFF and end the loop.
    for (char16_t c = 0xA0; c <= 0xFF; ++c)
        testo.append(QChar(c));
    return testo;
}

// Returns the nine permission bits, or -1 when stat fails. No real mode equals -1, so a missing
// file fails a comparison with 0600 instead of passing by chance.
int Modo(const QString& percorso)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(percorso).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 0777);
}

} // namespace

class TestImpostazioni : public QObject
{
    Q_OBJECT

private:
    // Valid only after init has made the folder, and different for every test and data row. It
    // only builds the name; the file appears at the first write.
    QString percorso() const { return m_cartella->filePath(u"impostazioni.ini"_s); }
    // What the file holds under a key, read by a QSettings of its own; a null QVariant when missing.
    QVariant valoreNelFile(const QString& chiave) const
    {
        // The slash makes SETUP the INI section, the same one the store writes to, so tests pass
        // bare keys such as "NUM".
        return QSettings(percorso(), QSettings::IniFormat).value(u"SETUP/"_s + chiave);
    }
    void scriviNelFile(const QString& chiave, const QString& valore)
    {
        // The local QSettings writes its changes out when it is destroyed, so the value is on disk
        // before the caller opens a store on the same path.
        QSettings s(percorso(), QSettings::IniFormat);
        s.setValue(u"SETUP/"_s + chiave, valore);
    }

    // One folder for the whole run, since the environment variable set in initTestCase keeps
    // pointing to it.
    QTemporaryDir m_configUtente;
    // Held by pointer so that init can replace it; destroying the old object deletes its folder
    // and all the files in it.
    std::unique_ptr<QTemporaryDir> m_cartella;

private Q_SLOTS:
    void initTestCase();
    void init();

    void numeroDestinatari_data();
    void numeroDestinatari();
    void chiaviMancanti();
    void letturaTaglia_data();
    void letturaTaglia();
    void passwordTagliataSoloInLettura();
    void codifica_data();
    void codifica();
    void codificaTastieraItaliana();
    void codificaNelFile_data();
    void codificaNelFile();
    void caricaCampiAnno_data();
    void caricaCampiAnno();
    void caricaCampiComeSalvati();
    void salvaCampi();
    void permessiFile_data();
    void permessiFile();
    void archivioUtente();
    void fileNonScrivibile();
    void fileNonLeggibile();
    void senzaPortachiavi();
    void portachiaviNonRaggiungibile();
    void testoDovePassword_data();
    void testoDovePassword();
};

void TestImpostazioni::initTestCase()
{
    // The user's own store must be looked for here, not in the real home: QSettings reads the
    // variable once, before its first use.
    QVERIFY(m_configUtente.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configUtente.path()));
    // Passwords go to the file, never to the user's keyring.
    PortachiaviProva::nessunPortachiavi();
}

// Qt Test calls this before each test function and before each data row, so no row sees a file
// left by another.
void TestImpostazioni::init()
{
    m_cartella = std::make_unique<QTemporaryDir>();
    QVERIFY(m_cartella->isValid());
}

// The rows pin a rule on the last two characters: 1 to 99 is taken as it is, zero becomes 1, and
// whatever does not read as a non-negative number gives 10. So "2000" ends in "00" and gives 1,
// "2x05" ends in "05" and gives 5, "20x5" ends in "x5" and gives 10.
void TestImpostazioni::numeroDestinatari_data()
{
    QTest::addColumn<QString>("num");
    QTest::addColumn<int>("gruppo");
    QTest::newRow("2010") << u"2010"_s << 10;
    QTest::newRow("2099") << u"2099"_s << 99;
    QTest::newRow("2000 dà 1") << u"2000"_s << 1;
    QTest::newRow("una cifra") << u"7"_s << 7;
    QTest::newRow("due cifre con zero") << u"07"_s << 7;
    QTest::newRow("vuoto") << QString() << 10;
    QTest::newRow("lettere") << u"abc"_s << 10;
    QTest::newRow("lettera prima delle ultime due") << u"2x05"_s << 5;
    QTest::newRow("lettera tra le ultime due") << u"20x5"_s << 10;
    QTest::newRow("negativo") << u"-5"_s << 10;
    QTest::newRow("segno più") << u"+5"_s << 5;
    QTest::newRow("spazio davanti") << u" 7"_s << 7;
    QTest::newRow("spazio dopo") << u"7 "_s << 7;
    QTest::newRow("solo spazio") << u" "_s << 10;
    QTest::newRow("zero") << u"0"_s << 1;
    // These are the Arabic-Indic digits for 25. A conversion that accepted every Unicode digit
    // would return 25 here instead of the fallback.
    QTest::newRow("cifre non latine") << u"٢٥"_s << 10;
}

void TestImpostazioni::numeroDestinatari()
{
    QFETCH(QString, num);
    QFETCH(int, gruppo);
    // The cast is needed because QCOMPARE takes two values of the same type, and the column holds
    // an int.
    QCOMPARE(NumeroDestinatariDa(num), qint16(gruppo));

    // The same rule on the way through the store.
    ArchivioImpostazioni archivio(percorso());
    archivio.scrivi(u"NUM"_s, num);
    QCOMPARE(LeggiImpostazioni(archivio).NumeroDestinatari, qint16(gruppo));
}

void TestImpostazioni::chiaviMancanti()
{
    // The store is const and its file does not exist: both readers must work from defaults without
    // writing anything.
    const ArchivioImpostazioni archivio(percorso());
    const ImpostazioniPosta impostazioni = LeggiImpostazioni(archivio);
    QCOMPARE(impostazioni.Server, QString());
    QCOMPARE(impostazioni.Mittente, QString());
    QCOMPARE(impostazioni.Utente, QString());
    QCOMPARE(impostazioni.Password, QString());
    QCOMPARE(impostazioni.NumeroDestinatari, qint16(10));
    QVERIFY2(!QFile::exists(percorso()), "reading must not create the file");

    CampiImpostazioni campi;
    CaricaCampi(archivio, campi);
    QCOMPARE(campi.server, QString());
    QCOMPARE(campi.mittente, QString());
    QCOMPARE(campi.utente, QString());
    QCOMPARE(campi.password, QString());
    // A missing NUM counts as 2010, which agrees with the 10 recipients above. An empty NUM is
    // another case: there the date stays as it was, as the "vuoto" row of caricaCampiAnno shows.
    QCOMPARE(campi.gruppo, QDate(2010, 1, 1));
}

// Only U+0020 is removed, and only at the two ends. In " \tx\t " the outer spaces go and the tabs
// stop the trimming, so "\tx\t" is left; a general whitespace trim would fail these rows.
void TestImpostazioni::letturaTaglia_data()
{
    QTest::addColumn<QString>("memorizzato");
    QTest::addColumn<QString>("letto");
    QTest::newRow("spazi attorno") << u"  smtp.example.it "_s << u"smtp.example.it"_s;
    QTest::newRow("spazi interni restano") << u" a b "_s << u"a b"_s;
    QTest::newRow("tabulazioni restano") << u"\tsmtp.example.it\t"_s << u"\tsmtp.example.it\t"_s;
    QTest::newRow("spazio oltre la tabulazione") << u" \tx\t "_s << u"\tx\t"_s;
    QTest::newRow("solo spazi") << u"   "_s << QString();
    QTest::newRow("spazio non separabile resta") << u"\u00A0x"_s << u"\u00A0x"_s;
}

void TestImpostazioni::letturaTaglia()
{
    QFETCH(QString, memorizzato);
    QFETCH(QString, letto);
    QCOMPARE(TogliSpazi(memorizzato), letto);

    // The same text goes under three plain keys and, scrambled, under the password key, so one
    // read shows both how trimming works and where it is not applied to clear text.
    scriviNelFile(u"STMP"_s, memorizzato);
    scriviNelFile(u"FROM"_s, memorizzato);
    scriviNelFile(u"USR"_s, memorizzato);
    scriviNelFile(u"PSW"_s, Codifica(memorizzato));
    const ArchivioImpostazioni archivio(percorso());
    const ImpostazioniPosta impostazioni = LeggiImpostazioni(archivio);
    QCOMPARE(impostazioni.Server, letto);
    QCOMPARE(impostazioni.Mittente, letto);
    QCOMPARE(impostazioni.Utente, letto);
    // The clear password's spaces scramble to soft hyphens: only the scrambled form is trimmed.
    QCOMPARE(impostazioni.Password, memorizzato);
}

void TestImpostazioni::passwordTagliataSoloInLettura()
{
    // The soft hyphen scrambles to a space: the send path loses it, the dialog shows it.
    const QString password = u"\u00ADsegreto\u00AD"_s;
    // Confirms the premise of the test: the stored form really begins with a space, which is what
    // the sending path will trim.
    QVERIFY(Codifica(password).startsWith(u' '));
    scriviNelFile(u"PSW"_s, Codifica(password));

    const ArchivioImpostazioni archivio(percorso());
    // The stored text is a space, seven scrambled letters and a space. Trimming before
    // unscrambling drops both ends, so nine characters become seven.
    QCOMPARE(LeggiImpostazioni(archivio).Password, u"segreto"_s);
    CampiImpostazioni campi;
    CaricaCampi(archivio, campi);
    QCOMPARE(campi.password, password);
}

// The second column says whether every single character must change. For the empty text that holds
// trivially, since there is nothing to loop over.
void TestImpostazioni::codifica_data()
{
    QTest::addColumn<QString>("testo");
    QTest::addColumn<bool>("cambiaOgniCarattere");
    QTest::newRow("vuoto") << QString() << true;
    QTest::newRow("ascii") << u"Password1!"_s << true;
    QTest::newRow("tastiera italiana") << TastieraItaliana() << true;
    QTest::newRow("tutto windows-1252") << TuttoCp1252() << true;
    QTest::newRow("euro e accenti") << u"€uro-àèìòù"_s << true;
    // Outside the set a character stays as it is, and the round trip still holds.
    QTest::newRow("fuori dall'insieme") << u"ł€\U0001F600x"_s << false;
}

void TestImpostazioni::codifica()
{
    QFETCH(QString, testo);
    QFETCH(bool, cambiaOgniCarattere);
    const QString codificato = Codifica(testo);
    // The equal length is checked first because the loop below indexes both strings with the same
    // i; a failed QCOMPARE leaves the function before any access out of range.
    QCOMPARE(codificato.size(), testo.size());
    // One function serves both directions: applying it twice must give the original text back.
    QCOMPARE(Codifica(codificato), testo);
    if (cambiaOgniCarattere) {
        for (qsizetype i = 0; i < testo.size(); ++i)
            QVERIFY2(codificato.at(i) != testo.at(i), qPrintable(u"carattere "_s + QString::number(i)));
    }
}

void TestImpostazioni::codificaTastieraItaliana()
{
    const QString tastiera = TastieraItaliana();
    for (const QChar c : tastiera) {
        // Each character is scrambled alone. A space in the result could be trimmed away on
        // reading when it falls at either end, so no key on the keyboard may produce one, nor a
        // NUL.
        const QChar codificato = Codifica(QString(c)).at(0);
        QVERIFY2(codificato != u' ' && codificato != QChar(0), qPrintable(QString(c)));
    }
    // The scrambled form of € is CR, which the store must keep.
    QCOMPARE(Codifica(u"€"_s), u"\r"_s);
}

void TestImpostazioni::codificaNelFile_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("euro e accenti") << u"Pàssw€rd-èéìòùç°§£ÀÈ"_s;
    // This text begins with NUL and ends with U+00FF, so trimming takes nothing off. The soft
    // hyphen at index 173 scrambles to a space, but an inner one, which has to survive.
    QTest::newRow("tutto windows-1252") << TuttoCp1252();
}

void TestImpostazioni::codificaNelFile()
{
    QFETCH(QString, password);
    {
        // The inner scope destroys this store before the file is checked, so the checks do not
        // depend on an object that is still open.
        ArchivioImpostazioni archivio(percorso());
        CampiImpostazioni campi;
        campi.password = password;
        // SalvaCampi returns an optional error, so the negation means that the save succeeded.
        QVERIFY(!SalvaCampi(archivio, campi));
    }
    const QString memorizzato = valoreNelFile(u"PSW"_s).toString();
    // Saving trims the clear password first and scrambles it afterwards, the reverse of the
    // reading order.
    QCOMPARE(memorizzato, Codifica(TogliSpazi(password)));

    // A store opened afresh gives the password back, control characters and all.
    const ArchivioImpostazioni archivio(percorso());
    QCOMPARE(LeggiImpostazioni(archivio).Password, TogliSpazi(password));
    CampiImpostazioni campi;
    CaricaCampi(archivio, campi);
    QCOMPARE(campi.password, TogliSpazi(password));
}

// The year rule has edges: 0 to 29 belong to the 2000s, 30 to 99 to the 1900s, 1601 to 9999 are
// taken whole. The rest, such as 100 or 1600, leaves the field alone. The day and month become 1
// January.
void TestImpostazioni::caricaCampiAnno_data()
{
    QTest::addColumn<QString>("num");
    QTest::addColumn<QDate>("data");
    // The date a new CampiImpostazioni holds before loading. A row that expects it says that the
    // stored value was refused and the field not touched.
    const QDate iniziale(2005, 4, 5);
    QTest::newRow("quattro cifre") << u"2010"_s << QDate(2010, 1, 1);
    QTest::newRow("una cifra") << u"7"_s << QDate(2007, 1, 1);
    QTest::newRow("0") << u"0"_s << QDate(2000, 1, 1);
    QTest::newRow("29") << u"29"_s << QDate(2029, 1, 1);
    QTest::newRow("30") << u"30"_s << QDate(1930, 1, 1);
    QTest::newRow("99") << u"99"_s << QDate(1999, 1, 1);
    QTest::newRow("1601") << u"1601"_s << QDate(1601, 1, 1);
    QTest::newRow("9999") << u"9999"_s << QDate(9999, 1, 1);
    QTest::newRow("spazi attorno") << u" 2015 "_s << QDate(2015, 1, 1);
    QTest::newRow("1600") << u"1600"_s << iniziale;
    QTest::newRow("100") << u"100"_s << iniziale;
    QTest::newRow("10000") << u"10000"_s << iniziale;
    QTest::newRow("negativo") << u"-5"_s << iniziale;
    QTest::newRow("lettere") << u"abc"_s << iniziale;
    QTest::newRow("vuoto") << QString() << iniziale;
    // The whole text must be a number here. The sending path looks only at the last two
    // characters, so the two readers have to be changed separately.
    QTest::newRow("cifre e lettere") << u"20x5"_s << iniziale;
    // Too large for a 64-bit integer: the failed conversion must count as a refusal and not wrap
    // round to some valid year.
    QTest::newRow("enorme") << u"99999999999999999999"_s << iniziale;
}

void TestImpostazioni::caricaCampiAnno()
{
    QFETCH(QString, num);
    QFETCH(QDate, data);
    scriviNelFile(u"NUM"_s, num);
    CampiImpostazioni campi;
    // The store is a temporary that lives until the end of this statement, long enough because the
    // fields receive their own values.
    CaricaCampi(ArchivioImpostazioni(percorso()), campi);
    QCOMPARE(campi.gruppo, data);
}

void TestImpostazioni::caricaCampiComeSalvati()
{
    scriviNelFile(u"STMP"_s, u" smtp.example.it "_s);
    scriviNelFile(u"FROM"_s, u" lista@example.it"_s);
    scriviNelFile(u"USR"_s, u"utente "_s);
    // The space stands in front of the scrambled text. The dialog unscrambles it too, into a soft
    // hyphen, so three characters come back where "pw" has two.
    scriviNelFile(u"PSW"_s, u" "_s + Codifica(u"pw"_s));
    CampiImpostazioni campi;
    CaricaCampi(ArchivioImpostazioni(percorso()), campi);
    QCOMPARE(campi.server, u" smtp.example.it "_s);
    QCOMPARE(campi.mittente, u" lista@example.it"_s);
    QCOMPARE(campi.utente, u"utente "_s);
    QCOMPARE(campi.password, u"\u00ADpw"_s);
}

void TestImpostazioni::salvaCampi()
{
    CampiImpostazioni campi;
    // Two leading spaces and the last one go; the tab before the last space stays, as the stored
    // value below shows.
    campi.server = u"  smtp.example.it\t "_s;
    campi.mittente = u" lista@example.it "_s;
    campi.utente = QString();
    campi.password = u"  segreto "_s;
    // Only the year is stored. The 14 July is lost, "2025" is written, and the sending path reads
    // its last two digits as 25 recipients.
    campi.gruppo = QDate(2025, 7, 14);
    ArchivioImpostazioni archivio(percorso());
    QVERIFY(!SalvaCampi(archivio, campi));

    QCOMPARE(valoreNelFile(u"STMP"_s), QVariant(u"smtp.example.it\t"_s));
    QCOMPARE(valoreNelFile(u"FROM"_s), QVariant(u"lista@example.it"_s));
    // An empty string differs from the null QVariant that a missing key gives, so this proves that
    // the key was written.
    QCOMPARE(valoreNelFile(u"USR"_s), QVariant(QString(u""_s))); // written, empty
    const QString psw = valoreNelFile(u"PSW"_s).toString();
    // The ten typed characters lose three spaces before scrambling, which leaves the seven of
    // "segreto".
    QCOMPARE(psw.size(), 7);
    QCOMPARE(Codifica(psw), u"segreto"_s);
    QCOMPARE(valoreNelFile(u"NUM"_s), QVariant(u"2025"_s));

    const ImpostazioniPosta letto = LeggiImpostazioni(archivio);
    QCOMPARE(letto.Server, u"smtp.example.it\t"_s);
    QCOMPARE(letto.Password, u"segreto"_s);
    QCOMPARE(letto.NumeroDestinatari, qint16(25));
}

// The modes are octal. With -1 the store creates the file itself; with the others it finds one
// that is too open and has to tighten it.
void TestImpostazioni::permessiFile_data()
{
    QTest::addColumn<int>("modoIniziale"); // -1: no file yet
    QTest::newRow("file nuovo") << -1;
    QTest::newRow("file leggibile da tutti") << 0644;
    QTest::newRow("file scrivibile da tutti") << 0666;
}

void TestImpostazioni::permessiFile()
{
    QFETCH(int, modoIniziale);
    if (modoIniziale >= 0) {
        scriviNelFile(u"STMP"_s, u"smtp.example.it"_s);
        // chmod is needed because the mode of a file made by QSettings depends on the process
        // mask, while chmod sets exactly the bits given.
        QVERIFY(::chmod(QFile::encodeName(percorso()).constData(), static_cast<mode_t>(modoIniziale)) == 0);
    }
    // Even with nothing masked the file must not be created open to others.
    const mode_t maschera = ::umask(0);
    ArchivioImpostazioni archivio(percorso());
    archivio.scrivi(u"USR"_s, u"utente"_s);
    ::umask(maschera);
    // The mask belongs to the whole process, so it is put back before this check: a failed
    // QCOMPARE returns at once and would leave later tests running with mask 0.
    QCOMPARE(Modo(percorso()), 0600);
    archivio.scrivi(u"FROM"_s, u"lista@example.it"_s);
    // A second write must keep the mode as well, not only the one that created or tightened the
    // file.
    QCOMPARE(Modo(percorso()), 0600);
    // Tightening the mode must not cost the entries that the file already had.
    if (modoIniziale >= 0)
        QCOMPARE(valoreNelFile(u"STMP"_s), QVariant(u"smtp.example.it"_s));
    QCOMPARE(valoreNelFile(u"USR"_s), QVariant(u"utente"_s));
}

void TestImpostazioni::archivioUtente()
{
    // Built from the redirected configuration folder, so a store made without a path must end up
    // under the temporary folder and not in the real home.
    const QString atteso = m_configUtente.filePath(u"Nembrola/Nembrola.conf"_s);
    // That folder is shared by the whole run, so this holds only while no other test writes
    // through a store without a path.
    QVERIFY(!QFile::exists(atteso));
    {
        ArchivioImpostazioni archivio;
        QCOMPARE(archivio.percorsoFile(), atteso);
        archivio.scrivi(u"STMP"_s, u"smtp.example.it"_s);
    }
    QCOMPARE(Modo(atteso), 0600);
    QSettings file(atteso, QSettings::IniFormat);
    QCOMPARE(file.value(u"SETUP/STMP"_s), QVariant(u"smtp.example.it"_s));
    QCOMPARE(LeggiImpostazioni(ArchivioImpostazioni()).Server, u"smtp.example.it"_s);
}

void TestImpostazioni::fileNonScrivibile()
{
    // A regular file where the folder should be: no one, root included, can write there.
    const QString ostacolo = m_cartella->filePath(u"cartella"_s);
    {
        QFile f(ostacolo);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString percorsoIni = ostacolo + u"/impostazioni.ini"_s;
    // Opening a store on an impossible path must not throw: the constructor stands outside the try
    // block, and only the write is expected to fail.
    ArchivioImpostazioni archivio(percorsoIni);
    try {
        archivio.scrivi(u"STMP"_s, u"smtp.example.it"_s);
        QFAIL("the write must fail");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), 75);
        QVERIFY2(e.descrizione().contains(percorsoIni), qPrintable(e.descrizione()));
    }

    CampiImpostazioni campi;
    campi.server = u"smtp.example.it"_s;
    // The same failure arrives in two ways: scrivi throws it, SalvaCampi catches it and returns
    // it.
    const std::optional<Errore> errore = SalvaCampi(archivio, campi);
    QVERIFY(errore.has_value());
    QCOMPARE(errore->numero(), 75);
    // After the failure the store must not serve the value it could not write; a reader would take
    // it for saved.
    QCOMPARE(LeggiImpostazioni(archivio).Server, QString());

    // Once the way is clear the same store writes again.
    QVERIFY(QFile::remove(ostacolo));
    QVERIFY(QDir().mkpath(ostacolo));
    QVERIFY(!SalvaCampi(archivio, campi));
    QCOMPARE(LeggiImpostazioni(archivio).Server, u"smtp.example.it"_s);
    QCOMPARE(Modo(percorsoIni), 0600);
}

void TestImpostazioni::fileNonLeggibile()
{
    // A folder in place of the file cannot be read, by root either.
    QVERIFY(QDir().mkpath(percorso()));
    ArchivioImpostazioni archivio(percorso());
    // Unreadable is not the same as missing: a missing file gives defaults, while a file that
    // cannot be read throws on the sending path.
    QVERIFY_THROWS_EXCEPTION(Errore, LeggiImpostazioni(archivio));
    QVERIFY_THROWS_EXCEPTION(Errore, archivio.scrivi(u"STMP"_s, u"x"_s));

    // The dialog's load skips what it cannot read: the fields keep what they held.
    CampiImpostazioni campi;
    campi.server = u"prima"_s;
    CaricaCampi(archivio, campi);
    QCOMPARE(campi.server, u"prima"_s);
    // The initial date of the fields, not the 2010 used for a missing key, since nothing at all
    // was loaded.
    QCOMPARE(campi.gruppo, QDate(2005, 4, 5));
}

// Without a secret store the password goes to the file, scrambled as always, at once: the store's failure
// comes back in a few milliseconds, not after a bus time-out, and its text does not carry the password.
void TestImpostazioni::senzaPortachiavi()
{
    QElapsedTimer tempo;
    tempo.start();
    const Portachiavi::Esito lettura = Portachiavi(percorso()).leggi();
    // Kept in a variable so that the check and its message report the same measurement.
    const qint64 durataLettura = tempo.elapsed();
    QCOMPARE(lettura.stato, Portachiavi::Stato::NonRaggiungibile);
    QVERIFY2(durataLettura < 2000, qPrintable(QString::number(durataLettura) + u" ms"_s));

    ArchivioImpostazioni archivio(percorso());
    CampiImpostazioni campi;
    campi.password = u" Segreta-k9Q "_s;
    SalvataggioPassword esito;
    // One limit covers the save and the read together, so neither may wait for the bus.
    tempo.restart();
    QVERIFY(!SalvaCampi(archivio, campi, &esito));
    const ImpostazioniPosta letto = LeggiImpostazioni(archivio);
    QVERIFY2(tempo.elapsed() < 2000, qPrintable(QString::number(tempo.elapsed()) + u" ms"_s));

    QCOMPARE(esito.dove, DovePassword::File);
    // Our words for the user, the library's for the log.
    QCOMPARE(esito.errorePortachiavi, u"Il portachiavi del desktop non è disponibile."_s);
    QVERIFY(!esito.dettaglioPortachiavi.isEmpty());
    QVERIFY(!esito.dettaglioPortachiavi.contains(u"Segreta"_s));
    QCOMPARE(valoreNelFile(u"PSW"_s), QVariant(Codifica(u"Segreta-k9Q"_s)));
    // The marker is absent, not "0": it exists only while the password is entrusted to the
    // keyring.
    QCOMPARE(valoreNelFile(u"PORTACHIAVI"_s), QVariant());
    QCOMPARE(letto.Password, u"Segreta-k9Q"_s);
    QCOMPARE(letto.Conservazione, DovePassword::File);
    CaricaCampi(archivio, campi);
    QCOMPARE(campi.conservazione, DovePassword::File);
}

// The password was saved in a secret store that is not there now: nothing throws, the other settings are
// read, and a save that leaves the field empty keeps the password where it is.
void TestImpostazioni::portachiaviNonRaggiungibile()
{
    scriviNelFile(u"STMP"_s, u"smtp.esempio.it"_s);
    // An empty PSW with the marker at "1" is the state a successful save to the keyring leaves in
    // the file.
    scriviNelFile(u"PSW"_s, QString(u""_s));
    scriviNelFile(u"PORTACHIAVI"_s, u"1"_s);
    ArchivioImpostazioni archivio(percorso());
    const ImpostazioniPosta letto = LeggiImpostazioni(archivio);
    QCOMPARE(letto.Server, u"smtp.esempio.it"_s);
    QCOMPARE(letto.Password, QString());
    QCOMPARE(letto.Conservazione, DovePassword::PortachiaviNonRaggiungibile);

    CampiImpostazioni campi;
    CaricaCampi(archivio, campi);
    QCOMPARE(campi.password, QString());
    QCOMPARE(campi.conservazione, DovePassword::PortachiaviNonRaggiungibile);
    campi.server = u"altro.esempio.it"_s;
    SalvataggioPassword esito;
    // The field is empty because the password could not be read, not because the user cleared it.
    // Taking it for a deletion would remove the marker and lose the link to the stored password.
    QVERIFY(!SalvaCampi(archivio, campi, &esito));
    QCOMPARE(esito.dove, DovePassword::PortachiaviNonRaggiungibile);
    QCOMPARE(valoreNelFile(u"STMP"_s), QVariant(u"altro.esempio.it"_s));
    QCOMPARE(valoreNelFile(u"PORTACHIAVI"_s), QVariant(u"1"_s));
    QCOMPARE(valoreNelFile(u"PSW"_s), QVariant(QString(u""_s)));

    // A password in the file wins: written by another copy of the program, the store is not even asked.
    scriviNelFile(u"PSW"_s, Codifica(u"dal-file"_s));
    // The marker is still "1" at this point, so this shows that a non-empty PSW takes precedence
    // over it.
    const ImpostazioniPosta dalFile = LeggiImpostazioni(archivio);
    QCOMPARE(dalFile.Password, u"dal-file"_s);
    QCOMPARE(dalFile.Conservazione, DovePassword::File);
}

void TestImpostazioni::testoDovePassword_data()
{
    QTest::addColumn<DovePassword>("dove");
    QTest::addColumn<QString>("testo");
    QTest::newRow("nessuna") << DovePassword::Nessuna << u"Nessuna password salvata."_s;
    // The only text that includes the path. The test passes the same path for every row, so the
    // others also prove that they leave it out.
    QTest::newRow("file") << DovePassword::File
                          << u"Password conservata nel file delle impostazioni (leggibile solo dal proprietario): "
                             u"/home/io/.config/Nembrola/Nembrola.conf"_s;
    QTest::newRow("portachiavi") << DovePassword::Portachiavi << u"Password conservata nel portachiavi del desktop."_s;
    QTest::newRow("non raggiungibile") << DovePassword::PortachiaviNonRaggiungibile
                                       << u"Password conservata nel portachiavi del desktop, che ora non risponde."_s;
}

void TestImpostazioni::testoDovePassword()
{
    QFETCH(DovePassword, dove);
    // QTEST compares with the "testo" column of the current row, which is why that column is not
    // fetched above.
    QTEST(TestoDovePassword(dove, u"/home/io/.config/Nembrola/Nembrola.conf"_s), "testo");
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestImpostazioni)
#include "test_settings_impostazioni.moc"
