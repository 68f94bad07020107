#include "util/cartelladati.h"
#include "util/versione.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestCartellaDati : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opzioneDataDir_data();
    void opzioneDataDir();
    void opzioneVinceSullaCartellaEseguibile();
    void cartellaEseguibileScrivibile();
    void cartellaEseguibileInutilizzabile_data();
    void cartellaEseguibileInutilizzabile();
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
    const QString eseguibile = dir.filePath(caso);
    if (caso == u"file"_s) {
        QFile f(eseguibile);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (caso == u"installato"_s) {
        const QString leggimi = QDir(eseguibile).filePath(QString::fromUtf8(Versione::LeggimiInstallato));
        QVERIFY(QDir().mkpath(eseguibile));
        QVERIFY(QDir().mkpath(QFileInfo(leggimi).path()));
        QFile f(leggimi);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString atteso = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(!atteso.isEmpty());
    QCOMPARE(CartellaDati(QString(), eseguibile), atteso);
}

QTEST_GUILESS_MAIN(TestCartellaDati)
#include "test_util_cartelladati.moc"
