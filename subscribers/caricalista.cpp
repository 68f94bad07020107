/*
 * Refills the subscriber model from the database, then builds the total's text from the model's
 * own row count.
 */
#include "subscribers/caricalista.h"

#include "store/moddatabase.h"
#include "subscribers/modelloiscritti.h"

QString CaricaLista(const QString& percorsoDatabase, ModelloIscritti& lista, bool includiDisabilitati)
{
    lista.svuota();
    lista.riempi(modDataBase::ElencoIscritti(percorsoDatabase), includiDisabilitati);
    return TestoTotale(lista.rowCount());
}
