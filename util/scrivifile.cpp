/*
 * Writes a file by way of a temporary one in the same folder. The constructor settles the real
 * target and creates the temporary file, scrivi gathers bytes and passes them on in large blocks,
 * and conferma must come last to put the result in place. Until then the destructor discards the
 * temporary file. Failures leave through fallisci as exceptions.
 */
#include "util/scrivifile.h"

#include "util/errore.h"
#include "util/filesistema.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype BloccoScrittura = 1 << 20;

} // namespace

ScritturaFile::ScritturaFile(QString destinazione, Accesso accesso) : m_destinazione(std::move(destinazione))
{
    // A link is followed: the file it points to is the one rewritten, as an editor would.
    QString finale = m_destinazione;
    const QFileInfo info(finale);
    if (info.isSymLink() && info.exists())
        finale = info.canonicalFilePath();
    struct stat esistente = {};
    const bool esiste = ::stat(QFile::encodeName(finale).constData(), &esistente) == 0;
    if (esiste && S_ISDIR(esistente.st_mode))
        fallisci(EISDIR);

    // O_EXCL refuses a name already taken, so a clash draws another random name; any other error,
    // or a clash on the 101st try, gives up.
    for (int tentativo = 0; m_fd < 0; ++tentativo) {
        m_provvisorio =
            QFile::encodeName(finale + u'.' + QString::number(QRandomGenerator::global()->generate(), 36) + u".tmp"_s);
        // 0666: the umask makes it the usual mode of a new file; a private one is opened for its owner alone.
        m_fd = accesso == Accesso::Privato
                   ? ApriFilePrivato(QFile::decodeName(m_provvisorio), O_WRONLY | O_EXCL)
                   : ::open(m_provvisorio.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0 && (errno != EEXIST || tentativo == 100)) {
            m_provvisorio.clear();
            fallisci(errno);
        }
    }
    // The rename brings the new file's own mode along, so the old permissions are copied first;
    // 07777 leaves out the file-type bits.
    if (esiste && accesso == Accesso::Predefinito)
        ::fchmod(m_fd, esistente.st_mode & 07777);
    // Set only now, so that errors raised above name the path the caller gave.
    m_destinazione = finale;
}

ScritturaFile::~ScritturaFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_provvisorio.isEmpty())
        ::unlink(m_provvisorio.constData());
}

void ScritturaFile::scrivi(QByteArrayView byte)
{
    m_attesa.append(byte);
    if (m_attesa.size() >= BloccoScrittura)
        svuota();
}

void ScritturaFile::svuota()
{
    qsizetype scritti = 0;
    while (scritti < m_attesa.size()) {
        const ssize_t n = ::write(m_fd, m_attesa.constData() + scritti, size_t(m_attesa.size() - scritti));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is reported as a full disk, otherwise this loop could turn
        // forever.
        if (n <= 0)
            fallisci(n < 0 ? errno : ENOSPC);
        scritti += n;
    }
    m_attesa.clear();
}

void ScritturaFile::conferma()
{
    svuota();
    if (::fsync(m_fd) != 0)
        fallisci(errno);
    // The descriptor is given up before closing, so that the destructor does not close the same
    // number again if this close fails.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        fallisci(errno);
    if (std::rename(m_provvisorio.constData(), QFile::encodeName(m_destinazione).constData()) != 0)
        fallisci(errno);
    // The temporary name no longer exists after the rename; clearing it keeps the destructor from
    // unlinking it.
    m_provvisorio.clear();
}

void ScritturaFile::fallisci(int numeroErrno)
{
    throw Errore(NumeroErrore::AccessoFile,
                 u"Impossibile scrivere il file "_s + m_destinazione + u": "_s + TestoErroreFile(numeroErrno) + u'.');
}

void ScriviFileIntero(const QString& destinazione, const QByteArray& byte, ScritturaFile::Accesso accesso)
{
    ScritturaFile file(destinazione, accesso);
    file.scrivi(byte);
    file.conferma();
}
