/*
 * Runs the sender's check as the "check" command of nembrola-cli. ComandiVerifica supplies the
 * command's entry, whose handler turns the arguments into a call of verificaDaRigaDiComando. That
 * function builds the check from the stored settings, waits for it in a local event loop, then
 * prints the report and chooses the exit code. Progress and cancellation notices go to standard
 * error, so standard output carries the report lines alone.
 */
#include "cli/comando.h"
#include "cli/terminale.h"

#include "sendercheck/verifica.h"
#include "sending/qvmailstmp.h"
#include "settings/impostazioni.h"
#include "settings/ultimaverifica.h"

#include <QEventLoop>

using namespace Qt::StringLiterals;

namespace {

// The sender's check on the stored settings, one line per check on standard output ("SPF: ok — ..."), the last
// check remembered in the settings. Returns the exit code: done, a check with "errore", or cancelled with
// Ctrl+C. Throws Errore when the check cannot start.
int verificaDaRigaDiComando(ArchivioImpostazioni& archivio, const Orologio& orologio, bool provaInvio)
{
    CampiImpostazioni campi;
    CaricaCampi(archivio, campi);
    ParametriVerifica parametri = ParametriDalleImpostazioni(campi, archivio);
    parametri.provaInvio = provaInvio;
    VerificaMittente verifica(std::move(parametri), CreaMotorePosta(orologio), orologio);
    QEventLoop ciclo;
    // Connected before avvia(), so that no signal emitted during the start is missed.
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
    // A check that ended inside avvia() has already emitted finita, and a quit() sent before
    // exec() has no effect: entering the loop then would wait forever.
    if (verifica.inCorso())
        ciclo.exec();

    const RapportoVerifica& rapporto = verifica.rapporto();
    QString testo;
    for (const Controllo& c : rapporto.controlli)
        testo += RigaControllo(c) + u'\n';
    Scrivi(stdout, testo);
    // A cancelled check still prints the lines it has, but returns here, so the last check
    // remembered in the settings stays as it was.
    if (rapporto.annullata)
        return Uscita::InvioAnnullato;
    RegistraUltimaVerifica(archivio,
                           {rapporto.quando, rapporto.mittente, rapporto.server, ParolaVerdetto(rapporto.esito())});
    // Only an overall Errore gives 5; a report that stops at "attenzione" exits with 0.
    return rapporto.esito() == Verdetto::Errore ? Uscita::VerificaConErrori : Uscita::Ok;
}

int comandoCheck(const Argomenti& a, Ambiente& amb)
{
    // The option is negative and the parameter positive: with --no-mail, provaInvio is false.
    return verificaDaRigaDiComando(amb.impostazioni(), amb.orologio, !a.ha(u"no-mail"_s));
}

} // namespace

QList<Comando> ComandiVerifica()
{
    return {
        {u"check"_s,
         u"check [--no-mail]"_s,
         u"Verifica se la posta del mittente arriverà nella posta in arrivo: il record SPF del dominio per il server "
         u"di posta, il record DMARC, i server MX e, se la posta in arrivo è configurata, una mail di prova dal "
         u"mittente al mittente cercata nella cartella IMAP per un minuto, con le firme DKIM, SPF e il loro "
         u"allineamento; infine l'intestazione di cancellazione delle email. Una riga per controllo: nome, esito (ok, "
         u"attenzione, errore) e cosa fare. --no-mail non invia la mail di prova. Le ricerche DNS vanno al DNS di "
         u"sistema, o al server della variabile NEMBROLA_DNS=indirizzo:porta."_s,
         {u"no-mail"_s},
         {},
         0,
         0,
         comandoCheck},
    };
}
