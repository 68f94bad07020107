#pragma once

#include <QDate>
#include <QString>

#include <memory>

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

    QString leggi(const QString& chiave, const QString& predefinito) const;
    void scrivi(const QString& chiave, const QString& valore);
    QString percorsoFile() const;

private:
    void proteggiFile();
    std::unique_ptr<QSettings> m_settings;
};

// Fills the record from the store (trimming, unscrambling, the group-size rule).
ImpostazioniPosta LeggiImpostazioni(const ArchivioImpostazioni& archivio);

// The group-size rule applied to a stored "NUM": never 0.
qint16 NumeroDestinatariDa(const QString& num);

// The self-inverse password scrambler: each character's Windows-1252 code XOR a fixed key.
QString Codifica(const QString& testo);

// The settings dialog's mappings: load reads every key afresh (values as stored, password
// unscrambled); save writes all five keys (trimmed, password scrambled, the picker's full year).
// Each step is independent: a value that cannot be converted leaves its field as it was.
void CaricaCampi(const ArchivioImpostazioni& archivio, CampiImpostazioni& campi);
void SalvaCampi(ArchivioImpostazioni& archivio, const CampiImpostazioni& campi);

// Trimming removes leading and trailing space characters only (code 32), never tabs.
QString TogliSpazi(const QString& testo);
