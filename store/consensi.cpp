/*
 * Keeps a history of joining, flag changes and deletion by address, and a list of keyed hashes
 * standing for forgotten addresses. History lines are written by scrivi, which stores either a
 * description or an import run's number, and read by voci, which turns that number back into
 * words. How a row of UTENTI came in may be held by the row alone: origine derives it, Leggi
 * merges it with the stored lines, and RegistraPrimaDiCancellare saves it before the row goes.
 * Nothing here opens a transaction, so tying a line to the change it describes is up to the
 * caller.
 */
#include "store/consensi.h"

#include "util/errore.h"

#include <QMessageAuthenticationCode>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Consensi {

namespace {

constexpr char SqlRegistra[] =
    "INSERT INTO CONSENSI (email, ora, azione, causa, nome, richiesta, conferma, testo, importazione, riga)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
namespace ColonnaVoce {
// Positions in the SELECT list of SqlLeggi, counted from 0: a column added or moved there must be
// renumbered here, or voci reads a different field.
inline constexpr int Ora = 0, Azione = 1, Causa = 2, Nome = 3, Richiesta = 4, Conferma = 5, Testo = 6, File = 7,
                     OraImportazione = 8, Riga = 9;
}
// By time; in the same second a line of coming in goes first, as the lines of a row written out when it is
// deleted (see RegistraPrimaDiCancellare) come after the row's own.
constexpr char SqlLeggi[] = "SELECT C.ora, C.azione, C.causa, C.nome, C.richiesta, C.conferma, C.testo, I.file, I.ora,"
                            " C.riga FROM CONSENSI C LEFT JOIN IMPORTAZIONI I ON I.IdRec = C.importazione"
                            " WHERE C.email = ?1 ORDER BY C.ora, C.azione <> ?2, C.IdRec";
// How the row came in when the row itself says it: the import run and line, or present at the upgrade.
namespace ColonnaOrigine {
inline constexpr int Abilitato = 0, Riga = 1, File = 2, OraImportazione = 3, OraAggiornamento = 4, Importazione = 5;
}
// Both joins are outer joins, so a row with neither origin still comes back, with nulls that
// origine tests. If the upgrade noted 120 as the last subscriber, row 120 gets A.ora and row 121
// gets null.
constexpr char SqlOrigine[] = "SELECT U.abilitato, U.riga, I.file, I.ora, A.ora, U.importazione FROM UTENTI U"
                              " LEFT JOIN IMPORTAZIONI I ON I.IdRec = U.importazione"
                              " LEFT JOIN AGGIORNAMENTI A ON A.versione = ?2 AND U.IdRec <= A.ultimoIscritto"
                              " WHERE U.IdRec = ?1";
constexpr char SqlPrimaRiga[] = "SELECT IdRec FROM UTENTI WHERE email = ?1 ORDER BY IdRec LIMIT 1";
constexpr char SqlEmailDaId[] = "SELECT email FROM UTENTI WHERE IdRec = ?1";
constexpr char SqlNuovaImportazione[] = "INSERT INTO IMPORTAZIONI (file, ora) VALUES (?1, ?2)";
// An aggregate without GROUP BY yields one row even from an empty UTENTI, so the upgrade is noted
// there too, with 0 as the last subscriber instead of null.
constexpr char SqlAggiornamento[] = "INSERT OR IGNORE INTO AGGIORNAMENTI (versione, ora, ultimoIscritto)"
                                    " SELECT ?1, ?2, coalesce(max(IdRec), 0) FROM UTENTI";
constexpr char SqlSegreto[] = "SELECT valore FROM SEGRETI WHERE nome = 'dimenticati'";
constexpr char SqlDimenticato[] = "SELECT data FROM DIMENTICATI WHERE impronta = ?1";
constexpr char SqlDimentica[] = "INSERT OR IGNORE INTO DIMENTICATI (impronta, dominio, data) VALUES (?1, ?2, ?3)";

QString data(const QDateTime& d)
{
    return d.toUTC().toString(u"dd/MM/yyyy"_s);
}

} // namespace

QString TestoAzione(Azione azione)
{
    switch (azione) {
    case Azione::Iscritto:
        return u"iscritto"_s;
    case Azione::Abilitato:
        return u"abilitato"_s;
    case Azione::Disabilitato:
        return u"disabilitato"_s;
    case Azione::Cancellato:
        return u"cancellato"_s;
    case Azione::Modificato:
        return u"indirizzo modificato"_s;
    }
    // Reached only by a number outside the enumeration, which voci can produce because it casts
    // the stored integer unchecked.
    return QString();
}

Causa AMano()
{
    // The five initialisers leave importazione and riga at 0, and scrivi takes importazione 0 to
    // mean that the description itself must be stored. The other causes built this way rely on the
    // same default.
    return {u"a mano"_s, {}, {}, {}, {}};
}

Causa RigaDiComando()
{
    return {u"da riga di comando"_s, {}, {}, {}, {}};
}

// The description stays empty here: voci and origine fill it in from the run's file and time when
// the line is read.
Causa Importazione(qint64 importazione, qint64 riga)
{
    Causa causa;
    causa.importazione = importazione;
    causa.riga = riga;
    return causa;
}

Causa RichiestaDiCancellazione(const QString& messageId)
{
    return {u"richiesta di cancellazione via email"_s, {}, messageId, {}, {}};
}

Causa Rimbalzo(const QString& messageId)
{
    return {u"mail non recapitata (rapporto di mancato recapito)"_s, {}, messageId, {}, {}};
}

Causa SegnalazioneSpam(const QString& messageId)
{
    return {u"segnalazione di spam al fornitore"_s, {}, messageId, {}, {}};
}

Causa RifiutoAllInvio()
{
    return {u"a mano, indirizzo rifiutato all'invio"_s, {}, {}, {}, {}};
}

QString PresentePrima()
{
    return u"presente prima della versione "_s + QString::number(VersioneDelRegistro);
}

// The details in brackets appear only when at least one is present, separated by semicolons. The
// confirmation's full text, causa.testo, is left out.
QString TestoVoce(const Voce& voce)
{
    QString testo = voce.ora.toLocalTime().toString(u"dd/MM/yyyy hh:mm"_s) + u' ' + TestoAzione(voce.azione) + u": "_s +
                    voce.causa.descrizione;
    QStringList dettagli;
    if (!voce.causa.nome.isEmpty())
        dettagli << u"nome: "_s + voce.causa.nome;
    if (!voce.causa.richiesta.isEmpty())
        dettagli << u"richiesta: "_s + voce.causa.richiesta;
    if (!voce.causa.conferma.isEmpty())
        dettagli << u"conferma: "_s + voce.causa.conferma;
    if (!dettagli.isEmpty())
        testo += u" ("_s + dettagli.join(u"; "_s) + u')';
    return testo;
}

namespace {

// Shared by voci and origine, so an import line reads the same whether it is still derived from
// the row or has been written out.
QString descrizioneImportazione(const QString& file, const QDateTime& ora, qint64 riga)
{
    return u"importato da "_s + file + u" il "_s + data(ora) + u", riga "_s + QString::number(riga);
}

// Empty texts are stored as null. An import line stores null for the description plus the run and
// line numbers; other lines store the description and null for both numbers.
void scrivi(Connessione& connessione, const QString& email, const Voce& voce)
{
    const Causa& causa = voce.causa;
    Istruzione istruzione = connessione.preparaRiusata(SqlRegistra);
    istruzione.lega(1, email).lega(2, voce.ora).lega(3, qint64(voce.azione));
    const auto testo = [&](int colonna, const QString& valore) {
        if (valore.isEmpty())
            istruzione.legaNull(colonna);
        else
            istruzione.lega(colonna, valore);
    };
    // An import's line is described from its run when read.
    testo(4, causa.importazione == 0 ? causa.descrizione : QString());
    testo(5, causa.nome);
    testo(6, causa.richiesta);
    testo(7, causa.conferma);
    testo(8, causa.testo);
    if (causa.importazione == 0)
        istruzione.legaNull(9).legaNull(10);
    else
        istruzione.lega(9, causa.importazione).lega(10, causa.riga);
    istruzione.passo();
}

std::vector<Voce> voci(Connessione& connessione, const QString& email)
{
    std::vector<Voce> voci;
    Istruzione istruzione = connessione.preparaRiusata(SqlLeggi);
    // The second parameter serves only the sort: "azione <> 1" is 0 for a line of coming in and 1
    // for the others, so it leads within its second.
    istruzione.lega(1, email).lega(2, qint64(Azione::Iscritto));
    while (istruzione.passo()) {
        namespace C = ColonnaVoce;
        Voce v;
        v.ora = DataCella(istruzione.valore(C::Ora));
        v.azione = Azione(istruzione.valore(C::Azione).toInt());
        v.causa = {istruzione.valore(C::Causa).toString(), istruzione.valore(C::Nome).toString(),
                   istruzione.valore(C::Richiesta).toString(), istruzione.valore(C::Conferma).toString(),
                   istruzione.valore(C::Testo).toString()};
        // The file comes from the outer join and is null for a line that belongs to no import run;
        // such a line keeps the description stored with it. Only the text is rebuilt:
        // causa.importazione stays 0 in what voci returns.
        if (!istruzione.valore(C::File).isNull())
            v.causa.descrizione = descrizioneImportazione(istruzione.valore(C::File).toString(),
                                                          DataCella(istruzione.valore(C::OraImportazione)),
                                                          istruzione.valore(C::Riga).toLongLong());
        voci.push_back(std::move(v));
    }
    return voci;
}

// The lines of how the row `idIscritto` came in, when the row itself holds it; `dopo` are the address's lines.
// An import may add a row disabled (its last line for the address said so): the row's first change of the flag
// after it tells, or else its flag now, since every change of the flag has its line.
std::vector<Voce> origine(Connessione& connessione, qint64 idIscritto, const std::vector<Voce>& dopo)
{
    namespace C = ColonnaOrigine;
    Istruzione riga = connessione.preparaRiusata(SqlOrigine);
    riga.lega(1, idIscritto).lega(2, qint64(VersioneDelRegistro));
    if (!riga.passo())
        return {};
    Voce iscritto;
    // The import is tested first, so a row that has a run and also falls within the upgrade's
    // range is described by its run.
    if (!riga.valore(C::Importazione).isNull()) {
        iscritto.ora = DataCella(riga.valore(C::OraImportazione));
        iscritto.causa = Importazione(riga.valore(C::Importazione).toLongLong(), riga.valore(C::Riga).toLongLong());
        iscritto.causa.descrizione =
            descrizioneImportazione(riga.valore(C::File).toString(), iscritto.ora, iscritto.causa.riga);
    } else if (!riga.valore(C::OraAggiornamento).isNull()) {
        iscritto.ora = DataCella(riga.valore(C::OraAggiornamento));
        iscritto.causa.descrizione = PresentePrima();
    } else {
        return {};
    }
    bool abilitato = riga.valore(C::Abilitato).toInt() != 0;
    for (const Voce& v : dopo) {
        if (v.ora >= iscritto.ora && (v.azione == Azione::Abilitato || v.azione == Azione::Disabilitato)) {
            // The first change reveals the state before it, hence the reversal. A row imported at
            // 10:00 whose first change is "abilitato" at 12:00 must have come in disabled,
            // whatever its flag is now. Changes earlier than the row's own time are passed over,
            // as they belong to a previous row of the address.
            abilitato = v.azione == Azione::Disabilitato;
            break;
        }
    }
    std::vector<Voce> righe{iscritto};
    // Only an import gets the second line, with the same time and cause as the first. A disabled
    // row that was there at the upgrade yields just its line of coming in.
    if (!abilitato && iscritto.causa.importazione != 0)
        righe.push_back({iscritto.ora, Azione::Disabilitato, iscritto.causa});
    return righe;
}

} // namespace

void Registra(Connessione& connessione, const QString& email, Azione azione, const Causa& causa)
{
    scrivi(connessione, email, {QDateTime::currentDateTimeUtc(), azione, causa});
}

qint64 NuovaImportazione(Connessione& connessione, const QString& nomeFile)
{
    Istruzione istruzione = connessione.prepara(SqlNuovaImportazione);
    istruzione.lega(1, nomeFile).lega(2, QDateTime::currentDateTimeUtc());
    istruzione.passo();
    // The id is that of the connection's latest insert, so no other insert may come between the
    // step above and this call.
    return connessione.ultimoId();
}

// Does nothing when the row does not exist, not even recording `azione`, so it must run before the
// deletion. The row has to be deleted afterwards: while it remains, Leggi would derive its origin
// again beside the lines written here.
void RegistraPrimaDiCancellare(Connessione& connessione, qint64 idIscritto, Azione azione, const Causa& causa)
{
    Istruzione indirizzo = connessione.preparaRiusata(SqlEmailDaId);
    indirizzo.lega(1, idIscritto);
    if (!indirizzo.passo())
        return;
    const QString email = indirizzo.valore(0).toString();
    // voci and origine finish reading into vectors before the first scrivi, so the new lines
    // cannot turn up in the reading. They keep the time of coming in, not the present one, and
    // therefore sort into their proper place.
    for (const Voce& v : origine(connessione, idIscritto, voci(connessione, email)))
        scrivi(connessione, email, v);
    Registra(connessione, email, azione, causa);
}

std::vector<Voce> Leggi(Connessione& connessione, const QString& email)
{
    std::vector<Voce> righe = voci(connessione, email);
    // An address may have more than one row; the one with the lowest IdRec supplies the origin.
    Istruzione prima = connessione.prepara(SqlPrimaRiga);
    prima.lega(1, email);
    if (!prima.passo())
        return righe;
    // The row's own lines go before the lines of its time and after those of an earlier row of the address.
    const std::vector<Voce> proprie = origine(connessione, prima.valore(0).toLongLong(), righe);
    if (proprie.empty())
        return righe;
    // With stored lines at 09:00 and 12:00 and an import at 10:00, the row's lines go in before
    // 12:00. When no line is that late, they go at the end.
    const auto dove = std::find_if(righe.begin(), righe.end(), [&](const Voce& v) { return v.ora >= proprie[0].ora; });
    righe.insert(dove, proprie.begin(), proprie.end());
    return righe;
}

void RegistraAggiornamento(Connessione& connessione)
{
    Istruzione istruzione = connessione.prepara(SqlAggiornamento);
    istruzione.lega(1, qint64(VersioneDelRegistro)).lega(2, QDateTime::currentDateTimeUtc());
    istruzione.passo();
}

namespace {

// Throws when the secret's row is absent, since hashes could then be neither made nor compared.
QByteArray chiaveImpronte(Connessione& connessione)
{
    Istruzione segreto = connessione.preparaRiusata(SqlSegreto);
    if (!segreto.passo())
        throw Errore(NumeroErrore::ComponentiDatabase,
                     u"Il database non contiene la chiave dell'elenco degli indirizzi cancellati."_s);
    return segreto.valore(0).toByteArray();
}

QByteArray impronta(QMessageAuthenticationCode& codice, QStringView testo)
{
    codice.reset();
    codice.addData(testo.trimmed().toString().toLower().toUtf8());
    return codice.result();
}

// Without an "@" the search gives -1 and the whole text is returned. The result is a view into
// `email`, which must outlive it.
QStringView dominio(QStringView email)
{
    return email.mid(email.lastIndexOf(u'@') + 1);
}

} // namespace

QString Impronta(Connessione& connessione, const QString& email)
{
    QMessageAuthenticationCode codice(QCryptographicHash::Sha256, chiaveImpronte(connessione));
    return QString::fromLatin1(impronta(codice, email).toHex());
}

std::optional<QDate> Dimenticato(Connessione& connessione, const QString& email)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlDimenticato);
    istruzione.lega(1, Impronta(connessione, email));
    if (!istruzione.passo())
        return std::nullopt;
    return DataCella(istruzione.valore(0)).date();
}

QDate Dimentica(Connessione& connessione, const QString& email)
{
    Istruzione dimentica = connessione.prepara(SqlDimentica);
    dimentica.lega(1, Impronta(connessione, email)).lega(2, Impronta(connessione, dominio(email).toString()));
    dimentica.lega(3, QDateTime::currentDateTimeUtc());
    dimentica.passo();
    // Reading the day back, rather than returning today, gives the earlier date when the address
    // was already listed and the insert was ignored.
    return Dimenticato(connessione, email).value_or(QDate());
}

// Takes a snapshot: addresses forgotten later are not seen by this object. The stored hex is
// turned back into raw bytes, the form impronta returns. The key is read only when the list has
// entries, so an empty list needs no secret.
Dimenticati::Dimenticati(Connessione& connessione)
{
    Istruzione istruzione = connessione.prepara("SELECT impronta, dominio FROM DIMENTICATI");
    while (istruzione.passo()) {
        m_impronte.insert(QByteArray::fromHex(istruzione.valore(0).toString().toLatin1()));
        m_domini.insert(QByteArray::fromHex(istruzione.valore(1).toString().toLatin1()));
    }
    if (!m_impronte.isEmpty())
        m_codice =
            std::make_unique<QMessageAuthenticationCode>(QCryptographicHash::Sha256, chiaveImpronte(connessione));
}

// Defined here because the header only declares QMessageAuthenticationCode, and destroying the
// unique_ptr needs the complete type.
Dimenticati::~Dimenticati() = default;

bool Dimenticati::contiene(const QString& email)
{
    // This test also guards m_codice, which is null when the list is empty.
    if (m_impronte.isEmpty())
        return false;
    // A list has far fewer domains than addresses: the keyed hash of each is made once, and only an address of
    // a domain with someone forgotten needs its own.
    const QString suo = dominio(email).toString();
    auto trovato = m_dominiVisti.constFind(suo);
    // The cache is keyed by the domain as written, so "Example.org" and "example.org" take one
    // entry each, with the same answer because impronta lowers the case.
    if (trovato == m_dominiVisti.cend())
        trovato = m_dominiVisti.insert(suo, m_domini.contains(impronta(*m_codice, suo)));
    return *trovato && m_impronte.contains(impronta(*m_codice, email));
}

QString TestoDimenticato(QDate giorno)
{
    return u"cancellato su richiesta il "_s + giorno.toString(u"dd/MM/yyyy"_s);
}

} // namespace Consensi
