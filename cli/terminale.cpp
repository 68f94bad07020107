/*
 * Writes the program's text, questions and send progress to a terminal, and turns Ctrl+C into a
 * callback. InterazioneTerminale answers at once with preset values, while FinestreTerminale draws
 * the progress from the send's state. An unfinished bar has no line break, so other text must
 * close its line first, through chiudiRiga or the hook set with setPrimaDiScrivere.
 * InterruzioneTerminale carries the signal through a pipe to a notifier, so its callback runs as
 * ordinary code once events are processed.
 */
#include "cli/terminale.h"

#include "sending/invio.h"

#include <QSocketNotifier>

#include <algorithm>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

void Scrivi(std::FILE* flusso, const QString& testo)
{
    const QByteArray utf8 = testo.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), flusso);
    // Flushed each time because the progress bar ends without a line break and could otherwise sit
    // in the buffer.
    std::fflush(flusso);
}

void ScriviErrore(const Errore& errore)
{
    Scrivi(stderr, u"Errore "_s + QString::number(errore.numero()) + u": "_s + errore.descrizione() + u'\n');
}

namespace {

// The number in a title such as "Errore: 13", "Errore n. 13" or "Errore n.13"; empty when it has none.
QString numeroNelTitolo(const QString& titolo)
{
    // Takes the first run of digits, with a minus sign only at its start: "Errore: -5 x 7" gives
    // "-5". A lone "-" counts as no number.
    QString numero;
    for (const QChar c : titolo) {
        if (c.isDigit() || (c == u'-' && numero.isEmpty()))
            numero += c;
        else if (!numero.isEmpty())
            break;
    }
    return numero == u"-"_s ? QString() : numero;
}

} // namespace

Risposta InterazioneTerminale::messaggio(const QString& testo, Icona icona, Pulsanti pulsanti, const QString& titolo)
{
    // Runs before either stream is written, so that the message does not land on the end of an
    // open bar.
    if (m_primaDiScrivere)
        m_primaDiScrivere();
    if (icona == Icona::Errore) {
        ++m_errori;
        // The engine's errors come as "Errore" with "code: description" as their text.
        const QString numero = numeroNelTitolo(titolo);
        Scrivi(stderr, (numero.isEmpty() ? u"Errore "_s : u"Errore "_s + numero + u": "_s) + testo + u'\n');
        return Risposta::Ok;
    }
    if (pulsanti == Pulsanti::SiNo) {
        Scrivi(stdout, testo + (m_risposta == Risposta::Si ? u" Si\n"_s : u" No\n"_s));
        return m_risposta;
    }
    Scrivi(stdout, testo + u'\n');
    return Risposta::Ok;
}

QString InterazioneTerminale::chiediTesto(const QString&, const QString&, const QString& predefinito)
{
    return predefinito;
}

QString InterazioneTerminale::apriFile(const RichiestaApriFile&)
{
    return {};
}

void FinestreTerminale::mostraAttesa()
{
    m_aperta = true;
    // Reads the send through m_invio, so collega must have been called first. With no active send
    // the total is passed as 0.
    const StatoInvio& stato = m_invio->stato();
    disegna(PercentualeInvio(stato.Posizione, stato.Attivo() ? stato.Righe : 0));
}

void FinestreTerminale::chiudiAttesa()
{
    chiudiRiga();
    m_aperta = false;
}

void FinestreTerminale::impostaPercentuale(int percentuale)
{
    if (!m_aperta)
        return;
    // Each call while the wait is open counts as one group sent. The first drawing, from
    // mostraAttesa, does not go through here and so adds nothing.
    ++m_gruppi;
    disegna(percentuale);
}

void FinestreTerminale::chiediVisioneLog()
{
    chiudiRiga();
    // Set before the callback, so that code run by m_fine already sees finita() as true.
    m_finita = true;
    if (m_fine)
        m_fine();
}

void FinestreTerminale::mostraAvviso(const QString& testo)
{
    if (testo.isEmpty())
        return;
    chiudiRiga();
    Scrivi(stdout, testo + u'\n');
}

void FinestreTerminale::chiudiRiga()
{
    if (m_rigaAperta) {
        Scrivi(stdout, u"\n"_s);
        m_rigaAperta = false;
    }
}

void FinestreTerminale::disegna(int percentuale)
{
    percentuale = std::clamp(percentuale, 0, 100);
    // The groups gone and those to go at the size in force, which shrinks when the server takes fewer. Invalid
    // addresses are skipped, so a send may need fewer groups than this.
    const StatoInvio& stato = m_invio->stato();
    // With 3 groups gone and 5 to go the bar shows 3/8; once the send is no longer active it shows
    // 3/3.
    const int gruppi = m_gruppi + (stato.Attivo() ? stato.GruppiDaInviare() : 0);
    QString avanzamento = QString::number(percentuale) + u" % completato, gruppi inviati: "_s +
                          QString::number(m_gruppi) + u'/' + QString::number(gruppi);
    if (m_finePrevista.isValid())
        avanzamento += u", fine prevista: "_s + m_finePrevista.toString(u"dd/MM/yyyy hh:mm"_s);
    if (!m_terminale) {
        Scrivi(stdout, avanzamento + u'\n');
        return;
    }
    constexpr int Larghezza = 30;
    // Whole-number division rounds down: 50 gives 15 marks of 30, 99 gives 29, and only 100 fills
    // the bar. The clamp above keeps both repeat counts from going negative.
    const int piene = percentuale * Larghezza / 100;
    // The carriage return goes back to the start of the line, and the closing escape sequence
    // erases what a longer earlier text left behind.
    Scrivi(stdout,
           u"\r["_s + QString(piene, u'#') + QString(Larghezza - piene, u'-') + u"] "_s + avanzamento + u"\x1b[K"_s);
    m_rigaAperta = true;
}

namespace {

// A signal handler receives no object, so the pipe lives at file level. For that reason only one
// InterruzioneTerminale may exist at a time.
int g_pipe[2] = {-1, -1};

void gestoreInterruzione(int)
{
    // Only async-signal-safe calls here: one byte into the pipe, read by the event loop.
    const char c = 1;
    [[maybe_unused]] const ssize_t scritti = ::write(g_pipe[1], &c, 1);
    struct sigaction predefinita = {};
    predefinita.sa_handler = SIG_DFL;
    sigemptyset(&predefinita.sa_mask);
    sigaction(SIGINT, &predefinita, nullptr);
}

} // namespace

struct InterruzioneTerminale::Dati
{
    std::function<void()> annulla;
    QSocketNotifier* notifica = nullptr;
    struct sigaction precedente = {};
};

InterruzioneTerminale::InterruzioneTerminale(std::function<void()> annulla) : m_dati(std::make_unique<Dati>())
{
    m_dati->annulla = std::move(annulla);
    // Non-blocking, so that the loop that drains the pipe ends when it is empty instead of
    // waiting, and the handler can never hang on a write.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // without the pipe Ctrl+C keeps its default: the program ends
    m_dati->notifica = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read);
    // Points into m_dati, which outlives the notifier: the destructor deletes the notifier before
    // the member goes.
    Dati* dati = m_dati.get();
    QObject::connect(dati->notifica, &QSocketNotifier::activated, [dati] {
        char c;
        while (::read(g_pipe[0], &c, 1) > 0) {
        }
        if (dati->annulla)
            dati->annulla();
    });
    struct sigaction azione = {};
    azione.sa_handler = gestoreInterruzione;
    sigemptyset(&azione.sa_mask);
    // Installed last, when the pipe and its reader are ready for the first signal.
    sigaction(SIGINT, &azione, &m_dati->precedente);
}

InterruzioneTerminale::~InterruzioneTerminale()
{
    // No notifier means that the pipe could not be made and no handler was installed, so there is
    // nothing to undo.
    if (m_dati->notifica) {
        // The previous handling returns before the pipe is closed; in the other order a Ctrl+C in
        // between would write to a closed descriptor.
        sigaction(SIGINT, &m_dati->precedente, nullptr);
        delete m_dati->notifica;
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
}
