#pragma once

#include "sendercheck/verifica.h"

#include <QDialog>

#include <memory>

class ArchivioImpostazioni;
class Interazione;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;

// "Verifica del mittente": one row per check (an icon for the verdict, the name, the verdict and its sentence),
// the wait for the test mail with a progress bar and Annulla, and a button that copies the report. The check
// starts when the window opens; a check that ended is remembered in the settings.
class FrmVerificaMittente : public QDialog
{
    Q_OBJECT
public:
    FrmVerificaMittente(ParametriVerifica parametri, std::unique_ptr<qvMailSTMP> motore, ArchivioImpostazioni& archivio,
                        Interazione& interazione, Orologio orologio, QWidget* parent = nullptr);
    ~FrmVerificaMittente() override;

    // Starts the check; false, with the error shown, when it cannot start.
    bool avvia();
    const VerificaMittente& verifica() const { return *m_verifica; }

public Q_SLOTS:
    // Esc and the close box stop a check going on.
    void reject() override;

private:
    struct Riga
    {
        QLabel* icona = nullptr;
        QLabel* testo = nullptr;
    };

    void mostraRisultati();
    void copia();
    // Tall enough for every row as wrapped at the window's width.
    void adattaAltezza();

    ArchivioImpostazioni& m_archivio;
    Interazione& m_interazione;
    std::unique_ptr<VerificaMittente> m_verifica;
    std::vector<Riga> m_righe;
    QGridLayout* m_griglia = nullptr;
    QLabel* m_stato = nullptr;
    QString m_riepilogo;
    QProgressBar* m_attesa = nullptr;
    QPushButton* m_annulla = nullptr;
    QPushButton* m_copia = nullptr;
};
