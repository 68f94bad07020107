#pragma once

#include "app/frmmain.h"
#include "settings/impostazioni.h"

#include "databaseprova.h"

// What a main window under test works with: the test database's folder and dati.mdb, a settings file
// beside them, and the test's scripted interaction.
inline Contesto ContestoProva(const DatabaseProva& db, Interazione& interazione)
{
    Contesto contesto;
    contesto.cartellaDati = db.cartella();
    contesto.PercorsoDatabase = db.percorso;
    contesto.usoCartella = std::make_unique<UsoCartella>(db.percorso);
    contesto.impostazioni = std::make_unique<ArchivioImpostazioni>(db.file(QStringLiteral("impostazioni.ini")));
    contesto.interazione = &interazione;
    return contesto;
}
