#include "sending/invio.h"

#include "sending/qvmailstmp.h"
#include "store/messaggi.h"
#include "store/moddatabase.h"
#include "util/errore.h"
#include "util/interazione.h"
#include "util/testo.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString AcapoDoppio = u"\r\n\r\n"_s;

QString numero(int n)
{
    return QString::number(n);
}

QString voceErrore(const char* procedura, const Errore& errore)
{
    return u"#### "_s + QLatin1StringView(procedura) + u"(): Errore n."_s + numero(errore.numero()) + u" - "_s +
           errore.sorgente() + u" - "_s + errore.descrizione() + u"\r\n"_s;
}

} // namespace

QString DomandaRipresa(const RegistroInvii::InvioRegistrato& invio)
{
    return u"L'invio del messaggio \""_s + invio.oggetto + u"\" iniziato il "_s +
           invio.inizio.toString(u"dd/MM/yyyy hh:mm"_s) + u" non è stato completato: serviti "_s +
           QString::number(invio.conteggi.accettati) + u" destinatari su "_s + QString::number(invio.conteggi.totale) +
           u".\n\nRiprendere l'invio ai destinatari non ancora serviti?"_s;
}

int PercentualeInvio(int posizione, int righe)
{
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
    m_tmrInvio.setInterval(2000);
    // A coarse timer may fire up to 5 % early; the pause is a lower bound.
    m_tmrInvio.setTimerType(Qt::PreciseTimer);
    connect(&m_tmrInvio, &QTimer::timeout, this, [this] {
        m_tmrInvio.stop();
        InviaSuccessivo();
    });
    // Queued, so that an engine that reports at once from inside invia still finds the set-up or
    // the dispatch finished.
    connect(&m_motore, &qvMailSTMP::MailInviata, this, &Invio::eventoMailInviata, Qt::QueuedConnection);
    connect(&m_motore, &qvMailSTMP::Errore, this, &Invio::eventoErrore, Qt::QueuedConnection);
}

Invio::~Invio() = default;

void Invio::log(const QString& testo) const
{
    m_log.AggiungiLog(testo);
}

void Invio::ProceduraInvio(int id, ModoInvio modo)
{
    impostaInvio(id, Destinazione::Tutti, QString(), modo);
}

void Invio::ProceduraInvioSingolo(int id, const QString& indirizzo)
{
    impostaInvio(id, Destinazione::Uno, indirizzo, ModoInvio::Nuovo);
}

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
        const auto ultimo =
            std::find_if(invii.cbegin(), invii.cend(), [id](const InvioRegistrato& i) { return i.idMessaggio == id; });
        if (ultimo == invii.cend() || ultimo->conteggi.nonServiti() == 0)
            throw Errore(NumeroErrore::NessunInvioDaRiprendere,
                         u"Nessun destinatario dell'ultimo invio del messaggio \""_s + oggetto +
                             u"\" è rimasto senza messaggio. Messaggio non inviato."_s);
        log(u"Reinvio ai non serviti dell'invio del "_s + ultimo->inizio.toString(u"dd/MM/yyyy hh:mm:ss"_s) +
            u"\r\n"_s);
        return NuovoInvioNonServiti(m_percorsoDatabase, ultimo->id, adesso, gruppo);
    }

    const std::optional<InvioRegistrato> incompiuto =
        modo == ModoInvio::Nuovo ? std::nullopt : UltimoIncompiuto(m_percorsoDatabase, id);
    bool riprendi = modo == ModoInvio::Riprendi;
    if (riprendi && !incompiuto)
        throw Errore(NumeroErrore::NessunInvioDaRiprendere,
                     u"L'ultimo invio del messaggio \""_s + oggetto +
                         u"\" è stato completato: non c'è nulla da riprendere. Messaggio non inviato."_s);
    if (modo == ModoInvio::Chiedi && incompiuto)
        riprendi = m_interazione.messaggio(DomandaRipresa(*incompiuto), Icona::Domanda, Pulsanti::SiNo,
                                           u"Riprendi invio"_s) == Risposta::Si;
    if (!riprendi)
        return NuovoInvio(m_percorsoDatabase, id, adesso, gruppo);

    const qint64 incerti = Riprendi(m_percorsoDatabase, incompiuto->id, gruppo);
    log(u"Ripresa dell'invio del "_s + incompiuto->inizio.toString(u"dd/MM/yyyy hh:mm:ss"_s) + u": serviti "_s +
        QString::number(incompiuto->conteggi.accettati) + u" su "_s + QString::number(incompiuto->conteggi.totale) +
        u".\r\n"_s);
    if (incerti > 0)
        log(u"Destinatari incerti (il loro gruppo era presso il server): "_s + QString::number(incerti) +
            u". Riceveranno il messaggio di nuovo se già arrivato.\r\n"_s);
    return incompiuto->id;
}

void Invio::impostaInvio(int id, Destinazione destinazione, const QString& indirizzo, ModoInvio modo)
{
    const bool tutti = destinazione == Destinazione::Tutti;
    // A cancelled send may still have a group with the engine or a tick pending: neither may act on
    // this send, and its record ends here.
    dimenticaGruppoInVolo();
    chiudiRegistro(RegistroInvii::Stato::Annullato);
    try {
        m_log.CancellaLog();
        m_stato.IdMessaggioInvio = -1;

        log(u"Lettura impostazioni...\r\n"_s);
        m_impostazioni = LeggiImpostazioni(m_archivio);
        log(u"fine lettura impostazioni.\r\n"_s);
        // Without its password the server would only refuse every group, one question at a time.
        if (m_impostazioni.Conservazione == DovePassword::PortachiaviNonRaggiungibile &&
            !TogliSpazi(m_impostazioni.Utente).isEmpty())
            throw Errore(NumeroErrore::AccessoNegato,
                         u"La password del server di posta è conservata nel portachiavi del desktop, che ora non "
                         u"risponde. Messaggio non inviato."_s);

        log(u"Lettura messaggio...\r\n"_s);
        QDateTime data;
        QString oggetto;
        QString corpo;
        modDataBase::LeggiMessaggio(m_percorsoDatabase, id, data, oggetto, corpo);
        log(u"Fine lettura messaggio.\r\n"_s);

        m_motore.setOggetto(oggetto);
        m_motore.setTesto(corpo);
        m_motore.setServer(m_impostazioni.Server);
        m_motore.setMittente(m_impostazioni.Mittente);
        m_motore.setUtente(m_impostazioni.Utente);
        m_motore.setPassword(m_impostazioni.Password);

        if (tutti)
            log(u"Estrazione indirizzi email...\r\n"_s);
        m_stato = StatoInvio();
        m_stato.IdRegistro = apriRegistro(id, destinazione, indirizzo, modo, oggetto);
        const std::optional<RegistroInvii::InvioRegistrato> registrato =
            RegistroInvii::Leggi(m_percorsoDatabase, m_stato.IdRegistro);
        if (registrato) {
            m_stato.Righe = int(registrato->conteggi.totale);
            m_stato.Posizione = int(registrato->conteggi.totale - registrato->conteggi.daInviare);
            m_stato.Accettati = int(registrato->conteggi.accettati);
        }

        log(u"Invio Messaggio:"_s + oggetto + u"\r\n"_s);
        log(u"Data ora invio:"_s + m_orologio.adesso().toString(u"dd/MM/yyyy hh:mm:ss"_s) + u"\r\n"_s);
        log(u"Server STMP:"_s + m_impostazioni.Server + u"\r\n"_s);
        log(u"Mittente:"_s + m_impostazioni.Mittente + u"\r\n"_s);
        if (!TogliSpazi(m_impostazioni.Utente).isEmpty())
            log(u"Invio con autenticazione.\r\n"_s);

        if (m_stato.Righe == 0) {
            chiudiRegistro(RegistroInvii::Stato::Completato);
            const QString testo = tutti ? u"Nessuna email abilitata. Messaggio non inviato."_s
                                        : u"Indirizzo email non presente in archivio. Messaggio non inviato."_s;
            log(testo + u"\r\n"_s);
            m_interazione.messaggio(testo, Icona::Informazione, Pulsanti::Ok, u"Invio"_s);
            m_finestre.chiediVisioneLog();
            return;
        }

        const int righe = m_stato.Righe;
        log((tutti ? u"Totale utenti abilitati: "_s : u"Totale utenti a cui inviare il messaggio : "_s) +
            numero(righe) + u"\r\n"_s);

        m_stato.IdMessaggioInvio = id;
        m_invioAnnullato = false;

        m_finestre.mostraAttesa();
        m_finestre.abilitaPrincipale(false);

        if (tutti) {
            log(u"Numero destinatari per email (BCC): "_s + numero(m_impostazioni.NumeroDestinatari) + u"\r\n"_s);
            log(u"1° gruppo\r\n"_s);
        }

        PreparaGruppo();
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
        log(u"Invio email...\r\n"_s);
    } catch (const Errore& errore) {
        chiudiRegistro(RegistroInvii::Stato::Fermato);
        m_finestre.chiudiAttesa();
        m_finestre.abilitaPrincipale(true);
        log(voceErrore("ProceduraInvio", errore));
        throw;
    }
}

void Invio::chiudiRegistro(const QString& stato)
{
    const qint64 id = std::exchange(m_stato.IdRegistro, 0);
    const std::vector<RegistroInvii::EsitoRecapito> esiti = std::exchange(m_stato.EsitiDaScrivere, {});
    m_stato.Lotto.clear();
    m_stato.Gruppo.clear();
    if (id == 0)
        return;
    try {
        RegistroInvii::Chiudi(m_percorsoDatabase, id, stato, m_orologio.adesso(), esiti);
    } catch (const Errore& errore) {
        // The record stays "in corso": the next send of the message offers to take it up.
        log(voceErrore("ChiudiRegistro", errore));
    }
}

std::optional<RegistroInvii::Recapito> Invio::prossimoRecapito()
{
    // A batch at a time, so that the memory of a send does not grow with the list.
    constexpr int Lotto = 1000;
    if (m_stato.ProssimoNelLotto == m_stato.Lotto.size()) {
        const qint64 dopo = m_stato.Lotto.empty() ? 0 : m_stato.Lotto.back().posizione;
        m_stato.Lotto = RegistroInvii::DaInviare(m_percorsoDatabase, m_stato.IdRegistro, dopo, Lotto);
        m_stato.ProssimoNelLotto = 0;
        if (m_stato.Lotto.empty())
            return std::nullopt;
    }
    return m_stato.Lotto[m_stato.ProssimoNelLotto++];
}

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

void Invio::PreparaGruppo()
{
    m_motore.setBcc(QString());
    m_stato.NumeroNelGruppo = 0;
    m_stato.Gruppo.clear();
    if (!m_stato.Attivo())
        return;
    std::vector<qint64> scartati;
    for (int i = 0; i < m_impostazioni.NumeroDestinatari; ++i) {
        std::optional<RegistroInvii::Recapito> recapito;
        bool valida = false;
        do {
            recapito = prossimoRecapito();
            if (!recapito)
                break;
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
        m_stato.Gruppo.push_back(std::move(*recapito));
    }
    std::vector<qint64> gruppo;
    for (const RegistroInvii::Recapito& r : m_stato.Gruppo)
        gruppo.push_back(r.posizione);
    // Committed before the group goes to the server: after a crash its recipients are known to be uncertain.
    RegistroInvii::SegnaGruppo(m_percorsoDatabase, m_stato.IdRegistro, m_stato.EsitiDaScrivere, scartati, gruppo,
                               ++m_stato.NumeroGruppo, m_orologio.adesso());
    m_stato.EsitiDaScrivere.clear();
}

void Invio::registraGruppo(int codice, const QString& descrizione)
{
    using RegistroInvii::Esito;
    if (!m_stato.Attivo() || m_stato.Gruppo.empty())
        return;
    QHash<QString, EsitoDestinatario> risposte;
    for (const EsitoDestinatario& e : m_motore.esitiDestinatari())
        risposte.insert(e.indirizzo.toLower(), e);

    std::vector<RegistroInvii::EsitoRecapito> esiti;
    esiti.reserve(m_stato.Gruppo.size());
    const QDateTime adesso = m_orologio.adesso();
    for (const RegistroInvii::Recapito& r : m_stato.Gruppo) {
        RegistroInvii::EsitoRecapito esito{r.posizione, Esito::Accettato, 0, QString(), adesso};
        const auto risposta = risposte.constFind(r.email.trimmed().toLower());
        if (risposta != risposte.cend() && !risposta->accettato()) {
            // Refused alone, while the others of the group may have been taken.
            esito.codice = risposta->codice;
            esito.risposta = risposta->risposta;
            log(u"EMAIL RIFIUTATA DAL SERVER! "_s + r.email + u": "_s + esito.risposta + u"\r\n"_s);
        } else if (codice != 0) {
            // The whole group failed, after or before this recipient's own answer.
            esito.codice = codice;
            esito.risposta = descrizione;
        } else {
            ++m_stato.Accettati;
        }
        if (esito.codice != 0) {
            ++m_stato.Rifiutati;
            esito.esito =
                esito.codice >= 500 && esito.codice <= 599 ? Esito::Rifiutato : Esito::RifiutatoTemporaneamente;
        }
        esiti.push_back(std::move(esito));
    }
    m_stato.Gruppo.clear();
    m_stato.EsitiDaScrivere = std::move(esiti);
}

void Invio::InviaSuccessivo()
{
    try {
        log(u"Numero destinatari per email (BCC): "_s + numero(m_impostazioni.NumeroDestinatari) + u"\r\n"_s);
        log(u"gruppo successivo: \r\n"_s);
        PreparaGruppo();
        if (TogliSpazi(m_motore.bcc()).isEmpty()) {
            log(u"Impossibile procedere con l'invio del gruppo. Nessun indirizzo valido.\r\n"_s);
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

void Invio::fineConErrore(const char* procedura, const Errore& errore)
{
    m_finestre.chiudiAttesa();
    m_finestre.abilitaPrincipale(true);
    log(voceErrore(procedura, errore));
    m_interazione.messaggio(errore.descrizione(), Icona::Errore, Pulsanti::Ok,
                            u"Errore n."_s + numero(errore.numero()));
    m_finestre.chiediVisioneLog();
}

void Invio::MotorePosta_MailInviata()
{
    try {
        if (!m_stato.GruppoSaltato)
            log(u"email inviata."_s + AcapoDoppio);
        m_stato.GruppoSaltato = false;

        const int righe = m_stato.Attivo() ? m_stato.Righe : 0;
        m_finestre.impostaPercentuale(PercentualeInvio(m_stato.Posizione, righe));

        if (m_stato.Posizione < righe && !m_invioAnnullato) {
            log(u"Inizio invio successivo... \r\n"_s);
            m_tmrInvio.start();
            return;
        }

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
        m_interazione.messaggio(testo, Icona::Informazione, Pulsanti::Ok, titolo);
        m_finestre.chiediVisioneLog();
    } catch (const Errore& errore) {
        fineConErrore("MotorePosta_MailInviata", errore);
    }
}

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
    m_interazione.messaggio(m_stato.UltimoErrore, Icona::Errore, Pulsanti::Ok, u"Errore"_s);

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
    m_stato.GruppoSaltato = true;
    MotorePosta_MailInviata();
}

void Invio::eventoMailInviata()
{
    if (m_eventiDaIgnorare > 0) {
        --m_eventiDaIgnorare;
        return;
    }
    if (!m_gruppoInVolo)
        return; // no group of ours is with the engine
    m_gruppoInVolo = false;
    try {
        registraGruppo(0, QString());
    } catch (const Errore& errore) {
        chiudiRegistro(RegistroInvii::Stato::Fermato);
        fineConErrore("MotorePosta_MailInviata", errore);
        return;
    }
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
        registraGruppo(codice, descrizione);
    } catch (const Errore& errore) {
        chiudiRegistro(RegistroInvii::Stato::Fermato);
        fineConErrore("MotorePosta_Errore", errore);
        return;
    }
    MotorePosta_Errore(codice, descrizione);
}

void Invio::dimenticaGruppoInVolo()
{
    if (m_gruppoInVolo) {
        ++m_eventiDaIgnorare;
        m_gruppoInVolo = false;
    }
    m_tmrInvio.stop();
}

void Invio::Abbandona()
{
    dimenticaGruppoInVolo();
    // The group with the engine stays "in corso" in the record: nobody knows whether it arrived.
    chiudiRegistro(RegistroInvii::Stato::Annullato);
}

bool Invio::InCorso() const
{
    return m_gruppoInVolo || m_tmrInvio.isActive();
}
