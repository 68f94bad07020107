#pragma once

#include <QString>

class ModelloIscritti;

// Empties the list, fills it from the store (every subscriber, or the enabled ones only) and returns
// the text of the total label. A store error leaves the list empty and reaches the caller, whose
// label therefore stays as it was.
QString CaricaLista(const QString& percorsoDatabase, ModelloIscritti& lista, bool includiDisabilitati);
