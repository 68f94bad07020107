#pragma once

#include "importazione/rigaimportata.h"

#include <QString>

#include <vector>

// Reads an import file (UTF-8, or Windows-1252 when it is not valid UTF-8; UTF-16 with a byte-order
// mark; lines end at CR LF, CR or LF) into records, in file order, one per line. A date that cannot be converted is
// error 13 and nothing is returned. A file that cannot be read: 53 missing, 70 access denied, 57 read
// error, 75 anything else (a folder, for one); a binary or too large one: 321.
// A file with a header row is read as CSV (see formatoimportazione.h).
std::vector<RigaImportata> LeggiFileImportazione(const QString& percorsoFile, const OpzioniImportazione& opzioni = {});

// Merges an import file into the subscriber table: new addresses are added, stored ones take the
// file's domain, date and flag, the last line of an address wins. Empty, tab-less and invalid
// addresses are skipped. The file is read twice with memory that does not grow with it: first every
// line is checked (a date that cannot be converted writes nothing), then the records are written in
// batches. Records before a failing one stay written; the error, with the line number added to its
// description, reaches the caller; so does a file changed between the two readings (57), with the
// last line written. A file with nothing to write does not open the database.
void ImportaFile(const QString& percorsoDatabase, const QString& percorsoFile, const OpzioniImportazione& opzioni = {});
