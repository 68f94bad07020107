/*
 * Opens files through system calls, so that errno stays available, and narrows permissions on data
 * files and folders. Changes of mode are limited to what the effective user owns, and a failed
 * change is not reported.
 */
#include "util/filesistema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

bool nostro(const struct stat& info)
{
    return info.st_uid == ::geteuid();
}

// Both sides are resolved through symbolic links before comparing. If the program's path cannot be
// resolved the answer is false.
bool cartellaDelProgramma(const QString& cartella)
{
    const QString programma = QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
    return !programma.isEmpty() && QFileInfo(programma).absolutePath() == QFileInfo(cartella).canonicalFilePath();
}

} // namespace

int ApriInLettura(QFile& file, const QString& percorso)
{
    const int fd = ::open(QFile::encodeName(percorso).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat info = {};
    // Linux lets a folder be opened read-only, so without this check the failure would surface
    // only at the first read.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    // On success the QFile owns the descriptor and closes it.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return EIO;
    }
    return 0;
}

int ApriFilePrivato(const QString& percorso, int flag)
{
    const int fd = ::open(QFile::encodeName(percorso).constData(), flag | O_CREAT | O_CLOEXEC, ModoFilePrivato);
    if (fd < 0)
        return -1;
    struct stat info = {};
    // The mode given to open is reduced by the umask and ignored for an existing file, hence this
    // second step. It works on the descriptor, so it reaches the very file that was opened.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && nostro(info) && (info.st_mode & 07777) != ModoFilePrivato)
        ::fchmod(fd, ModoFilePrivato);
    return fd;
}

void RendiPrivato(const QString& percorso, unsigned modo)
{
    const QByteArray nome = QFile::encodeName(percorso);
    struct stat info = {};
    if (::stat(nome.constData(), &info) == 0 && nostro(info) && (info.st_mode & 07777) != modo)
        ::chmod(nome.constData(), modo);
}

void PreparaCartellaPrivata(const QString& cartella)
{
    // Also drops a trailing slash, without which the parent computed below would be the folder
    // itself.
    const QString assoluta = QDir(cartella).absolutePath();
    const QByteArray nome = QFile::encodeName(assoluta);
    struct stat info = {};
    if (::stat(nome.constData(), &info) != 0) {
        QDir().mkpath(QFileInfo(assoluta).absolutePath());
        // chmod too: the umask may have taken rights from the owner as well.
        if (::mkdir(nome.constData(), ModoCartellaPrivata) == 0)
            ::chmod(nome.constData(), ModoCartellaPrivata);
        return;
    }
    // Past these exclusions, 0755 becomes 0700 and 02750 becomes 02700: the owner gets full rights
    // and the setgid bit survives.
    if (!S_ISDIR(info.st_mode) || !nostro(info) || (info.st_mode & S_ISVTX) || (info.st_mode & 0077) == 0 ||
        cartellaDelProgramma(assoluta))
        return;
    ::chmod(nome.constData(), (info.st_mode & 07700) | ModoCartellaPrivata);
}
