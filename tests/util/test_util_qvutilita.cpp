/*
 * Exercises qvUtilita without showing a real message box or starting a real program. Tests that
 * need a user or a desktop build their own InterazioneScriptata, hand it to qvUtilita and
 * afterwards read back the message boxes requested and the URLs passed on for opening. The failure
 * and success paths of EseguiEx have separate tests, because a failure is judged mainly by its
 * message and a success by the URL. File cases work in a temporary directory that disappears with
 * the test.
 */
#include "util/errore.h"
#include "util/qvutilita.h"
#include "util/versione.h"

#include "interazionescriptata.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

class TestQvUtilita : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aggiungiSepDir_data();
    void aggiungiSepDir();
    void printErrore_data();
    void printErrore();
    void eseguiExFallito_data();
    void eseguiExFallito();
    void eseguiExApre_data();
    void eseguiExApre();
    void indirizziWebRifiutatiDiconoLIndirizzo();
    void email();
    void getSerialHD();
};

// Only blanks at the ends are trimmed: inner blanks stay, and a tab counts as part of the name, so
// the separator goes after it. Text that is empty after trimming stays empty, since adding "/"
// would turn it into the root folder.
void TestQvUtilita::aggiungiSepDir_data()
{
    QTest::addColumn<QString>("percorso");
    QTest::addColumn<QString>("atteso");
    QTest::newRow("spazi attorno") << u"  /home/dati  "_s << u"/home/dati/"_s;
    QTest::newRow("gia' con separatore") << u" /home/dati/ "_s << u"/home/dati/"_s;
    QTest::newRow("solo spazi") << u"   "_s << QString();
    QTest::newRow("vuoto") << QString() << QString();
    QTest::newRow("radice") << u"/"_s << u"/"_s;
    QTest::newRow("spazio interno conservato") << u"/home/i miei dati"_s << u"/home/i miei dati/"_s;
    QTest::newRow("tabulazione non tolta") << u"/dati\t"_s << u"/dati\t/"_s;
}

void TestQvUtilita::aggiungiSepDir()
{
    QFETCH(QString, percorso);
    QFETCH(QString, atteso);
    // AggiungiSepDir both returns the result and rewrites its argument, so the two are checked
    // separately; the call has to come first.
    QCOMPARE(qvUtilita::AggiungiSepDir(percorso), atteso);
    QCOMPARE(percorso, atteso);
}

// The title keeps a place for the sign: 13 gives "Errore", two blanks and "13", while -5 puts the
// minus in the second blank's place. Zero is treated like a positive number. Error 52 is the row
// whose description is replaced by a fixed Italian text.
void TestQvUtilita::printErrore_data()
{
    QTest::addColumn<int>("numero");
    QTest::addColumn<QString>("descrizione");
    QTest::addColumn<QString>("testo");
    QTest::addColumn<QString>("titolo");
    QTest::newRow("positivo") << 13 << u"Tipo non corrispondente"_s << u"Tipo non corrispondente"_s << u"Errore  13"_s;
    QTest::newRow("unita' non leggibile")
        << 52 << u"Bad file name or number"_s << u"Impossibile leggere l'unità specificata."_s << u"Errore  52"_s;
    QTest::newRow("negativo") << -5 << u"Guasto"_s << u"Guasto"_s << u"Errore -5"_s;
    QTest::newRow("zero") << 0 << u"Nulla"_s << u"Nulla"_s << u"Errore  0"_s;
}

void TestQvUtilita::printErrore()
{
    QFETCH(int, numero);
    QFETCH(QString, descrizione);
    QFETCH(QString, testo);
    QFETCH(QString, titolo);

    InterazioneScriptata interazione;
    qvUtilita(interazione).PrintErrore(Errore(numero, descrizione));

    QCOMPARE(interazione.richieste().size(), 1);
    const auto box = interazione.ultima();
    QCOMPARE(box.testo, testo);
    QCOMPARE(box.titolo, titolo);
    QCOMPARE(box.icona, Icona::Informazione);
    QCOMPARE(box.pulsanti, Pulsanti::Ok);
}

// An empty suffix means that no message box may appear. The flag "muto" silences a missing file
// but not a refusal by the desktop, which is why the two silent-mode rows expect different
// results.
void TestQvUtilita::eseguiExFallito_data()
{
    QTest::addColumn<QString>("caso");
    QTest::addColumn<bool>("muto");
    QTest::addColumn<QString>("suffisso");
    QTest::newRow("file mancante") << u"mancante"_s << false << u": file non trovato!"_s;
    QTest::newRow("file mancante, muto") << u"mancante"_s << true << QString();
    QTest::newRow("file mancante come indirizzo file://") << u"url"_s << false << u": file non trovato!"_s;
    QTest::newRow("nessun programma associato")
        << u"rifiutato"_s << false << u": nessun programma associato a questo tipo di file!"_s;
    // The log and the read-me: a missing file stays silent, a desktop without a program for it does not.
    QTest::newRow("nessun programma associato, muto")
        << u"rifiutato"_s << true << u": nessun programma associato a questo tipo di file!"_s;
    QTest::newRow("indirizzo web rifiutato")
        << u"web"_s << false << u": nessun programma associato a questo tipo di file!"_s;
    QTest::newRow("accesso negato") << u"illeggibile"_s << false << u": accesso negato!"_s;
}

void TestQvUtilita::eseguiExFallito()
{
    QFETCH(QString, caso);
    QFETCH(bool, muto);
    QFETCH(QString, suffisso);
    // Permission bits do not stop root from reading, so the access-denied case could not arise.
    if (caso == u"illeggibile"_s && ::geteuid() == 0)
        QSKIP("root reads every file");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    InterazioneScriptata interazione;
    QString file;
    if (caso == u"mancante"_s) {
        file = dir.filePath(u"leggimi.htm"_s);
    } else if (caso == u"url"_s) {
        file = QUrl::fromLocalFile(dir.filePath(u"leggimi.htm"_s)).toString();
    } else if (caso == u"web"_s) {
        file = u"https://www.example.org/guida.asp"_s;
        interazione.risorseApribili(false);
    } else {
        file = dir.filePath(u"invio.txt"_s);
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Write-only permission leaves the file existing but unreadable, which separates "accesso
        // negato" from "file non trovato". The remaining case keeps the file readable and makes
        // the desktop refuse it.
        if (caso == u"illeggibile"_s)
            QVERIFY(f.setPermissions(QFile::WriteOwner));
        else
            interazione.risorseApribili(false);
    }

    // The result is false even when the failure is silent, so a caller can still notice it.
    QVERIFY(!qvUtilita(interazione).EseguiEx(file, muto));

    if (suffisso.isEmpty()) {
        QVERIFY(interazione.richieste().isEmpty());
        return;
    }
    QCOMPARE(interazione.richieste().size(), 1);
    const auto box = interazione.ultima();
    QCOMPARE(box.testo, file + suffisso);
    QCOMPARE(box.titolo, u"Errore"_s);
    QCOMPARE(box.icona, Icona::Errore);
    QCOMPARE(box.pulsanti, Pulsanti::Ok);
    // A missing or unreadable file never reaches the desktop.
    QCOMPARE(interazione.risorseAperte().isEmpty(),
             suffisso != u": nessun programma associato a questo tipo di file!"_s);
}

// Names the four kinds of target that EseguiEx accepts; the test builds the real paths itself,
// because the temporary directory does not exist yet when the rows are made.
void TestQvUtilita::eseguiExApre_data()
{
    QTest::addColumn<QString>("caso");
    QTest::newRow("file") << u"file"_s;
    QTest::newRow("cartella") << u"cartella"_s;
    QTest::newRow("indirizzo file://") << u"url"_s;
    QTest::newRow("indirizzo web") << u"web"_s;
}

void TestQvUtilita::eseguiExApre()
{
    QFETCH(QString, caso);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString percorso = dir.filePath(u"leggimi.htm"_s);
    QFile f(percorso);
    // Opening for writing creates an empty file; its existence is what matters, not its content.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    QString file;
    QUrl atteso;
    if (caso == u"file"_s) {
        file = percorso;
        atteso = QUrl::fromLocalFile(percorso);
    } else if (caso == u"cartella"_s) {
        file = dir.path();
        atteso = QUrl::fromLocalFile(dir.path());
    } else if (caso == u"url"_s) {
        atteso = QUrl::fromLocalFile(percorso);
        file = atteso.toString();
    } else {
        // The web address must arrive unchanged, query included.
        file = u"https://www.example.org/dravo.asp?ver=1.0.4"_s;
        atteso = QUrl(file);
    }

    InterazioneScriptata interazione;
    QVERIFY(qvUtilita(interazione).EseguiEx(file, false));
    QVERIFY(interazione.richieste().isEmpty());
    QCOMPARE(interazione.risorseAperte(), QList<QUrl>{atteso});
}

// Covers the three web actions on one object: a refusal must neither stop the later calls nor
// merge their messages, and the order of the calls fixes the indexes checked below.
void TestQvUtilita::indirizziWebRifiutatiDiconoLIndirizzo()
{
    InterazioneScriptata interazione;
    interazione.risorseApribili(false);
    qvUtilita utilita(interazione);

    utilita.GoWeb(u"https://www.example.org/bug.asp?prg=Nembrola"_s);
    utilita.Homepage();
    utilita.email();

    // Refused addresses are recorded too, so this counts attempts rather than successes.
    QCOMPARE(interazione.risorseAperte().size(), 3);
    QCOMPARE(interazione.risorseAperte().at(0), QUrl(u"https://www.example.org/bug.asp?prg=Nembrola"_s));
    QCOMPARE(interazione.risorseAperte().at(1), QUrl(QString::fromUtf8(Versione::Sito)));
    // Each refusal says so, with the address to open by hand.
    const auto richieste = interazione.richieste();
    QCOMPARE(richieste.size(), 3);
    QCOMPARE(richieste.at(0).testo,
             u"https://www.example.org/bug.asp?prg=Nembrola: nessun programma associato a questo tipo di indirizzo!"_s);
    QCOMPARE(richieste.at(0).titolo, u"Errore"_s);
    QCOMPARE(richieste.at(0).icona, Icona::Errore);
    QVERIFY(richieste.at(1).testo.startsWith(QString::fromUtf8(Versione::Sito)));
    // The message shows the address text with its capital "Mailto:", whereas a QUrl would give the
    // scheme in lower case. Comparing just the beginning leaves the subject to the email test.
    QVERIFY(richieste.at(2).testo.startsWith(u"Mailto:"_s + QString::fromUtf8(Versione::Contatto)));
}

void TestQvUtilita::email()
{
    InterazioneScriptata interazione;
    qvUtilita(interazione).email();

    QCOMPARE(interazione.risorseAperte().size(), 1);
    const QUrl url = interazione.risorseAperte().constFirst();
    const QString versione = u"%1.%2.%3"_s.arg(Versione::Maggiore).arg(Versione::Minore).arg(Versione::Revisione);
    // URL schemes are case-insensitive and Qt keeps them in lower case.
    QCOMPARE(url.toString(QUrl::FullyEncoded),
             u"mailto:"_s + QString::fromUtf8(Versione::Contatto) + u"?subject=Nembrola%20v"_s + versione);
    QCOMPARE(url.query(QUrl::FullyDecoded), u"subject=Nembrola v"_s + versione);
}

// The serial depends on the machine, so the test checks its form instead of a fixed value. An
// empty result is accepted, as some systems offer no serial.
void TestQvUtilita::getSerialHD()
{
    InterazioneScriptata interazione;
    qvUtilita utilita(interazione);

    const QString seriale = utilita.GetSerialHD();
    if (!seriale.isEmpty()) {
        QVERIFY2(QRegularExpression(u"^-?[0-9]+$"_s).match(seriale).hasMatch(), qPrintable(seriale));
        bool ok = false;
        const qlonglong valore = seriale.toLongLong(&ok);
        QVERIFY(ok);
        QVERIFY(valore >= std::numeric_limits<qint32>::min() && valore <= std::numeric_limits<qint32>::max());
        // Converting to a number and back must give the same text, which rules out leading zeros
        // and "-0": "007" would come back as "7".
        QCOMPARE(QString::number(static_cast<qint32>(valore)), seriale);
    }
    // A second call must agree with the first, whether or not a serial was found.
    QCOMPARE(utilita.GetSerialHD(), seriale);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A path that does not exist gives empty text and, as the next check shows, no message box.
    QCOMPARE(utilita.GetSerialHD(dir.filePath(u"nessuna/unita"_s)), QString());
    QVERIFY(interazione.richieste().isEmpty());
}

QTEST_GUILESS_MAIN(TestQvUtilita)
#include "test_util_qvutilita.moc"
