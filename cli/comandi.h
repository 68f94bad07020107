#pragma once

#include "cli/uscita.h"

#include <QStringList>

// Runs the command line (the program's name first) and returns the exit code.
int EseguiRigaDiComando(const QStringList& argomenti);
