#pragma once

#include "importazione/formatoimportazione.h"

#include <QList>

#include <array>
#include <utility>

// What an import would do with a file, found by reading it all and writing nothing.
struct Anteprima
{
    // A line left out, as the preview shows it.
    struct Scartata
    {
        qint64 numero = 0;
        QString testo;
        Motivo motivo = Motivo::Nessuno;
    };
    // The first line that stops the import, with what the import writes before it.
    struct Arresto
    {
        qint64 riga = 0; // 0: none
        QString campo;   // the date field, or the address
        qint64 nuoviPrima = 0;
        qint64 presentiPrima = 0;
    };

    FormatoImportazione formato;
    qint64 righeLette = 0;
    qint64 nuovi = 0;                  // addresses not stored, each counted once
    qint64 presenti = 0;               // stored addresses (their date and flag are updated), each counted once
    qint64 dimenticati = 0;            // addresses forgotten on request, which the import leaves out
    qint64 rimozioni = 0;              // lines that disable their address ("REMOVE ")
    qint64 rimozioniSenzaIscritto = 0; // of those, the ones naming no stored subscriber
    qint64 ripetute = 0;               // lines whose address came earlier in the file: the later line wins
    std::array<qint64, NumeroMotivi> scartate{}; // lines left out, by reason
    Arresto dataNonValida;                       // stops the import before anything is written
    Arresto indirizzoTroppoLungo;                // stops it there, after the lines before it are written
    std::vector<RigaImportata> prime;            // the first records, as they will be stored
    std::vector<Scartata> esempiScartate;        // the first lines left out

    qint64 totaleScartate() const;
    // Whether a line stops the import unless invalid lines are skipped.
    bool siFerma() const { return dataNonValida.riga > 0 || indirizzoTroppoLungo.riga > 0; }
};

inline constexpr int PrimeRigheAnteprima = 10;
inline constexpr int EsempiScartate = 100;

// Reads the whole import file and counts what importing it into the database would do; writes
// nothing to the database. With `fileScartate`, the lines left out are written there, one a line
// as "number TAB reason TAB the line as read", in the file's own encoding; for its owner alone when it is in
// the data folder, where everything is private. A binary file, a file too
// large and a CSV header with no address column are error 321; a file that cannot be read gives
// the import's errors.
Anteprima CalcolaAnteprima(const QString& percorsoDatabase, const QString& percorsoFile,
                           const OpzioniImportazione& opzioni = {}, const QString& fileScartate = {});

// The counts as label and value, in the order the window and the command line show them.
QList<std::pair<QString, QString>> RiepilogoAnteprima(const Anteprima& anteprima);
// What a line that stops the import means, in a sentence; empty when no line stops it.
QString AvvisoArresto(const Anteprima& anteprima);
