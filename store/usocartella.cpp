#include "store/usocartella.h"

#include "util/errore.h"
#include "util/filesistema.h"

#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

bool blocca(int fd, int modo)
{
    int esito;
    do
        esito = ::flock(fd, modo);
    while (esito != 0 && errno == EINTR);
    return esito == 0;
}

} // namespace

UsoCartella::UsoCartella(const QString& percorsoDatabase, int attesaMs)
{
    m_fd = ApriFilePrivato(percorsoDatabase + u".lock"_s, O_RDWR);
    if (m_fd < 0)
        return;
    // Polled rather than waited for in the kernel, so that the wait has an end.
    const QDeadlineTimer scadenza(attesaMs);
    while (!blocca(m_fd, LOCK_SH | LOCK_NB)) {
        if (errno != EWOULDBLOCK) {
            senzaBlocco();
            return;
        }
        if (scadenza.hasExpired()) {
            ::close(m_fd);
            throw Errore(NumeroErrore::AccessoNegato,
                         u"La cartella dati è occupata da un'altra copia del programma, che sta compattando il "
                         u"database. Riprovare tra qualche istante."_s);
        }
        QThread::msleep(50);
    }
}

UsoCartella::~UsoCartella()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void UsoCartella::senzaBlocco()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool UsoCartella::prendiEsclusivo()
{
    if (m_fd < 0 || blocca(m_fd, LOCK_EX | LOCK_NB))
        return true;
    // A refused conversion may have dropped the shared lock: take it again.
    tornaCondiviso();
    return false;
}

void UsoCartella::tornaCondiviso()
{
    // Other copies only ever ask for the folder alone without waiting, so this wait is short.
    if (m_fd >= 0)
        blocca(m_fd, LOCK_SH);
}
