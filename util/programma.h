#pragma once

#include <QString>

// The program's title, version and the maker's addresses, as the build set them.
QString TitoloProgramma();   // "Nembrola"
QString VersioneProgramma(); // "1.0.4": major, minor and revision in decimal without leading zeros
QString TitoloConVersione(); // "Nembrola v1.0.4"
QString SitoProgramma();     // the maker's web site, ending in "/"
QString ContattoProgramma(); // the maker's e-mail address
