/*
 * Sends a message to the subscribers, reports on past sends, sends a test mail and prints the log.
 * Sending is driven by events: comandoSend and comandoTestSend connect their handlers, start the
 * engine and wait in a local QEventLoop until a handler ends it, then derive the exit code.
 * comandoSend answers in advance the questions a window would ask, through InterazioneTerminale,
 * and refuses to guess what to do with an unfinished send. comandoReport and comandoLog only read
 * what is stored and write it to standard output.
 */
#include "cli/comando.h"
#include "cli/terminale.h"

#include "log/modlog.h"
#include "sending/invio.h"
#include "sending/motorecurl.h"
#include "sending/provainvio.h"
#include "sending/qvmailstmp.h"
#include "settings/impostazioni.h"
#include "store/invii/bloccoinvio.h"
#include "store/invii/rapportoinvii.h"
#include "store/invii/registro.h"
#include "util/errore.h"
#include "util/filesistema.h"
#include "util/programma.h"
#include "util/testo.h"

#include <QEventLoop>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <memory>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The option wins over the environment variable, and 2000 is used when both are empty: with
// --intervallo 500 and 100 in the environment the result is 500. Zero is accepted; a negative
// number or other text is a usage error, also when it comes from the environment.
int intervalloInvio(const Argomenti& a)
{
    QString testo = a.valore(u"intervallo"_s);
    if (testo.isEmpty())
        testo = qEnvironmentVariable("NEMBROLA_INTERVALLO_MS");
    if (testo.isEmpty())
        return 2000;
    bool ok = false;
    const int ms = testo.toInt(&ok);
    if (!ok || ms < 0)
        throw ErroreUso{u"Intervallo non valido: "_s + testo};
    return ms;
}

// The options are checked first, then the register is searched for an unfinished send, and only
// after that is the engine created. A usage error therefore leaves before a send can begin.
int comandoSend(const Argomenti& a, Ambiente& amb)
{
    const int id = idMessaggio(a.posizionali.at(0));
    const QString suErrore = a.ha(u"on-error"_s) ? a.valore(u"on-error"_s) : u"stop"_s;
    if (suErrore != u"stop"_s && suErrore != u"skip"_s)
        throw ErroreUso{u"--on-error vuole skip o stop, non "_s + suErrore};
    const int intervallo = intervalloInvio(a);
    // Adding the flags as 0 or 1 catches each pair and all three together with one comparison.
    const int modi = int(a.ha(u"resume"_s)) + int(a.ha(u"again"_s)) + int(a.ha(u"only-failed"_s));
    if (modi > 1)
        throw ErroreUso{u"--resume, --again e --only-failed non vanno insieme."_s};
    if (a.ha(u"to"_s) && modi > 0)
        throw ErroreUso{u"--to non va con --resume, --again né con --only-failed."_s};
    // Chiedi stands for no choice made. It is also the mode when --to is given, but that path does
    // not use it.
    const ModoInvio modo = a.ha(u"resume"_s)        ? ModoInvio::Riprendi
                           : a.ha(u"only-failed"_s) ? ModoInvio::NonServiti
                           : a.ha(u"again"_s)       ? ModoInvio::Nuovo
                                                    : ModoInvio::Chiedi;
    const QString& database = amb.database();
    // Without a window to ask in, a send cut short is taken up or started again only when the user says which.
    if (modo == ModoInvio::Chiedi && !a.ha(u"to"_s)) {
        // The error is thrown and caught in this same block so that it ends with InvioFallito, as
        // does a failure to read the register. A send still running elsewhere is not taken for an
        // interrupted one and is left to ProceduraInvio.
        try {
            if (const std::optional<RegistroInvii::InvioRegistrato> incompiuto =
                    RegistroInvii::UltimoIncompiuto(database, id);
                incompiuto && !BloccoInvio::InCorsoAltrove(database, incompiuto->id)) {
                const QString serviti = QString::number(incompiuto->conteggi.accettati);
                throw Errore(NumeroErrore::InvioDaRiprendere,
                             u"L'ultimo invio del messaggio \""_s + incompiuto->oggetto +
                                 u"\" non è stato completato: "
                                 u"serviti "_s +
                                 serviti + u" destinatari su "_s + QString::number(incompiuto->conteggi.totale) +
                                 u". Indicare --resume per riprendere l'invio con i destinatari non ancora serviti, o "
                                 u"--again per un nuovo invio a tutti (i destinatari già serviti, "_s +
                                 serviti + u", riceveranno il messaggio una seconda volta). Messaggio non inviato."_s);
            }
        } catch (const Errore& e) {
            ScriviErrore(e);
            return Uscita::InvioFallito;
        }
    }

    // The order of these locals matters, because they are destroyed in reverse. The handlers below
    // hold references to ciclo, finestre and invio, and `interruzione`, declared last, goes away
    // before the objects it uses.
    QEventLoop ciclo;
    InterazioneTerminale interazione;
    // Nobody is there to answer during the send, so the reply to whether to go on after an error
    // is fixed now: yes for skip, no for stop.
    interazione.setRisposta(suErrore == u"skip"_s ? Risposta::Si : Risposta::No);
    std::unique_ptr<qvMailSTMP> motore = CreaMotorePosta(amb.orologio);
    motore->setProgramma(TitoloProgramma());
    FinestreTerminale finestre(::isatty(STDOUT_FILENO) != 0, [&ciclo] { ciclo.quit(); });
    Invio invio(*motore, finestre, interazione, amb.orologio, amb.cartellaDati, database, amb.impostazioni());
    // Invio needs finestre in its constructor, so the link in the other direction can be made only
    // now.
    finestre.collega(invio);
    // Closes the line finestre may have open, so that a message does not end up in the middle of
    // it.
    interazione.setPrimaDiScrivere([&finestre] { finestre.chiudiRiga(); });
    invio.setIntervallo(intervallo);

    // Runs on an interruption from the terminal. It does not leave the program: it sets the
    // cancelled flag and lets the send end by itself, so the code after the loop still runs. Once
    // the send has finished there is nothing to cancel.
    InterruzioneTerminale interruzione([&invio, &finestre] {
        if (finestre.finita())
            return;
        finestre.chiudiRiga();
        Scrivi(stderr, invio.InAttesa()
                           ? u"Annullamento richiesto: l'invio termina ora.\n"_s
                           : u"Annullamento richiesto: l'invio termina al prossimo evento del server.\n"_s);
        invio.setInvioAnnullato(true);
    });

    // Both calls start the send; what has not finished when they return goes on in the event loop
    // below.
    try {
        if (a.ha(u"to"_s))
            invio.ProceduraInvioSingolo(id, TogliSpazi(a.valore(u"to"_s)));
        else
            invio.ProceduraInvio(id, modo);
    } catch (const Errore& e) {
        finestre.chiudiRiga();
        ScriviErrore(e);
        return Uscita::InvioFallito;
    }
    // The send may already be over here. quit() has no effect on a loop that is not running yet,
    // so entering it then would wait forever.
    if (!finestre.finita())
        ciclo.exec();

    // Tested before the failures, so a cancelled send gives its own code even if some recipients
    // had been refused by then.
    if (invio.InvioAnnullato())
        return Uscita::InvioAnnullato;
    // With --on-error skip the send goes on after a refused group, but one refusal is still enough
    // for InvioFallito.
    const StatoInvio& stato = invio.stato();
    // Not sent at all (no recipient), stopped on an error, or some group or recipient refused.
    if (stato.IdMessaggioInvio < 0 || interazione.errori() > 0 || stato.NonRecapitati > 0 || stato.Rifiutati > 0)
        return Uscita::InvioFallito;
    return Uscita::Ok;
}

// Without an ID it writes one row for each registered send, with an ID the refused addresses of
// that send. The text is put together first and written once, so an error on the way leaves no
// half report on standard output.
int comandoReport(const Argomenti& a, Ambiente& amb)
{
    using namespace RegistroInvii;
    const bool csv = a.ha(u"csv"_s);
    // One function serves both formats: the rows below pass plain cells and leave the separators
    // to it.
    const auto riga = [csv](const QStringList& celle) { return csv ? RigaCsv(celle) : celle.join(u'\t') + u'\n'; };
    const QString& database = amb.database();
    QString testo;
    if (a.posizionali.isEmpty()) {
        testo +=
            riga({u"Invio"_s, u"Messaggio"_s, u"Inizio"_s, u"Stato"_s, u"Destinatari"_s, u"Serviti"_s, u"Rifiutati"_s,
                  u"Rifiutati temporaneamente"_s, u"Non inviati"_s, u"Incerti"_s, u"Scartati"_s, u"Oggetto"_s});
        // The cells must follow the order of the headings above: daInviare goes under "Non
        // inviati" and inCorso under "Incerti".
        for (const InvioRegistrato& i : Elenco(database)) {
            const Conteggi& c = i.conteggi;
            testo += riga({QString::number(i.id), QString::number(i.idMessaggio), TestoOra(i.inizio), i.stato,
                           QString::number(c.totale), QString::number(c.accettati), QString::number(c.rifiutati),
                           QString::number(c.temporanei), QString::number(c.daInviare), QString::number(c.inCorso),
                           QString::number(c.scartati), i.oggetto});
        }
    } else {
        const qint64 id = numeroPositivo(a.posizionali.at(0), u"Identificativo dell'invio"_s);
        // Tells an unknown ID from a send without refusals, which prints the heading alone.
        if (!Leggi(database, id))
            throw Errore(NumeroErrore::NessunInvioDaRiprendere,
                         u"L'invio n. "_s + QString::number(id) + u" non è nel registro degli invii."_s);
        testo += riga(IntestazioneRifiutati());
        for (const RigaRecapito& r : Rifiutati(database, id))
            testo += riga(CelleRifiutato(r));
    }
    scriviUscita(testo);
    return Uscita::Ok;
}

// Uses the stored settings and the engine directly, without Invio. The two handlers are connected
// before InviaProva, so that an outcome reported early is not missed.
int comandoTestSend(const Argomenti&, Ambiente& amb)
{
    CampiImpostazioni campi;
    CaricaCampi(amb.impostazioni(), campi);
    std::unique_ptr<qvMailSTMP> motore = CreaMotorePosta(amb.orologio);
    motore->setProgramma(TitoloProgramma());
    QEventLoop ciclo;
    int esito = Uscita::Ok;
    // ciclo is the context of both connections. It is declared after the engine and destroyed
    // before it, which drops the handlers before the engine goes.
    QObject::connect(motore.get(), &qvMailSTMP::MailInviata, &ciclo, [&ciclo] {
        scriviUscita(TestoProvaInviata() + u'\n');
        ciclo.quit();
    });
    QObject::connect(motore.get(), &qvMailSTMP::Errore, &ciclo, [&](int codice, const QString& descrizione) {
        Scrivi(stderr, u"Errore "_s + QString::number(codice) + u": "_s + descrizione + u'\n');
        esito = Uscita::InvioFallito;
        ciclo.quit();
    });
    // An error thrown at the start returns at once, without entering the loop.
    try {
        InviaProva(*motore, campi);
    } catch (const Errore& e) {
        ScriviErrore(e);
        return Uscita::InvioFallito;
    }
    ciclo.exec();
    return esito;
}

// ApriInLettura gives 0 on success, otherwise the system's error number. A missing file has its
// own message, since it may just mean that nothing was sent yet.
int comandoLog(const Argomenti&, Ambiente& amb)
{
    const QString percorso = ModLog(amb.cartellaDati).FileLog();
    QFile file;
    if (const int numero = ApriInLettura(file, percorso)) {
        if (numero == ENOENT)
            throw Errore(NumeroErrore::FileNonTrovato,
                         u"Log non trovato: "_s + percorso + u" (nessun invio effettuato?)"_s);
        throw erroreLettura(percorso, numero);
    }
    const QByteArray byte = file.readAll();
    // The bytes go out as they are, without decoding, and the explicit size keeps even a zero byte
    // from cutting the text short.
    std::fwrite(byte.constData(), 1, size_t(byte.size()), stdout);
    std::fflush(stdout);
    return Uscita::Ok;
}

} // namespace

// The two lists hold the options without a value and those with one; the two numbers are the least
// and most positional arguments. `send` asks for exactly one, which is why comandoSend reads at(0)
// without a check.
QList<Comando> ComandiInvio()
{
    return {
        {u"send"_s,
         u"send ID [--to INDIRIZZO | --resume | --again | --only-failed] [--on-error skip|stop]"_s,
         u"Invia il messaggio a tutti gli iscritti abilitati (o al solo INDIRIZZO) a gruppi in copia nascosta, "
         u"scrivendo il log invio.txt. Se il server rifiuta un gruppo, --on-error skip continua con il successivo, "
         u"stop (predefinito) si ferma. Ctrl+C annulla: l'invio termina al prossimo evento del server. --resume "
         u"riprende l'ultimo invio non completato del messaggio (interrotto, annullato o fermato su errore) con i "
         u"destinatari non ancora serviti; --again fa comunque un nuovo invio a tutti; senza l'uno né l'altro, "
         u"un invio non completato ferma il comando con un messaggio. --only-failed invia di nuovo ai soli "
         u"destinatari che l'ultimo invio non ha servito."_s,
         {u"resume"_s, u"again"_s, u"only-failed"_s},
         {u"to"_s, u"on-error"_s, u"intervallo"_s},
         1,
         1,
         comandoSend},
        {u"report"_s,
         u"report [ID] [--csv]"_s,
         u"Senza ID elenca gli invii registrati con i loro conteggi; con ID gli indirizzi rifiutati di quell'invio, "
         u"con il codice e la risposta del server."_s,
         {u"csv"_s},
         {},
         0,
         1,
         comandoReport},
        {u"test-send"_s,
         u"test-send"_s,
         u"Invia una email di prova all'indirizzo del mittente."_s,
         {},
         {},
         0,
         0,
         comandoTestSend},
        {u"log"_s, u"log"_s, u"Scrive il log dell'ultimo invio (invio.txt)."_s, {}, {}, 0, 0, comandoLog},
    };
}
