#include "util/tabelle.h"

#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>

namespace {

// The table's numeric columns, kept with the table for RiempiTabella.
constexpr char ColonneNumeriche[] = "colonneNumeriche";

} // namespace

QTableWidget* CreaTabella(const char* nome, const QStringList& intestazioni, QWidget* genitore,
                          const QList<int>& colonneNumeriche)
{
    auto* t = new QTableWidget(0, int(intestazioni.size()), genitore);
    t->setObjectName(QString::fromLatin1(nome));
    t->setHorizontalHeaderLabels(intestazioni);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    // A selected row would turn every heading bold: two tables of one window would look different.
    t->horizontalHeader()->setHighlightSections(false);
    t->setProperty(ColonneNumeriche, QVariant::fromValue(colonneNumeriche));
    // Empty, each column is as wide as its heading: a long heading is not cut before the first rows come.
    t->resizeColumnsToContents();
    return t;
}

void ColonnaElastica(QTableWidget* tabella, int colonna)
{
    QHeaderView* intestazione = tabella->horizontalHeader();
    intestazione->setStretchLastSection(false);
    for (int c = 0; c < tabella->columnCount(); ++c)
        intestazione->setSectionResizeMode(c, c == colonna ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
}

void RiempiTabella(QTableWidget* tabella, const QList<QStringList>& righe)
{
    const QList<int> numeriche = tabella->property(ColonneNumeriche).value<QList<int>>();
    tabella->setRowCount(int(righe.size()));
    for (int r = 0; r < righe.size(); ++r) {
        for (int c = 0; c < righe.at(r).size(); ++c) {
            auto* cella = new QTableWidgetItem(righe.at(r).at(c));
            if (numeriche.contains(c))
                cella->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            tabella->setItem(r, c, cella);
        }
    }
    tabella->resizeColumnsToContents();
}

void MostraTutteLeRighe(QTableWidget* tabella)
{
    // Rows as tall as their text, not the style's roomier default: the whole summary in less of the window.
    tabella->resizeRowsToContents();
    tabella->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    int altezza = 2 * tabella->frameWidth() + tabella->horizontalHeader()->sizeHint().height();
    for (int r = 0; r < tabella->rowCount(); ++r)
        altezza += tabella->rowHeight(r);
    tabella->setFixedHeight(altezza);
}

QPushButton* CreaPulsante(const char* nome, const QString& testo, QWidget* genitore)
{
    auto* p = new QPushButton(testo, genitore);
    p->setObjectName(QString::fromLatin1(nome));
    p->setAutoDefault(false);
    return p;
}

void DimensionaFinestra(QWidget* finestra, const QSize& dimensione)
{
    QSize spazio = dimensione;
    if (const QScreen* schermo = finestra->screen()) {
        // Room for the title bar and the frame the window manager adds.
        constexpr int Cornice = 48;
        spazio = dimensione.boundedTo(schermo->availableGeometry().size() - QSize(Cornice, Cornice));
    }
    finestra->resize(spazio);
}
