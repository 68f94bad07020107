/*
 * Keeps the lasting record of sends in SQLite. A new send copies its addresses into RECAPITI,
 * numbered from 1; the running send then reads pending rows in pages, marks a group before it goes
 * out, and passes the previous group's outcomes along with that mark. Chiudi freezes the counts
 * into INVII and prunes old rows, so ended sends are read from stored counts and running ones are
 * counted live. Functions given a path open their own connection, while those given a Connessione
 * share the caller's; the writers among them commit once per call.
 */
#include "store/invii/registro.h"

#include "store/connessione.h"

#include <functional>

using namespace Qt::StringLiterals;

namespace RegistroInvii {

namespace {

// Leaves out totale: the number of recipients is known only after the copy, and SqlTotale fills it
// in.
constexpr char SqlNuovoInvio[] = "INSERT INTO INVII (IdMessaggio, inizio, stato, gruppo) VALUES (?1, ?2, ?3, ?4)";
// The order of the list's extraction: by address ignoring case, then by row.
constexpr char SqlCopiaAbilitati[] =
    "INSERT INTO RECAPITI (IdInvio, posizione, email)"
    " SELECT ?1, row_number() OVER (ORDER BY email, IdRec), email FROM UTENTI WHERE abilitato = 1";
// Has no filter on abilitato, so a disabled subscriber's address is copied too. An address held by
// two rows of UTENTI gives two recipients, at positions 1 and 2.
constexpr char SqlCopiaIndirizzo[] =
    "INSERT INTO RECAPITI (IdInvio, posizione, email)"
    " SELECT ?1, row_number() OVER (ORDER BY IdRec), email FROM UTENTI WHERE email = ?2";
// Takes the same outcomes that Conteggi::nonServiti adds up, leaving out accepted (2) and
// discarded (5). Positions are numbered afresh: unserved places 2, 5 and 9 of the old send become
// 1, 2 and 3 of the new one.
constexpr char SqlCopiaNonServiti[] = "INSERT INTO RECAPITI (IdInvio, posizione, email)"
                                      " SELECT ?1, row_number() OVER (ORDER BY posizione), email FROM RECAPITI WHERE "
                                      "IdInvio = ?2 AND esito IN (0, 1, 3, 4)";
constexpr char SqlTotale[] = "UPDATE INVII SET totale = ?2 WHERE IdRec = ?1";
// Pages by position rather than by OFFSET, because rows leave outcome 0 between one page and the
// next and an offset would then skip recipients.
constexpr char SqlDaInviare[] = "SELECT posizione, email FROM RECAPITI"
                                " WHERE IdInvio = ?1 AND posizione > ?2 AND esito = 0 ORDER BY posizione LIMIT ?3";
// Clears the reply of an earlier attempt, which would otherwise stand beside the new outcome.
constexpr char SqlSegna[] = "UPDATE RECAPITI SET esito = ?3, gruppo = ?4, ora = ?5, codice = NULL, risposta = NULL"
                            " WHERE IdInvio = ?1 AND posizione = ?2";
// Leaves gruppo alone, so a row with an outcome still tells which group carried it.
constexpr char SqlEsito[] =
    "UPDATE RECAPITI SET esito = ?3, codice = ?4, risposta = ?5, ora = ?6 WHERE IdInvio = ?1 AND posizione = ?2";
// Needs both tables: a resume sets gruppo back to NULL on the rows it retries, while MAILINVIATE
// still remembers the numbers used. With 4 in RECAPITI and 7 in MAILINVIATE the result is 7. Each
// coalesce matters, since SQLite's two-argument max gives NULL when either side is NULL.
constexpr char SqlUltimoGruppo[] = "SELECT max(coalesce((SELECT max(gruppo) FROM RECAPITI WHERE IdInvio = ?1), 0),"
                                   " coalesce((SELECT max(gruppo) FROM MAILINVIATE WHERE IdInvio = ?1), 0))";
constexpr char SqlConsegna[] = "INSERT INTO CONSEGNE (ora, destinatari) VALUES (?1, ?2)";
constexpr char SqlMailInviata[] =
    "INSERT INTO MAILINVIATE (messageId, IdInvio, gruppo, personale) VALUES (?1, ?2, ?3, ?4)";
constexpr char SqlInvioDellaMail[] = "SELECT IdInvio, gruppo, personale FROM MAILINVIATE WHERE messageId = ?1";
// Bounces come within days; a month is ample.
constexpr char SqlPotaturaMailInviate[] =
    "DELETE FROM MAILINVIATE WHERE IdInvio IN (SELECT IdRec FROM INVII WHERE fine <= ?1)";
constexpr char SqlConsegne[] = "SELECT ora, destinatari FROM CONSEGNE WHERE ora > ?1 ORDER BY ora";
// The quotas look back one day at most.
constexpr char SqlPotaturaConsegne[] = "DELETE FROM CONSEGNE WHERE ora <= ?1";
constexpr char SqlConteggi[] = "SELECT esito, count(*) FROM RECAPITI WHERE IdInvio = ?1 GROUP BY esito";
// The column incerti takes the rows still in progress. The pending ones have no column; leggiInvio
// works them out from the total.
constexpr char SqlChiudi[] = "UPDATE INVII SET stato = ?2, fine = ?3, totale = ?4, accettati = ?5, rifiutati = ?6,"
                             " temporanei = ?7, scartati = ?8, incerti = ?9 WHERE IdRec = ?1";
// The rows of accepted recipients of all but the latest sends that ended.
constexpr char SqlPotatura[] = "DELETE FROM RECAPITI WHERE esito = 2 AND IdInvio IN (SELECT IdRec FROM INVII"
                               " WHERE stato <> 'in corso' ORDER BY IdRec DESC LIMIT -1 OFFSET ?1)";
// The uncertain first, to count them; then the ones refused for now.
constexpr char SqlRiprendiIncerti[] = "UPDATE RECAPITI SET esito = 0, gruppo = NULL WHERE IdInvio = ?1 AND esito = 1";
// These rows carry the reply of their refusal, so it is cleared with the group. Outcome 3 is not
// touched: a resume does not retry what was refused for good.
constexpr char SqlRiprendiTemporanei[] =
    "UPDATE RECAPITI SET esito = 0, gruppo = NULL, codice = NULL, risposta = NULL WHERE IdInvio = ?1 AND esito = 4";
// The counts stored by an earlier close stay in the row, but leggiInvio ignores them while the
// state is "in corso".
constexpr char SqlRiapri[] = "UPDATE INVII SET stato = ?2, fine = NULL, gruppo = ?3 WHERE IdRec = ?1";
// The LEFT JOIN keeps sends whose message was deleted; their subject comes back NULL, read as an
// empty string, which ReinvioDopo takes as a missing message.
constexpr char SqlInvii[] =
    "SELECT INVII.IdRec, IdMessaggio, MAIL.oggetto, inizio, fine, stato, gruppo, totale, accettati, rifiutati,"
    " temporanei, scartati, incerti FROM INVII LEFT JOIN MAIL ON MAIL.IdRec = INVII.IdMessaggio";
constexpr char SqlRifiutati[] = "SELECT posizione, email, esito, codice, risposta, ora FROM RECAPITI"
                                " WHERE IdInvio = ?1 AND esito IN (3, 4) ORDER BY posizione";

// The columns of SqlInvii.
namespace ColonnaInvii {
// These indexes must match the SELECT list of SqlInvii: a column added in the middle there shifts
// the ones after it here.
inline constexpr int Id = 0, IdMessaggio = 1, Oggetto = 2, Inizio = 3, Fine = 4, Stato = 5, Gruppo = 6, Totale = 7,
                     Accettati = 8, Rifiutati = 9, Temporanei = 10, Scartati = 11, Incerti = 12;
} // namespace ColonnaInvii

// The query returns no line for an outcome without rows, so those counts keep their zero. Lines
// (0, 3), (2, 10) and (3, 1) give totale 14, daInviare 3, accettati 10 and rifiutati 1.
Conteggi contaEsiti(Connessione& connessione, qint64 idInvio)
{
    Conteggi c;
    Istruzione conta = connessione.prepara(SqlConteggi);
    conta.lega(1, idInvio);
    while (conta.passo()) {
        const qint64 quanti = conta.valore(1).toLongLong();
        c.totale += quanti;
        switch (Esito(conta.valore(0).toInt())) {
        case Esito::DaInviare:
            c.daInviare = quanti;
            break;
        case Esito::InCorso:
            c.inCorso = quanti;
            break;
        case Esito::Accettato:
            c.accettati = quanti;
            break;
        case Esito::Rifiutato:
            c.rifiutati = quanti;
            break;
        case Esito::RifiutatoTemporaneamente:
            c.temporanei = quanti;
            break;
        case Esito::Scartato:
            c.scartati = quanti;
            break;
        }
    }
    return c;
}

// Opens no transaction of its own: each caller wraps it in one, so the outcomes are committed with
// whatever else that step writes. Rows are found by position, so writing the same outcome twice
// leaves the same row.
void scriviEsiti(Connessione& connessione, qint64 idInvio, const std::vector<EsitoRecapito>& esiti)
{
    if (esiti.empty())
        return;
    Istruzione registra = connessione.preparaRiusata(SqlEsito);
    for (const EsitoRecapito& e : esiti) {
        registra.lega(1, idInvio).lega(2, e.posizione).lega(3, qint64(e.esito));
        // A zero code and an empty reply mean "none" and are stored as NULL.
        if (e.codice == 0)
            registra.legaNull(4);
        else
            registra.lega(4, qint64(e.codice));
        if (e.risposta.isEmpty())
            registra.legaNull(5);
        else
            registra.lega(5, e.risposta);
        registra.lega(6, e.ora);
        registra.passo();
        // SQLite refuses new bindings on a statement that was stepped and not reset, so this must
        // come before the next round.
        registra.azzera();
    }
}

qint64 apriInvio(Connessione& connessione, int idMessaggio, const QDateTime& inizio, int gruppo)
{
    Istruzione nuovo = connessione.prepara(SqlNuovoInvio);
    nuovo.lega(1, qint64(idMessaggio)).lega(2, inizio).lega(3, Stato::InCorso).lega(4, qint64(gruppo));
    nuovo.passo();
    // Must be read before the recipients are copied, since their INSERT on the same connection can
    // change the last row id.
    return connessione.ultimoId();
}

// Copies the recipients with `copia` (bound to the new send as ?1 and to `argomento` as ?2) and keeps their number.
qint64 nuovoInvio(const QString& percorso, int idMessaggio, const QDateTime& inizio, int gruppo, const char* copia,
                  const std::function<void(Istruzione&)>& legaArgomento)
{
    Connessione connessione(percorso);
    Transazione transazione(connessione);
    const qint64 id = apriInvio(connessione, idMessaggio, inizio, gruppo);
    Istruzione copiaRighe = connessione.prepara(copia);
    copiaRighe.lega(1, id);
    legaArgomento(copiaRighe);
    copiaRighe.passo();
    Istruzione totale = connessione.prepara(SqlTotale);
    // The number of changed rows refers to the latest statement, so it is read right after the
    // copy. A copy that finds nobody still leaves a send, with totale 0.
    totale.lega(1, id).lega(2, connessione.righeModificate());
    totale.passo();
    transazione.conferma();
    return id;
}

InvioRegistrato leggiInvio(const Istruzione& riga, Connessione& connessione)
{
    InvioRegistrato invio;
    invio.id = riga.valore(ColonnaInvii::Id).toLongLong();
    invio.idMessaggio = riga.valore(ColonnaInvii::IdMessaggio).toInt();
    invio.oggetto = riga.valore(ColonnaInvii::Oggetto).toString();
    invio.inizio = DataCella(riga.valore(ColonnaInvii::Inizio));
    const QVariant fine = riga.valore(ColonnaInvii::Fine);
    // A NULL end means the send is still open and becomes an invalid date.
    invio.fine = fine.isNull() ? QDateTime() : DataCella(fine);
    invio.stato = riga.valore(ColonnaInvii::Stato).toString();
    invio.gruppo = riga.valore(ColonnaInvii::Gruppo).toInt();
    if (invio.terminato()) {
        // Stored at the end: the rows of accepted recipients of older sends are gone by now.
        Conteggi& c = invio.conteggi;
        c.totale = riga.valore(ColonnaInvii::Totale).toLongLong();
        c.accettati = riga.valore(ColonnaInvii::Accettati).toLongLong();
        c.rifiutati = riga.valore(ColonnaInvii::Rifiutati).toLongLong();
        c.temporanei = riga.valore(ColonnaInvii::Temporanei).toLongLong();
        c.scartati = riga.valore(ColonnaInvii::Scartati).toLongLong();
        c.inCorso = riga.valore(ColonnaInvii::Incerti).toLongLong();
        // Whatever has no other outcome was never sent. With a total of 100, 80 accepted, 5
        // refused, 3 refused for now, 2 discarded and 4 uncertain, 6 remain.
        c.daInviare = c.totale - c.accettati - c.rifiutati - c.temporanei - c.scartati - c.inCorso;
    } else {
        invio.conteggi = contaEsiti(connessione, invio.id);
    }
    return invio;
}

// Appends `condizione` to the SQL as it stands, so it must be fixed text with placeholders, whose
// values `lega` binds. Callers rely on the newest send coming first.
std::vector<InvioRegistrato> leggiInvii(const QString& percorso, const QString& condizione,
                                        const std::function<void(Istruzione&)>& lega)
{
    Connessione connessione(percorso);
    // One read transaction covers the list and the counts that leggiInvio runs for each open send,
    // so both come from the same state of the database.
    const Transazione lettura(connessione, Transazione::Tipo::Lettura);
    const QByteArray sql = QByteArray(SqlInvii) + condizione.toUtf8() + " ORDER BY INVII.IdRec DESC";
    Istruzione righe = connessione.prepara(sql.constData());
    lega(righe);
    std::vector<InvioRegistrato> invii;
    while (righe.passo())
        invii.push_back(leggiInvio(righe, connessione));
    return invii;
}

} // namespace

// A missing address and an empty one differ: without a value the enabled subscribers are copied,
// while an empty string looks for rows whose email is empty.
qint64 NuovoInvio(const QString& percorso, int idMessaggio, const QDateTime& inizio, int gruppo,
                  const std::optional<QString>& indirizzo)
{
    if (!indirizzo)
        return nuovoInvio(percorso, idMessaggio, inizio, gruppo, SqlCopiaAbilitati, [](Istruzione&) {});
    return nuovoInvio(percorso, idMessaggio, inizio, gruppo, SqlCopiaIndirizzo,
                      [&indirizzo](Istruzione& copia) { copia.lega(2, *indirizzo); });
}

// Returns 0 when the original send does not exist. Its state is not checked here; ReinvioDopo is
// where a caller learns whether a resend is due.
qint64 NuovoInvioNonServiti(const QString& percorso, qint64 idOrigine, const QDateTime& inizio, int gruppo)
{
    const std::optional<InvioRegistrato> origine = Leggi(percorso, idOrigine);
    if (!origine)
        return 0;
    return nuovoInvio(percorso, origine->idMessaggio, inizio, gruppo, SqlCopiaNonServiti,
                      [idOrigine](Istruzione& copia) { copia.lega(2, idOrigine); });
}

qint64 Riprendi(const QString& percorso, qint64 idInvio, int gruppo)
{
    Connessione connessione(percorso);
    Transazione transazione(connessione);
    Istruzione incerti = connessione.prepara(SqlRiprendiIncerti);
    incerti.lega(1, idInvio);
    incerti.passo();
    // Read before the second update, which would replace the number: with 3 uncertain and 5
    // refused for now, the result is 3 although 8 rows go back to pending.
    const qint64 quanti = connessione.righeModificate();
    Istruzione temporanei = connessione.prepara(SqlRiprendiTemporanei);
    temporanei.lega(1, idInvio);
    temporanei.passo();
    Istruzione riapri = connessione.prepara(SqlRiapri);
    riapri.lega(1, idInvio).lega(2, Stato::InCorso).lega(3, qint64(gruppo));
    riapri.passo();
    transazione.conferma();
    return quanti;
}

// The caller passes the last position it received as `dopo`, and 0 to begin. With `dopo` 40 and
// `quanti` 20 the page may reach past 60, since rows already settled are skipped. `quanti` must
// not be negative, as it also sizes the vector.
std::vector<Recapito> DaInviare(Connessione& connessione, qint64 idInvio, qint64 dopo, int quanti)
{
    Istruzione righe = connessione.preparaRiusata(SqlDaInviare);
    righe.lega(1, idInvio).lega(2, dopo).lega(3, qint64(quanti));
    std::vector<Recapito> recapiti;
    recapiti.reserve(size_t(quanti));
    while (righe.passo())
        recapiti.push_back({righe.valore(0).toLongLong(), righe.valore(1).toString()});
    return recapiti;
}

namespace {

// The group's rows "in corso" with its number, one e-mail for the quotas, and its Message-ID.
void segnaMail(Connessione& connessione, qint64 idInvio, const std::vector<qint64>& posizioni, int numero,
               const QDateTime& ora, const QString& messageId, bool personale)
{
    // When the address check discarded the whole group no e-mail goes out, so nothing may be
    // counted for the quotas.
    if (posizioni.empty())
        return;
    Istruzione segna = connessione.preparaRiusata(SqlSegna);
    for (const qint64 posizione : posizioni) {
        segna.lega(1, idInvio).lega(2, posizione).lega(3, qint64(Esito::InCorso)).lega(4, qint64(numero)).lega(5, ora);
        segna.passo();
        segna.azzera();
    }
    // One row per e-mail, whatever its size: a group of 30 updates 30 recipients but adds a single
    // delivery with destinatari 30.
    Istruzione consegna = connessione.preparaRiusata(SqlConsegna);
    consegna.lega(1, ora).lega(2, qint64(posizioni.size()));
    consegna.passo();
    // Without a Message-ID no row is kept, and InvioDellaMail cannot trace a bounce back to this
    // group.
    if (!messageId.isEmpty()) {
        Istruzione mail = connessione.preparaRiusata(SqlMailInviata);
        mail.lega(1, messageId).lega(2, idInvio).lega(3, qint64(numero)).lega(4, qint64(personale ? 1 : 0));
        mail.passo();
    }
}

// Uses the same update as a group but adds no delivery, so discarded addresses do not weigh on the
// quotas.
void segnaScartati(Connessione& connessione, qint64 idInvio, const std::vector<qint64>& scartati, int numero,
                   const QDateTime& ora)
{
    Istruzione segna = connessione.preparaRiusata(SqlSegna);
    for (const qint64 posizione : scartati) {
        segna.lega(1, idInvio).lega(2, posizione).lega(3, qint64(Esito::Scartato)).lega(4, qint64(numero)).lega(5, ora);
        segna.passo();
        segna.azzera();
    }
}

} // namespace

void SegnaGruppo(Connessione& connessione, qint64 idInvio, const std::vector<EsitoRecapito>& esitiPrecedenti,
                 const std::vector<qint64>& scartati, const std::vector<qint64>& gruppo, int numeroGruppo,
                 const QDateTime& ora, const QString& messageId)
{
    Transazione transazione(connessione);
    scriviEsiti(connessione, idInvio, esitiPrecedenti);
    segnaScartati(connessione, idInvio, scartati, numeroGruppo, ora);
    // Written last on purpose: if a position is also among the previous outcomes, the new mark "in
    // corso" prevails.
    segnaMail(connessione, idInvio, gruppo, numeroGruppo, ora, messageId, false);
    transazione.conferma();
}

void SegnaLotto(Connessione& connessione, qint64 idInvio, const std::vector<EsitoRecapito>& esitiPrecedenti,
                const std::vector<qint64>& scartati, const std::vector<MailDelLotto>& lotto, const QDateTime& ora)
{
    Transazione transazione(connessione);
    scriviEsiti(connessione, idInvio, esitiPrecedenti);
    // Discarded recipients belong to no e-mail, so they take the number of the batch's first one:
    // 12 for a batch of 12, 13 and 14, or 0 when the batch is empty.
    segnaScartati(connessione, idInvio, scartati, lotto.empty() ? 0 : lotto.front().numero, ora);
    for (const MailDelLotto& mail : lotto)
        segnaMail(connessione, idInvio, {mail.posizione}, mail.numero, ora, mail.messageId, true);
    transazione.conferma();
}

void RegistraEsiti(Connessione& connessione, qint64 idInvio, const std::vector<EsitoRecapito>& esiti)
{
    Transazione transazione(connessione);
    scriviEsiti(connessione, idInvio, esiti);
    transazione.conferma();
}

int UltimoGruppo(Connessione& connessione, qint64 idInvio)
{
    Istruzione ultimo = connessione.prepara(SqlUltimoGruppo);
    ultimo.lega(1, idInvio);
    // A send that has used no group gives 0 through the coalesce in the query.
    return ultimo.passo() ? ultimo.valore(0).toInt() : 0;
}

void Chiudi(Connessione& connessione, qint64 idInvio, const QString& stato, const QDateTime& fine,
            const std::vector<EsitoRecapito>& esitiUltimi)
{
    Transazione transazione(connessione);
    scriviEsiti(connessione, idInvio, esitiUltimi);
    // Counted after the last outcomes are in and before the pruning, which can delete this send's
    // own accepted rows when three later sends have ended.
    const Conteggi c = contaEsiti(connessione, idInvio);
    Istruzione chiudi = connessione.prepara(SqlChiudi);
    chiudi.lega(1, idInvio).lega(2, stato).lega(3, fine).lega(4, c.totale).lega(5, c.accettati);
    chiudi.lega(6, c.rifiutati).lega(7, c.temporanei).lega(8, c.scartati).lega(9, c.inCorso);
    chiudi.passo();
    // Runs after the new state is written, so this send already counts among the ended ones. With
    // InviiConDettaglio at 3 and ended sends 7, 8, 9 and 10, only 7 loses its accepted rows.
    Istruzione pota = connessione.prepara(SqlPotatura);
    pota.lega(1, qint64(InviiConDettaglio));
    pota.passo();
    Istruzione potaConsegne = connessione.prepara(SqlPotaturaConsegne);
    // The day is measured back from the end of this send, not from the current clock.
    potaConsegne.lega(1, fine.addDays(-1));
    potaConsegne.passo();
    // Sends still open have a NULL end, which matches no comparison, so their Message-IDs stay.
    Istruzione potaMail = connessione.prepara(SqlPotaturaMailInviate);
    potaMail.lega(1, fine.addDays(-GiorniMailInviate));
    potaMail.passo();
    transazione.conferma();
}

// Gives nullopt both for a Message-ID that was never recorded and for one already pruned by
// Chiudi.
std::optional<MailInviata> InvioDellaMail(Connessione& connessione, const QString& messageId)
{
    Istruzione cerca = connessione.preparaRiusata(SqlInvioDellaMail);
    cerca.lega(1, messageId);
    if (!cerca.passo())
        return std::nullopt;
    return MailInviata{cerca.valore(0).toLongLong(), cerca.valore(1).toLongLong(), cerca.valore(2).toLongLong() == 1};
}

std::vector<Consegna> Consegne(Connessione& connessione, const QDateTime& dopo)
{
    Istruzione righe = connessione.prepara(SqlConsegne);
    righe.lega(1, dopo);
    std::vector<Consegna> consegne;
    while (righe.passo()) {
        // The file keeps the clock's local time without a zone: compared with "now", it must be local again.
        const QDateTime ora = DataCella(righe.valore(0));
        consegne.push_back({QDateTime(ora.date(), ora.time()), righe.valore(1).toInt()});
    }
    return consegne;
}

std::optional<InvioRegistrato> Leggi(const QString& percorso, qint64 idInvio)
{
    std::vector<InvioRegistrato> invii =
        leggiInvii(percorso, u" WHERE INVII.IdRec = ?1"_s, [idInvio](Istruzione& i) { i.lega(1, idInvio); });
    if (invii.empty())
        return std::nullopt;
    return std::move(invii.front());
}

// A send still "in corso" is returned as well, even if it is being carried on right now;
// InviiInterrotti is the one that tells those apart.
std::optional<InvioRegistrato> UltimoIncompiuto(const QString& percorso, int idMessaggio)
{
    std::vector<InvioRegistrato> invii = leggiInvii(percorso, u" WHERE IdMessaggio = ?1"_s,
                                                    [idMessaggio](Istruzione& i) { i.lega(1, qint64(idMessaggio)); });
    // Only the latest send counts: an older one left incomplete was followed by a new one.
    if (invii.empty() || invii.front().completato())
        return std::nullopt;
    return std::move(invii.front());
}

// Each send still "in corso" costs one more query, to count its rows.
std::vector<InvioRegistrato> Elenco(const QString& percorso)
{
    return leggiInvii(percorso, QString(), [](Istruzione&) {});
}

std::vector<RigaRecapito> Rifiutati(const QString& percorso, qint64 idInvio)
{
    Connessione connessione(percorso);
    Istruzione righe = connessione.prepara(SqlRifiutati);
    righe.lega(1, idInvio);
    std::vector<RigaRecapito> rifiutati;
    while (righe.passo()) {
        RigaRecapito r;
        r.posizione = righe.valore(0).toLongLong();
        r.email = righe.valore(1).toString();
        r.esito = Esito(righe.valore(2).toInt());
        // NULL for no code reads back as 0, matching what scriviEsiti was given.
        r.codice = righe.valore(3).toInt();
        r.risposta = righe.valore(4).toString();
        r.ora = DataCella(righe.valore(5));
        rifiutati.push_back(std::move(r));
    }
    return rifiutati;
}

} // namespace RegistroInvii
