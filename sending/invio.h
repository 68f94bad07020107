#pragma once

#include "log/modlog.h"
#include "sending/limiti.h"
#include "settings/impostazioni.h"
#include "store/invii/registro.h"
#include "store/messaggi.h"
#include "store/tokenuscita.h"
#include "util/orologio.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class ArchivioImpostazioni;
class BloccoInvio;
class Connessione;
class Errore;
class Interazione;
class qvMailSTMP;
struct MailPersonale;

// What the send asks of the windows. The main window implements it with the progress window; a
// program without windows can implement it with nothing at all.
class FinestreInvio
{
public:
    virtual ~FinestreInvio() = default;

    // Shows a fresh progress window at 0 %, modeless and without owner.
    virtual void mostraAttesa() = 0;
    // Closes the progress window when it is open.
    virtual void chiudiAttesa() = 0;
    // The percentage done; ignored while the progress window is closed.
    virtual void impostaPercentuale(int percentuale) = 0;
    virtual void abilitaPrincipale(bool abilitata) = 0;
    // "Vuoi visionare il file di log?"
    virtual void chiediVisioneLog() = 0;
    // What the send waits for and until when ("Il server limita gli invii ... Nuovo tentativo alle 14:32.");
    // empty when it goes on.
    virtual void mostraAvviso(const QString& testo) { Q_UNUSED(testo); }
    // The estimated end of the send, after each group.
    virtual void mostraFinePrevista(const QDateTime& fine) { Q_UNUSED(fine); }
    // A send written in the delivery record has ended, however it ended.
    virtual void invioConcluso() {}
};

// The state of the send in progress; one send at a time. The recipients are in the delivery record:
// the send holds only the batch it reads ahead and the group with the engine.
struct StatoInvio
{
    int IdMessaggioInvio = -1;
    qint64 IdRegistro = 0; // the send in the delivery record; 0 when no send is going on
    int Righe = 0;         // the recipients of the send
    int Posizione = 0;     // recipients read so far, accepted or rejected (a resume starts past the served)
    std::vector<RegistroInvii::Recapito> Lotto; // read ahead from the record
    size_t ProssimoNelLotto = 0;
    std::deque<RegistroInvii::Recapito> DaRitentare; // sent back by the server for now: they go first
    int DimensioneGruppo = 0;                        // the settings' size, lowered when the server takes fewer
    std::vector<Consegna> Recenti;                   // the e-mails of the last day, when quotas are set
    int Tentativo = 0;                               // tries refused for now since the server last took a group
    QDateTime UltimoProgresso;                       // when the server last took a group, or the send began
    QDateTime Inizio;                                // of this run, for the estimated end
    int GruppiInviati = 0;                           // in this run
    std::vector<RegistroInvii::Recapito> Gruppo;     // the recipients in the engine's bcc
    std::vector<RegistroInvii::EsitoRecapito> EsitiDaScrivere; // of the last group, written with the next one
    int NumeroGruppo = 0;
    qint16 NumeroNelGruppo = 0;
    int Scartati = 0;
    int NonRecapitati = 0;
    int Accettati = 0;
    int Rifiutati = 0; // recipients refused, alone or with their group
    bool GruppoSaltato = false;
    QString UltimoErrore;

    bool Attivo() const { return IdRegistro != 0; }
    // The groups still to go at the group size in force.
    int GruppiDaInviare() const
    {
        const int dimensione = std::max(1, DimensioneGruppo);
        return (std::max(0, Righe - Posizione) + dimensione - 1) / dimensione;
    }
    // The recipients the server took.
    int Serviti() const { return Accettati; }
};

// How a send of a message starts when an earlier send of it did not complete.
enum class ModoInvio {
    Chiedi,    // ask how to go on: take the earlier send up again, a new send to everyone, or nothing
    Nuovo,     // a new send to everyone
    Riprendi,  // take the earlier send up again; an error when there is none
    NonServiti // a new send to the recipients the latest send did not serve
};

// The question that offers to take up a send that did not complete, naming its message, its start and
// how many of its recipients were served, and what each answer does.
QString DomandaRipresa(const RegistroInvii::InvioRegistrato& invio);
// Asks how a send that did not complete goes on: "Riprendi" (the default), "Invia di nuovo a tutti" (a new send,
// saying how many have the message already) or "Annulla" (Esc), which gives nothing.
std::optional<ModoInvio> ChiediRipresa(Interazione& interazione, const RegistroInvii::InvioRegistrato& invio);

// The line the end of a send adds when the record holds recipients of send `idInvio` that the server refused,
// for good or for now, that a completed send left to send, or whose outcome is unknown:
// "\nRifiutati dal server: 1. Dettagli in File → Esito invii."; empty when there are none.
QString RigaRifiutati(const QString& percorsoDatabase, qint64 idInvio);

// Posizione out of `righe` as a whole percentage, halves to the even neighbour.
int PercentualeInvio(int posizione, int righe);

// A send: one e-mail per group of recipients, all of them in the engine's bcc, paced by tmrInvio
// and driven by the engine's two events. Every step goes to the operation log.
class Invio : public QObject
{
    Q_OBJECT
public:
    // Every reference must outlive the send. The settings are read afresh at each set-up.
    Invio(qvMailSTMP& motore, FinestreInvio& finestre, Interazione& interazione, Orologio orologio,
          QString cartellaDati, QString percorsoDatabase, const ArchivioImpostazioni& impostazioni,
          QObject* parent = nullptr);
    ~Invio() override;

    // Set-up of a send to every enabled subscriber, up to the first group handed to the engine.
    // Throws the error that stopped it, after cleaning up and logging it.
    void ProceduraInvio(int id, ModoInvio modo = ModoInvio::Chiedi);
    // The same for the subscriber rows holding `indirizzo`, enabled or not.
    void ProceduraInvioSingolo(int id, const QString& indirizzo);

    // Builds the next group from the record into the engine's bcc, and marks it "in corso" there.
    void PreparaGruppo();
    // Builds and hands over the next group (the timer's tick).
    void InviaSuccessivo();
    // The completion handler: the engine's MailInviata, also run for a group that was skipped.
    void MotorePosta_MailInviata();
    void MotorePosta_Errore(int codice, const QString& descrizione);

    // The progress window's cancel: takes effect at the next engine event, or at once during a wait.
    bool InvioAnnullato() const { return m_invioAnnullato; }
    void setInvioAnnullato(bool annullato);
    // True while the send waits for the server or for a quota to let the next group go.
    bool InAttesa() const { return m_tmrAttesa.isActive(); }

    // The program is ending: no more groups, and the engine's late event for a group still in
    // flight is ignored.
    void Abbandona();

    // True while the send waits for an engine event or for the tick.
    bool InCorso() const;

    StatoInvio& stato() { return m_stato; }
    const StatoInvio& stato() const { return m_stato; }
    const ImpostazioniPosta& impostazioni() const { return m_impostazioni; }
    QTimer& tmrInvio() { return m_tmrInvio; }

    // The pause between the report of one group and the next group: 2000 ms.
    void setIntervallo(int millisecondi) { m_tmrInvio.setInterval(millisecondi); }

private:
    enum class Destinazione { Tutti, Uno };
    // A send from its start to its first group, in the steps below.
    void impostaInvio(int id, Destinazione destinazione, const QString& indirizzo, ModoInvio modo);
    void leggiImpostazioniInvio();
    // The message into the engine, with the server and the login; returns its subject.
    QString caricaMessaggio(int id);
    // The record and the lock of this send, and how much of it is already served.
    void apriRegistroInvio(int id, Destinazione destinazione, const QString& indirizzo, ModoInvio modo,
                           const QString& oggetto);
    // The group size, the wait without progress, the deliveries that count for the quotas.
    void impostaRitmo();
    void scriviIntestazione(const QString& oggetto, bool tutti);
    void nessunDestinatario(bool tutti);
    // The totals in the log, the progress window up, the main window held.
    void mostraAvvio(int id, bool tutti);
    void consegnaPrimoGruppo(bool tutti);
    // The send in the record that this one writes to: a new one, or one taken up again.
    qint64 apriRegistro(int id, Destinazione destinazione, const QString& indirizzo, ModoInvio modo,
                        const QString& oggetto);
    std::optional<RegistroInvii::Recapito> prossimoRecapito();
    // Each recipient of the group with the engine gets its outcome, written to the record with the next
    // group's marks or at the end, and each refusal a log line. `codice` is the group's error, 0 when the
    // mail went. Returns the recipients the server put off (the whole mail refused for now, or too many
    // recipients): "da inviare" again, not refused, and next in line.
    std::vector<RegistroInvii::Recapito> registraGruppo(int codice, const QString& descrizione);
    // The same for a batch of personal e-mails: each one's answer is its recipient's outcome.
    std::vector<RegistroInvii::Recapito> registraLotto(int codice);
    // The e-mail of one recipient of a personal send: its placeholders filled, its own leave token and Message-ID.
    MailPersonale mailPersonale(const RegistroInvii::Recapito& recapito) const;
    // The outcomes not yet in the record go there now, before a wait for the server, a quota or the user.
    void scriviEsitiPrimaDiAttendere();
    // The send ends: its state in the record, and the program forgets it.
    void chiudiRegistro(const QString& stato);
    void log(const QString& testo) const;
    void consegna();
    // Forgets a group still with the engine, so that its event does not count for the next send.
    void dimenticaGruppoInVolo();
    void eventoMailInviata();
    void eventoErrore(int codice, const QString& descrizione);
    void fineConErrore(const char* procedura, const Errore& errore);
    // The end of a send that was not stopped by an error: completed or cancelled.
    void concludi();
    // The next group after the pause, or after a wait when a quota holds it back.
    void pianificaSuccessivo();
    // The group with the server was refused for now: its recipients go back to the head of the queue.
    void rimettiGruppo(const std::vector<RegistroInvii::Recapito>& recapiti);
    // Waits before trying again a group the server refused for now, or stops when it has refused too long.
    void attendiServer(int codice, const QString& descrizione);
    void attendi(const QString& testo, const QDateTime& quando);
    // Waits when a quota would hold the next group back longer than `pausaMs`; false when it may go.
    bool attendiQuote(qint64 pausaMs);
    // `ripresa`: when a wait ends, the send goes on no earlier.
    void aggiornaFinePrevista(const QDateTime& ripresa = QDateTime());

    qvMailSTMP& m_motore;
    FinestreInvio& m_finestre;
    Interazione& m_interazione;
    ModLog m_log;
    QString m_percorsoDatabase;
    std::unique_ptr<Connessione> m_registro;    // the delivery record's connection, open for the length of a send
    std::unique_ptr<BloccoInvio> m_bloccoInvio; // tells the other copies of the program that the send goes on
    const ArchivioImpostazioni& m_archivio;
    ImpostazioniPosta m_impostazioni;
    QStringList m_nomiAllegati; // with their sizes, for the log's heading
    // The message of a send of one e-mail per subscriber, filled for each; none for a send to groups.
    struct Modello
    {
        QString oggetto;
        QString corpo;
        FormatoTesto formato = FormatoTesto::Semplice;
        QList<Allegato> allegati;
    };
    std::optional<Modello> m_personale;
    std::optional<TokenUscita::Generatore> m_token;
    StatoInvio m_stato;
    QTimer m_tmrInvio;
    QTimer m_tmrAttesa; // a wait for the server or for a quota
    AtteseInvio m_attese;
    bool m_invioAnnullato = false;
    bool m_gruppoInVolo = false;
    int m_eventiDaIgnorare = 0;
    Orologio m_orologio;
};
