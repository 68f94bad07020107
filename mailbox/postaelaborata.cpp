/*
 * Keeps the record of processed incoming mail in POSTA and answers the questions on which its
 * handling depends: whether a mail was seen before, whether an address is subscribed, which send
 * reached it and how many sends failed for it. Disabilita and Aggiungi apply and record an outcome
 * on the caller's connection; Elenco lists the records and Annulla reverses one, each opening the
 * database by its path. A separate table, DAARCHIVIARE, remembers the messages still to be
 * archived: SegnaDaArchiviare adds them, DaArchiviare reads them and Archiviati removes those that
 * are done.
 */
#include "mailbox/postaelaborata.h"

#include "store/connessione.h"
#include "store/invii/registro.h"
#include "store/moddatabase.h"

using namespace Qt::StringLiterals;

namespace PostaElaborata {

namespace {

constexpr char SqlGiaElaborata[] = "SELECT EXISTS (SELECT 1 FROM POSTA WHERE chiave = ?1)";
// count(*) tells an unknown address from a disabled one, which max(abilitato) alone could not do
// as clearly. If an address has more than one row, one enabled row is enough for it to count as
// enabled.
constexpr char SqlStatoIscritto[] = "SELECT count(*), max(abilitato) FROM UTENTI WHERE email = ?1";
// A recipient counts only once handed to the server (?8 and ?9: accepted, or with the server when the send was cut):
// one still to send, refused, or left out by the address check never had that e-mail.
#define CONSEGNATO " esito IN (?8, ?9)"
// Through the index of the recipients by address, then their sends.
constexpr char SqlUltimoInvioRecente[] =
    "SELECT max(R.IdInvio) FROM RECAPITI AS R JOIN INVII ON INVII.IdRec = R.IdInvio"
    " WHERE R.email = ?1 COLLATE NOCASE AND (INVII.fine IS NULL OR INVII.fine > ?2) AND R." CONSEGNATO;
// A null ?3 switches the group condition off, so the same query serves both with and without a
// group.
constexpr char SqlDestinatario[] = "SELECT EXISTS (SELECT 1 FROM RECAPITI WHERE email = ?1 COLLATE NOCASE"
                                   " AND IdInvio = ?2 AND (?3 IS NULL OR gruppo = ?3) AND" CONSEGNATO ")";
constexpr char SqlDestinatariDelGruppo[] =
    "SELECT email FROM RECAPITI WHERE IdInvio = ?1 AND gruppo = ?2 AND" CONSEGNATO " ORDER BY posizione LIMIT ?3";
#undef CONSEGNATO
// OR IGNORE lets the same message be marked again without an error.
constexpr char SqlSegnaDaArchiviare[] =
    "INSERT OR IGNORE INTO DAARCHIVIARE (casella, validita, uid) VALUES (?1, ?2, ?3)";
constexpr char SqlDimenticaAltreValidita[] = "DELETE FROM DAARCHIVIARE WHERE casella = ?1 AND validita <> ?2";
constexpr char SqlDaArchiviare[] = "SELECT uid FROM DAARCHIVIARE WHERE casella = ?1 AND validita = ?2 ORDER BY uid";
constexpr char SqlArchiviato[] = "DELETE FROM DAARCHIVIARE WHERE casella = ?1 AND validita = ?2 AND uid = ?3";
// Counts sends and not reports: three failures of one send count as one. Undone records are left
// out, and so are those with no send, because comparing a null IdInvio with ?2 is never true.
constexpr char SqlTemporanei[] = "SELECT count(DISTINCT IdInvio) FROM POSTA"
                                 " WHERE email = ?1 AND tipo = 2 AND annullata = 0 AND IdInvio <> ?2 AND azione <> 8";
// The condition on abilitato makes the number of changed rows mean "really disabled now", which
// Disabilita relies on.
constexpr char SqlDisabilita[] = "UPDATE UTENTI SET abilitato = 0 WHERE email = ?1 AND abilitato = 1";
// annullata is not in the list and takes the table's default. OR IGNORE leaves an existing row as
// it is when the new one would break a uniqueness rule.
constexpr char SqlAggiungi[] =
    "INSERT OR IGNORE INTO POSTA (chiave, elaborata, data, mittente, oggetto, tipo, email, stato, IdInvio, azione)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// Needs a source named P with a column IdInvio. Being LEFT JOINs, they keep a record that has no
// send, or whose send or message is gone, with nulls in those columns.
#define INVIO_E_MESSAGGIO " LEFT JOIN INVII ON INVII.IdRec = P.IdInvio LEFT JOIN MAIL ON MAIL.IdRec = INVII.IdMessaggio"
// ?1 = 0 turns the filter off and lists all kinds, newest record first. The order of the columns
// is repeated in ColonnaPosta, and the two must change together.
constexpr char SqlElenco[] =
    "SELECT P.IdRec, P.chiave, P.elaborata, P.data, P.mittente, P.oggetto, P.tipo, P.email, P.stato, P.IdInvio,"
    " P.azione, P.annullata, INVII.inizio, MAIL.oggetto FROM POSTA AS P" INVIO_E_MESSAGGIO
    " WHERE ?1 = 0 OR P.tipo = ?1 ORDER BY P.IdRec DESC";
// The inner SELECT makes a one-row table of the bound number, so the shared joins can be used
// without a POSTA row. A row always comes back; a send that does not exist shows as nulls.
constexpr char SqlInvio[] = "SELECT INVII.inizio, MAIL.oggetto FROM (SELECT ?1 AS IdInvio) AS P" INVIO_E_MESSAGGIO;
#undef INVIO_E_MESSAGGIO
constexpr char SqlRiga[] = "SELECT email, azione, annullata, chiave FROM POSTA WHERE IdRec = ?1";
constexpr char SqlRiabilita[] = "UPDATE UTENTI SET abilitato = 1 WHERE email = ?1";
constexpr char SqlSegnaAnnullata[] = "UPDATE POSTA SET annullata = 1 WHERE IdRec = ?1";

// The columns of SqlElenco.
namespace ColonnaPosta {
// Positions count from 0, as Istruzione::valore is used throughout, while bound parameters count
// from 1.
inline constexpr int Id = 0, Chiave = 1, Elaborata = 2, Data = 3, Mittente = 4, Oggetto = 5, Tipo = 6, Email = 7,
                     Stato = 8, IdInvio = 9, Azione = 10, Annullata = 11, InizioInvio = 12, OggettoInvio = 13;
} // namespace ColonnaPosta

// Fills the two parameters that CONSEGNATO adds to a query. They are numbered 8 and 9 to stay
// clear of the query's own, which start at 1, so a query using the macro must not give those two
// another meaning. Returns the same statement, so that the other bindings can follow on.
Istruzione& legaConsegnati(Istruzione& istruzione)
{
    return istruzione.lega(8, qint64(RegistroInvii::Esito::Accettato)).lega(9, qint64(RegistroInvii::Esito::InCorso));
}

} // namespace

QString TestoTipo(Tipo tipo)
{
    switch (tipo) {
    case Tipo::RimbalzoPermanente:
        return u"Rimbalzo permanente"_s;
    case Tipo::RimbalzoTemporaneo:
        return u"Rimbalzo temporaneo"_s;
    case Tipo::Cancellazione:
        return u"Richiesta di cancellazione"_s;
    case Tipo::RispostaAutomatica:
        return u"Risposta automatica"_s;
    case Tipo::SegnalazioneSpam:
        return u"Segnalazione di spam"_s;
    case Tipo::Iscrizione:
        return u"Richiesta di iscrizione"_s;
    case Tipo::Conferma:
        return u"Conferma di iscrizione"_s;
    case Tipo::Rapporto:
        // Shares the return after the switch, which also serves a number read from the database
        // that matches no known kind. With no default label, a compiler can warn when a new kind
        // has no text here.
        break;
    }
    return u"Rapporto di consegna"_s;
}

QString TestoAzione(Azione azione)
{
    switch (azione) {
    case Azione::Disabilitato:
        return u"Iscritto disabilitato"_s;
    case Azione::Registrato:
        return u"Registrato, non disabilitato"_s;
    case Azione::Contato:
        return u"Fallimento temporaneo contato"_s;
    case Azione::NonIscritto:
        return u"Non è un iscritto"_s;
    case Azione::GiaDisabilitato:
        return u"Iscritto già disabilitato"_s;
    case Azione::SenzaDestinatario:
        return u"Nessun destinatario nel rapporto"_s;
    case Azione::NonCollegato:
        return u"Da verificare: non collegato a un invio"_s;
    case Azione::NonAutenticato:
        return u"Da verificare: mittente non autenticato"_s;
    case Azione::AltroIndirizzo:
        return u"Da verificare: chiede la cancellazione di un altro indirizzo"_s;
    case Azione::ConfermaDaInviare:
        return u"Conferma da inviare"_s;
    case Azione::GiaIscritto:
        return u"Già iscritto: nessuna conferma"_s;
    case Azione::LimiteIndirizzo:
        // The hours are written out in this text, so it has to be changed along with
        // Iscrizioni::OreTraConferme, which is 24.
        return u"Conferma già inviata nelle ultime 24 ore: nessun invio"_s;
    case Azione::LimiteOrario:
        return u"Limite orario delle conferme raggiunto: nessun invio"_s;
    case Azione::IscrittoConConferma:
        return u"Iscritto con conferma"_s;
    case Azione::CodiceNonValido:
        return u"Codice di conferma non valido (lunghezza o caratteri errati): nessuna iscrizione"_s;
    case Azione::CodiceSconosciuto:
        return u"Codice di conferma sconosciuto: nessuna iscrizione"_s;
    case Azione::CodiceScaduto:
        return u"Codice di conferma scaduto: nessuna iscrizione"_s;
    case Azione::CodiceDiAltri:
        return u"Codice di conferma inviato a un altro indirizzo: nessuna iscrizione"_s;
    case Azione::GiaConfermato:
        return u"Codice di conferma già usato"_s;
    case Azione::TokenNonValido:
        return u"Da verificare: richiesta di cancellazione con un codice di uscita non valido"_s;
    // As in TestoTipo, the text after the switch also covers a stored number that matches no known
    // action.
    case Azione::Nessuna:
        break;
    }
    return u"Nessuna"_s;
}

bool GiaElaborata(Connessione& connessione, const QString& chiave)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlGiaElaborata);
    istruzione.lega(1, chiave);
    return istruzione.passo() && istruzione.valore(0).toLongLong() > 0;
}

// Three answers: nothing when the address has no row, otherwise whether it is enabled. Callers
// must not read "nothing" as "disabled".
std::optional<bool> StatoIscritto(Connessione& connessione, const QString& email)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlStatoIscritto);
    istruzione.lega(1, email);
    if (!istruzione.passo() || istruzione.valore(0).toLongLong() == 0)
        return std::nullopt;
    return istruzione.valore(1).toLongLong() == 1;
}

// The latest send, by its number, that was handed over for this address and ended after `dopo`. A
// send with no end recorded counts as recent, however long ago it began.
std::optional<qint64> UltimoInvioRecente(Connessione& connessione, const QString& email, const QDateTime& dopo)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlUltimoInvioRecente);
    legaConsegnati(istruzione).lega(1, email).lega(2, dopo);
    // max() over no rows still returns one row, holding null, so a successful step alone does not
    // mean that a send was found.
    if (!istruzione.passo() || istruzione.valore(0).isNull())
        return std::nullopt;
    return istruzione.valore(0).toLongLong();
}

bool DestinatarioDellInvio(Connessione& connessione, const QString& email, qint64 idInvio, std::optional<qint64> gruppo)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlDestinatario);
    legaConsegnati(istruzione).lega(1, email).lega(2, idInvio);
    if (gruppo)
        istruzione.lega(3, *gruppo);
    else
        istruzione.legaNull(3);
    return istruzione.passo() && istruzione.valore(0).toLongLong() != 0;
}

// At most `quanti` addresses, in the order of their position in the send, so the same call gives
// the same ones as long as the records do not change.
QStringList DestinatariDelGruppo(Connessione& connessione, qint64 idInvio, qint64 gruppo, int quanti)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlDestinatariDelGruppo);
    legaConsegnati(istruzione).lega(1, idInvio).lega(2, gruppo).lega(3, qint64(quanti));
    QStringList uscita;
    while (istruzione.passo())
        uscita << istruzione.valore(0).toString();
    return uscita;
}

// Only notes the message's place; the row stays until Archiviati removes it, so an archiving that
// did not succeed can be tried again.
void SegnaDaArchiviare(Connessione& connessione, const PostoImap& posto)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlSegnaDaArchiviare);
    istruzione.lega(1, posto.casella).lega(2, posto.validita).lega(3, posto.uid);
    istruzione.passo();
}

// Reads the pending messages but also deletes some. In IMAP a uid has meaning only together with
// its mailbox's validity: if the table holds uid 12 under validity 7 and the mailbox now says 8,
// that row is dropped and not returned, since 12 may now be another message.
std::vector<qint64> DaArchiviare(Connessione& connessione, const QString& casella, qint64 validita)
{
    Transazione transazione(connessione);
    Istruzione dimentica = connessione.prepara(SqlDimenticaAltreValidita);
    dimentica.lega(1, casella).lega(2, validita);
    dimentica.passo();
    Istruzione righe = connessione.prepara(SqlDaArchiviare);
    righe.lega(1, casella).lega(2, validita);
    std::vector<qint64> uid;
    while (righe.passo())
        uid.push_back(righe.valore(0).toLongLong());
    transazione.conferma();
    return uid;
}

// To be called with the messages really archived, under the validity they were read with. A uid
// that is not in the table deletes nothing and is no error.
void Archiviati(Connessione& connessione, const QString& casella, qint64 validita, const std::vector<qint64>& uid)
{
    // With nothing to remove, no transaction is opened.
    if (uid.empty())
        return;
    Transazione transazione(connessione);
    Istruzione togli = connessione.preparaRiusata(SqlArchiviato);
    for (const qint64 u : uid) {
        togli.lega(1, casella).lega(2, validita).lega(3, u);
        togli.passo();
        // The statement is used again for the next uid, and SQLite does not accept new bindings on
        // a statement that has run and was not reset.
        togli.azzera();
    }
    transazione.conferma();
}

// Adds the send's start and subject to a row that knows only its number, as Elenco does through
// its joins. The row is left untouched when it has no send or the send has no start on record.
void CompletaInvio(Connessione& connessione, Riga& riga)
{
    if (!riga.idInvio)
        return;
    Istruzione istruzione = connessione.preparaRiusata(SqlInvio);
    istruzione.lega(1, *riga.idInvio);
    if (!istruzione.passo() || istruzione.valore(0).isNull())
        return;
    riga.inizioInvio = DataCella(istruzione.valore(0));
    riga.oggettoInvio = istruzione.valore(1).toString();
}

// Leaves `tranneInvio` out, so the caller has to add that send itself if it is to count.
int InviiConFallimentoTemporaneo(Connessione& connessione, const QString& email, qint64 tranneInvio)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlTemporanei);
    istruzione.lega(1, email).lega(2, tranneInvio);
    return istruzione.passo() ? istruzione.valore(0).toInt() : 0;
}

// Returns how many rows went from enabled to disabled. For an unknown or already disabled address
// that is 0, and then no consent entry is written and the subscribers are not marked as changed.
// It opens no transaction, so keeping the change and its consent entry together is up to the
// caller.
int Disabilita(Connessione& connessione, const QString& email, const Consensi::Causa& causa)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlDisabilita);
    istruzione.lega(1, email);
    istruzione.passo();
    // Has to be read before Registra, whose own statements would replace the count.
    const int disabilitati = int(connessione.righeModificate());
    if (disabilitati > 0) {
        Consensi::Registra(connessione, email, Consensi::Azione::Disabilitato, causa);
        modDataBase::SegnaModificaIscritti(connessione);
    }
    return disabilitati;
}

void Aggiungi(Connessione& connessione, const Riga& riga)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlAggiungi);
    istruzione.lega(1, riga.chiave).lega(2, riga.elaborata);
    // An invalid date is stored as null, which Elenco reads back as an invalid date again.
    if (riga.data.isValid())
        istruzione.lega(3, riga.data);
    else
        istruzione.legaNull(3);
    istruzione.lega(4, riga.mittente).lega(5, riga.oggetto).lega(6, qint64(riga.tipo)).lega(7, riga.email);
    istruzione.lega(8, riga.stato);
    // Null, and not 0, for a mail tied to no send: this keeps it out of the count of temporary
    // failures and leaves the send's columns empty in the list.
    if (riga.idInvio)
        istruzione.lega(9, *riga.idInvio);
    else
        istruzione.legaNull(9);
    istruzione.lega(10, qint64(riga.azione));
    istruzione.passo();
}

std::vector<Riga> Elenco(const QString& percorso, std::optional<Tipo> tipo)
{
    Connessione connessione(percorso);
    Istruzione istruzione = connessione.prepara(SqlElenco);
    // 0 stands for "no filter", so a Tipo with the value 0 could not be asked for on its own.
    istruzione.lega(1, qint64(tipo ? int(*tipo) : 0));
    std::vector<Riga> righe;
    while (istruzione.passo()) {
        Riga r;
        r.id = istruzione.valore(ColonnaPosta::Id).toLongLong();
        r.chiave = istruzione.valore(ColonnaPosta::Chiave).toString();
        r.elaborata = DataCella(istruzione.valore(ColonnaPosta::Elaborata));
        const QVariant data = istruzione.valore(ColonnaPosta::Data);
        r.data = data.isNull() ? QDateTime() : DataCella(data);
        r.mittente = istruzione.valore(ColonnaPosta::Mittente).toString();
        r.oggetto = istruzione.valore(ColonnaPosta::Oggetto).toString();
        // The number is cast without a check; TestoTipo and TestoAzione have a text for values
        // they do not know.
        r.tipo = Tipo(istruzione.valore(ColonnaPosta::Tipo).toInt());
        r.email = istruzione.valore(ColonnaPosta::Email).toString();
        r.stato = istruzione.valore(ColonnaPosta::Stato).toString();
        const QVariant invio = istruzione.valore(ColonnaPosta::IdInvio);
        if (!invio.isNull())
            r.idInvio = invio.toLongLong();
        const QVariant inizio = istruzione.valore(ColonnaPosta::InizioInvio);
        if (!inizio.isNull())
            r.inizioInvio = DataCella(inizio);
        r.oggettoInvio = istruzione.valore(ColonnaPosta::OggettoInvio).toString();
        r.azione = Azione(istruzione.valore(ColonnaPosta::Azione).toInt());
        r.annullata = istruzione.valore(ColonnaPosta::Annullata).toLongLong() != 0;
        righe.push_back(std::move(r));
    }
    return righe;
}

// Marks a record as undone and, if it had disabled a subscriber, enables them again. Returns false
// when there is no such record or it was undone before, so a second call changes nothing. An
// undone temporary failure also stops counting in InviiConFallimentoTemporaneo.
bool Annulla(const QString& percorso, qint64 id)
{
    Connessione connessione(percorso);
    Transazione transazione(connessione);
    Istruzione riga = connessione.prepara(SqlRiga);
    riga.lega(1, id);
    if (!riga.passo() || riga.valore(2).toLongLong() != 0)
        return false;
    const QString email = riga.valore(0).toString();
    const Azione azione = Azione(riga.valore(1).toInt());
    const QString chiave = riga.valore(3).toString();
    // Only this action changed a subscriber. A record saying the address was already disabled is
    // just marked, because that mail was not what disabled it.
    if (azione == Azione::Disabilitato) {
        Istruzione riabilita = connessione.prepara(SqlRiabilita);
        riabilita.lega(1, email);
        riabilita.passo();
        // If the subscriber's row has since been deleted, there is nothing to enable and no
        // consent entry is written, but the record is still marked as undone.
        if (connessione.righeModificate() > 0) {
            // The cause names the mail's key, so the consent record shows which action was
            // reversed.
            Consensi::Registra(connessione, email, Consensi::Azione::Abilitato,
                               {u"a mano, annullando l'azione della mail "_s + chiave, {}, {}, {}, {}});
            modDataBase::SegnaModificaIscritti(connessione);
        }
    }
    Istruzione segna = connessione.prepara(SqlSegnaAnnullata);
    segna.lega(1, id);
    segna.passo();
    // Enabling, consent entry and mark are committed together, so a record cannot be left marked
    // while its subscriber stays disabled.
    transazione.conferma();
    return true;
}

} // namespace PostaElaborata
