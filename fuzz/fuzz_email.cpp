// The address check applied before sending and importing.
//
// Properties:
// - the address comes back with every space (code 32) removed and nothing else changed;
// - it is valid exactly when, cut at its "@" characters, it has a part after the first "@", and that
//   remainder, cut at its dots, has a part after the first dot that is not empty;
// - checking again changes nothing and gives the same answer; the shape check agrees.

#include "verifica.h"

#include "log/modlog.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

bool Riferimento(const QString& indirizzo)
{
    const QStringList chiocciole = indirizzo.split(u'@');
    if (chiocciole.size() < 2)
        return false;
    const QStringList punti = chiocciole.mid(1).join(u'@').split(u'.');
    return punti.size() >= 2 && !punti.mid(1).join(u'.').isEmpty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t dimensione)
{
    const QString originale = TestoDa(dati, dimensione);
    QString indirizzo = originale;
    const bool valida = EmailValida(indirizzo);

    QString senzaSpazi;
    for (const QChar c : originale) {
        if (c != u' ')
            senzaSpazi += c;
    }
    VERIFICA(indirizzo == senzaSpazi, originale + u" -> "_s + indirizzo);
    VERIFICA(valida == Riferimento(senzaSpazi), originale + (valida ? u" accepted"_s : u" refused"_s));
    VERIFICA(valida == (VerificaForma(indirizzo) == FormaIndirizzo::Valida), originale);

    QString ancora = indirizzo;
    VERIFICA(EmailValida(ancora) == valida && ancora == indirizzo, originale);
    return 0;
}
