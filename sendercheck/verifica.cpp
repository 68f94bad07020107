/*
 * Runs two searches side by side, one in the DNS and one for a test mail sent and then sought over
 * IMAP, and merges them into one report. Each worker thread works on copies and posts its result
 * back as a queued call, so m_dns and m_ritorno are written only on the thread of the object and
 * need no lock. Whichever half ends second makes concludi() build the report and emit finita().
 * The stop flag m_fermo, with its mutex and condition variable, is what the threads share with
 * annulla() and the destructor.
 */
#include "sendercheck/verifica.h"

#include "log/modlog.h"
#include "mailbox/impostazioniimap.h"
#include "sendercheck/dns.h"
#include "sendercheck/dominio.h"
#include "sending/motorecurl.h"
#include "sending/qvmailstmp.h"
#include "util/errore.h"
#include "util/programma.h"
#include "util/testo.h"

using namespace Qt::StringLiterals;

namespace {

// Shared by the test mail and by IntestazioniInviate(), so the headers checked carry the subject
// really sent.
const QString OggettoProva = u"Nembrola: verifica del mittente"_s;

QString testoProva()
{
    return u"Questa email è stata inviata da Nembrola per verificare che la posta di questo mittente arrivi nella "
           u"posta in arrivo: il programma la legge e la sposta tra la posta elaborata. Si può cancellare."_s;
}

// The DNS checks when the search itself could not run.
RisultatiDns risultatiInErrore(const QString& mittente, const QString& host, const QString& errore)
{
    // All three searches carry the same error text, so a failed search still gives concludi() a
    // result to report.
    RisultatiDns r;
    r.dominio = DominioDi(mittente);
    r.hostServer = host;
    r.spf.esito = EsitoSpf::TempError;
    r.spf.problema = errore;
    r.dmarc.stato = RicercaDmarc::Stato::Errore;
    r.dmarc.problema = errore;
    r.mx.stato = StatoDns::Errore;
    r.mx.errore = errore;
    return r;
}

} // namespace

ParametriVerifica ParametriDalleImpostazioni(const CampiImpostazioni& campi, const ArchivioImpostazioni& archivio)
{
    ParametriVerifica parametri;
    parametri.server = TogliSpazi(campi.server);
    parametri.mittente = TogliSpazi(campi.mittente);
    parametri.utente = TogliSpazi(campi.utente);
    parametri.password = TogliSpazi(campi.password);
    parametri.conservazione = campi.conservazione;
    const CampiImap imap = LeggiCampiImap(archivio);
    // With a blank server the optional stays empty, which avvia() turns into the SenzaImap outcome
    // instead of sending a mail nobody could look for.
    if (!TogliSpazi(imap.imap.server).isEmpty())
        parametri.imap = imap.imap;
    parametri.serverAutenticazione = LeggiContestoLista(archivio).serverAutenticazione;
    return parametri;
}

QByteArray IntestazioniInviate(const QString& mittente, const Orologio& orologio)
{
    ComposizioneMessaggio mail;
    mail.programma = TitoloProgramma();
    mail.oggetto = OggettoProva;
    mail.mittente = mittente;
    mail.destinatario = mittente;
    mail.data = orologio.adesso();
    const QByteArray intera = mail.componi();
    // The +2 keeps the line end of the last header and drops the blank line: with the separator at
    // offset 300, the first 302 bytes are returned.
    return intera.left(intera.indexOf("\r\n\r\n") + 2);
}

VerificaMittente::VerificaMittente(ParametriVerifica parametri, std::unique_ptr<qvMailSTMP> motore, Orologio orologio,
                                   QObject* parent)
    : QObject(parent), m_parametri(std::move(parametri)), m_motore(std::move(motore)), m_orologio(std::move(orologio))
{
    // The floor of 50 ms keeps a fast clock from flooding the event loop with ticks.
    m_tmrAttesa.setInterval(int(std::max<qint64>(50, m_orologio.msReali(1000))));
    connect(&m_tmrAttesa, &QTimer::timeout, this, [this] {
        // The divisor is at least 1, so a clock that shortens a second to 0 ms cannot divide by
        // zero. With 1000 ms to the second, 61500 ms elapsed give 61, which the next line caps at
        // 60.
        const qint64 secondi = m_trascorso.elapsed() / std::max<qint64>(1, m_orologio.msReali(1000));
        Q_EMIT attesa(int(std::min<qint64>(SecondiAttesa, secondi)), SecondiAttesa);
    });
}

VerificaMittente::~VerificaMittente()
{
    {
        // The flag is set under the mutex so that the IMAP thread cannot test it, find it false
        // and then miss the wake-up before it starts waiting.
        const std::lock_guard blocco(m_mutex);
        m_fermo = true;
    }
    m_sveglia.notify_all();
    // A thread whose queued result has already run was joined there and is no longer joinable. One
    // still joinable must be joined here, because destroying it would terminate the program.
    if (m_threadDns.joinable())
        m_threadDns.join();
    if (m_threadImap.joinable())
        m_threadImap.join();
}

void VerificaMittente::avvia()
{
    if (m_avviata)
        return; // one check per object
    QString mittente = TogliSpazi(m_parametri.mittente);
    if (!EmailValida(mittente))
        throw Errore(NumeroErrore::VerificaMittente,
                     u"Il mittente \""_s + m_parametri.mittente +
                         u"\" non è un indirizzo email: indicarlo nelle impostazioni prima della verifica."_s);
    m_parametri.mittente = mittente;
    const std::optional<IndirizzoServer> server = IndirizzoServer::leggi(m_parametri.server);
    if (!server)
        throw Errore(NumeroErrore::VerificaMittente,
                     u"Il server di posta \""_s + m_parametri.server +
                         u"\" non è valido: indicarlo nelle impostazioni prima della verifica."_s);
    // Built on the caller's thread, before m_avviata is set: an exception here reaches the caller
    // and leaves the object not started, so avvia() can be called again.
    auto risolutore = std::make_unique<RisolutoreDns>(ServerDns::dallAmbiente(), m_parametri.limiteDns,
                                                      [this] { return m_fermo.load(); });
    m_avviata = true;
    m_rapporto.mittente = mittente;
    m_rapporto.server = TogliSpazi(m_parametri.server);
    m_threadDns = std::thread([this, risolutore = std::move(risolutore), mittente, host = server->host] {
        RisultatiDns r;
        try {
            r = CercaNelDns(*risolutore, mittente, host);
        } catch (...) {
            // An exception leaving the thread function would terminate the program, so whatever is
            // thrown becomes an error result.
            r = risultatiInErrore(mittente, host, ErroreDaEccezione(std::current_exception()).descrizione());
        }
        // Queued to this object: dropped if it goes first, and its destructor has joined the thread then.
        QMetaObject::invokeMethod(
            this,
            [this, r] {
                m_threadDns.join();
                m_dns = r;
                concludi();
            },
            Qt::QueuedConnection);
    });
    // The two branches that send nothing settle the return half at once, yet finita() cannot come
    // from inside them: m_dns is set only by the queued call above.
    if (!m_parametri.provaInvio)
        concludiRitorno(EsitoRitorno{EsitoRitorno::Stato::Esclusa});
    else if (!m_parametri.imap || m_parametri.imap->server.trimmed().isEmpty())
        concludiRitorno(EsitoRitorno{EsitoRitorno::Stato::SenzaImap});
    else
        inviaProva();
}

void VerificaMittente::inviaProva()
{
    m_cartella = m_parametri.imap->cartella.trimmed().isEmpty() ? u"INBOX"_s : m_parametri.imap->cartella;
    m_messageId = NuovoMessageId(m_parametri.mittente);
    qvMailSTMP& motore = *m_motore;
    // Connected before invia(), so that an outcome signalled during the call is not lost.
    connect(&motore, &qvMailSTMP::MailInviata, this, &VerificaMittente::mailInviata);
    connect(&motore, &qvMailSTMP::Errore, this, [this](int codice, const QString& descrizione) {
        EsitoRitorno esito{EsitoRitorno::Stato::InvioFallito};
        esito.dettaglio = u"Errore "_s + QString::number(codice) + u": "_s + descrizione;
        concludiRitorno(esito);
    });
    motore.setProgramma(TitoloProgramma());
    motore.setServer(TogliSpazi(m_parametri.server));
    motore.setMittente(m_parametri.mittente);
    motore.setDestinatario(m_parametri.mittente);
    motore.setUtente(TogliSpazi(m_parametri.utente));
    motore.setPassword(TogliSpazi(m_parametri.password));
    motore.setOggetto(OggettoProva);
    motore.setTesto(testoProva());
    motore.setMessageId(m_messageId);
    try {
        // Without its password the server would only refuse the login, in words that do not say why.
        RichiediPasswordRaggiungibile(m_parametri.utente, m_parametri.password, m_parametri.conservazione);
        motore.invia();
    } catch (const Errore& e) {
        // A missing password or a send refused by exception ends like the Errore signal, with the
        // same wording.
        EsitoRitorno esito{EsitoRitorno::Stato::InvioFallito};
        esito.dettaglio = u"Errore "_s + QString::number(e.numero()) + u": "_s + e.descrizione();
        concludiRitorno(esito);
    }
}

void VerificaMittente::mailInviata()
{
    if (m_ritorno)
        return; // cancelled while the mail went
    Q_EMIT inviata(m_cartella);
    m_trascorso.start();
    m_tmrAttesa.start();
    // The timer first fires after a full interval, so the zero is sent by hand.
    Q_EMIT attesa(0, SecondiAttesa);
    cercaRitorno();
}

void VerificaMittente::cercaRitorno()
{
    const qint64 limite = m_orologio.msReali(qint64(SecondiAttesa) * 1000);
    // The pause between searches: 2000 ms at normal speed; if the clock makes that 20 ms, it is
    // raised to 50.
    const auto passo = std::chrono::milliseconds(std::clamp<qint64>(m_orologio.msReali(2000), 50, 2000));
    QString fidato = TogliSpazi(m_parametri.serverAutenticazione);
    if (fidato.isEmpty()) {
        if (const std::optional<IndirizzoImap> server = LeggiServerImap(m_parametri.imap->server))
            fidato = server->host;
    }
    // The settings and times are captured by value, so the thread reads no member that the owner
    // may change, apart from the stop flag.
    m_threadImap =
        std::thread([this, imap = *m_parametri.imap, id = m_messageId, cartella = m_cartella, limite, passo, fidato] {
            EsitoRitorno esito{EsitoRitorno::Stato::NonArrivata};
            esito.cartella = cartella;
            esito.secondiAttesa = SecondiAttesa;
            try {
                ClientImap client(imap);
                QElapsedTimer trascorso;
                trascorso.start();
                for (;;) {
                    // Searching comes before the time check, so at least one search is made
                    // whatever the limit. With a 2 s pause and a 60 s limit, a last search still
                    // follows the final pause.
                    const std::vector<qint64> trovati = client.conMessageId(id);
                    if (!trovati.empty()) {
                        esito.stato = EsitoRitorno::Stato::Arrivata;
                        // The results are read before archiving, which moves the mail away. Only
                        // the first match is read, but all of them are archived.
                        esito.autenticazione = AutenticazioneRicevuta(client.scarica(trovati.front()), fidato);
                        try {
                            client.archivia(trovati);
                        } catch (const Errore& e) {
                            // A failed move does not undo the arrival: the outcome stays Arrivata
                            // and concludi() adds the notice to the report.
                            esito.avvisoArchiviazione = e.descrizione();
                        }
                        break;
                    }
                    if (trascorso.elapsed() >= limite)
                        break;
                    std::unique_lock blocco(m_mutex);
                    // Returns true only when the flag is set, so a spurious wake-up does not count
                    // as a cancellation; on timeout it returns false and the loop searches again.
                    if (m_sveglia.wait_for(blocco, passo, [this] { return m_fermo.load(); })) {
                        esito.stato = EsitoRitorno::Stato::Annullata;
                        break;
                    }
                }
            } catch (...) {
                esito.stato = EsitoRitorno::Stato::ImapFallita;
                esito.dettaglio = ErroreDaEccezione(std::current_exception()).descrizione();
            }
            QMetaObject::invokeMethod(
                this,
                [this, esito] {
                    // The thread has nothing left to do after posting this call, so the join is
                    // brief. After annulla() the join still happens, but the outcome is ignored
                    // because one is already stored.
                    m_threadImap.join();
                    concludiRitorno(esito);
                },
                Qt::QueuedConnection);
        });
}

void VerificaMittente::annulla()
{
    if (!inCorso())
        return;
    {
        // Same locking as in the destructor, for the same missed wake-up. The flag also stops the
        // DNS queries through the resolver's callback.
        const std::lock_guard blocco(m_mutex);
        m_fermo = true;
    }
    m_sveglia.notify_all();
    // The wait ends now; a command to the incoming-mail server still going on ends in the background.
    if (!m_ritorno)
        concludiRitorno(EsitoRitorno{EsitoRitorno::Stato::Annullata});
}

void VerificaMittente::concludiRitorno(const EsitoRitorno& esito)
{
    // The first outcome wins: after a cancellation, a late result from the mail engine or the IMAP
    // thread changes nothing.
    if (m_ritorno)
        return;
    m_tmrAttesa.stop();
    m_ritorno = esito;
    concludi();
}

void VerificaMittente::concludi()
{
    // Called after each half; the call that finds the other still empty returns.
    if (!m_dns || !m_ritorno || m_finita)
        return;
    // Set before the signal, so inCorso() is already false for whoever receives finita().
    m_finita = true;
    m_rapporto.quando = m_orologio.adesso();
    m_rapporto.annullata = m_fermo;
    m_rapporto.controlli = Controlli(*m_dns, *m_ritorno, IntestazioniInviate(m_parametri.mittente, m_orologio));
    if (!m_ritorno->avvisoArchiviazione.isEmpty()) {
        // Relies on the checks being in the order of NomiControlli(); at() throws if the index
        // falls outside the list.
        Controllo& allineamento = m_rapporto.controlli.at(size_t(NomiControlli().indexOf(NomeControllo::Allineamento)));
        allineamento.frase += u" La mail di prova è rimasta nella cartella "_s + m_ritorno->cartella + u" ("_s +
                              m_ritorno->avvisoArchiviazione + u")."_s;
    }
    Q_EMIT finita();
}
