#include "util/errore.h"

#include <new>

using namespace Qt::StringLiterals;

Errore::Errore(int numero, QString descrizione, QString sorgente)
    : m_numero(numero), m_descrizione(std::move(descrizione)), m_sorgente(std::move(sorgente)),
      m_testo(QString(QString::number(m_numero) + u": " + m_descrizione).toUtf8())
{}

QString Errore::sorgenteProgramma()
{
    return QStringLiteral("Nembrola");
}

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
