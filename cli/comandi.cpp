/*
 * Turns a command line into the run of one command and its exit code. The arguments are split at
 * the command's name and both halves go through the same parser; the name is then looked up in a
 * list joined from the areas, and the entry found runs with its parsed arguments and an Ambiente.
 * Help and version are answered before the Ambiente is filled in, so they need no data folder.
 * Errors travel as exceptions up to the entry point, which alone turns them into a message and a
 * code. The general help takes its commands from the same list, so a new entry shows up there by
 * itself.
 */
#include "cli/comandi.h"

#include "cli/comando.h"
#include "cli/terminale.h"

#include "util/cartelladati.h"
#include "util/errore.h"
#include "util/orologio.h"
#include "util/programma.h"
#include "util/testo.h"

#include <QCoreApplication>

#include <exception>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The table of commands, area by area.
const QList<Comando>& comandi()
{
    // Built at the first call and kept until the program ends, so a pointer to one of its entries
    // stays valid while the command runs.
    static const QList<Comando> elenco = ComandiIscritti() + ComandiMessaggi() + ComandiInvio() +
                                         ComandiImpostazioni() + ComandiPosta() + ComandiVerifica();
    return elenco;
}

// Written by hand: a change to the values in Uscita has to be repeated here.
QString testoCodiciUscita()
{
    return u"Codici di uscita:\n"
           u"  0  eseguito\n"
           u"  1  riga di comando errata\n"
           u"  2  errore del programma o del database\n"
           u"  3  invio (o invio di prova) fallito, fermato su un errore, o con indirizzi non serviti\n"
           u"  4  invio, elaborazione della posta o verifica del mittente annullati con Ctrl+C\n"
           u"  5  verifica del mittente (check) con almeno un errore\n"_s;
}

QString testoOpzioniGenerali()
{
    return u"Opzioni generali:\n"
           u"  --data-dir CARTELLA  la cartella dei dati (dati.mdb, invio.txt); creata se manca\n"
           u"  --settings FILE      un file INI di impostazioni al posto di quelle dell'utente\n"
           u"  -h, --help           questo aiuto; COMANDO --help per l'aiuto di un comando\n"
           u"  --version            la versione\n"_s;
}

QString aiutoGenerale()
{
    QString testo = u"Uso: nembrola-cli [opzioni generali] COMANDO [argomenti]\n\n"
                    u"La lista, l'archivio e l'invio di Nembrola senza finestre.\n\nComandi:\n"_s;
    for (const Comando& c : comandi())
        testo += u"  "_s + c.sintassi + u'\n';
    return testo + u'\n' + testoOpzioniGenerali() + u'\n' + testoCodiciUscita();
}

QString aiutoComando(const Comando& c)
{
    return u"Uso: nembrola-cli [opzioni generali] "_s + c.sintassi + u"\n\n"_s + c.descrizione + u"\n\n"_s +
           testoOpzioniGenerali() + u'\n' + testoCodiciUscita();
}

// Reads "--name value", "--name=value" and switches; "--" ends the options. The general options are
// also accepted after the command.
Argomenti analizza(const QStringList& elenco, const QStringList& interruttori, QStringList conValore)
{
    // conValore is a copy, so the two general options can be added without touching the command's
    // own list.
    conValore << u"data-dir"_s << u"settings"_s;
    Argomenti a;
    bool soloArgomenti = false;
    for (qsizetype i = 0; i < elenco.size(); ++i) {
        const QString& arg = elenco.at(i);
        // A lone "-" is an ordinary argument, and after "--" so is everything else, even text that
        // starts with a dash.
        if (soloArgomenti || !arg.startsWith(u'-') || arg == u"-"_s) {
            a.posizionali << arg;
            continue;
        }
        if (arg == u"--"_s) {
            soloArgomenti = true;
            continue;
        }
        if (arg == u"-h"_s || arg == u"--help"_s) {
            a.aiuto = true;
            continue;
        }
        // Reached by short options other than -h: they are refused whole, so "-abc" is never read
        // as three switches.
        if (!arg.startsWith(u"--"_s))
            throw ErroreUso{u"Opzione sconosciuta: "_s + arg};
        QString nome = arg.mid(2);
        std::optional<QString> valore;
        // Splits at the first "=", so "--name=a=b" gives the value "a=b". "--name=" gives an empty
        // value, which is still a value: the next argument is not taken in its place. The value
        // must be copied before the name is cut.
        if (const qsizetype uguale = nome.indexOf(u'='); uguale >= 0) {
            valore = nome.mid(uguale + 1);
            nome.truncate(uguale);
        }
        if (interruttori.contains(nome)) {
            if (valore)
                throw ErroreUso{u"L'opzione --"_s + nome + u" non vuole un valore."_s};
            a.interruttori.insert(nome);
        } else if (conValore.contains(nome)) {
            if (!valore) {
                if (i + 1 >= elenco.size())
                    throw ErroreUso{u"Manca il valore dell'opzione --"_s + nome};
                // Takes the next argument whatever it looks like, so "--settings --help" names a
                // file called --help. Advancing i keeps the loop from reading it again as an
                // option.
                valore = elenco.at(++i);
            }
            a.valori.insert(nome, *valore);
            // Keeps the values of a repeated option in the order they were given.
            a.tuttiIValori[nome].append(*valore);
        } else {
            throw ErroreUso{u"Opzione sconosciuta: "_s + arg};
        }
    }
    return a;
}

} // namespace

int EseguiRigaDiComando(const QStringList& argomenti)
{
    // Declared outside the try so that the handler below can tell whether the command was already
    // known.
    const Comando* comando = nullptr;
    try {
        // The general options, up to the command's name.
        qsizetype i = 1;
        QStringList generali;
        // Stops at the first argument without a dash, which is the command's name. The two options
        // with a separate value must be known here too: in "--data-dir /tmp/x NAME" the folder
        // would otherwise pass for the command. The "--data-dir=/tmp/x" form is a single argument
        // and needs no care; a value missing at the end is left for analizza to report.
        while (i < argomenti.size() && argomenti.at(i).startsWith(u'-')) {
            const QString& arg = argomenti.at(i);
            generali << arg;
            if ((arg == u"--data-dir"_s || arg == u"--settings"_s) && i + 1 < argomenti.size())
                generali << argomenti.at(++i);
            ++i;
        }
        // Only the general options are accepted before the name; a command's own option placed
        // there is an unknown one.
        Argomenti g = analizza(generali, {u"version"_s}, {});
        if (g.aiuto) {
            scriviUscita(aiutoGenerale());
            return Uscita::Ok;
        }
        if (g.ha(u"version"_s)) {
            scriviUscita(u"nembrola-cli "_s + VersioneProgramma() + u'\n');
            return Uscita::Ok;
        }
        // Same text as --help, but here it answers a mistake: it goes to stderr with the usage
        // code, so a script reading stdout gets nothing.
        if (i >= argomenti.size()) {
            Scrivi(stderr, aiutoGenerale());
            return Uscita::Uso;
        }
        const QString nome = argomenti.at(i);
        for (const Comando& c : comandi()) {
            if (c.nome == nome)
                comando = &c;
        }
        if (!comando)
            throw ErroreUso{u"Comando sconosciuto: "_s + nome};

        Argomenti a = analizza(argomenti.mid(i + 1), comando->interruttori, comando->conValore);
        // Comes before the count of arguments, so that help can be asked without giving the
        // required ones.
        if (a.aiuto) {
            scriviUscita(aiutoComando(*comando));
            return Uscita::Ok;
        }
        if (a.posizionali.size() < comando->minimoArgomenti || a.posizionali.size() > comando->massimoArgomenti)
            throw ErroreUso{u"Numero di argomenti errato."_s};

        Ambiente ambiente;
        // The command's own copy of a general option wins over the one given before it.
        const QString dataDir = a.ha(u"data-dir"_s) ? a.valore(u"data-dir"_s) : g.valore(u"data-dir"_s);
        // An option given but blank, as in "--data-dir=", is refused, since an empty dataDir
        // further down means that none was given. A script with an unset variable thus stops here.
        if ((a.ha(u"data-dir"_s) || g.ha(u"data-dir"_s)) && TogliSpazi(dataDir).isEmpty())
            throw ErroreUso{u"--data-dir vuole una cartella."_s};
        ambiente.cartellaDati = CartellaDati(dataDir, QCoreApplication::applicationDirPath());
        // For the tests: the waits of a send, taken on a faster clock, last seconds instead of minutes.
        if (const double fattore = qEnvironmentVariable("NEMBROLA_ACCELERAZIONE").toDouble(); fattore > 0)
            ambiente.orologio = Orologio::accelerato(fattore);
        ambiente.fileImpostazioni = a.ha(u"settings"_s) ? a.valore(u"settings"_s) : g.valore(u"settings"_s);
        if (!ambiente.fileImpostazioni.isEmpty())
            ambiente.fileImpostazioni = fuoriDallaCartellaDati(ambiente.fileImpostazioni);
        return comando->esegui(a, ambiente);
    } catch (const ErroreUso& e) {
        // Before the command is recognised the hint points to the general help, afterwards to that
        // command's. An ErroreUso thrown while the command runs ends here too.
        Scrivi(stderr, u"nembrola-cli: "_s + e.testo + u"\nUsare nembrola-cli "_s +
                           (comando ? comando->nome + u" "_s : QString()) + u"--help per l'aiuto.\n"_s);
        return Uscita::Uso;
    } catch (...) {
        // The exception can be fetched only inside the handler, so it is converted here, whatever
        // its type; nothing gets out to the caller.
        ScriviErrore(ErroreDaEccezione(std::current_exception()));
        return Uscita::Errore;
    }
}
