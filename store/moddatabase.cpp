#include "store/moddatabase.h"

#include "store/postaelaborata.h"
#include "store/registro.h"
#include "store/usocartella.h"
#include "util/cartelladati.h"
#include "util/errore.h"
#include "util/interazione.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <unistd.h>
#include <utility>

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

// The version of the schema in PRAGMA user_version: 0 is UTENTI and MAIL alone, 1 adds the delivery record,
// 2 the record of the e-mails handed to the server for the provider's quotas, 3 the record of the incoming mail,
// 4 the Message-IDs of the e-mails sent and the index of the recipients by address, for linking bounces to sends,
// 5 the count of the changes to the subscribers, for the windows of other programs on the same file.
constexpr int VersioneSchema = 5;

// One row a watched table; every program that writes to UTENTI adds one to its row in the same transaction.
constexpr char SqlModifiche[] =
    "CREATE TABLE IF NOT EXISTS MODIFICHE (tabella TEXT PRIMARY KEY NOT NULL, numero INTEGER NOT NULL DEFAULT 0)"
    " WITHOUT ROWID;"
    "INSERT OR IGNORE INTO MODIFICHE (tabella, numero) VALUES ('UTENTI', 0);";
constexpr char SqlSegnaModifica[] = "UPDATE MODIFICHE SET numero = numero + 1 WHERE tabella = 'UTENTI'";
constexpr char SqlLeggiModifiche[] = "SELECT numero FROM MODIFICHE WHERE tabella = 'UTENTI'";

// From any earlier version to this one, in the caller's transaction: every table added since version 0 is made
// when missing.
void portaAllaVersioneCorrente(Connessione& connessione)
{
    RegistroInvii::CreaTabelle(connessione);
    PostaElaborata::CreaTabella(connessione);
    connessione.esegui(SqlModifiche);
    connessione.esegui("PRAGMA user_version = 5");
    static_assert(VersioneSchema == 5, "the statement above writes the current version");
}

// The whole schema of a new database, in the caller's transaction.
void creaSchema(Connessione& connessione)
{
    connessione.esegui(Schema);
    portaAllaVersioneCorrente(connessione);
}

int versione(Connessione& connessione)
{
    Istruzione leggi = connessione.prepara("PRAGMA user_version");
    return leggi.passo() ? leggi.valore(0).toInt() : 0;
}

// Every table of the delivery record and of the incoming mail is there: a hand edit may have dropped one.
bool registroCompleto(Connessione& connessione)
{
    Istruzione conta = connessione.prepara("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                           "('INVII', 'RECAPITI', 'CONSEGNE', 'POSTA', 'MAILINVIATE', 'MODIFICHE')");
    return conta.passo() && conta.valore(0).toInt() == 6;
}

// Where several rows hold the same address, the operations on one row act on the first one.
#define PRIMA_RIGA_EMAIL "(SELECT IdRec FROM UTENTI WHERE email = ?1 ORDER BY IdRec LIMIT 1)"

// The two lists come back by address (see leggiElencoPerEmail): the order from the index, the
// rows in IdRec order.
constexpr char SqlOrdineEmail[] = "SELECT IdRec FROM UTENTI ORDER BY email, IdRec";
// The list queries select the columns of ColonnaIscritti, in its order.
constexpr char SqlElencoEmail[] = "SELECT IdRec, email, dominio, data, abilitato FROM UTENTI ORDER BY IdRec";
constexpr char SqlEmailAbilitate[] =
    "SELECT IdRec, email, dominio, data FROM UTENTI WHERE abilitato = 1 ORDER BY IdRec";
constexpr char SqlEmailSingola[] = "SELECT IdRec, email, dominio, data FROM UTENTI WHERE email = ?1 ORDER BY IdRec";
constexpr char SqlEsisteEmail[] = "SELECT EXISTS (SELECT 1 FROM UTENTI WHERE email = ?1)";
#define AGGIORNA_RIGA "UPDATE UTENTI SET dominio = ?2, data = ?3, abilitato = ?4 WHERE IdRec = "
constexpr char SqlAggiornaEmail[] = AGGIORNA_RIGA PRIMA_RIGA_EMAIL;
constexpr char SqlAggiornaRiga[] = AGGIORNA_RIGA "?1";
#undef AGGIORNA_RIGA
constexpr char SqlListaVuota[] = "SELECT NOT EXISTS (SELECT 1 FROM UTENTI)";
constexpr char SqlTogliIndiceEmail[] = "DROP INDEX IF EXISTS UTENTI_email";
constexpr char SqlCreaIndiceEmail[] = "CREATE INDEX IF NOT EXISTS UTENTI_email ON UTENTI(email)";
constexpr char SqlIndiceEmailPresente[] =
    "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'UTENTI_email')";
constexpr char SqlAggiungiRecord[] = "INSERT INTO UTENTI (email, dominio, data, abilitato) VALUES (?1, ?2, ?3, ?4)";
constexpr char SqlIdDaEmail[] = "SELECT IdRec FROM UTENTI WHERE email = ?1 ORDER BY IdRec LIMIT 1";
constexpr char SqlEmailAltrui[] = "SELECT count(*) FROM UTENTI WHERE IdRec <> ?1 AND email = ?2";
constexpr char SqlModificaEmail[] = "UPDATE UTENTI SET email = ?2, dominio = ?3 WHERE IdRec = ?1";
constexpr char SqlAbilitaDisabilita[] =
    "UPDATE UTENTI SET abilitato = CASE WHEN abilitato = 1 THEN 0 ELSE 1 END WHERE IdRec = " PRIMA_RIGA_EMAIL;
constexpr char SqlDisabilitaIndirizzo[] = "UPDATE UTENTI SET abilitato = 0 WHERE email = ?1 AND abilitato = 1";
constexpr char SqlCancellaEmail[] = "DELETE FROM UTENTI WHERE IdRec = " PRIMA_RIGA_EMAIL;
constexpr char SqlCancellaTutte[] = "DELETE FROM UTENTI";

#undef PRIMA_RIGA_EMAIL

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

Errore indiceNonCorrispondente()
{
    return Errore(SQLITE_CORRUPT,
                  u"Il database è danneggiato. (l'indice degli indirizzi non corrisponde alla tabella)"_s, u"SQLite"_s);
}

Errore nessunRecordCorrente()
{
    return Errore(NumeroErrore::NessunRecordCorrente, u"Nessun record corrente."_s);
}

Errore erroreFile(const QString& azione, const QString& file, int numeroErrno)
{
    return Errore(NumeroErrore::AccessoFile,
                  azione % u' ' % file % u" (" % QString::fromLocal8Bit(std::strerror(numeroErrno)) % u')');
}

bool esiste(const QString& percorso)
{
    const QFileInfo info(percorso);
    return info.exists() || info.isSymLink();
}

// Flushes a file or folder to the disk; 0, or the system's error number.
int sincronizza(const QString& percorso, bool cartella)
{
    const int fd = ::open(QFile::encodeName(percorso).constData(), O_RDONLY | O_CLOEXEC | (cartella ? O_DIRECTORY : 0));
    if (fd < 0)
        return errno;
    const int esito = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return esito;
}

QString cartellaDi(const QString& percorso)
{
    return QFileInfo(percorso).absolutePath();
}

// Runs a list query and reads every row into a grid, so that the caller holds no connection
// while it walks the rows.
RigheDati leggiGriglia(const QString& percorso, const char* sql, const QString& email)
{
    Connessione connessione(percorso);
    Istruzione istruzione = connessione.prepara(sql);
    istruzione.lega(1, email);
    if (!istruzione.passo())
        return std::nullopt;
    const int colonne = istruzione.colonne();
    std::vector<QVariant> celle;
    do {
        for (int c = 0; c < colonne; ++c)
            celle.push_back(istruzione.valore(c));
    } while (istruzione.passo());
    return Griglia(colonne, std::move(celle));
}

// The subscriber lists come back in address order, ignoring case, IdRec breaking ties. Walking the
// address index row by row would fetch every row from a random place in the file, several times
// slower on a long list; instead the index alone gives the order of the identifiers, the table is
// read front to back, and each row goes straight to its place. Both passes run in the caller's read
// transaction, so they see the same rows.
using Posti = std::vector<std::pair<qint64, size_t>>; // (IdRec, place in address order), by IdRec

Posti postiPerEmail(Connessione& connessione)
{
    Posti posti;
    Istruzione ordine = connessione.prepara(SqlOrdineEmail);
    while (ordine.passo())
        posti.emplace_back(ordine.valore(0).toLongLong(), posti.size());
    std::sort(posti.begin(), posti.end());
    return posti;
}

// Steps through `righe` (IdRec first, rows by IdRec) and hands each row with its place to `metti`;
// returns how many rows it read.
template <typename F> size_t percorriPerEmail(Istruzione& righe, const Posti& posti, F metti)
{
    auto posto = posti.cbegin();
    size_t lette = 0;
    while (righe.passo()) {
        const qint64 id = righe.valore(ColonnaIscritti::IdRec).toLongLong();
        while (posto != posti.cend() && posto->first < id)
            ++posto;
        if (posto == posti.cend() || posto->first != id)
            throw indiceNonCorrispondente();
        metti(posto, righe);
        ++lette;
    }
    return lette;
}

// A subscriber list as a grid; `sql` selects IdRec first and returns the rows by IdRec.
RigheDati leggiElencoPerEmail(const QString& percorso, const char* sql)
{
    Connessione connessione(percorso);
    Transazione lettura(connessione, Transazione::Tipo::Lettura);
    const Posti posti = postiPerEmail(connessione);
    Istruzione righe = connessione.prepara(sql);
    const int colonne = righe.colonne();
    std::vector<QVariant> celle(posti.size() * size_t(colonne));
    constexpr ptrdiff_t Anticipo = 8; // rows
    constexpr size_t LineaCache = 64; // bytes
    const size_t lette = percorriPerEmail(righe, posti, [&](Posti::const_iterator posto, const Istruzione& riga) {
        const size_t base = posto->second * size_t(colonne);
        // The places are scattered over the grid: ask for the lines of a later row now, so that
        // fetching them overlaps with reading this one.
        if (posti.cend() - posto > Anticipo) {
            const char* dopo =
                reinterpret_cast<const char*>(celle.data() + (posto + Anticipo)->second * size_t(colonne));
            for (size_t b = 0; b < size_t(colonne) * sizeof(QVariant); b += LineaCache)
                __builtin_prefetch(dopo + b, 1);
            __builtin_prefetch(dopo + size_t(colonne) * sizeof(QVariant) - 1, 1);
        }
        for (int c = 0; c < colonne; ++c)
            celle[base + size_t(c)] = riga.valore(c);
    });
    lettura.conferma();
    if (lette == 0)
        return std::nullopt;
    if (lette < posti.size()) {
        // The statement left some rows out (the disabled ones): close the gaps, keeping the order.
        size_t scritte = 0;
        for (size_t riga = 0; riga < posti.size(); ++riga) {
            if (celle[riga * size_t(colonne)].isNull())
                continue; // IdRec is never null: an empty place
            if (riga != scritte)
                std::move(celle.begin() + ptrdiff_t(riga * size_t(colonne)),
                          celle.begin() + ptrdiff_t((riga + 1) * size_t(colonne)),
                          celle.begin() + ptrdiff_t(scritte * size_t(colonne)));
            ++scritte;
        }
        celle.resize(scritte * size_t(colonne));
    }
    return Griglia(colonne, std::move(celle));
}

// A text as the rest of the program reads it: a broken UTF-8 sequence becomes U+FFFD. Only a text
// with bytes past ASCII goes through the conversion, into `riserva`.
QByteArrayView utf8Letto(QByteArrayView testo, QByteArray& riserva)
{
    for (const char c : testo) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            riserva = QString::fromUtf8(testo).toUtf8();
            return riserva;
        }
    }
    return testo;
}

} // namespace

QString PercorsoDatabase(const QString& cartella)
{
    return FileNellaCartella(cartella, u"dati.mdb"_s);
}

bool VerificaADO()
{
    try {
        // VACUUM INTO, 64-bit change counts and extended codes at open need 3.37.
        if (sqlite3_libversion_number() < 3037000 || sqlite3_initialize() != SQLITE_OK)
            return false;
        Connessione connessione(u":memory:"_s, Connessione::Modo::Crea);
        Istruzione istruzione = connessione.prepara("SELECT 1");
        return istruzione.passo() && istruzione.valore(0).toLongLong() == 1;
    } catch (...) {
        return false;
    }
}

void CreaDatabase(const QString& percorso)
{
    const QString nome = PercorsoPulito(percorso);
    {
        // Made here, and only if absent, so that a failure below deletes nothing but this new file.
        QFile file(nome);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const int numeroErrno = errno;
            if (esiste(nome))
                throw Errore(NumeroErrore::AccessoFile, u"Il database "_s % nome % u" esiste già.");
            throw erroreFile(u"Impossibile creare il database"_s, nome, numeroErrno);
        }
    }
    try {
        Connessione connessione(nome);
        Transazione transazione(connessione);
        creaSchema(connessione);
        transazione.conferma();
    } catch (...) {
        // A file without its tables would never be recreated by the next start-up.
        QFile::remove(nome);
        QFile::remove(nome + u"-journal"_s);
        throw;
    }
}

bool RecuperaCompattazione(const QString& percorso)
{
    const QString database = PercorsoPulito(percorso);
    const QString compatto = database + u".compact"_s;
    if (esiste(database) || !QFileInfo(compatto).isFile())
        return false;
    try {
        // Only a complete copy replaces the lost database: it must read back whole, with our tables.
        Connessione connessione(compatto);
        Istruzione controllo = connessione.prepara("PRAGMA quick_check");
        if (!controllo.passo() || controllo.valore(0).toString() != u"ok"_s || controllo.passo())
            return false;
        Istruzione tabelle = connessione.prepara(
            "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('UTENTI', 'MAIL')");
        if (!tabelle.passo() || tabelle.valore(0).toLongLong() != 2)
            return false;
    } catch (const Errore&) {
        return false;
    }
    if (std::rename(QFile::encodeName(compatto).constData(), QFile::encodeName(database).constData()) != 0)
        return false;
    sincronizza(cartellaDi(database), true);
    return true;
}

bool DatabaseInUso(const QString& percorso)
{
    try {
        Connessione connessione(percorso);
        connessione.tempoAttesaBlocco(0);
        const Transazione prova(connessione, Transazione::Tipo::Esclusiva);
        return false;
    } catch (...) {
        return true;
    }
}

namespace {

// The compaction's steps; the error that stopped them, if any, after deleting the copy they made.
std::optional<Errore> compatta(const QString& percorso)
{
    const QString database = PercorsoPulito(percorso);
    // Trimmed before ".compact" is added, so that a blank after the path cannot end up inside the name.
    const QString compatto = database + u".compact"_s;
    bool copiaNostra = false; // a .compact file that this call made, to delete if the sequence fails
    auto fallita = [&](Errore errore) {
        if (copiaNostra && QFileInfo(compatto).isFile())
            QFile::remove(compatto);
        return std::optional<Errore>(std::move(errore));
    };
    try {
        if (esiste(compatto)) {
            QFile avanzo(compatto);
            if (!avanzo.remove())
                throw Errore(NumeroErrore::AccessoFile,
                             u"Impossibile eliminare il file "_s % compatto % u" (" % avanzo.errorString() % u')');
        }

        // Keeps other programs from writing while the copy is made: what they wrote would be lost
        // when the copy replaces the database.
        Connessione guardia(database);
        const Transazione bloccoScrittura(guardia, Transazione::Tipo::Scrittura);
        {
            Connessione sorgente(database);
            Istruzione copia = sorgente.prepara("VACUUM INTO ?1");
            copia.lega(1, compatto);
            copiaNostra = true;
            copia.passo();
        }
        // VACUUM INTO does not flush its output: the copy must be on the disk before it replaces the original.
        if (const int esito = sincronizza(compatto, false))
            throw erroreFile(u"Impossibile scrivere su disco il file"_s, compatto, esito);
        QFile::setPermissions(compatto, QFile::permissions(database));
        // rename() replaces the database in one step: there is no moment without a dati.mdb.
        if (std::rename(QFile::encodeName(compatto).constData(), QFile::encodeName(database).constData()) != 0)
            throw erroreFile(u"Impossibile sostituire il database con il file"_s, compatto, errno);
        copiaNostra = false;
        sincronizza(cartellaDi(database), true);
    } catch (const Errore& errore) {
        return fallita(errore);
    } catch (const std::bad_alloc&) {
        return fallita(Errore(SQLITE_NOMEM, u"Memoria insufficiente per completare l'operazione."_s, u"SQLite"_s));
    } catch (const std::exception& e) {
        return fallita(
            Errore(SQLITE_ERROR, u"Errore del database. ("_s % QString::fromLocal8Bit(e.what()) % u')', u"SQLite"_s));
    }
    return std::nullopt;
}

void riferisciCompattazione(const std::optional<Errore>& errore, Interazione& interazione)
{
    if (errore)
        interazione.mostraErrore(*errore);
    else
        interazione.messaggio(u"Compattazione effettuata con successo."_s, Icona::Informazione, Pulsanti::Ok,
                              u"Compattazione"_s);
}

} // namespace

void CompattaDatabase(const QString& percorso, Interazione& interazione)
{
    riferisciCompattazione(compatta(percorso), interazione);
}

namespace {

QString testoErroreComponenti()
{
    return u"Impossibile accedere alla fonte dati. Sul sistema non è presente Microsoft ADO (Active Database "
           u"Object). E' possibile installare il componente scaricandolo dal sito Microsoft ("_s +
           u"https://www.sqlite.org/download.html"_s +
           u"). Si consiglia di installare la versione 2.5 o ver. successiva. Dopo l'installazione del componente il "
           u"programma funzionerà correttamente."_s;
}

// A creation cut short (the program killed, the power gone) leaves a dati.mdb without tables: an empty
// file, or one that its journal takes back to empty when it is next opened. It holds nothing, so it
// gets its tables now; as it was, every later start would stop on "no such table". Two stats in the
// usual case, where the file has pages and no journal.
void completaCreazione(const QString& percorso)
{
    if (QFileInfo(percorso).size() > 0 && !esiste(percorso + u"-journal"_s))
        return;
    try {
        Connessione connessione(percorso);
        auto senzaTabelle = [&connessione] {
            Istruzione oggetti = connessione.prepara("SELECT count(*) FROM sqlite_master");
            return oggetti.passo() && oggetti.valore(0).toLongLong() == 0;
        };
        // Read first, so that a journal of another program at work costs no wait for its write lock.
        if (!senzaTabelle())
            return;
        Transazione transazione(connessione);
        if (!senzaTabelle())
            return; // another program made them meanwhile
        creaSchema(connessione);
        transazione.conferma();
    } catch (const Errore&) {
        // Whatever stops this, the first operation on the database reports it.
    }
}

} // namespace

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
            portaAllaVersioneCorrente(connessione);
        transazione.conferma();
    }
    if (!indiceEmailPresente(connessione))
        ricostruisciIndiceEmail(connessione);
}

QString PreparaDati(const QString& cartellaDati, const std::function<bool()>& verificaStore)
{
    // A folder that cannot be made current is no reason to stop: the store reports what fails.
    QDir().mkpath(cartellaDati);
    QDir::setCurrent(cartellaDati);

    if (!(verificaStore ? verificaStore() : VerificaADO()))
        throw Errore(NumeroErrore::ComponentiDatabase, testoErroreComponenti());

    const QString percorso = PercorsoDatabase(cartellaDati);
    if (!QFileInfo::exists(percorso) && !RecuperaCompattazione(percorso))
        CreaDatabase(percorso);
    else
        completaCreazione(percorso);
    AggiornaSchema(percorso);
    return percorso;
}

bool CompattaSeLibero(const QString& percorso, UsoCartella& uso, Interazione& interazione)
{
    const bool soloNostra = uso.prendiEsclusivo();
    if (!soloNostra || DatabaseInUso(percorso)) {
        if (soloNostra)
            uso.tornaCondiviso();
        interazione.messaggio(
            u"Per compattare il database è necessario che nessuna applicazione utilizzi il database."_s,
            Icona::Informazione, Pulsanti::Ok, u"Attenzione"_s);
        return false;
    }
    const std::optional<Errore> errore = compatta(percorso);
    // The other copies may start again before the user has read the outcome.
    uso.tornaCondiviso();
    riferisciCompattazione(errore, interazione);
    return true;
}

RigheDati ElencoEmail(const QString& percorso)
{
    return leggiElencoPerEmail(percorso, SqlElencoEmail);
}

RigheIscritti ElencoIscritti(const QString& percorso)
{
    Connessione connessione(percorso);
    Transazione lettura(connessione, Transazione::Tipo::Lettura);
    const Posti posti = postiPerEmail(connessione);
    RigheIscritti elenco(int(posti.size()));
    Istruzione righe = connessione.prepara(SqlElencoEmail);
    QByteArray email, dominio;
    const size_t lette = percorriPerEmail(righe, posti, [&](Posti::const_iterator posto, const Istruzione& riga) {
        elenco.metti(int(posto->second), utf8Letto(riga.testoUtf8(ColonnaIscritti::Email), email),
                     utf8Letto(riga.testoUtf8(ColonnaIscritti::Dominio), dominio),
                     DataCella(riga.valore(ColonnaIscritti::Data)).date().toJulianDay(),
                     IscrittoAbilitato(riga.valore(ColonnaIscritti::Abilitato)));
    });
    lettura.conferma();
    // Every place must have its row: an index entry without one leaves a row unfilled.
    if (lette != posti.size())
        throw indiceNonCorrispondente();
    elenco.chiudi();
    return elenco;
}

RigheDati EstraiEmailAbilitate(const QString& percorso)
{
    return leggiElencoPerEmail(percorso, SqlEmailAbilitate);
}

RigheDati EstraiEmailSingola(const QString& percorso, const QString& email)
{
    return leggiGriglia(percorso, SqlEmailSingola, email);
}

bool EsisteEmail(Connessione& connessione, const QString& email)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlEsisteEmail);
    istruzione.lega(1, email);
    return istruzione.passo() && istruzione.valore(0).toLongLong() > 0;
}

bool AggiornaSePresente(Connessione& connessione, const QString& email, const QString& dominio, const QDateTime& data,
                        bool abilitato)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlAggiornaEmail);
    istruzione.lega(1, email).lega(2, dominio).lega(3, data).lega(4, qint64(abilitato ? 1 : 0));
    istruzione.passo();
    return connessione.righeModificate() > 0;
}

void AggiornaEmail(Connessione& connessione, const QString& email, const QString& dominio, const QDateTime& data,
                   bool abilitato)
{
    if (!AggiornaSePresente(connessione, email, dominio, data, abilitato))
        throw nessunRecordCorrente();
}

void AggiornaRiga(Connessione& connessione, qint64 id, const QString& dominio, const QDateTime& data, bool abilitato)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlAggiornaRiga);
    istruzione.lega(1, id).lega(2, dominio).lega(3, data).lega(4, qint64(abilitato ? 1 : 0));
    istruzione.passo();
    if (connessione.righeModificate() == 0)
        throw nessunRecordCorrente();
}

qint64 AggiungiRecord(Connessione& connessione, const QString& email, const QString& dominio, const QDateTime& data,
                      bool abilitato)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlAggiungiRecord);
    istruzione.lega(1, email).lega(2, dominio).lega(3, data).lega(4, qint64(abilitato ? 1 : 0));
    istruzione.passo();
    return connessione.ultimoId();
}

bool ListaVuota(Connessione& connessione)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlListaVuota);
    return istruzione.passo() && istruzione.valore(0).toLongLong() == 1;
}

void TogliIndiceEmail(Connessione& connessione)
{
    connessione.esegui(SqlTogliIndiceEmail);
}

void CreaIndiceEmail(Connessione& connessione)
{
    connessione.esegui(SqlCreaIndiceEmail);
}

void InserisciEmail(const QString& percorso, const QString& email, const QString& dominio, const QDateTime& data,
                    bool abilitato)
{
    Connessione connessione(percorso);
    // The lookup and the write that depends on it must see the same table.
    Transazione transazione(connessione);
    if (EsisteEmail(connessione, email))
        AggiornaEmail(connessione, email, dominio, data, abilitato);
    else
        AggiungiRecord(connessione, email, dominio, data, abilitato);
    SegnaModificaIscritti(connessione);
    transazione.conferma();
}

bool IdDaEmail(const QString& percorso, const QString& email, int& id)
{
    id = -1;
    Connessione connessione(percorso);
    Istruzione istruzione = connessione.prepara(SqlIdDaEmail);
    istruzione.lega(1, email);
    if (!istruzione.passo())
        return false;
    const QVariant valore = istruzione.valore(0);
    if (valore.isNull())
        return false;
    id = int(valore.toLongLong());
    return true;
}

void ModificaEmail(const QString& percorso, int id, const QString& email, const QString& dominio)
{
    Connessione connessione(percorso);
    Transazione transazione(connessione);
    {
        Istruzione conteggio = connessione.prepara(SqlEmailAltrui);
        conteggio.lega(1, qint64(id)).lega(2, email);
        if (conteggio.passo() && conteggio.valore(0).toLongLong() != 0)
            throw Errore(NumeroErrore::EmailGiaPresente, u"EMail già presente. Modifica non effettuata."_s);
    }
    Istruzione modifica = connessione.prepara(SqlModificaEmail);
    modifica.lega(1, qint64(id)).lega(2, email).lega(3, dominio);
    modifica.passo();
    if (connessione.righeModificate() == 0)
        throw nessunRecordCorrente();
    SegnaModificaIscritti(connessione);
    transazione.conferma();
}

void AbilitaDisabilita(const QString& percorso, const QString& email)
{
    Connessione connessione(percorso);
    Transazione transazione(connessione);
    Istruzione istruzione = connessione.prepara(SqlAbilitaDisabilita);
    istruzione.lega(1, email);
    istruzione.passo();
    if (connessione.righeModificate() == 0)
        throw nessunRecordCorrente();
    SegnaModificaIscritti(connessione);
    transazione.conferma();
}

int DisabilitaIndirizzi(const QString& percorso, const QStringList& indirizzi)
{
    Connessione connessione(percorso);
    Transazione transazione(connessione);
    int disabilitati = 0;
    for (const QString& email : indirizzi) {
        Istruzione istruzione = connessione.preparaRiusata(SqlDisabilitaIndirizzo);
        istruzione.lega(1, email);
        istruzione.passo();
        if (connessione.righeModificate() > 0)
            ++disabilitati;
    }
    if (disabilitati > 0)
        SegnaModificaIscritti(connessione);
    transazione.conferma();
    return disabilitati;
}

void CancellaEmail(const QString& percorso, const QString& email)
{
    Connessione connessione(percorso);
    Transazione transazione(connessione);
    Istruzione istruzione = connessione.prepara(SqlCancellaEmail);
    istruzione.lega(1, email);
    istruzione.passo();
    if (connessione.righeModificate() > 0)
        SegnaModificaIscritti(connessione);
    transazione.conferma();
}

int CancellaTutteLeEmail(const QString& percorso)
{
    Connessione connessione(percorso);
    Transazione transazione(connessione);
    Istruzione istruzione = connessione.prepara(SqlCancellaTutte);
    istruzione.passo();
    const int cancellate = int(connessione.righeModificate());
    SegnaModificaIscritti(connessione);
    transazione.conferma();
    return cancellate;
}

void SegnaModificaIscritti(Connessione& connessione)
{
    connessione.preparaRiusata(SqlSegnaModifica).passo();
}

qint64 ModificheIscritti(Connessione& connessione)
{
    Istruzione leggi = connessione.preparaRiusata(SqlLeggiModifiche);
    return leggi.passo() ? leggi.valore(0).toLongLong() : 0;
}

} // namespace modDataBase

bool IscrittoAbilitato(const QVariant& abilitato)
{
    return !abilitato.isNull() && abilitato.toLongLong() == 1;
}
