#include "store/invii/bloccoinvio.h"

#include "util/filesistema.h"

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

int apri(const QString& percorsoDatabase)
{
    return ApriFilePrivato(percorsoDatabase + u".invii"_s, O_RDWR);
}

// Open-file-description locks: they belong to this descriptor alone, so that closing another descriptor
// of the file in this process does not drop them, and they conflict with every other descriptor.
flock byte(qint64 idInvio, short tipo)
{
    flock b{};
    b.l_type = tipo;
    b.l_whence = SEEK_SET;
    b.l_start = off_t(idInvio);
    b.l_len = 1;
    return b;
}

} // namespace

BloccoInvio::BloccoInvio(const QString& percorsoDatabase, qint64 idInvio) : m_fd(apri(percorsoDatabase))
{
    flock b = byte(idInvio, F_WRLCK);
    if (m_fd >= 0 && ::fcntl(m_fd, F_OFD_SETLK, &b) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

BloccoInvio::~BloccoInvio()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool BloccoInvio::InCorsoAltrove(const QString& percorsoDatabase, qint64 idInvio)
{
    const int fd = apri(percorsoDatabase);
    if (fd < 0)
        return false;
    flock b = byte(idInvio, F_WRLCK);
    const bool inCorso = ::fcntl(fd, F_OFD_GETLK, &b) == 0 && b.l_type != F_UNLCK;
    ::close(fd);
    return inCorso;
}
