#pragma once

#include <QDate>
#include <QString>

#include <memory>
#include <optional>

#include "util/errore.h"
#include "util/testo.h"

class QSettings;

// The settings record the main window holds and every send reads afresh.
struct ImpostazioniPosta
{
    QString Server;
    QString Mittente;
    QString Utente;
    QString Password; // in clear, in memory only
    qint16 NumeroDestinatari = 10;
};

// What the settings dialog shows and edits; the dialog's load and save mappings convert between
// this and the store.
struct CampiImpostazioni
{
    QString server;
    QString mittente;
    QString utente;
    QString password;
    QDate gruppo = QDate(2005, 4, 5); // the group-size picker: a year, of which the last two digits count
};

// The per-user settings store: organisation and application "Nembrola", group "SETUP", keys
// "STMP", "FROM", "USR", "PSW", "NUM". The file is kept readable by its owner only.
class ArchivioImpostazioni
{
public:
    // The user's own settings file.
    ArchivioImpostazioni();
    // A given INI file (tests, other lists).
    explicit ArchivioImpostazioni(const QString& fileIni);
    ~ArchivioImpostazioni();

    ArchivioImpostazioni(const ArchivioImpostazioni&) = delete;
    ArchivioImpostazioni& operator=(const ArchivioImpostazioni&) = delete;

    // The value under "SETUP/<chiave>", or `predefinito` when the key is missing. Throws Errore
    // when the file exists but cannot be read.
    QString leggi(const QString& chiave, const QString& predefinito) const;
    // Writes the value to the file at once. Throws Errore when the file cannot be written; the
    // file then keeps what it held.
    void scrivi(const QString& chiave, const QString& valore);
    QString percorsoFile() const;

private:
    QSettings& settings() const;
    // Both act on the open QSettings's file; scrivi calls them.
    void creaFile();
    void proteggiFile();
    QString m_fileIni; // empty for the user's own store
    mutable std::unique_ptr<QSettings> m_settings;
};

// Fills the record from the store (trimming, unscrambling, the group-size rule).
ImpostazioniPosta LeggiImpostazioni(const ArchivioImpostazioni& archivio);

// The group-size rule applied to a stored "NUM": never 0.
qint16 NumeroDestinatariDa(const QString& num);

// The self-inverse password scrambler: each character's Windows-1252 code XOR a fixed key.
QString Codifica(const QString& testo);

// The settings dialog's mappings: load reads every key afresh (values as stored, password
// unscrambled); save writes all five keys (trimmed, password scrambled, the picker's full year).
// Each step is independent: a value that cannot be converted leaves its field as it was, a key
// that cannot be written is skipped and the later keys are still written. SalvaCampi returns the
// first error met, so that the dialog can say the settings were not all saved.
void CaricaCampi(const ArchivioImpostazioni& archivio, CampiImpostazioni& campi);
std::optional<Errore> SalvaCampi(ArchivioImpostazioni& archivio, const CampiImpostazioni& campi);

// The year the group-size picker shows for a stored "NUM": a whole number from 0 to 99 is a
// two-digit year (0-29 are 2000-2029, 30-99 are 1930-1999); 1601 to 9999 is taken as it is;
// anything else gives no year.
std::optional<int> AnnoGruppoDa(const QString& num);
