#pragma once

#include <sys/fsuid.h>
#include <unistd.h>

// Root reads every file whatever its mode: for the life of this object this thread opens files as
// an ordinary user (the kernel drops the file-access capabilities with the file-system user id).
class ComeUtenteComune
{
public:
    ComeUtenteComune()
    {
        if (geteuid() == 0) {
            setfsuid(65534);
            m_ripristina = true;
        }
    }
    ~ComeUtenteComune()
    {
        if (m_ripristina)
            setfsuid(0);
    }
    bool attivo() const { return geteuid() != 0 || setfsuid(uid_t(-1)) != 0; }

private:
    bool m_ripristina = false;
};
