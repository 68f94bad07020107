#pragma once

#include <QString>

// Checks an address typed in the address dialogs and returns its domain (everything after the
// first "@"), or throws the Errore of the first check that fails: 9334 empty, 9335 no "@", 9337
// nothing after the "@", 9336 no "." in the domain, 9337 nothing after the domain's first ".", and
// last 9335 for a character that would break a recipient list. Leading and trailing blanks do not count.
QString ControllaEmail(const QString& testo);
