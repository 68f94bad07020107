#include "util/traduzioni.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

using namespace Qt::StringLiterals;

bool CaricaTraduzioniQt(QCoreApplication& applicazione)
{
    auto* traduttore = new QTranslator(&applicazione);
    // "qt_it" gathers the catalogues of every Qt module installed (qtbase_it and the others).
    if (!traduttore->load(u"qt_it"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(traduttore)) {
        delete traduttore;
        return false;
    }
    return true;
}
