#pragma once

#include "importazione/anteprima.h"

#include <QDialog>

class Interazione;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

// The preview of an import: what the file holds and what importing it would do, before anything is
// written. The user imports, imports skipping the lines that would stop the import, saves the lines
// left out, or cancels; for a CSV file the address column can be picked, for either format the names'
// column, and the counts follow.
class FrmAnteprima : public QDialog
{
    Q_OBJECT
public:
    enum class Scelta { Annulla, Importa, ImportaSaltando };

    FrmAnteprima(Interazione& interazione, QString percorsoDatabase, QString percorsoFile, Anteprima anteprima,
                 QWidget* parent = nullptr);

    Scelta scelta() const { return m_scelta; }
    // The options the import is to run with: the column picked and whether lines are skipped.
    OpzioniImportazione opzioni() const;

private:
    void mostra();
    void scegli(Scelta scelta);
    void salvaScartate();
    void cambiaColonna(int indice);
    void cambiaColonnaNome(int indice);
    void ricalcola(const OpzioniImportazione& opzioni);

    Interazione& m_interazione;
    QString m_percorsoDatabase;
    QString m_percorsoFile;
    Anteprima m_anteprima;
    OpzioniImportazione m_opzioni;
    Scelta m_scelta = Scelta::Annulla;

    QTableWidget* m_tblRiepilogo = nullptr;
    QComboBox* m_cmbColonnaEmail = nullptr;
    QComboBox* m_cmbColonnaNome = nullptr;
    QLabel* m_lblAvviso = nullptr;
    QTableWidget* m_tblPrime = nullptr;
    QTableWidget* m_tblScartate = nullptr;
    QPushButton* m_cmdImporta = nullptr;
    QPushButton* m_cmdImportaSaltando = nullptr;
    QPushButton* m_cmdSalvaScartate = nullptr;
};
