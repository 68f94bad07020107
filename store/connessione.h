#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A small RAII layer over SQLite's C API. Every failure becomes an Errore carrying SQLite's
// extended code and an Italian description followed by SQLite's own message.

class Istruzione;

class Connessione
{
public:
    enum class Modo { Esistente, Crea };
    // Opens the database at `percorso` (leading and trailing blanks removed). Modo::Esistente
    // fails on a missing file instead of creating an empty one.
    explicit Connessione(const QString& percorso, Modo modo = Modo::Esistente);
    ~Connessione();
    Connessione(const Connessione&) = delete;
    Connessione& operator=(const Connessione&) = delete;

    Istruzione prepara(const char* sql);
    // Like prepara, but the compiled statement stays with the connection and is reused by the
    // next call with the same text: for statements run once per record over many records.
    // The statement is reset when the returned Istruzione goes out of scope.
    Istruzione preparaRiusata(const char* sql);
    void esegui(const char* sql);
    qint64 righeModificate() const;
    qint64 ultimoId() const;
    void tempoAttesaBlocco(int millisecondi);
    // True while a transaction is open; SQLite may have rolled one back on its own after an I/O error.
    bool inTransazione() const;

    [[noreturn]] void lanciaErrore(int codice) const;

private:
    friend class Istruzione;
    friend class Transazione;
    void restituisci(sqlite3_stmt* stmt) noexcept;

    struct Riusata
    {
        std::string testo;
        sqlite3_stmt* stmt;
        bool inUso;
    };

    sqlite3* m_db = nullptr;
    QString m_percorso;
    std::vector<Riusata> m_riusate;
};

class Istruzione
{
public:
    Istruzione(Connessione& connessione, sqlite3_stmt* stmt) : m_connessione(&connessione), m_stmt(stmt) {}
    ~Istruzione();
    Istruzione(Istruzione&& altra) noexcept;
    Istruzione& operator=(Istruzione&&) = delete;
    Istruzione(const Istruzione&) = delete;

    // Parameters are numbered from 1, as in SQLite.
    Istruzione& lega(int indice, const QString& testo);
    Istruzione& lega(int indice, qint64 numero);
    Istruzione& lega(int indice, const QDateTime& data); // stored as "YYYY-MM-DD HH:MM:SS"
    Istruzione& legaNull(int indice);
    // Bytes as a BLOB; empty bytes are an empty BLOB, not null.
    Istruzione& legaBlob(int indice, const QByteArray& byte);

    // Runs one step; true while a row is available.
    bool passo();
    // Resets the statement so that it can be bound and run again.
    void azzera();

    int colonne() const;
    // The typed value of column `indice` of the current row: null, qlonglong, double, QString,
    // or QDateTime for a column declared as a date, QByteArray for a BLOB.
    QVariant valore(int indice) const;
    // The bytes of a text column as SQLite holds them (UTF-8, not checked); empty for any other type.
    // Valid until the next step.
    QByteArrayView testoUtf8(int indice) const;

private:
    friend class Connessione;
    enum class Prestito { No, Si };
    Istruzione(Connessione& connessione, sqlite3_stmt* stmt, Prestito prestito)
        : m_connessione(&connessione), m_stmt(stmt), m_prestata(prestito == Prestito::Si)
    {}
    bool colonnaData(int indice) const;

    Connessione* m_connessione;
    sqlite3_stmt* m_stmt;
    bool m_prestata = false; // borrowed from the connection's reused statements: reset, not finalized
    mutable std::vector<signed char> m_colonneData; // per column: -1 unknown, 0 no, 1 declared as a date
};

// Rolls back unless confirmed, so that an error thrown inside leaves nothing half-written.
class Transazione
{
public:
    enum class Tipo {
        Lettura,   // BEGIN: one consistent view for several reads, no lock until the first read
        Scrittura, // BEGIN IMMEDIATE: the write lock at once, so that a busy database fails before any work
        Esclusiva  // BEGIN EXCLUSIVE: no other connection may even read
    };
    explicit Transazione(Connessione& c, Tipo tipo = Tipo::Scrittura);
    ~Transazione();
    Transazione(const Transazione&) = delete;
    Transazione& operator=(const Transazione&) = delete;
    void conferma();
    // False once confirmed, or when SQLite rolled the transaction back on its own after an I/O error.
    bool aperta() const { return !m_chiusa && m_c.inTransazione(); }

private:
    Connessione& m_c;
    bool m_chiusa = false;
};

// Date-time text as stored: "YYYY-MM-DD HH:MM:SS"; the zero date is 1899-12-30 00:00:00.
QString TestoData(const QDateTime& data);
QDateTime LeggiData(QStringView testo); // invalid QDateTime when the text is not a stored date
QDateTime DataZero();
// The date-time of a cell; a null cell, or one that does not hold a date, reads as the zero date.
QDateTime DataCella(const QVariant& cella);

// A path as every connection uses it: leading and trailing blanks removed.
QString PercorsoPulito(const QString& percorso);
