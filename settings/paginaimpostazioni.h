#pragma once

#include "util/errore.h"

#include <QWidget>

#include <optional>

// A further page of the settings dialog, from another part of the program: it loads its fields when made,
// and saves them when the dialog's OK has saved the mail server's. The dialog stands above the parts that
// give it pages, so the page's shape stands here, below them.
class PaginaImpostazioni : public QWidget
{
public:
    using QWidget::QWidget;
    // The first error met; none when every field was saved.
    virtual std::optional<Errore> salva() = 0;
};
