// Starts the program on a database of N subscribers with a server already stored (so no settings
// dialog) and reports the time from the call to the main window shown with its list painted, and the
// peak memory of the whole program; then the list fill alone for the same rows, for the ratio.
//   bench_avvio N [cartella]
#include "app/avvio.h"
#include "app/frmmain.h"
#include "settings/impostazioni.h"
#include "subscribers/caricalista.h"
#include "subscribers/listaemail.h"

#include "generazione.h"
#include "interazionemuta.h"
#include "misure.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Notes the first paint of a subscriber list's viewport, wherever the list sits: installed on the
// application, because the window is created and shown inside the call being timed.
class PrimoDisegnoLista : public QObject
{
public:
    bool disegnato = false;

protected:
    bool eventFilter(QObject* oggetto, QEvent* evento) override
    {
        if (evento->type() == QEvent::Paint && oggetto->parent() && qobject_cast<ListaEmail*>(oggetto->parent()))
            disegnato = true;
        return QObject::eventFilter(oggetto, evento);
    }
};

// Runs the event loop until the filter has seen the paint, for at most a minute.
void attendiDisegno(const PrimoDisegnoLista& primo, const QElapsedTimer& tempo)
{
    while (!primo.disegnato && tempo.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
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
    const QString impostazioni = temporanea.filePath(u"impostazioni.ini"_s);
    ArchivioImpostazioni(impostazioni).scrivi(ChiaviPosta::Server, u"127.0.0.1"_s);
    // Brings the file into the system's cache, as for the fill measured below.
    const double msSelect =
        selectNudo(percorso, "SELECT IdRec, email, dominio, data, abilitato, nome FROM UTENTI ORDER BY email");

    InterazioneMuta interazione;
    PrimoDisegnoLista primo;
    app.installEventFilter(&primo);

    Ambiente ambiente;
    ambiente.cartellaDati = cartella;
    ambiente.fileImpostazioni = impostazioni;
    ambiente.interazione = &interazione;
    QElapsedTimer tempo;
    tempo.start();
    auto finestra = Avvia(ambiente);
    if (!finestra) {
        std::fprintf(stderr, "bench_avvio: l'avvio non è riuscito\n");
        return 1;
    }
    attendiDisegno(primo, tempo);
    const double msAvvio = double(tempo.nsecsElapsed()) / 1e6;
    const long picco = piccoMemoriaKiB();
    finestra.reset();
    QCoreApplication::processEvents();

    // The fill alone, as bench_lista measures it: a shown list, filled, then its first paint.
    primo.disegnato = false;
    ListaEmail lista;
    lista.resize(800, 600);
    lista.show();
    attendiDisegno(primo, tempo); // the empty list's paint is not part of the fill
    primo.disegnato = false;
    tempo.restart();
    const QString totale = CaricaLista(percorso, lista.modello(), false);
    lista.selezionaPrimaAggiunta();
    lista.viewport()->update();
    attendiDisegno(primo, tempo);
    const double msRiempimento = double(tempo.nsecsElapsed()) / 1e6;

    std::printf("avvio: %d iscritti (%s) | avvio fino alla finestra disegnata %.0f ms, picco memoria %.1f MiB | "
                "riempimento della lista da solo %.0f ms | rapporto %.2f | SELECT nudo %.0f ms\n",
                quanti, qPrintable(totale), msAvvio, picco / 1024.0, msRiempimento, msAvvio / msRiempimento, msSelect);
    // For bench/run.
    std::printf("@avvio n=%d avvio_ms=%.1f riempimento_ms=%.1f picco_mib=%.1f\n", quanti, msAvvio, msRiempimento,
                picco / 1024.0);
    return 0;
}
