#pragma once

#include <QList>
#include <QStringList>

class QPushButton;
class QSize;
class QTableWidget;
class QWidget;

// The small read-only tables and the buttons of the windows laid out with Qt's layouts.

// A table with these column headings, no row numbers, not editable, the last column stretched. The headings
// look the same whatever is selected; the cells of `colonneNumeriche` are right-aligned, so that the digits of
// their numbers stand in columns.
QTableWidget* CreaTabella(const char* nome, const QStringList& intestazioni, QWidget* genitore,
                          const QList<int>& colonneNumeriche = {});
// The column `colonna` takes the room the others leave and gives it back first: the others keep their contents'
// width, so that the table never needs a horizontal scroll while the window is wide enough for them. For tables of a
// few rows: every change measures every row.
void ColonnaElastica(QTableWidget* tabella, int colonna);
// Replaces the table's rows with `righe`, one text per cell, and fits the columns to them.
void RiempiTabella(QTableWidget* tabella, const QList<QStringList>& righe);
// Makes the table exactly as tall as its heading and rows, so that a short table (a summary) is read whole,
// whatever room the window has, and the window's other tables take what is left. Call after each filling.
void MostraTutteLeRighe(QTableWidget* tabella);
// A button that Enter does not press unless it has the focus.
QPushButton* CreaPulsante(const char* nome, const QString& testo, QWidget* genitore);
// Gives a window laid out by Qt's layouts the size `dimensione`, or less where its screen is smaller (a screen of
// 1000 pixels at 200 %), so that its buttons are not left below the screen's edge.
void DimensionaFinestra(QWidget* finestra, const QSize& dimensione);
