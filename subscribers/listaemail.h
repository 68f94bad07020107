#pragma once

#include "subscribers/modelloiscritti.h"

#include <QTreeView>

// The subscriber list of the main window: a details view over ModelloIscritti with one selected row
// at most, sorting on header clicks, and the key and mouse bindings the main window acts on.
class ListaEmail : public QTreeView
{
    Q_OBJECT
public:
    explicit ListaEmail(QWidget* parent = nullptr);

    ModelloIscritti& modello() { return m_modello; }
    const ModelloIscritti& modello() const { return m_modello; }
    int righe() const { return m_modello.rowCount(); }

    // Selects the first row, in display order, whose address begins with `testo` (ignoring case)
    // and scrolls it into view; false when there is none.
    bool SelezionaEmail(const QString& testo);
    // The key of the selected row, or empty text.
    QString EmailSelezionata() const;
    // After a fill: the row added first becomes the selected row.
    void selezionaPrimaAggiunta();
    void selezionaRiga(int riga);

Q_SIGNALS:
    void ricercaRichiesta();                     // F3 released, with any modifier
    void menuRichiesto(const QPoint& posizione); // right button released, global position
    void modificaRichiesta();                    // double-click

protected:
    // The viewport's resize: the columns share its width.
    void resizeEvent(QResizeEvent* evento) override;
    void keyReleaseEvent(QKeyEvent* evento) override;
    void mouseReleaseEvent(QMouseEvent* evento) override;
    void mouseDoubleClickEvent(QMouseEvent* evento) override;

private:
    void ordinaPer(int colonna);

    ModelloIscritti m_modello;
};
