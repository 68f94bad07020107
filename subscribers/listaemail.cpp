/*
 * Turns header clicks into sorting and the F3 key and mouse buttons into signals for the owner of
 * the list. The view holds its own model, and rows are numbered in display order, so a row number
 * is good only until the next sort or fill. The event handlers let QTreeView act first and emit
 * afterwards.
 */
#include "subscribers/listaemail.h"

#include "util/disposizione.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

ListaEmail::ListaEmail(QWidget* parent) : QTreeView(parent)
{
    setObjectName(QStringLiteral("ListaEmail"));
    // Also creates the selection model that the selection methods below use.
    setModel(&m_modello);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true); // keeps scrolling a million rows cheap
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    // Without this the header would not emit sectionClicked. QTreeView's own sorting stays off,
    // and the model sorts through ordinaPer.
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &ListaEmail::ordinaPer);
}

// The model decides column and direction, and the arrow is then set from it: a second click on the
// same column reverses the order. The current row moves with its subscriber, so the view scrolls
// after it.
void ListaEmail::ordinaPer(int colonna)
{
    m_modello.clicIntestazione(colonna);
    header()->setSortIndicator(m_modello.colonnaOrdinamento(), m_modello.direzione());
    header()->setSortIndicatorShown(true);
    if (currentIndex().isValid())
        scrollTo(currentIndex());
}

void ListaEmail::selezionaRiga(int riga)
{
    clearSelection();
    const QModelIndex indice = m_modello.index(riga, 0);
    selectionModel()->setCurrentIndex(indice, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(indice);
}

// When nothing matches, the selection stays as it was.
bool ListaEmail::SelezionaEmail(const QString& testo)
{
    if (testo.isEmpty() || righe() == 0)
        return false;
    const int riga = m_modello.trova(testo);
    if (riga < 0)
        return false;
    selezionaRiga(riga);
    return true;
}

QString ListaEmail::EmailSelezionata() const
{
    const QModelIndexList selezionate = selectionModel()->selectedRows();
    return selezionate.isEmpty() ? QString() : m_modello.chiave(selezionate.first().row());
}

// After sorting, the row added first may stand anywhere in the list. It is -1 when there is none,
// as after an empty fill, and nothing is selected then.
void ListaEmail::selezionaPrimaAggiunta()
{
    const int riga = m_modello.rigaPrimaAggiunta();
    if (riga >= 0)
        selectionModel()->setCurrentIndex(m_modello.index(riga, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ListaEmail::resizeEvent(QResizeEvent* evento)
{
    QTreeView::resizeEvent(evento);
    // The visible width, not the list's: the frame and the vertical scroll bar take their share, and
    // columns as wide as the whole list would need a horizontal scroll bar.
    const std::vector<int> larghezze = ColonneUguali(viewport()->width(), ModelloIscritti::NumeroColonne);
    for (int c = 0; c < int(larghezze.size()); ++c)
        header()->resizeSection(c, larghezze[size_t(c)]);
}

void ListaEmail::keyReleaseEvent(QKeyEvent* evento)
{
    QTreeView::keyReleaseEvent(evento);
    // A held key also sends repeated releases; skipping them gives one search for each press.
    if (evento->key() == Qt::Key_F3 && !evento->isAutoRepeat())
        Q_EMIT ricercaRichiesta();
}

void ListaEmail::mouseReleaseEvent(QMouseEvent* evento)
{
    QTreeView::mouseReleaseEvent(evento);
    // Emitted over the empty area too, so a receiver cannot count on a selected row. The same goes
    // for the double-click below.
    if (evento->button() == Qt::RightButton)
        Q_EMIT menuRichiesto(evento->globalPosition().toPoint());
}

void ListaEmail::mouseDoubleClickEvent(QMouseEvent* evento)
{
    QTreeView::mouseDoubleClickEvent(evento);
    if (evento->button() == Qt::LeftButton)
        Q_EMIT modificaRichiesta();
}
