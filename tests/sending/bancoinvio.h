#pragma once

#include "sending/invio.h"
#include "sending/motorecurl.h"
#include "settings/impostazioni.h"
#include "store/messaggi.h"

#include "databaseprova.h"
#include "finestreprova.h"
#include "interazionescriptata.h"
#include "serversmtp.h"

#include <QTest>

#include <algorithm>
#include <memory>

// A whole send through the real engine to the test SMTP server, on a database and settings of its own: the
// base of the test classes that drive sends from start to end. apri() in init(), chiudi() in cleanup().
class BancoInvio
{
protected:
    void apri(const Orologio& orologio = Orologio())
    {
        m_orologio = orologio;
        m_db = std::make_unique<DatabaseProva>();
        m_interazione = std::make_unique<InterazioneScriptata>();
        m_archivio = std::make_unique<ArchivioImpostazioni>(m_db->file(QStringLiteral("impostazioni.ini")));
        m_motore = std::make_unique<MotoreCurl>(m_orologio);
        m_finestre = std::make_unique<FinestreProva>(*m_interazione);
        nuovoInvio();
    }

    void chiudi()
    {
        m_invio.reset();
        m_finestre.reset();
        m_motore.reset();
        m_server.reset();
        m_archivio.reset();
        m_interazione.reset();
        m_db.reset();
    }

    // A new send object, as after a restart of the program.
    void nuovoInvio()
    {
        m_invio = std::make_unique<Invio>(*m_motore, *m_finestre, *m_interazione, m_orologio, m_db->cartella(),
                                          m_db->percorso, *m_archivio);
        m_invio->setIntervallo(1);
    }

    // Settings for the test server, the subscribers and one message, in groups of `gruppo`; the message's id.
    int prepara(const QStringList& indirizzi, int gruppo)
    {
        m_archivio->scrivi(QStringLiteral("FROM"), QStringLiteral("lista@esempio.it"));
        m_archivio->scrivi(QStringLiteral("NUM"), QString::number(2000 + gruppo));
        for (const QString& indirizzo : indirizzi)
            m_db->aggiungi({{indirizzo}});
        int id = -1;
        modDataBase::SalvaNuovoMessaggio(m_db->percorso, QStringLiteral("Notizie"),
                                         QDateTime(QDate(2026, 12, 1), QTime(8, 0)), QStringLiteral("Ciao."), id);
        return id;
    }

    // A fresh server (a fresh mail folder) with these options, and the settings pointing at it.
    bool avvia(const QStringList& opzioniServer = {})
    {
        m_server = std::make_unique<ServerSmtp>();
        if (!m_server->start(opzioniServer))
            return false;
        m_archivio->scrivi(QStringLiteral("STMP"), m_server->indirizzo());
        return true;
    }

    // Sends the message and waits for its end, the question about the log.
    void invia(int id, ModoInvio modo = ModoInvio::Nuovo)
    {
        m_interazione->azzera();
        m_invio->ProceduraInvio(id, modo);
        QTRY_VERIFY2_WITH_TIMEOUT(finito(), qPrintable(m_db->logInvio()), 30000);
    }

    bool finito() const
    {
        return m_interazione->titoliETesti().endsWith(
            QStringLiteral("Log operazioni | Vuoi visionare il file di log?"));
    }

    // Every recipient the server took, sorted.
    QStringList ricevuti() const
    {
        QStringList tutti;
        for (const ServerSmtp::Messaggio& m : m_server->messaggi())
            tutti += m.destinatari;
        tutti.sort();
        return tutti;
    }

    Orologio m_orologio;
    std::unique_ptr<DatabaseProva> m_db;
    std::unique_ptr<InterazioneScriptata> m_interazione;
    std::unique_ptr<ArchivioImpostazioni> m_archivio;
    std::unique_ptr<MotoreCurl> m_motore;
    std::unique_ptr<FinestreProva> m_finestre;
    std::unique_ptr<Invio> m_invio;
    std::unique_ptr<ServerSmtp> m_server;
};
