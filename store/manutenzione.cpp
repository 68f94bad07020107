#include "store/manutenzione.h"

#include "log/modlog.h"
#include "store/connessione.h"
#include "store/schema.h"
#include "store/usocartella.h"
#include "util/cartelladati.h"
#include "util/errore.h"
#include "util/filesistema.h"
#include "util/interazione.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <optional>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace modDataBase {

namespace {

Errore erroreFile(const QString& azione, const QString& file, int numeroErrno)
{
    return Errore(NumeroErrore::AccessoFile, azione % u' ' % file % u": " % TestoErroreFile(numeroErrno) % u'.');
}

// Makes `percorso` as a new, empty file for its owner alone: SQLite gives a database it creates the usual mode,
// and its journal the database's own. Error 75 when it cannot, or when the file is there already.
void creaFileVuoto(const QString& percorso, const QString& cosa)
{
    const int fd = ApriFilePrivato(percorso, O_WRONLY | O_EXCL);
    if (fd < 0) {
        const int numeroErrno = errno;
        if (numeroErrno == EEXIST)
            throw Errore(NumeroErrore::AccessoFile, cosa % u' ' % percorso % u" esiste già.");
        throw erroreFile(u"Impossibile creare "_s % cosa.toLower(), percorso, numeroErrno);
    }
    ::close(fd);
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
    // Made here, and only if absent, so that a failure below deletes nothing but this new file.
    creaFileVuoto(nome, u"Il database"_s);
    try {
        Connessione connessione(nome);
        Transazione transazione(connessione);
        CreaSchema(connessione);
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
            // An empty file of ours, so that the copy is private from its first byte; VACUUM INTO fills it.
            creaFileVuoto(compatto, u"Il file"_s);
            copiaNostra = true;
            copia.passo();
        }
        // VACUUM INTO does not flush its output: the copy must be on the disk before it replaces the original.
        if (const int esito = sincronizza(compatto, false))
            throw erroreFile(u"Impossibile scrivere su disco il file"_s, compatto, esito);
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
        CreaSchema(connessione);
        transazione.conferma();
    } catch (const Errore&) {
        // Whatever stops this, the first operation on the database reports it.
    }
}

} // namespace

void ProteggiCartellaDati(const QString& cartellaDati)
{
    PreparaCartellaPrivata(cartellaDati);
    const QString database = PercorsoDatabase(cartellaDati);
    for (const QString& suffisso : {u""_s, u"-journal"_s, u"-wal"_s, u"-shm"_s, u".lock"_s, u".invii"_s, u".compact"_s})
        RendiPrivato(database + suffisso, ModoFilePrivato);
    RendiPrivato(ModLog(cartellaDati).FileLog(), ModoFilePrivato);
}

QString PreparaDati(const QString& cartellaDati, const std::function<bool()>& verificaStore)
{
    // A folder that cannot be made current is no reason to stop: the store reports what fails.
    ProteggiCartellaDati(cartellaDati);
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

} // namespace modDataBase
