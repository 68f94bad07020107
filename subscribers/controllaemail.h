#pragma once

#include <QString>

// Checks an address typed in the address dialogs and returns its domain (everything after the
// first "@"), or throws the Errore of the first check that fails: 9334 empty, 9335 no "@" or a
// character that would break a recipient list, 9337 nothing after the "@" or after the domain's
// first ".", 9336 no "." in the domain. Leading and trailing blanks do not count.
QString ControllaEmail(const QString& testo);
