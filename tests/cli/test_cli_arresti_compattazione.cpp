#include "arresti.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// The compaction, and the start-up's own data steps (making dati.mdb, taking back a left-over
// compaction), killed with SIGKILL before each of their changes to a file in turn; then the program
// started again on the same folder. Every row is still there, the file is sound, and a compaction
// after the restart works.
class TestCliArrestiCompattazione : public QObject
{
    Q_OBJECT

private:
    ProvaCli m_cli;
    QString m_originale; // a small list with some messages, and free pages for the compaction to drop
    QString m_contenuto; // its rows

    static QString contenuto(const QString& database)
    {
        return Righe(database, u"SELECT * FROM UTENTI ORDER BY IdRec"_s) +
               Righe(database, u"SELECT * FROM MAIL ORDER BY IdRec"_s) +
               Righe(database, u"SELECT * FROM sqlite_sequence ORDER BY name"_s);
    }

    // Nothing left of a compaction: no copy, no journal.
    QStringList avanzi() const
    {
        return QDir(m_cli.cartella()).entryList({u"*.compact*"_s, u"*-journal"_s}, QDir::Files | QDir::Hidden);
    }

    // The next start on the folder: a sound file with the rows `atteso`.
    void dopoIlRiavvio(const QString& dove, const QString& atteso) const
    {
        const ProvaCli::Esito riavvio = m_cli.esegui({u"messages"_s, u"--year"_s, u"2024"_s});
        QVERIFY2(riavvio.codice == 0, qPrintable(dove + u": "_s + QString::fromUtf8(riavvio.errori)));
        const QString integrita = Integrita(m_cli.database());
        QVERIFY2(integrita == u"ok"_s, qPrintable(dove + u": "_s + integrita));
        QVERIFY2(contenuto(m_cli.database()) == atteso, qPrintable(dove + u": the rows differ"_s));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QByteArray lista;
        for (int i = 0; i < 3000; ++i)
            lista += (i % 9 == 4 ? "REMOVE " : "") + QByteArray("socio") + QByteArray::number(i) + "@circolo" +
                     QByteArray::number(i % 31) + ".it\t" + QByteArray::number(i % 28 + 1) + "/03/2015\t\n";
        DatabaseProva::Scrivi(m_cli.file(u"lista.txt"_s), lista);
        QCOMPARE(m_cli.esegui({u"import"_s, m_cli.file(u"lista.txt"_s)}).codice, 0);
        for (int i = 1; i <= 5; ++i) {
            // Two long bodies, on overflow pages; deleting one leaves pages for the compaction to drop.
            const QByteArray corpo = i % 2 == 0 ? QByteArray(20000, 'x') : QByteArray("Notizie del mese.\n");
            QCOMPARE(m_cli
                         .esegui({u"new"_s, u"--subject"_s, u"Circolare "_s + QString::number(i), u"--date"_s,
                                  u"0"_s + QString::number(i) + u"/02/2024"_s},
                                 corpo)
                         .codice,
                     0);
        }
        QCOMPARE(m_cli.esegui({u"delete-message"_s, u"2"_s}).codice, 0);
        QVERIFY(DatabaseProva::Sql(m_cli.database(), u"PRAGMA freelist_count"_s).value(0).value(0).toInt() > 0);

        m_originale = m_cli.file(u"originale.mdb"_s);
        QVERIFY(QFile::copy(m_cli.database(), m_originale));
        m_contenuto = contenuto(m_originale);
        QCOMPARE(DatabaseProva::Sql(m_originale, u"SELECT count(*) FROM UTENTI"_s).value(0).value(0).toInt(), 3000);
    }

    void compattazioneUccisaAOgniPasso()
    {
        QVERIFY(RipristinaCartella(m_cli, m_originale));
        const CorsaArrestata intera = EseguiFinoA(m_cli, {u"compact"_s}, 0);
        QCOMPARE(intera.codice, 0);
        QVERIFY(QFileInfo(m_cli.database()).size() < QFileInfo(m_originale).size());
        const int passi = int(intera.chiamate.size());
        QVERIFY(passi > 0);
        qInfo("the compaction makes %d changes to files: %s", passi,
              qPrintable(RiassuntoChiamate(intera.chiamate, m_cli.cartella())));

        // One more than the steps: past the last one, the run is not killed and ends as usual.
        for (int n = 1; n <= passi + 1; ++n) {
            const QString dove =
                n <= passi ? u"killed before step "_s + QString::number(n) + u" ("_s + intera.chiamate[n - 1] + u')'
                           : u"not killed"_s;
            QVERIFY(RipristinaCartella(m_cli, m_originale));
            const CorsaArrestata corsa = EseguiFinoA(m_cli, {u"compact"_s}, n);
            if (n <= passi)
                QVERIFY2(corsa.uccisa, qPrintable(dove));
            else
                QCOMPARE(corsa.codice, 0);

            dopoIlRiavvio(dove, m_contenuto);
            if (QTest::currentTestFailed())
                return;

            // Nothing the kill left stands in the way of the next compaction.
            const ProvaCli::Esito ancora = m_cli.esegui({u"compact"_s});
            QVERIFY2(ancora.codice == 0, qPrintable(dove + u", then compact: "_s + QString::fromUtf8(ancora.errori)));
            QCOMPARE(Integrita(m_cli.database()), u"ok"_s);
            QVERIFY2(contenuto(m_cli.database()) == m_contenuto, qPrintable(dove + u", then compact"_s));
            QVERIFY2(avanzi().isEmpty(), qPrintable(dove + u", then compact: "_s + avanzi().join(u' ')));
        }
        qInfo("%d kills, every row kept", passi);
    }

    void avvioUccisoAOgniPasso_data()
    {
        QTest::addColumn<bool>("recupero");
        QTest::newRow("dati.mdb made on the first start") << false;
        QTest::newRow("dati.mdb taken back from a left-over compaction") << true;
    }

    // The first start makes dati.mdb; a start that finds only a complete dati.mdb.compact (left by a
    // compaction that deleted the database before renaming its copy) takes the copy back.
    void avvioUccisoAOgniPasso()
    {
        QFETCH(bool, recupero);
        auto prepara = [&] {
            return RipristinaCartella(m_cli, QString()) &&
                   (!recupero || QFile::copy(m_originale, m_cli.database() + u".compact"_s));
        };
        QVERIFY(prepara());
        const CorsaArrestata intera = EseguiFinoA(m_cli, {u"messages"_s}, 0);
        QCOMPARE(intera.codice, 0);
        const QString atteso = contenuto(m_cli.database());
        if (recupero)
            QCOMPARE(atteso, m_contenuto);
        const int passi = int(intera.chiamate.size());
        qInfo("the start makes %d changes to files: %s", passi,
              qPrintable(RiassuntoChiamate(intera.chiamate, m_cli.cartella())));

        for (int n = 1; n <= passi; ++n) {
            const QString dove =
                u"killed before step "_s + QString::number(n) + u" ("_s + intera.chiamate[n - 1] + u')';
            QVERIFY(prepara());
            QVERIFY2(EseguiFinoA(m_cli, {u"messages"_s}, n).uccisa, qPrintable(dove));
            dopoIlRiavvio(dove, atteso);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(Righe(m_cli.database(),
                           u"SELECT name FROM sqlite_master WHERE name IN ('UTENTI', 'MAIL') ORDER BY name"_s),
                     u"MAIL|\nUTENTI|\n"_s);
        }
    }
};

QTEST_GUILESS_MAIN(TestCliArrestiCompattazione)
#include "test_cli_arresti_compattazione.moc"
