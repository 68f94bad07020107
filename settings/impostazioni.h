#pragma once

#include <QDate>
#include <QString>

#include <QLatin1StringView>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "util/errore.h"
#include "util/testo.h"

class Portachiavi;
class QSettings;

// Where the password is kept.
enum class DovePassword {
    Nessuna,                    // no password
    File,                       // scrambled in the settings file
    Portachiavi,                // in the desktop's secret store
    PortachiaviNonRaggiungibile // in the secret store, which does not answer now: the password is not known
};

// The limits a mail provider puts on a sender and on the size of its mail. The quotas count e-mails per minute, hour
// and day (the last 24 hours, as providers count it) and recipients per day; 0 is no limit.
struct LimitiInvio
{
    int perMinuto = 0;
    int perOra = 0;
    int perGiorno = 0;
    int destinatariGiorno = 0;
    int attesaMassima = 120; // minutes a send waits for a server that refuses for now, with nothing delivered
    int allegatiMB = 10;     // the attachments of a message together, in MB: providers refuse larger mail

    bool senzaQuote() const { return perMinuto == 0 && perOra == 0 && perGiorno == 0 && destinatariGiorno == 0; }
    bool operator==(const LimitiInvio&) const = default;
};

// A whole-number key of the settings file, with its range and what its 0 means (empty when 0 is out of range).
struct ChiaveIntera
{
    QLatin1StringView chiave;
    int minimo;
    int massimo;
    QLatin1StringView zero;
};

// A number as typed: a whole number within the key's range; nothing otherwise.
std::optional<int> LeggiNumero(const ChiaveIntera& chiave, const QString& testo);
// "MAXORA vuole un numero da 0 a 10000000 (0 = nessun limite), non abc"
QString TestoNumeroNonValido(const ChiaveIntera& chiave, const QString& testo);

// A limit as the settings file names it, with its range, and its field.
struct ChiaveLimite : ChiaveIntera
{
    int LimitiInvio::*campo;
};
extern const std::array<ChiaveLimite, 6> ChiaviLimiti;

// The keys of the mail server's settings, in group "SETUP".
namespace ChiaviPosta {
inline constexpr QLatin1StringView Server("STMP");
inline constexpr QLatin1StringView Mittente("FROM");
inline constexpr QLatin1StringView Utente("USR");
inline constexpr QLatin1StringView Password("PSW");
inline constexpr QLatin1StringView Numero("NUM"); // the recipients per e-mail, stored as the picker's year
} // namespace ChiaviPosta

// The recipients per e-mail as a user types them: the two digits the group-size picker shows.
inline constexpr ChiaveIntera ChiaveNumeroDestinatari{ChiaviPosta::Numero, 1, 99, {}};

// The settings record the main window holds and every send reads afresh.
struct ImpostazioniPosta
{
    QString Server;
    QString Mittente;
    QString Utente;
    QString Password; // in clear, in memory only; empty when it could not be read
    qint16 NumeroDestinatari = 10;
    DovePassword Conservazione = DovePassword::Nessuna;
    LimitiInvio Limiti;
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
    // Where the loaded password was. When the secret store did not answer, an empty password field
    // means "unchanged": saving leaves the stored password alone.
    DovePassword conservazione = DovePassword::Nessuna;
    LimitiInvio limiti;
};

// Where saving put the password, and why not in the secret store when it was refused.
struct SalvataggioPassword
{
    DovePassword dove = DovePassword::Nessuna;
    QString errorePortachiavi;    // never holds the password
    QString dettaglioPortachiavi; // the store's own words, for the log; never holds the password
};

// The per-user settings store: organisation and application "Nembrola", group "SETUP", keys
// "STMP", "FROM", "USR", "PSW", "NUM". The file is kept readable by its owner only.
//
// The password goes to the desktop's secret store when one answers: the file then holds an empty
// "PSW" and "PORTACHIAVI=1". When the store refuses, "PSW" holds the scrambled password as always.
// A non-empty "PSW" wins over the store, so that a password saved by another copy of the program, or
// while the store was away, is never shadowed by an older entry of the store.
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
    // Takes up what another program (the command line, another copy) wrote to the file since the last read.
    // Each reading of the settings as a whole starts with it, so that an open window never works on old values.
    void rileggi() const;
    // Writes the value to the file at once. Throws Errore when the file cannot be written; the
    // file then keeps what it held.
    void scrivi(const QString& chiave, const QString& valore);
    // Removes the key from the file at once; a missing key or file is not an error. Throws as scrivi.
    void togli(const QString& chiave);
    // The same under "<gruppo>/<chiave>": the settings of other parts of the program, in groups of their own.
    QString leggiIn(const QString& gruppo, const QString& chiave, const QString& predefinito) const;
    void scriviIn(const QString& gruppo, const QString& chiave, const QString& valore);
    QString percorsoFile() const;
    // The secret store's entry of this settings file.
    const Portachiavi& portachiavi() const;

private:
    QSettings& settings() const;
    // Applies one change to the file and writes it at once (scrivi, togli); `modifica` returns false when
    // there is nothing to write. Throws as scrivi.
    void cambia(const std::function<bool(QSettings&)>& modifica);
    // Both act on the open QSettings's file; scrivi calls them.
    void creaFile();
    void proteggiFile();
    QString m_fileIni; // empty for the user's own store
    mutable std::unique_ptr<QSettings> m_settings;
    mutable std::unique_ptr<Portachiavi> m_portachiavi;
};

// Fills the record from the store (trimming, unscrambling, the group-size rule). A secret store that
// does not answer throws nothing: the password is then empty, and Conservazione says why.
ImpostazioniPosta LeggiImpostazioni(const ArchivioImpostazioni& archivio);
// The limits alone; one missing from the file, or one a hand edit spoiled, keeps its default.
LimitiInvio LeggiLimiti(const ArchivioImpostazioni& archivio);

// The sender's address ("FROM"), trimmed. Reads no password.
QString LeggiMittente(const ArchivioImpostazioni& archivio);

// Stops what would log in without its password: a user name is set and its password, kept in the desktop's
// secret store, could not be read because the store does not answer. The server would only refuse the login.
// Throws Errore 70.
void RichiediPasswordRaggiungibile(const QString& utente, const QString& password, DovePassword conservazione);

// Says where the password is kept, in the words of the dialog and of the command line.
QString TestoDovePassword(DovePassword dove, const QString& percorsoFile);
// What a save did with the password: where it went, then why not in the secret store when it refused.
QString TestoSalvataggioPassword(const SalvataggioPassword& salvata, const QString& percorsoFile);
// The operation log's line when the secret store refused the password, with the store's own words; empty
// otherwise.
QString TestoLogPortachiavi(const SalvataggioPassword& salvata);

// One step of a save: each key on its own, so that one that cannot be written does not stop the others; the
// first error goes to `primo` when it holds none yet.
void PassoSalvataggio(std::optional<Errore>& primo, const std::function<void()>& scrittura);

// A password the settings keep as they keep the mail server's: in the desktop's secret store when it answers
// (the file then holds an empty `chiave` and "1" under `segno`), scrambled under `chiave` otherwise. The store's
// entry is the settings file's own, followed by `suffisso`.
struct VocePassword
{
    QString chiave;
    QString segno;
    QString suffisso;
};
// The password in clear and where it is kept. A non-empty value in the file wins over the store; `daFile` turns
// it into the clear text.
DovePassword LeggiPassword(const ArchivioImpostazioni& archivio, const VocePassword& voce, QString& password,
                           QString (*daFile)(const QString&));
// Saves a password, or removes it when empty (unless it could not be read: then it stays). A key that cannot be
// written does not stop the others; the first error goes to `primo` when it holds none yet.
SalvataggioPassword SalvaPassword(ArchivioImpostazioni& archivio, const VocePassword& voce, const QString& password,
                                  DovePassword conservazione, std::optional<Errore>& primo);

// The group-size rule applied to a stored "NUM": never 0.
qint16 NumeroDestinatariDa(const QString& num);

// The self-inverse password scrambler: each character's Windows-1252 code XOR a fixed key.
QString Codifica(const QString& testo);

// The settings dialog's mappings: load reads every key afresh (values as stored, password
// unscrambled); save writes all five keys (trimmed, password scrambled, the picker's full year).
// Each step is independent: a value that cannot be converted leaves its field as it was, a key
// that cannot be written is skipped and the later keys are still written. SalvaCampi returns the
// first error met, so that the dialog can say the settings were not all saved.
// A password goes to the secret store when it accepts it, to the file otherwise; `password`, when
// given, gets where it went.
void CaricaCampi(const ArchivioImpostazioni& archivio, CampiImpostazioni& campi);
std::optional<Errore> SalvaCampi(ArchivioImpostazioni& archivio, const CampiImpostazioni& campi,
                                 SalvataggioPassword* password = nullptr);

// The year the group-size picker shows for a stored "NUM": a whole number from 0 to 99 is a
// two-digit year (0-29 are 2000-2029, 30-99 are 1930-1999); 1601 to 9999 is taken as it is;
// anything else gives no year.
std::optional<int> AnnoGruppoDa(const QString& num);
