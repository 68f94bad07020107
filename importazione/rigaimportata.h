#pragma once

#include "util/errore.h"

#include <QDateTime>
#include <QString>

#include <optional>

// One line of an import file and how it is read, whatever the file's format: the record it gives, the reading
// options, the line splitting, the tab-separated line, the date and the address checks.

// The prefix of a line that unsubscribes its address.
inline constexpr QLatin1StringView PrefissoRimozione("REMOVE ");

// One line of an import file.
struct RigaImportata
{
    QString email;         // in small letters; empty when the line has no tab
    QString dominio;       // after the first "@" of email; empty without one
    QDateTime data;        // the zero date when the line has no second tab
    bool abilitato = true; // false for a line that began with "REMOVE "
    QString nome;          // null when the file gives none: a stored name stays
};

// How a file is read: its format is recognised from its first line unless the caller names the
// address column; `saltaNonValide` leaves out the lines that would stop the import.
struct OpzioniImportazione
{
    int colonnaEmail = -1; // column of the address in a file with a header, from 0; -1 from the header
    // Column of the names, from 0: in a file with a header -1 takes it from the header; in the tab-separated
    // format, where the address is the first field and the date the second, -1 reads no names.
    int colonnaNome = -1;
    bool saltaNonValide = false;
};

// The line of `testo` that starts at `inizio` (which moves past its end): lines end at CR LF, CR or LF.
QStringView ProssimaRiga(QStringView testo, qsizetype& inizio);

// One line of the tab-separated format, its name in field `colonnaNome` (from 0; -1 for none); a date field
// that cannot be converted is kept aside, and so is a name the store would not take.
struct RigaTabulata
{
    RigaImportata riga;
    std::optional<QStringView> dataNonValida;
    bool nomeNonValido = false;
};
RigaTabulata LeggiRigaTabulata(QStringView riga, int colonnaNome = -1);

// A name field as the store keeps it: without leading and trailing blanks, null when empty (the stored name
// stays); false when the store would not take it.
bool PreparaNome(QStringView campo, QString& nome);

// The error 13 of a date that cannot be converted, with the line and the field.
Errore ErroreDataImportazione(qint64 riga, QStringView testo);

// The record's address as it is written: blanks removed by the address check, the domain following.
enum class EsitoIndirizzo { Valido, Vuoto, NonValido };
EsitoIndirizzo PreparaIndirizzo(RigaImportata& r);

// The longest address and domain the store takes, in characters.
inline constexpr qsizetype LunghezzaMassimaIndirizzo = 128;
// The code points of a text, as the store counts its length.
qsizetype Caratteri(QStringView testo);

// The address of a line in small letters, as every format stores it.
QString IndirizzoInMinuscolo(QStringView testo);

// A 64-bit fingerprint of an address, the same for two addresses the store takes as one: NOCASE folds
// the ASCII letters only.
quint64 ImprontaIndirizzo(QStringView email);

// The Italian date conversion: day/month/year with "/", "-" or "." between them (the year in four
// digits, or in one or two that fall in 1930-2029), or a four-digit year-month-day, optionally
// followed by a time of day h:mm[:ss]. Surrounding white space is allowed.
std::optional<QDateTime> ConvertiData(QStringView testo);
