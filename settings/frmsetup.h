#pragma once

#include <QDialog>

#include "settings/impostazioni.h"

class Interazione;
class QLabel;
class QLineEdit;
class QPushButton;
class SelettoreGruppo;

// The modal "Impostazione Server di posta" dialog: shows the stored settings when it opens, saves
// all of them on OK, nothing on Annulla, Esc or the close box.
class FrmSetup : public QDialog
{
    Q_OBJECT

public:
    FrmSetup(ArchivioImpostazioni& archivio, Interazione& interazione, QWidget* parent = nullptr);
    ~FrmSetup() override;

    // What the fields hold now.
    CampiImpostazioni campi() const;

public Q_SLOTS:
    // Saves every setting and closes. When a setting cannot be saved the error is shown and the
    // dialog stays open, so that nothing typed is lost.
    void accept() override;

private:
    void costruisci();
    void mostra(const CampiImpostazioni& campi);

    ArchivioImpostazioni& m_archivio;
    Interazione& m_interazione;

    QLabel* m_immagine = nullptr;
    QLineEdit* m_server = nullptr;
    QLineEdit* m_mittente = nullptr;
    QLineEdit* m_utente = nullptr;
    QLineEdit* m_password = nullptr;
    SelettoreGruppo* m_gruppo = nullptr;
    QPushButton* m_test = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_annulla = nullptr;
};
