#include "app/avvio.h"

#include "app/frmmain.h"
#include "settings/frmsetup.h"
#include "settings/impostazioni.h"
#include "store/moddatabase.h"
#include "util/interazione.h"
#include "util/programma.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

QString testoErroreComponenti()
{
    return u"Impossibile accedere alla fonte dati. Sul sistema non è presente Microsoft ADO (Active Database "
           u"Object). E' possibile installare il componente scaricandolo dal sito Microsoft ("_s +
           u"https://www.sqlite.org/download.html"_s +
           u"). Si consiglia di installare la versione 2.5 o ver. successiva. Dopo l'installazione del componente il "
           u"programma funzionerà correttamente."_s;
}

} // namespace

std::unique_ptr<FrmMain> Avvia(const Ambiente& ambiente)
{
    try {
        // A folder that cannot be made current is no reason to stop: the store reports what fails.
        QDir().mkpath(ambiente.cartellaDati);
        QDir::setCurrent(ambiente.cartellaDati);

        const bool storeDisponibile = ambiente.verificaStore ? ambiente.verificaStore() : modDataBase::VerificaADO();
        if (!storeDisponibile)
            throw Errore(NumeroErrore::ComponentiDatabase, testoErroreComponenti());

        Contesto contesto;
        contesto.cartellaDati = ambiente.cartellaDati;
        contesto.PercorsoDatabase = modDataBase::PercorsoDatabase(ambiente.cartellaDati);
        contesto.interazione = ambiente.interazione;
        if (!QFileInfo::exists(contesto.PercorsoDatabase) &&
            !modDataBase::RecuperaCompattazione(contesto.PercorsoDatabase))
            modDataBase::CreaDatabase(contesto.PercorsoDatabase);

        contesto.impostazioni = ambiente.fileImpostazioni.isEmpty()
                                    ? std::make_unique<ArchivioImpostazioni>()
                                    : std::make_unique<ArchivioImpostazioni>(ambiente.fileImpostazioni);
        const ImpostazioniPosta impostazioni = LeggiImpostazioni(*contesto.impostazioni);
        if (TogliSpazi(impostazioni.Server).isEmpty()) {
            FrmSetup dialogo(*contesto.impostazioni, *ambiente.interazione);
            dialogo.exec();
        }

        auto finestra = std::make_unique<FrmMain>(std::move(contesto), impostazioni);
        finestra->Carica();
        finestra->setWindowTitle(TitoloConVersione());
        // The restored size, used where the desktop does not maximize windows.
        finestra->resize(960, 640);
        finestra->showMaximized();
        return finestra;
    } catch (const Errore& e) {
        ambiente.interazione->mostraErrore(e);
        return nullptr;
    }
}
