#pragma once

#include "databaseprova.h"
#include "eseguicli.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// nembrola-cli stopped dead by SIGKILL, and what the next start finds: the helpers of the tests that
// kill it. NEMBROLA_ARRESTO is the library of tests/support/arresto.cpp.

// One run under the preloaded library.
struct CorsaArrestata
{
    bool uccisa = false;  // stopped by the library's SIGKILL
    int codice = -1;      // the exit code when it ended on its own
    QStringList chiamate; // the counted changes to files, "name<TAB>file"; after a kill, the one that did not run
};

// The environment of a run under the library, sanitizer builds included.
inline void PreparaArresto(QProcess& processo, long chiamata, const QString& elenco)
{
    QProcessEnvironment ambiente = processo.processEnvironment();
    ambiente.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NEMBROLA_ARRESTO));
    if (chiamata > 0)
        ambiente.insert(QStringLiteral("NEMBROLA_ARRESTO_A"), QString::number(chiamata));
    ambiente.insert(QStringLiteral("NEMBROLA_ARRESTO_ELENCO"), elenco);
    // AddressSanitizer wants its runtime first among the libraries; the preloaded one comes before it.
    const QString asan = ambiente.value(QStringLiteral("ASAN_OPTIONS"));
    ambiente.insert(QStringLiteral("ASAN_OPTIONS"), asan + (asan.isEmpty() ? QString() : QStringLiteral(":")) +
                                                        QStringLiteral("verify_asan_link_order=0"));
    processo.setProcessEnvironment(ambiente);
}

// Runs `comando` and kills it just before its `chiamata`-th change to a file (0: never).
inline CorsaArrestata EseguiFinoA(const ProvaCli& cli, const QStringList& comando, long chiamata)
{
    const QString elenco = cli.file(QStringLiteral("chiamate.txt"));
    QFile::remove(elenco);
    QProcess processo;
    cli.prepara(processo, comando);
    PreparaArresto(processo, chiamata, elenco);
    processo.setStandardOutputFile(QProcess::nullDevice());
    processo.setStandardErrorFile(QProcess::nullDevice());
    processo.start();
    CorsaArrestata corsa;
    if (!processo.waitForStarted(10000) || !processo.waitForFinished(120000))
        return corsa;
    QString testo = QString::fromUtf8(DatabaseProva::Contenuto(elenco));
    if (testo.endsWith(QLatin1Char('\n')))
        testo.chop(1);
    corsa.chiamate = testo.isEmpty() ? QStringList() : testo.split(QLatin1Char('\n'));
    if (processo.exitStatus() == QProcess::CrashExit) {
        corsa.uccisa = !corsa.chiamate.isEmpty() && corsa.chiamate.constLast().startsWith(QStringLiteral("SIGKILL"));
        if (corsa.uccisa)
            corsa.chiamate.removeLast();
    } else {
        corsa.codice = processo.exitCode();
    }
    return corsa;
}

// The first line of PRAGMA integrity_check: "ok" for a sound file.
inline QString Integrita(const QString& database)
{
    return DatabaseProva::Sql(database, QStringLiteral("PRAGMA integrity_check")).value(0).value(0).toString();
}

// Every row of `sql` as text, one line a row, for comparing a whole table.
inline QString Righe(const QString& database, const QString& sql)
{
    QString testo;
    for (const QVariantList& riga : DatabaseProva::Sql(database, sql)) {
        for (const QVariant& cella : riga)
            testo += (cella.isNull() ? QStringLiteral("NULL") : cella.toString()) + QLatin1Char('|');
        testo += QLatin1Char('\n');
    }
    return testo;
}

// Puts the data folder back to just the given database (none: an empty folder).
inline bool RipristinaCartella(const ProvaCli& cli, const QString& database)
{
    QDir cartella(cli.cartella());
    if (!cartella.removeRecursively() || !QDir().mkpath(cli.cartella()))
        return false;
    return database.isEmpty() || QFile::copy(database, cli.database());
}

// The calls in short, for the test's output: runs of like ones counted, paths within `cartella` cut.
inline QString RiassuntoChiamate(const QStringList& chiamate, const QString& cartella)
{
    QStringList parti;
    for (qsizetype inizio = 0; inizio < chiamate.size();) {
        qsizetype fine = inizio + 1;
        while (fine < chiamate.size() && chiamate[fine] == chiamate[inizio])
            ++fine;
        QString parte = QString(chiamate[inizio]).replace(QLatin1Char('\t'), QLatin1Char(' '));
        parte.replace(cartella + QLatin1Char('/'), QString()).replace(cartella, QStringLiteral("(folder)"));
        if (fine - inizio > 1)
            parte += QStringLiteral(" x") + QString::number(fine - inizio);
        parti << parte;
        inizio = fine;
    }
    return parti.join(QStringLiteral(", "));
}
