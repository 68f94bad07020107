#pragma once

#include <QVariant>

#include <optional>
#include <vector>

// The whole result of a list query, independent of the store: cells indexed (column, row) from 0,
// columns in SELECT-list order. A cell holds its typed value (qlonglong, QString, QDateTime) or a
// null QVariant.
class Griglia
{
public:
    Griglia(int colonne, std::vector<QVariant> celle) : m_colonne(colonne), m_celle(std::move(celle)) {}

    int colonne() const { return m_colonne; }
    int righe() const { return m_colonne == 0 ? 0 : int(m_celle.size() / size_t(m_colonne)); }
    const QVariant& cella(int colonna, int riga) const
    {
        return m_celle[size_t(riga) * size_t(m_colonne) + size_t(colonna)];
    }

private:
    int m_colonne;
    std::vector<QVariant> m_celle; // row after row
};

// Either the empty value (std::nullopt: the query returned no row) or a grid of at least one row.
using RigheDati = std::optional<Griglia>;
