#pragma once

#include "store/invii/registro.h"

#include <QDialog>

#include <optional>
#include <vector>

class Interazione;
class QLineEdit;
class QPushButton;
class QTableWidget;

// "Esito invii": the sends in the delivery record with their counts, and the refused recipients of the
// one selected. From here the user exports them, disables the addresses that do not exist, or asks for a
// new send to the recipients the latest send of a message did not serve.
class FrmEsitoInvii : public QDialog
{
    Q_OBJECT
public:
    // Every send, or only those of message `idMessaggio`.
    FrmEsitoInvii(Interazione& interazione, QString percorsoDatabase, std::optional<int> idMessaggio = std::nullopt,
                  QWidget* parent = nullptr);

Q_SIGNALS:
    // The window has closed so that the caller sends message `idMessaggio` to the ones not served.
    void reinvioRichiesto(int idMessaggio);
    // Some subscribers were disabled: the caller's list is out of date.
    void iscrittiCambiati();

private:
    void CaricaInvii();
    void MostraRifiutati();
    void Filtra();
    void EsportaCsv();
    void DisabilitaInesistenti();
    void ReinviaNonServiti();

    // The send of the selected row, none without a selection.
    const RegistroInvii::InvioRegistrato* invioSelezionato() const;
    // The rows of the refused table, as the search box leaves them.
    std::vector<RegistroInvii::RigaRecapito> rifiutatiMostrati() const;
    void abilitaPulsanti();

    Interazione& m_interazione;
    QString m_percorsoDatabase;
    std::optional<int> m_idMessaggio;
    std::vector<RegistroInvii::InvioRegistrato> m_invii;
    std::vector<RegistroInvii::RigaRecapito> m_rifiutati;

    QTableWidget* m_tblInvii = nullptr;
    QTableWidget* m_tblRifiutati = nullptr;
    QLineEdit* m_txtCerca = nullptr;
    QPushButton* m_cmdEsporta = nullptr;
    QPushButton* m_cmdDisabilita = nullptr;
    QPushButton* m_cmdReinvia = nullptr;
};
