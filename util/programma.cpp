/*
 * Turns the constants of Versione into the texts the program uses for its name, version and
 * addresses; the titled version is joined from the two simpler functions, so they agree.
 */
#include "util/programma.h"

#include "util/versione.h"

using namespace Qt::StringLiterals;

QString TitoloProgramma()
{
    return QString::fromUtf8(Versione::Titolo);
}

QString VersioneProgramma()
{
    return QString::number(Versione::Maggiore) + u'.' + QString::number(Versione::Minore) + u'.' +
           QString::number(Versione::Revisione);
}

QString TitoloConVersione()
{
    return TitoloProgramma() + u" v"_s + VersioneProgramma();
}

QString SitoProgramma()
{
    return QString::fromUtf8(Versione::Sito);
}

QString ContattoProgramma()
{
    return QString::fromUtf8(Versione::Contatto);
}
