// Previews a generated file of N lines (10% repeated addresses, 5% invalid ones, 5% "REMOVE " lines),
// imports it into an empty list, previews and imports it again into the filled one, and reports lines
// per second beside the sqlite3 shell's own import of the same rows into a plain table, and the least
// any import through SQLite takes: the shell writing the rows the import wrote into the subscribers'
// table and building its index. The peak memory of the preview and of the import into the empty list
// are each their own. Then the other shape: a file of N new, valid addresses imported into an empty
// list, beside the shell's import of that file.
//   bench_importa N [cartella]
#include "importazione/anteprima.h"
#include "importazione/importa.h"
#include "misure.h"
#include "store/connessione.h"
#include "store/manutenzione.h"
#include "util/errore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QByteArray indirizzo(int i)
{
    // Scrambled, so that the index sees addresses in no particular order.
    const quint32 k = quint32(i) * 2654435761u;
    return "Iscritto" + QByteArray::number(k, 36) + '.' + QByteArray::number(i) + "@Dominio" +
           QByteArray::number(k % 997) + ".it";
}

// An earlier line around `riga` that holds a new address (its number ends in 5 to 19 modulo 20).
int precedente(int riga, int variante)
{
    return riga - riga % 20 + 5 + variante % 15;
}

// Line i: every 20 lines, two repeat an earlier address (in other letter case), one is invalid, one
// unsubscribes an earlier address; the rest are new addresses. With `soloNuovi`, every line is a new address.
void scriviFile(const QString& percorso, int righe, bool soloNuovi = false)
{
    QFile file(percorso);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("impossibile scrivere %s", qPrintable(percorso));
    QByteArray blocco;
    for (int i = 0; i < righe; ++i) {
        const QByteArray data = QByteArray::number(i % 28 + 1) + '/' + QByteArray::number(i % 12 + 1) + '/' +
                                QByteArray::number(2000 + i % 25);
        switch (soloNuovi ? 0 : i % 20) {
        case 1:
        case 2:
            blocco += indirizzo(precedente(i / 2, i / 20)).toUpper();
            break;
        case 3:
            blocco += "senza-chiocciola." + QByteArray::number(i);
            break;
        case 4:
            blocco += "REMOVE " + indirizzo(precedente(i / 3, i / 20));
            break;
        default:
            blocco += indirizzo(i);
        }
        blocco += '\t' + data + "\t\r\n";
        if (blocco.size() > (1 << 20)) {
            file.write(blocco);
            blocco.clear();
        }
    }
    file.write(blocco);
}

// Seconds taken by `azione`.
template <typename F> double cronometra(F azione)
{
    QElapsedTimer tempo;
    tempo.start();
    azione();
    return double(tempo.nsecsElapsed()) / 1e9;
}

qint64 iscritti(const QString& percorso)
{
    Connessione c(percorso);
    Istruzione s = c.prepara("SELECT count(*) FROM UTENTI");
    s.passo();
    return s.valore(0).toLongLong();
}

// The reference: the stock shell reading the same file into a table with no index and no checks.
// With `indice`, the table gets the same index on the address as the subscribers' table.
double importaConSqlite3(const QString& cartella, const QString& file, bool indice = false)
{
    const QString percorso = cartella + u"/riferimento.db"_s;
    QFile::remove(percorso);
    QProcess crea;
    crea.start(u"/usr/bin/sqlite3"_s, {percorso, u"CREATE TABLE T (email TEXT, data TEXT, resto TEXT);"_s +
                                                     (indice ? u"CREATE INDEX T_email ON T(email);"_s : QString())});
    if (!crea.waitForFinished(-1) || crea.exitCode() != 0)
        qFatal("sqlite3 non disponibile: %s", crea.readAllStandardError().constData());
    QProcess importa;
    const double secondi = cronometra([&] {
        importa.start(u"/usr/bin/sqlite3"_s, {percorso, u".mode tabs"_s, u".import "_s + file + u" T"_s});
        importa.waitForFinished(-1);
    });
    if (importa.exitCode() != 0)
        qFatal("sqlite3 .import fallito: %s", importa.readAllStandardError().constData());
    return secondi;
}

// Runs the stock shell on `database` with `sql`; stops the benchmark when it fails.
void shellSqlite3(const QString& database, const QString& sql)
{
    QProcess shell;
    shell.start(u"/usr/bin/sqlite3"_s, {database, sql});
    if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
        qFatal("sqlite3 fallito: %s", shell.readAllStandardError().constData());
}

// The floor: the shell copies the rows of the subscribers' table aside, then, timed, writes them into a
// table of the same schema (constraints and AUTOINCREMENT) and builds the same index, with the import's
// page cache. No file is read and nothing is checked.
double pavimentoSqlite3(const QString& cartella, const QString& database)
{
    const QString percorso = cartella + u"/pavimento.db"_s;
    QFile::remove(percorso);
    QString schema;
    {
        Connessione c(database);
        Istruzione s = c.prepara("SELECT sql FROM sqlite_master WHERE name = 'UTENTI'");
        s.passo();
        schema = s.valore(0).toString();
    }
    shellSqlite3(percorso,
                 u"ATTACH '"_s + database + u"' AS d; "_s + schema +
                     u"; CREATE TABLE R AS SELECT email, dominio, data, abilitato FROM d.UTENTI ORDER BY IdRec;"_s);
    return cronometra([&] {
        shellSqlite3(percorso, u"PRAGMA cache_size = -4096; BEGIN; INSERT INTO UTENTI (email, dominio, data, abilitato)"
                               " SELECT * FROM R; COMMIT; CREATE INDEX UTENTI_email ON UTENTI(email);"_s);
    });
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int righe = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QTemporaryDir temporanea;
    const QString cartella = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporanea.path();
    const QString file = cartella + u"/elenco.txt"_s;
    const QString percorso = modDataBase::PercorsoDatabase(cartella);
    QFile::remove(percorso);
    scriviFile(file, righe);
    modDataBase::CreaDatabase(percorso);

    try {
        Anteprima anteprima;
        azzeraPiccoMemoria();
        const double anteprimaVuota = cronometra([&] { anteprima = CalcolaAnteprima(percorso, file); });
        const long memoriaAnteprima = piccoMemoriaKiB();
        azzeraPiccoMemoria();
        const double vuota = cronometra([&] { ImportaFile(percorso, file); });
        const long memoria = piccoMemoriaKiB();
        const double pavimento = pavimentoSqlite3(cartella, percorso);
        const double anteprimaPiena = cronometra([&] { CalcolaAnteprima(percorso, file); });
        azzeraPiccoMemoria();
        const double piena = cronometra([&] { ImportaFile(percorso, file); });
        const long memoriaPiena = piccoMemoriaKiB();
        if (anteprima.nuovi != iscritti(percorso))
            qFatal("l'anteprima conta %lld indirizzi nuovi, l'importazione ne ha scritti %lld", anteprima.nuovi,
                   iscritti(percorso));
        const double riferimento = importaConSqlite3(cartella, file);
        const double riferimentoIndice = importaConSqlite3(cartella, file, true);
        std::printf(
            "righe %d | importazione in lista vuota %.0f righe/s (%.0f ms) | in lista piena %.0f righe/s "
            "(%.0f ms) | sqlite3 .import %.0f righe/s (%.0f ms) | sqlite3 righe scritte e indice %.0f ms | "
            "iscritti %lld | file %.1f MiB | picco memoria dell'importazione %.1f MiB (in lista piena %.1f MiB)\n",
            righe, righe / vuota, vuota * 1000, righe / piena, piena * 1000, righe / riferimento, riferimento * 1000,
            pavimento * 1000, iscritti(percorso), double(QFileInfo(file).size()) / (1 << 20), memoria / 1024.0,
            memoriaPiena / 1024.0);
        std::printf("righe %d | anteprima in lista vuota %.0f righe/s (%.0f ms) | in lista piena %.0f righe/s (%.0f "
                    "ms) | picco memoria dell'anteprima %.1f MiB\n",
                    righe, righe / anteprimaVuota, anteprimaVuota * 1000, righe / anteprimaPiena, anteprimaPiena * 1000,
                    memoriaAnteprima / 1024.0);
        // For bench/run.
        std::printf("@anteprima n=%d vuota_s=%.4f piena_s=%.4f vuota_rs=%.0f piena_rs=%.0f picco_mib=%.1f\n", righe,
                    anteprimaVuota, anteprimaPiena, righe / anteprimaVuota, righe / anteprimaPiena,
                    memoriaAnteprima / 1024.0);
        std::printf("@importa n=%d vuota_s=%.4f piena_s=%.4f sqlite3_s=%.4f sqlite3_indice_s=%.4f "
                    "sqlite3_pavimento_s=%.4f vuota_rs=%.0f piena_rs=%.0f sqlite3_rs=%.0f sqlite3_indice_rs=%.0f "
                    "picco_mib=%.1f picco_piena_mib=%.1f\n",
                    righe, vuota, piena, riferimento, riferimentoIndice, pavimento, righe / vuota, righe / piena,
                    righe / riferimento, righe / riferimentoIndice, memoria / 1024.0, memoriaPiena / 1024.0);

        const QString fileNuovi = cartella + u"/nuovi.txt"_s;
        const QString percorsoNuovi = cartella + u"/nuovi.db"_s;
        QFile::remove(percorsoNuovi);
        scriviFile(fileNuovi, righe, true);
        modDataBase::CreaDatabase(percorsoNuovi);
        const double nuovi = cronometra([&] { ImportaFile(percorsoNuovi, fileNuovi); });
        if (iscritti(percorsoNuovi) != righe)
            qFatal("di %d indirizzi nuovi l'importazione ne ha scritti %lld", righe, iscritti(percorsoNuovi));
        const double riferimentoNuovi = importaConSqlite3(cartella, fileNuovi);
        std::printf("righe %d | soli indirizzi nuovi, in lista vuota %.0f righe/s (%.0f ms) | sqlite3 .import %.0f "
                    "righe/s (%.0f ms) | file %.1f MiB\n",
                    righe, righe / nuovi, nuovi * 1000, righe / riferimentoNuovi, riferimentoNuovi * 1000,
                    double(QFileInfo(fileNuovi).size()) / (1 << 20));
        std::printf("@importa_nuovi n=%d vuota_s=%.4f sqlite3_s=%.4f vuota_rs=%.0f sqlite3_rs=%.0f\n", righe, nuovi,
                    riferimentoNuovi, righe / nuovi, righe / riferimentoNuovi);
    } catch (const Errore& e) {
        std::fprintf(stderr, "Errore %d: %s\n", e.numero(), qPrintable(e.descrizione()));
        return 1;
    }
    return 0;
}
