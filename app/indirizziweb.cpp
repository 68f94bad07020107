/*
 * Builds the addresses of the program's web pages by appending page name and query to `sito`,
 * which must therefore end with a slash.
 */
#include "app/indirizziweb.h"

#include "util/errore.h"

#include <cstdlib>

using namespace Qt::StringLiterals;

QString IndirizzoGuida(const QString& sito)
{
    return sito + u"home/guide.asp"_s;
}

QString IndirizzoBug(const QString& sito, const QString& titolo, const QString& versione)
{
    QString indirizzo = sito + u"bug.asp?prg="_s + titolo + u" v"_s + versione;
    return indirizzo.replace(u' ', u"%20"_s);
}

QString IndirizzoAggiornamento(const QString& sito, int maggiore, int minore, int revisione, const QString& seriale)
{
    bool numero = false;
    const qint64 valore = seriale.trimmed().toLongLong(&numero);
    // Empty, non-numeric and overflowing serials all fail the conversion and end here; surrounding
    // blanks are trimmed first, so " 12 " passes as 12.
    if (!numero)
        throw Errore(NumeroErrore::TipoNonCorrispondente, u"Tipo non corrispondente"_s);
    const qint64 macchina = std::llabs(valore - ScostamentoSeriale);
    return sito + u"dravo.asp?ver="_s + QString::number(maggiore) + u'+' + QString::number(minore) + u'+' +
           QString::number(revisione) + u'+' + QString::number(macchina);
}
