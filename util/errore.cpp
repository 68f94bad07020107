#include "util/errore.h"

Errore::Errore(int numero, QString descrizione, QString sorgente)
    : m_numero(numero), m_descrizione(std::move(descrizione)), m_sorgente(std::move(sorgente)),
      m_testo(QString(QString::number(m_numero) + u": " + m_descrizione).toUtf8())
{}

QString Errore::sorgenteProgramma()
{
    return QStringLiteral("Nembrola");
}
