#include "store/schema.h"

#include "store/connessione.h"
#include "store/consensi.h"
#include "util/errore.h"
#include "util/filesistema.h"

#include <QRandomGenerator>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace modDataBase {

namespace {

// IdRec counts up from 1 in insertion order and is never reused (AUTOINCREMENT). The length
// limits are CHECK constraints because SQLite's TEXT has no limit of its own. NOCASE on email
// makes lookups and ORDER BY ignore letter case and lets them use the index.
constexpr char Schema[] = "CREATE TABLE UTENTI (IdRec INTEGER PRIMARY KEY AUTOINCREMENT,"
                          " email TEXT NOT NULL COLLATE NOCASE CHECK(length(email) <= 128),"
                          " dominio TEXT NOT NULL CHECK(length(dominio) <= 128),"
                          " data DATETIME NOT NULL, abilitato INTEGER DEFAULT 1);"
                          "CREATE TABLE MAIL (IdRec INTEGER PRIMARY KEY AUTOINCREMENT,"
                          " oggetto TEXT NOT NULL CHECK(length(oggetto) <= 128),"
                          " data DATETIME NOT NULL, corpo TEXT, inviato INTEGER DEFAULT 0);"
                          "CREATE INDEX UTENTI_email ON UTENTI(email);"
                          "CREATE INDEX MAIL_data ON MAIL(data);";

// RECAPITI has no rowid: its key is the send and the place, which is also the order the send reads it
// in. Its index by address finds the sends a bounce may belong to without reading millions of rows; the send
// writes it in address order, so it costs little. MAILINVIATE keeps the Message-ID of each e-mail handed to
// the server, which bounce reports quote. CONSEGNE: the e-mails handed to the server, for the provider's quotas.
constexpr char SqlRegistroInvii[] =
    "CREATE TABLE IF NOT EXISTS INVII (IdRec INTEGER PRIMARY KEY AUTOINCREMENT, IdMessaggio INTEGER NOT NULL,"
    " inizio DATETIME NOT NULL, fine DATETIME, stato TEXT NOT NULL, gruppo INTEGER NOT NULL,"
    " totale INTEGER NOT NULL DEFAULT 0, accettati INTEGER NOT NULL DEFAULT 0,"
    " rifiutati INTEGER NOT NULL DEFAULT 0, temporanei INTEGER NOT NULL DEFAULT 0,"
    " scartati INTEGER NOT NULL DEFAULT 0, incerti INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS INVII_messaggio ON INVII(IdMessaggio);"
    "CREATE TABLE IF NOT EXISTS RECAPITI (IdInvio INTEGER NOT NULL, posizione INTEGER NOT NULL,"
    " email TEXT NOT NULL, gruppo INTEGER, esito INTEGER NOT NULL DEFAULT 0, codice INTEGER, risposta TEXT,"
    " ora DATETIME, PRIMARY KEY (IdInvio, posizione)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS RECAPITI_email ON RECAPITI(email COLLATE NOCASE);"
    "CREATE TABLE IF NOT EXISTS MAILINVIATE (messageId TEXT PRIMARY KEY, IdInvio INTEGER NOT NULL,"
    " gruppo INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS CONSEGNE (ora DATETIME NOT NULL, destinatari INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS CONSEGNE_ora ON CONSEGNE(ora);";

// The incoming mail: one row a mail and address, the unique key making a second processing of the same mail fail
// to add rows; and the processed messages the server has not yet marked or moved.
constexpr char SqlPostaElaborata[] =
    "CREATE TABLE IF NOT EXISTS POSTA (IdRec INTEGER PRIMARY KEY AUTOINCREMENT, chiave TEXT NOT NULL,"
    " elaborata DATETIME NOT NULL, data DATETIME, mittente TEXT, oggetto TEXT, tipo INTEGER NOT NULL,"
    " email TEXT NOT NULL DEFAULT '' COLLATE NOCASE, stato TEXT, IdInvio INTEGER, azione INTEGER NOT NULL,"
    " annullata INTEGER NOT NULL DEFAULT 0, UNIQUE (chiave, email));"
    "CREATE INDEX IF NOT EXISTS POSTA_email ON POSTA(email);"
    "CREATE TABLE IF NOT EXISTS DAARCHIVIARE (casella TEXT NOT NULL, validita INTEGER NOT NULL,"
    " uid INTEGER NOT NULL, PRIMARY KEY (casella, validita, uid)) WITHOUT ROWID;";

// The version of the schema in PRAGMA user_version: 0 is UTENTI and MAIL alone, 1 adds the delivery record,
// 2 the record of the e-mails handed to the server for the provider's quotas, 3 the record of the incoming mail,
// 4 the Message-IDs of the e-mails sent and the index of the recipients by address, for linking bounces to sends,
// 5 the count of the changes to the subscribers, for the windows of other programs on the same file,
// 6 the processed incoming messages still to archive on the server, 7 the count of the uncertain recipients of
// each send that ended, 8 the format of each message's text and its attachments, 9 the consent record, the pending
// join confirmations and the forgotten addresses, 10 the subscriber's name.
constexpr int VersioneSchema = 10;

// One row a watched table; every program that writes to UTENTI adds one to its row in the same transaction.
constexpr char SqlModifiche[] =
    "CREATE TABLE IF NOT EXISTS MODIFICHE (tabella TEXT PRIMARY KEY NOT NULL, numero INTEGER NOT NULL DEFAULT 0)"
    " WITHOUT ROWID;"
    "INSERT OR IGNORE INTO MODIFICHE (tabella, numero) VALUES ('UTENTI', 0);";
// A send that ended before version 7 keeps its uncertain recipients' rows: they are counted once, from there.
constexpr char SqlAggiungiIncerti[] =
    "ALTER TABLE INVII ADD COLUMN incerti INTEGER NOT NULL DEFAULT 0;"
    "UPDATE INVII SET incerti = (SELECT count(*) FROM RECAPITI WHERE IdInvio = INVII.IdRec AND esito = 1)"
    " WHERE stato <> 'in corso';";
// CONSENSI: the consent record (see store/consensi.h), one row an event; a line of an import names its run and
// line instead of a text. IMPORTAZIONI: one row an import run. AGGIORNAMENTI: the upgrade that brought the record,
// with the last subscriber then present. CONFERME: the join requests waiting for their reply, by token; the time
// sent also bounds how many go out. DIMENTICATI: the keyed hashes of the forgotten addresses and of their domains
// (which a long import tests first), with the day.
// SEGRETI: the random key of those hashes, kept with the data it protects so that the list of forgotten
// addresses works wherever the file goes and nothing but this file can test an address against it.
constexpr char SqlConsensi[] =
    "CREATE TABLE IF NOT EXISTS CONSENSI (IdRec INTEGER PRIMARY KEY AUTOINCREMENT,"
    " email TEXT NOT NULL COLLATE NOCASE, ora DATETIME NOT NULL, azione INTEGER NOT NULL, causa TEXT,"
    " nome TEXT, richiesta TEXT, conferma TEXT, testo TEXT, importazione INTEGER, riga INTEGER);"
    "CREATE INDEX IF NOT EXISTS CONSENSI_email ON CONSENSI(email);"
    "CREATE TABLE IF NOT EXISTS IMPORTAZIONI (IdRec INTEGER PRIMARY KEY AUTOINCREMENT, file TEXT NOT NULL,"
    " ora DATETIME NOT NULL);"
    "CREATE TABLE IF NOT EXISTS AGGIORNAMENTI (versione INTEGER PRIMARY KEY, ora DATETIME NOT NULL,"
    " ultimoIscritto INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS CONFERME (token TEXT PRIMARY KEY NOT NULL, email TEXT NOT NULL COLLATE NOCASE,"
    " nome TEXT, richiesta TEXT, conferma TEXT, testo TEXT, inviata DATETIME NOT NULL, scade DATETIME NOT NULL,"
    " esito INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS CONFERME_email ON CONFERME(email);"
    "CREATE INDEX IF NOT EXISTS CONFERME_inviata ON CONFERME(inviata);"
    "CREATE TABLE IF NOT EXISTS DIMENTICATI (impronta TEXT PRIMARY KEY NOT NULL, dominio TEXT NOT NULL,"
    " data DATETIME NOT NULL)"
    " WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS SEGRETI (nome TEXT PRIMARY KEY NOT NULL, valore BLOB NOT NULL) WITHOUT ROWID;";
constexpr char SqlAggiungiSegreto[] = "INSERT OR IGNORE INTO SEGRETI (nome, valore) VALUES ('dimenticati', ?1)";
// The import run and line of a subscriber an import added: two small numbers in the row cost less, in time and
// in the file, than a table of their own.
constexpr char SqlAggiungiColonneImportazione[] =
    "ALTER TABLE UTENTI ADD COLUMN importazione INTEGER; ALTER TABLE UTENTI ADD COLUMN riga INTEGER;";
constexpr char SqlTogliIndiceEmail[] = "DROP INDEX IF EXISTS UTENTI_email";
constexpr char SqlCreaIndiceEmail[] = "CREATE INDEX IF NOT EXISTS UTENTI_email ON UTENTI(email)";
constexpr char SqlIndiceEmailPresente[] =
    "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'UTENTI_email')";

// MAIL keeps the columns every program on the file knows; a message with no row in FORMATI is plain text, as every
// message before version 8 was. An attachment's name is unique within its message, since the user removes it by name.
constexpr char SqlFormatoEAllegati[] =
    "CREATE TABLE IF NOT EXISTS FORMATI (IdMessaggio INTEGER PRIMARY KEY, formato INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS ALLEGATI (IdRec INTEGER PRIMARY KEY AUTOINCREMENT, IdMessaggio INTEGER NOT NULL,"
    " nome TEXT NOT NULL, tipo TEXT NOT NULL, contenuto BLOB NOT NULL, UNIQUE (IdMessaggio, nome));";

// A subscriber's name, empty when unknown; the import and the dialogs keep it within the same length as the address.
constexpr char SqlAggiungiNome[] =
    "ALTER TABLE UTENTI ADD COLUMN nome TEXT NOT NULL DEFAULT '' CHECK(length(nome) <= 128)";
// How a message goes out (store/messaggi.h): 0 in groups, as every message before version 10 went.
constexpr char SqlAggiungiModo[] = "ALTER TABLE FORMATI ADD COLUMN modo INTEGER NOT NULL DEFAULT 0";
// An e-mail of a personal send: a report quoting it is about its one recipient.
constexpr char SqlAggiungiPersonale[] = "ALTER TABLE MAILINVIATE ADD COLUMN personale INTEGER NOT NULL DEFAULT 0";
// The key of the subscribers' leave tokens (store/tokenuscita.h), made once for the list.
constexpr char SqlSegretoUscita[] = "INSERT OR IGNORE INTO SEGRETI (nome, valore) VALUES ('uscita', ?1)";

constexpr char SqlColonnaPresente[] = "SELECT EXISTS (SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2)";

// A column added by a later version, added to a file that lacks it by `aggiungi`.
void aggiungiSeManca(Connessione& connessione, const char* tabella, const char* colonna, const char* aggiungi)
{
    Istruzione presente = connessione.prepara(SqlColonnaPresente);
    presente.lega(1, QString::fromLatin1(tabella)).lega(2, QString::fromLatin1(colonna));
    if (presente.passo() && presente.valore(0).toLongLong() == 0)
        connessione.esegui(aggiungi);
}

// 32 bytes from the system's random source, for a key kept in SEGRETI.
QByteArray chiaveCasuale()
{
    QByteArray chiave(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(chiave.begin(), chiave.end());
    return chiave;
}

void creaRegistroConsensi(Connessione& connessione, int trovata)
{
    connessione.esegui(SqlConsensi);
    Istruzione segreto = connessione.prepara(SqlAggiungiSegreto);
    segreto.legaBlob(1, chiaveCasuale());
    segreto.passo();
    aggiungiSeManca(connessione, "UTENTI", "importazione", SqlAggiungiColonneImportazione);
    if (trovata < Consensi::VersioneDelRegistro)
        Consensi::RegistraAggiornamento(connessione);
}

// From any earlier version to this one, in the caller's transaction: every table added since version 0 is made
// when missing.
void portaAllaVersioneCorrente(Connessione& connessione, int trovata)
{
    connessione.esegui(SqlRegistroInvii);
    aggiungiSeManca(connessione, "INVII", "incerti", SqlAggiungiIncerti);
    connessione.esegui(SqlPostaElaborata);
    connessione.esegui(SqlModifiche);
    connessione.esegui(SqlFormatoEAllegati);
    creaRegistroConsensi(connessione, trovata);
    aggiungiSeManca(connessione, "UTENTI", "nome", SqlAggiungiNome);
    aggiungiSeManca(connessione, "FORMATI", "modo", SqlAggiungiModo);
    aggiungiSeManca(connessione, "MAILINVIATE", "personale", SqlAggiungiPersonale);
    Istruzione segreto = connessione.prepara(SqlSegretoUscita);
    segreto.legaBlob(1, chiaveCasuale());
    segreto.passo();
    connessione.esegui("PRAGMA user_version = 10");
    static_assert(VersioneSchema == 10, "the statement above writes the current version");
}

int versione(Connessione& connessione)
{
    Istruzione leggi = connessione.prepara("PRAGMA user_version");
    return leggi.passo() ? leggi.valore(0).toInt() : 0;
}

// Every table of the delivery record, of the incoming mail and of the messages' attachments is there: a hand edit may
// have dropped one.
bool registroCompleto(Connessione& connessione)
{
    Istruzione conta = connessione.prepara("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                           "('INVII', 'RECAPITI', 'CONSEGNE', 'POSTA', 'MAILINVIATE', 'MODIFICHE',"
                                           " 'DAARCHIVIARE', 'FORMATI', 'ALLEGATI', 'CONSENSI', 'IMPORTAZIONI',"
                                           " 'AGGIORNAMENTI', 'CONFERME', 'DIMENTICATI', 'SEGRETI')");
    return conta.passo() && conta.valore(0).toInt() == 15;
}

bool indiceEmailPresente(Connessione& connessione)
{
    Istruzione presente = connessione.prepara(SqlIndiceEmailPresente);
    return presente.passo() && presente.valore(0).toLongLong() == 1;
}

// An import into an empty list builds the address index after its last batch: a kill before then
// leaves the rows without it. An import at work right now holds the write lock and builds it at its
// end, so a busy file is left to it.
void ricostruisciIndiceEmail(Connessione& connessione)
{
    try {
        Transazione transazione(connessione);
        CreaIndiceEmail(connessione);
        transazione.conferma();
    } catch (const Errore& e) {
        const int codice = e.numero() & 0xff;
        if (codice != SQLITE_BUSY && codice != SQLITE_LOCKED)
            throw;
    }
}

} // namespace

void CreaSchema(Connessione& connessione)
{
    connessione.esegui(Schema);
    portaAllaVersioneCorrente(connessione, VersioneSchema);
}

void AggiornaSchema(const QString& percorso)
{
    Connessione connessione(percorso);
    // Read first: the usual start finds the current version and takes no write lock.
    int trovata = versione(connessione);
    if (trovata != VersioneSchema || !registroCompleto(connessione)) {
        if (trovata > VersioneSchema)
            throw Errore(NumeroErrore::DatabaseTroppoRecente,
                         u"Il database "_s % PercorsoPulito(percorso) %
                             u" è stato aggiornato da una versione più recente del programma e non può essere aperto "
                             u"da questa. Il file non è stato modificato.");
        Transazione transazione(connessione);
        trovata = versione(connessione); // another copy may have upgraded it meanwhile
        // A record table dropped by hand comes back empty: what it held is gone already, and every send needs it.
        if (trovata < VersioneSchema || !registroCompleto(connessione))
            portaAllaVersioneCorrente(connessione, trovata);
        transazione.conferma();
    }
    if (!indiceEmailPresente(connessione))
        ricostruisciIndiceEmail(connessione);
}

void TogliIndiceEmail(Connessione& connessione)
{
    connessione.esegui(SqlTogliIndiceEmail);
}

void CreaIndiceEmail(Connessione& connessione)
{
    connessione.esegui(SqlCreaIndiceEmail);
}

} // namespace modDataBase
