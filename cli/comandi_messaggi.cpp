/*
 * Lists, shows, creates, changes and deletes the archived messages from the command line.
 * ComandiMessaggi hands out the table rows, each naming the handler to run with the parsed
 * arguments and the shared Ambiente. A handler turns its typed arguments into checked values,
 * calls the store through amb.database(), writes its result to standard output and returns
 * Uscita::Ok. Failures leave as exceptions: ErroreUso for a command line that cannot be run as
 * written, Errore for a refused attachment or an unreadable body file.
 */
#include "cli/comando.h"

#include "importazione/importa.h"
#include "messages/allegati.h"
#include "messages/archivio.h"
#include "messages/composizione.h"
#include "settings/impostazioni.h"
#include "store/messaggi.h"
#include "store/moddatabase.h"
#include "util/errore.h"
#include "util/filesistema.h"
#include "util/testo.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Collects the stream in blocks until fread returns 0. Only the bytes really read are appended, so
// an input of 5000 bytes arrives as 4096 and then 904.
QByteArray leggiTutto(std::FILE* flusso)
{
    QByteArray dati;
    char blocco[4096];
    size_t letti;
    while ((letti = std::fread(blocco, 1, sizeof blocco, flusso)) > 0)
        dati.append(blocco, qsizetype(letti));
    return dati;
}

int comandoMessages(const Argomenti& a, Ambiente& amb)
{
    // The year comes from the environment's clock unless --year replaces it. numeroPositivo
    // refuses 0, negatives and text, and the check below refuses 10000 and above, so the QDate
    // built from it has a year from 1 to 9999.
    int anno = amb.orologio.oggi().year();
    if (a.ha(u"year"_s)) {
        anno = numeroPositivo(a.valore(u"year"_s), u"Anno"_s);
        if (anno > 9999)
            throw ErroreUso{u"Anno non valido: "_s + a.valore(u"year"_s)};
    }
    ModelloArchivio archivio;
    archivio.CaricaGriglia(amb.database(), QDate(anno, 1, 1));
    QString testo;
    // Message rows are numbered from 1 up to and including messaggi(). Each becomes one line with
    // four tab-separated fields, in the order given in the command's description.
    for (int r = 1; r <= archivio.messaggi(); ++r) {
        testo += archivio.testo(r, ModelloArchivio::ColId) + u'\t' + archivio.testo(r, ModelloArchivio::ColData) +
                 u'\t' + archivio.testo(r, ModelloArchivio::ColInviato) + u'\t' +
                 archivio.testo(r, ModelloArchivio::ColOggetto) + u'\n';
    }
    scriviUscita(testo);
    return Uscita::Ok;
}

// A plain message with no attachments shows as it always has; the others add their format and attachments.
int comandoShow(const Argomenti& a, Ambiente& amb)
{
    QDateTime data;
    QString oggetto;
    QString corpo;
    const int id = idMessaggio(a.posizionali.at(0));
    modDataBase::LeggiMessaggio(amb.database(), id, data, oggetto, corpo);
    // The whole output is gathered in testa and written once at the end, so a read that throws
    // halfway leaves nothing on standard output.
    QString testa = u"Oggetto: "_s + oggetto + u"\nData: "_s + data.toString(u"dd/MM/yyyy"_s) + u'\n';
    if (modDataBase::LeggiFormato(amb.database(), id) == FormatoTesto::Formattato)
        testa += u"Formato: testo formattato\n"_s;
    if (modDataBase::LeggiModo(amb.database(), id) == ModoMessaggio::Personale)
        testa += u"Invio: un messaggio per iscritto\n"_s;
    for (const VoceAllegato& voce : modDataBase::ElencoAllegati(amb.database(), id))
        testa +=
            u"Allegato: "_s % voce.nome % u" ("_s % voce.tipo % u", "_s % TestoDimensione(voce.dimensione) % u")\n"_s;
    // A blank line separates the header from the body. The output ends with a line break in either
    // case: a body "abc" gets one added, "abc\n" is left as it is.
    scriviUscita(testa + u'\n' + corpo + (corpo.endsWith(u'\n') ? u""_s : u"\n"_s));
    return Uscita::Ok;
}

// Adds a file to the message's attachments, refused as the composer refuses it.
void allega(Ambiente& amb, int id, const QString& percorso)
{
    const Allegato allegato = LeggiFileAllegato(percorso);
    // The condition tests whether the optional holds a value, not what the text says: no value
    // means the file is accepted. The new file is judged together with the attachments the message
    // already has, under the size limit from the settings.
    if (const std::optional<QString> rifiuto = RifiutoNuovoAllegato(
            modDataBase::ElencoAllegati(amb.database(), id), {allegato.nome, allegato.tipo, allegato.contenuto.size()},
            LeggiLimiti(amb.impostazioni()).allegatiMB))
        throw Errore(NumeroErrore::AllegatoRifiutato, *rifiuto);
    modDataBase::AggiungiAllegato(amb.database(), id, allegato);
}

int comandoAttach(const Argomenti& a, Ambiente& amb)
{
    const int id = idMessaggio(a.posizionali.at(0));
    QDateTime data;
    QString oggetto;
    QString corpo;
    // What is read here goes unused. As in comandoDeleteMessage, the read is made so that an
    // identifier with no message is reported before anything is changed.
    modDataBase::LeggiMessaggio(amb.database(), id, data, oggetto, corpo);
    allega(amb, id, a.posizionali.at(1));
    return Uscita::Ok;
}

int comandoDetach(const Argomenti& a, Ambiente& amb)
{
    const int id = idMessaggio(a.posizionali.at(0));
    // A false result means that no attachment was removed, which is reported as a usage error
    // quoting the identifier and name as typed.
    if (!modDataBase::TogliAllegato(amb.database(), id, a.posizionali.at(1)))
        throw ErroreUso{u"Il messaggio "_s % a.posizionali.at(0) % u" non ha un allegato di nome \""_s %
                        a.posizionali.at(1) % u"\"."_s};
    return Uscita::Ok;
}

int comandoNew(const Argomenti& a, Ambiente& amb)
{
    // The subject and the date are checked before the body is read, so a mistake in the options is
    // reported without first waiting for standard input to end.
    if (!a.ha(u"subject"_s))
        throw ErroreUso{u"Manca --subject."_s};
    QDate data = amb.orologio.oggi();
    if (a.ha(u"date"_s)) {
        const std::optional<QDateTime> letta = ConvertiData(a.valore(u"date"_s));
        if (!letta)
            throw ErroreUso{u"Data non valida: "_s + a.valore(u"date"_s)};
        // ConvertiData returns a date with a time; only the date is kept for the message.
        data = letta->date();
    }
    QByteArray byte;
    if (a.ha(u"body-file"_s)) {
        QFile file;
        if (const int numero = ApriInLettura(file, a.valore(u"body-file"_s)))
            throw erroreLettura(a.valore(u"body-file"_s), numero);
        byte = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw erroreLettura(a.valore(u"body-file"_s), errno);
    } else {
        // Without --body-file the command reads standard input to its end. Both sources give raw
        // bytes, which DecodificaTesto turns into text when the message is saved.
        byte = leggiTutto(stdin);
    }
    // Every file is read and checked before the message is saved: a refused one leaves nothing behind.
    QList<Allegato> allegati;
    // Runs parallel to allegati, with name, type and size only, which is what the duplicate and
    // limit checks need.
    QList<VoceAllegato> voci;
    // Uses tuttiIValori because --attach may be repeated; valori holds just the last value of an
    // option. Without --attach the list is empty and the loop does nothing.
    for (const QString& percorso : a.tuttiIValori.value(u"attach"_s)) {
        allegati.append(LeggiFileAllegato(percorso));
        voci.append({allegati.last().nome, allegati.last().tipo, allegati.last().contenuto.size()});
        // The entry just appended matches itself, so a count of 1 is the normal case and 2 means
        // that an earlier file has the same name. Names must differ within a message because
        // detach picks an attachment by its name.
        if (std::count_if(voci.cbegin(), voci.cend(),
                          [&](const VoceAllegato& v) { return v.nome == voci.last().nome; }) > 1)
            throw Errore(NumeroErrore::AllegatoGiaPresente,
                         u"Due allegati hanno lo stesso nome \""_s % voci.last().nome % u"\"."_s);
    }
    // Judges the complete list, since files that pass one by one may still exceed the limits
    // together.
    if (const std::optional<QString> rifiuto = RifiutoAllegati(voci, LeggiLimiti(amb.impostazioni()).allegatiMB))
        throw Errore(NumeroErrore::AllegatoRifiutato, *rifiuto);
    int id = -1;
    // Format, attachments and sending mode travel in one structure, so that SalvaDati gets them in
    // the same call as the text. Without the switches the message is plain and goes to groups.
    const FormatoEAllegati extra{a.ha(u"formatted"_s) ? FormatoTesto::Formattato : FormatoTesto::Semplice, allegati,
                                 a.ha(u"personal"_s) ? ModoMessaggio::Personale : ModoMessaggio::Gruppi};
    // id goes in as -1 and is printed after the call, so the number written out is the one
    // SalvaDati leaves there. A script can pass it on to show or attach.
    SalvaDati(amb.database(), a.valore(u"subject"_s), data, DecodificaTesto(byte), id, &extra);
    scriviUscita(QString::number(id) + u'\n');
    return Uscita::Ok;
}

int comandoDeleteMessage(const Argomenti& a, Ambiente& amb)
{
    const int id = idMessaggio(a.posizionali.at(0));
    QDateTime data;
    QString oggetto;
    QString corpo;
    // Deleting a message that is gone does nothing in the store: say so here.
    modDataBase::LeggiMessaggio(amb.database(), id, data, oggetto, corpo);
    modDataBase::CancellaMessaggio(amb.database(), id);
    return Uscita::Ok;
}

} // namespace

QList<Comando> ComandiMessaggi()
{
    // The two numbers in each row are the fewest and the most positional arguments. The handlers
    // read posizionali.at(0) and at(1) without checking the length, so a row's minimum must cover
    // the highest index its handler uses: 2 for attach and detach, 1 for show and delete-message.
    return {
        {u"messages"_s,
         u"messages [--year AAAA]"_s,
         u"Elenca i messaggi dell'anno (quello in corso senza --year): identificativo, data, inviato, oggetto."_s,
         {},
         {u"year"_s},
         0,
         0,
         comandoMessages},
        {u"show"_s,
         u"show ID"_s,
         u"Mostra oggetto, data, formato, allegati e testo di un messaggio."_s,
         {},
         {},
         1,
         1,
         comandoShow},
        {u"new"_s,
         u"new --subject OGGETTO [--body-file FILE] [--date GG/MM/AAAA] [--formatted] [--personal] [--attach FILE]..."_s,
         u"Salva un nuovo messaggio (il testo da FILE o dallo standard input; con --formatted in Markdown, inviato "
         u"anche in HTML; con --personal un messaggio per iscritto, dove {nome}, {email}, {nome|testo} e {uscita} "
         u"prendono i valori di ciascuno; --attach si ripete per ogni allegato) e ne scrive l'identificativo."_s,
         {u"formatted"_s, u"personal"_s},
         {u"subject"_s, u"body-file"_s, u"date"_s, u"attach"_s},
         0,
         0,
         comandoNew},
        {u"attach"_s,
         u"attach ID FILE"_s,
         u"Aggiunge un file agli allegati di un messaggio."_s,
         {},
         {},
         2,
         2,
         comandoAttach},
        {u"detach"_s,
         u"detach ID NOME"_s,
         u"Toglie l'allegato di quel nome da un messaggio."_s,
         {},
         {},
         2,
         2,
         comandoDetach},
        {u"delete-message"_s,
         u"delete-message ID"_s,
         u"Cancella un messaggio dall'archivio."_s,
         {},
         {},
         1,
         1,
         comandoDeleteMessage},
    };
}
