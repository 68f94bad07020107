#include "cli/comando.h"

#include "importazione/importa.h"
#include "messages/archivio.h"
#include "messages/composizione.h"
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
    int anno = amb.orologio.oggi().year();
    if (a.ha(u"year"_s)) {
        anno = numeroPositivo(a.valore(u"year"_s), u"Anno"_s);
        if (anno > 9999)
            throw ErroreUso{u"Anno non valido: "_s + a.valore(u"year"_s)};
    }
    ModelloArchivio archivio;
    archivio.CaricaGriglia(amb.database(), QDate(anno, 1, 1));
    QString testo;
    for (int r = 1; r <= archivio.messaggi(); ++r) {
        testo += archivio.testo(r, ModelloArchivio::ColId) + u'\t' + archivio.testo(r, ModelloArchivio::ColData) +
                 u'\t' + archivio.testo(r, ModelloArchivio::ColInviato) + u'\t' +
                 archivio.testo(r, ModelloArchivio::ColOggetto) + u'\n';
    }
    scriviUscita(testo);
    return Uscita::Ok;
}

int comandoShow(const Argomenti& a, Ambiente& amb)
{
    QDateTime data;
    QString oggetto;
    QString corpo;
    modDataBase::LeggiMessaggio(amb.database(), idMessaggio(a.posizionali.at(0)), data, oggetto, corpo);
    scriviUscita(u"Oggetto: "_s + oggetto + u"\nData: "_s + data.toString(u"dd/MM/yyyy"_s) + u"\n\n"_s + corpo +
                 (corpo.endsWith(u'\n') ? u""_s : u"\n"_s));
    return Uscita::Ok;
}

int comandoNew(const Argomenti& a, Ambiente& amb)
{
    if (!a.ha(u"subject"_s))
        throw ErroreUso{u"Manca --subject."_s};
    QDate data = amb.orologio.oggi();
    if (a.ha(u"date"_s)) {
        const std::optional<QDateTime> letta = ConvertiData(a.valore(u"date"_s));
        if (!letta)
            throw ErroreUso{u"Data non valida: "_s + a.valore(u"date"_s)};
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
        byte = leggiTutto(stdin);
    }
    int id = -1;
    SalvaDati(amb.database(), a.valore(u"subject"_s), data, DecodificaTesto(byte), id);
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
    return {
        {u"messages"_s,
         u"messages [--year AAAA]"_s,
         u"Elenca i messaggi dell'anno (quello in corso senza --year): identificativo, data, inviato, oggetto."_s,
         {},
         {u"year"_s},
         0,
         0,
         comandoMessages},
        {u"show"_s, u"show ID"_s, u"Mostra oggetto, data e testo di un messaggio."_s, {}, {}, 1, 1, comandoShow},
        {u"new"_s,
         u"new --subject OGGETTO [--body-file FILE] [--date GG/MM/AAAA]"_s,
         u"Salva un nuovo messaggio (il testo da FILE o dallo standard input) e ne scrive l'identificativo."_s,
         {},
         {u"subject"_s, u"body-file"_s, u"date"_s},
         0,
         0,
         comandoNew},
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
