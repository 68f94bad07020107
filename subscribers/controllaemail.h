#pragma once

#include <QDate>
#include <QString>

#include "store/consensi.h"

class Errore;

// Checks an address typed in the address dialogs and returns its domain (everything after the
// first "@"), or throws the Errore of the first check that fails: 9334 empty, 9335 no "@", 9337
// nothing after the "@", 9336 no "." in the domain, 9337 nothing after the domain's first ".", and
// last 9335 for a character that would break a recipient list. Leading and trailing blanks do not count.
QString ControllaEmail(const QString& testo);

// Checks a subscriber's name as typed and returns it without leading and trailing blanks, or throws 9338
// for one over 128 characters or with a control character. A null text stays null: no name given.
QString ControllaNome(const QString& testo);

// The add dialog's OK: checks the typed texts, then stores the address enabled and dated today, or
// enables and dates again the address already stored. A null `nome` keeps the name stored; an empty one
// removes it. Returns the address stored (the text without leading and trailing blanks).
QString AggiungiIndirizzo(const QString& percorsoDatabase, const QString& testo, QDate oggi,
                          const Consensi::Causa& causa, const QString& nome = {});

// The edit dialog's OK: checks the typed texts, then writes them over the address and name of subscriber
// `id` (4543 when another row holds the address already); a null `nome` keeps the name stored. Returns the
// address stored.
QString ModificaIndirizzo(const QString& percorsoDatabase, int id, const QString& testo, const Consensi::Causa& causa,
                          const QString& nome = {});

// The subscriber to edit is gone: error 4543, "Nominativo non trovato. Potrebbe essere stato cancellato."
Errore NominativoNonTrovato();
