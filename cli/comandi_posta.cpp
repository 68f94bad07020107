/*
 * Processes incoming mail, either from saved files or from the IMAP folder in the settings, and
 * prints each decision and a summary. comandoMailbox checks the option combinations, then takes
 * one of two paths that share the same printing callback, cancellation flag and dry-run flag. The
 * file path drives ElaborazionePosta itself and commits in batches; the IMAP path leaves that work
 * to ElaboraPostaInArrivo. Both end in the same summary, confirmation count and exit code.
 */
#include "cli/comando.h"
#include "cli/terminale.h"

#include "mailbox/elaborazione.h"
#include "mailbox/impostazioniimap.h"
#include "mailbox/invioconferme.h"
#include "mailbox/postainarrivo.h"
#include "mailbox/sorgenti.h"

#include <QCoreApplication>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

int comandoMailbox(const Argomenti& a, Ambiente& amb)
{
    // --file is a switch here and the file names are positional arguments: "--file a.eml b.mbox"
    // gives the switch and two names. The argument counts in the table cannot express that link,
    // so these checks do.
    if (!a.ha(u"file"_s) && !a.posizionali.isEmpty())
        throw ErroreUso{u"I file da elaborare vanno dopo --file."_s};
    if (a.ha(u"file"_s) && a.posizionali.isEmpty())
        throw ErroreUso{u"--file vuole almeno un file .eml o mbox."_s};
    if (a.ha(u"file"_s) && a.ha(u"recheck-read"_s))
        throw ErroreUso{u"--recheck-read riguarda la cartella IMAP, non i file di --file."_s};
    QStringList file;
    // Must come before the first call to amb.database(), which changes the current folder; a
    // relative name resolved after it would point into the data folder.
    for (const QString& f : a.posizionali)
        file << fuoriDallaCartellaDati(f);
    const bool prova = a.ha(u"dry-run"_s);
    bool annullata = false;
    // Declared after annullata, which its callback refers to, so it is destroyed first and the
    // callback never outlives the flag.
    InterruzioneTerminale interruzione([&annullata] { annullata = true; });
    // A decision is printed once it is stored.
    const auto scriviEsito = [](const EsitoMail& esito) {
        // Unreadable mail is reported on standard error, apart from the tab-separated decision
        // rows on standard output.
        if (esito.stato == EsitoMail::Stato::Illeggibile)
            Scrivi(stderr, TestoIlleggibile(esito.dove) + u'\n');
        for (const PostaElaborata::Riga& r : esito.righe)
            scriviUscita(CelleDecisione(r).join(u'\t') + u'\n');
    };
    const QString& database = amb.database();
    // Ctrl+C reaches the command through the event loop.
    const auto annullataOra = [&annullata] {
        // No event loop is running while this command works, so pending events are handled here;
        // without this call the Ctrl+C notifier would not fire and annullata would stay false.
        QCoreApplication::processEvents();
        return annullata;
    };
    std::optional<RiepilogoPosta> riepilogo;
    EsitoConferme conferme;
    if (a.ha(u"file"_s)) {
        ElaborazionePosta elaborazione(database, LeggiContestoLista(amb.impostazioni()), amb.orologio, prova,
                                       scriviEsito);
        for (const QString& f : file) {
            // After a cancellation the remaining files are skipped, but the conferma below still
            // runs and stores what was already processed.
            if (!annullata)
                LeggiMailDaFile(f, [&](const QByteArray& mail, const QString& dove) {
                    elaborazione.elabora(mail, dove);
                    // A full batch is stored at once, so a large mbox does not wait for its end.
                    // The last, partial batch is left to the conferma after the file.
                    if (elaborazione.lottoPieno())
                        elaborazione.conferma();
                    return !annullataOra();
                });
            // A file that cannot be read after this one takes nothing of it back.
            elaborazione.conferma();
        }
        riepilogo = elaborazione.riepilogo();
        // The join requests of the files get their confirmation once their decisions are stored.
        if (!prova && !annullata)
            conferme = InviaConferme(database, LeggiImpostazioni(amb.impostazioni()),
                                     LeggiContestoLista(amb.impostazioni()).iscrizioni.nomeLista, amb.orologio);
    } else {
        // The server is checked before any connection, so that a missing setting is a usage error
        // that names the key to set.
        const PostaInArrivo posta = LeggiPostaInArrivo(amb.impostazioni());
        if (posta.imap.server.isEmpty())
            throw ErroreUso{u"Manca il server della posta in arrivo: settings set "_s + ChiaviImap::Server +
                            u" imaps://server"_s};
        // Ctrl+C also ends a wait for the server: the message being read stays unread.
        OsservatorePosta osservatore;
        osservatore.annullata = annullataOra;
        const EsitoPostaInArrivo esito = ElaboraPostaInArrivo(posta, database, amb.orologio, osservatore,
                                                              {prova, a.ha(u"recheck-read"_s), scriviEsito});
        // After a cancellation an error is not thrown: control goes on to the summary and the
        // cancelled exit code.
        if (esito.errore && !annullata)
            throw *esito.errore;
        riepilogo = esito.riepilogo;
        conferme = esito.conferme;
    }
    scriviUscita((prova ? u"Prova: nulla è stato modificato. "_s : QString()) +
                 TestoRiepilogo(riepilogo.value_or(RiepilogoPosta())) + u'\n');
    // Nothing is said about confirmations when none was attempted, as in a dry run over files.
    if (conferme.inviate + conferme.nonInviate > 0)
        scriviUscita(TestoConferme(conferme) + u'\n');
    // Checked last, so a cancelled run still prints the summary of what it did, then returns its
    // own exit code.
    if (annullata) {
        Scrivi(stderr, u"Elaborazione annullata: i messaggi già elaborati restano elaborati.\n"_s);
        return Uscita::InvioAnnullato;
    }
    return Uscita::Ok;
}

} // namespace

QList<Comando> ComandiPosta()
{
    // The file names count as positional arguments, hence the very high maximum; the minimum is 0
    // because the IMAP path takes none.
    return {
        {u"mailbox"_s,
         u"mailbox [--dry-run] [--recheck-read] [--file FILE...]"_s,
         u"Elabora la posta in arrivo: i rapporti di mancata consegna, le richieste di cancellazione e le risposte "
         u"automatiche, scrivendo per ciascuna data, mittente, tipo, indirizzo e azione. Un indirizzo inesistente "
         u"(5.1.x) o una richiesta di cancellazione disabilitano l'iscritto, tre rifiuti temporanei da tre invii "
         u"diversi anche; nulla viene cancellato e a nulla si risponde. --file legge file .eml o mbox salvati; "
         u"--dry-run mostra le decisioni senza cambiare nulla. Senza --file legge i messaggi non letti della cartella "
         u"IMAP delle impostazioni (IMAP, IMAPUSR, IMAPPSW, IMAPCARTELLA) e sposta quelli elaborati in IMAPARCHIVIO "
         u"(solo segnati come letti se vuota); gli altri restano come sono. Un messaggio già elaborato non agisce "
         u"di nuovo. Un rimbalzo agisce solo su un destinatario dell'invio a cui appartiene, e una richiesta di "
         u"cancellazione solo se il server non ne ha trovato falso il mittente: le altre restano da verificare. "
         u"--recheck-read legge anche i messaggi già letti della cartella: una volta sola, per quelli che "
         u"una versione precedente ha lasciato letti senza elaborarli."_s,
         {u"dry-run"_s, u"file"_s, u"recheck-read"_s},
         {},
         0,
         1000000,
         comandoMailbox},
    };
}
