#pragma once

#include "importazione/rigaimportata.h"

#include <QString>

#include <vector>

class QFile;

// Opens an import file for reading, with the error the user can act on: 53 missing, 70 denied, 75
// anything else.
void ApriFileImportazione(QFile& file, const QString& percorsoFile);
// Error 57 for a file that failed while it was read.
Errore ErroreLetturaImportazione(const QString& percorsoFile, int numeroErrno);

// Files larger than this are refused: the preview keeps a fingerprint of every address, 16 to 32 bytes
// each, and about five million lines fit.
inline constexpr qint64 DimensioneMassimaImportazione = qint64(256) << 20;
// How much of a file's start is searched for a NUL.
inline constexpr qsizetype InizioControllato = qsizetype(1) << 20;
// The files the import and its preview refuse alike, error 321, before reading a record: one larger than
// DimensioneMassimaImportazione, and a binary one, with a NUL in its first InizioControllato bytes (`inizio`)
// that no UTF-16 or UTF-32 byte-order mark explains.
void ControllaDimensioneImportazione(const QString& percorsoFile, qint64 dimensione);
void ControllaTestoImportazione(const QString& percorsoFile, QByteArrayView inizio);

// Qt's UTF-16 and UTF-32 decoders let a surrogate without its pair through. SQLite takes UTF-8, in
// which such a character becomes "?": the address stored would not be the one read, and two broken
// addresses could become one. It becomes U+FFFD instead, as a broken UTF-8 sequence does.
void SostituisciSurrogatiSpaiati(QString& testo);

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
