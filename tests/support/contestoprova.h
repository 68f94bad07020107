#pragma once

#include "app/frmmain.h"
#include "settings/impostazioni.h"

#include "databaseprova.h"

// "Now" for every main window under test.
inline const QDateTime AdessoProva(QDate(2026, 12, 3), QTime(9, 5, 7));

// What a main window under test works with: the test database's folder and dati.mdb, a settings file
// beside them, the test's scripted interaction and a clock stopped at AdessoProva.
inline Contesto ContestoProva(const DatabaseProva& db, Interazione& interazione)
{
    Contesto contesto;
    contesto.cartellaDati = db.cartella();
    contesto.PercorsoDatabase = db.percorso;
    contesto.usoCartella = std::make_unique<UsoCartella>(db.percorso);
    contesto.impostazioni = std::make_unique<ArchivioImpostazioni>(db.file(QStringLiteral("impostazioni.ini")));
    contesto.interazione = &interazione;
    contesto.orologio = Orologio([] { return AdessoProva; });
    return contesto;
}
