#include "cli/comandi.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The same names as the window program: the same settings store and per-user data folder.
    QCoreApplication::setOrganizationName(QStringLiteral("Nembrola"));
    QCoreApplication::setApplicationName(QStringLiteral("Nembrola"));
    return EseguiRigaDiComando(QCoreApplication::arguments());
}
