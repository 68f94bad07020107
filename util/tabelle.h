#pragma once

#include <QList>
#include <QStringList>

class QPushButton;
class QTableWidget;
class QWidget;

// The small read-only tables and the buttons of the windows laid out with Qt's layouts.

// A table with these column headings, no row numbers, not editable, the last column stretched.
QTableWidget* CreaTabella(const char* nome, const QStringList& intestazioni, QWidget* genitore);
// Replaces the table's rows with `righe`, one text per cell, and fits the columns to them.
void RiempiTabella(QTableWidget* tabella, const QList<QStringList>& righe);
// A button that Enter does not press unless it has the focus.
QPushButton* CreaPulsante(const char* nome, const QString& testo, QWidget* genitore);
