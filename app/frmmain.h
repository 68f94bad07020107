#pragma once

#include "settings/impostazioni.h"
#include "util/disposizione.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class ArchivioImpostazioni;
class Interazione;
class ListaEmail;
class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QTimer;

// What the main window works with: the data folder, the database path, the settings store and the
// modal-interaction interface.
struct Contesto
{
    QString cartellaDati;
    QString PercorsoDatabase;
    std::unique_ptr<ArchivioImpostazioni> impostazioni;
    Interazione* interazione = nullptr;
};

// Program-wide flags of the send in progress.
struct StatoProgramma
{
    bool InvioAnnullato = false;
    bool AttesaAperta = false;
    QPointer<QWidget> finestraAttesa; // the progress window while it is loaded
};

class FrmMain : public QMainWindow
{
    Q_OBJECT
public:
    FrmMain(Contesto contesto, const ImpostazioniPosta& impostazioni, QWidget* parent = nullptr);
    ~FrmMain() override;

    // The window's load: fills the list with the enabled subscribers. Errors reach the caller.
    void Carica();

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
    void CancellaTutte();
    void ImportaEmail();
    void CompattaArchivio();

    // The messages: a new one, or one picked in the archive.
    void ComponiMessaggio();
    void ArchivioMessaggi();

    void ChiediVisioneLog();
    void Aggiornamento();
    void RidimensionaControlli();

    StatoProgramma& stato() { return m_stato; }
    const Disposizione& disposizione() const { return m_disposizione; }

protected:
    void paintEvent(QPaintEvent* evento) override;
    void closeEvent(QCloseEvent* evento) override;
    bool eventFilter(QObject* oggetto, QEvent* evento) override;

private:
    void creaControlli();
    void creaMenu();
    void clicDisabilitati();
    // Refills the list with the check box's state and updates the total.
    void ricaricaLista();
    void apriImpostazioni();
    void mostraMenuLista(const QPoint& posizione);
    void applicaDisposizione();

    Contesto m_contesto;
    ImpostazioniPosta m_impostazioni;
    StatoProgramma m_stato;
    Disposizione m_disposizione;

    QWidget* m_area = nullptr;
    QCheckBox* m_chkDisabilitati = nullptr;
    QLabel* m_lblTotale = nullptr;
    ListaEmail* m_lista = nullptr;
    QTimer* m_tmrInvio = nullptr;
    QMenu* m_mnFile = nullptr;
    QMenu* m_mnNascosto = nullptr;
    QList<QAction*> m_vociConRighe;       // enabled only while the list shows rows
    QList<QAction*> m_vociNonDisponibili; // commands that this version does not offer yet
    QString m_ultimoImportato;            // the file chosen by the last import of this run
};
