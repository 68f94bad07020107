/*
 * Shows and changes the mail settings, one key for each `settings set`. comandoSettings prints the
 * settings through testoImpostazioni, or takes a key and hands those with the incoming mail's
 * prefix to impostaPostaInArrivo, handling the others itself. Both paths load the stored fields,
 * replace one, save the whole structure and let esitoImpostazione turn the outcome into a log
 * line, an error or an exit code; three subscription keys skip this and are written directly.
 * Wrong usage is thrown as ErroreUso before a setting is written.
 */
#include "cli/comando.h"
#include "cli/terminale.h"

#include "log/modlog.h"
#include "mailbox/impostazioniimap.h"
#include "sending/motorecurl.h"
#include "settings/impostazioni.h"
#include "store/invii/rapportoinvii.h"
#include "util/errore.h"
#include "util/testo.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>

#include <termios.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// One line of standard input without its line end; on a terminal the typing is not echoed.
QString leggiRigaSegreta(const QString& prompt)
{
    // Input from a pipe or a file gets neither the prompt nor the closing newline, so a script can
    // feed the password without extra output.
    const bool terminale = ::isatty(STDIN_FILENO);
    termios prima = {};
    if (terminale && ::tcgetattr(STDIN_FILENO, &prima) == 0) {
        // The prompt goes to standard error, which keeps standard output free for the command's
        // own result.
        Scrivi(stderr, prompt);
        termios senzaEco = prima;
        // Works on a copy with the echo bit cleared, so that `prima` still holds the flags to put
        // back after the reading.
        senzaEco.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &senzaEco);
    }
    std::string riga;
    std::getline(std::cin, riga);
    if (terminale) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &prima);
        // The Enter that ended the password was not echoed either; without this newline the next
        // message would continue on the prompt's line.
        Scrivi(stderr, u"\n"_s);
    }
    // getline removes the "\n" but leaves the "\r" of a line piped in with Windows line ends,
    // which would otherwise become the password's last character.
    if (!riga.empty() && riga.back() == '\r')
        riga.pop_back();
    return QString::fromStdString(riga);
}

// The arguments of settings set: a password comes from standard input, never from the arguments.
void argomentiImpostazione(const Argomenti& a, const QString& chiave, bool password)
{
    // The count includes the word "set" and the key: "set PSW" is 2, "set NUM 50" is 3. Callers
    // rely on this check before they read the value with at(2), which needs the third argument to
    // exist.
    if (a.posizionali.size() != (password ? 2 : 3))
        throw ErroreUso{password ? u"La password si legge dallo standard input: settings set "_s + chiave
                                 : u"Uso: settings set CHIAVE VALORE"_s};
}

// Why the engine cannot read `server` (IndirizzoServer::leggi is the judge; this only names the fault).
QString motivoServerNonValido(const QString& server)
{
    QString resto = server.trimmed();
    if (const qsizetype separatore = resto.indexOf("://"_L1); separatore >= 0) {
        const QString schema = resto.left(separatore);
        if (schema.compare("smtp"_L1, Qt::CaseInsensitive) != 0 && schema.compare("smtps"_L1, Qt::CaseInsensitive) != 0)
            return u"il prefisso \""_s + TestoVisibile(schema, 20) + u"://\" non è né smtp:// né smtps://"_s;
        resto = resto.mid(separatore + 3);
    }
    if (resto.isEmpty() || resto == u"/"_s)
        return u"manca il nome del server"_s;
    for (const QChar c : resto) {
        if (c.isSpace())
            return u"il nome contiene uno spazio"_s;
        if (u"/@?#%\\"_s.contains(c))
            return u"il carattere \""_s + c + u"\" non è ammesso"_s;
    }
    // The port follows the last ":" of a name, or the "]" of an IPv6 address; a bare IPv6 address has none.
    const qsizetype chiusa = resto.indexOf(u']');
    // For "[::1]:25" the "]" is at 4 and ":25" follows, so duePunti is 5 and the port text starts
    // at 6. "::1" has two colons and no bracket, which gives -1 and skips the port check. An
    // opening bracket never closed also ends at -1, because the text is then examined from its own
    // "[".
    const qsizetype duePunti = resto.startsWith(u'[')   ? (resto.mid(chiusa + 1).startsWith(u':') ? chiusa + 1 : -1)
                               : resto.count(u':') == 1 ? resto.indexOf(u':')
                                                        : -1;
    if (duePunti >= 0) {
        bool ok = false;
        // An empty port, as in "nome:", fails the conversion and is reported here too.
        const int porta = resto.mid(duePunti + 1).toInt(&ok);
        if (!ok || porta < 1 || porta > 65535)
            return u"la porta \""_s + TestoVisibile(resto.mid(duePunti + 1), 20) + u"\" non è un numero da 1 a 65535"_s;
    }
    return u"\""_s + TestoVisibile(resto, 80) + u"\" non è un nome di server né un indirizzo IP"_s;
}

// A password typed on standard input, even empty: it replaces whatever the store that does not answer may hold.
QString passwordDigitata(DovePassword& conservazione)
{
    // The parameter is the caller's own field, so the change reaches both the save that follows
    // and the comparison in esitoImpostazione.
    if (conservazione == DovePassword::PortachiaviNonRaggiungibile)
        conservazione = DovePassword::Nessuna;
    return leggiRigaSegreta(u"Password: "_s);
}

// After a save: its error, else where the password is when it was asked for or has moved (every save rewrites
// the password too).
int esitoImpostazione(const std::optional<Errore>& errore, const SalvataggioPassword& salvata, bool password,
                      DovePassword prima, Ambiente& amb)
{
    // Logged before the error is thrown, so what happened with the keychain is recorded even when
    // the save failed. An empty line means there is nothing to log.
    if (const QString riga = TestoLogPortachiavi(salvata); !riga.isEmpty())
        ModLog(amb.cartellaDati).AggiungiLog(RegistroInvii::TestoOra(amb.orologio.adesso()) + u' ' + riga);
    if (errore)
        throw *errore;
    // Setting another key can move the password as well, so the place is also reported when it
    // differs from the one before the save.
    if (password || salvata.dove != prima)
        scriviUscita(TestoSalvataggioPassword(salvata, amb.impostazioni().percorsoFile()) + u'\n');
    return Uscita::Ok;
}

// The keys `settings set` takes, in the order `settings show` writes them.
QStringList chiaviServer()
{
    // Feeds the list in the unknown key message. The branches that accept the keys are in
    // comandoSettings, and the help text in ComandiImpostazioni is written by hand: a new key
    // needs all three, except that a new entry of ChiaviLimiti is picked up by this loop, by
    // `show` and by `set`.
    QStringList chiavi{ChiaviPosta::Server, ChiaviPosta::Mittente, ChiaviPosta::Utente, ChiaviPosta::Password,
                       ChiaviPosta::Numero};
    for (const ChiaveLimite& c : ChiaviLimiti)
        chiavi << c.chiave;
    return chiavi;
}

// The incoming mail's keys for the unknown key message; impostaPostaInArrivo has its own branches
// and must be kept in step with this list.
QStringList chiaviPostaInArrivo()
{
    return {ChiaviImap::Server,      ChiaviImap::Utente,         ChiaviImap::Password, ChiaviImap::Cartella,
            ChiaviImap::Archivio,    ChiaveDopoInvio.chiave,     ChiaviImap::Verifica, ChiaviIscrizioni::Lista,
            ChiaviIscrizioni::Testo, ChiaveConfermeOrarie.chiave};
}

ErroreUso chiaveSconosciuta(const Argomenti& a, const QStringList& chiavi)
{
    // Repeats the key as it was typed, not in the upper case used for the comparison. The argument
    // count has been checked by then, so "set" alone ends in the usage message instead.
    return ErroreUso{u"Chiave sconosciuta: "_s + a.posizionali.value(1) + u" ("_s + chiavi.join(u", "_s) + u')'};
}

// One line of settings show.
QString voce(const QString& chiave, const QString& valore)
{
    return chiave + u'=' + valore + u'\n';
}

// A password only says whether there is one.
QString nascosta(const QString& password)
{
    // The mask has a fixed length, so it does not tell how long the password is.
    return password.isEmpty() ? QString() : u"********"_s;
}

// settings set for the incoming mail's keys.
int impostaPostaInArrivo(const Argomenti& a, Ambiente& amb, const QString& chiave)
{
    // These three are not fields of CampiImap, so they are written one by one. No password is
    // saved again on this path, and esitoImpostazione has nothing to report.
    if (chiave == ChiaviIscrizioni::Lista || chiave == ChiaviIscrizioni::Testo ||
        chiave == ChiaveConfermeOrarie.chiave) {
        argomentiImpostazione(a, chiave, false);
        const QString valore = a.posizionali.at(2);
        // LeggiNumero is used here as a check alone: the text is stored as typed, not the number
        // read from it.
        if (chiave == ChiaveConfermeOrarie.chiave && !LeggiNumero(ChiaveConfermeOrarie, valore))
            throw ErroreUso{TestoNumeroNonValido(ChiaveConfermeOrarie, valore)};
        amb.impostazioni().scrivi(chiave, valore);
        return Uscita::Ok;
    }
    const bool password = chiave == ChiaviImap::Password;
    argomentiImpostazione(a, chiave, password);
    // SalvaCampiImap takes the whole structure, so it is filled with the stored values first;
    // starting from an empty one would lose the other settings.
    CampiImap campi = LeggiCampiImap(amb.impostazioni());
    const QString valore = password ? QString() : a.posizionali.at(2);
    if (chiave == ChiaviImap::Server) {
        // A blank value is accepted and clears the server; other text must be readable by
        // LeggiServerImap.
        if (!valore.trimmed().isEmpty() && !LeggiServerImap(valore))
            throw ErroreUso{ChiaviImap::Server +
                            u" vuole imaps://server oppure imap://server, con :porta se serve, non "_s + valore};
        campi.imap.server = valore;
    } else if (chiave == ChiaviImap::Utente) {
        campi.imap.utente = valore;
    } else if (chiave == ChiaviImap::Cartella) {
        campi.imap.cartella = valore;
    } else if (chiave == ChiaviImap::Archivio) {
        campi.imap.destinazione = valore;
    } else if (chiave == ChiaviImap::Verifica) {
        campi.serverAutenticazione = valore;
    } else if (chiave == ChiaveDopoInvio.chiave) {
        const std::optional<int> minuti = LeggiNumero(ChiaveDopoInvio, valore);
        if (!minuti)
            throw ErroreUso{TestoNumeroNonValido(ChiaveDopoInvio, valore)};
        campi.minutiDopoInvio = *minuti;
    } else if (password) {
        campi.imap.password = passwordDigitata(campi.conservazione);
    } else {
        // Reached by a key that has the prefix and a value but matches none of the branches.
        throw chiaveSconosciuta(a, chiaviPostaInArrivo());
    }
    SalvataggioPassword salvata;
    const std::optional<Errore> errore = SalvaCampiImap(amb.impostazioni(), campi, &salvata);
    return esitoImpostazione(errore, salvata, password, campi.conservazione, amb);
}

QString testoImpostazioni(Ambiente& amb)
{
    // Reads both groups of settings and writes one KEY=value line for each key shown, then two
    // lines that say which file is used and where the password is kept. An empty password leaves
    // its value blank, while a stored one shows the mask.
    const ImpostazioniPosta imp = LeggiImpostazioni(amb.impostazioni());
    const CampiImap posta = LeggiCampiImap(amb.impostazioni());
    const QString file = amb.impostazioni().percorsoFile();
    QString testo = voce(ChiaviPosta::Server, imp.Server) + voce(ChiaviPosta::Mittente, imp.Mittente) +
                    voce(ChiaviPosta::Utente, imp.Utente) + voce(ChiaviPosta::Password, nascosta(imp.Password)) +
                    voce(ChiaviPosta::Numero, QString::number(imp.NumeroDestinatari));
    // c.campo is a pointer to a member of the limits structure, so the table alone links a key to
    // its field.
    for (const ChiaveLimite& c : ChiaviLimiti)
        testo += voce(c.chiave, QString::number(imp.Limiti.*c.campo));
    return testo + voce(ChiaviImap::Server, posta.imap.server) + voce(ChiaviImap::Utente, posta.imap.utente) +
           voce(ChiaviImap::Password, nascosta(posta.imap.password)) + voce(ChiaviImap::Cartella, posta.imap.cartella) +
           voce(ChiaviImap::Archivio, posta.imap.destinazione) +
           voce(ChiaveDopoInvio.chiave, QString::number(posta.minutiDopoInvio)) +
           voce(ChiaviImap::Verifica, posta.serverAutenticazione) +
           voce(ChiaviIscrizioni::Lista, amb.impostazioni().leggi(ChiaviIscrizioni::Lista, QString())) +
           voce(ChiaveConfermeOrarie.chiave,
                QString::number(LeggiContestoLista(amb.impostazioni()).iscrizioni.confermeOrarie)) +
           u"File: "_s + file + u'\n' + TestoDovePassword(imp.Conservazione, file) + u'\n';
}

// Without arguments the action is "show". The command table lets up to three arguments through for
// both actions, so the extra ones after "show" have to be refused here.
int comandoSettings(const Argomenti& a, Ambiente& amb)
{
    const QString azione = a.posizionali.value(0, u"show"_s);
    if (azione == u"show"_s) {
        if (a.posizionali.size() > 1)
            throw ErroreUso{u"settings show non vuole altri argomenti."_s};
        scriviUscita(testoImpostazioni(amb));
        return Uscita::Ok;
    }
    if (azione != u"set"_s)
        throw ErroreUso{u"Azione sconosciuta: "_s + azione + u" (show o set)"_s};
    // The key may be typed in either case: "psw" becomes PSW. Without a key the text is empty, and
    // argomentiImpostazione below refuses the call.
    const QString chiave = a.posizionali.value(1).toUpper();
    // The prefix alone chooses the path, so a key without it never reaches impostaPostaInArrivo,
    // even if listed in chiaviPostaInArrivo.
    if (chiave.startsWith(ChiaviImap::Prefisso))
        return impostaPostaInArrivo(a, amb, chiave);
    const bool password = chiave == ChiaviPosta::Password;
    argomentiImpostazione(a, chiave, password);
    CampiImpostazioni campi;
    CaricaCampi(amb.impostazioni(), campi);
    const QString valore = password ? QString() : a.posizionali.at(2);
    if (chiave == ChiaviPosta::Server) {
        // The window saves what is typed, as the settings dialog always did; here a mistake is caught before a
        // cron job's send meets it.
        if (!valore.trimmed().isEmpty() && !IndirizzoServer::leggi(valore))
            throw ErroreUso{u"Server di posta non valido: "_s + motivoServerNonValido(valore) +
                            u". Indicare nome[:porta], smtp://nome[:porta] o smtps://nome[:porta]."_s};
        campi.server = valore;
    } else if (chiave == ChiaviPosta::Mittente) {
        campi.mittente = valore;
    } else if (chiave == ChiaviPosta::Utente) {
        campi.utente = valore;
    } else if (chiave == ChiaviPosta::Numero) {
        // Within the range, a number always names a year of the picker.
        if (!LeggiNumero(ChiaveNumeroDestinatari, valore))
            throw ErroreUso{TestoNumeroNonValido(ChiaveNumeroDestinatari, valore)};
        // The number of recipients is kept as the year of a date. The range check above must come
        // first, since value() needs a result to return. The stored month is kept, and day 1
        // exists in every month.
        campi.gruppo = QDate(AnnoGruppoDa(valore).value(), campi.gruppo.month(), 1);
    } else if (const auto limite = std::find_if(ChiaviLimiti.cbegin(), ChiaviLimiti.cend(),
                                                [&chiave](const ChiaveLimite& c) { return chiave == c.chiave; });
               limite != ChiaviLimiti.cend()) {
        const std::optional<int> numero = LeggiNumero(*limite, valore);
        if (!numero)
            throw ErroreUso{TestoNumeroNonValido(*limite, valore)};
        // The entry found in the table supplies both the range for the check and the field to
        // write.
        campi.limiti.*limite->campo = *numero;
    } else if (password) {
        campi.password = passwordDigitata(campi.conservazione);
    } else {
        throw chiaveSconosciuta(a, chiaviServer() + chiaviPostaInArrivo());
    }
    SalvataggioPassword salvata;
    const std::optional<Errore> errore = SalvaCampi(amb.impostazioni(), campi, &salvata);
    // campi.conservazione still tells where the password was before the save, unless
    // passwordDigitata has reset it; the new place is in `salvata`.
    return esitoImpostazione(errore, salvata, password, campi.conservazione, amb);
}

} // namespace

// The numbers 0 and 3 bound the positional arguments: none for a plain `settings`, three for "set
// CHIAVE VALORE". The two empty lists mean that the command takes no options.
QList<Comando> ComandiImpostazioni()
{
    return {
        {u"settings"_s,
         u"settings [show] | settings set CHIAVE VALORE"_s,
         u"Mostra o cambia le impostazioni del server di posta. Chiavi: STMP (server), FROM (mittente), USR (utente), "
         u"NUM (destinatari per email, 1-99), PSW (la password, letta dallo standard input: settings set PSW); i "
         u"limiti del fornitore: MAXMINUTO, MAXORA, MAXGIORNO (email al minuto, all'ora, al giorno), MAXDESTGIORNO "
         u"(destinatari al giorno), 0 = nessun limite, e ATTESAMAX (minuti di attesa di un server che rifiuta gli "
         u"invii, poi l'invio si ferma); per la posta in arrivo IMAP (imaps://server), IMAPUSR, IMAPPSW (dallo "
         u"standard input), IMAPCARTELLA (la cartella da leggere, INBOX se vuota), IMAPARCHIVIO (dove spostare i "
         u"messaggi elaborati, vuota per segnarli solo come letti) e IMAPDOPO (dopo quanti minuti da ogni invio "
         u"della finestra la posta in arrivo viene elaborata da sola, 0 = mai), IMAPVERIFICA (il nome con cui il "
         u"server "
         u"della posta in arrivo firma le intestazioni Authentication-Results; vuota: il nome del server IMAP); per "
         u"le iscrizioni via email IMAPLISTA (il nome della lista nella conferma; vuota: il mittente), IMAPCONFERMA "
         u"(il "
         u"testo della conferma, con {lista}, {indirizzo}, {codice} e {scadenza}; vuota: il testo predefinito) e "
         u"IMAPCONFERMEORA (quante conferme al massimo in un'ora, da 1 a 500, predefinito 20). Le "
         u"password vanno nel portachiavi del desktop quando risponde, altrimenti nel file delle impostazioni."_s,
         {},
         {},
         0,
         3,
         comandoSettings},
    };
}
