#include "store/moddatabase.h"

#include "util/errore.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <utility>

using namespace Qt::StringLiterals;

namespace modDataBase {

namespace {

constexpr char SqlSegnaModifica[] = "UPDATE MODIFICHE SET numero = numero + 1 WHERE tabella = 'UTENTI'";
constexpr char SqlLeggiModifiche[] = "SELECT numero FROM MODIFICHE WHERE tabella = 'UTENTI'";

// Where several rows hold the same address, the operations on one row act on the first one.
#define PRIMA_RIGA_EMAIL "(SELECT IdRec FROM UTENTI WHERE email = ?1 ORDER BY IdRec LIMIT 1)"

// The two lists come back by address (see leggiElencoPerEmail): the order from the index, the
// rows in IdRec order.
constexpr char SqlOrdineEmail[] = "SELECT IdRec FROM UTENTI ORDER BY email, IdRec";
// The list queries select the columns of ColonnaIscritti, in its order.
constexpr char SqlElencoEmail[] = "SELECT IdRec, email, dominio, data, abilitato, nome FROM UTENTI ORDER BY IdRec";
constexpr char SqlEmailAbilitate[] =
    "SELECT IdRec, email, dominio, data FROM UTENTI WHERE abilitato = 1 ORDER BY IdRec";
constexpr char SqlContaAbilitate[] = "SELECT count(*) FROM UTENTI WHERE abilitato = 1";
constexpr char SqlEmailSingola[] = "SELECT IdRec, email, dominio, data FROM UTENTI WHERE email = ?1 ORDER BY IdRec";
constexpr char SqlEsisteEmail[] = "SELECT EXISTS (SELECT 1 FROM UTENTI WHERE email = ?1)";
constexpr char SqlAggiornaEmail[] =
    "UPDATE UTENTI SET dominio = ?2, data = ?3, abilitato = ?4, nome = coalesce(?5, nome)"
    " WHERE IdRec = " PRIMA_RIGA_EMAIL;
constexpr char SqlListaVuota[] = "SELECT NOT EXISTS (SELECT 1 FROM UTENTI)";
constexpr char SqlAggiungiRecord[] = "INSERT INTO UTENTI (email, dominio, data, abilitato, nome, importazione, riga)"
                                     " VALUES (?1, ?2, ?3, ?4, coalesce(?5, ''), ?6, ?7)";
constexpr char SqlIdDaEmail[] = "SELECT IdRec FROM UTENTI WHERE email = ?1 ORDER BY IdRec LIMIT 1";
constexpr char SqlEmailAltrui[] = "SELECT count(*) FROM UTENTI WHERE IdRec <> ?1 AND email = ?2";
constexpr char SqlModificaEmail[] =
    "UPDATE UTENTI SET email = ?2, dominio = ?3, nome = coalesce(?4, nome) WHERE IdRec = ?1";
constexpr char SqlNomeIscritto[] = "SELECT nome FROM UTENTI WHERE IdRec = ?1";
constexpr char SqlIndirizziAbilitati[] = "SELECT email FROM UTENTI WHERE abilitato = 1 ORDER BY email LIMIT ?1";
constexpr char SqlIscrittoDaEmail[] = "SELECT IdRec, nome FROM UTENTI WHERE email = ?1 ORDER BY IdRec LIMIT 1";
constexpr char SqlAbilitaDisabilita[] =
    "UPDATE UTENTI SET abilitato = CASE WHEN abilitato = 1 THEN 0 ELSE 1 END WHERE IdRec = " PRIMA_RIGA_EMAIL;
constexpr char SqlDisabilitaIndirizzo[] = "UPDATE UTENTI SET abilitato = 0 WHERE email = ?1 AND abilitato = 1";
constexpr char SqlAbilitatoPrimaRiga[] = "SELECT abilitato FROM UTENTI WHERE IdRec = " PRIMA_RIGA_EMAIL;
constexpr char SqlEmailDaId[] = "SELECT email FROM UTENTI WHERE IdRec = ?1";
constexpr char SqlSpostaConsensi[] = "UPDATE CONSENSI SET email = ?2 WHERE email = ?1";
constexpr char SqlCancellaEmail[] = "DELETE FROM UTENTI WHERE IdRec = " PRIMA_RIGA_EMAIL;
constexpr char SqlCancellaTutte[] = "DELETE FROM UTENTI";
// Emptying the list takes the record of everyone on it along: kept, it would grow the file by two lines a
// subscriber just when the user clears it.
constexpr char SqlCancellaConsensiDellaLista[] = "DELETE FROM CONSENSI WHERE email IN (SELECT email FROM UTENTI)";

#undef PRIMA_RIGA_EMAIL

Errore indiceNonCorrispondente()
{
    return Errore(SQLITE_CORRUPT,
                  u"Il database è danneggiato. (l'indice degli indirizzi non corrisponde alla tabella)"_s, u"SQLite"_s);
}

Errore nessunRecordCorrente()
{
    return Errore(NumeroErrore::NessunRecordCorrente, u"Nessun record corrente."_s);
}

// Runs a list query and reads every row into a grid, so that the caller holds no connection
// while it walks the rows.
RigheDati leggiGriglia(const QString& percorso, const char* sql, const QString& email)
{
    Connessione connessione(percorso);
    Istruzione istruzione = connessione.prepara(sql);
    istruzione.lega(1, email);
    if (!istruzione.passo())
        return std::nullopt;
    const int colonne = istruzione.colonne();
    std::vector<QVariant> celle;
    do {
        for (int c = 0; c < colonne; ++c)
            celle.push_back(istruzione.valore(c));
    } while (istruzione.passo());
    return Griglia(colonne, std::move(celle));
}

// The subscriber lists come back in address order, ignoring case, IdRec breaking ties. Walking the
// address index row by row would fetch every row from a random place in the file, several times
// slower on a long list; instead the index alone gives the order of the identifiers, the table is
// read front to back, and each row goes straight to its place. Both passes run in the caller's read
// transaction, so they see the same rows.
using Posti = std::vector<std::pair<qint64, size_t>>; // (IdRec, place in address order), by IdRec

Posti postiPerEmail(Connessione& connessione)
{
    Posti posti;
    Istruzione ordine = connessione.prepara(SqlOrdineEmail);
    while (ordine.passo())
        posti.emplace_back(ordine.valore(0).toLongLong(), posti.size());
    std::sort(posti.begin(), posti.end());
    return posti;
}

// Steps through `righe` (IdRec first, rows by IdRec) and hands each row with its place to `metti`;
// returns how many rows it read.
template <typename F> size_t percorriPerEmail(Istruzione& righe, const Posti& posti, F metti)
{
    auto posto = posti.cbegin();
    size_t lette = 0;
    while (righe.passo()) {
        const qint64 id = righe.valore(ColonnaIscritti::IdRec).toLongLong();
        while (posto != posti.cend() && posto->first < id)
            ++posto;
        if (posto == posti.cend() || posto->first != id)
            throw indiceNonCorrispondente();
        metti(posto, righe);
        ++lette;
    }
    return lette;
}

// A subscriber list as a grid; `sql` selects IdRec first and returns the rows by IdRec.
RigheDati leggiElencoPerEmail(const QString& percorso, const char* sql)
{
    Connessione connessione(percorso);
    Transazione lettura(connessione, Transazione::Tipo::Lettura);
    const Posti posti = postiPerEmail(connessione);
    Istruzione righe = connessione.prepara(sql);
    const int colonne = righe.colonne();
    std::vector<QVariant> celle(posti.size() * size_t(colonne));
    constexpr ptrdiff_t Anticipo = 8; // rows
    constexpr size_t LineaCache = 64; // bytes
    const size_t lette = percorriPerEmail(righe, posti, [&](Posti::const_iterator posto, const Istruzione& riga) {
        const size_t base = posto->second * size_t(colonne);
        // The places are scattered over the grid: ask for the lines of a later row now, so that
        // fetching them overlaps with reading this one.
        if (posti.cend() - posto > Anticipo) {
            const char* dopo =
                reinterpret_cast<const char*>(celle.data() + (posto + Anticipo)->second * size_t(colonne));
            for (size_t b = 0; b < size_t(colonne) * sizeof(QVariant); b += LineaCache)
                __builtin_prefetch(dopo + b, 1);
            __builtin_prefetch(dopo + size_t(colonne) * sizeof(QVariant) - 1, 1);
        }
        for (int c = 0; c < colonne; ++c)
            celle[base + size_t(c)] = riga.valore(c);
    });
    lettura.conferma();
    if (lette == 0)
        return std::nullopt;
    if (lette < posti.size()) {
        // The statement left some rows out (the disabled ones): close the gaps, keeping the order.
        size_t scritte = 0;
        for (size_t riga = 0; riga < posti.size(); ++riga) {
            if (celle[riga * size_t(colonne)].isNull())
                continue; // IdRec is never null: an empty place
            if (riga != scritte)
                std::move(celle.begin() + ptrdiff_t(riga * size_t(colonne)),
                          celle.begin() + ptrdiff_t((riga + 1) * size_t(colonne)),
                          celle.begin() + ptrdiff_t(scritte * size_t(colonne)));
            ++scritte;
        }
        celle.resize(scritte * size_t(colonne));
    }
    return Griglia(colonne, std::move(celle));
}

// A null name keeps what is stored (or gives a new row none): SQL's null, which coalesce() passes over.
void legaNome(Istruzione& istruzione, int indice, const QString& nome)
{
    if (nome.isNull())
        istruzione.legaNull(indice);
    else
        istruzione.lega(indice, nome);
}

// A text as the rest of the program reads it: a broken UTF-8 sequence becomes U+FFFD. Only a text
// with bytes past ASCII goes through the conversion, into `riserva`.
QByteArrayView utf8Letto(QByteArrayView testo, QByteArray& riserva)
{
    for (const char c : testo) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            riserva = QString::fromUtf8(testo).toUtf8();
            return riserva;
        }
    }
    return testo;
}

} // namespace

RigheDati ElencoEmail(const QString& percorso)
{
    return leggiElencoPerEmail(percorso, SqlElencoEmail);
}

RigheIscritti ElencoIscritti(const QString& percorso)
{
    Connessione connessione(percorso);
    Transazione lettura(connessione, Transazione::Tipo::Lettura);
    const Posti posti = postiPerEmail(connessione);
    RigheIscritti elenco(int(posti.size()));
    Istruzione righe = connessione.prepara(SqlElencoEmail);
    QByteArray email, dominio, nome;
    const size_t lette = percorriPerEmail(righe, posti, [&](Posti::const_iterator posto, const Istruzione& riga) {
        elenco.metti(int(posto->second), utf8Letto(riga.testoUtf8(ColonnaIscritti::Email), email),
                     utf8Letto(riga.testoUtf8(ColonnaIscritti::Dominio), dominio),
                     DataCella(riga.valore(ColonnaIscritti::Data)).date().toJulianDay(),
                     IscrittoAbilitato(riga.valore(ColonnaIscritti::Abilitato)),
                     utf8Letto(riga.testoUtf8(ColonnaIscritti::Nome), nome));
    });
    lettura.conferma();
    // Every place must have its row: an index entry without one leaves a row unfilled.
    if (lette != posti.size())
        throw indiceNonCorrispondente();
    elenco.chiudi();
    return elenco;
}

RigheDati EstraiEmailAbilitate(const QString& percorso)
{
    return leggiElencoPerEmail(percorso, SqlEmailAbilitate);
}

RigheDati EstraiEmailSingola(const QString& percorso, const QString& email)
{
    return leggiGriglia(percorso, SqlEmailSingola, email);
}

int ContaEmailAbilitate(const QString& percorso)
{
    Connessione connessione(percorso);
    Istruzione conta = connessione.prepara(SqlContaAbilitate);
    return conta.passo() ? int(conta.valore(0).toLongLong()) : 0;
}

bool EsisteEmail(Connessione& connessione, const QString& email)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlEsisteEmail);
    istruzione.lega(1, email);
    return istruzione.passo() && istruzione.valore(0).toLongLong() > 0;
}

bool AggiornaSePresente(Connessione& connessione, const QString& email, const QString& dominio, const QDateTime& data,
                        bool abilitato, const QString& nome)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlAggiornaEmail);
    istruzione.lega(1, email).lega(2, dominio).lega(3, data).lega(4, qint64(abilitato ? 1 : 0));
    legaNome(istruzione, 5, nome);
    istruzione.passo();
    return connessione.righeModificate() > 0;
}

void AggiornaEmail(Connessione& connessione, const QString& email, const QString& dominio, const QDateTime& data,
                   bool abilitato, const QString& nome)
{
    if (!AggiornaSePresente(connessione, email, dominio, data, abilitato, nome))
        throw nessunRecordCorrente();
}

namespace {

// The import run and line of a new row, none when 0.
void legaImportazione(Istruzione& istruzione, int colonna, qint64 importazione, qint64 riga)
{
    if (importazione == 0)
        istruzione.legaNull(colonna).legaNull(colonna + 1);
    else
        istruzione.lega(colonna, importazione).lega(colonna + 1, riga);
}

} // namespace

qint64 AggiungiRecord(Connessione& connessione, const QString& email, const QString& dominio, const QDateTime& data,
                      bool abilitato, const QString& nome, qint64 importazione, qint64 riga)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlAggiungiRecord);
    istruzione.lega(1, email).lega(2, dominio).lega(3, data).lega(4, qint64(abilitato ? 1 : 0));
    legaNome(istruzione, 5, nome);
    legaImportazione(istruzione, 6, importazione, riga);
    istruzione.passo();
    return connessione.ultimoId();
}

void AggiungiInsieme(Connessione& connessione, const std::vector<NuovoIscritto>& righe)
{
    const auto insieme = [](const char* colonne, const char* valori) {
        std::string testo = std::string("INSERT INTO UTENTI (") + colonne + ") VALUES " + valori;
        for (int i = 1; i < IscrittiInsieme; ++i)
            testo += std::string(", ") + valori;
        return testo;
    };
    // A batch without names binds six values a row, as the import of a file without a name column always does.
    static const std::string senzaNomi =
        insieme("email, dominio, data, abilitato, importazione, riga", "(?, ?, ?, ?, ?, ?)");
    static const std::string conNomi =
        insieme("email, dominio, data, abilitato, importazione, riga, nome", "(?, ?, ?, ?, ?, ?, ?)");
    if (righe.size() != size_t(IscrittiInsieme))
        throw Errore(NumeroErrore::ErroreInterno, u"AggiungiInsieme: numero di righe errato."_s);
    const bool nomi =
        std::any_of(righe.cbegin(), righe.cend(), [](const NuovoIscritto& r) { return !r.nome.isNull(); });
    Istruzione istruzione = connessione.preparaRiusata(nomi ? conNomi.c_str() : senzaNomi.c_str());
    int colonna = 1;
    for (const NuovoIscritto& r : righe) {
        istruzione.lega(colonna, r.email).lega(colonna + 1, r.dominio).lega(colonna + 2, r.data);
        istruzione.lega(colonna + 3, qint64(r.abilitato ? 1 : 0));
        legaImportazione(istruzione, colonna + 4, r.importazione, r.riga);
        if (nomi)
            istruzione.lega(colonna + 6, r.nome); // a null name is bound as empty text
        colonna += nomi ? 7 : 6;
    }
    istruzione.passo();
}

std::optional<IscrittoNominato> IscrittoDaEmail(Connessione& connessione, const QString& email)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlIscrittoDaEmail);
    istruzione.lega(1, email);
    if (!istruzione.passo())
        return std::nullopt;
    return IscrittoNominato{istruzione.valore(0).toLongLong(), istruzione.valore(1).toString()};
}

QStringList IndirizziAbilitati(const QString& percorso, int quanti)
{
    Connessione connessione(percorso);
    Istruzione istruzione = connessione.prepara(SqlIndirizziAbilitati);
    istruzione.lega(1, qint64(quanti));
    QStringList indirizzi;
    while (istruzione.passo())
        indirizzi << istruzione.valore(0).toString();
    return indirizzi;
}

bool ListaVuota(Connessione& connessione)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlListaVuota);
    return istruzione.passo() && istruzione.valore(0).toLongLong() == 1;
}

std::optional<bool> AbilitatoDi(Connessione& connessione, const QString& email)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlAbilitatoPrimaRiga);
    istruzione.lega(1, email);
    if (!istruzione.passo())
        return std::nullopt;
    return IscrittoAbilitato(istruzione.valore(0));
}

std::vector<Consensi::Voce> RegistroConsensi(const QString& percorso, const QString& email)
{
    Connessione connessione(percorso);
    return Consensi::Leggi(connessione, email);
}

void RifiutaSeDimenticato(Connessione& connessione, const QString& email)
{
    if (const std::optional<QDate> giorno = Consensi::Dimenticato(connessione, email))
        throw Errore(NumeroErrore::IndirizzoDimenticato,
                     u"L'indirizzo "_s + email + u" è stato "_s + Consensi::TestoDimenticato(*giorno) +
                         u": non può essere aggiunto di nuovo, se non da una sua richiesta confermata."_s);
}

void InserisciEmail(const QString& percorso, const QString& email, const QString& dominio, const QDateTime& data,
                    bool abilitato, const Consensi::Causa& causa, const QString& nome)
{
    Connessione connessione(percorso);
    // The lookup and the write that depends on it must see the same table.
    Transazione transazione(connessione);
    const std::optional<bool> prima = AbilitatoDi(connessione, email);
    if (prima) {
        AggiornaEmail(connessione, email, dominio, data, abilitato, nome);
        if (*prima != abilitato)
            Consensi::Registra(connessione, email,
                               abilitato ? Consensi::Azione::Abilitato : Consensi::Azione::Disabilitato, causa);
    } else {
        RifiutaSeDimenticato(connessione, email);
        AggiungiRecord(connessione, email, dominio, data, abilitato, nome);
        Consensi::Registra(connessione, email, Consensi::Azione::Iscritto, causa);
        if (!abilitato)
            Consensi::Registra(connessione, email, Consensi::Azione::Disabilitato, causa);
    }
    SegnaModificaIscritti(connessione);
    transazione.conferma();
}

namespace {

// The IdRec of the address's first row.
std::optional<qint64> primaRiga(Connessione& connessione, const QString& email)
{
    Istruzione istruzione = connessione.prepara(SqlIdDaEmail);
    istruzione.lega(1, email);
    if (!istruzione.passo() || istruzione.valore(0).isNull())
        return std::nullopt;
    return istruzione.valore(0).toLongLong();
}

} // namespace

bool IdDaEmail(const QString& percorso, const QString& email, int& id)
{
    Connessione connessione(percorso);
    const std::optional<qint64> riga = primaRiga(connessione, email);
    id = riga ? int(*riga) : -1;
    return riga.has_value();
}

QString NomeIscritto(const QString& percorso, int id)
{
    Connessione connessione(percorso);
    Istruzione istruzione = connessione.prepara(SqlNomeIscritto);
    istruzione.lega(1, qint64(id));
    return istruzione.passo() ? istruzione.valore(0).toString() : QString();
}

void ModificaEmail(const QString& percorso, int id, const QString& email, const QString& dominio,
                   const Consensi::Causa& causa, const QString& nome)
{
    Connessione connessione(percorso);
    Transazione transazione(connessione);
    QString prima;
    {
        Istruzione vecchia = connessione.prepara(SqlEmailDaId);
        vecchia.lega(1, qint64(id));
        if (!vecchia.passo())
            throw nessunRecordCorrente();
        prima = vecchia.valore(0).toString();
    }
    if (prima.compare(email, Qt::CaseInsensitive) != 0)
        RifiutaSeDimenticato(connessione, email);
    {
        Istruzione conteggio = connessione.prepara(SqlEmailAltrui);
        conteggio.lega(1, qint64(id)).lega(2, email);
        if (conteggio.passo() && conteggio.valore(0).toLongLong() != 0)
            throw Errore(NumeroErrore::EmailGiaPresente, u"EMail già presente. Modifica non effettuata."_s);
    }
    Istruzione modifica = connessione.prepara(SqlModificaEmail);
    modifica.lega(1, qint64(id)).lega(2, email).lega(3, dominio);
    legaNome(modifica, 4, nome);
    modifica.passo();
    if (connessione.righeModificate() == 0)
        throw nessunRecordCorrente();
    // The record follows the person to the new address; the old one is not named in it.
    Istruzione sposta = connessione.prepara(SqlSpostaConsensi);
    sposta.lega(1, prima).lega(2, email);
    sposta.passo();
    if (prima != email)
        Consensi::Registra(connessione, email, Consensi::Azione::Modificato, causa);
    SegnaModificaIscritti(connessione);
    transazione.conferma();
}

void AbilitaDisabilita(const QString& percorso, const QString& email, const Consensi::Causa& causa)
{
    Connessione connessione(percorso);
    Transazione transazione(connessione);
    Istruzione istruzione = connessione.prepara(SqlAbilitaDisabilita);
    istruzione.lega(1, email);
    istruzione.passo();
    if (connessione.righeModificate() == 0)
        throw nessunRecordCorrente();
    Consensi::Registra(connessione, email,
                       AbilitatoDi(connessione, email).value_or(false) ? Consensi::Azione::Abilitato
                                                                       : Consensi::Azione::Disabilitato,
                       causa);
    SegnaModificaIscritti(connessione);
    transazione.conferma();
}

int DisabilitaIndirizzi(const QString& percorso, const QStringList& indirizzi, const Consensi::Causa& causa)
{
    Connessione connessione(percorso);
    Transazione transazione(connessione);
    int disabilitati = 0;
    for (const QString& email : indirizzi) {
        Istruzione istruzione = connessione.preparaRiusata(SqlDisabilitaIndirizzo);
        istruzione.lega(1, email);
        istruzione.passo();
        if (connessione.righeModificate() > 0) {
            ++disabilitati;
            Consensi::Registra(connessione, email, Consensi::Azione::Disabilitato, causa);
        }
    }
    if (disabilitati > 0)
        SegnaModificaIscritti(connessione);
    transazione.conferma();
    return disabilitati;
}

void CancellaEmail(const QString& percorso, const QString& email, const Consensi::Causa& causa)
{
    Connessione connessione(percorso);
    Transazione transazione(connessione);
    if (const std::optional<qint64> id = primaRiga(connessione, email)) {
        Consensi::RegistraPrimaDiCancellare(connessione, *id, Consensi::Azione::Cancellato, causa);
        Istruzione istruzione = connessione.prepara(SqlCancellaEmail);
        istruzione.lega(1, email);
        istruzione.passo();
        SegnaModificaIscritti(connessione);
    }
    transazione.conferma();
}

int CancellaTutteLeEmail(const QString& percorso)
{
    Connessione connessione(percorso);
    Transazione transazione(connessione);
    connessione.prepara(SqlCancellaConsensiDellaLista).passo();
    Istruzione istruzione = connessione.prepara(SqlCancellaTutte);
    istruzione.passo();
    const int cancellate = int(connessione.righeModificate());
    SegnaModificaIscritti(connessione);
    transazione.conferma();
    return cancellate;
}

void SegnaModificaIscritti(Connessione& connessione)
{
    connessione.preparaRiusata(SqlSegnaModifica).passo();
}

qint64 ModificheIscritti(Connessione& connessione)
{
    Istruzione leggi = connessione.preparaRiusata(SqlLeggiModifiche);
    return leggi.passo() ? leggi.valore(0).toLongLong() : 0;
}

} // namespace modDataBase

bool NomeAccettabile(QStringView nome)
{
    qsizetype caratteri = 0;
    for (const QChar c : nome) {
        if (c.category() == QChar::Other_Control)
            return false;
        caratteri += c.isLowSurrogate() ? 0 : 1;
    }
    return caratteri <= LunghezzaMassimaNome;
}

bool IscrittoAbilitato(const QVariant& abilitato)
{
    return !abilitato.isNull() && abilitato.toLongLong() == 1;
}
