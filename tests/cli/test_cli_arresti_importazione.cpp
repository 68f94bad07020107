#include "arresti.h"

#include <QtTest>

#include <algorithm>
#include <csignal>
#include <vector>

using namespace Qt::StringLiterals;

// An import of 100,000 lines killed with SIGKILL, then the program started again on the same folder:
// the list holds exactly the records of the batches committed before the kill, the file's first ones,
// whole and in order, and the database is sound, with its address index (the import into an empty
// list drops it and builds it after the last batch; the start builds it when a kill came first).
// Kills at moments spread over the import (a seeded random spread: NEMBROLA_SEME=n replays one), and
// before each kind of change to a file of every commit.
class TestCliArrestiImportazione : public QObject
{
    Q_OBJECT

private:
    static constexpr int Righe = 100000;
    // The import commits every 50,000 records: a kill leaves a multiple of that.
    static constexpr int RigheTransazione = 50000;
    static constexpr int Lotti = Righe / RigheTransazione;
    static constexpr int Uccisioni = 24;

    struct Attesa
    {
        QString email;
        qint64 abilitato;
        QString data;
    };

    ProvaCli m_cli;
    QString m_file;
    QString m_vuoto; // dati.mdb as the first start makes it
    std::vector<Attesa> m_attese;
    qint64 m_durata = 0; // ms

    // The file's records, some of them unsubscribed, some with a time of day.
    void scriviFile()
    {
        QByteArray testo;
        for (int i = 0; i < Righe; ++i) {
            const int giorno = i % 28 + 1, mese = i % 12 + 1, anno = 1990 + i % 35;
            const bool rimosso = i % 7 == 3;
            const bool ora = i % 5 == 0;
            const QString email =
                u"iscritto"_s + QString::number(i) + u"@dominio"_s + QString::number(i % 97) + u".it"_s;
            const QDate data(anno, mese, giorno);
            testo += (rimosso ? "REMOVE " : "") + email.toUtf8() + '\t' + data.toString(u"dd/MM/yyyy"_s).toUtf8() +
                     (ora ? " 10:11:12" : "") + "\t\n";
            m_attese.push_back(
                {email, rimosso ? 0 : 1, data.toString(u"yyyy-MM-dd"_s) + (ora ? u" 10:11:12"_s : u" 00:00:00"_s)});
        }
        m_file = m_cli.file(u"iscritti.txt"_s);
        DatabaseProva::Scrivi(m_file, testo);
    }

    // Empty when the list holds the file's first `righe` records and nothing else.
    QString confronta(int& righe) const
    {
        const QList<QVariantList> tabella =
            DatabaseProva::Sql(m_cli.database(), u"SELECT IdRec, email, abilitato, data FROM UTENTI ORDER BY IdRec"_s);
        righe = int(tabella.size());
        if (tabella.size() > qsizetype(m_attese.size()))
            return u"more rows than records in the file: "_s + QString::number(tabella.size());
        for (qsizetype i = 0; i < tabella.size(); ++i) {
            const QVariantList& riga = tabella[i];
            const Attesa& attesa = m_attese[size_t(i)];
            if (riga.size() != 4 || riga[0].toLongLong() != i + 1 || riga[1].toString() != attesa.email ||
                riga[2].toLongLong() != attesa.abilitato || riga[3].toString() != attesa.data) {
                QStringList celle;
                for (const QVariant& cella : riga)
                    celle << cella.toString();
                return u"row "_s + QString::number(i + 1) + u" is \""_s + celle.join(u'|') + u"\", the file has "_s +
                       attesa.email + u'|' + QString::number(attesa.abilitato) + u'|' + attesa.data;
            }
        }
        return {};
    }

    // The next start on the folder, then what it left: a sound file and a whole-batch prefix of the
    // file, `righe` rows. `dove` tells which kill a failure follows.
    void dopoIlRiavvio(const QString& dove, int& righe) const
    {
        const ProvaCli::Esito riavvio = m_cli.esegui({u"messages"_s});
        QVERIFY2(riavvio.codice == 0, qPrintable(dove + u": "_s + QString::fromUtf8(riavvio.errori)));
        const QString integrita = Integrita(m_cli.database());
        QVERIFY2(integrita == u"ok"_s, qPrintable(dove + u": "_s + integrita));
        const QString differenza = confronta(righe);
        QVERIFY2(differenza.isEmpty(), qPrintable(dove + u": "_s + differenza));
        QVERIFY2(righe % RigheTransazione == 0, qPrintable(dove + u": "_s + QString::number(righe) + u" rows"_s));
        const QVariant indice = DatabaseProva::Sql(m_cli.database(), u"SELECT sql FROM sqlite_master WHERE name = "
                                                                     u"'UTENTI_email'"_s)
                                    .value(0)
                                    .value(0);
        QVERIFY2(indice.toString() == u"CREATE INDEX UTENTI_email ON UTENTI(email)"_s,
                 qPrintable(dove + u": the address index is \""_s + indice.toString() + u'"'));
    }

    static QString riassunto(const QMap<int, int>& esiti)
    {
        QStringList parti;
        for (auto it = esiti.cbegin(); it != esiti.cend(); ++it)
            parti << QString::number(it.value()) + u" x "_s + QString::number(it.key()) + u" rows"_s;
        return parti.join(u", "_s);
    }

private Q_SLOTS:
    void initTestCase()
    {
        scriviFile();
        QCOMPARE(m_cli.esegui({u"messages"_s}).codice, 0);
        m_vuoto = m_cli.file(u"vuoto.mdb"_s);
        QVERIFY(QFile::copy(m_cli.database(), m_vuoto));

        // Once to see it whole, then timed on warm caches.
        QCOMPARE(m_cli.esegui({u"import"_s, m_file}).codice, 0);
        int righe = 0;
        dopoIlRiavvio(u"uncut"_s, righe);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(righe, Righe);
        QVERIFY(RipristinaCartella(m_cli, m_vuoto));
        QElapsedTimer tempo;
        tempo.start();
        QCOMPARE(m_cli.esegui({u"import"_s, m_file}).codice, 0);
        m_durata = tempo.elapsed();
        qInfo("the import of %d lines takes %lld ms", Righe, m_durata);
    }

    void uccisaAMomentiCasuali()
    {
        const quint32 seme = qEnvironmentVariableIsSet("NEMBROLA_SEME")
                                 ? quint32(qEnvironmentVariableIntValue("NEMBROLA_SEME"))
                                 : QRandomGenerator::system()->generate();
        qInfo("seed %u (NEMBROLA_SEME=%u replays these moments)", seme, seme);
        QRandomGenerator caso(seme);

        QMap<int, int> esiti; // rows left -> kills
        int finite = 0;
        for (int i = 0; i < Uccisioni; ++i) {
            QVERIFY(RipristinaCartella(m_cli, m_vuoto));
            // One moment in each of Uccisioni equal slices of the import's time.
            const int momento = int(double(m_durata) * (i + caso.generateDouble()) / Uccisioni);
            QProcess processo;
            m_cli.prepara(processo, {u"import"_s, m_file});
            processo.setStandardOutputFile(QProcess::nullDevice());
            processo.setStandardErrorFile(QProcess::nullDevice());
            processo.start();
            QVERIFY(processo.waitForStarted());
            if (processo.waitForFinished(momento)) {
                ++finite;
            } else {
                QCOMPARE(::kill(pid_t(processo.processId()), SIGKILL), 0);
                QVERIFY(processo.waitForFinished(30000));
            }
            int righe = 0;
            dopoIlRiavvio(u"killed after "_s + QString::number(momento) + u" ms"_s, righe);
            if (QTest::currentTestFailed())
                return;
            ++esiti[righe];
        }
        qInfo("%d kills, %d of them after the end; rows left: %s", Uccisioni, finite, qPrintable(riassunto(esiti)));
        // The moments span the import's time: most of them fall before its end.
        QVERIFY(finite < Uccisioni / 2);
    }

    // Kills before the first, the middle and the last of every run of like changes to a file in both
    // batches: the old pages going to the journal while the records are written (the middle of a
    // batch), the journal's syncs, the database's pages, their sync, the journal's deletion. The store
    // keeps SQLite's rollback journal: a batch is committed when its journal is deleted, so the rows
    // left are known exactly.
    void uccisaNeiCommit()
    {
        QVERIFY(RipristinaCartella(m_cli, m_vuoto));
        const CorsaArrestata intera = EseguiFinoA(m_cli, {u"import"_s, m_file}, 0);
        QCOMPARE(intera.codice, 0);
        const QStringList& chiamate = intera.chiamate;
        auto commit = [](const QString& chiamata) {
            return chiamata.startsWith(u"unlink\t"_s) && chiamata.endsWith(u"/dati.mdb-journal"_s);
        };
        // One commit a batch, then the index's.
        QCOMPARE(int(chiamate.count(u"unlink\t"_s + m_cli.database() + u"-journal"_s)), Lotti + 1);

        QList<int> scelte; // call numbers, from 1
        for (qsizetype inizio = 0; inizio < chiamate.size();) {
            qsizetype fine = inizio + 1;
            while (fine < chiamate.size() && chiamate[fine] == chiamate[inizio])
                ++fine;
            for (const qsizetype i : {inizio, inizio + (fine - inizio) / 2, fine - 1}) {
                if (scelte.isEmpty() || scelte.constLast() != int(i + 1))
                    scelte << int(i + 1);
            }
            inizio = fine;
        }

        QMap<int, int> esiti;
        for (const int n : scelte) {
            QVERIFY(RipristinaCartella(m_cli, m_vuoto));
            const CorsaArrestata corsa = EseguiFinoA(m_cli, {u"import"_s, m_file}, n);
            QVERIFY2(corsa.uccisa, qPrintable(QString::number(n)));
            QCOMPARE(int(corsa.chiamate.size()), n);
            const QString dove = u"killed before call "_s + QString::number(n) + u" ("_s + chiamate[n - 1] + u')';
            int righe = 0;
            dopoIlRiavvio(dove, righe);
            if (QTest::currentTestFailed())
                return;
            const int committe =
                std::min(int(std::count_if(chiamate.cbegin(), chiamate.cbegin() + n - 1, commit)), Lotti);
            QVERIFY2(righe == committe * RigheTransazione,
                     qPrintable(dove + u": "_s + QString::number(righe) + u" rows, "_s +
                                QString::number(committe * RigheTransazione) + u" committed"_s));
            ++esiti[righe];
        }
        qInfo("%lld kills among %lld changes to files (%s); rows left: %s", qlonglong(scelte.size()),
              qlonglong(chiamate.size()), qPrintable(RiassuntoChiamate(chiamate, m_cli.cartella())),
              qPrintable(riassunto(esiti)));
    }
};

QTEST_GUILESS_MAIN(TestCliArrestiImportazione)
#include "test_cli_arresti_importazione.moc"
