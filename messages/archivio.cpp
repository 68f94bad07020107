/*
 * Serves the archive grid to a Qt view straight from the rows the store returned, formatting a
 * cell when it is asked for. Loading first empties the grid, then queries, then fills; the view's
 * calls are shifted by one row and answered by the same text method that supplies the header.
 * Message n of the result, counted from 0, is grid row n + 1, and every lookup keeps to that
 * offset.
 */
#include "messages/archivio.h"

#include "store/messaggi.h"

#include <QDateTime>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString testoData(const QVariant& cella)
{
    // The type check is what makes the cast below valid; it reads the date in place, without a
    // conversion.
    if (cella.typeId() == QMetaType::QDateTime)
        return static_cast<const QDateTime*>(cella.constData())->date().toString(u"dd/MM/yyyy"_s);
    // A value the store could not read as a date is shown as it is rather than hidden.
    return cella.toString();
}

// Any non-zero flag counts as sent; zero and null do not.
QString testoInviato(const QVariant& cella)
{
    return !cella.isNull() && cella.toLongLong() != 0 ? u"SI"_s : u"NO"_s;
}

} // namespace

int ModelloArchivio::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells in a table have no children.
    return parent.isValid() ? 0 : RigaVista(righe());
}

int ModelloArchivio::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : NumeroColonne;
}

QVariant ModelloArchivio::data(const QModelIndex& indice, int ruolo) const
{
    if (!indice.isValid() || ruolo != Qt::DisplayRole)
        return {};
    return testo(RigaGriglia(indice.row()), indice.column());
}

QVariant ModelloArchivio::headerData(int sezione, Qt::Orientation orientamento, int ruolo) const
{
    if (ruolo != Qt::DisplayRole)
        return {};
    return orientamento == Qt::Horizontal ? QVariant(testo(0, sezione)) : QVariant();
}

Qt::ItemFlags ModelloArchivio::flags(const QModelIndex& indice) const
{
    return indice.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void ModelloArchivio::PreparaGriglia()
{
    // The reset tells attached views to drop their indexes, which would otherwise point at rows
    // that are gone.
    beginResetModel();
    m_griglia.reset();
    m_righe = 1;
    endResetModel();
}

void ModelloArchivio::CaricaGriglia(const QString& percorsoDatabase, const QDate& data)
{
    PreparaGriglia();
    // The query runs before Riempi begins its reset, so if it throws no reset is left open and the
    // grid stays as PreparaGriglia left it.
    Riempi(modDataBase::ElencoMessaggiAnno(percorsoDatabase, data));
}

void ModelloArchivio::Riempi(RigheDati messaggi)
{
    beginResetModel();
    // Stored first because the count on the next line reads it. Three messages give max(4, 50) =
    // 50 rows, 46 of them filler; 60 messages give 61.
    m_griglia = std::move(messaggi);
    // Filler rows up to the minimum; a long year has none.
    m_righe = std::max(1 + this->messaggi(), int(RigheMinime));
    endResetModel();
}

int ModelloArchivio::righe() const
{
    return m_righe;
}

QString ModelloArchivio::testo(int riga, int colonna) const
{
    if (colonna < 0 || colonna >= NumeroColonne || riga < 0 || riga >= righe())
        return {};
    if (riga == 0) {
        switch (colonna) {
        case ColData:
            return u"Data"_s;
        case ColOggetto:
            return u"Oggetto"_s;
        case ColInviato:
            return u"Inviato"_s;
        default:
            return {};
        }
    }
    // Filler rows lie inside the grid but have no store row, so they must be turned away before
    // cella() is called.
    if (riga > messaggi())
        return {}; // filler row
    const int r = riga - 1;
    switch (colonna) {
    case ColData:
        return testoData(m_griglia->cella(ColonnaMessaggi::Data, r));
    case ColOggetto:
        return m_griglia->cella(ColonnaMessaggi::Oggetto, r).toString();
    case ColInviato:
        return testoInviato(m_griglia->cella(ColonnaMessaggi::Inviato, r));
    // The bounds check above leaves only ColId for this case.
    default:
        return QString::number(m_griglia->cella(ColonnaMessaggi::IdRec, r).toLongLong());
    }
}

std::optional<qint64> ModelloArchivio::Identificativo(int riga) const
{
    if (riga < 1 || riga > messaggi())
        return std::nullopt;
    return m_griglia->cella(ColonnaMessaggi::IdRec, riga - 1).toLongLong();
}

// The result is a grid row, ready for Identificativo; a view needs RigaVista first. An empty
// search text matches the first message whose subject is a string.
int ModelloArchivio::TrovaRiga(const QString& testo) const
{
    for (int r = 0; r < messaggi(); ++r) {
        const QVariant& oggetto = m_griglia->cella(ColonnaMessaggi::Oggetto, r);
        // A null subject is not a string and is skipped.
        if (oggetto.typeId() == QMetaType::QString &&
            static_cast<const QString*>(oggetto.constData())->contains(testo, Qt::CaseInsensitive))
            return r + 1;
    }
    // Filler rows have an empty subject and never match.
    return -1;
}
