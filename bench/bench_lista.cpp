// Fills the subscriber list from a database of N subscribers and reports the time and the peak
// memory of the fill beside the time of the bare SELECT of the same rows.
//   bench_lista N [cartella]
#include "misure.h"
#include "store/connessione.h"
#include "store/moddatabase.h"
#include "subscribers/caricalista.h"
#include "subscribers/listaemail.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

void creaIscritti(const QString& percorso, int quanti)
{
    modDataBase::CreaDatabase(percorso);
    Connessione c(percorso);
    Transazione t(c);
    Istruzione s = c.prepara("INSERT INTO UTENTI (email, dominio, data, abilitato) VALUES (?, ?, ?, ?)");
    const QDateTime inizio(QDate(2003, 1, 1), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < quanti; ++i) {
        // Addresses in a scrambled order, so the index and the sort do real work.
        const quint32 k = quint32(i) * 2654435761u;
        const QString dominio = u"dominio"_s + QString::number(k % 997) + u".it"_s;
        s.lega(1, u"iscritto"_s + QString::number(k, 36) + u'@' + dominio)
            .lega(2, dominio)
            .lega(3, inizio.addSecs(qint64(i) * 97))
            .lega(4, qint64(i % 10 == 0 ? 0 : 1));
        s.passo();
        s.azzera();
    }
    t.conferma();
}

// The baseline: the same SELECT stepped through with the C API, every column read as text.
double selectNudo(const QString& percorso, const char* sql)
{
    QElapsedTimer tempo;
    tempo.start();
    sqlite3* db = nullptr;
    sqlite3_open_v2(percorso.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    qint64 byte = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        for (int col = 0; col < 5; ++col) {
            sqlite3_column_text(s, col);
            byte += sqlite3_column_bytes(s, col);
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    const double ms = double(tempo.nsecsElapsed()) / 1e6;
    if (byte == 0)
        std::puts("(nessun dato)");
    return ms;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int quanti = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QTemporaryDir temporanea;
    const QString cartella = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporanea.path();
    const QString percorso = modDataBase::PercorsoDatabase(cartella);
    if (!QFileInfo::exists(percorso))
        creaIscritti(percorso, quanti);

    const double msSelect =
        selectNudo(percorso, "SELECT IdRec, email, dominio, data, abilitato FROM UTENTI ORDER BY email");
    const double msScansione = selectNudo(percorso, "SELECT IdRec, email, dominio, data, abilitato FROM UTENTI");
    const long memoriaPrima = piccoMemoriaKiB();

    ListaEmail lista;
    lista.resize(800, 600);
    lista.show();
    QElapsedTimer tempo;
    tempo.start();
    const QString totale = CaricaLista(percorso, lista.modello(), false);
    lista.selezionaPrimaAggiunta();
    QCoreApplication::processEvents(); // the first paint of the filled list
    const double msRiempimento = double(tempo.nsecsElapsed()) / 1e6;
    const long memoriaDopo = piccoMemoriaKiB();

    tempo.restart();
    lista.modello().clicIntestazione(2); // sort by date
    QCoreApplication::processEvents();
    const double msOrdinaData = double(tempo.nsecsElapsed()) / 1e6;
    tempo.restart();
    lista.modello().clicIntestazione(0); // sort by address, ignoring case
    QCoreApplication::processEvents();
    const double msOrdinaEmail = double(tempo.nsecsElapsed()) / 1e6;

    std::printf("iscritti %d | SELECT nudo ORDER BY email %.0f ms, senza ordine %.0f ms | riempimento lista %.0f ms "
                "(%s) | ordinamento per data %.0f ms, per indirizzo %.0f ms | picco memoria %.1f MiB (prima del "
                "riempimento %.1f MiB)\n",
                quanti, msSelect, msScansione, msRiempimento, qPrintable(totale), msOrdinaData, msOrdinaEmail,
                memoriaDopo / 1024.0, memoriaPrima / 1024.0);
    return 0;
}
