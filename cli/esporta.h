#pragma once

#include "store/righedati.h"

#include <QByteArray>

// The subscribers in the import format, one line each in the store's order: the address (after
// "REMOVE " when disabled), a tab, the date as dd/MM/yyyy hh:mm:ss, a tab; UTF-8, LF line ends.
// Importing it into an empty list gives back the same subscribers, dates and flags.
QByteArray TestoEsportazione(const RigheDati& iscritti);
