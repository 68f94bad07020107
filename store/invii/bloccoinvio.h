#pragma once

#include <QString>

// A send going on, as every copy of the program on the folder sees it: the copy that sends holds a lock on
// one byte, the send's number, of "dati.mdb.invii" beside the database. The system drops it when that copy
// ends, however it ends, so a send found "in corso" in the record without its lock is one that was cut short.
// Where the folder cannot hold locks, no send is seen as going on elsewhere.
class BloccoInvio
{
public:
    BloccoInvio(const QString& percorsoDatabase, qint64 idInvio);
    ~BloccoInvio();
    BloccoInvio(const BloccoInvio&) = delete;
    BloccoInvio& operator=(const BloccoInvio&) = delete;

    // True when another copy of the program is carrying send `idInvio` on now.
    static bool InCorsoAltrove(const QString& percorsoDatabase, qint64 idInvio);

private:
    int m_fd = -1;
};
