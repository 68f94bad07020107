#pragma once

#include "util/interazione.h"

#include <QList>
#include <QQueue>
#include <QStringList>
#include <QUrl>

// Answers the program's questions from a script and records everything it was asked.
class InterazioneScriptata : public Interazione
{
public:
    enum class Tipo { Messaggio, Scelta, ChiediTesto, ApriFile };
    struct Richiesta
    {
        Tipo tipo;
        QString testo; // the message text or the prompt
        QString titolo;
        Icona icona = Icona::Nessuna;
        Pulsanti pulsanti = Pulsanti::Ok;
        QString cartella;   // where the open-file dialog was asked to start
        QStringList scelte; // the buttons of a question with buttons of its own
    };

    // Scripted answers, used in order; without one a box answers Ok (or No to a question),
    // an input box and the file dialog are cancelled.
    void rispondi(Risposta r) { m_risposte.enqueue(r); }
    // The index of the button pressed at the next question with buttons of its own; without one, the last (Esc).
    void rispondiScelta(int indice) { m_scelte.enqueue(indice); }
    void rispondiTesto(const QString& t) { m_testi.enqueue(t); }
    void rispondiFile(const QString& f) { m_file.enqueue(f); }
    // Whether opening a file or address succeeds.
    void risorseApribili(bool si) { m_apribili = si; }

    const QList<Richiesta>& richieste() const { return m_richieste; }
    Richiesta ultima() const { return m_richieste.isEmpty() ? Richiesta{} : m_richieste.last(); }
    // Every box and prompt as "title | text", in order.
    QStringList titoliETesti() const
    {
        QStringList t;
        for (const Richiesta& r : m_richieste)
            t << r.titolo + QStringLiteral(" | ") + r.testo;
        return t;
    }
    const QList<QUrl>& risorseAperte() const { return m_aperte; }
    int cursoriOccupati() const { return m_occupato; }
    int segnaliAcustici() const { return m_segnali; }
    void azzera()
    {
        m_richieste.clear();
        m_aperte.clear();
    }

    Risposta messaggio(const QString& testo, Icona icona, Pulsanti pulsanti, const QString& titolo) override
    {
        m_richieste.append({Tipo::Messaggio, testo, titolo, icona, pulsanti, {}, {}});
        if (!m_risposte.isEmpty())
            return m_risposte.dequeue();
        return pulsanti == Pulsanti::Ok ? Risposta::Ok : Risposta::No;
    }
    int scegli(const QString& testo, Icona icona, const QStringList& pulsanti, const QString& titolo) override
    {
        m_richieste.append({Tipo::Scelta, testo, titolo, icona, Pulsanti::Ok, {}, pulsanti});
        return m_scelte.isEmpty() ? int(pulsanti.size()) - 1 : m_scelte.dequeue();
    }
    QString chiediTesto(const QString& prompt, const QString& titolo, const QString&) override
    {
        m_richieste.append({Tipo::ChiediTesto, prompt, titolo, Icona::Nessuna, Pulsanti::Ok, {}, {}});
        return m_testi.isEmpty() ? QString() : m_testi.dequeue();
    }
    QString apriFile(const RichiestaApriFile& r) override
    {
        m_richieste.append({Tipo::ApriFile, r.filtro, r.titolo, Icona::Nessuna, Pulsanti::Ok, r.cartella, {}});
        return m_file.isEmpty() ? QString() : m_file.dequeue();
    }
    void cursoreOccupato(bool occupato) override { m_occupato += occupato ? 1 : -1; }
    void segnaleAcustico() override { ++m_segnali; }
    bool apriRisorsa(const QUrl& risorsa) override
    {
        m_aperte.append(risorsa);
        return m_apribili;
    }

private:
    QList<Richiesta> m_richieste;
    QQueue<Risposta> m_risposte;
    QQueue<int> m_scelte;
    QQueue<QString> m_testi;
    QQueue<QString> m_file;
    QList<QUrl> m_aperte;
    bool m_apribili = true;
    int m_occupato = 0;
    int m_segnali = 0;
};
