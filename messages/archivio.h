#pragma once

#include "store/righedati.h"

#include <QAbstractTableModel>
#include <QDate>

#include <optional>

// The message archive's grid for one year, free of widgets.
//
// The grid has a header row 0 ("Data", "Oggetto", "Inviato" and an empty fourth title), the year's
// messages from row 1 on, newest first, and empty filler rows up to RigheMinime rows in all, header
// included. The view shows row 0 as its horizontal header, so grid row r is view row r - 1: every
// conversion goes through RigaVista and RigaGriglia. Cells are formatted only when asked for, so a
// year of many thousand messages costs one grid and no per-row text.
class ModelloArchivio : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Colonna { ColData, ColOggetto, ColInviato, ColId, NumeroColonne };
    // Rows the grid has at least, header included.
    static constexpr int RigheMinime = 50;

    static constexpr int RigaVista(int rigaGriglia) { return rigaGriglia - 1; }
    static constexpr int RigaGriglia(int rigaVista) { return rigaVista + 1; }

    using QAbstractTableModel::QAbstractTableModel;

    // In view rows: the grid without its header row.
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& indice, int ruolo = Qt::DisplayRole) const override;
    QVariant headerData(int sezione, Qt::Orientation orientamento, int ruolo = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& indice) const override;

    // Clears the grid down to its header row.
    void PreparaGriglia();
    // Rebuilds the grid from the messages of the year of `data`. When the store fails the grid is
    // left with its header row only and the error goes to the caller.
    void CaricaGriglia(const QString& percorsoDatabase, const QDate& data);
    // Rebuilds the grid from an ElencoMessaggiAnno result (columns IdRec, data, oggetto, inviato).
    void Riempi(RigheDati messaggi);

    // Grid rows, header included: 1 after PreparaGriglia, at least RigheMinime after a fill.
    int righe() const;
    int messaggi() const { return m_griglia ? m_griglia->righe() : 0; }
    // The text of a cell as the grid shows it; row 0 is the header. Empty outside the grid.
    QString testo(int riga, int colonna) const;
    // The identifier of the message in grid row `riga`; none for the header, a filler row or a row
    // outside the grid.
    std::optional<qint64> Identificativo(int riga) const;
    // The first grid row from 1 on whose subject contains `testo`, ignoring letter case; -1 when none.
    int TrovaRiga(const QString& testo) const;

private:
    RigheDati m_griglia;
    int m_righe = 1; // header included
};
