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
constexpr char SqlNuovo[] = "INSERT INTO MAIL (oggetto, data, corpo, inviato) VALUES (?1, ?2, ?3, 0)";
constexpr char SqlSalva[] = "UPDATE MAIL SET oggetto = ?1, data = ?2, corpo = ?3 WHERE IdRec = ?4";
constexpr char SqlSegna[] = "UPDATE MAIL SET inviato = 1 WHERE IdRec = ?1";
constexpr char SqlCancella[] = "DELETE FROM MAIL WHERE IdRec = ?1";
// A message takes its delivery record with it.
constexpr char SqlCancellaRecapiti[] =
    "DELETE FROM RECAPITI WHERE IdInvio IN (SELECT IdRec FROM INVII WHERE IdMessaggio = ?1)";
constexpr char SqlCancellaMailInviate[] =
    "DELETE FROM MAILINVIATE WHERE IdInvio IN (SELECT IdRec FROM INVII WHERE IdMessaggio = ?1)";
constexpr char SqlCancellaInvii[] = "DELETE FROM INVII WHERE IdMessaggio = ?1";

// Every stored date of a year begins with "YYYY-" followed by digits, and '~' follows every digit in
// the character order, so the texts of that year are exactly those in ["YYYY-", "YYYY-~"). Neither
// bound may read as a number: the date column's numeric affinity would turn "YYYY." into the number
// YYYY, which sorts before every text and would make the range empty.
QString limiteAnno(int anno, QStringView fine)
{
    return QStringLiteral("%1").arg(anno, 4, 10, QLatin1Char('0')) + fine;
}

} // namespace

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
                         int& id)
{
    Connessione connessione(percorso);
    Istruzione istruzione = connessione.prepara(SqlNuovo);
    istruzione.lega(1, oggetto).lega(2, data).lega(3, corpo);
    istruzione.passo();
    id = int(connessione.ultimoId());
}

void SalvaMessaggio(const QString& percorso, const QString& oggetto, const QDateTime& data, const QString& corpo,
                    int id)
{
    Connessione connessione(percorso);
    Istruzione istruzione = connessione.prepara(SqlSalva);
    istruzione.lega(1, oggetto).lega(2, data).lega(3, corpo).lega(4, qint64(id));
    istruzione.passo();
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
    for (const char* sql : {SqlCancellaRecapiti, SqlCancellaMailInviate, SqlCancellaInvii, SqlCancella}) {
        Istruzione istruzione = connessione.prepara(sql);
        istruzione.lega(1, qint64(id));
        istruzione.passo();
    }
    transazione.conferma();
}

} // namespace modDataBase
