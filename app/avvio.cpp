/*
 * Builds the program's working context step by step and ends with a visible main window. The data
 * folder gives the database path, the path gives the folder lock object and the window, and the
 * stored settings decide whether the setup dialog comes first. One catch covers the whole
 * sequence, so a failure at any step leaves an error box and a null result.
 */
#include "app/avvio.h"

#include "app/frmmain.h"
#include "app/frmsetup.h"
#include "sending/qvmailstmp.h"
#include "settings/impostazioni.h"
#include "store/manutenzione.h"
#include "util/interazione.h"
#include "util/programma.h"

using namespace Qt::StringLiterals;

std::unique_ptr<FrmMain> Avvia(const Ambiente& ambiente)
{
    try {
        Contesto contesto;
        contesto.cartellaDati = ambiente.cartellaDati;
        contesto.PercorsoDatabase = modDataBase::PreparaDati(ambiente.cartellaDati, ambiente.verificaStore);
        // Needs the path that PreparaDati has just returned, so it cannot move above that call.
        contesto.usoCartella = std::make_unique<UsoCartella>(contesto.PercorsoDatabase);
        contesto.interazione = ambiente.interazione;
        contesto.orologio = ambiente.orologio;

        contesto.impostazioni = ambiente.fileImpostazioni.isEmpty()
                                    ? std::make_unique<ArchivioImpostazioni>()
                                    : std::make_unique<ArchivioImpostazioni>(ambiente.fileImpostazioni);
        const ImpostazioniPosta impostazioni = LeggiImpostazioni(*contesto.impostazioni);
        if (TogliSpazi(impostazioni.Server).isEmpty()) {
            FrmSetup dialogo(*contesto.impostazioni, *ambiente.interazione, ModLog(ambiente.cartellaDati), nullptr,
                             [&ambiente] { return CreaMotorePosta(ambiente.orologio); });
            dialogo.exec();
        }

        // The context is moved into the window, so contesto must not be read after this line.
        auto finestra = std::make_unique<FrmMain>(std::move(contesto), impostazioni);
        finestra->Carica();
        finestra->setWindowTitle(TitoloConVersione());
        // The restored size, used where the desktop does not maximize windows.
        finestra->resize(960, 640);
        finestra->showMaximized();
        // Comes after the window is shown, since accepting the offer starts a send from it.
        finestra->OffriRipresa();
        return finestra;
    } catch (...) {
        // Whatever stopped the start-up, a lack of memory included, is shown like the program's own errors.
        ambiente.interazione->mostraErrore(ErroreDaEccezione(std::current_exception()));
        return nullptr;
    }
}
