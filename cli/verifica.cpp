#include "cli/verifica.h"

#include "cli/comandi.h"
#include "cli/terminale.h"

#include "sendercheck/ultimaverifica.h"
#include "sendercheck/verifica.h"
#include "sending/qvmailstmp.h"
#include "settings/impostazioni.h"

#include <QEventLoop>

using namespace Qt::StringLiterals;

int VerificaDaRigaDiComando(ArchivioImpostazioni& archivio, const Orologio& orologio, bool provaInvio)
{
    CampiImpostazioni campi;
    CaricaCampi(archivio, campi);
    ParametriVerifica parametri = ParametriDalleImpostazioni(campi, archivio);
    parametri.provaInvio = provaInvio;
    VerificaMittente verifica(std::move(parametri), CreaMotorePosta(orologio), orologio);
    QEventLoop ciclo;
    QObject::connect(&verifica, &VerificaMittente::finita, &ciclo, &QEventLoop::quit);
    QObject::connect(&verifica, &VerificaMittente::inviata, &ciclo, [](const QString& cartella) {
        Scrivi(stderr, u"Mail di prova inviata: attesa del suo arrivo nella cartella "_s + cartella + u" (fino a "_s +
                           QString::number(VerificaMittente::SecondiAttesa) + u" secondi)...\n"_s);
    });
    InterruzioneTerminale interruzione([&verifica] {
        Scrivi(stderr, u"Verifica annullata.\n"_s);
        verifica.annulla();
    });
    verifica.avvia();
    if (verifica.inCorso())
        ciclo.exec();

    const RapportoVerifica& rapporto = verifica.rapporto();
    QString testo;
    for (const Controllo& c : rapporto.controlli)
        testo += RigaControllo(c) + u'\n';
    Scrivi(stdout, testo);
    if (rapporto.annullata)
        return Uscita::InvioAnnullato;
    RegistraUltimaVerifica(archivio,
                           {rapporto.quando, rapporto.mittente, rapporto.server, ParolaVerdetto(rapporto.esito())});
    return rapporto.esito() == Verdetto::Errore ? Uscita::VerificaConErrori : Uscita::Ok;
}
