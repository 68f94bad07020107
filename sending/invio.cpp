/*
 * Carries a message from the database to the mail engine group by group, keeping a record of each
 * recipient's outcome so that a send cut short can be resumed. impostaInvio prepares everything
 * and hands over the first group; from then on the engine's queued events and two timers drive the
 * send. An event passes through registraGruppo and rimettiGruppo, then MotorePosta_MailInviata
 * plans the next group or concludi ends the send. m_stato holds the progress they share, and
 * chiudiRegistro must run at the end, because it writes the last outcomes and releases the lock.
 */
#include "sending/invio.h"

#include "messages/allegati.h"
#include "messages/segnaposto.h"
#include "sending/contenuto.h"
#include "sending/motorecurl.h"
#include "sending/qvmailstmp.h"
#include "settings/ultimaverifica.h"
#include "store/connessione.h"
#include "store/invii/bloccoinvio.h"
#include "store/invii/ripresa.h"
#include "store/messaggi.h"
#include "store/moddatabase.h"
#include "store/tokenuscita.h"
#include "util/errore.h"
#include "util/interazione.h"
#include "util/testo.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// A blank line in the log after an entry that closes a group or a send.
const QString AcapoDoppio = u"\r\n\r\n"_s;

QString numero(int n)
{
    return QString::number(n);
}

// A moment of a wait: the time alone on the same day.
QString momento(const QDateTime& quando, const QDateTime& adesso)
{
    // At 14:00, a wait until 14:50 shows as "14:50"; one that passes midnight carries its date
    // too, since the hour alone would be read as today's.
    return quando.toString(quando.date() == adesso.date() ? u"hh:mm"_s : u"dd/MM/yyyy hh:mm"_s);
}

// The server's own reply in an engine's description ("Il server di posta non è disponibile - 421 ..."), or the
// code and the description when it has none.
QString rispostaServer(int codice, const QString& descrizione)
{
    const qsizetype trattino = descrizione.indexOf(u" - "_s);
    const QString risposta = trattino < 0 ? QString() : descrizione.mid(trattino + 3).trimmed();
    // The part after the dash counts as the server's reply only if it begins with the code itself.
    // With code 421, "Non disponibile - 421 riprovare" gives "421 riprovare"; with no dash, or
    // with other words after it, the result is the code followed by the whole description.
    return risposta.startsWith(QString::number(codice)) ? risposta : numero(codice) + u' ' + descrizione;
}

// "Limiti del fornitore: 100 email all'ora, 500 destinatari al giorno."
QString testoLimiti(const LimitiInvio& limiti)
{
    QStringList parti;
    const auto parte = [&parti](int valore, const QString& cosa) {
        // Zero means no limit of that kind, so it is left out of the sentence. Limits of 0, 100, 0
        // and 500 give only the hourly and the daily recipients part.
        if (valore > 0)
            parti.append(QString::number(valore) + cosa);
    };
    parte(limiti.perMinuto, u" email al minuto"_s);
    parte(limiti.perOra, u" email all'ora"_s);
    parte(limiti.perGiorno, u" email al giorno"_s);
    parte(limiti.destinatariGiorno, u" destinatari al giorno"_s);
    return u"Limiti del fornitore: "_s + parti.join(u", "_s) + u'.';
}

// Returned rather than thrown, so that the throw stays visible in apriRegistro, which uses it both
// for a resume and for a resend to those not served.
Errore inCorsoAltrove(const QString& oggetto)
{
    return Errore(NumeroErrore::InvioInCorsoAltrove, u"L'invio del messaggio \""_s + oggetto +
                                                         u"\" è in corso in un'altra copia del programma. Messaggio "_s
                                                         u"non inviato."_s);
}

// The procedure name is the one the caller passes, which need not be the function that failed: an
// error while closing a send is logged under the name of the engine event that led there.
QString voceErrore(const char* procedura, const Errore& errore)
{
    return u"#### "_s + QLatin1StringView(procedura) + u"(): Errore n."_s + numero(errore.numero()) + u" - "_s +
           errore.sorgente() + u" - "_s + errore.descrizione() + u"\r\n"_s;
}

} // namespace

QString DomandaRipresa(const RegistroInvii::InvioRegistrato& invio)
{
    // Only accepted recipients count as served. With 500 in all, 300 accepted and 20 in flight,
    // the question says 300 served out of 500 and 20 uncertain; the refused ones appear in neither
    // figure.
    const QString serviti = QString::number(invio.conteggi.accettati);
    // Those whose group was with the server when the send was cut short may have the message already.
    const QString incerti =
        invio.conteggi.inCorso > 0 ? u", esito incerto per "_s + QString::number(invio.conteggi.inCorso) : QString();
    return u"L'invio del messaggio \""_s + invio.oggetto + u"\" iniziato il "_s +
           invio.inizio.toString(u"dd/MM/yyyy hh:mm"_s) + u" non è stato completato: serviti "_s + serviti +
           u" destinatari su "_s + QString::number(invio.conteggi.totale) + incerti +
           u".\n\nRiprendi: l'invio prosegue con i destinatari non ancora serviti.\nInvia di nuovo a tutti: un "
           u"nuovo invio a tutti gli iscritti abilitati; i destinatari già serviti ("_s +
           serviti + u") riceveranno il messaggio una seconda volta."_s;
}

std::optional<ModoInvio> ChiediRipresa(Interazione& interazione, const RegistroInvii::InvioRegistrato& invio)
{
    const QStringList pulsanti{
        u"Riprendi"_s, u"Invia di nuovo a tutti (già serviti: "_s + QString::number(invio.conteggi.accettati) + u')',
        u"Annulla"_s};
    // The cases are the positions of the buttons in the list above, so the two must change
    // together. Annulla and any other value give no mode, which ProceduraInvio takes as an order
    // to do nothing.
    switch (interazione.scegli(DomandaRipresa(invio), Icona::Domanda, pulsanti, u"Riprendi invio"_s)) {
    case 0:
        return ModoInvio::Riprendi;
    case 1:
        return ModoInvio::Nuovo;
    default:
        return std::nullopt;
    }
}

QString RigaRifiutati(const QString& percorsoDatabase, qint64 idInvio)
{
    std::optional<RegistroInvii::InvioRegistrato> invio;
    try {
        // Id 0 means that no record was open. It must be taken before chiudiRegistro, which resets
        // the one in m_stato, as concludi does.
        if (idInvio != 0)
            invio = RegistroInvii::Leggi(percorsoDatabase, idInvio);
    } catch (const Errore&) {
        // The send's own outcome is told all the same; the record shows the rest.
    }
    if (!invio)
        return {};
    const RegistroInvii::Conteggi& c = invio->conteggi;
    // Temporary refusals still standing at the end are reported with the permanent ones: 3
    // permanent and 2 temporary give "Rifiutati dal server: 5."
    const qint64 rifiutati = c.rifiutati + c.temporanei;
    // A send that ran to its end with some still to send skipped their group on an error of the session.
    const qint64 nonInviati = invio->completato() ? c.daInviare : 0;
    if (rifiutati == 0 && nonInviati == 0 && c.inCorso == 0)
        return {};
    QStringList parti;
    if (rifiutati > 0)
        parti << u"Rifiutati dal server: "_s + QString::number(rifiutati) + u'.';
    if (nonInviati > 0)
        parti << u"Non inviati: "_s + QString::number(nonInviati) + u'.';
    if (c.inCorso > 0)
        parti << u"Esito incerto: "_s + QString::number(c.inCorso) + u'.';
    // Starts with a line break because it is appended to the closing message; when there is
    // nothing to report the result is empty and the message stays one line.
    return u'\n' + parti.join(u' ') + u" Dettagli in File → Esito invii."_s;
}

int PercentualeInvio(int posizione, int righe)
{
    // Avoids a division by zero. MotorePosta_MailInviata passes 0 rows when no send is active, and
    // the window then shows the work as finished.
    if (righe <= 0)
        return 100;
    // The default rounding mode rounds halves to the even neighbour: 12.5 gives 12, 37.5 gives 38.
    return int(std::nearbyint(double(posizione) / double(righe) * 100.0));
}

Invio::Invio(qvMailSTMP& motore, FinestreInvio& finestre, Interazione& interazione, Orologio orologio,
             QString cartellaDati, QString percorsoDatabase, const ArchivioImpostazioni& impostazioni, QObject* parent)
    : QObject(parent), m_motore(motore), m_finestre(finestre), m_interazione(interazione),
      m_log(std::move(cartellaDati)), m_percorsoDatabase(std::move(percorsoDatabase)), m_archivio(impostazioni),
      m_orologio(std::move(orologio))
{
    m_tmrInvio.setObjectName(u"tmrInvio"_s);
    m_tmrInvio.setSingleShot(true);
    // The pause between two groups. The same interval tells attendiQuote which waits are too short
    // to announce, and serves aggiornaFinePrevista as the time per group until one has been sent.
    m_tmrInvio.setInterval(2000);
    // A coarse timer may fire up to 5 % early; the pause is a lower bound.
    m_tmrInvio.setTimerType(Qt::PreciseTimer);
    connect(&m_tmrInvio, &QTimer::timeout, this, [this] {
        m_tmrInvio.stop();
        InviaSuccessivo();
    });
    m_tmrAttesa.setSingleShot(true);
    m_tmrAttesa.setTimerType(Qt::PreciseTimer);
    // The end of a wait, whether for a quota or for the server. The notice is cleared first,
    // because the send is about to move again.
    connect(&m_tmrAttesa, &QTimer::timeout, this, [this] {
        m_finestre.mostraAvviso(QString());
        InviaSuccessivo();
    });
    // Queued, so that an engine that reports at once from inside invia still finds the set-up or
    // the dispatch finished.
    connect(&m_motore, &qvMailSTMP::MailInviata, this, &Invio::eventoMailInviata, Qt::QueuedConnection);
    connect(&m_motore, &qvMailSTMP::Errore, this, &Invio::eventoErrore, Qt::QueuedConnection);
}

// Defined here because the unique_ptr members need the complete types of the connection and the
// lock to delete them, and the headers included above supply those types.
Invio::~Invio() = default;

void Invio::log(const QString& testo) const
{
    m_log.AggiungiLog(testo);
}

void Invio::ProceduraInvio(int id, ModoInvio modo)
{
    if (modo == ModoInvio::Chiedi) {
        // Asked before anything else: Annulla leaves the log and the record as they were. A send carried on by
        // another copy is not offered: the set-up says so.
        const std::optional<RegistroInvii::InvioRegistrato> incompiuto =
            RegistroInvii::UltimoIncompiuto(m_percorsoDatabase, id);
        if (incompiuto && !BloccoInvio::InCorsoAltrove(m_percorsoDatabase, incompiuto->id)) {
            const std::optional<ModoInvio> scelto = ChiediRipresa(m_interazione, *incompiuto);
            if (!scelto)
                return;
            modo = *scelto;
        }
    }
    // A mode still at Chiedi means there is nothing to resume or that another copy holds the
    // incomplete send. apriRegistro tells them apart: it starts a new send in the first case and
    // throws in the second.
    impostaInvio(id, Destinazione::Tutti, QString(), modo);
}

void Invio::ProceduraInvioSingolo(int id, const QString& indirizzo)
{
    // A send to one address is never resumed: apriRegistro creates a fresh record for it before it
    // looks at the mode.
    impostaInvio(id, Destinazione::Uno, indirizzo, ModoInvio::Nuovo);
}

// Finds or creates the record that the send will write to and returns its id. One address gets a
// new record; NonServiti builds one from the last send's unserved recipients; Riprendi reopens the
// incomplete one; the other modes start afresh. A refusal throws before any record is created or
// reopened. m_registro must be open already, as a resume reads the last group number through it.
qint64 Invio::apriRegistro(int id, Destinazione destinazione, const QString& indirizzo, ModoInvio modo,
                           const QString& oggetto)
{
    using namespace RegistroInvii;
    const QDateTime adesso = m_orologio.adesso();
    const int gruppo = m_impostazioni.NumeroDestinatari;
    if (destinazione == Destinazione::Uno)
        return NuovoInvio(m_percorsoDatabase, id, adesso, gruppo, indirizzo);

    if (modo == ModoInvio::NonServiti) {
        const std::vector<InvioRegistrato> invii = Elenco(m_percorsoDatabase);
        const InvioRegistrato* ultimo = UltimoDelMessaggio(invii, id);
        // A message never sent before has no last send; it is treated like one with nobody left to
        // serve and ends in the same error below.
        const Reinvio reinvio = ultimo ? ReinvioDopo(invii, *ultimo) : Reinvio::NessunoDaServire;
        if (reinvio == Reinvio::NonTerminato && BloccoInvio::InCorsoAltrove(m_percorsoDatabase, ultimo->id))
            throw inCorsoAltrove(oggetto);
        // A resend would leave the send cut short "in corso", for the next start to offer again.
        if (reinvio == Reinvio::NonTerminato)
            throw Errore(NumeroErrore::NessunInvioDaRiprendere,
                         u"L'ultimo invio del messaggio \""_s + oggetto +
                             u"\" si è interrotto: va ripreso, non reinviato ai non serviti. Messaggio non inviato."_s);
        if (reinvio != Reinvio::Possibile)
            throw Errore(NumeroErrore::NessunInvioDaRiprendere,
                         u"Nessun destinatario dell'ultimo invio del messaggio \""_s + oggetto +
                             u"\" è rimasto senza messaggio. Messaggio non inviato."_s);
        log(u"Reinvio ai non serviti dell'invio del "_s + ultimo->inizio.toString(u"dd/MM/yyyy hh:mm:ss"_s) +
            u"\r\n"_s);
        return NuovoInvioNonServiti(m_percorsoDatabase, ultimo->id, adesso, gruppo);
    }

    // With Nuovo the lookup is skipped, so an older incomplete send does not stand in the way.
    // With Chiedi it is made only for the check on other copies, since by then the user has had
    // the chance to choose.
    const std::optional<InvioRegistrato> incompiuto =
        modo == ModoInvio::Nuovo ? std::nullopt : UltimoIncompiuto(m_percorsoDatabase, id);
    if (incompiuto && BloccoInvio::InCorsoAltrove(m_percorsoDatabase, incompiuto->id))
        throw inCorsoAltrove(oggetto);
    if (modo == ModoInvio::Riprendi && !incompiuto)
        throw Errore(NumeroErrore::NessunInvioDaRiprendere,
                     u"L'ultimo invio del messaggio \""_s + oggetto +
                         u"\" è stato completato: non c'è nulla da riprendere. Messaggio non inviato."_s);
    if (modo != ModoInvio::Riprendi)
        return NuovoInvio(m_percorsoDatabase, id, adesso, gruppo);

    // The call also tells how many recipients were in flight when the send stopped. They go out
    // again, which is why the log warns below about a possible second copy.
    const qint64 incerti = Riprendi(m_percorsoDatabase, incompiuto->id, gruppo);
    // The groups go on from the last one recorded; a new send starts from the first.
    m_stato.NumeroGruppo = UltimoGruppo(*m_registro, incompiuto->id);
    log(u"Ripresa dell'invio del "_s + incompiuto->inizio.toString(u"dd/MM/yyyy hh:mm:ss"_s) + u": serviti "_s +
        QString::number(incompiuto->conteggi.accettati) + u" su "_s + QString::number(incompiuto->conteggi.totale) +
        u".\r\n"_s);
    if (incerti > 0)
        log(u"Destinatari incerti (il loro gruppo era presso il server): "_s + QString::number(incerti) +
            u". Riceveranno il messaggio di nuovo se già arrivato.\r\n"_s);
    return incompiuto->id;
}

// Sets up a send and delivers its first group. Settings and message are checked before a record is
// opened, so a refusal there leaves no trace in the archive. The pace needs the open record, and
// the header needs both. On failure the record is closed as stopped, the windows are restored and
// the error is thrown again: here it is the caller who tells the user, whereas InviaSuccessivo,
// started by a timer, shows the error itself.
void Invio::impostaInvio(int id, Destinazione destinazione, const QString& indirizzo, ModoInvio modo)
{
    const bool tutti = destinazione == Destinazione::Tutti;
    // A cancelled send may still have a group with the engine or a tick pending: neither may act on
    // this send, and its record ends here.
    dimenticaGruppoInVolo();
    // With no record open this only clears the leftovers of the group and returns, so it is
    // harmless before a first send.
    chiudiRegistro(RegistroInvii::Stato::Annullato);
    try {
        m_log.CancellaLog();
        m_stato.IdMessaggioInvio = -1;
        leggiImpostazioniInvio();
        const QString oggetto = caricaMessaggio(id);
        if (tutti)
            log(u"Estrazione indirizzi email...\r\n"_s);
        apriRegistroInvio(id, destinazione, indirizzo, modo, oggetto);
        impostaRitmo();
        scriviIntestazione(oggetto, tutti);
        if (m_stato.Righe == 0) {
            nessunDestinatario(tutti);
            return;
        }
        mostraAvvio(id, tutti);
        // Quotas used up by earlier sends: the first group waits for them.
        if (attendiQuote(0))
            return;
        // Reached only when no quota holds the start. Otherwise the wait timer sends the first
        // group through InviaSuccessivo, and an empty group then ends the send quietly instead of
        // throwing.
        consegnaPrimoGruppo(tutti);
    } catch (const Errore& errore) {
        chiudiRegistro(RegistroInvii::Stato::Fermato);
        m_finestre.chiudiAttesa();
        m_finestre.abilitaPrincipale(true);
        log(voceErrore("ProceduraInvio", errore));
        throw;
    }
}

void Invio::leggiImpostazioniInvio()
{
    log(u"Lettura impostazioni...\r\n"_s);
    // Read once per send: all its groups work with this copy of server, sender and limits.
    m_impostazioni = LeggiImpostazioni(m_archivio);
    log(u"fine lettura impostazioni.\r\n"_s);
    // Without its password the server would only refuse every group, one question at a time.
    RichiediPasswordRaggiungibile(m_impostazioni.Utente, m_impostazioni.Password, m_impostazioni.Conservazione);
}

// Loads and checks the message, then gives the engine whatever stays the same for the whole send.
// It also decides the kind of send: m_personale, set or empty, is what apriRegistroInvio,
// PreparaGruppo and registraGruppo look at later. Returns the subject for the log and the error
// texts.
QString Invio::caricaMessaggio(int id)
{
    log(u"Lettura messaggio...\r\n"_s);
    QDateTime data;
    QString oggetto;
    QString corpo;
    modDataBase::LeggiMessaggio(m_percorsoDatabase, id, data, oggetto, corpo);
    // Only the entries with name and size. The contents, which can be large, are loaded further
    // down, once the size and the placeholders have been accepted.
    const QList<VoceAllegato> voci = modDataBase::ElencoAllegati(m_percorsoDatabase, id);
    // Refused before anything is recorded or sent: the provider would refuse every e-mail.
    if (const std::optional<QString> rifiuto = RifiutoAllegati(voci, m_impostazioni.Limiti.allegatiMB))
        throw Errore(NumeroErrore::AllegatoRifiutato, *rifiuto + u" Messaggio non inviato."_s);
    const bool personale = modDataBase::LeggiModo(m_percorsoDatabase, id) == ModoMessaggio::Personale;
    if (personale)
        ControllaSegnapostoPersonali(oggetto, corpo);
    else
        ControllaSegnapostoPerGruppi(oggetto, corpo);
    m_nomiAllegati.clear();
    for (const VoceAllegato& voce : voci)
        m_nomiAllegati.append(voce.nome % u" ("_s % TestoDimensione(voce.dimensione) % u')');
    const FormatoTesto formato = modDataBase::LeggiFormato(m_percorsoDatabase, id);
    QList<Allegato> allegati = voci.isEmpty() ? QList<Allegato>() : modDataBase::LeggiAllegati(m_percorsoDatabase, id);
    if (personale) {
        // A personal message has no common body: the template is kept and mailPersonale fills it
        // in for each recipient. The engine's shared content is emptied so that nothing of an
        // earlier send remains there.
        m_personale = Modello{oggetto, ConRigaDiUscita(corpo), formato, std::move(allegati)};
        m_motore.setContenuto({});
    } else {
        m_personale.reset();
        // One MIME body for all the groups, built here once with its attachments already encoded.
        m_motore.setContenuto(ContenutoMime(corpo, formato, allegati));
    }
    log(u"Fine lettura messaggio.\r\n"_s);

    // From here to the password the values hold for every group. PreparaGruppo changes only the
    // recipients, the batch and the Message-ID.
    m_motore.setOggetto(oggetto);
    m_motore.setTesto(corpo);
    m_motore.setServer(m_impostazioni.Server);
    m_motore.setMittente(m_impostazioni.Mittente);
    m_motore.setUtente(m_impostazioni.Utente);
    m_motore.setPassword(m_impostazioni.Password);
    return oggetto;
}

void Invio::apriRegistroInvio(int id, Destinazione destinazione, const QString& indirizzo, ModoInvio modo,
                              const QString& oggetto)
{
    // Reset before apriRegistro, not after: a resume stores the last group number in m_stato, and
    // a later reset would start the numbering again.
    m_stato = StatoInvio();
    m_registro = std::make_unique<Connessione>(m_percorsoDatabase);
    m_token.reset();
    if (m_personale)
        m_token.emplace(*m_registro);
    m_stato.IdRegistro = apriRegistro(id, destinazione, indirizzo, modo, oggetto);
    // The lock bears the record's id, so it can be taken only now. It is what InCorsoAltrove looks
    // for in another copy, and it is held until chiudiRegistro.
    m_bloccoInvio = std::make_unique<BloccoInvio>(m_percorsoDatabase, m_stato.IdRegistro);
    const std::optional<RegistroInvii::InvioRegistrato> registrato =
        RegistroInvii::Leggi(m_percorsoDatabase, m_stato.IdRegistro);
    // Read again after apriRegistro, so that the counts include what a resume has just put back to
    // send. With 500 in all, 180 to send and 300 accepted, Posizione starts at 320: it counts
    // everyone already dealt with, refused ones too.
    if (registrato) {
        m_stato.Righe = int(registrato->conteggi.totale);
        m_stato.Posizione = int(registrato->conteggi.totale - registrato->conteggi.daInviare);
        m_stato.Accettati = int(registrato->conteggi.accettati);
    }
}

void Invio::impostaRitmo()
{
    const QDateTime adesso = m_orologio.adesso();
    const LimitiInvio& limiti = m_impostazioni.Limiti;
    // With 100 recipients per group and 50 a day allowed, the groups hold 50. registraGruppo may
    // lower the size further if the server takes fewer.
    m_stato.DimensioneGruppo = m_impostazioni.NumeroDestinatari;
    // A group larger than a day's recipients would never fit.
    if (limiti.destinatariGiorno > 0)
        m_stato.DimensioneGruppo = std::min(m_stato.DimensioneGruppo, limiti.destinatariGiorno);
    // Inizio is the base of the average time per group; UltimoProgresso is the moment from which
    // attendiServer measures how long the server has been refusing.
    m_stato.Inizio = m_stato.UltimoProgresso = adesso;
    m_attese.senzaProgressi = std::chrono::minutes(limiti.attesaMassima);
    if (!limiti.senzaQuote())
        m_stato.Recenti = RegistroInvii::Consegne(*m_registro, adesso.addDays(-1));
}

void Invio::scriviIntestazione(const QString& oggetto, bool tutti)
{
    const LimitiInvio& limiti = m_impostazioni.Limiti;
    log(u"Invio Messaggio:"_s + oggetto + u"\r\n"_s);
    if (m_personale)
        log(u"Un messaggio per iscritto, con il suo nome e il suo indirizzo per lasciare la lista.\r\n"_s);
    if (!m_nomiAllegati.isEmpty())
        log(u"Allegati:"_s + m_nomiAllegati.join(u", "_s) + u"\r\n"_s);
    log(u"Data ora invio:"_s + m_orologio.adesso().toString(u"dd/MM/yyyy hh:mm:ss"_s) + u"\r\n"_s);
    log(u"Server STMP:"_s + m_impostazioni.Server + u"\r\n"_s);
    log(u"Mittente:"_s + m_impostazioni.Mittente + u"\r\n"_s);
    if (!TogliSpazi(m_impostazioni.Utente).isEmpty())
        log(u"Invio con autenticazione.\r\n"_s);
    if (!limiti.senzaQuote())
        log(testoLimiti(limiti) + u"\r\n"_s);
    // A sender never checked, or not lately: one line, no question.
    if (const QString avviso = tutti ? AvvisoVerificaMittente(m_archivio, m_impostazioni.Mittente,
                                                              m_impostazioni.Server, m_orologio.adesso())
                                     : QString();
        !avviso.isEmpty())
        log(avviso + u"\r\n"_s);
}

void Invio::nessunDestinatario(bool tutti)
{
    // Closed as completed, so that it is not offered for a resume. The wait window is not open yet
    // and the main one is still enabled, so there is nothing to restore.
    chiudiRegistro(RegistroInvii::Stato::Completato);
    const QString testo = tutti ? u"Nessuna email abilitata. Messaggio non inviato."_s
                                : u"Indirizzo email non presente in archivio. Messaggio non inviato."_s;
    log(testo + u"\r\n"_s);
    m_interazione.messaggio(testo, Icona::Informazione, Pulsanti::Ok, u"Invio"_s);
    m_finestre.chiediVisioneLog();
}

void Invio::mostraAvvio(int id, bool tutti)
{
    log((tutti ? u"Totale utenti abilitati: "_s : u"Totale utenti a cui inviare il messaggio : "_s) +
        numero(m_stato.Righe) + u"\r\n"_s);
    // Kept for concludi, which marks this message as sent.
    m_stato.IdMessaggioInvio = id;
    // Without this a cancel of the previous send would end the new one right after its first
    // group.
    m_invioAnnullato = false;

    m_finestre.mostraAttesa();
    // A resumed send starts from the share already served, not from 0 %.
    if (m_stato.Posizione > 0)
        m_finestre.impostaPercentuale(PercentualeInvio(m_stato.Posizione, m_stato.Righe));
    m_finestre.abilitaPrincipale(false);
}

void Invio::consegnaPrimoGruppo(bool tutti)
{
    if (tutti) {
        log(u"Numero destinatari per email (BCC): "_s + numero(m_impostazioni.NumeroDestinatari) + u"\r\n"_s);
        log(u"1° gruppo\r\n"_s);
    }
    PreparaGruppo();
    // PreparaGruppo goes on past invalid addresses until the group is full or the list ends, so an
    // empty BCC means that no valid address is left in the whole list, not just in the first
    // group.
    if (TogliSpazi(m_motore.bcc()).isEmpty())
        throw Errore(NumeroErrore::NessunIndirizzoValido,
                     tutti ? u"Impossibile procedere con l'invio. Nessun indirizzo valido."_s
                           : u"Impossibile procedere con l'invio. L'indirizzo non è valido."_s);

    log(u"BCC:\r\n"_s);
    log(m_motore.bcc());
    if (tutti)
        log(u"fine primo gruppo\r\n"_s);
    consegna();
    if (!tutti)
        log(u"\r\n"_s);
    // Still ahead of the outcome in the log: the engine's signals are queued and are handled only
    // after control returns to the event loop.
    log(u"Invio email...\r\n"_s);
}

// The single way to end a record, for every outcome. The state is taken out of m_stato before
// anything else, so a second call finds id 0 and returns without touching the database, the
// engine's connection or the windows. A database error is logged and not passed on, so callers can
// use it inside their own error handling.
void Invio::chiudiRegistro(const QString& stato)
{
    const qint64 id = std::exchange(m_stato.IdRegistro, 0);
    // Outcomes are normally written together with the next group. At the end there is no next
    // group, so they are written together with the closing state.
    const std::vector<RegistroInvii::EsitoRecapito> esiti = std::exchange(m_stato.EsitiDaScrivere, {});
    m_stato.Lotto.clear();
    m_stato.Gruppo.clear();
    m_motore.setLotto({});
    std::unique_ptr<Connessione> connessione = std::move(m_registro);
    const std::unique_ptr<BloccoInvio> blocco = std::move(m_bloccoInvio); // released once the record says how it ended
    if (id == 0)
        return;
    try {
        if (!connessione)
            connessione = std::make_unique<Connessione>(m_percorsoDatabase);
        RegistroInvii::Chiudi(*connessione, id, stato, m_orologio.adesso(), esiti);
    } catch (const Errore& errore) {
        // The record stays "in corso": the next send of the message offers to take it up.
        log(voceErrore("ChiudiRegistro", errore));
    }
    // A cancel leaves the server at once; any other end says goodbye.
    m_motore.chiudiConnessione(stato == RegistroInvii::Stato::Annullato ? FineConnessione::Immediata
                                                                        : FineConnessione::Congedo);
    m_finestre.invioConcluso();
}

// Gives the next recipient: first those put back by rimettiGruppo, then the ones read from the
// record. Nothing is returned when both are used up.
std::optional<RegistroInvii::Recapito> Invio::prossimoRecapito()
{
    if (!m_stato.DaRitentare.empty()) {
        RegistroInvii::Recapito recapito = std::move(m_stato.DaRitentare.front());
        m_stato.DaRitentare.pop_front();
        return recapito;
    }
    // A batch at a time, so that the memory of a send does not grow with the list.
    constexpr int Lotto = 1000;
    if (m_stato.ProssimoNelLotto == m_stato.Lotto.size()) {
        // The next batch starts after the last position read, not from a row count, so recipients
        // whose state changes while the send runs do not shift it. If the batch ended at position
        // 1000, the next one looks beyond 1000.
        const qint64 dopo = m_stato.Lotto.empty() ? 0 : m_stato.Lotto.back().posizione;
        m_stato.Lotto = RegistroInvii::DaInviare(*m_registro, m_stato.IdRegistro, dopo, Lotto);
        m_stato.ProssimoNelLotto = 0;
        if (m_stato.Lotto.empty())
            return std::nullopt;
    }
    return m_stato.Lotto[m_stato.ProssimoNelLotto++];
}

// Hands the prepared group to the engine. The flag goes up before the call, so InCorso is already
// true while invia runs; if invia throws, no group is out and the flag must come down, or the next
// send would ignore an event that never comes.
void Invio::consegna()
{
    m_gruppoInVolo = true;
    try {
        m_motore.invia();
    } catch (...) {
        m_gruppoInVolo = false;
        throw;
    }
}

// Fills the engine with the next group and commits it to the record before delivery. The same
// commit writes the outcomes of the previous group and the discarded addresses, so it is made even
// when the group turns out empty. Callers recognise that case by the empty BCC.
void Invio::PreparaGruppo()
{
    m_motore.setBcc(QString());
    m_motore.setLotto({});
    m_stato.NumeroNelGruppo = 0;
    m_stato.Gruppo.clear();
    if (!m_stato.Attivo())
        return;
    std::vector<qint64> scartati;
    // Each turn fills one place, and the inner loop skips invalid addresses without using it up.
    // With places for 3 and the list good, bad, good, good, the group takes 3, Scartati grows by 1
    // and Posizione by 4.
    for (int i = 0; i < m_stato.DimensioneGruppo; ++i) {
        std::optional<RegistroInvii::Recapito> recapito;
        bool valida = false;
        do {
            recapito = prossimoRecapito();
            if (!recapito)
                break;
            // Discarded addresses advance it too; otherwise Posizione would never reach Righe and
            // the send would not end.
            ++m_stato.Posizione;
            valida = EmailValida(recapito->email);
            if (!valida) {
                ++m_stato.Scartati;
                scartati.push_back(recapito->posizione);
                log(u"EMAIL NON VALIDA! Scartata: "_s + recapito->email + u"\r\n"_s);
            }
        } while (!valida);
        if (!recapito)
            break;
        QString bcc = m_motore.bcc();
        if (!bcc.isEmpty())
            bcc += u';';
        m_motore.setBcc(bcc + recapito->email);
        ++m_stato.NumeroNelGruppo;
        // Moved only now, after its address has gone into the BCC. Gruppo keeps the order of
        // delivery, on which registraLotto relies.
        m_stato.Gruppo.push_back(std::move(*recapito));
    }
    // Committed before the group goes to the server: after a crash its recipients are known to be uncertain.
    // Its Message-ID goes with it: a bounce that quotes it belongs to this send. A batch of personal e-mails is
    // as many groups of one.
    const QDateTime adesso = m_orologio.adesso();
    if (m_personale) {
        QList<MailPersonale> lotto;
        std::vector<RegistroInvii::MailDelLotto> mail;
        for (const RegistroInvii::Recapito& r : m_stato.Gruppo) {
            // The e-mail for the engine and its entry in the record are built in the same turn and
            // share a Message-ID, each with a group number of its own.
            lotto.append(mailPersonale(r));
            mail.push_back({r.posizione, ++m_stato.NumeroGruppo, lotto.constLast().messageId});
        }
        RegistroInvii::SegnaLotto(*m_registro, m_stato.IdRegistro, m_stato.EsitiDaScrivere, scartati, mail, adesso);
        m_motore.setLotto(std::move(lotto));
    } else {
        std::vector<qint64> gruppo;
        for (const RegistroInvii::Recapito& r : m_stato.Gruppo)
            gruppo.push_back(r.posizione);
        // Set before the commit, because the record stores the very id that the engine will send.
        m_motore.setMessageId(NuovoMessageId(m_motore.mittente()));
        RegistroInvii::SegnaGruppo(*m_registro, m_stato.IdRegistro, m_stato.EsitiDaScrivere, scartati, gruppo,
                                   ++m_stato.NumeroGruppo, adesso, m_motore.messageId());
    }
    // Only after the commit has succeeded. If it throws, the outcomes are still in m_stato and
    // chiudiRegistro writes them.
    m_stato.EsitiDaScrivere.clear();
    // What counts towards the quotas depends on the kind of send: 50 personal recipients are 50
    // e-mails of one recipient, while a group of 50 is a single e-mail with 50 recipients.
    if (!m_impostazioni.Limiti.senzaQuote() && !m_stato.Gruppo.empty()) {
        std::vector<Consegna>& recenti = m_stato.Recenti;
        if (m_personale)
            recenti.insert(recenti.end(), m_stato.Gruppo.size(), Consegna{adesso, 1});
        else
            recenti.push_back({adesso, int(m_stato.Gruppo.size())});
        const QDateTime ieri = adesso.addDays(-1);
        // New deliveries are appended, so the oldest stand first, and everything before the first
        // one younger than 24 hours can go at once.
        recenti.erase(recenti.begin(), std::find_if(recenti.begin(), recenti.end(),
                                                    [&ieri](const Consegna& c) { return c.ora > ieri; }));
    }
}

MailPersonale Invio::mailPersonale(const RegistroInvii::Recapito& recapito) const
{
    const Modello& modello = *m_personale;
    // Trimmed, as registraLotto trims the recorded address when it compares it with the engine's
    // answer.
    const QString email = recapito.email.trimmed();
    const QString& mittente = m_impostazioni.Mittente;
    // A row deleted since the send began keeps the list's own leave address.
    const std::optional<modDataBase::IscrittoNominato> iscritto = modDataBase::IscrittoDaEmail(*m_registro, email);
    const QString token = iscritto ? m_token->token(iscritto->id, email) : QString();
    const DatiDestinatario dati{iscritto ? iscritto->nome : QString(), email, TokenUscita::LinkUscita(mittente, token)};
    MailPersonale mail;
    mail.destinatario = email;
    mail.messageId = NuovoMessageId(mittente);
    mail.oggetto = SostituisciSegnaposto(modello.oggetto, dati);
    mail.uscita = dati.uscita;
    // The body is built anew for each recipient, attachments included. For a formatted message the
    // placeholders are filled twice, once for the plain part and once in Markdown form for the
    // HTML; for a plain one the null string leaves the text alone.
    mail.contenuto = ContenutoMime(SostituisciSegnaposto(modello.corpo, dati), modello.formato, modello.allegati,
                                   modello.formato == FormatoTesto::Formattato
                                       ? SostituisciSegnaposto(modello.corpo, dati, Inserimento::Markdown)
                                       : QString());
    return mail;
}

// Turns the answers to a batch of personal e-mails into outcomes, and returns the recipients that
// must go again in this send. A code of 0 means that the session ended well. Unlike a group, each
// e-mail here has its own answer, so a failed session does not undo those already accepted.
std::vector<RegistroInvii::Recapito> Invio::registraLotto(int codice)
{
    using RegistroInvii::Esito;
    const QList<EsitoDestinatario>& risposte = m_motore.esitiDestinatari();
    const bool rinviata = RispostaTemporanea(codice);
    // Valid for one e-mail only: the first without an answer uses it up. If 5 were offered, 2 were
    // answered and the session then broke with an uncertain end, the third is recorded as in
    // flight and the last two as still to send.
    bool incerta = codice != 0 && m_motore.erroreMail() == ErroreMail::Incerta;
    std::vector<RegistroInvii::Recapito> rimessi;
    std::vector<RegistroInvii::EsitoRecapito> esiti;
    const QDateTime adesso = m_orologio.adesso();
    bool progresso = false;
    for (qsizetype i = 0; i < qsizetype(m_stato.Gruppo.size()); ++i) {
        RegistroInvii::Recapito& r = m_stato.Gruppo[size_t(i)];
        RegistroInvii::EsitoRecapito esito{r.posizione, Esito::Accettato, 0, QString(), adesso};
        // Answers are matched by position, with the address as a check. A missing or different
        // entry counts as no answer, never as an acceptance.
        const EsitoDestinatario* risposta =
            i < risposte.size() && risposte.at(i).indirizzo.compare(r.email.trimmed(), Qt::CaseInsensitive) == 0
                ? &risposte.at(i)
                : nullptr;
        if (!risposta) {
            // The session failed before this e-mail's answer: the first one without an answer may have arrived, the
            // others were not offered. Put off for now, they go again after the wait.
            esito.esito = std::exchange(incerta, false) ? Esito::InCorso : Esito::DaInviare;
            if (rinviata && esito.esito == Esito::DaInviare)
                rimessi.push_back(r);
            esiti.push_back(std::move(esito));
            continue;
        }
        if (risposta->accettato()) {
            ++m_stato.Accettati;
            progresso = true;
        } else if (risposta->codice < 500 && TroppiDestinatari(risposta->codice, risposta->risposta)) {
            // A complaint about the number of recipients says nothing against this one, so the
            // address goes back in the queue instead of being recorded as refused.
            esito.esito = Esito::DaInviare;
            rimessi.push_back(r);
        } else {
            esito.codice = risposta->codice;
            esito.risposta = risposta->risposta;
            // Codes from 500 to 599 are final; any other refusal, such as 450, is recorded as
            // temporary.
            esito.esito =
                esito.codice >= 500 && esito.codice <= 599 ? Esito::Rifiutato : Esito::RifiutatoTemporaneamente;
            ++m_stato.Rifiutati;
            log(u"EMAIL RIFIUTATA DAL SERVER! "_s + r.email + u": "_s + esito.risposta + u"\r\n"_s);
        }
        esiti.push_back(std::move(esito));
    }
    // E-mails the server took before the session failed are progress: the wait without progress starts again.
    if (progresso) {
        // Done here because the session may have failed after some acceptances: eventoErrore then
        // calls attendiServer, which must count its attempts from this moment.
        m_stato.Tentativo = 0;
        m_stato.UltimoProgresso = adesso;
    }
    m_stato.Gruppo.clear();
    // Nothing is overwritten: PreparaGruppo emptied the list when it committed this group.
    m_stato.EsitiDaScrivere = std::move(esiti);
    return rimessi;
}

// Decides the outcome of each recipient of the group from two sources: the server's answer to that
// address and the code for the mail as a whole, 0 when it was taken. Outcomes are left in
// EsitiDaScrivere; the recipients to try again in this send are returned for rimettiGruppo.
// Personal batches go to registraLotto.
std::vector<RegistroInvii::Recapito> Invio::registraGruppo(int codice, const QString& descrizione)
{
    using RegistroInvii::Esito;
    if (!m_stato.Attivo() || m_stato.Gruppo.empty())
        return {};
    if (m_personale)
        return registraLotto(codice);
    // Keyed by the address in lower case, so a server that changes the case of an address is still
    // matched. If an address appears twice, its last answer counts.
    QHash<QString, EsitoDestinatario> risposte;
    for (const EsitoDestinatario& e : m_motore.esitiDestinatari())
        risposte.insert(e.indirizzo.toLower(), e);

    // Only the server's answer to a recipient, or to its mail, refuses it. A mail put off for now goes again after
    // the wait; a session that failed for good before the mail was handed over refused nobody either: its
    // recipients stay to send, for a resume or a resend.
    const ErroreMail errore = codice == 0 ? ErroreMail::Rifiutata : m_motore.erroreMail();
    const bool rinviata = RispostaTemporanea(codice);
    std::vector<RegistroInvii::Recapito> rimessi;
    std::vector<RegistroInvii::EsitoRecapito> esiti;
    esiti.reserve(m_stato.Gruppo.size());
    const QDateTime adesso = m_orologio.adesso();
    for (RegistroInvii::Recapito& r : m_stato.Gruppo) {
        RegistroInvii::EsitoRecapito esito{r.posizione, Esito::Accettato, 0, QString(), adesso};
        const auto risposta = risposte.constFind(r.email.trimmed().toLower());
        const bool rifiutato = risposta != risposte.cend() && !risposta->accettato();
        const bool definitivo = rifiutato && risposta->codice >= 500;
        // A final refusal of the address wins over a postponed mail. If the third of three
        // addresses got 550 and the mail was then put off, the first two go again and the third is
        // recorded as refused.
        if (!definitivo && (rinviata || (rifiutato && TroppiDestinatari(risposta->codice, risposta->risposta)))) {
            // Put off by the server, or never offered to it: not refused, it goes in a next group.
            esito.esito = Esito::DaInviare;
            esiti.push_back(std::move(esito));
            rimessi.push_back(std::move(r));
            continue;
        }
        if (rifiutato) {
            // Refused alone, while the others of the group may have been taken.
            esito.codice = risposta->codice;
            esito.risposta = risposta->risposta;
            log(u"EMAIL RIFIUTATA DAL SERVER! "_s + r.email + u": "_s + esito.risposta + u"\r\n"_s);
        } else if (codice != 0 && errore != ErroreMail::Rifiutata) {
            // Never offered to the server, or offered with no answer at the end of the text (uncertain): either
            // way not refused, and sent again only by a resume or a resend, which say which.
            esito.esito = errore == ErroreMail::Incerta ? Esito::InCorso : Esito::DaInviare;
            esiti.push_back(std::move(esito));
            continue;
        } else if (codice != 0) {
            // The server refused the mail, after this recipient's own answer.
            esito.codice = codice;
            esito.risposta = descrizione;
        } else {
            ++m_stato.Accettati;
        }
        // The code is still 0 for an accepted recipient; only the two kinds of refusal have set
        // it.
        if (esito.codice != 0) {
            ++m_stato.Rifiutati;
            esito.esito =
                esito.codice >= 500 && esito.codice <= 599 ? Esito::Rifiutato : Esito::RifiutatoTemporaneamente;
        }
        esiti.push_back(std::move(esito));
    }
    // The server takes fewer recipients a mail than the group held: the next groups hold as many as it took.
    if (const int limite = LimiteDestinatari(m_motore.esitiDestinatari());
        !rinviata && !rimessi.empty() && limite < m_stato.DimensioneGruppo) {
        // With a group of 100 and a limit of 40, the next groups hold 40. The size can only shrink
        // during a send, since a limit equal or higher changes nothing. A postponed mail is left
        // out of this, because there everyone is put back, whatever the group's size.
        m_stato.DimensioneGruppo = limite;
        log(u"Il server accetta al massimo "_s + numero(limite) +
            u" destinatari per email: i prossimi gruppi ne avranno "_s + numero(limite) + u".\r\n"_s);
    }
    m_stato.Gruppo.clear();
    m_stato.EsitiDaScrivere = std::move(esiti);
    return rimessi;
}

// A wait or a question to the user can last for hours, and the outcomes would otherwise stay in
// memory until the next group. Writing them now keeps the record true if the program ends in the
// meantime.
void Invio::scriviEsitiPrimaDiAttendere()
{
    if (!m_stato.Attivo() || m_stato.EsitiDaScrivere.empty() || !m_registro)
        return;
    try {
        RegistroInvii::RegistraEsiti(*m_registro, m_stato.IdRegistro, m_stato.EsitiDaScrivere);
        m_stato.EsitiDaScrivere.clear();
    } catch (const Errore& errore) {
        // They stay with the send, written with its next group or at its end.
        log(voceErrore("RegistraEsiti", errore));
    }
}

void Invio::rimettiGruppo(const std::vector<RegistroInvii::Recapito>& recapiti)
{
    // Put at the front in their own order, so they go before the recipients not yet tried.
    m_stato.DaRitentare.insert(m_stato.DaRitentare.begin(), recapiti.cbegin(), recapiti.cend());
    // Keeps Posizione equal to those dealt with. At 150 with 20 put back it returns to 130, and
    // even after the last group it stays below Righe, which makes MotorePosta_MailInviata go on.
    // An empty list changes nothing.
    m_stato.Posizione -= int(recapiti.size());
    // They go again: a group given up on an error does not count them as not delivered.
    m_stato.NumeroNelGruppo = qint16(m_stato.NumeroNelGruppo - qint16(recapiti.size()));
}

// Sends the next group when one of the two timers expires. No caller could catch an error here, so
// it is shown to the user and the record is closed as stopped.
void Invio::InviaSuccessivo()
{
    try {
        log(u"Numero destinatari per email (BCC): "_s + numero(m_impostazioni.NumeroDestinatari) + u"\r\n"_s);
        log(u"gruppo successivo: \r\n"_s);
        PreparaGruppo();
        if (TogliSpazi(m_motore.bcc()).isEmpty()) {
            log(u"Impossibile procedere con l'invio del gruppo. Nessun indirizzo valido.\r\n"_s);
            // Everything left was invalid and has been discarded. The usual end-of-group path is
            // followed, with this flag to keep "email inviata" out of the log.
            m_stato.GruppoSaltato = true;
            MotorePosta_MailInviata();
            return;
        }
        log(u"BCC:\r\n"_s);
        log(m_motore.bcc());
        log(u"fine gruppo\r\n"_s);
        consegna();
        log(u"Invio email...\r\n"_s);
    } catch (const Errore& errore) {
        chiudiRegistro(RegistroInvii::Stato::Fermato);
        fineConErrore("InviaSuccessivo", errore);
    }
}

// The common end after an internal error: the windows are restored before the message box, so the
// user is not left with a disabled main window. It does not touch the record.
void Invio::fineConErrore(const char* procedura, const Errore& errore)
{
    m_finestre.chiudiAttesa();
    m_finestre.abilitaPrincipale(true);
    log(voceErrore(procedura, errore));
    m_interazione.messaggio(errore.descrizione(), Icona::Errore, Pulsanti::Ok,
                            u"Errore n."_s + numero(errore.numero()));
    m_finestre.chiediVisioneLog();
}

// The point where the send goes on or ends after each group, whether sent, skipped or given up on
// an error that the user chose to pass over.
void Invio::MotorePosta_MailInviata()
{
    try {
        if (!m_stato.GruppoSaltato)
            log(u"email inviata."_s + AcapoDoppio);
        m_stato.GruppoSaltato = false;

        // With no active send the total is 0, so the test below fails and the send is concluded.
        const int righe = m_stato.Attivo() ? m_stato.Righe : 0;
        if (m_stato.Attivo())
            aggiornaFinePrevista();
        m_finestre.impostaPercentuale(PercentualeInvio(m_stato.Posizione, righe));

        // A cancel takes effect here: the group already with the server is left to finish and its
        // outcome is recorded, but no other follows.
        if (m_stato.Posizione < righe && !m_invioAnnullato) {
            log(u"Inizio invio successivo... \r\n"_s);
            pianificaSuccessivo();
            return;
        }
        concludi();
    } catch (const Errore& errore) {
        fineConErrore("MotorePosta_MailInviata", errore);
    }
}

void Invio::concludi()
{
    try {
        m_tmrAttesa.stop();
        // Taken before chiudiRegistro resets it. The record must also be closed before
        // RigaRifiutati reads it, or the last group's refusals would be missing from the message.
        const qint64 idRegistro = m_stato.IdRegistro;
        chiudiRegistro(m_invioAnnullato ? RegistroInvii::Stato::Annullato : RegistroInvii::Stato::Completato);
        m_finestre.abilitaPrincipale(true);
        m_finestre.chiudiAttesa();
        QString testo;
        QString titolo;
        if (m_invioAnnullato) {
            testo = u"Operazione di invio annullato. Invio già effettuato a n. "_s + numero(m_stato.Serviti()) +
                    u" email."_s;
            titolo = u"Annullamento"_s;
        } else {
            // A send that reached nobody leaves the message as never sent.
            if (m_stato.Serviti() > 0)
                modDataBase::SegnaInviato(m_percorsoDatabase, m_stato.IdMessaggioInvio);
            testo =
                u"Operazione di invio completato. Invio effettuato a n. "_s + numero(m_stato.Serviti()) + u" email."_s;
            titolo = u"Invio"_s;
        }
        log(testo + AcapoDoppio);
        m_interazione.messaggio(testo + RigaRifiutati(m_percorsoDatabase, idRegistro), Icona::Informazione,
                                Pulsanti::Ok, titolo);
        m_finestre.chiediVisioneLog();
    } catch (const Errore& errore) {
        fineConErrore("MotorePosta_MailInviata", errore);
    }
}

// An error that waiting will not mend: the user is told and asks for the rest of the list or
// stops. Recipients put back by rimettiGruppo are no longer in NumeroNelGruppo, so they are not
// counted as undelivered.
void Invio::MotorePosta_Errore(int codice, const QString& descrizione)
{
    m_finestre.chiudiAttesa();
    m_finestre.abilitaPrincipale(true);
    m_stato.NonRecapitati += m_stato.NumeroNelGruppo;
    m_stato.UltimoErrore = numero(codice) + u": "_s + descrizione;
    // The library's own words stay out of the box, where they would say little to the user.
    if (!m_motore.dettaglioErrore().isEmpty())
        log(u"Dettaglio tecnico: "_s + m_motore.dettaglioErrore() + u"\r\n"_s);
    log(u"#### MotorePosta_Errore(): "_s + m_stato.UltimoErrore + u"\r\n"_s);
    scriviEsitiPrimaDiAttendere();
    m_interazione.messaggio(m_stato.UltimoErrore, Icona::Errore, Pulsanti::Ok, u"Errore"_s);

    // No is the starting value, so a send already cancelled skips the question and is closed as
    // cancelled.
    Risposta risposta = Risposta::No;
    if (m_invioAnnullato) {
        log(u"Operazione di invio annullato. Invio già effettuato a n. "_s + numero(m_stato.Serviti()) + u" email."_s +
            AcapoDoppio);
    } else {
        risposta = m_interazione.messaggio(u"Si desidera continuare l'invio?"_s, Icona::Domanda, Pulsanti::SiNo,
                                           u"Conferma"_s);
    }

    if (risposta != Risposta::Si) {
        chiudiRegistro(m_invioAnnullato ? RegistroInvii::Stato::Annullato : RegistroInvii::Stato::Fermato);
        m_finestre.chiediVisioneLog();
        return;
    }
    m_finestre.mostraAttesa();
    m_finestre.abilitaPrincipale(false);
    // Going on reuses the normal path: the flag prevents the failed group from being logged as
    // sent, and the percentage is refreshed in the window just opened.
    m_stato.GruppoSaltato = true;
    MotorePosta_MailInviata();
}

void Invio::eventoMailInviata()
{
    // Events still due from a group that was dropped. If a new send starts while an old group is
    // with the engine, the first event belongs to the old group and must not be taken for the new
    // one. This relies on one event for each group handed over.
    if (m_eventiDaIgnorare > 0) {
        --m_eventiDaIgnorare;
        return;
    }
    if (!m_gruppoInVolo)
        return; // no group of ours is with the engine
    m_gruppoInVolo = false;
    try {
        // The outcomes come first, because they decide who returns to the queue. Even a mail that
        // was taken can leave recipients to send again, when the server accepted fewer than the
        // group held.
        rimettiGruppo(registraGruppo(0, QString()));
    } catch (const Errore& errore) {
        chiudiRegistro(RegistroInvii::Stato::Fermato);
        fineConErrore("MotorePosta_MailInviata", errore);
        return;
    }
    // The server accepts mail again, so the waits start over from the first attempt and the time
    // without progress from now.
    m_stato.Tentativo = 0;
    m_stato.UltimoProgresso = m_orologio.adesso();
    ++m_stato.GruppiInviati;
    MotorePosta_MailInviata();
}

void Invio::eventoErrore(int codice, const QString& descrizione)
{
    if (m_eventiDaIgnorare > 0) {
        --m_eventiDaIgnorare;
        return;
    }
    if (!m_gruppoInVolo)
        return;
    m_gruppoInVolo = false;
    try {
        rimettiGruppo(registraGruppo(codice, descrizione));
    } catch (const Errore& errore) {
        chiudiRegistro(RegistroInvii::Stato::Fermato);
        fineConErrore("MotorePosta_Errore", errore);
        return;
    }
    // Only a temporary answer leads to an automatic wait; anything else is put to the user.
    if (!RispostaTemporanea(codice)) {
        MotorePosta_Errore(codice, descrizione);
        return;
    }
    // Refused for now: no question, the send waits and tries again.
    if (!m_motore.dettaglioErrore().isEmpty())
        log(u"Dettaglio tecnico: "_s + m_motore.dettaglioErrore() + u"\r\n"_s);
    // After a cancel there is nothing to wait for, so the send is closed at once.
    if (m_invioAnnullato)
        concludi();
    else
        attendiServer(codice, descrizione);
}

void Invio::setInvioAnnullato(bool annullato)
{
    m_invioAnnullato = annullato;
    // A wait has no engine event to end it: the send ends now, its next group still to send.
    if (annullato && m_tmrAttesa.isActive()) {
        m_tmrAttesa.stop();
        // Queued because the request comes from the wait window while it is about to close;
        // concludi, which closes that window and opens a message box, runs once this is over.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checked again, since things may have changed before the call runs: a new send
                // clears the cancel flag, and one with a group or a timer active must not be
                // concluded from here.
                if (m_invioAnnullato && m_stato.Attivo() && !InCorso())
                    concludi();
            },
            Qt::QueuedConnection);
    }
}

void Invio::pianificaSuccessivo()
{
    // A quota that reopens within the normal pause needs no notice, as the pause covers it.
    if (!attendiQuote(m_tmrInvio.interval()))
        m_tmrInvio.start();
}

bool Invio::attendiQuote(qint64 pausaMs)
{
    const LimitiInvio& limiti = m_impostazioni.Limiti;
    if (limiti.senzaQuote())
        return false;
    const QDateTime adesso = m_orologio.adesso();
    const QDateTime apertura = AperturaQuote(limiti, m_stato.Recenti, m_stato.DimensioneGruppo, adesso);
    // The distance is converted to real milliseconds before the comparison. With a pause of 2000,
    // an opening 1500 ms away gives false, while one ten minutes away starts a wait with a notice.
    if (m_orologio.msReali(adesso.msecsTo(apertura)) <= pausaMs)
        return false;
    attendi(u"Raggiunto un limite di invii del fornitore di posta. Prossimo invio alle "_s + momento(apertura, adesso) +
                u"."_s,
            apertura);
    return true;
}

// Plans a new attempt after a temporary refusal, or stops the send when there has been no progress
// for the longest time allowed. A stop leaves the remaining recipients in the record for a resume.
void Invio::attendiServer(int codice, const QString& descrizione)
{
    const QDateTime adesso = m_orologio.adesso();
    const QDateTime limite = m_stato.UltimoProgresso.addSecs(m_attese.senzaProgressi.count());
    const QString motivo = codice == CodiceMotore::ConnessioneInterrotta
                               ? u"Il server di posta ha chiuso la connessione."_s
                               : u"Il server limita gli invii ("_s + rispostaServer(codice, descrizione) + u")."_s;
    if (adesso >= limite) {
        const QString testo = motivo + u" Il server rifiuta gli invii da "_s +
                              numero(int(m_stato.UltimoProgresso.secsTo(adesso) / 60)) +
                              u" minuti: invio fermato. Si potrà riprendere per i destinatari non ancora serviti."_s;
        log(testo + AcapoDoppio);
        chiudiRegistro(RegistroInvii::Stato::Fermato);
        m_finestre.chiudiAttesa();
        m_finestre.abilitaPrincipale(true);
        m_interazione.messaggio(testo, Icona::Errore, Pulsanti::Ok, u"Errore"_s);
        m_finestre.chiediVisioneLog();
        return;
    }
    ++m_stato.Tentativo;
    // Never later than the limit, so a last attempt is made exactly then. With the limit at 11:00,
    // a wait of 20 minutes decided at 10:50 ends at 11:00 and not at 11:10; if that attempt fails
    // too, the branch above stops the send.
    const QDateTime quando = std::min(adesso.addSecs(m_attese.attesa(m_stato.Tentativo).count()), limite);
    attendi(motivo + u" Nuovo tentativo alle "_s + momento(quando, adesso) + u"."_s, quando);
}

// One wait for both quotas and server. The outcomes are saved before it starts, and m_tmrAttesa
// being active is what lets a cancel end the send at once.
void Invio::attendi(const QString& testo, const QDateTime& quando)
{
    log(testo + u"\r\n"_s);
    scriviEsitiPrimaDiAttendere();
    m_finestre.mostraAvviso(testo);
    aggiornaFinePrevista(quando);
    // A moment already past becomes 0, which fires at the next turn of the event loop.
    m_tmrAttesa.start(int(std::max<qint64>(0, m_orologio.msReali(m_orologio.adesso().msecsTo(quando)))));
}

void Invio::aggiornaFinePrevista(const QDateTime& ripresa)
{
    using std::chrono::milliseconds;
    const QDateTime adesso = m_orologio.adesso();
    const int dimensione = std::max(1, m_stato.DimensioneGruppo);
    const qint64 gruppi = m_stato.GruppiDaInviare();
    // The average since the start, waits included: 10 groups in 5 minutes make 30 seconds each.
    // Until a group has been sent, the pause between groups stands in for it.
    const milliseconds perGruppo = m_stato.GruppiInviati > 0
                                       ? milliseconds(m_stato.Inizio.msecsTo(adesso) / m_stato.GruppiInviati)
                                       : milliseconds(m_tmrInvio.interval());
    // During a wait the estimate starts from its end, otherwise from now.
    const QDateTime da = ripresa.isValid() ? std::max(adesso, ripresa) : adesso;
    m_finestre.mostraFinePrevista(
        FinePrevista(m_impostazioni.Limiti, m_stato.Recenti, gruppi, dimensione, perGruppo, da));
}

// Detaches the send from whatever is still pending. The engine cannot take back a group's event,
// so it is counted as one to ignore; the timers can simply be stopped.
void Invio::dimenticaGruppoInVolo()
{
    if (m_gruppoInVolo) {
        ++m_eventiDaIgnorare;
        m_gruppoInVolo = false;
    }
    m_tmrInvio.stop();
    m_tmrAttesa.stop();
}

// Ends the send without messages or questions. The record is closed as cancelled, which also makes
// the engine drop its connection at once.
void Invio::Abbandona()
{
    dimenticaGruppoInVolo();
    // The group with the engine stays "in corso" in the record: nobody knows whether it arrived.
    chiudiRegistro(RegistroInvii::Stato::Annullato);
}

bool Invio::InCorso() const
{
    // Between one step and the next none of the three may hold: while MotorePosta_Errore is asking
    // its question, for instance, this is false although the record is still open.
    return m_gruppoInVolo || m_tmrInvio.isActive() || m_tmrAttesa.isActive();
}
