/*
 * Turns failures of different origins into one error type with Italian text. Handlers pass a
 * caught exception to ErroreDaEccezione and get an Errore by value, while file code words an errno
 * with TestoErroreFile.
 */
#include "util/errore.h"

#include <cerrno>
#include <cstring>
#include <new>

using namespace Qt::StringLiterals;

// The text for what() is built from the members, not from the parameters, which have been moved
// from by then. This relies on m_testo being declared last, as members are initialized in
// declaration order.
Errore::Errore(int numero, QString descrizione, QString sorgente)
    : m_numero(numero), m_descrizione(std::move(descrizione)), m_sorgente(std::move(sorgente)),
      m_testo(QString(QString::number(m_numero) + u": " + m_descrizione).toUtf8())
{}

QString Errore::sorgenteProgramma()
{
    return QStringLiteral("Nembrola");
}

// Rethrows the exception to find its type, so the pointer must not be null. The handlers go from
// specific to general: Errore and bad_alloc both derive from std::exception and would otherwise be
// caught as internal errors.
Errore ErroreDaEccezione(const std::exception_ptr& eccezione)
{
    try {
        std::rethrow_exception(eccezione);
    } catch (const Errore& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return Errore(NumeroErrore::MemoriaInsufficiente, u"Memoria insufficiente"_s);
    } catch (const std::exception& e) {
        return Errore(NumeroErrore::ErroreInterno, u"Errore interno: "_s + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return Errore(NumeroErrore::ErroreInterno, u"Errore interno"_s);
    }
}

QString TestoErroreFile(int numeroErrno)
{
    switch (numeroErrno) {
    case ENOENT:
        return u"il file o la cartella non esiste"_s;
    case ENOTDIR:
        return u"una parte del percorso non è una cartella"_s;
    case EACCES:
    case EPERM:
        return u"accesso negato"_s;
    case EISDIR:
        return u"è una cartella, non un file"_s;
    case ENOSPC:
    case EDQUOT:
        return u"disco pieno"_s;
    case EROFS:
        return u"il disco è in sola lettura"_s;
    case ENAMETOOLONG:
        return u"nome troppo lungo"_s;
    case ELOOP:
        return u"troppi collegamenti simbolici nel percorso"_s;
    case EMFILE:
    case ENFILE:
        return u"troppi file aperti"_s;
    case EIO:
        return u"errore di lettura o scrittura sul disco"_s;
    case EBUSY:
    case ETXTBSY:
        return u"il file è in uso"_s;
    default:
        return u"errore di sistema "_s + QString::number(numeroErrno) + u" ("_s +
               QString::fromLocal8Bit(std::strerror(numeroErrno)) + u')';
    }
}
