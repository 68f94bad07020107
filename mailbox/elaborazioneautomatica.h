#pragma once

#include "mailbox/postainarrivo.h"
#include "util/orologio.h"

#include <QObject>

#include <atomic>
#include <thread>

// The incoming mail processed with no window, as "Elabora posta in arrivo" does: the folder is read on a
// thread of its own, so that the user goes on working, and `finita` comes back on the owner's thread with what
// was done. One run at a time.
class ElaborazioneAutomatica : public QObject
{
    Q_OBJECT
public:
    ElaborazioneAutomatica(QString percorsoDatabase, Orologio orologio, QObject* parent = nullptr);
    // Stops a run and waits for it: within a tenth of a second once it talks to the server (a message read
    // halfway stays unread), up to the connection's time limit while it connects.
    ~ElaborazioneAutomatica() override;

    // Starts a run on the folder of `posta`; false when one is going on already.
    bool avvia(const PostaInArrivo& posta);
    bool inCorso() const { return m_thread.joinable(); }

Q_SIGNALS:
    // The run has ended: `testo` is its line for the log, and `modificati` tells whether it wrote anything.
    void finita(const QString& testo, bool modificati);

private:
    QString m_percorsoDatabase;
    Orologio m_orologio;
    std::thread m_thread;
    std::atomic<bool> m_fermo{false};
};

// The log's line for a run: "Elaborazione automatica della posta in arrivo: messaggi letti: 12, elaborati: 5,
// ...", or the error that stopped it.
QString TestoElaborazioneAutomatica(const RiepilogoPosta& riepilogo, const Errore* errore);
