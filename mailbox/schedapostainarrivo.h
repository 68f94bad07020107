#pragma once

#include "mailbox/impostazioniimap.h"
#include "settings/paginaimpostazioni.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// The "Posta in arrivo" tab of the settings dialog: the IMAP server, its user and password, the folder read,
// where processed mail goes or "only mark as read", whose Authentication-Results are believed, and how long after
// each send the folder is processed alone.
class SchedaPostaInArrivo : public PaginaImpostazioni
{
public:
    explicit SchedaPostaInArrivo(ArchivioImpostazioni& archivio, QWidget* parent = nullptr);

    // What the fields hold now.
    CampiImap campi() const;
    std::optional<Errore> salva() override;

private:
    ArchivioImpostazioni& m_archivio;
    DovePassword m_dovePassword = DovePassword::Nessuna; // as loaded
    QLineEdit* m_server = nullptr;
    QLineEdit* m_utente = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_conservazione = nullptr;
    QLineEdit* m_cartella = nullptr;
    QLineEdit* m_archivioPosta = nullptr;
    QCheckBox* m_soloLetti = nullptr;
    QLineEdit* m_verifica = nullptr;
    QSpinBox* m_dopoInvio = nullptr;
};
