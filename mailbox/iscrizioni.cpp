/*
 * Handles joining the list by mail in two steps. Richiesta stores a row in CONFERME with a new
 * code and the finished text, DaInviare and SegnaInviata take it through sending, and Conferma
 * checks the code that comes back and enables the subscriber. The code travels in the subject,
 * written by MarcaCodice and found again by CodiceNelTesto. The functions that use the database
 * work on the caller's connection and open no transaction themselves.
 */
#include "mailbox/iscrizioni.h"

#include "store/connessione.h"
#include "store/consensi.h"
#include "store/moddatabase.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;
using PostaElaborata::Azione;

namespace Iscrizioni {

namespace {

// Letters and digits that cannot be taken for one another when typed back.
constexpr char Simboli[] = "abcdefghijkmnpqrstuvwxyz23456789";
// The size includes the closing null, hence the subtraction. NuovoCodice draws from 0 to 31, so
// the set must keep exactly 32 symbols.
static_assert(sizeof(Simboli) - 1 == 32);

constexpr char SqlUltimaDellIndirizzo[] = "SELECT EXISTS (SELECT 1 FROM CONFERME WHERE email = ?1 AND inviata > ?2)";
constexpr char SqlDellOra[] = "SELECT count(*) FROM CONFERME WHERE inviata > ?1";
// The column inviata receives the time of the request, not of the sending: both limits and the
// sending order count from it. That the mail was sent shows in conferma, which stays null until
// SegnaInviata fills it.
constexpr char SqlNuova[] = "INSERT INTO CONFERME (token, email, nome, richiesta, testo, inviata, scade)"
                            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr char SqlDelCodice[] =
    "SELECT email, nome, richiesta, conferma, testo, scade, esito FROM CONFERME WHERE token = ?1";
constexpr char SqlEsito[] = "UPDATE CONFERME SET esito = ?2 WHERE token = ?1";
constexpr char SqlDaInviare[] =
    "SELECT token, email, testo FROM CONFERME WHERE conferma IS NULL AND esito = 0 ORDER BY inviata";
constexpr char SqlInviata[] = "UPDATE CONFERME SET conferma = ?2 WHERE token = ?1";
constexpr char SqlAbilita[] = "UPDATE UTENTI SET abilitato = 1 WHERE email = ?1";
constexpr char SqlNonPiuDimenticato[] = "DELETE FROM DIMENTICATI WHERE impronta = ?1";

// CONFERME.esito.
constexpr qint64 Confermata = 1, Scaduta = 2; // 0: waiting

void segnaEsito(Connessione& c, const QString& codice, qint64 esito)
{
    Istruzione istruzione = c.prepara(SqlEsito);
    istruzione.lega(1, codice).lega(2, esito);
    istruzione.passo();
}

} // namespace

// Each character is an independent draw from the system's random generator and adds 5 bits, as
// there are 32 symbols. The string can start uninitialized because the loop writes every position.
QString NuovoCodice()
{
    QString codice(LunghezzaCodice, Qt::Uninitialized);
    QRandomGenerator* casuale = QRandomGenerator::system();
    for (QChar& c : codice)
        c = QLatin1Char(Simboli[casuale->bounded(32)]);
    return codice;
}

// CodiceNelTesto must be able to read this form, so the two change together.
QString MarcaCodice(const QString& codice)
{
    return u"[conferma:"_s + codice + u']';
}

// Finds the mark anywhere, after a "Re:" too, and allows for changed case and added spaces: "[
// Conferma : abc def]" gives "abc". No mark gives no value, while "[conferma:]" gives an empty
// string, so the caller can tell an ordinary mail from a reply with a damaged code. At most 200
// characters are captured.
std::optional<QString> CodiceNelTesto(const QString& testo)
{
    static const QRegularExpression marca(u"\\[\\s*conferma\\s*:\\s*([^\\]\\s]{0,200})[^\\]]*\\]"_s,
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch trovata = marca.match(testo);
    if (!trovata.hasMatch())
        return std::nullopt;
    return trovata.captured(1);
}

// Drops control, invisible formatting and unassigned characters, then reduces runs of spaces to
// one. The length is measured after this cleaning, and the second trim removes a space that the
// cut may leave at the end.
QString NomeVisibile(const QString& nome)
{
    QString pulito;
    for (const QChar c : nome) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.category() == QChar::Other_NotAssigned)
            continue;
        pulito += c.isSpace() ? u' ' : c;
    }
    pulito = pulito.simplified();
    if (pulito.size() > LunghezzaMassimaNome)
        pulito = pulito.left(LunghezzaMassimaNome).trimmed();
    return pulito;
}

QString TestoConfermaPredefinito()
{
    return u"Buongiorno,\n\n"
           u"è arrivata una richiesta di iscrivere l'indirizzo {indirizzo} alla lista {lista}. Gli iscritti ricevono "
           u"i messaggi che la lista invia.\n\n"
           u"Per confermare l'iscrizione risponda a questa e-mail senza cambiarne l'oggetto entro il {scadenza}. "
           u"Il codice di conferma è {codice}.\n\n"
           u"Se non è stato lei a chiederlo, ignori questa e-mail: senza risposta l'indirizzo non sarà iscritto e "
           u"non riceverà altro.\n\n"
           u"Per lasciare la lista in qualsiasi momento basta scrivere \"cancellami\" nell'oggetto di una e-mail a "
           u"questo indirizzo.\n"_s;
}

QString OggettoConferma(const QString& nomeLista, const QString& codice)
{
    return u"Conferma iscrizione a "_s + nomeLista + u' ' + MarcaCodice(codice);
}

// A placeholder is replaced wherever it occurs, and one missing from the model is simply not
// shown. The deadline is written in local time, for the person who reads it.
QString TestoConferma(const QString& modello, const QString& nomeLista, const QString& email, const QString& codice,
                      const QDateTime& scadenza)
{
    QString testo = modello;
    testo.replace(u"{lista}"_s, nomeLista)
        .replace(u"{indirizzo}"_s, email)
        .replace(u"{codice}"_s, codice)
        .replace(u"{scadenza}"_s, scadenza.toLocalTime().toString(u"dd/MM/yyyy hh:mm"_s));
    return testo;
}

// Decides whether a request earns a confirmation, and writes a row only if it does. Refused
// requests leave no trace in CONFERME, so they do not use up the limits. An address that is known
// but disabled goes on like a new one.
Azione Richiesta(Connessione& c, const QString& email, const QString& nome, const QString& chiave, const QDateTime& ora,
                 const Regole& regole)
{
    if (PostaElaborata::StatoIscritto(c, email).value_or(false))
        return Azione::GiaIscritto;
    {
        Istruzione ultima = c.prepara(SqlUltimaDellIndirizzo);
        ultima.lega(1, email).lega(2, ora.addSecs(-3600 * OreTraConferme));
        if (ultima.passo() && ultima.valore(0).toLongLong() != 0)
            return Azione::LimiteIndirizzo;
    }
    {
        // Counts the rows of all addresses in the last hour, sent or not. With a limit of 3, the
        // fourth request within the hour is refused.
        Istruzione dellOra = c.prepara(SqlDellOra);
        dellOra.lega(1, ora.addSecs(-3600));
        if (dellOra.passo() && dellOra.valore(0).toLongLong() >= regole.confermeOrarie)
            return Azione::LimiteOrario;
    }
    const QString codice = NuovoCodice();
    const QDateTime scadenza = ora.addDays(GiorniValidita);
    Istruzione nuova = c.prepara(SqlNuova);
    nuova.lega(1, codice).lega(2, email).lega(3, NomeVisibile(nome)).lega(4, chiave);
    // The text is fixed now, so a later change of the model does not touch a waiting confirmation.
    // The subject is composed at sending time, with the list's name of that moment.
    nuova.lega(5, TestoConferma(regole.modello, regole.nomeLista, email, codice, scadenza));
    nuova.lega(6, ora).lega(7, scadenza);
    nuova.passo();
    return Azione::ConfermaDaInviare;
}

// The checks go from the cheapest to the most specific, and the first that fails decides the
// answer. Of the refusals, only an expired code changes its row. The subscriber is written only
// after every check has passed.
Azione Conferma(Connessione& c, const QString& email, const QString& codice, const QString& chiave,
                const QDateTime& ora)
{
    // Codes are made of lower case symbols, so a reply in capitals is accepted.
    const QString scritto = codice.toLower();
    if (scritto.size() != LunghezzaCodice || !std::all_of(scritto.cbegin(), scritto.cend(), [](QChar s) {
            // The test for 128 comes before the narrowing to char, otherwise U+0161 would be cut
            // to 0x61 and pass for "a".
            return s.unicode() < 128 && std::strchr(Simboli, char(s.unicode())) != nullptr;
        }))
        return Azione::CodiceNonValido;
    Istruzione riga = c.prepara(SqlDelCodice);
    riga.lega(1, scritto);
    // One never sent cannot have been read.
    if (!riga.passo() || riga.valore(3).isNull())
        return Azione::CodiceSconosciuto;
    // A code is good only for the address it was sent to. The row is left alone, so the right
    // address can still use it.
    if (riga.valore(0).toString().compare(email, Qt::CaseInsensitive) != 0)
        return Azione::CodiceDiAltri;
    // Comes before the expiry test: a second reply is told that it was already confirmed, even
    // after the deadline.
    if (riga.valore(6).toLongLong() == Confermata)
        return Azione::GiaConfermato;
    // A reply at the very instant of the deadline is still accepted.
    if (riga.valore(6).toLongLong() == Scaduta || DataCella(riga.valore(5)) < ora) {
        segnaEsito(c, scritto, Scaduta);
        return Azione::CodiceScaduto;
    }
    // Gathers the evidence of the consent: the message that answered, and from the row the name,
    // the request, the identifier of the confirmation sent and its exact text.
    const Consensi::Causa causa{u"conferma via email (risposta "_s + chiave + u')', riga.valore(1).toString(),
                                riga.valore(2).toString(), riga.valore(3).toString(), riga.valore(4).toString()};
    // No value means the address is not among the subscribers and has to be added. Otherwise it is
    // enabled, and the register says Abilitato only if it was disabled before.
    const std::optional<bool> abilitato = modDataBase::AbilitatoDi(c, email);
    if (!abilitato) {
        modDataBase::AggiungiRecord(c, email, email.section(u'@', -1), ora.toUTC(), true, riga.valore(1).toString());
        Consensi::Registra(c, email, Consensi::Azione::Iscritto, causa);
    } else {
        Istruzione abilita = c.prepara(SqlAbilita);
        abilita.lega(1, email);
        abilita.passo();
        Consensi::Registra(c, email, *abilitato ? Consensi::Azione::Iscritto : Consensi::Azione::Abilitato, causa);
    }
    // The address is a subscriber again, so its fingerprint must not stay among the forgotten
    // ones.
    Istruzione nonPiu = c.prepara(SqlNonPiuDimenticato);
    nonPiu.lega(1, Consensi::Impronta(c, email));
    nonPiu.passo();
    modDataBase::SegnaModificaIscritti(c);
    segnaEsito(c, scritto, Confermata);
    return Azione::IscrittoConConferma;
}

// Gives the oldest requests first, with the text as stored.
std::vector<ConfermaDaInviare> DaInviare(Connessione& c, const QString& nomeLista)
{
    std::vector<ConfermaDaInviare> conferme;
    Istruzione istruzione = c.prepara(SqlDaInviare);
    while (istruzione.passo()) {
        const QString codice = istruzione.valore(0).toString();
        conferme.push_back({codice, istruzione.valore(1).toString(), OggettoConferma(nomeLista, codice),
                            istruzione.valore(2).toString()});
    }
    return conferme;
}

// Filling conferma does two things: the row leaves DaInviare, and Conferma begins to accept its
// code.
void SegnaInviata(Connessione& c, const QString& codice, const QString& messageId)
{
    Istruzione istruzione = c.prepara(SqlInviata);
    istruzione.lega(1, codice).lega(2, messageId);
    istruzione.passo();
}

} // namespace Iscrizioni
