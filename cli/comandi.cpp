#include "cli/comandi.h"

#include "cli/esporta.h"
#include "cli/terminale.h"
#include "cli/verifica.h"

#include "importazione/anteprima.h"
#include "importazione/importa.h"
#include "log/modlog.h"
#include "mailbox/cartellaimap.h"
#include "mailbox/elaborazione.h"
#include "mailbox/impostazioniimap.h"
#include "mailbox/sorgenti.h"
#include "messages/archivio.h"
#include "messages/composizione.h"
#include "sending/invio.h"
#include "sending/motorecurl.h"
#include "sending/provainvio.h"
#include "sending/qvmailstmp.h"
#include "settings/impostazioni.h"
#include "store/invii/rapportoinvii.h"
#include "store/invii/registro.h"
#include "store/manutenzione.h"
#include "store/messaggi.h"
#include "store/moddatabase.h"
#include "store/usocartella.h"
#include "subscribers/caricalista.h"
#include "subscribers/controllaemail.h"
#include "subscribers/modelloiscritti.h"
#include "util/cartelladati.h"
#include "util/errore.h"
#include "util/filesistema.h"
#include "util/orologio.h"
#include "util/programma.h"
#include "util/scrivifile.h"
#include "util/testo.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <termios.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A command line that cannot be run as written.
struct ErroreUso
{
    QString testo;
};

// The options and arguments of one command.
struct Argomenti
{
    QStringList posizionali;
    QHash<QString, QString> valori;
    QSet<QString> interruttori;
    bool aiuto = false;

    bool ha(const QString& nome) const { return interruttori.contains(nome) || valori.contains(nome); }
    QString valore(const QString& nome) const { return valori.value(nome); }
};

// Where the command works: the data folder, made ready on first use, and the settings store.
class Ambiente
{
public:
    QString cartellaDati;
    QString fileImpostazioni; // empty: the user's own store
    Orologio orologio;

    // The database path, after the same steps as the window program's start-up.
    const QString& database()
    {
        if (m_database.isEmpty()) {
            const QString percorso = modDataBase::PreparaDati(cartellaDati);
            m_uso = std::make_unique<UsoCartella>(percorso);
            m_database = percorso;
        }
        return m_database;
    }
    UsoCartella& uso()
    {
        database();
        return *m_uso;
    }
    ArchivioImpostazioni& impostazioni()
    {
        if (!m_impostazioni)
            m_impostazioni = fileImpostazioni.isEmpty() ? std::make_unique<ArchivioImpostazioni>()
                                                        : std::make_unique<ArchivioImpostazioni>(fileImpostazioni);
        return *m_impostazioni;
    }

private:
    QString m_database;
    std::unique_ptr<UsoCartella> m_uso;
    std::unique_ptr<ArchivioImpostazioni> m_impostazioni;
};

struct Comando
{
    QString nome;
    QString sintassi;
    QString descrizione;
    QStringList interruttori; // options without a value
    QStringList conValore;    // options followed by a value
    int minimoArgomenti;
    int massimoArgomenti;
    std::function<int(const Argomenti&, Ambiente&)> esegui;
};

void scriviUscita(const QString& testo)
{
    Scrivi(stdout, testo);
}

int numeroPositivo(const QString& testo, const QString& cosa)
{
    bool ok = false;
    const int n = testo.toInt(&ok);
    if (!ok || n <= 0)
        throw ErroreUso{cosa + u" non valido: "_s + testo};
    return n;
}

Errore erroreLettura(const QString& percorso, int numeroErrno)
{
    return Errore(NumeroErrore::AccessoFile,
                  u"Impossibile leggere il file "_s + percorso + u": "_s + TestoErroreFile(numeroErrno) + u'.');
}

QByteArray leggiTutto(std::FILE* flusso)
{
    QByteArray dati;
    char blocco[4096];
    size_t letti;
    while ((letti = std::fread(blocco, 1, sizeof blocco, flusso)) > 0)
        dati.append(blocco, qsizetype(letti));
    return dati;
}

// One line of standard input without its line end; on a terminal the typing is not echoed.
QString leggiRigaSegreta(const QString& prompt)
{
    const bool terminale = ::isatty(STDIN_FILENO);
    termios prima = {};
    if (terminale && ::tcgetattr(STDIN_FILENO, &prima) == 0) {
        Scrivi(stderr, prompt);
        termios senzaEco = prima;
        senzaEco.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &senzaEco);
    }
    std::string riga;
    std::getline(std::cin, riga);
    if (terminale) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &prima);
        Scrivi(stderr, u"\n"_s);
    }
    if (!riga.empty() && riga.back() == '\r')
        riga.pop_back();
    return QString::fromStdString(riga);
}

// ---- The subscribers ----

int comandoList(const Argomenti& a, Ambiente& amb)
{
    ModelloIscritti lista;
    const QString totale = CaricaLista(amb.database(), lista, a.ha(u"all"_s));
    const bool csv = a.ha(u"csv"_s);
    QString testo;
    if (csv) {
        QStringList intestazioni;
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
    if (!csv)
        testo += totale + u'\n';
    scriviUscita(testo);
    return Uscita::Ok;
}

int comandoAdd(const Argomenti& a, Ambiente& amb)
{
    AggiungiIndirizzo(amb.database(), a.posizionali.at(0), amb.orologio.oggi());
    return Uscita::Ok;
}

int idNominativo(const QString& database, const QString& email)
{
    int id = -1;
    if (!modDataBase::IdDaEmail(database, TogliSpazi(email), id))
        throw NominativoNonTrovato();
    return id;
}

int comandoEdit(const Argomenti& a, Ambiente& amb)
{
    const QString& database = amb.database();
    ModificaIndirizzo(database, idNominativo(database, a.posizionali.at(0)), a.posizionali.at(1));
    return Uscita::Ok;
}

int comandoToggle(const Argomenti& a, Ambiente& amb)
{
    const QString& database = amb.database();
    idNominativo(database, a.posizionali.at(0));
    modDataBase::AbilitaDisabilita(database, TogliSpazi(a.posizionali.at(0)));
    return Uscita::Ok;
}

int comandoRemove(const Argomenti& a, Ambiente& amb)
{
    const QString& database = amb.database();
    idNominativo(database, a.posizionali.at(0));
    modDataBase::CancellaEmail(database, TogliSpazi(a.posizionali.at(0)));
    return Uscita::Ok;
}

int comandoRemoveAll(const Argomenti& a, Ambiente& amb)
{
    if (!a.ha(u"yes"_s))
        throw ErroreUso{u"Attenzione! Procedendo come richiesto verranno cancellate tutte le email in archivio. "
                        u"Per procedere aggiungere --yes."_s};
    const int cancellate = modDataBase::CancellaTutteLeEmail(amb.database());
    scriviUscita(u"E-Mail cancellate: "_s + QString::number(cancellate) + u'\n');
    return Uscita::Ok;
}

// A file named on the command line is where the user is: the data steps make the data folder
// current, so the name is made absolute before them.
QString fuoriDallaCartellaDati(const QString& file)
{
    return QFileInfo(file).absoluteFilePath();
}

// The preview's counts, one "label: value" a line, then what stops the import.
QString testoAnteprima(const Anteprima& anteprima)
{
    QString testo;
    for (const auto& [etichetta, valore] : RiepilogoAnteprima(anteprima))
        testo += etichetta + u": "_s + valore + u'\n';
    if (const QString avviso = AvvisoArresto(anteprima); !avviso.isEmpty())
        testo += avviso + u'\n';
    return testo;
}

int comandoImport(const Argomenti& a, Ambiente& amb)
{
    const QString file = fuoriDallaCartellaDati(a.posizionali.at(0));
    OpzioniImportazione opzioni;
    opzioni.saltaNonValide = a.ha(u"skip-invalid"_s);
    if (a.ha(u"email-column"_s))
        opzioni.colonnaEmail = numeroPositivo(a.valore(u"email-column"_s), u"Numero di colonna"_s) - 1;
    const QString scartate = a.ha(u"rejects"_s) ? fuoriDallaCartellaDati(a.valore(u"rejects"_s)) : QString();
    if (a.ha(u"dry-run"_s) || !scartate.isEmpty()) {
        const Anteprima anteprima = CalcolaAnteprima(amb.database(), file, opzioni, scartate);
        if (anteprima.formato.tipo == TipoFormato::Csv && anteprima.formato.colonnaEmail < 0)
            throw ErroreColonnaEmail(anteprima.formato);
        if (a.ha(u"dry-run"_s)) {
            scriviUscita(testoAnteprima(anteprima));
            return Uscita::Ok;
        }
    }
    ImportaFile(amb.database(), file, opzioni);
    scriviUscita(u"Importazione effettuata correttamente.\n"_s);
    return Uscita::Ok;
}

int comandoExport(const Argomenti& a, Ambiente& amb)
{
    const QString destinazione = a.posizionali.isEmpty() ? QString() : fuoriDallaCartellaDati(a.posizionali.at(0));
    const QByteArray testo = TestoEsportazione(modDataBase::ElencoEmail(amb.database()));
    if (destinazione.isEmpty()) {
        std::fwrite(testo.constData(), 1, size_t(testo.size()), stdout);
        std::fflush(stdout);
        return Uscita::Ok;
    }
    ScriviFileIntero(destinazione, testo);
    return Uscita::Ok;
}

// ---- The messages ----

int idMessaggio(const QString& testo)
{
    return numeroPositivo(testo, u"Identificativo del messaggio"_s);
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

// ---- The send ----

int intervalloInvio(const Argomenti& a)
{
    QString testo = a.valore(u"intervallo"_s);
    if (testo.isEmpty())
        testo = qEnvironmentVariable("NEMBROLA_INTERVALLO_MS");
    if (testo.isEmpty())
        return 2000;
    bool ok = false;
    const int ms = testo.toInt(&ok);
    if (!ok || ms < 0)
        throw ErroreUso{u"Intervallo non valido: "_s + testo};
    return ms;
}

int comandoSend(const Argomenti& a, Ambiente& amb)
{
    const int id = idMessaggio(a.posizionali.at(0));
    const QString suErrore = a.ha(u"on-error"_s) ? a.valore(u"on-error"_s) : u"stop"_s;
    if (suErrore != u"stop"_s && suErrore != u"skip"_s)
        throw ErroreUso{u"--on-error vuole skip o stop, non "_s + suErrore};
    const int intervallo = intervalloInvio(a);
    if (a.ha(u"resume"_s) && a.ha(u"only-failed"_s))
        throw ErroreUso{u"--resume e --only-failed non vanno insieme."_s};
    if (a.ha(u"to"_s) && (a.ha(u"resume"_s) || a.ha(u"only-failed"_s)))
        throw ErroreUso{u"--to non va con --resume né con --only-failed."_s};
    const ModoInvio modo = a.ha(u"resume"_s)        ? ModoInvio::Riprendi
                           : a.ha(u"only-failed"_s) ? ModoInvio::NonServiti
                                                    : ModoInvio::Nuovo;
    const QString& database = amb.database();

    QEventLoop ciclo;
    InterazioneTerminale interazione;
    interazione.setRisposta(suErrore == u"skip"_s ? Risposta::Si : Risposta::No);
    std::unique_ptr<qvMailSTMP> motore = CreaMotorePosta(amb.orologio);
    motore->setProgramma(TitoloProgramma());
    FinestreTerminale finestre(::isatty(STDOUT_FILENO) != 0, [&ciclo] { ciclo.quit(); });
    Invio invio(*motore, finestre, interazione, amb.orologio, amb.cartellaDati, database, amb.impostazioni());
    finestre.collega(invio);
    interazione.setPrimaDiScrivere([&finestre] { finestre.chiudiRiga(); });
    invio.setIntervallo(intervallo);

    InterruzioneTerminale interruzione([&invio, &finestre] {
        if (finestre.finita())
            return;
        finestre.chiudiRiga();
        Scrivi(stderr, invio.InAttesa()
                           ? u"Annullamento richiesto: l'invio termina ora.\n"_s
                           : u"Annullamento richiesto: l'invio termina al prossimo evento del server.\n"_s);
        invio.setInvioAnnullato(true);
    });

    try {
        if (a.ha(u"to"_s))
            invio.ProceduraInvioSingolo(id, TogliSpazi(a.valore(u"to"_s)));
        else
            invio.ProceduraInvio(id, modo);
    } catch (const Errore& e) {
        finestre.chiudiRiga();
        ScriviErrore(e);
        return Uscita::InvioFallito;
    }
    if (!finestre.finita())
        ciclo.exec();

    if (invio.InvioAnnullato())
        return Uscita::InvioAnnullato;
    const StatoInvio& stato = invio.stato();
    // Not sent at all (no recipient), stopped on an error, or some group or recipient refused.
    if (stato.IdMessaggioInvio < 0 || interazione.errori() > 0 || stato.NonRecapitati > 0 || stato.Rifiutati > 0)
        return Uscita::InvioFallito;
    return Uscita::Ok;
}

// ---- The delivery record ----

int comandoReport(const Argomenti& a, Ambiente& amb)
{
    using namespace RegistroInvii;
    const bool csv = a.ha(u"csv"_s);
    const auto riga = [csv](const QStringList& celle) { return csv ? RigaCsv(celle) : celle.join(u'\t') + u'\n'; };
    const QString& database = amb.database();
    QString testo;
    if (a.posizionali.isEmpty()) {
        testo += riga({u"Invio"_s, u"Messaggio"_s, u"Inizio"_s, u"Stato"_s, u"Destinatari"_s, u"Serviti"_s,
                       u"Rifiutati"_s, u"Rifiutati temporaneamente"_s, u"Non inviati"_s, u"Scartati"_s, u"Oggetto"_s});
        for (const InvioRegistrato& i : Elenco(database)) {
            const Conteggi& c = i.conteggi;
            testo += riga({QString::number(i.id), QString::number(i.idMessaggio), TestoOra(i.inizio), i.stato,
                           QString::number(c.totale), QString::number(c.accettati), QString::number(c.rifiutati),
                           QString::number(c.temporanei), QString::number(c.daInviare + c.inCorso),
                           QString::number(c.scartati), i.oggetto});
        }
    } else {
        const qint64 id = numeroPositivo(a.posizionali.at(0), u"Identificativo dell'invio"_s);
        if (!Leggi(database, id))
            throw Errore(NumeroErrore::NessunInvioDaRiprendere,
                         u"L'invio n. "_s + QString::number(id) + u" non è nel registro degli invii."_s);
        testo += riga(IntestazioneRifiutati());
        for (const RigaRecapito& r : Rifiutati(database, id))
            testo += riga(CelleRifiutato(r));
    }
    scriviUscita(testo);
    return Uscita::Ok;
}

// ---- The settings ----

// The arguments of settings set: a password comes from standard input, never from the arguments.
void argomentiImpostazione(const Argomenti& a, const QString& chiave, bool password)
{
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
    const qsizetype duePunti = resto.startsWith(u'[')   ? (resto.mid(chiusa + 1).startsWith(u':') ? chiusa + 1 : -1)
                               : resto.count(u':') == 1 ? resto.indexOf(u':')
                                                        : -1;
    if (duePunti >= 0) {
        bool ok = false;
        const int porta = resto.mid(duePunti + 1).toInt(&ok);
        if (!ok || porta < 1 || porta > 65535)
            return u"la porta \""_s + TestoVisibile(resto.mid(duePunti + 1), 20) + u"\" non è un numero da 1 a 65535"_s;
    }
    return u"\""_s + TestoVisibile(resto, 80) + u"\" non è un nome di server né un indirizzo IP"_s;
}

// A password typed on standard input, even empty: it replaces whatever the store that does not answer may hold.
QString passwordDigitata(DovePassword& conservazione)
{
    if (conservazione == DovePassword::PortachiaviNonRaggiungibile)
        conservazione = DovePassword::Nessuna;
    return leggiRigaSegreta(u"Password: "_s);
}

// After a save: its error, else where the password is when it was asked for or has moved (every save rewrites
// the password too).
int esitoImpostazione(const std::optional<Errore>& errore, const SalvataggioPassword& salvata, bool password,
                      DovePassword prima, Ambiente& amb)
{
    if (errore)
        throw *errore;
    if (password || salvata.dove != prima)
        scriviUscita(TestoSalvataggioPassword(salvata, amb.impostazioni().percorsoFile()) + u'\n');
    return Uscita::Ok;
}

// settings set for the incoming mail's keys.
int impostaPostaInArrivo(const Argomenti& a, Ambiente& amb, const QString& chiave)
{
    const bool password = chiave == u"IMAPPSW"_s;
    argomentiImpostazione(a, chiave, password);
    CampiImap campi = LeggiCampiImap(amb.impostazioni());
    const QString valore = password ? QString() : a.posizionali.at(2);
    if (chiave == ChiaviImap::Server) {
        if (!valore.trimmed().isEmpty() && !LeggiServerImap(valore))
            throw ErroreUso{u"IMAP vuole imaps://server oppure imap://server, con :porta se serve, non "_s + valore};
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
        throw ErroreUso{u"Chiave sconosciuta: "_s + a.posizionali.value(1) +
                        u" (IMAP, IMAPUSR, IMAPPSW, IMAPCARTELLA, IMAPARCHIVIO, IMAPDOPO, IMAPVERIFICA)"_s};
    }
    SalvataggioPassword salvata;
    const std::optional<Errore> errore = SalvaCampiImap(amb.impostazioni(), campi, &salvata);
    return esitoImpostazione(errore, salvata, password, campi.conservazione, amb);
}

int comandoSettings(const Argomenti& a, Ambiente& amb)
{
    const QString azione = a.posizionali.value(0, u"show"_s);
    if (azione == u"show"_s) {
        if (a.posizionali.size() > 1)
            throw ErroreUso{u"settings show non vuole altri argomenti."_s};
        const ImpostazioniPosta imp = LeggiImpostazioni(amb.impostazioni());
        const QString file = amb.impostazioni().percorsoFile();
        QString limiti;
        for (const ChiaveLimite& c : ChiaviLimiti)
            limiti += c.chiave + u'=' + QString::number(imp.Limiti.*c.campo) + u'\n';
        const CampiImap posta = LeggiCampiImap(amb.impostazioni());
        scriviUscita(u"STMP="_s + imp.Server + u"\nFROM="_s + imp.Mittente + u"\nUSR="_s + imp.Utente + u"\nPSW="_s +
                     (imp.Password.isEmpty() ? QString() : u"********"_s) + u"\nNUM="_s +
                     QString::number(imp.NumeroDestinatari) + u'\n' + limiti + u"IMAP="_s + posta.imap.server +
                     u"\nIMAPUSR="_s + posta.imap.utente + u"\nIMAPPSW="_s +
                     (posta.imap.password.isEmpty() ? QString() : u"********"_s) + u"\nIMAPCARTELLA="_s +
                     posta.imap.cartella + u"\nIMAPARCHIVIO="_s + posta.imap.destinazione + u"\nIMAPDOPO="_s +
                     QString::number(posta.minutiDopoInvio) + u"\nIMAPVERIFICA="_s + posta.serverAutenticazione +
                     u"\nFile: "_s + file + u'\n' + TestoDovePassword(imp.Conservazione, file) + u'\n');
        return Uscita::Ok;
    }
    if (azione != u"set"_s)
        throw ErroreUso{u"Azione sconosciuta: "_s + azione + u" (show o set)"_s};
    const QString chiave = a.posizionali.value(1).toUpper();
    if (chiave.startsWith(u"IMAP"_s))
        return impostaPostaInArrivo(a, amb, chiave);
    const bool password = chiave == u"PSW"_s;
    argomentiImpostazione(a, chiave, password);
    CampiImpostazioni campi;
    CaricaCampi(amb.impostazioni(), campi);
    const QString valore = password ? QString() : a.posizionali.at(2);
    if (chiave == u"STMP"_s) {
        // The window saves what is typed, as the settings dialog always did; here a mistake is caught before a
        // cron job's send meets it.
        if (!valore.trimmed().isEmpty() && !IndirizzoServer::leggi(valore))
            throw ErroreUso{u"Server di posta non valido: "_s + motivoServerNonValido(valore) +
                            u". Indicare nome[:porta], smtp://nome[:porta] o smtps://nome[:porta]."_s};
        campi.server = valore;
    } else if (chiave == u"FROM"_s) {
        campi.mittente = valore;
    } else if (chiave == u"USR"_s) {
        campi.utente = valore;
    } else if (chiave == u"NUM"_s) {
        bool ok = false;
        const int numero = valore.toInt(&ok);
        const std::optional<int> anno = ok && numero >= 1 && numero <= 99 ? AnnoGruppoDa(valore) : std::nullopt;
        if (!anno)
            throw ErroreUso{u"NUM vuole un numero da 1 a 99, non "_s + valore};
        campi.gruppo = QDate(*anno, campi.gruppo.month(), 1);
    } else if (const auto limite = std::find_if(ChiaviLimiti.cbegin(), ChiaviLimiti.cend(),
                                                [&chiave](const ChiaveLimite& c) { return chiave == c.chiave; });
               limite != ChiaviLimiti.cend()) {
        const std::optional<int> numero = LeggiNumero(*limite, valore);
        if (!numero)
            throw ErroreUso{TestoNumeroNonValido(*limite, valore)};
        campi.limiti.*limite->campo = *numero;
    } else if (password) {
        campi.password = passwordDigitata(campi.conservazione);
    } else {
        throw ErroreUso{u"Chiave sconosciuta: "_s + a.posizionali.value(1) +
                        u" (STMP, FROM, USR, PSW, NUM, MAXMINUTO, MAXORA, MAXGIORNO, MAXDESTGIORNO, ATTESAMAX, IMAP, "
                        u"IMAPUSR, IMAPPSW, IMAPCARTELLA, IMAPARCHIVIO, IMAPDOPO, IMAPVERIFICA)"_s};
    }
    SalvataggioPassword salvata;
    const std::optional<Errore> errore = SalvaCampi(amb.impostazioni(), campi, &salvata);
    return esitoImpostazione(errore, salvata, password, campi.conservazione, amb);
}

int comandoTestSend(const Argomenti&, Ambiente& amb)
{
    CampiImpostazioni campi;
    CaricaCampi(amb.impostazioni(), campi);
    std::unique_ptr<qvMailSTMP> motore = CreaMotorePosta(amb.orologio);
    motore->setProgramma(TitoloProgramma());
    QEventLoop ciclo;
    int esito = Uscita::Ok;
    QObject::connect(motore.get(), &qvMailSTMP::MailInviata, &ciclo, [&ciclo] {
        scriviUscita(TestoProvaInviata() + u'\n');
        ciclo.quit();
    });
    QObject::connect(motore.get(), &qvMailSTMP::Errore, &ciclo, [&](int codice, const QString& descrizione) {
        Scrivi(stderr, u"Errore "_s + QString::number(codice) + u": "_s + descrizione + u'\n');
        esito = Uscita::InvioFallito;
        ciclo.quit();
    });
    try {
        InviaProva(*motore, campi);
    } catch (const Errore& e) {
        ScriviErrore(e);
        return Uscita::InvioFallito;
    }
    ciclo.exec();
    return esito;
}

int comandoCheck(const Argomenti& a, Ambiente& amb)
{
    return VerificaDaRigaDiComando(amb.impostazioni(), amb.orologio, !a.ha(u"no-mail"_s));
}

// ---- The incoming mail ----

int comandoMailbox(const Argomenti& a, Ambiente& amb)
{
    if (!a.ha(u"file"_s) && !a.posizionali.isEmpty())
        throw ErroreUso{u"I file da elaborare vanno dopo --file."_s};
    if (a.ha(u"file"_s) && a.posizionali.isEmpty())
        throw ErroreUso{u"--file vuole almeno un file .eml o mbox."_s};
    if (a.ha(u"file"_s) && a.ha(u"recheck-read"_s))
        throw ErroreUso{u"--recheck-read riguarda la cartella IMAP, non i file di --file."_s};
    QStringList file;
    for (const QString& f : a.posizionali)
        file << fuoriDallaCartellaDati(f);
    const bool prova = a.ha(u"dry-run"_s);
    bool annullata = false;
    InterruzioneTerminale interruzione([&annullata] { annullata = true; });
    // A decision is printed once it is stored.
    const auto scriviEsito = [](const EsitoMail& esito) {
        if (esito.stato == EsitoMail::Stato::Illeggibile)
            Scrivi(stderr, TestoIlleggibile(esito.dove) + u'\n');
        for (const PostaElaborata::Riga& r : esito.righe)
            scriviUscita(CelleDecisione(r).join(u'\t') + u'\n');
    };
    ElaborazionePosta elaborazione(amb.database(), LeggiContestoLista(amb.impostazioni()), amb.orologio, prova,
                                   scriviEsito);
    // Ctrl+C reaches the command through the event loop.
    const auto annullataOra = [&annullata] {
        QCoreApplication::processEvents();
        return annullata;
    };
    if (a.ha(u"file"_s)) {
        for (const QString& f : file) {
            if (!annullata)
                LeggiMailDaFile(f, [&](const QByteArray& mail, const QString& dove) {
                    elaborazione.elabora(mail, dove);
                    if (elaborazione.lottoPieno())
                        elaborazione.conferma();
                    return !annullataOra();
                });
            // A file that cannot be read after this one takes nothing of it back.
            elaborazione.conferma();
        }
    } else {
        const CampiImap campi = LeggiCampiImap(amb.impostazioni());
        if (campi.imap.server.isEmpty())
            throw ErroreUso{u"Manca il server della posta in arrivo: settings set IMAP imaps://server"_s};
        // Ctrl+C also ends a wait for the server: the message being read stays unread.
        ClientImap client(campi.imap, annullataOra);
        OsservatorePosta osservatore;
        osservatore.annullata = annullataOra;
        try {
            ElaboraCartellaImap(client, elaborazione, osservatore, a.ha(u"recheck-read"_s));
        } catch (const Errore&) {
            if (!annullata)
                throw;
        }
    }
    scriviUscita((prova ? u"Prova: nulla è stato modificato. "_s : QString()) +
                 TestoRiepilogo(elaborazione.riepilogo()) + u'\n');
    if (annullata) {
        Scrivi(stderr, u"Elaborazione annullata: i messaggi già elaborati restano elaborati.\n"_s);
        return Uscita::InvioAnnullato;
    }
    return Uscita::Ok;
}

// ---- Maintenance ----

int comandoCompact(const Argomenti&, Ambiente& amb)
{
    InterazioneTerminale interazione;
    const bool compattato = modDataBase::CompattaSeLibero(amb.database(), amb.uso(), interazione);
    return compattato && interazione.errori() == 0 ? Uscita::Ok : Uscita::Errore;
}

int comandoLog(const Argomenti&, Ambiente& amb)
{
    const QString percorso = ModLog(amb.cartellaDati).FileLog();
    QFile file;
    if (const int numero = ApriInLettura(file, percorso)) {
        if (numero == ENOENT)
            throw Errore(NumeroErrore::FileNonTrovato,
                         u"Log non trovato: "_s + percorso + u" (nessun invio effettuato?)"_s);
        throw erroreLettura(percorso, numero);
    }
    const QByteArray byte = file.readAll();
    std::fwrite(byte.constData(), 1, size_t(byte.size()), stdout);
    std::fflush(stdout);
    return Uscita::Ok;
}

// ---- The command line ----

const QList<Comando>& comandi()
{
    static const QList<Comando> elenco = {
        {u"list"_s,
         u"list [--all] [--csv]"_s,
         u"Elenca gli iscritti abilitati (tutti con --all): e-mail, dominio, data, stato, separati da tabulazioni "
         u"e seguiti dal totale; --csv scrive CSV con intestazione."_s,
         {u"all"_s, u"csv"_s},
         {},
         0,
         0,
         comandoList},
        {u"add"_s,
         u"add INDIRIZZO"_s,
         u"Aggiunge un iscritto abilitato con la data di oggi, o abilita di nuovo un indirizzo presente."_s,
         {},
         {},
         1,
         1,
         comandoAdd},
        {u"edit"_s, u"edit VECCHIO NUOVO"_s, u"Cambia l'indirizzo di un iscritto."_s, {}, {}, 2, 2, comandoEdit},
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
        {u"import"_s,
         u"import FILE [--dry-run] [--rejects FILE] [--skip-invalid] [--email-column N]"_s,
         u"Importa un file di indirizzi: indirizzo<TAB>data<TAB> per riga, \"REMOVE \" davanti per disabilitare, "
         u"oppure CSV (virgola, punto e virgola o tabulazione) con una riga di intestazione che nomina la colonna "
         u"degli indirizzi (email, e-mail, mail, indirizzo...) e, se ci sono, della data e dello stato. --dry-run "
         u"legge il file e mostra cosa farebbe senza scrivere nulla; --rejects scrive in FILE le righe scartate "
         u"(numero, motivo, riga); --skip-invalid importa saltando le righe che fermerebbero l'importazione (date "
         u"non valide, indirizzi oltre 128 caratteri); --email-column indica la colonna degli indirizzi (da 1) "
         u"quando l'intestazione non la nomina."_s,
         {u"dry-run"_s, u"skip-invalid"_s},
         {u"rejects"_s, u"email-column"_s},
         1,
         1,
         comandoImport},
        {u"export"_s,
         u"export [FILE]"_s,
         u"Scrive gli iscritti nel formato dell'importazione (standard output senza FILE), UTF-8: esportare e "
         u"importare in una lista vuota ridà gli stessi iscritti, date e stati."_s,
         {},
         {},
         0,
         1,
         comandoExport},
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
        {u"send"_s,
         u"send ID [--to INDIRIZZO | --resume | --only-failed] [--on-error skip|stop]"_s,
         u"Invia il messaggio a tutti gli iscritti abilitati (o al solo INDIRIZZO) a gruppi in copia nascosta, "
         u"scrivendo il log invio.txt. Se il server rifiuta un gruppo, --on-error skip continua con il successivo, "
         u"stop (predefinito) si ferma. Ctrl+C annulla: l'invio termina al prossimo evento del server. --resume "
         u"riprende l'ultimo invio non completato del messaggio (interrotto, annullato o fermato su errore) con i "
         u"destinatari non ancora serviti; --only-failed invia di nuovo ai soli destinatari che l'ultimo invio non "
         u"ha servito."_s,
         {u"resume"_s, u"only-failed"_s},
         {u"to"_s, u"on-error"_s, u"intervallo"_s},
         1,
         1,
         comandoSend},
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
         u"della posta in arrivo firma le intestazioni Authentication-Results; vuota: il nome del server IMAP). Le "
         u"password vanno nel portachiavi del desktop quando risponde, altrimenti nel file delle impostazioni."_s,
         {},
         {},
         0,
         3,
         comandoSettings},
        {u"test-send"_s,
         u"test-send"_s,
         u"Invia una email di prova all'indirizzo del mittente."_s,
         {},
         {},
         0,
         0,
         comandoTestSend},
        {u"check"_s,
         u"check [--no-mail]"_s,
         u"Verifica se la posta del mittente arriverà nella posta in arrivo: il record SPF del dominio per il server "
         u"di posta, il record DMARC, i server MX e, se la posta in arrivo è configurata, una mail di prova dal "
         u"mittente al mittente cercata nella cartella IMAP per un minuto, con le firme DKIM, SPF e il loro "
         u"allineamento; infine l'intestazione di cancellazione delle email. Una riga per controllo: nome, esito (ok, "
         u"attenzione, errore) e cosa fare. --no-mail non invia la mail di prova. Le ricerche DNS vanno al DNS di "
         u"sistema, o al server della variabile NEMBROLA_DNS=indirizzo:porta."_s,
         {u"no-mail"_s},
         {},
         0,
         0,
         comandoCheck},
        {u"report"_s,
         u"report [ID] [--csv]"_s,
         u"Senza ID elenca gli invii registrati con i loro conteggi; con ID gli indirizzi rifiutati di quell'invio, "
         u"con il codice e la risposta del server."_s,
         {u"csv"_s},
         {},
         0,
         1,
         comandoReport},
        {u"mailbox"_s,
         u"mailbox [--dry-run] [--recheck-read] [--file FILE...]"_s,
         u"Elabora la posta in arrivo: i rapporti di mancata consegna, le richieste di cancellazione e le risposte "
         u"automatiche, scrivendo per ciascuna data, mittente, tipo, indirizzo e azione. Un indirizzo inesistente "
         u"(5.1.x) o una richiesta di cancellazione disabilitano l'iscritto, tre rifiuti temporanei da tre invii "
         u"diversi anche; nulla viene cancellato e a nulla si risponde. --file legge file .eml o mbox salvati; "
         u"--dry-run mostra le decisioni senza cambiare nulla. Senza --file legge i messaggi non letti della cartella "
         u"IMAP delle impostazioni (IMAP, IMAPUSR, IMAPPSW, IMAPCARTELLA) e sposta quelli elaborati in IMAPARCHIVIO "
         u"(solo segnati come letti se vuota); gli altri restano come sono. Un messaggio già elaborato non agisce "
         u"di nuovo. Un rimbalzo agisce solo su un destinatario dell'invio a cui appartiene, e una richiesta di "
         u"cancellazione solo se il server non ne ha trovato falso il mittente: le altre restano da verificare. "
         u"--recheck-read legge anche i messaggi già letti della cartella: una volta sola, per quelli che "
         u"una versione precedente ha lasciato letti senza elaborarli."_s,
         {u"dry-run"_s, u"file"_s, u"recheck-read"_s},
         {},
         0,
         1000000,
         comandoMailbox},
        {u"compact"_s, u"compact"_s, u"Compatta il database dati.mdb."_s, {}, {}, 0, 0, comandoCompact},
        {u"log"_s, u"log"_s, u"Scrive il log dell'ultimo invio (invio.txt)."_s, {}, {}, 0, 0, comandoLog},
    };
    return elenco;
}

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
    conValore << u"data-dir"_s << u"settings"_s;
    Argomenti a;
    bool soloArgomenti = false;
    for (qsizetype i = 0; i < elenco.size(); ++i) {
        const QString& arg = elenco.at(i);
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
        if (!arg.startsWith(u"--"_s))
            throw ErroreUso{u"Opzione sconosciuta: "_s + arg};
        QString nome = arg.mid(2);
        std::optional<QString> valore;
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
                valore = elenco.at(++i);
            }
            a.valori.insert(nome, *valore);
        } else {
            throw ErroreUso{u"Opzione sconosciuta: "_s + arg};
        }
    }
    return a;
}

} // namespace

int EseguiRigaDiComando(const QStringList& argomenti)
{
    const Comando* comando = nullptr;
    try {
        // The general options, up to the command's name.
        qsizetype i = 1;
        QStringList generali;
        while (i < argomenti.size() && argomenti.at(i).startsWith(u'-')) {
            const QString& arg = argomenti.at(i);
            generali << arg;
            if ((arg == u"--data-dir"_s || arg == u"--settings"_s) && i + 1 < argomenti.size())
                generali << argomenti.at(++i);
            ++i;
        }
        Argomenti g = analizza(generali, {u"version"_s}, {});
        if (g.aiuto) {
            scriviUscita(aiutoGenerale());
            return Uscita::Ok;
        }
        if (g.ha(u"version"_s)) {
            scriviUscita(u"nembrola-cli "_s + VersioneProgramma() + u'\n');
            return Uscita::Ok;
        }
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
        if (a.aiuto) {
            scriviUscita(aiutoComando(*comando));
            return Uscita::Ok;
        }
        if (a.posizionali.size() < comando->minimoArgomenti || a.posizionali.size() > comando->massimoArgomenti)
            throw ErroreUso{u"Numero di argomenti errato."_s};

        Ambiente ambiente;
        // The command's own copy of a general option wins over the one given before it.
        const QString dataDir = a.ha(u"data-dir"_s) ? a.valore(u"data-dir"_s) : g.valore(u"data-dir"_s);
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
        Scrivi(stderr, u"nembrola-cli: "_s + e.testo + u"\nUsare nembrola-cli "_s +
                           (comando ? comando->nome + u" "_s : QString()) + u"--help per l'aiuto.\n"_s);
        return Uscita::Uso;
    } catch (...) {
        ScriviErrore(ErroreDaEccezione(std::current_exception()));
        return Uscita::Errore;
    }
}
