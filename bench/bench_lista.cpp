// Fills the subscriber list from a database of N subscribers and reports the time and the peak
// memory of the fill beside the time of the bare SELECT of the same rows.
//   bench_lista N [cartella]
#include "generazione.h"
#include "misure.h"
#include "store/connessione.h"
#include "store/manutenzione.h"
#include "subscribers/caricalista.h"
#include "subscribers/listaemail.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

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
        selectNudo(percorso, "SELECT IdRec, email, dominio, data, abilitato, nome FROM UTENTI ORDER BY email");
    const double msScansione = selectNudo(percorso, "SELECT IdRec, email, dominio, data, abilitato, nome FROM UTENTI");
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

    // A header click on each column, to the repainted list: date, domain, flag, name, then the address
    // (ignoring case).
    double msOrdina[5] = {};
    for (const int colonna : {2, 1, 3, 4, 0}) {
        tempo.restart();
        lista.modello().clicIntestazione(colonna);
        QCoreApplication::processEvents();
        msOrdina[colonna] = double(tempo.nsecsElapsed()) / 1e6;
    }

    std::printf(
        "iscritti %d | SELECT nudo ORDER BY email %.0f ms, senza ordine %.0f ms | riempimento lista %.0f ms "
        "(%s) | ordinamento per data %.0f ms, per dominio %.0f ms, per abilitato %.0f ms, per nome %.0f ms, per "
        "indirizzo %.0f ms | picco memoria %.1f MiB (prima del riempimento %.1f MiB)\n",
        quanti, msSelect, msScansione, msRiempimento, qPrintable(totale), msOrdina[2], msOrdina[1], msOrdina[3],
        msOrdina[4], msOrdina[0], memoriaDopo / 1024.0, memoriaPrima / 1024.0);
    // For bench/run.
    std::printf("@lista n=%d select_ms=%.1f scansione_ms=%.1f riempimento_ms=%.1f picco_mib=%.1f ordina_data_ms=%.1f "
                "ordina_dominio_ms=%.1f ordina_abilitato_ms=%.1f ordina_nome_ms=%.1f ordina_email_ms=%.1f\n",
                quanti, msSelect, msScansione, msRiempimento, memoriaDopo / 1024.0, msOrdina[2], msOrdina[1],
                msOrdina[3], msOrdina[4], msOrdina[0]);
    return 0;
}
