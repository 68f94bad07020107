/*
 * Reads and writes the stored messages with their format, sending mode and attachments, through
 * SQL statements with bound parameters. The public functions take the database path and keep
 * nothing between calls, so two calls in a row may see different data. Where several statements
 * depend on one another they share a Transazione, confirmed as the last database step. The helpers
 * in the unnamed namespace work on the caller's connection, so their writes belong to the caller's
 * transaction. Result columns are read by position: the order of a SELECT and the code that reads
 * it must change together.
 */
#include "store/messaggi.h"

#include "store/connessione.h"
#include "util/errore.h"

using namespace Qt::StringLiterals;

namespace modDataBase {

namespace {

// The year is a range on the stored text, so the date index serves it.
// Selects the columns of ColonnaMessaggi, in its order.
constexpr char SqlElencoAnno[] = "SELECT IdRec, data, oggetto, inviato FROM MAIL WHERE data >= ?1 AND data < ?2 "
                                 "ORDER BY data DESC, IdRec";
constexpr char SqlLeggi[] = "SELECT data, oggetto, corpo FROM MAIL WHERE IdRec = ?1";
// The subject is parameter 1 and the date 2, here and in SqlSalva, while SqlLeggi returns the date
// first.
constexpr char SqlNuovo[] = "INSERT INTO MAIL (oggetto, data, corpo, inviato) VALUES (?1, ?2, ?3, 0)";
constexpr char SqlSalva[] = "UPDATE MAIL SET oggetto = ?1, data = ?2, corpo = ?3 WHERE IdRec = ?4";
constexpr char SqlSegna[] = "UPDATE MAIL SET inviato = 1 WHERE IdRec = ?1";
constexpr char SqlCancella[] = "DELETE FROM MAIL WHERE IdRec = ?1";
// A message takes its delivery record with it.
constexpr char SqlCancellaRecapiti[] =
    "DELETE FROM RECAPITI WHERE IdInvio IN (SELECT IdRec FROM INVII WHERE IdMessaggio = ?1)";
constexpr char SqlCancellaMailInviate[] =
    "DELETE FROM MAILINVIATE WHERE IdInvio IN (SELECT IdRec FROM INVII WHERE IdMessaggio = ?1)";
// Must run after the two statements above: they find their rows through INVII, and with its rows
// gone they would match nothing and leave the delivery record behind.
constexpr char SqlCancellaInvii[] = "DELETE FROM INVII WHERE IdMessaggio = ?1";
constexpr char SqlCancellaFormato[] = "DELETE FROM FORMATI WHERE IdMessaggio = ?1";
constexpr char SqlCancellaAllegati[] = "DELETE FROM ALLEGATI WHERE IdMessaggio = ?1";
constexpr char SqlLeggiFormato[] = "SELECT formato FROM FORMATI WHERE IdMessaggio = ?1";
// Updates the row in place, so a mode already stored for the message survives a change of format
// alone.
constexpr char SqlSalvaFormato[] = "INSERT INTO FORMATI (IdMessaggio, formato) VALUES (?1, ?2)"
                                   " ON CONFLICT (IdMessaggio) DO UPDATE SET formato = excluded.formato";
// REPLACE removes the old row and inserts a new one: a column of FORMATI not listed here would
// fall back to its default at each save.
constexpr char SqlSalvaFormatoEModo[] =
    "INSERT OR REPLACE INTO FORMATI (IdMessaggio, formato, modo) VALUES (?1, ?2, ?3)";
constexpr char SqlLeggiModo[] = "SELECT modo FROM FORMATI WHERE IdMessaggio = ?1";
// The size is computed by SQLite, in bytes for a blob, so the contents are not handed to the
// program just to list them.
constexpr char SqlElencoAllegati[] =
    "SELECT nome, tipo, length(contenuto) FROM ALLEGATI WHERE IdMessaggio = ?1 ORDER BY nome, IdRec";
constexpr char SqlLeggiAllegati[] =
    "SELECT nome, tipo, contenuto FROM ALLEGATI WHERE IdMessaggio = ?1 ORDER BY nome, IdRec";
constexpr char SqlLeggiAllegato[] = "SELECT nome, tipo, contenuto FROM ALLEGATI WHERE IdMessaggio = ?1 AND nome = ?2";
constexpr char SqlAllegatoPresente[] = "SELECT EXISTS (SELECT 1 FROM ALLEGATI WHERE IdMessaggio = ?1 AND nome = ?2)";
constexpr char SqlAggiungiAllegato[] =
    "INSERT INTO ALLEGATI (IdMessaggio, nome, tipo, contenuto) VALUES (?1, ?2, ?3, ?4)";
constexpr char SqlTogliAllegato[] = "DELETE FROM ALLEGATI WHERE IdMessaggio = ?1 AND nome = ?2";

// Every stored date of a year begins with "YYYY-" followed by digits, and '~' follows every digit in
// the character order, so the texts of that year are exactly those in ["YYYY-", "YYYY-~"). Neither
// bound may read as a number: the date column's numeric affinity would turn "YYYY." into the number
// YYYY, which sorts before every text and would make the range empty.
QString limiteAnno(int anno, QStringView fine)
{
    // The year is padded to four digits so that texts compare in date order: 2024 gives "2024-"
    // and "2024-~", 987 gives "0987-" and "0987-~". A text such as "2024-12-31" falls inside the
    // first pair because '1' sorts before '~'.
    return QStringLiteral("%1").arg(anno, 4, 10, QLatin1Char('0')) + fine;
}

// Needs a statement standing on a row, with name, type and contents as its first three columns, as
// SqlLeggiAllegati and SqlLeggiAllegato select them.
Allegato allegatoDi(const Istruzione& istruzione)
{
    return {istruzione.valore(0).toString(), istruzione.valore(1).toString(), istruzione.valore(2).toByteArray()};
}

void scriviFormato(Connessione& connessione, int id, FormatoTesto formato)
{
    Istruzione istruzione = connessione.prepara(SqlSalvaFormato);
    istruzione.lega(1, qint64(id)).lega(2, qint64(formato));
    istruzione.passo();
}

// Makes the stored format, mode and attachments exactly those of `extra`: the old attachments are
// deleted and the new ones inserted, so an empty list removes them all. It opens no transaction
// itself; the caller must hold one, or a failure halfway would lose the old attachments.
void scriviFormatoEAllegati(Connessione& connessione, int id, const FormatoEAllegati& extra)
{
    Istruzione formato = connessione.prepara(SqlSalvaFormatoEModo);
    formato.lega(1, qint64(id)).lega(2, qint64(extra.formato)).lega(3, qint64(extra.modo));
    formato.passo();
    Istruzione togli = connessione.prepara(SqlCancellaAllegati);
    togli.lega(1, qint64(id));
    togli.passo();
    for (const Allegato& allegato : extra.allegati) {
        Istruzione aggiungi = connessione.prepara(SqlAggiungiAllegato);
        aggiungi.lega(1, qint64(id)).lega(2, allegato.nome).lega(3, allegato.tipo).legaBlob(4, allegato.contenuto);
        aggiungi.passo();
    }
}

} // namespace

// Collects the cells row after row in one flat vector. With four columns, two messages give eight
// cells, and the subject of the second is cell 1 * 4 + 2 = 6.
RigheDati ElencoMessaggiAnno(const QString& percorso, const QDate& data)
{
    Connessione connessione(percorso);
    Istruzione istruzione = connessione.prepara(SqlElencoAnno);
    istruzione.lega(1, limiteAnno(data.year(), u"-")).lega(2, limiteAnno(data.year(), u"-~"));
    const int colonne = istruzione.colonne();
    std::vector<QVariant> celle;
    while (istruzione.passo()) {
        for (int c = 0; c < colonne; ++c)
            celle.push_back(istruzione.valore(c));
    }
    if (celle.empty())
        return std::nullopt;
    return Griglia(colonne, std::move(celle));
}

void LeggiMessaggio(const QString& percorso, int id, QDateTime& data, QString& oggetto, QString& corpo)
{
    // Carried out of the block so that the statement and the connection are already destroyed when
    // the error is raised.
    bool trovato = false;
    {
        Connessione connessione(percorso);
        Istruzione istruzione = connessione.prepara(SqlLeggi);
        istruzione.lega(1, qint64(id));
        if (istruzione.passo()) {
            trovato = true;
            data = DataCella(istruzione.valore(0));
            oggetto = istruzione.valore(1).toString();
            corpo = istruzione.valore(2).toString();
        }
    }
    if (!trovato)
        throw Errore(NumeroErrore::MessaggioNonPresente,
                     u"Il messaggio non è più presente. Potrebbe essere stato cancellato da un altro utente."_s);
}

void SalvaNuovoMessaggio(const QString& percorso, const QString& oggetto, const QDateTime& data, const QString& corpo,
                         int& id, const FormatoEAllegati* extra)
{
    Connessione connessione(percorso);
    Transazione transazione(connessione);
    Istruzione istruzione = connessione.prepara(SqlNuovo);
    istruzione.lega(1, oggetto).lega(2, data).lega(3, corpo);
    istruzione.passo();
    // Taken before the format and attachments are written: those are inserts too, and would change
    // the connection's last identifier.
    const int nuovo = int(connessione.ultimoId());
    if (extra)
        scriviFormatoEAllegati(connessione, nuovo, *extra);
    transazione.conferma();
    // Assigned only after the confirmation, so a save that throws leaves the caller's `id` as it
    // was.
    id = nuovo;
}

void SalvaMessaggio(const QString& percorso, const QString& oggetto, const QDateTime& data, const QString& corpo,
                    int id, const FormatoEAllegati* extra)
{
    Connessione connessione(percorso);
    Transazione transazione(connessione);
    Istruzione istruzione = connessione.prepara(SqlSalva);
    istruzione.lega(1, oggetto).lega(2, data).lega(3, corpo).lega(4, qint64(id));
    istruzione.passo();
    // The count must be read straight after the UPDATE, before another statement changes it.
    // SQLite counts the matched rows even when the values are the same, so zero means the message
    // is gone, and writing `extra` would then leave a format and attachments without a message.
    if (extra && connessione.righeModificate() > 0)
        scriviFormatoEAllegati(connessione, id, *extra);
    transazione.conferma();
}

void SegnaInviato(const QString& percorso, int id)
{
    Connessione connessione(percorso);
    Istruzione istruzione = connessione.prepara(SqlSegna);
    istruzione.lega(1, qint64(id));
    istruzione.passo();
}

void CancellaMessaggio(const QString& percorso, int id)
{
    Connessione connessione(percorso);
    Transazione transazione(connessione);
    // Dependent rows go first and the message last. Each statement has the message identifier as
    // its single parameter, which lets one loop bind them all; a statement added here must keep to
    // that.
    for (const char* sql : {SqlCancellaRecapiti, SqlCancellaMailInviate, SqlCancellaInvii, SqlCancellaFormato,
                            SqlCancellaAllegati, SqlCancella}) {
        Istruzione istruzione = connessione.prepara(sql);
        istruzione.lega(1, qint64(id));
        istruzione.passo();
    }
    transazione.conferma();
}

FormatoTesto LeggiFormato(const QString& percorso, int id)
{
    Connessione connessione(percorso);
    Istruzione istruzione = connessione.prepara(SqlLeggiFormato);
    istruzione.lega(1, qint64(id));
    // Only a stored 1 gives Formattato; no row, a null or another number falls back to Semplice.
    return istruzione.passo() && istruzione.valore(0).toInt() == int(FormatoTesto::Formattato)
               ? FormatoTesto::Formattato
               : FormatoTesto::Semplice;
}

// A single statement, which SQLite commits by itself, so no Transazione is opened.
void SalvaFormato(const QString& percorso, int id, FormatoTesto formato)
{
    Connessione connessione(percorso);
    scriviFormato(connessione, id, formato);
}

ModoMessaggio LeggiModo(const QString& percorso, int id)
{
    Connessione connessione(percorso);
    Istruzione istruzione = connessione.prepara(SqlLeggiModo);
    istruzione.lega(1, qint64(id));
    // Same fallback as in LeggiFormato: whatever is not a stored 1 goes out as Gruppi.
    return istruzione.passo() && istruzione.valore(0).toInt() == int(ModoMessaggio::Personale)
               ? ModoMessaggio::Personale
               : ModoMessaggio::Gruppi;
}

QList<VoceAllegato> ElencoAllegati(const QString& percorso, int id)
{
    Connessione connessione(percorso);
    Istruzione istruzione = connessione.prepara(SqlElencoAllegati);
    istruzione.lega(1, qint64(id));
    QList<VoceAllegato> voci;
    while (istruzione.passo())
        voci.append(
            {istruzione.valore(0).toString(), istruzione.valore(1).toString(), istruzione.valore(2).toLongLong()});
    return voci;
}

// Holds the contents of every attachment in memory at once; ElencoAllegati gives the same order
// with sizes alone.
QList<Allegato> LeggiAllegati(const QString& percorso, int id)
{
    Connessione connessione(percorso);
    Istruzione istruzione = connessione.prepara(SqlLeggiAllegati);
    istruzione.lega(1, qint64(id));
    QList<Allegato> allegati;
    while (istruzione.passo())
        allegati.append(allegatoDi(istruzione));
    return allegati;
}

std::optional<Allegato> LeggiAllegato(const QString& percorso, int id, const QString& nome)
{
    Connessione connessione(percorso);
    Istruzione istruzione = connessione.prepara(SqlLeggiAllegato);
    istruzione.lega(1, qint64(id)).lega(2, nome);
    if (!istruzione.passo())
        return std::nullopt;
    return allegatoDi(istruzione);
}

void AggiungiAllegato(const QString& percorso, int id, const Allegato& allegato)
{
    Connessione connessione(percorso);
    // The lookup and the insert share one transaction, so that the answer about the name still
    // holds when the row is written.
    Transazione transazione(connessione);
    Istruzione presente = connessione.prepara(SqlAllegatoPresente);
    presente.lega(1, qint64(id)).lega(2, allegato.nome);
    // EXISTS returns one row holding 0 or 1, so it is the value that tells whether the name is
    // taken, not the presence of a row. The throw leaves before the confirmation.
    if (presente.passo() && presente.valore(0).toLongLong() == 1)
        throw Errore(NumeroErrore::AllegatoGiaPresente, u"Il messaggio ha già un allegato di nome \""_s %
                                                            allegato.nome %
                                                            u"\". Togliere quello o rinominare il file."_s);
    Istruzione aggiungi = connessione.prepara(SqlAggiungiAllegato);
    aggiungi.lega(1, qint64(id)).lega(2, allegato.nome).lega(3, allegato.tipo).legaBlob(4, allegato.contenuto);
    aggiungi.passo();
    transazione.conferma();
}

bool TogliAllegato(const QString& percorso, int id, const QString& nome)
{
    Connessione connessione(percorso);
    Istruzione istruzione = connessione.prepara(SqlTogliAllegato);
    istruzione.lega(1, qint64(id)).lega(2, nome);
    istruzione.passo();
    // Counts the rows the DELETE removed, so no lookup is needed beforehand.
    return connessione.righeModificate() > 0;
}

} // namespace modDataBase
