#pragma once

#include "store/righedati.h"

#include <QByteArray>

// The subscribers in the import format, one line each in the store's order: the address (after
// "REMOVE " when disabled), a tab, the date as dd/MM/yyyy hh:mm:ss, a tab, the name (none when empty);
// UTF-8, LF line ends. Importing it into an empty list with the name in the third column gives back the
// same subscribers, dates, flags and names.
QByteArray TestoEsportazione(const RigheDati& iscritti);
