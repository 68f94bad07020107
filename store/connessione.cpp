#include "store/connessione.h"

#include "util/errore.h"

#include <QByteArray>
#include <QDate>
#include <QTime>

#include <sqlite3.h>

#include <cstring>
#include <strings.h>

using namespace Qt::StringLiterals;

namespace {

// Long enough for a locked database to free itself after a short write by another program, short
// enough that a database held for good ends in a clear error instead of a frozen window.
constexpr int AttesaBloccoPredefinita = 1500;

QString descrizioneErrore(int esteso, const char* messaggio, const QString& percorso)
{
    switch (esteso) {
    case SQLITE_CONSTRAINT_CHECK:
        // The schema's only CHECK constraints are the length limits of the text columns.
        return u"Il valore supera la lunghezza massima consentita (128 caratteri)."_s;
    case SQLITE_CONSTRAINT_NOTNULL:
        return u"Manca un valore obbligatorio: il record non è stato salvato."_s;
    default:
        break;
    }
    switch (esteso & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return u"Il database è in uso da un altro programma. Riprovare più tardi."_s;
    case SQLITE_READONLY:
        return u"Il database è in sola lettura: impossibile salvare le modifiche."_s;
    case SQLITE_NOTADB:
        return u"Il file non è un database valido di Nembrola."_s;
    case SQLITE_CANTOPEN:
        return u"Impossibile aprire il database " % percorso % u'.';
    case SQLITE_CORRUPT:
        return u"Il database è danneggiato."_s;
    case SQLITE_FULL:
        return u"Il disco è pieno: impossibile salvare le modifiche."_s;
    case SQLITE_IOERR:
        return u"Errore di lettura o scrittura del database sul disco."_s;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return u"Accesso al database negato."_s;
    case SQLITE_NOMEM:
        return u"Memoria insufficiente per completare l'operazione."_s;
    case SQLITE_TOOBIG:
        return u"Il valore è troppo grande per il database."_s;
    case SQLITE_CONSTRAINT:
        return u"Il valore non rispetta i vincoli del database."_s;
    case SQLITE_ERROR:
        // A file that SQLite reads but that lacks our tables (an empty file, another program's
        // database) fails on the first statement this way.
        if (messaggio &&
            (std::strncmp(messaggio, "no such table", 13) == 0 || std::strncmp(messaggio, "no such column", 14) == 0))
            return u"Il database non ha la struttura prevista da Nembrola."_s;
        return u"Errore del database."_s;
    default:
        return u"Errore del database."_s;
    }
}

Errore creaErrore(sqlite3* db, int codice, const QString& percorso)
{
    int esteso = codice;
    // The connection knows the extended code of its last failure; prefer it when it is the same error.
    if (db && (sqlite3_extended_errcode(db) & 0xff) == (codice & 0xff))
        esteso = sqlite3_extended_errcode(db);
    const char* messaggio = db ? sqlite3_errmsg(db) : sqlite3_errstr(codice);
    return Errore(esteso, descrizioneErrore(esteso, messaggio, percorso) % u" (" % QString::fromUtf8(messaggio) % u')',
                  u"SQLite"_s);
}

inline unsigned unita(char c)
{
    return static_cast<unsigned char>(c);
}
inline unsigned unita(char16_t c)
{
    return c;
}

// Reads `n` decimal digits at `p`; -1 when one of them is not a digit.
template <typename C> int cifre(const C* p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned d = unita(p[i]) - '0';
        if (d > 9)
            return -1;
        v = v * 10 + int(d);
    }
    return v;
}

// Hand-written because a list of a million subscribers parses a million dates: accepts
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.fff]]" and the same with "T" in place of the blank.
template <typename C> QDateTime leggiData(const C* p, qsizetype n)
{
    if (n < 10 || unita(p[4]) != '-' || unita(p[7]) != '-')
        return {};
    const int anno = cifre(p, 4), mese = cifre(p + 5, 2), giorno = cifre(p + 8, 2);
    if (anno < 0 || mese < 0 || giorno < 0 || !QDate::isValid(anno, mese, giorno))
        return {};
    int ore = 0, minuti = 0, secondi = 0, ms = 0;
    if (n > 10) {
        if ((unita(p[10]) != ' ' && unita(p[10]) != 'T') || n < 16 || unita(p[13]) != ':')
            return {};
        ore = cifre(p + 11, 2);
        minuti = cifre(p + 14, 2);
        qsizetype i = 16;
        if (i < n) {
            if (unita(p[i]) != ':' || n < 19)
                return {};
            secondi = cifre(p + 17, 2);
            i = 19;
        }
        if (i < n) {
            if (unita(p[i]) != '.' || i + 1 == n)
                return {};
            int scala = 100;
            for (++i; i < n; ++i, scala /= 10) {
                const unsigned d = unita(p[i]) - '0';
                if (d > 9)
                    return {};
                ms += int(d) * scala;
            }
        }
        if (ore < 0 || minuti < 0 || secondi < 0 || !QTime::isValid(ore, minuti, secondi, ms))
            return {};
    }
    return QDateTime(QDate(anno, mese, giorno), QTime(ore, minuti, secondi, ms), Qt::UTC);
}

constexpr int LunghezzaData = 19;

// Writes the stored form of `data` into `testo`; false for a date the column cannot hold.
bool scriviData(const QDateTime& data, char (&testo)[LunghezzaData])
{
    if (!data.isValid())
        return false;
    int anno = 0, mese = 0, giorno = 0;
    data.date().getDate(&anno, &mese, &giorno);
    if (anno < 1 || anno > 9999)
        return false;
    const QTime ora = data.time();
    auto metti = [&testo](int posizione, int valore, int cifre) {
        for (int i = cifre - 1; i >= 0; --i, valore /= 10)
            testo[posizione + i] = char('0' + valore % 10);
    };
    metti(0, anno, 4);
    testo[4] = '-';
    metti(5, mese, 2);
    testo[7] = '-';
    metti(8, giorno, 2);
    testo[10] = ' ';
    metti(11, ora.hour(), 2);
    testo[13] = ':';
    metti(14, ora.minute(), 2);
    testo[16] = ':';
    metti(17, ora.second(), 2);
    return true;
}

} // namespace

// ---- Connessione ----

Connessione::Connessione(const QString& percorso, Modo modo) : m_percorso(PercorsoPulito(percorso))
{
    // SQLite takes an empty name for a private temporary database: never what a caller meant.
    if (m_percorso.isEmpty())
        throw Errore(SQLITE_CANTOPEN, u"Impossibile aprire il database: percorso non indicato."_s, u"SQLite"_s);
    // NOMUTEX: a connection never leaves the thread that opened it, and the per-call locking
    // is a large share of the cost of reading a long list.
    int flag = SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX;
    if (modo == Modo::Crea)
        flag |= SQLITE_OPEN_CREATE;
    const QByteArray nome = m_percorso.toUtf8();
    const int rc = sqlite3_open_v2(nome.constData(), &m_db, flag, nullptr);
    if (rc != SQLITE_OK) {
        // The destructor does not run for a failed constructor: release the handle here.
        Errore errore = creaErrore(m_db, rc, m_percorso);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw errore;
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, AttesaBloccoPredefinita);
}

Connessione::~Connessione()
{
    for (const Riusata& r : m_riusate)
        sqlite3_finalize(r.stmt);
    sqlite3_close_v2(m_db);
}

Istruzione Connessione::prepara(const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql, -1, 0, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        lanciaErrore(rc);
    }
    if (!stmt)
        lanciaErrore(SQLITE_MISUSE); // empty statement text
    return Istruzione(*this, stmt);
}

Istruzione Connessione::preparaRiusata(const char* sql)
{
    for (Riusata& r : m_riusate) {
        if (r.testo != sql)
            continue;
        if (r.inUso)
            return prepara(sql); // the same text nested inside itself: a private copy for the inner use
        r.inUso = true;
        return Istruzione(*this, r.stmt, Istruzione::Prestito::Si);
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        lanciaErrore(rc);
    }
    if (!stmt)
        lanciaErrore(SQLITE_MISUSE);
    m_riusate.push_back({std::string(sql), stmt, true});
    return Istruzione(*this, stmt, Istruzione::Prestito::Si);
}

void Connessione::restituisci(sqlite3_stmt* stmt) noexcept
{
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (Riusata& r : m_riusate) {
        if (r.stmt == stmt)
            r.inUso = false;
    }
}

void Connessione::esegui(const char* sql)
{
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        lanciaErrore(rc);
}

qint64 Connessione::righeModificate() const
{
    return sqlite3_changes64(m_db);
}

qint64 Connessione::ultimoId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

void Connessione::tempoAttesaBlocco(int millisecondi)
{
    sqlite3_busy_timeout(m_db, millisecondi);
}

void Connessione::lanciaErrore(int codice) const
{
    throw creaErrore(m_db, codice, m_percorso);
}

// ---- Istruzione ----

Istruzione::~Istruzione()
{
    if (!m_stmt)
        return;
    if (m_prestata)
        m_connessione->restituisci(m_stmt);
    else
        sqlite3_finalize(m_stmt);
}

Istruzione::Istruzione(Istruzione&& altra) noexcept
    : m_connessione(altra.m_connessione), m_stmt(altra.m_stmt), m_prestata(altra.m_prestata),
      m_colonneData(std::move(altra.m_colonneData))
{
    altra.m_stmt = nullptr;
}

Istruzione& Istruzione::lega(int indice, const QString& testo)
{
    // A null QString is bound as empty text, as an empty field holds "" and not null.
    const QByteArray utf8 = testo.toUtf8();
    const int rc = sqlite3_bind_text(m_stmt, indice, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        m_connessione->lanciaErrore(rc);
    return *this;
}

Istruzione& Istruzione::legaBlob(int indice, const QByteArray& byte)
{
    const int rc = byte.isEmpty() ? sqlite3_bind_zeroblob(m_stmt, indice, 0)
                                  : sqlite3_bind_blob64(m_stmt, indice, byte.constData(), sqlite3_uint64(byte.size()),
                                                        SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        m_connessione->lanciaErrore(rc);
    return *this;
}

Istruzione& Istruzione::lega(int indice, qint64 numero)
{
    const int rc = sqlite3_bind_int64(m_stmt, indice, numero);
    if (rc != SQLITE_OK)
        m_connessione->lanciaErrore(rc);
    return *this;
}

Istruzione& Istruzione::lega(int indice, const QDateTime& data)
{
    char testo[LunghezzaData];
    // A date the column cannot hold goes in as null, which the not-null columns refuse with a clear error.
    if (!scriviData(data, testo))
        return legaNull(indice);
    const int rc = sqlite3_bind_text(m_stmt, indice, testo, LunghezzaData, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        m_connessione->lanciaErrore(rc);
    return *this;
}

Istruzione& Istruzione::legaNull(int indice)
{
    const int rc = sqlite3_bind_null(m_stmt, indice);
    if (rc != SQLITE_OK)
        m_connessione->lanciaErrore(rc);
    return *this;
}

bool Istruzione::passo()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    m_connessione->lanciaErrore(rc);
}

void Istruzione::azzera()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int Istruzione::colonne() const
{
    return sqlite3_column_count(m_stmt);
}

bool Istruzione::colonnaData(int indice) const
{
    if (m_colonneData.empty())
        m_colonneData.assign(size_t(colonne()), -1);
    signed char& tipo = m_colonneData[size_t(indice)];
    if (tipo < 0) {
        const char* dichiarato = sqlite3_column_decltype(m_stmt, indice);
        tipo = dichiarato && (strcasecmp(dichiarato, "DATETIME") == 0 || strcasecmp(dichiarato, "DATE") == 0 ||
                              strcasecmp(dichiarato, "TIMESTAMP") == 0);
    }
    return tipo == 1;
}

QVariant Istruzione::valore(int indice) const
{
    switch (sqlite3_column_type(m_stmt, indice)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(m_stmt, indice)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, indice));
    case SQLITE_TEXT: {
        const char* testo = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, indice));
        const int byte = sqlite3_column_bytes(m_stmt, indice);
        if (colonnaData(indice)) {
            QDateTime data = leggiData(testo, byte);
            if (data.isValid())
                return QVariant(std::move(data));
        }
        return QVariant(QString::fromUtf8(testo, byte));
    }
    default: {
        const void* dati = sqlite3_column_blob(m_stmt, indice);
        return QVariant(QByteArray(static_cast<const char*>(dati), sqlite3_column_bytes(m_stmt, indice)));
    }
    }
}

QByteArrayView Istruzione::testoUtf8(int indice) const
{
    if (sqlite3_column_type(m_stmt, indice) != SQLITE_TEXT)
        return {};
    const char* testo = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, indice));
    return QByteArrayView(testo, sqlite3_column_bytes(m_stmt, indice));
}

bool Connessione::inTransazione() const
{
    return sqlite3_get_autocommit(m_db) == 0;
}

// ---- Transazione ----

Transazione::Transazione(Connessione& c, Tipo tipo) : m_c(c)
{
    switch (tipo) {
    case Tipo::Lettura:
        m_c.esegui("BEGIN");
        break;
    case Tipo::Scrittura:
        m_c.esegui("BEGIN IMMEDIATE");
        break;
    case Tipo::Esclusiva:
        m_c.esegui("BEGIN EXCLUSIVE");
        break;
    }
}

Transazione::~Transazione()
{
    // Never throws: a rollback that fails leaves nothing behind once the connection closes.
    if (aperta())
        sqlite3_exec(m_c.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transazione::conferma()
{
    m_c.esegui("COMMIT");
    m_chiusa = true;
}

// ---- Dates and paths ----

QString TestoData(const QDateTime& data)
{
    char testo[LunghezzaData];
    if (!scriviData(data, testo))
        return {};
    return QString::fromLatin1(testo, LunghezzaData);
}

QDateTime LeggiData(QStringView testo)
{
    return leggiData(testo.utf16(), testo.size());
}

QDateTime DataZero()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
}

QDateTime DataCella(const QVariant& cella)
{
    // Read in place rather than through toDateTime(): the list reads a million of them when it sorts.
    return cella.typeId() == QMetaType::QDateTime ? *static_cast<const QDateTime*>(cella.constData()) : DataZero();
}

QString PercorsoPulito(const QString& percorso)
{
    qsizetype inizio = 0, fine = percorso.size();
    while (inizio < fine && percorso.at(inizio) == u' ')
        ++inizio;
    while (fine > inizio && percorso.at(fine - 1) == u' ')
        --fine;
    return percorso.mid(inizio, fine - inizio);
}
