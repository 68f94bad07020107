#pragma once

#include "sending/invio.h"
#include "util/interazione.h"

#include <QString>

#include <cstdio>
#include <functional>
#include <memory>

class Invio;

// Text on the terminal, UTF-8.
void Scrivi(std::FILE* flusso, const QString& testo);
// An error as the command line reports it: "Errore N: description" on standard error.
void ScriviErrore(const Errore& errore);

// The modal interaction on a terminal: outcomes go to standard output, errors to standard error as
// "Errore N: description", and every question gets the answer chosen beforehand (the command line
// never waits on the user). Nothing is opened on a desktop.
class InterazioneTerminale : public Interazione
{
public:
    Risposta messaggio(const QString& testo, Icona icona, Pulsanti pulsanti, const QString& titolo) override;
    // The command line decides by its options, never by a question: the last button, which cancels.
    int scegli(const QString&, Icona, const QStringList& pulsanti, const QString&) override
    {
        return int(pulsanti.size()) - 1;
    }
    QString chiediTesto(const QString& prompt, const QString& titolo, const QString& predefinito) override;
    QString apriFile(const RichiestaApriFile& richiesta) override;
    void cursoreOccupato(bool) override {}
    bool apriRisorsa(const QUrl&) override { return false; }
    void segnaleAcustico() override {}

    // The answer to every Yes/No question.
    void setRisposta(Risposta risposta) { m_risposta = risposta; }
    // Errors reported so far.
    int errori() const { return m_errori; }
    // Called before a line is written, so that a progress bar can make room for it.
    void setPrimaDiScrivere(std::function<void()> f) { m_primaDiScrivere = std::move(f); }

private:
    Risposta m_risposta = Risposta::No;
    int m_errori = 0;
    std::function<void()> m_primaDiScrivere;
};

// The progress of a send on a terminal: a bar with the percentage and the groups, redrawn in place
// when standard output is a terminal, one plain line per group otherwise. The end of the send (the
// moment the window would offer the log) calls `fine`.
class FinestreTerminale : public FinestreInvio
{
public:
    FinestreTerminale(bool terminale, std::function<void()> fine) : m_terminale(terminale), m_fine(std::move(fine)) {}
    // The send whose state the bar shows; set before the send starts.
    void collega(const Invio& invio) { m_invio = &invio; }

    void mostraAttesa() override;
    void chiudiAttesa() override;
    void impostaPercentuale(int percentuale) override;
    void abilitaPrincipale(bool) override {}
    void chiediVisioneLog() override;
    // A wait gets a line of its own; the estimated end goes on the bar.
    void mostraAvviso(const QString& testo) override;
    void mostraFinePrevista(const QDateTime& fine) override { m_finePrevista = fine; }

    // Ends the bar's line, when one is drawn, so that other text starts on a line of its own.
    void chiudiRiga();
    bool finita() const { return m_finita; }

private:
    void disegna(int percentuale);

    const Invio* m_invio = nullptr;
    bool m_terminale;
    std::function<void()> m_fine;
    bool m_aperta = false;
    bool m_rigaAperta = false;
    bool m_finita = false;
    int m_gruppi = 0;
    QDateTime m_finePrevista;
};

// Ctrl+C while a send runs: the signal handler only writes to a pipe; the event loop reads it and
// calls `annulla`. The first Ctrl+C cancels; the handler is then removed, so that a second one ends the
// program at once. The previous handling comes back when the object goes.
class InterruzioneTerminale
{
public:
    explicit InterruzioneTerminale(std::function<void()> annulla);
    ~InterruzioneTerminale();
    InterruzioneTerminale(const InterruzioneTerminale&) = delete;
    InterruzioneTerminale& operator=(const InterruzioneTerminale&) = delete;

private:
    struct Dati;
    std::unique_ptr<Dati> m_dati;
};
