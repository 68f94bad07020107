#pragma once

#include "mailbox/postaelaborata.h"

#include <QDialog>

#include <vector>

class ArchivioImpostazioni;
class Interazione;
class Orologio;
class QComboBox;
class QPushButton;
class QTableWidget;

// "Posta in arrivo elaborata": every processed mail with its kind, address and action, a filter by kind, and
// "Annulla" on a row, which enables the subscriber that mail disabled. "Elabora posta in arrivo" reads the
// folder of the settings, with a progress that can be cancelled.
class FrmPostaInArrivo : public QDialog
{
    Q_OBJECT
public:
    FrmPostaInArrivo(Interazione& interazione, const Orologio& orologio, QString percorsoDatabase,
                     ArchivioImpostazioni& impostazioni, QWidget* parent = nullptr);

    // Reads the folder now; the outcome is said through the interaction. False on an error.
    bool Elabora();

Q_SIGNALS:
    // Some subscribers were disabled or enabled: the caller's list is out of date.
    void iscrittiCambiati();

private:
    void Carica();
    void adattaAlloSchermo();
    void Annulla();
    void abilitaPulsanti();

    Interazione& m_interazione;
    const Orologio& m_orologio;
    QString m_percorsoDatabase;
    ArchivioImpostazioni& m_impostazioni;
    std::vector<PostaElaborata::Riga> m_righe;

    QTableWidget* m_tblPosta = nullptr;
    QComboBox* m_cboTipo = nullptr;
    QPushButton* m_cmdAnnulla = nullptr;
};
