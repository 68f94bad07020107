#pragma once

#include "importazione/rigaimportata.h"

#include <QStringList>

#include <vector>

// The two kinds of import file: the program's own tab-separated lines (no header), and CSV with a
// header row naming the columns (comma, semicolon or tab between the fields).
enum class TipoFormato { Tabulato, Csv };

struct FormatoImportazione
{
    TipoFormato tipo = TipoFormato::Tabulato;
    QChar separatore = u'\t';
    QStringList colonne;       // the header's names, as written
    int colonnaEmail = -1;     // from 0; -1 when the header names none
    int colonnaData = -1;      // optional
    int colonnaAbilitato = -1; // optional
    int colonnaNome = -1;      // optional; in the tab-separated format the field chosen
};

// Recognises the format from the file's first two lines. The first line is a CSV header when one of
// its fields, split at a tab, a semicolon or a comma, is an address column's name (email, e-mail,
// mail, indirizzo ...); when neither line has a tab and the first one's fields, split by semicolons
// or commas, hold no "@", it is a header too, with no address column found. Anything else is the
// tab-separated format, read by its own rules. `colonnaEmail` >= 0 picks the address column of a CSV
// file, `colonnaNome` >= 0 the name column of either format (a CSV header's "nome", "name"... otherwise).
FormatoImportazione RiconosciFormato(QStringView primaRiga, QStringView secondaRiga = {}, int colonnaEmail = -1,
                                     int colonnaNome = -1);

// Splits a CSV line at `separatore`; fields in double quotes may hold the separator and doubled
// quotes. False when a quote is not closed by the end of the line.
bool DividiCampi(QStringView riga, QChar separatore, QStringList& campi);

// Why a line is left out.
enum class Motivo {
    Nessuno,
    RigaVuota,
    SenzaTabulazione,
    IndirizzoVuoto,
    IndirizzoNonValido,
    IndirizzoTroppoLungo, // over the store's 128 characters: the import stops there
    DataNonValida,        // the import stops before writing anything
    StatoNonValido,
    VirgoletteNonChiuse,
    RigaTroppoLunga,
    NomeNonValido, // over the store's 128 characters, or with a control character
};
inline constexpr int NumeroMotivi = int(Motivo::NomeNonValido) + 1;

// The reason as the preview and the report of left-out lines write it.
QString TestoMotivo(Motivo motivo);
// Whether a line left out for this reason stops the import unless invalid lines are skipped.
bool FermaImportazione(Motivo motivo);

struct EsitoRiga
{
    RigaImportata riga; // the record as it would be written (address checked) when motivo is Nessuno
    Motivo motivo = Motivo::Nessuno;
    QString campoData; // the date field that cannot be converted
};

// One line (not the header) of a file in `formato`, as the import would take it.
EsitoRiga InterpretaRiga(QStringView riga, const FormatoImportazione& formato);

// Lines longer than this many characters are left out of CSV files (and of the preview).
inline constexpr qsizetype LunghezzaMassimaRiga = 65536;

// The records of text in the tab-separated format, in order, one per line. A date that cannot be converted is
// error 13 and nothing is returned.
std::vector<RigaImportata> LeggiRigheImportazione(const QString& testo);

// Reads the lines of one file by its format, as the import takes them: the tab-separated format by its
// own rules unless invalid lines are skipped; in CSV every line left out becomes a record with no address.
class LetturaImportazione
{
public:
    // Recognises the format from the first two lines (`seconda` empty when there is only one); a CSV file
    // without an address column is error 321.
    LetturaImportazione(QStringView prima, QStringView seconda, const OpzioniImportazione& opzioni);

    // The record of line `numero` (from 1); one with no address for the header and for a line left out. A
    // date that would stop the import is error 13 unless skipped.
    RigaImportata record(qint64 numero, QStringView riga) const;

private:
    FormatoImportazione m_formato;
    bool m_saltaNonValide;
};

// The header's columns as a message shows them: joined by `separatore`, control characters escaped, cut short.
QString TestoColonne(const QStringList& colonne, const QString& separatore);
// Error 321 for a CSV header without an address column.
Errore ErroreColonnaEmail(const FormatoImportazione& formato);
// Error 321 for a name column the file cannot have: past the header's columns, the address column, or in
// the tab-separated format the address or the date field. None when `colonnaNome` is one to read.
std::optional<Errore> ErroreColonnaNome(const FormatoImportazione& formato, int colonnaNome);
