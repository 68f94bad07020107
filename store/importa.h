#pragma once

#include <QDateTime>
#include <QString>

#include "util/errore.h"

class QFile;

#include <optional>
#include <vector>

// Page cache of the import's connection (and the preview's), in KiB: a batch touches more pages than
// SQLite's default 2 MB, and a page evicted in the middle of a transaction costs an extra sync of the
// journal; the lookups of a large file land on random pages of the address index.
inline constexpr auto CacheImportazione = "PRAGMA cache_size = -65536";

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

// How a file is read: its format is recognised from its first line unless the caller names the
// address column; `saltaNonValide` leaves out the lines that would stop the import.
struct OpzioniImportazione
{
    int colonnaEmail = -1; // column of the address in a file with a header, from 0; -1 from the header
    bool saltaNonValide = false;
};

// The line of `testo` that starts at `inizio` (which moves past its end): lines end at CR LF, CR or LF.
QStringView ProssimaRiga(QStringView testo, qsizetype& inizio);

// One line of the tab-separated format; a date field that cannot be converted is kept aside.
struct RigaTabulata
{
    RigaImportata riga;
    std::optional<QStringView> dataNonValida;
};
RigaTabulata LeggiRigaTabulata(QStringView riga);

// The error 13 of a date that cannot be converted, with the line and the field.
Errore ErroreDataImportazione(qint64 riga, QStringView testo);

// Opens an import file for reading, with the error the user can act on: 53 missing, 70 denied, 75
// anything else.
void ApriFileImportazione(QFile& file, const QString& percorsoFile);
// Error 57 for a file that failed while it was read.
Errore ErroreLetturaImportazione(const QString& percorsoFile, int numeroErrno);

// Files larger than this are refused: the import holds the whole file in memory.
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

// The record's address as it is written: blanks removed by the address check, the domain following.
enum class EsitoIndirizzo { Valido, Vuoto, NonValido };
EsitoIndirizzo PreparaIndirizzo(RigaImportata& r);

// Reads an import file (UTF-8, or Windows-1252 when it is not valid UTF-8; UTF-16 with a byte-order
// mark; lines end at CR LF, CR or LF) into records, in file order. A date that cannot be converted is
// error 13 and nothing is returned. A file that cannot be read: 53 missing, 70 access denied, 57 read
// error, 75 anything else (a folder, for one); a binary or too large one: 321.
// A file with a header row is read as CSV (see formatoimportazione.h).
std::vector<RigaImportata> LeggiFileImportazione(const QString& percorsoFile, const OpzioniImportazione& opzioni = {});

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
void ImportaFile(const QString& percorsoDatabase, const QString& percorsoFile, const OpzioniImportazione& opzioni = {});
