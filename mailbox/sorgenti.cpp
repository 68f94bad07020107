/*
 * Reads a saved mail file in one forward pass. Its first five bytes decide between one mail read
 * whole and a line-by-line reading, where each separator hands over the mail gathered so far and
 * the end of the file hands over the last.
 */
#include "mailbox/sorgenti.h"

#include "util/errore.h"
#include "util/filesistema.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

Errore erroreLettura(const QString& percorso, int numeroErrno)
{
    return Errore(NumeroErrore::AccessoFile,
                  u"Impossibile leggere il file "_s + percorso + u": "_s + TestoErroreFile(numeroErrno) + u'.');
}

bool inizioMbox(const QByteArray& riga)
{
    return riga.startsWith("From ");
}

} // namespace

void LeggiMailDaFile(const QString& percorso, const std::function<bool(const QByteArray&, const QString&)>& perOgni)
{
    QFile file;
    if (const int numero = ApriInLettura(file, percorso))
        throw erroreLettura(percorso, numero);
    if (!inizioMbox(file.peek(5))) {
        const QByteArray mail = file.readAll();
        // readAll returns what it got even when it fails, so only the error state tells a cut mail
        // from a whole one.
        if (file.error() != QFileDevice::NoError)
            throw erroreLettura(percorso, errno);
        perOgni(mail, percorso);
        return;
    }
    static const QRegularExpression daCitato(u"^>+From "_s);
    QByteArray mail;
    int numero = 0;
    // True at the start because no blank line precedes the first separator.
    bool rigaVuotaPrima = true;
    const auto consegna = [&] {
        // At the first separator no mail has been gathered yet.
        if (numero == 0)
            return true;
        return perOgni(mail, percorso + u" n. "_s + QString::number(numero));
    };
    while (!file.atEnd()) {
        QByteArray riga = file.readLine();
        if (file.error() != QFileDevice::NoError)
            throw erroreLettura(percorso, errno);
        if (rigaVuotaPrima && inizioMbox(riga)) {
            if (!consegna())
                return;
            mail.clear();
            ++numero;
            rigaVuotaPrima = false;
            continue;
        }
        // "From " opens a new mail only after a blank line; inside a paragraph it stays text.
        rigaVuotaPrima = riga == "\n" || riga == "\r\n";
        // One level of quoting goes: ">>From x" becomes ">From x".
        if (riga.startsWith(">") && daCitato.match(QLatin1StringView(riga.left(64))).hasMatch())
            riga.remove(0, 1);
        mail += riga;
    }
    consegna();
}
