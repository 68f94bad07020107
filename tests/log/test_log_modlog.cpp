/*
 * Checks a plain-text send log kept in one folder: the path it gets, the bytes each entry adds,
 * and how it is deleted and shown to the user. It also covers EmailValida, which tidies an address
 * while judging it. Tests that touch the disk build a fresh QTemporaryDir, write through ModLog
 * and compare the raw bytes read back, so line ends and encoding are part of the result. They
 * share no state and can run in any order.
 */
#include "log/modlog.h"

#include "interazionescriptata.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

class TestModLog : public QObject
{
    Q_OBJECT

private:
    // Gives an empty array both for a file that cannot be opened and for an empty one, so a match
    // with non-empty bytes also shows that the file exists. It opens without the Text flag, which
    // leaves "\r\n" untranslated.
    static QByteArray leggi(const QString& percorso)
    {
        QFile f(percorso);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void fileLog_data();
    void fileLog();
    void voceSuLogMancante();
    void cartellaConSpaziAgliEstremi();
    void vociInOrdine();
    void testoAccentatoInUtf8();
    void cartellaNonScrivibile_data();
    void cartellaNonScrivibile();
    void cancellaLog();
    void visualizzaLog_data();
    void visualizzaLog();
    void emailValida_data();
    void emailValida();
};

void TestModLog::fileLog_data()
{
    QTest::addColumn<QString>("cartella");
    QTest::addColumn<QString>("atteso");
    // This row and the next expect the same path: a separator is added only where the folder lacks
    // one.
    QTest::newRow("senza separatore") << u"/dati/lista"_s << u"/dati/lista/invio.txt"_s;
    QTest::newRow("con separatore") << u"/dati/lista/"_s << u"/dati/lista/invio.txt"_s;
    // Blanks belong to the folder's name: trimming them would name another folder.
    QTest::newRow("spazi attorno") << u"  /dati/lista "_s << u"  /dati/lista /invio.txt"_s;
}

void TestModLog::fileLog()
{
    QFETCH(QString, cartella);
    QFETCH(QString, atteso);
    QCOMPARE(ModLog(cartella).FileLog(), atteso);
}

void TestModLog::voceSuLogMancante()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const ModLog log(dir.path());
    QVERIFY(!QFile::exists(log.FileLog()));

    // The semicolon becomes a line end, the entry's own "\r\n" is kept, and one more closes the
    // entry: "a;b\r\n" is stored as "a", "b" and an empty line.
    log.AggiungiLog(u"a;b\r\n"_s);
    QCOMPARE(leggi(log.FileLog()), QByteArray("a\r\nb\r\n\r\n"));
}

void TestModLog::cartellaConSpaziAgliEstremi()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString cartella = dir.filePath(u" lista "_s);
    QVERIFY(QDir().mkdir(cartella));

    ModLog(cartella).AggiungiLog(u"voce"_s);
    // The path is put together by hand instead of taken from FileLog(), so a folder name trimmed
    // for both writing and reading could not go unnoticed.
    QCOMPARE(leggi(cartella + u"/invio.txt"_s), QByteArray("voce\r\n"));
}

void TestModLog::vociInOrdine()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const ModLog log(dir.path());

    log.AggiungiLog(u"Lettura impostazioni...\r\n"_s);
    log.AggiungiLog(u"BCC:\r\n"_s);
    log.AggiungiLog(u"a@b.it;c@d.it"_s);
    // A null entry still writes its closing line end: it is the lone "\r\n" between the addresses
    // and the last entry.
    log.AggiungiLog(QString());
    log.AggiungiLog(u"email inviata.\r\n\r\n"_s);
    QCOMPARE(leggi(log.FileLog()), QByteArray("Lettura impostazioni...\r\n\r\n"
                                              "BCC:\r\n\r\n"
                                              "a@b.it\r\nc@d.it\r\n"
                                              "\r\n"
                                              "email inviata.\r\n\r\n\r\n"));
}

void TestModLog::testoAccentatoInUtf8()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const ModLog log(dir.path());

    log.AggiungiLog(u"1° gruppo: già;città €"_s);
    // The degree sign, the accented letters and the euro sign take two or three bytes in UTF-8, so
    // a log written in a single-byte encoding would not match.
    QCOMPARE(leggi(log.FileLog()), QString(u"1° gruppo: già\r\ncittà €\r\n"_s).toUtf8());
}

void TestModLog::cartellaNonScrivibile_data()
{
    QTest::addColumn<QString>("sottocartella");
    QTest::addColumn<bool>("soloLettura");
    QTest::newRow("cartella mancante") << u"mancante"_s << false;
    QTest::newRow("un file al posto della cartella") << u"file.txt"_s << false;
    QTest::newRow("cartella in sola lettura") << u"bloccata"_s << true;
}

void TestModLog::cartellaNonScrivibile()
{
    QFETCH(QString, sottocartella);
    QFETCH(bool, soloLettura);
    // Permission bits do not stop root, so the entry would be written and the check for a missing
    // log would fail.
    if (soloLettura && ::geteuid() == 0)
        QSKIP("root writes into read-only folders");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString cartella = dir.filePath(sottocartella);
    // With a plain file where the folder should be, nothing can exist below that path. The
    // "mancante" row needs no preparation at all.
    if (sottocartella == u"file.txt"_s) {
        QFile f(cartella);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (soloLettura) {
        QVERIFY(QDir().mkdir(cartella));
        // Execute permission stays so that the exists() check below can look inside the folder.
        // Without it the check would pass whatever had been written.
        QVERIFY(QFile::setPermissions(cartella, QFile::ReadOwner | QFile::ExeOwner));
    }
    const ModLog log(cartella);

    log.AggiungiLog(u"persa\r\n"_s);
    QVERIFY(!QFile::exists(log.FileLog()));

    // The failure is not remembered: once the folder can be written, the next entry lands.
    if (sottocartella == u"mancante"_s) {
        QVERIFY(QDir().mkdir(cartella));
        log.AggiungiLog(u"scritta\r\n"_s);
        QCOMPARE(leggi(log.FileLog()), QByteArray("scritta\r\n\r\n"));
    }
    // The owner gets write permission back before QTemporaryDir removes the tree at the end of the
    // scope.
    if (soloLettura)
        QFile::setPermissions(cartella, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestModLog::cancellaLog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const ModLog log(dir.path());

    log.CancellaLog(); // nothing to delete: no complaint
    QVERIFY(!QFile::exists(log.FileLog()));

    log.AggiungiLog(u"primo invio"_s);
    log.CancellaLog();
    QVERIFY(!QFile::exists(log.FileLog()));
    // After a deletion the next entry starts a new file: only "secondo invio" is found, with
    // nothing left of "primo invio".
    log.AggiungiLog(u"secondo invio"_s);
    QCOMPARE(leggi(log.FileLog()), QByteArray("secondo invio\r\n"));

    // Here the folder itself is missing. Nothing is compared: the call only has to return.
    ModLog(dir.filePath(u"mancante"_s)).CancellaLog();
}

void TestModLog::visualizzaLog_data()
{
    QTest::addColumn<bool>("esiste");
    QTest::addColumn<bool>("apribile");
    QTest::addColumn<bool>("aperto");
    QTest::addColumn<bool>("avviso"); // a box with the path, to open the log by hand
    QTest::newRow("log presente") << true << true << true << false;
    QTest::newRow("nessun invio ancora") << false << true << false << false;
    // The log is there but opening it fails: the attempt is still recorded, and a box appears as
    // well.
    QTest::newRow("nessun programma associato") << true << false << true << true;
}

void TestModLog::visualizzaLog()
{
    QFETCH(bool, esiste);
    QFETCH(bool, apribile);
    QFETCH(bool, aperto);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const ModLog log(dir.path());
    if (esiste)
        log.AggiungiLog(u"fine gruppo\r\n"_s);
    InterazioneScriptata interazione;
    // The scripted answer must be set before VisualizzaLog, which receives this object in place of
    // a real user.
    interazione.risorseApribili(apribile);

    log.VisualizzaLog(interazione);

    QFETCH(bool, avviso);
    QCOMPARE(interazione.richieste().size(), avviso ? 1 : 0);
    if (avviso)
        QCOMPARE(interazione.ultima().testo, log.FileLog() + u": nessun programma associato a questo tipo di file!"_s);
    if (aperto)
        QCOMPARE(interazione.risorseAperte(), QList<QUrl>{QUrl::fromLocalFile(log.FileLog())});
    else
        QVERIFY(interazione.risorseAperte().isEmpty());
}

void TestModLog::emailValida_data()
{
    QTest::addColumn<QString>("indirizzo");
    QTest::addColumn<bool>("valida");
    QTest::addColumn<QString>("riscritto");

    QTest::newRow("semplice") << u"mario@rossi.it"_s << true << u"mario@rossi.it"_s;
    QTest::newRow("spazi prima, dentro e dopo") << u"  ma rio @ ros si.it  "_s << true << u"mario@rossi.it"_s;
    QTest::newRow("solo spazi") << u"    "_s << false << QString();
    QTest::newRow("vuoto") << QString() << false << QString();
    QTest::newRow("niente prima della chiocciola") << u"@rossi.it"_s << true << u"@rossi.it"_s;
    QTest::newRow("senza chiocciola") << u"mario.rossi.it"_s << false << u"mario.rossi.it"_s;
    QTest::newRow("niente dopo la chiocciola") << u"mario@"_s << false << u"mario@"_s;
    QTest::newRow("niente dopo la chiocciola se non spazi") << u"mario@  "_s << false << u"mario@"_s;
    QTest::newRow("dominio che inizia col punto") << u"mario@.it"_s << true << u"mario@.it"_s;
    QTest::newRow("niente dopo il primo punto") << u"mario@rossi."_s << false << u"mario@rossi."_s;
    QTest::newRow("punto finale dopo altri punti") << u"mario@a.b."_s << true << u"mario@a.b."_s;
    QTest::newRow("punto solo prima della chiocciola") << u"mario.rossi@it"_s << false << u"mario.rossi@it"_s;
    QTest::newRow("seconda chiocciola ammessa") << u"a@b@c.it"_s << true << u"a@b@c.it"_s;
    QTest::newRow("tabulazione non e' uno spazio") << u"\tmario@rossi.it\t"_s << true << u"\tmario@rossi.it\t"_s;
    QTest::newRow("tabulazione dopo il punto") << u"mario@rossi.\t"_s << true << u"mario@rossi.\t"_s;
    QTest::newRow("spazio dopo il punto") << u"mario@rossi. "_s << false << u"mario@rossi."_s;
    QTest::newRow("caratteri qualsiasi") << u"è;ù@à.ò"_s << true << u"è;ù@à.ò"_s;
}

void TestModLog::emailValida()
{
    QFETCH(QString, indirizzo);
    QFETCH(bool, valida);
    QFETCH(QString, riscritto);

    // This comparison comes first because EmailValida rewrites its argument in place; the next one
    // looks at what it left there.
    QCOMPARE(EmailValida(indirizzo), valida);
    QCOMPARE(indirizzo, riscritto);
}

QTEST_GUILESS_MAIN(TestModLog)
#include "test_log_modlog.moc"
