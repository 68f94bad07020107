#pragma once

#include "sending/invio.h"
#include "settings/impostazioni.h"
#include "store/osservatoreiscritti.h"
#include "store/usocartella.h"
#include "util/disposizione.h"
#include "util/orologio.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <memory>

class ArchivioImpostazioni;
class ElaborazioneAutomatica;
class FrmAttendere;
class Interazione;
class ListaEmail;
class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class qvMailSTMP;

// What the main window works with: the data folder, the database path, the settings store, the
// modal-interaction interface and the clock.
struct Contesto
{
    QString cartellaDati;
    QString PercorsoDatabase;
    std::unique_ptr<UsoCartella> usoCartella; // held while the window works on the folder
    std::unique_ptr<ArchivioImpostazioni> impostazioni;
    Interazione* interazione = nullptr;
    Orologio orologio;
};

// Program-wide flags of the send in progress. Whether the user cancelled it is kept by the send
// itself (Invio::InvioAnnullato), so that a send without windows has it too.
struct StatoProgramma
{
    QPointer<FrmAttendere> finestraAttesa; // the last progress window shown, until it is deleted

    // The progress window is loaded: shown and not closed since.
    bool AttesaAperta() const;
};

class FrmMain : public QMainWindow, public FinestreInvio
{
    Q_OBJECT
public:
    FrmMain(Contesto contesto, const ImpostazioniPosta& impostazioni, QWidget* parent = nullptr);
    ~FrmMain() override;

    // The window's load: fills the list with the enabled subscribers. Errors reach the caller.
    void Carica();
    // Sends the record holds "in corso" were cut short (the program killed, a crash, a power cut): each is
    // offered to be taken up, until one is; the ones declined are recorded as interrupted.
    void OffriRipresa();

    // The subscriber list.
    QString CaricaLista(bool includiDisabilitati);
    void AggiornaLista(const QString& email);
    void CercaEmail();
    QString EmailSelezionata() const;
    void AbilitaMenu();

    // The subscriber commands.
    void AggiungiNominativo();
    void EditNominativo();
    void AbilitaNominativo();
    void CancellaNominativo();
    void DatiPersona();
    void DimenticaPersona();
    void CancellaTutte();
    void ImportaEmail();
    void CompattaArchivio();

    // The messages: a new one, or one picked in the archive; either may then be sent to every
    // enabled subscriber.
    void ComponiMessaggio();
    void ArchivioMessaggi();
    // "Invia messaggio a questo indirizzo": a message of the archive to the selected address.
    void InviaAIndirizzo();
    // "Esito invii...": the delivery record of every send.
    void EsitoInvii();
    // "Elabora posta in arrivo": reads the incoming mail, then shows what was done.
    void PostaInArrivo();
    // A new send of message `idMessaggio` to the recipients its latest send did not serve.
    void ReinviaNonServiti(int idMessaggio);

    void ChiediVisioneLog();
    void Aggiornamento();
    void RidimensionaControlli();

    StatoProgramma& stato() { return m_stato; }
    Invio& invio() { return *m_invio; }
    qvMailSTMP& MotorePosta() { return *m_motorePosta; }

    // What the send asks of the windows.
    void mostraAttesa() override;
    void chiudiAttesa() override;
    void impostaPercentuale(int percentuale) override;
    void mostraAvviso(const QString& testo) override;
    void mostraFinePrevista(const QDateTime& fine) override;
    void abilitaPrincipale(bool abilitata) override;
    void invioConcluso() override;
    void chiediVisioneLog() override { ChiediVisioneLog(); }
    const Disposizione& disposizione() const { return m_disposizione; }

protected:
    void changeEvent(QEvent* evento) override;
    void closeEvent(QCloseEvent* evento) override;
    bool eventFilter(QObject* oggetto, QEvent* evento) override;

private:
    // A handler of the window as Qt calls it (a member function or a callable). An exception that escapes the
    // handler is shown here, in the standard error box: thrown on through Qt's own code, which is built without
    // unwinding, it would leave Qt's state half-done and its memory held.
    template <typename Gestore> auto protetto(Gestore gestore);
    void mostraEccezione();
    void creaControlli();
    void creaMenu();
    void clicDisabilitati();
    // Refills the list with the check box's state and updates the total.
    void ricaricaLista();
    // Reads the list again, keeping the selected address, when another program changed the subscribers.
    void controllaModificheEsterne();
    void apriImpostazioni();
    void mostraMenuLista(const QPoint& posizione);
    // The timer's run of the incoming mail, and its end.
    void elaboraPostaDaSola();
    void postaElaborataDaSola(const QString& testo, bool modificati);
    void applicaDisposizione();
    // The archive, then the composer; a confirmed send goes to `indirizzo`, or to everyone when it is
    // empty.
    void inviaDallArchivio(const QString& indirizzo);
    // Before a send to every enabled subscriber: "Inviare il messaggio «...» a N iscritti abilitati?". False on No.
    bool confermaInvioATutti(int idMessaggio);
    // Follows what the "Esito invii" window asks of the main window, opened by `finestra` or by the archive.
    template <typename Finestra> void seguiEsitoInvii(Finestra& finestra);

    Contesto m_contesto;
    ImpostazioniPosta m_impostazioni;
    StatoProgramma m_stato;
    Disposizione m_disposizione;

    QWidget* m_area = nullptr;
    QCheckBox* m_chkDisabilitati = nullptr;
    QLabel* m_lblTotale = nullptr;
    ListaEmail* m_lista = nullptr;
    QMenu* m_mnFile = nullptr;
    QMenu* m_mnNascosto = nullptr;
    QList<QAction*> m_vociConRighe; // enabled only while the list shows rows
    QString m_ultimoImportato;      // the file chosen by the last import of this run
    OsservatoreIscritti m_osservatore;
    QTimer m_tmrModifiche; // looks for changes made by other programs while the window is idle

    // The send refers to the engine: declared after it, so that it goes first.
    std::unique_ptr<qvMailSTMP> m_motorePosta;
    std::unique_ptr<Invio> m_invio;
    // The incoming mail read alone some minutes after each send, when the settings ask for it.
    QTimer m_tmrPosta;
    std::unique_ptr<ElaborazioneAutomatica> m_postaAutomatica;
    QAction* m_mnPosta = nullptr;
};
