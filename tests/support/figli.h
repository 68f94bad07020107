#pragma once

#include <QString>
#include <QWidget>

// The window's child of that type and name; a missing one ends the test at once, naming it.
template <typename T> T* Figlio(const QWidget& padre, const QString& nome)
{
    T* w = padre.findChild<T*>(nome);
    if (w == nullptr)
        qFatal("missing child %s", qPrintable(nome));
    return w;
}
