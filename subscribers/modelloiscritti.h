#pragma once

#include "store/righeiscritti.h"

#include <QAbstractTableModel>

#include <vector>

// The rows of the subscriber list: the compact rows of the last fill, the ones the filter let through,
// and the sort state, which outlives every fill. Cells are formatted only when a row is shown.
class ModelloIscritti : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Colonna { ColEmail, ColDominio, ColData, ColAbilitato, ColNome, NumeroColonne };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& indice, int ruolo = Qt::DisplayRole) const override;
    QVariant headerData(int sezione, Qt::Orientation orientamento, int ruolo = Qt::DisplayRole) const override;

    // Removes every row.
    void svuota();
    // Takes the rows of ElencoIscritti in the store's order, skipping disabled subscribers unless
    // asked, then applies the sort when sorting is on.
    void riempi(RigheIscritti righe, bool includiDisabilitati);

    // A click on the header of `colonna` (0 to 4): the same column flips the direction, another
    // column keeps it; sorting is on from then on.
    void clicIntestazione(int colonna);
    bool ordinamentoAttivo() const { return m_ordinamentoAttivo; }
    int colonnaOrdinamento() const { return m_colonnaOrdinamento; }
    Qt::SortOrder direzione() const { return m_direzione; }

    // The row's key: the address exactly as stored.
    QString chiave(int riga) const;
    // The display row of the row the last fill added first; -1 when the list is empty.
    int rigaPrimaAggiunta() const;
    // The first row in display order whose address begins with `inizio`, ignoring case; -1 when none.
    int trova(const QString& inizio) const;

    QString testo(int riga, int colonna) const;

private:
    void applicaOrdinamento();
    // Each row's place among all rows by address (ties share one), for the sort: the fill finds it
    // as it walks the rows, unless the store's order was not the list's.
    void calcolaRanghiEmail();
    // The same by domain, a number for each domain.
    std::vector<quint32> ranghiDomini() const;
    // The same by name, a number for each row.
    std::vector<quint32> ranghiNomi() const;

    RigheIscritti m_elenco;
    std::vector<quint32> m_ranghiEmail; // empty until known
    std::vector<int> m_righe;           // display order -> row of m_elenco
    int m_primaAggiunta = -1;           // row of m_elenco added first
    bool m_ordinamentoAttivo = false;
    int m_colonnaOrdinamento = ColEmail;
    Qt::SortOrder m_direzione = Qt::AscendingOrder;
};

// The label under which the list's total is shown.
QString TestoTotale(int righe);
