#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// The prefix of a line that unsubscribes its address.
inline constexpr QLatin1StringView PrefissoRimozione("REMOVE ");

// One line of an import file.
struct RigaImportata
{
    QString email;         // in small letters; empty when the line has no tab
    QString dominio;       // after the first "@" of email; empty without one
    QDateTime data;        // the zero date when the line has no second tab
    bool abilitato = true; // false for a line that began with "REMOVE "
};

// Reads an import file (UTF-8, or Windows-1252 when it is not valid UTF-8; UTF-16 with a byte-order
// mark; lines end at CR LF, CR or LF) into records, in file order. A date that cannot be converted is
// error 13 and nothing is returned. A file that cannot be read: 53 missing, 70 access denied, 57 read
// error, 75 anything else (a folder, for one).
std::vector<RigaImportata> LeggiFileImportazione(const QString& percorsoFile);

// The same from text already in memory.
std::vector<RigaImportata> LeggiRigheImportazione(const QString& testo);

// The Italian date conversion: day/month/year with "/", "-" or "." between them (the year in four
// digits, or in one or two that fall in 1930-2029), or a four-digit year-month-day, optionally
// followed by a time of day h:mm[:ss]. Surrounding white space is allowed.
std::optional<QDateTime> ConvertiData(QStringView testo);

// Merges an import file into the subscriber table: new addresses are added, stored ones take the
// file's domain, date and flag, the last line of an address wins. Empty, tab-less and invalid
// addresses are skipped. Records before a failing one stay written; the error, with the line number
// added to its description, reaches the caller. An empty file does not open the database.
void ImportaFile(const QString& percorsoDatabase, const QString& percorsoFile);
