#pragma once

#include <QDialog>

#include "log/modlog.h"
#include "settings/impostazioni.h"
#include "settings/paginaimpostazioni.h"

#include <functional>
#include <memory>
#include <vector>

class Interazione;
class QLabel;
class QLineEdit;
class QPushButton;
class RiquadroLimiti;
class QTabWidget;
class QVBoxLayout;
class SelettoreGruppo;
class qvMailSTMP;

// The modal "Impostazione Server di posta" dialog: shows the stored settings when it opens, saves
// all of them on OK, nothing on Annulla, Esc or the close box.
class FrmSetup : public QDialog
{
    Q_OBJECT

public:
    // Makes the dialog's own engine for the test send; empty means the program's engine.
    using FabbricaMotore = std::function<std::unique_ptr<qvMailSTMP>()>;

    // `log` takes what the user need not read: the secret store's own words when it refuses the password.
    FrmSetup(ArchivioImpostazioni& archivio, Interazione& interazione, ModLog log, QWidget* parent = nullptr,
             const FabbricaMotore& fabbricaMotore = {});
    ~FrmSetup() override;

    // What the fields hold now.
    CampiImpostazioni campi() const;
    // Puts `pagina` in a tab after the mail server's ("Server di posta") and the provider's limits.
    void aggiungiPagina(PaginaImpostazioni* pagina, const QString& titolo);

public Q_SLOTS:
    // Saves every setting and closes. When a setting cannot be saved the error is shown and the
    // dialog stays open, so that nothing typed is lost.
    void accept() override;

private:
    void costruisci();
    // The fixed height that shows every tab's fields whole at the dialog's width.
    void adattaAltezza();
    // "Test Invio": after the question, one mail from a placeholder address to the sender typed, with the
    // values of the fields, saved or not; the outcome comes back as an engine event.
    void provaInvio();
    // "Verifica mittente...": the window that checks the sender's domain and a test mail, with the mail server's
    // fields as typed.
    void verificaMittente();
    void mostra(const CampiImpostazioni& campi);
    // The line under the password field that says where the password is kept.
    void mostraConservazione(DovePassword dove);

    ArchivioImpostazioni& m_archivio;
    Interazione& m_interazione;
    ModLog m_log;

    QLabel* m_immagine = nullptr;
    QLineEdit* m_server = nullptr;
    QLineEdit* m_mittente = nullptr;
    QLineEdit* m_utente = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_conservazione = nullptr;
    DovePassword m_dovePassword = DovePassword::Nessuna; // as loaded
    SelettoreGruppo* m_gruppo = nullptr;
    RiquadroLimiti* m_limiti = nullptr;
    QPushButton* m_test = nullptr;
    QPushButton* m_verifica = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_annulla = nullptr;
    std::unique_ptr<qvMailSTMP> m_motore; // qvMailSTMP1
    FabbricaMotore m_fabbricaMotore;
    QVBoxLayout* m_principale = nullptr;
    QTabWidget* m_schede = nullptr;
    std::vector<PaginaImpostazioni*> m_pagine;
};
