/*
 * Collects what the database holds about one e-mail address, writes it out as plain text or JSON,
 * and erases the address on request. Dati reads the tables into a list of Sezione whose cells are
 * already text; Testo and Json only lay out that list and never touch the database. Dimentica is
 * the one function that writes: in a single transaction it deletes the address's own rows,
 * replaces the address in the remaining texts with a mark made from its hash, and records it as
 * forgotten.
 */
#include "mailbox/persona.h"

#include "mailbox/postaelaborata.h"
#include "store/connessione.h"
#include "store/consensi.h"
#include "store/invii/rapportoinvii.h"
#include "store/moddatabase.h"
#include "util/errore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace Persona {

namespace {

constexpr char SqlIscritto[] = "SELECT email, dominio, data, abilitato FROM UTENTI WHERE email = ?1 ORDER BY IdRec";
constexpr char SqlConferme[] = "SELECT inviata, scade, esito, nome FROM CONFERME WHERE email = ?1 ORDER BY inviata";
// A delivery whose message row is gone still appears, with an empty subject, thanks to the LEFT
// JOIN on MAIL; one whose send is gone does not, since INVII is joined strictly.
constexpr char SqlInvii[] =
    "SELECT R.IdInvio, MAIL.oggetto, INVII.inizio, R.ora, R.esito, R.codice, R.risposta FROM RECAPITI AS R"
    " JOIN INVII ON INVII.IdRec = R.IdInvio LEFT JOIN MAIL ON MAIL.IdRec = INVII.IdMessaggio"
    " WHERE R.email = ?1 COLLATE NOCASE ORDER BY R.IdInvio";
constexpr char SqlPosta[] = "SELECT elaborata, data, mittente, oggetto, tipo, azione, annullata FROM POSTA"
                            " WHERE email = ?1 ORDER BY IdRec";
constexpr char SqlCancellaIscritto[] = "DELETE FROM UTENTI WHERE email = ?1";
constexpr char SqlCancellaConsensi[] = "DELETE FROM CONSENSI WHERE email = ?1";
constexpr char SqlCancellaConferme[] = "DELETE FROM CONFERME WHERE email = ?1";
// Lists ordinary tables, leaving out SQLite's internal ones. The underscore is a wildcard in LIKE,
// so it is escaped to stand for itself.
constexpr char SqlTabelle[] =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name";
constexpr char SqlColonne[] = "SELECT name FROM pragma_table_info(?1)";

// The mark that stands for the address in the records: short enough for any column, long enough that two
// addresses of one list do not share it.
constexpr int LunghezzaSegno = 16;

// A null cell becomes an empty text, which Testo then leaves out.
QString ora(const QVariant& cella)
{
    return cella.isNull() ? QString() : RegistroInvii::TestoOra(DataCella(cella));
}

QString esito(int valore)
{
    switch (RegistroInvii::Esito(valore)) {
    case RegistroInvii::Esito::DaInviare:
        return u"da inviare"_s;
    case RegistroInvii::Esito::InCorso:
        return u"incerto"_s;
    case RegistroInvii::Esito::Accettato:
        return u"accettato"_s;
    case RegistroInvii::Esito::Scartato:
        return u"scartato"_s;
    case RegistroInvii::Esito::Rifiutato:
    case RegistroInvii::Esito::RifiutatoTemporaneamente:
        return RegistroInvii::TestoEsito(RegistroInvii::Esito(valore));
    }
    // A number outside the known outcomes is shown as it is, so the person still sees that
    // something is recorded.
    return QString::number(valore);
}

// Follows the stored outcome alone: a confirmation past its expiry still reads "in attesa" until
// the column holds 2. Any other number reads the same way.
QString statoConferma(int valore)
{
    switch (valore) {
    case 1:
        return u"confermata"_s;
    case 2:
        return u"scaduta"_s;
    default:
        return u"in attesa"_s;
    }
}

// Runs a query on the address and turns each row into words.
template <typename F>
Sezione sezione(Connessione& c, const char* sql, const QString& email, QString chiave, QString titolo,
                QStringList colonne, F riga)
{
    // The address is always ?1 in these queries. riga is called with the statement on its current
    // row; it must copy out what it needs and return its cells in the order of colonne, since the
    // two are matched by position only.
    Sezione s{std::move(chiave), std::move(titolo), std::move(colonne), {}};
    Istruzione istruzione = c.prepara(sql);
    istruzione.lega(1, email);
    while (istruzione.passo())
        s.righe.push_back(riga(istruzione));
    return s;
}

// SQL text names a table or column only through this quoting; the names come from the file's own catalogue.
QByteArray nome(const QString& n)
{
    // A quote inside the name is doubled, so a column called a"b becomes "a""b". Names cannot be
    // bound as parameters, which is why they have to be built into the SQL.
    QString citato = n;
    citato.replace(u'"', u"\"\""_s);
    return u"\"%1\""_s.arg(citato).toUtf8();
}

// Replaces every occurrence of the address, in any letter case, in every text of every table. SQLite's lower()
// folds ASCII letters only, which is what an address's case-free part is made of.
void sostituisciOvunque(Connessione& c, const QString& email, const QString& segno)
{
    QStringList tabelle;
    {
        // The names are copied into a list first, and the inner block ends this query's object
        // before the updates begin.
        Istruzione elenco = c.prepara(SqlTabelle);
        while (elenco.passo())
            tabelle << elenco.valore(0).toString();
    }
    for (const QString& tabella : tabelle) {
        // These two tables are not searched at all, so a text column added to either would keep
        // any address written in it.
        if (tabella == u"DIMENTICATI"_s || tabella == u"SEGRETI"_s)
            continue;
        QStringList colonne;
        {
            Istruzione elenco = c.prepara(SqlColonne);
            elenco.lega(1, tabella);
            while (elenco.passo())
                colonne << elenco.valore(0).toString();
        }
        for (const QString& colonna : colonne) {
            const QByteArray col = nome(colonna);
            const QByteArray sql = "UPDATE " + nome(tabella) + " SET " + col + " = substr(" + col +
                                   ", 1, instr(lower(" + col + "), lower(?1)) - 1) || ?2 || substr(" + col +
                                   ", instr(lower(" + col + "), lower(?1)) + length(?1)) WHERE typeof(" + col +
                                   ") = 'text' AND instr(lower(" + col + "), lower(?1)) > 0";
            // Each pass replaces the first occurrence in each text; a text that names it twice takes two.
            for (;;) {
                Istruzione sostituisci = c.prepara(sql.constData());
                sostituisci.lega(1, email).lega(2, segno);
                sostituisci.passo();
                // The last pass is the one that finds nothing. This relies on the mark not
                // containing the address itself, or each pass would create a new match.
                if (c.righeModificate() == 0)
                    break;
            }
        }
    }
}

} // namespace

std::vector<Sezione> Dati(const QString& percorsoDatabase, const QString& email)
{
    Connessione c(percorsoDatabase);
    // One read transaction for all the sections, so that they show the same moment even if another
    // connection writes meanwhile.
    Transazione lettura(c, Transazione::Tipo::Lettura);
    std::vector<Sezione> dati;
    dati.push_back(sezione(c, SqlIscritto, email, u"iscritto"_s, u"Iscrizione"_s,
                           {u"Indirizzo"_s, u"Dominio"_s, u"Data"_s, u"Abilitato"_s}, [](const Istruzione& i) {
                               // The cells follow the column titles just above; a column added to
                               // one list must be added to the other at the same place.
                               return QStringList{i.valore(0).toString(), i.valore(1).toString(), ora(i.valore(2)),
                                                  IscrittoAbilitato(i.valore(3)) ? u"sì"_s : u"no"_s};
                           }));
    // Built by hand because its rows come from Consensi::Leggi as ready entries and not from a
    // query of this file.
    Sezione consensi{u"consensi"_s,
                     u"Registro dei consensi"_s,
                     {u"Data"_s, u"Azione"_s, u"Causa"_s, u"Nome"_s, u"Richiesta"_s, u"Conferma"_s, u"Testo"_s},
                     {}};
    for (const Consensi::Voce& v : Consensi::Leggi(c, email))
        consensi.righe.push_back({RegistroInvii::TestoOra(v.ora), Consensi::TestoAzione(v.azione), v.causa.descrizione,
                                  v.causa.nome, v.causa.richiesta, v.causa.conferma, v.causa.testo});
    dati.push_back(std::move(consensi));
    dati.push_back(sezione(c, SqlConferme, email, u"conferme"_s, u"Richieste di iscrizione"_s,
                           {u"Inviata"_s, u"Scade"_s, u"Stato"_s, u"Nome"_s}, [](const Istruzione& i) {
                               return QStringList{ora(i.valore(0)), ora(i.valore(1)),
                                                  statoConferma(i.valore(2).toInt()), i.valore(3).toString()};
                           }));
    dati.push_back(sezione(c, SqlInvii, email, u"invii"_s, u"Invii"_s,
                           {u"Invio"_s, u"Oggetto"_s, u"Inizio"_s, u"Ora"_s, u"Esito"_s, u"Codice"_s, u"Risposta"_s},
                           [](const Istruzione& i) {
                               return QStringList{
                                   i.valore(0).toString(),     RegistroInvii::TestoOggetto(i.valore(1).toString()),
                                   ora(i.valore(2)),           ora(i.valore(3)),
                                   esito(i.valore(4).toInt()), i.valore(5).toString(),
                                   i.valore(6).toString()};
                           }));
    dati.push_back(sezione(c, SqlPosta, email, u"posta"_s, u"Posta in arrivo"_s,
                           {u"Letta"_s, u"Data"_s, u"Mittente"_s, u"Oggetto"_s, u"Tipo"_s, u"Azione"_s, u"Annullata"_s},
                           [](const Istruzione& i) {
                               return QStringList{
                                   ora(i.valore(0)),
                                   ora(i.valore(1)),
                                   i.valore(2).toString(),
                                   i.valore(3).toString(),
                                   PostaElaborata::TestoTipo(PostaElaborata::Tipo(i.valore(4).toInt())),
                                   PostaElaborata::TestoAzione(PostaElaborata::Azione(i.valore(5).toInt())),
                                   i.valore(6).toLongLong() != 0 ? u"sì"_s : u"no"_s};
                           }));
    lettura.conferma();
    return dati;
}

// Each section shows its title and number of rows, also when there are none, so "Invii: 0" tells
// the reader that nothing is held there. Empty cells are skipped.
QString Testo(const QString& email, const std::vector<Sezione>& dati)
{
    QString testo = u"Dati dell'indirizzo "_s + email + u'\n';
    for (const Sezione& s : dati) {
        testo += u'\n' + s.titolo + u": "_s + QString::number(s.righe.size()) + u'\n';
        for (const QStringList& riga : s.righe) {
            // Stops at the shorter of the two lists, so a row with fewer cells than titles is
            // still written.
            for (qsizetype i = 0; i < s.colonne.size() && i < riga.size(); ++i)
                if (!riga.at(i).isEmpty())
                    testo += u"  "_s + s.colonne.at(i) + u": "_s + riga.at(i) + u'\n';
            testo += u'\n';
        }
    }
    return testo;
}

// Unlike Testo it keeps empty cells, as empty strings, so the rows of a section have the same
// keys. An empty section becomes an empty array.
QByteArray Json(const QString& email, const std::vector<Sezione>& dati)
{
    QJsonObject radice{{u"email"_s, email}};
    for (const Sezione& s : dati) {
        QJsonArray righe;
        for (const QStringList& riga : s.righe) {
            QJsonObject oggetto;
            // The keys are the column titles in lower case: two titles of one section that differ
            // only in case would overwrite each other. Changing a title also changes the JSON that
            // readers get.
            for (qsizetype i = 0; i < s.colonne.size() && i < riga.size(); ++i)
                oggetto.insert(s.colonne.at(i).toLower(), riga.at(i));
            righe.append(oggetto);
        }
        radice.insert(s.chiave, righe);
    }
    return QJsonDocument(radice).toJson(QJsonDocument::Indented);
}

QDate Dimentica(const QString& percorsoDatabase, const QString& email)
{
    const QString indirizzo = email.trimmed();
    // Refused before the database is opened. Every text contains the empty string, so the
    // replacement below would otherwise match all the text columns.
    if (indirizzo.isEmpty())
        throw Errore(9334, u"E' necessario inserire un e-mail."_s);
    Connessione c(percorsoDatabase);
    Transazione transazione(c);
    const QString impronta = Consensi::Impronta(c, indirizzo);
    // The deletions must come before the replacement. Once the address had become the mark, these
    // conditions would no longer find the rows, and they would stay in the tables.
    for (const char* sql : {SqlCancellaIscritto, SqlCancellaConsensi, SqlCancellaConferme}) {
        Istruzione cancella = c.prepara(sql);
        cancella.lega(1, indirizzo);
        cancella.passo();
    }
    // The mark is "dimenticato-" and the first 16 characters of the hash, 28 in all. The same
    // address gives the same mark in the different tables, so its records can still be counted
    // together.
    sostituisciOvunque(c, indirizzo, u"dimenticato-"_s + impronta.left(LunghezzaSegno));
    const QDate data = Consensi::Dimentica(c, indirizzo);
    // Called even when the address had no subscriber row, and inside the transaction, so that the
    // change and its mark are kept together.
    modDataBase::SegnaModificaIscritti(c);
    // Only this commit makes the deletions, the replacements and the entry among the forgotten
    // addresses final, all at once.
    transazione.conferma();
    return data;
}

} // namespace Persona
