/*
 * Builds a QIcon from the embedded SVG resource on each call.
 */
#include "util/icona.h"

QIcon IconaProgramma()
{
    return QIcon(QStringLiteral(":/nembrola/nembrola.svg"));
}
