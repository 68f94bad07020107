/*
 * Lists, adds, changes, removes, imports and exports the subscribers, and compacts their database.
 * The handlers are thin: they check the options, tidy the address, call the store or import
 * functions and write a short result. Those that act on an existing subscriber pass through
 * idNominativo first, which stops the command when the address is not in the list. Changes to
 * single subscribers made by add, edit, toggle and remove are marked with
 * Consensi::RigaDiComando(). Failures travel as exceptions, except in comandoCompact, which also
 * looks at the errors shown along the way.
 */
#include "cli/comando.h"
#include "cli/esporta.h"
#include "cli/terminale.h"

#include "importazione/anteprima.h"
#include "importazione/importa.h"
#include "mailbox/persona.h"
#include "store/invii/rapportoinvii.h"
#include "store/manutenzione.h"
#include "store/moddatabase.h"
#include "store/usocartella.h"
#include "subscribers/caricalista.h"
#include "subscribers/controllaemail.h"
#include "subscribers/modelloiscritti.h"
#include "util/errore.h"
#include "util/scrivifile.h"
#include "util/testo.h"

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Fills the same model that a table view would use and writes its cells row by row. The two
// formats differ in more than the separator: CSV has a heading and quoted fields, while the tabbed
// text ends with the total.
int comandoList(const Argomenti& a, Ambiente& amb)
{
    ModelloIscritti lista;
    const QString totale = CaricaLista(amb.database(), lista, a.ha(u"all"_s));
    const bool csv = a.ha(u"csv"_s);
    QString testo;
    if (csv) {
        QStringList intestazioni;
        // The headings come from the model, so they stay in step with the columns written below.
        for (int c = 0; c < ModelloIscritti::NumeroColonne; ++c)
            intestazioni << RegistroInvii::CampoCsv(lista.headerData(c, Qt::Horizontal).toString());
        testo += intestazioni.join(u',') + u'\n';
    }
    for (int r = 0; r < lista.rowCount(); ++r) {
        QStringList celle;
        for (int c = 0; c < ModelloIscritti::NumeroColonne; ++c)
            celle << (csv ? RegistroInvii::CampoCsv(lista.testo(r, c)) : lista.testo(r, c));
        testo += celle.join(csv ? u',' : u'\t') + u'\n';
    }
    // Left out of the CSV, where a reader would take it for one more subscriber.
    if (!csv)
        testo += totale + u'\n';
    scriviUscita(testo);
    return Uscita::Ok;
}

// The name given with --name; null without the option, which keeps the name stored.
QString nomeDato(const Argomenti& a)
{
    // Null and empty mean different things to the functions that receive the name: null leaves the
    // stored name alone, empty removes it.
    if (!a.ha(u"name"_s))
        return {};
    const QString nome = a.valore(u"name"_s);
    // An option given as --name "" may arrive as a null string, which would read as no option at
    // all. The literal is empty but not null, so the request to remove the name survives.
    return nome.isNull() ? u""_s : nome;
}

int comandoAdd(const Argomenti& a, Ambiente& amb)
{
    // The date is today's by the program's own clock, amb.orologio, not by a direct call to the
    // system's.
    AggiungiIndirizzo(amb.database(), a.posizionali.at(0), amb.orologio.oggi(), Consensi::RigaDiComando(), nomeDato(a));
    return Uscita::Ok;
}

// Finds the subscriber's number or throws. comandoToggle and comandoRemove ignore the number and
// call it just for the exception.
int idNominativo(const QString& database, const QString& email)
{
    int id = -1;
    if (!modDataBase::IdDaEmail(database, TogliSpazi(email), id))
        throw NominativoNonTrovato();
    return id;
}

int comandoEdit(const Argomenti& a, Ambiente& amb)
{
    // The table allows one or two addresses, so a single one without --name gets this far with
    // nothing to change.
    if (a.posizionali.size() < 2 && !a.ha(u"name"_s))
        throw ErroreUso{u"Indicare il nuovo indirizzo, il nuovo nome con --name, o tutti e due."_s};
    const QString& database = amb.database();
    const QString& indirizzo = a.posizionali.at(a.posizionali.size() < 2 ? 0 : 1);
    ModificaIndirizzo(database, idNominativo(database, a.posizionali.at(0)), indirizzo, Consensi::RigaDiComando(),
                      nomeDato(a));
    return Uscita::Ok;
}

int comandoToggle(const Argomenti& a, Ambiente& amb)
{
    const QString& database = amb.database();
    // Ends the command with an error for an address that is not in the list, before the toggle is
    // tried.
    idNominativo(database, a.posizionali.at(0));
    // The address is tidied with TogliSpazi as in idNominativo, so the change applies to the same
    // text that was just looked up.
    modDataBase::AbilitaDisabilita(database, TogliSpazi(a.posizionali.at(0)), Consensi::RigaDiComando());
    return Uscita::Ok;
}

int comandoRemove(const Argomenti& a, Ambiente& amb)
{
    const QString& database = amb.database();
    // The same check as in comandoToggle: a mistyped address is reported instead of seeming to
    // have been removed.
    idNominativo(database, a.posizionali.at(0));
    modDataBase::CancellaEmail(database, TogliSpazi(a.posizionali.at(0)), Consensi::RigaDiComando());
    return Uscita::Ok;
}

int comandoPerson(const Argomenti& a, Ambiente& amb)
{
    const QString email = TogliSpazi(a.posizionali.at(0));
    // The data is collected once, and --json changes nothing but the way it is written. Json gives
    // UTF-8 bytes, which are decoded here because scriviUscita takes a QString.
    const std::vector<Persona::Sezione> dati = Persona::Dati(amb.database(), email);
    scriviUscita(a.ha(u"json"_s) ? QString::fromUtf8(Persona::Json(email, dati)) : Persona::Testo(email, dati));
    return Uscita::Ok;
}

int comandoForget(const Argomenti& a, Ambiente& amb)
{
    const QString email = TogliSpazi(a.posizionali.at(0));
    // Dimentica returns the day that the message then shows. The text is written after the call,
    // so a failure does not print a confirmation.
    const QDate giorno = Persona::Dimentica(amb.database(), email);
    scriviUscita(u"Indirizzo "_s + Consensi::TestoDimenticato(giorno) + u": nessuna traccia resta nei dati.\n"_s);
    return Uscita::Ok;
}

int comandoRemoveAll(const Argomenti& a, Ambiente& amb)
{
    // There is no question to answer on the terminal: without --yes the command stops here, before
    // the database is touched.
    if (!a.ha(u"yes"_s))
        throw ErroreUso{u"Attenzione! Procedendo come richiesto verranno cancellate tutte le email in archivio. "
                        u"Per procedere aggiungere --yes."_s};
    const int cancellate = modDataBase::CancellaTutteLeEmail(amb.database());
    scriviUscita(u"E-Mail cancellate: "_s + QString::number(cancellate) + u'\n');
    return Uscita::Ok;
}

// The preview's counts, one "label: value" a line, then what stops the import.
QString testoAnteprima(const Anteprima& anteprima)
{
    QString testo;
    for (const auto& [etichetta, valore] : RiepilogoAnteprima(anteprima))
        testo += etichetta + u": "_s + valore + u'\n';
    // An empty warning means that nothing would stop the import.
    if (const QString avviso = AvvisoArresto(anteprima); !avviso.isEmpty())
        testo += avviso + u'\n';
    return testo;
}

// Reads the options, makes a preview if one is needed, then imports. --dry-run leaves after the
// preview; --rejects alone makes the preview and goes on to the import.
int comandoImport(const Argomenti& a, Ambiente& amb)
{
    const QString file = fuoriDallaCartellaDati(a.posizionali.at(0));
    OpzioniImportazione opzioni;
    opzioni.saltaNonValide = a.ha(u"skip-invalid"_s);
    // Columns are counted from 1 on the command line and from 0 inside: --email-column 2 becomes
    // 1. Without the option the field keeps the default of OpzioniImportazione.
    if (a.ha(u"email-column"_s))
        opzioni.colonnaEmail = numeroPositivo(a.valore(u"email-column"_s), u"Numero di colonna"_s) - 1;
    if (a.ha(u"name-column"_s))
        opzioni.colonnaNome = numeroPositivo(a.valore(u"name-column"_s), u"Numero di colonna"_s) - 1;
    const QString scartate = a.ha(u"rejects"_s) ? fuoriDallaCartellaDati(a.valore(u"rejects"_s)) : QString();
    // The rejected lines are written by the preview, since ImportaFile is not given their path.
    // That is why --rejects needs this step even without --dry-run.
    if (a.ha(u"dry-run"_s) || !scartate.isEmpty()) {
        const Anteprima anteprima = CalcolaAnteprima(amb.database(), file, opzioni, scartate);
        // A negative column means that no heading was recognised and none was given. Stopping here
        // spares the user a preview that counts addresses from no column, and applies to --rejects
        // as well.
        if (anteprima.formato.tipo == TipoFormato::Csv && anteprima.formato.colonnaEmail < 0)
            throw ErroreColonnaEmail(anteprima.formato);
        if (a.ha(u"dry-run"_s)) {
            scriviUscita(testoAnteprima(anteprima));
            return Uscita::Ok;
        }
    }
    // Without --dry-run and --rejects this is the first step that reads the file, so its errors
    // come from here.
    ImportaFile(amb.database(), file, opzioni);
    scriviUscita(u"Importazione effettuata correttamente.\n"_s);
    return Uscita::Ok;
}

int comandoExport(const Argomenti& a, Ambiente& amb)
{
    // An empty path stands for standard output in the test below.
    const QString destinazione = a.posizionali.isEmpty() ? QString() : fuoriDallaCartellaDati(a.posizionali.at(0));
    // The whole text is ready before the destination is opened, so a failure while reading the
    // subscribers does not touch an existing file.
    const QByteArray testo = TestoEsportazione(modDataBase::ElencoEmail(amb.database()));
    if (destinazione.isEmpty()) {
        // Written as bytes, without passing through scriviUscita, so the output matches what goes
        // into a file.
        std::fwrite(testo.constData(), 1, size_t(testo.size()), stdout);
        std::fflush(stdout);
        return Uscita::Ok;
    }
    ScriviFileIntero(destinazione, testo);
    return Uscita::Ok;
}

int comandoCompact(const Argomenti&, Ambiente& amb)
{
    InterazioneTerminale interazione;
    const bool compattato = modDataBase::CompattaSeLibero(amb.database(), amb.uso(), interazione);
    // Both conditions are needed: the call may report that it did not compact, or an error may
    // have been shown through `interazione`. Either one gives Uscita::Errore.
    return compattato && interazione.errori() == 0 ? Uscita::Ok : Uscita::Errore;
}

} // namespace

// Links each name to its handler, with the options and the number of addresses it accepts. The
// handlers rely on those limits: the ones that read at(0) without a check have a minimum of 1
// here, so lowering it would break them.
QList<Comando> ComandiIscritti()
{
    return {
        {u"list"_s,
         u"list [--all] [--csv]"_s,
         u"Elenca gli iscritti abilitati (tutti con --all): e-mail, dominio, data, stato, nome, separati da "
         u"tabulazioni "
         u"e seguiti dal totale; --csv scrive CSV con intestazione."_s,
         {u"all"_s, u"csv"_s},
         {},
         0,
         0,
         comandoList},
        {u"add"_s,
         u"add INDIRIZZO [--name NOME]"_s,
         u"Aggiunge un iscritto abilitato con la data di oggi, o abilita di nuovo un indirizzo presente; --name "
         u"ne registra il nome (senza --name un nome già registrato resta)."_s,
         {},
         {u"name"_s},
         1,
         1,
         comandoAdd},
        {u"edit"_s,
         u"edit VECCHIO [NUOVO] [--name NOME]"_s,
         u"Cambia l'indirizzo di un iscritto, il suo nome con --name (--name \"\" lo toglie), o tutti e due."_s,
         {},
         {u"name"_s},
         1,
         2,
         comandoEdit},
        {u"toggle"_s,
         u"toggle INDIRIZZO"_s,
         u"Abilita un iscritto disabilitato, disabilita uno abilitato."_s,
         {},
         {},
         1,
         1,
         comandoToggle},
        {u"remove"_s, u"remove INDIRIZZO"_s, u"Cancella definitivamente un iscritto."_s, {}, {}, 1, 1, comandoRemove},
        {u"remove-all"_s,
         u"remove-all --yes"_s,
         u"Cancella tutti gli iscritti; senza --yes non fa nulla."_s,
         {u"yes"_s},
         {},
         0,
         0,
         comandoRemoveAll},
        {u"person"_s,
         u"person INDIRIZZO [--json]"_s,
         u"Mostra tutto ciò che la lista conserva di un indirizzo: iscrizione, registro dei consensi, richieste di "
         u"iscrizione, invii che lo hanno raggiunto con date ed esiti, posta in arrivo che lo riguarda; --json "
         u"scrive JSON."_s,
         {u"json"_s},
         {},
         1,
         1,
         comandoPerson},
        {u"forget"_s,
         u"forget INDIRIZZO"_s,
         u"Dimentica un indirizzo su sua richiesta: cancella l'iscritto e il suo registro dei consensi, sostituisce "
         u"l'indirizzo con un'impronta nei registri degli invii e della posta, e rifiuta d'ora in poi di aggiungerlo "
         u"o importarlo, se non da una sua richiesta di iscrizione confermata."_s,
         {},
         {},
         1,
         1,
         comandoForget},
        {u"import"_s,
         u"import FILE [--dry-run] [--rejects FILE] [--skip-invalid] [--email-column N] [--name-column N]"_s,
         u"Importa un file di indirizzi: indirizzo<TAB>data<TAB> per riga, \"REMOVE \" davanti per disabilitare, "
         u"oppure CSV (virgola, punto e virgola o tabulazione) con una riga di intestazione che nomina la colonna "
         u"degli indirizzi (email, e-mail, mail, indirizzo...) e, se ci sono, della data e dello stato. --dry-run "
         u"legge il file e mostra cosa farebbe senza scrivere nulla; --rejects scrive in FILE le righe scartate "
         u"(numero, motivo, riga); --skip-invalid importa saltando le righe che fermerebbero l'importazione (date "
         u"non valide, indirizzi oltre 128 caratteri); --email-column indica la colonna degli indirizzi (da 1) "
         u"quando l'intestazione non la nomina; --name-column la colonna dei nomi (da 1; nel file tabulato dalla "
         u"terza in poi; nel CSV si riconosce anche un'intestazione nome, name, nominativo...). Un nome vuoto "
         u"lascia quello registrato."_s,
         {u"dry-run"_s, u"skip-invalid"_s},
         {u"rejects"_s, u"email-column"_s, u"name-column"_s},
         1,
         1,
         comandoImport},
        {u"export"_s,
         u"export [FILE]"_s,
         u"Scrive gli iscritti nel formato dell'importazione (standard output senza FILE), UTF-8, il nome nella "
         u"terza colonna: esportare e importare in una lista vuota con --name-column 3 ridà gli stessi iscritti, "
         u"date, stati e nomi."_s,
         {},
         {},
         0,
         1,
         comandoExport},
        {u"compact"_s, u"compact"_s, u"Compatta il database dati.mdb."_s, {}, {}, 0, 0, comandoCompact},
    };
}
