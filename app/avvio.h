#pragma once

#include "util/orologio.h"

#include <QString>

#include <functional>
#include <memory>

class FrmMain;
class Interazione;

struct Ambiente
{
    QString cartellaDati;
    QString fileImpostazioni; // empty: the user's own settings store
    Interazione* interazione = nullptr;
    Orologio orologio;
    std::function<bool()> verificaStore; // empty: the store's own check
};

// The start-up, in order: the data folder becomes current, the store is checked (error 10101),
// the database is recovered or created, the settings are read, the settings dialog opens when no
// server is stored, the window loads its list, gets its caption and is shown maximized. Any error
// (any exception, see ErroreDaEccezione) is shown as "Errore: " and its number and ends the start-up:
// the result is then null.
std::unique_ptr<FrmMain> Avvia(const Ambiente& ambiente);
