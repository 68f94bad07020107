#pragma once

#include <QString>

// The web addresses of the help menu, built from the maker's site address (ending in "/").

// The on-line guide.
QString IndirizzoGuida(const QString& sito);
// The bug-report page: "?prg=" the title, " v" and the version, every space of the whole address as "%20".
QString IndirizzoBug(const QString& sito, const QString& titolo, const QString& versione);
// The update page: "?ver=" major+minor+revision+machine number. The machine number is the volume
// serial number less a fixed offset, without sign; a serial text that is not a number is error 13.
QString IndirizzoAggiornamento(const QString& sito, int maggiore, int minore, int revisione, const QString& seriale);

// The offset subtracted from the volume serial number.
inline constexpr qint64 ScostamentoSeriale = 19720917;
