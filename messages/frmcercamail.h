#pragma once

#include "messages/archivio.h"
#include "store/messaggi.h"

#include "util/orologio.h"

#include <QDialog>
#include <QTableView>

#include <optional>

class Interazione;
class QAction;
class QDateEdit;
class QLabel;
class QPushButton;

// The archive's grid view: reports the double click, and the character keys and mouse releases after
// which the whole current row must be highlighted again.
class GrigliaArchivio : public QTableView
{
    Q_OBJECT
public:
    using QTableView::QTableView;

Q_SIGNALS:
    void doppioClic();
    void rigaDaRiselezionare();

protected:
    void keyPressEvent(QKeyEvent* evento) override;
    void mouseReleaseEvent(QMouseEvent* evento) override;
    void mouseDoubleClickEvent(QMouseEvent* evento) override;
};

// "Archivio Messaggi": the saved messages of one year, newest first. The user searches them by a word
// of the subject, deletes them, and confirms one; the caller then reads Annulla and IdSelezionato.
class frmCercaMail : public QDialog
{
    Q_OBJECT
public:
    frmCercaMail(Interazione& interazione, Orologio orologio, QString percorsoDatabase, QWidget* parent = nullptr);

    // True unless a row holding a message was confirmed.
    bool Annulla() const { return m_annulla; }
    // The identifier of the confirmed message; -1 unless one was confirmed.
    int IdSelezionato() const { return m_idSelezionato; }

Q_SIGNALS:
    // Passed on from the "Esito invii" window opened here; the archive closes for a resend.
    void reinvioRichiesto(int idMessaggio);
    void iscrittiCambiati();

public:
    // OK and the grid's double click: confirms the current row, or beeps on a row without a message.
    void accept() override;

private:
    void CaricaGriglia();
    void SelezionaRiga(int riga);
    void CercaTesto();
    void CancellaSelezionato();
    void cambioAnno();
    void EsitoInvii();
    void mostraAllegati();
    // Writes one of the current message's attachments (the user picks which when there are several) to a file.
    void SalvaAllegato();

    void impostaLarghezzeColonne();
    // Grid rows (see ModelloArchivio): the current one, 0 when there is none, and the top visible one.
    int rigaCorrente() const;
    int rigaInAlto() const;
    void mettiInAlto(int riga);
    // The identifier of the current row's message, none on a row without one.
    std::optional<int> idRigaCorrente() const;

    Interazione& m_interazione;
    Orologio m_orologio;
    QString m_percorsoDatabase;
    ModelloArchivio m_modello;
    QDateEdit* m_txtAnno = nullptr;
    GrigliaArchivio* m_griglia = nullptr;
    bool m_annulla = true;
    int m_idSelezionato = -1;
    QList<VoceAllegato> m_allegati; // the current message's
    QLabel* m_lblAllegati = nullptr;
    QPushButton* m_cmdSalvaAllegato = nullptr;
};
