#pragma once

#include <QString>

#include <memory>
#include <optional>

class Connessione;

// Tells a window whether the subscribers it shows were changed by someone else: the command line, another
// copy of the program, or another part of this one. It keeps one connection open on the database, so that a
// look costs one PRAGMA while nobody writes (SQLite's data_version changes only when another connection
// commits), and reads the count of the changes to the subscribers only then.
class OsservatoreIscritti
{
public:
    explicit OsservatoreIscritti(QString percorsoDatabase);
    ~OsservatoreIscritti();
    OsservatoreIscritti(const OsservatoreIscritti&) = delete;
    OsservatoreIscritti& operator=(const OsservatoreIscritti&) = delete;

    // The list is about to be read: what it will show counts as seen. Called before the reading, so that a
    // change committed during it is seen by the next look.
    void segnaLetti();
    // True when the subscribers changed since segnaLetti. Never throws: a database that cannot be read now
    // (busy, replaced, missing) says nothing changed, and the next look tries again.
    bool cambiati();

private:
    // The count of the changes, through a connection on the file that is at the path now; nothing when the
    // database cannot be read.
    std::optional<qint64> modifiche();

    QString m_percorso;
    std::unique_ptr<Connessione> m_connessione;
    quint64 m_file = 0; // the device and inode the connection has open: a compaction replaces the file
    qint64 m_versioneDati = -1;
    std::optional<qint64> m_ultime; // the count at the last look
    std::optional<qint64> m_letti;  // the count when the list was read
};
