/*
 * Checks a typed address and name and hands them to the database as a new or changed subscriber.
 * Both writers run the same steps: ControllaEmail throws on a bad address and otherwise returns
 * its domain, TogliSpazi gives the address itself, and ControllaNome vets the name. Input is
 * refused by exception before the store is called, so a rejected entry writes nothing.
 */
#include "subscribers/controllaemail.h"

#include "log/modlog.h"
#include "store/moddatabase.h"
#include "util/errore.h"
#include "util/testo.h"

using namespace Qt::StringLiterals;

namespace {

// Recipients travel as one ";"-separated list and an address ends up in mail headers: a separator,
// a quote, an angle bracket or a control character in it would split or corrupt them.
bool caratteriAmmessi(const QString& indirizzo)
{
    for (const QChar c : indirizzo) {
        if (c == u';' || c == u',' || c == u'"' || c == u'<' || c == u'>' || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace

QString ControllaEmail(const QString& testo)
{
    const QString indirizzo = TogliSpazi(testo);
    const FormaIndirizzo forma = VerificaForma(indirizzo);
    if (forma == FormaIndirizzo::Vuota)
        throw Errore(9334, u"E' necessario inserire un e-mail."_s);
    if (forma == FormaIndirizzo::SenzaChiocciola)
        throw Errore(9335, u"E' necessario inserire un e-mail valida."_s);
    if (forma == FormaIndirizzo::DominioVuoto || forma == FormaIndirizzo::NienteDopoPunto)
        throw Errore(9337, u"E' necessario inserire nome di dominio valido."_s);
    if (forma == FormaIndirizzo::DominioSenzaPunto)
        throw Errore(9336, u"Il nome di dominio non è accettato."_s);
    // Last, so that an address the shape checks refuse gets their message, not this one.
    if (!caratteriAmmessi(indirizzo))
        throw Errore(9335, u"E' necessario inserire un e-mail valida."_s);
    return indirizzo.mid(indirizzo.indexOf(u'@') + 1);
}

QString ControllaNome(const QString& testo)
{
    // A null name is passed on as null and skips the check, distinct from an empty one.
    if (testo.isNull())
        return {};
    const QString nome = testo.trimmed();
    if (!NomeAccettabile(nome))
        throw Errore(NumeroErrore::NomeNonValido,
                     u"Il nome non è accettato: può avere al massimo "_s + QString::number(LunghezzaMassimaNome) +
                         u" caratteri e nessun carattere di controllo (tabulazioni, a capo)."_s);
    // Input that was not null never comes back null, even when trimming leaves nothing, so the two
    // cases stay apart for the store.
    return nome.isNull() ? u""_s : nome;
}

QString AggiungiIndirizzo(const QString& percorsoDatabase, const QString& testo, QDate oggi,
                          const Consensi::Causa& causa, const QString& nome)
{
    const QString dominio = ControllaEmail(testo);
    const QString indirizzo = TogliSpazi(testo);
    // The day is passed as midnight UTC, so the local time zone cannot shift it to a neighbouring
    // date.
    modDataBase::InserisciEmail(percorsoDatabase, indirizzo, dominio, QDateTime(oggi, QTime(0, 0), Qt::UTC), true,
                                causa, ControllaNome(nome));
    return indirizzo;
}

QString ModificaIndirizzo(const QString& percorsoDatabase, int id, const QString& testo, const Consensi::Causa& causa,
                          const QString& nome)
{
    const QString dominio = ControllaEmail(testo);
    const QString indirizzo = TogliSpazi(testo);
    modDataBase::ModificaEmail(percorsoDatabase, id, indirizzo, dominio, causa, ControllaNome(nome));
    return indirizzo;
}

// Builds the error and leaves throwing it to the caller.
Errore NominativoNonTrovato()
{
    return Errore(NumeroErrore::EmailGiaPresente, u"Nominativo non trovato. Potrebbe essere stato cancellato."_s);
}
