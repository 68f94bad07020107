#include "sending/invio.h"

#include "sending/qvmailstmp.h"
#include "store/messaggi.h"
#include "store/moddatabase.h"
#include "util/errore.h"
#include "util/interazione.h"
#include "util/testo.h"

#include <cmath>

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

void Invio::ProceduraInvio(int id)
{
    impostaInvio(id, Destinazione::Tutti, QString());
}

void Invio::ProceduraInvioSingolo(int id, const QString& indirizzo)
{
    impostaInvio(id, Destinazione::Uno, indirizzo);
}

void Invio::impostaInvio(int id, Destinazione destinazione, const QString& indirizzo)
{
    const bool tutti = destinazione == Destinazione::Tutti;
    // A cancelled send may still have a group with the engine or a tick pending: neither may act on
    // this send.
    dimenticaGruppoInVolo();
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

        if (tutti) {
            log(u"Estrazione indirizzi email...\r\n"_s);
            m_stato.Destinatari = modDataBase::EstraiEmailAbilitate(m_percorsoDatabase);
        } else {
            m_stato.Destinatari = modDataBase::EstraiEmailSingola(m_percorsoDatabase, indirizzo);
        }

        m_stato.Posizione = 0;
        m_stato.Scartati = 0;
        m_stato.NonRecapitati = 0;
        m_stato.NumeroNelGruppo = 0;
        m_stato.GruppoSaltato = false;

        log(u"Invio Messaggio:"_s + oggetto + u"\r\n"_s);
        log(u"Data ora invio:"_s + m_orologio.adesso().toString(u"dd/MM/yyyy hh:mm:ss"_s) + u"\r\n"_s);
        log(u"Server STMP:"_s + m_impostazioni.Server + u"\r\n"_s);
        log(u"Mittente:"_s + m_impostazioni.Mittente + u"\r\n"_s);
        if (!TogliSpazi(m_impostazioni.Utente).isEmpty())
            log(u"Invio con autenticazione.\r\n"_s);

        if (!m_stato.Destinatari) {
            const QString testo = tutti ? u"Nessuna email abilitata. Messaggio non inviato."_s
                                        : u"Indirizzo email non presente in archivio. Messaggio non inviato."_s;
            log(testo + u"\r\n"_s);
            m_interazione.messaggio(testo, Icona::Informazione, Pulsanti::Ok, u"Invio"_s);
            m_finestre.chiediVisioneLog();
            return;
        }

        const int righe = m_stato.Destinatari->righe();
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
        m_stato.Destinatari.reset();
        m_finestre.chiudiAttesa();
        m_finestre.abilitaPrincipale(true);
        log(voceErrore("ProceduraInvio", errore));
        throw;
    }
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
    const int righe = m_stato.Destinatari ? m_stato.Destinatari->righe() : 0;
    for (int i = 0; i < m_impostazioni.NumeroDestinatari; ++i) {
        if (m_stato.Posizione >= righe)
            break;
        QString indirizzo;
        bool valida = false;
        do {
            indirizzo = m_stato.Destinatari->cella(ColonnaIscritti::Email, m_stato.Posizione).toString();
            ++m_stato.Posizione;
            valida = EmailValida(indirizzo);
            if (!valida) {
                ++m_stato.Scartati;
                log(u"EMAIL NON VALIDA! Scartata: "_s + indirizzo + u"\r\n"_s);
            }
        } while (!valida && m_stato.Posizione < righe);
        if (valida) {
            QString bcc = m_motore.bcc();
            if (!bcc.isEmpty())
                bcc += u';';
            m_motore.setBcc(bcc + indirizzo);
            ++m_stato.NumeroNelGruppo;
        }
    }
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
        m_stato.Destinatari.reset();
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

        const int righe = m_stato.Destinatari ? m_stato.Destinatari->righe() : 0;
        m_finestre.impostaPercentuale(PercentualeInvio(m_stato.Posizione, righe));

        if (m_stato.Posizione < righe && !m_invioAnnullato) {
            log(u"Inizio invio successivo... \r\n"_s);
            m_tmrInvio.start();
            return;
        }

        m_stato.Destinatari.reset();
        m_finestre.abilitaPrincipale(true);
        m_finestre.chiudiAttesa();
        QString testo;
        QString titolo;
        if (m_invioAnnullato) {
            testo = u"Operazione di invio annullato. Invio già effettuato a n. "_s + numero(m_stato.Serviti()) +
                    u" email."_s;
            titolo = u"Annullamento"_s;
        } else {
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
        m_stato.Destinatari.reset();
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
    m_stato.Destinatari.reset();
}

bool Invio::InCorso() const
{
    return m_gruppoInVolo || m_tmrInvio.isActive();
}
