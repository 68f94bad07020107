// A library for LD_PRELOAD that stops a program dead in the middle of its work on the disk, the way a
// crash would: what it had handed to the system stays, nothing more happens.
//
// It counts the calls that change files: open with O_CREAT or O_TRUNC, creat, write to a regular file,
// pwrite, ftruncate, truncate, fsync, fdatasync, rename, unlink, in all their variants.
//   NEMBROLA_ARRESTO_A=N        raises SIGKILL just before counted call number N (from 1); the call never runs.
//   NEMBROLA_ARRESTO_ELENCO=F   at exit, writes to F one line per counted call, in order: "name<TAB>file".
//                               The number of lines is the range of N for that run. At a kill the list
//                               is written too, ending with the call that did not run and "SIGKILL".
// Calls that glibc makes inside itself (stdio's fopen and fwrite, remove) do not go through here.
//
// No Qt and no C++ library beyond the language: it runs inside another program's every write.

#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

extern "C" {
int __open_2(const char* percorso, int flag);
int __open64_2(const char* percorso, int flag);
int __openat_2(int cartella, const char* percorso, int flag);
int __openat64_2(int cartella, const char* percorso, int flag);
}

namespace {

std::atomic<long> g_contate{0};

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
char* g_testo = nullptr; // the lines of the list, kept until exit
size_t g_lunghezza = 0;
size_t g_capacita = 0;

template <typename F> F reale(const char* nome)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, nome));
}

struct Richiesta
{
    long arresto = -1; // the call to stop before; -1: never
    const char* elenco = nullptr;
};

// Read at the first call rather than in a constructor: the libraries' own constructors may write first.
const Richiesta& richiesta()
{
    static const Richiesta r = [] {
        Richiesta letta;
        if (const char* n = getenv("NEMBROLA_ARRESTO_A"); n && *n)
            letta.arresto = atol(n);
        if (const char* f = getenv("NEMBROLA_ARRESTO_ELENCO"); f && *f)
            letta.elenco = strdup(f);
        return letta;
    }();
    return r;
}

void aggiungi(const char* testo, size_t n)
{
    if (g_lunghezza + n > g_capacita) {
        size_t capacita = g_capacita ? g_capacita * 2 : 65536;
        while (capacita < g_lunghezza + n)
            capacita *= 2;
        char* nuovo = static_cast<char*>(realloc(g_testo, capacita));
        if (!nuovo)
            return;
        g_testo = nuovo;
        g_capacita = capacita;
    }
    memcpy(g_testo + g_lunghezza, testo, n);
    g_lunghezza += n;
}

void annota(const char* chiamata, const char* file)
{
    pthread_mutex_lock(&g_mutex);
    aggiungi(chiamata, strlen(chiamata));
    aggiungi("\t", 1);
    if (file)
        aggiungi(file, strlen(file));
    aggiungi("\n", 1);
    pthread_mutex_unlock(&g_mutex);
}

// The name of the file behind a descriptor, for the list.
void annotaFd(const char* chiamata, int fd)
{
    if (!richiesta().elenco)
        return;
    char collegamento[64];
    snprintf(collegamento, sizeof collegamento, "/proc/self/fd/%d", fd);
    char file[4096];
    const ssize_t n = readlink(collegamento, file, sizeof file - 1);
    file[n > 0 ? n : 0] = '\0';
    annota(chiamata, file);
}

void annotaPercorso(const char* chiamata, int cartella, const char* percorso)
{
    if (!richiesta().elenco)
        return;
    if (cartella == AT_FDCWD || (percorso && percorso[0] == '/')) {
        annota(chiamata, percorso);
        return;
    }
    char collegamento[64];
    snprintf(collegamento, sizeof collegamento, "/proc/self/fd/%d", cartella);
    char file[4096];
    const ssize_t n = readlink(collegamento, file, sizeof file - 1);
    snprintf(file + (n > 0 ? n : 0), sizeof file - size_t(n > 0 ? n : 0), "/%s", percorso ? percorso : "");
    annota(chiamata, file);
}

bool fileRegolare(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool cambiaFile(int flag)
{
    return (flag & (O_CREAT | O_TRUNC)) != 0 || (flag & O_TMPFILE) == O_TMPFILE;
}

bool conModo(int flag)
{
    return (flag & O_CREAT) != 0 || (flag & O_TMPFILE) == O_TMPFILE;
}

void scriviElenco()
{
    using Apri = int (*)(const char*, int, ...);
    using Scrivi = ssize_t (*)(int, const void*, size_t);
    // Straight to the system, so that writing the list is not counted in it.
    const int fd = reale<Apri>("open")(richiesta().elenco, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    pthread_mutex_lock(&g_mutex);
    size_t scritti = 0;
    while (scritti < g_lunghezza) {
        const ssize_t n = reale<Scrivi>("write")(fd, g_testo + scritti, g_lunghezza - scritti);
        if (n <= 0)
            break;
        scritti += size_t(n);
    }
    pthread_mutex_unlock(&g_mutex);
    close(fd);
}

__attribute__((destructor)) void finisci()
{
    if (richiesta().elenco)
        scriviElenco();
}

// One more call that changes a file: the end of the program when it is the one asked for. The list,
// written then, ends with the call that did not run and a line "SIGKILL".
void conta()
{
    const long n = g_contate.fetch_add(1) + 1;
    if (n != richiesta().arresto)
        return;
    if (richiesta().elenco) {
        annota("SIGKILL", nullptr);
        scriviElenco();
    }
    kill(getpid(), SIGKILL);
    for (;;)
        pause();
}

void contaFd(const char* chiamata, int fd)
{
    annotaFd(chiamata, fd);
    conta();
}

void contaPercorso(const char* chiamata, int cartella, const char* percorso)
{
    annotaPercorso(chiamata, cartella, percorso);
    conta();
}

} // namespace

extern "C" {

#define NEMBROLA_APRI(nome)                                                                                            \
    int nome(const char* percorso, int flag, ...)                                                                      \
    {                                                                                                                  \
        mode_t modo = 0;                                                                                               \
        if (conModo(flag)) {                                                                                           \
            va_list argomenti;                                                                                         \
            va_start(argomenti, flag);                                                                                 \
            modo = va_arg(argomenti, mode_t);                                                                          \
            va_end(argomenti);                                                                                         \
        }                                                                                                              \
        if (cambiaFile(flag))                                                                                          \
            contaPercorso(#nome, AT_FDCWD, percorso);                                                                  \
        static const auto chiama = reale<int (*)(const char*, int, ...)>(#nome);                                       \
        return chiama(percorso, flag, modo);                                                                           \
    }

#define NEMBROLA_APRI_IN(nome)                                                                                         \
    int nome(int cartella, const char* percorso, int flag, ...)                                                        \
    {                                                                                                                  \
        mode_t modo = 0;                                                                                               \
        if (conModo(flag)) {                                                                                           \
            va_list argomenti;                                                                                         \
            va_start(argomenti, flag);                                                                                 \
            modo = va_arg(argomenti, mode_t);                                                                          \
            va_end(argomenti);                                                                                         \
        }                                                                                                              \
        if (cambiaFile(flag))                                                                                          \
            contaPercorso(#nome, cartella, percorso);                                                                  \
        static const auto chiama = reale<int (*)(int, const char*, int, ...)>(#nome);                                  \
        return chiama(cartella, percorso, flag, modo);                                                                 \
    }

NEMBROLA_APRI(open)
NEMBROLA_APRI(open64)
NEMBROLA_APRI_IN(openat)
NEMBROLA_APRI_IN(openat64)

#undef NEMBROLA_APRI
#undef NEMBROLA_APRI_IN

// The checked variants that _FORTIFY_SOURCE builds call when no mode is given.
int __open_2(const char* percorso, int flag)
{
    if (cambiaFile(flag))
        contaPercorso("__open_2", AT_FDCWD, percorso);
    static const auto chiama = reale<int (*)(const char*, int)>("__open_2");
    return chiama(percorso, flag);
}

int __open64_2(const char* percorso, int flag)
{
    if (cambiaFile(flag))
        contaPercorso("__open64_2", AT_FDCWD, percorso);
    static const auto chiama = reale<int (*)(const char*, int)>("__open64_2");
    return chiama(percorso, flag);
}

int __openat_2(int cartella, const char* percorso, int flag)
{
    if (cambiaFile(flag))
        contaPercorso("__openat_2", cartella, percorso);
    static const auto chiama = reale<int (*)(int, const char*, int)>("__openat_2");
    return chiama(cartella, percorso, flag);
}

int __openat64_2(int cartella, const char* percorso, int flag)
{
    if (cambiaFile(flag))
        contaPercorso("__openat64_2", cartella, percorso);
    static const auto chiama = reale<int (*)(int, const char*, int)>("__openat64_2");
    return chiama(cartella, percorso, flag);
}

int creat(const char* percorso, mode_t modo)
{
    contaPercorso("creat", AT_FDCWD, percorso);
    static const auto chiama = reale<int (*)(const char*, mode_t)>("creat");
    return chiama(percorso, modo);
}

int creat64(const char* percorso, mode_t modo)
{
    contaPercorso("creat64", AT_FDCWD, percorso);
    static const auto chiama = reale<int (*)(const char*, mode_t)>("creat64");
    return chiama(percorso, modo);
}

ssize_t write(int fd, const void* dati, size_t n)
{
    // Terminals, pipes and sockets are not files: a send writes to its server all the time.
    if (fileRegolare(fd))
        contaFd("write", fd);
    static const auto chiama = reale<ssize_t (*)(int, const void*, size_t)>("write");
    return chiama(fd, dati, n);
}

ssize_t writev(int fd, const struct iovec* blocchi, int n)
{
    if (fileRegolare(fd))
        contaFd("writev", fd);
    static const auto chiama = reale<ssize_t (*)(int, const struct iovec*, int)>("writev");
    return chiama(fd, blocchi, n);
}

ssize_t pwrite(int fd, const void* dati, size_t n, off_t posizione)
{
    contaFd("pwrite", fd);
    static const auto chiama = reale<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return chiama(fd, dati, n, posizione);
}

ssize_t pwrite64(int fd, const void* dati, size_t n, off64_t posizione)
{
    contaFd("pwrite64", fd);
    static const auto chiama = reale<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return chiama(fd, dati, n, posizione);
}

int ftruncate(int fd, off_t lunghezza)
{
    contaFd("ftruncate", fd);
    static const auto chiama = reale<int (*)(int, off_t)>("ftruncate");
    return chiama(fd, lunghezza);
}

int ftruncate64(int fd, off64_t lunghezza)
{
    contaFd("ftruncate64", fd);
    static const auto chiama = reale<int (*)(int, off64_t)>("ftruncate64");
    return chiama(fd, lunghezza);
}

int truncate(const char* percorso, off_t lunghezza)
{
    contaPercorso("truncate", AT_FDCWD, percorso);
    static const auto chiama = reale<int (*)(const char*, off_t)>("truncate");
    return chiama(percorso, lunghezza);
}

int truncate64(const char* percorso, off64_t lunghezza)
{
    contaPercorso("truncate64", AT_FDCWD, percorso);
    static const auto chiama = reale<int (*)(const char*, off64_t)>("truncate64");
    return chiama(percorso, lunghezza);
}

int fsync(int fd)
{
    contaFd("fsync", fd);
    static const auto chiama = reale<int (*)(int)>("fsync");
    return chiama(fd);
}

int fdatasync(int fd)
{
    contaFd("fdatasync", fd);
    static const auto chiama = reale<int (*)(int)>("fdatasync");
    return chiama(fd);
}

int rename(const char* da, const char* a)
{
    contaPercorso("rename", AT_FDCWD, a);
    static const auto chiama = reale<int (*)(const char*, const char*)>("rename");
    return chiama(da, a);
}

int renameat(int cartellaDa, const char* da, int cartellaA, const char* a)
{
    contaPercorso("renameat", cartellaA, a);
    static const auto chiama = reale<int (*)(int, const char*, int, const char*)>("renameat");
    return chiama(cartellaDa, da, cartellaA, a);
}

int renameat2(int cartellaDa, const char* da, int cartellaA, const char* a, unsigned int flag)
{
    contaPercorso("renameat2", cartellaA, a);
    static const auto chiama = reale<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return chiama(cartellaDa, da, cartellaA, a, flag);
}

int unlink(const char* percorso)
{
    contaPercorso("unlink", AT_FDCWD, percorso);
    static const auto chiama = reale<int (*)(const char*)>("unlink");
    return chiama(percorso);
}

int unlinkat(int cartella, const char* percorso, int flag)
{
    contaPercorso("unlinkat", cartella, percorso);
    static const auto chiama = reale<int (*)(int, const char*, int)>("unlinkat");
    return chiama(cartella, percorso, flag);
}

} // extern "C"
