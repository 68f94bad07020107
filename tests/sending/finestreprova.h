/*
 * Records what a send asks of its windows in public fields that a test reads back, and shows
 * nothing itself. The open flag decides which percentages count, and a callback lets a test act in
 * the middle of a notice. The log question alone leaves the class, through an Interazione held by
 * reference, which must outlive the object.
 */
#pragma once

#include "sending/invio.h"
#include "util/interazione.h"

#include <QDateTime>
#include <QList>
#include <QStringList>

#include <functional>

// The windows as the send sees them; the log question goes through the scripted interaction like
// the main window's.
class FinestreProva : public FinestreInvio
{
public:
    explicit FinestreProva(Interazione& interazione) : m_interazione(interazione) {}

    void mostraAttesa() override
    {
        aperta = true;
        ++aperture;
    }
    void chiudiAttesa() override { aperta = false; }
    void impostaPercentuale(int p) override
    {
        // A percentage that comes while the wait is closed is dropped: 10, chiudiAttesa(), 20
        // leaves just 10 in the list.
        if (aperta)
            percentuali << p;
    }
    void abilitaPrincipale(bool a) override
    {
        principaleAbilitata = a;
        if (!a)
            ++disabilitazioni;
    }
    void chiediVisioneLog() override
    {
        m_interazione.messaggio(QStringLiteral("Vuoi visionare il file di log?"), Icona::Domanda, Pulsanti::SiNo,
                                QStringLiteral("Log operazioni"));
    }
    void mostraAvviso(const QString& testo) override
    {
        if (testo.isEmpty())
            return;
        // The text is stored before the callback runs, so allAvviso already finds it last in
        // avvisi.
        avvisi << testo;
        if (allAvviso)
            allAvviso();
    }
    void mostraFinePrevista(const QDateTime& fine) override { finePrevista = fine; }
    // The progress window's cancel button.
    void annulla(Invio& invio)
    {
        invio.setInvioAnnullato(true);
        aperta = false;
        principaleAbilitata = true;
    }

    bool aperta = false;
    int aperture = 0;
    bool principaleAbilitata = true;
    int disabilitazioni = 0;
    QList<int> percentuali;
    QStringList avvisi;
    std::function<void()> allAvviso; // run as each wait begins
    QDateTime finePrevista;

private:
    Interazione& m_interazione;
};
