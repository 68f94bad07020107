#include "util/tabelle.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

QTableWidget* CreaTabella(const char* nome, const QStringList& intestazioni, QWidget* genitore)
{
    auto* t = new QTableWidget(0, int(intestazioni.size()), genitore);
    t->setObjectName(QString::fromLatin1(nome));
    t->setHorizontalHeaderLabels(intestazioni);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

void RiempiTabella(QTableWidget* tabella, const QList<QStringList>& righe)
{
    tabella->setRowCount(int(righe.size()));
    for (int r = 0; r < righe.size(); ++r) {
        for (int c = 0; c < righe.at(r).size(); ++c)
            tabella->setItem(r, c, new QTableWidgetItem(righe.at(r).at(c)));
    }
    tabella->resizeColumnsToContents();
}

QPushButton* CreaPulsante(const char* nome, const QString& testo, QWidget* genitore)
{
    auto* p = new QPushButton(testo, genitore);
    p->setObjectName(QString::fromLatin1(nome));
    p->setAutoDefault(false);
    return p;
}
