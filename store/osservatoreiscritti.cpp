#include "store/osservatoreiscritti.h"

#include "store/connessione.h"
#include "store/moddatabase.h"
#include "util/errore.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// The file at the path now, as the system tells one file from another; 0 when there is none.
quint64 identitaFile(const QString& percorso)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(percorso).constData(), &info) != 0)
        return 0;
    return (quint64(info.st_dev) << 40) ^ quint64(info.st_ino);
}

} // namespace

OsservatoreIscritti::OsservatoreIscritti(QString percorsoDatabase) : m_percorso(PercorsoPulito(percorsoDatabase)) {}

OsservatoreIscritti::~OsservatoreIscritti() = default;

std::optional<qint64> OsservatoreIscritti::modifiche()
{
    try {
        const quint64 file = identitaFile(m_percorso);
        if (file == 0)
            return std::nullopt;
        if (!m_connessione || file != m_file) {
            m_connessione.reset();
            m_versioneDati = -1;
            m_connessione = std::make_unique<Connessione>(m_percorso);
            // A look never waits for a writer: the next one will do.
            m_connessione->tempoAttesaBlocco(0);
            m_file = file;
        }
        Istruzione versione = m_connessione->preparaRiusata("PRAGMA data_version");
        const qint64 versioneDati = versione.passo() ? versione.valore(0).toLongLong() : -1;
        if (versioneDati != m_versioneDati || !m_ultime) {
            m_ultime = modDataBase::ModificheIscritti(*m_connessione);
            m_versioneDati = versioneDati;
        }
        return m_ultime;
    } catch (const Errore&) {
        m_connessione.reset();
        m_ultime.reset();
        return std::nullopt;
    }
}

void OsservatoreIscritti::segnaLetti()
{
    m_ultime.reset(); // read the count itself, whatever data_version says
    m_letti = modifiche();
}

bool OsservatoreIscritti::cambiati()
{
    const std::optional<qint64> numero = modifiche();
    // A list read while the count could not be: read it again once the count can be.
    return numero && numero != m_letti;
}
