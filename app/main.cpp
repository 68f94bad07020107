#include "app/applicazione.h"
#include "app/avvio.h"
#include "app/frmmain.h"
#include "util/cartelladati.h"
#include "util/interazioneqt.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    // Without a display Qt would abort with a long message; say it in one line instead.
    const bool conDisplay = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
    if (!conDisplay) {
        std::fputs("nembrola: nessun display grafico disponibile (DISPLAY e WAYLAND_DISPLAY non impostati).\n", stderr);
        return 1;
    }

    Applicazione app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(NEMBROLA_VERSIONE));

    InterazioneQt interazione;
    app.setInterazione(&interazione);
    Ambiente ambiente;
    ambiente.cartellaDati = CartellaDati(OpzioneDataDir(QApplication::arguments()), QApplication::applicationDirPath());
    ambiente.interazione = &interazione;

    const auto finestra = Avvia(ambiente);
    if (!finestra)
        return 1;
    const int uscita = QApplication::exec();
    // The box of an error after the last window has closed would have no window left to show it in.
    app.setInterazione(nullptr);
    return uscita;
}
