#pragma once

#include <QString>

// The right to work on a data folder. Every program that opens the folder's dati.mdb holds a shared
// lock on "dati.mdb.lock" beside it for as long as it works there, so that several copies (the window
// program, the command line) can work on the same list at once: SQLite's own locking keeps their
// writes whole. Only the compaction needs the folder to itself, because it replaces dati.mdb with a
// new file: a copy that still had the old file open would go on writing into it, and its writes would
// be lost. The system drops the lock when a program ends, however it ends.
// Where the folder cannot hold the lock (read-only media, a file system without locks) the program
// works without it, as a single copy would: SQLite's own in-use test still guards the compaction.
class UsoCartella
{
public:
    static constexpr int AttesaPredefinita = 30000; // ms: long enough for a compaction of a large list

    // Takes the shared lock, waiting up to `attesaMs` while another copy has the folder to itself.
    // Throws Errore 70 when the wait runs out.
    explicit UsoCartella(const QString& percorsoDatabase, int attesaMs = AttesaPredefinita);
    ~UsoCartella();

    UsoCartella(const UsoCartella&) = delete;
    UsoCartella& operator=(const UsoCartella&) = delete;

    // Takes the folder for this program alone, at once if it can: false when another copy works on it
    // (the shared lock is then held again).
    bool prendiEsclusivo();
    // From the folder alone back to the shared lock.
    void tornaCondiviso();

private:
    void senzaBlocco();
    int m_fd = -1; // -1: working without the lock
};
