#pragma once

#include <QIcon>

// The program's icon, drawn at any size from the SVG built into the program: every window's icon, the
// about box's picture, and (installed) the desktop entry's.
QIcon IconaProgramma();
