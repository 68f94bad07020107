#pragma once

#include "mailbox/clientimap.h"
#include "sendercheck/controlli.h"
#include "sending/qvmailstmp.h"
#include "settings/impostazioni.h"
#include "util/orologio.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// What a check of the sender looks at: the mail server's settings (as the fields hold them), and the incoming
// mail where the test mail is looked for.
struct ParametriVerifica
{
    QString server;
    QString mittente;
    QString utente;
    QString password;
    DovePassword conservazione = DovePassword::Nessuna; // where the password was read from
    std::optional<ImpostazioniImap> imap;               // nothing: no incoming mail is set up
    QString serverAutenticazione; // whose Authentication-Results are believed ("IMAPVERIFICA"); empty: the IMAP host
    bool provaInvio = true;       // false: no test mail (--no-mail)
    std::chrono::milliseconds limiteDns = std::chrono::seconds(6); // the longest wait for one DNS answer
};

// Checks whether mail from the sender will land in the inbox: SPF, DMARC and MX in the DNS (on a thread of
// its own, so that nothing waits on the user's thread), and a test mail from the sender to the sender through
// the real mail server, looked for in the incoming mail by its Message-ID for up to a minute, whose
// Authentication-Results tell DKIM, SPF and their alignment. The test mail is then marked as read and moved where
// processed mail goes. `finita` comes once, on the owner's thread.
class VerificaMittente : public QObject
{
    Q_OBJECT
public:
    // How long the test mail is waited for, in seconds of the clock.
    static constexpr int SecondiAttesa = 60;

    // `motore` sends the test mail; `orologio` dates the report and times the wait.
    VerificaMittente(ParametriVerifica parametri, std::unique_ptr<qvMailSTMP> motore, Orologio orologio,
                     QObject* parent = nullptr);
    // Stops what is still going on and waits for it: a DNS query stops at once, a command to the incoming-mail
    // server when it ends (its own time limits).
    ~VerificaMittente() override;

    // Starts the check, once. Throws Errore when the sender is not an address with a domain, or NEMBROLA_DNS cannot be
    // read.
    void avvia();
    // Stops the wait for the test mail, and the DNS queries still going on; `finita` follows with what was found.
    void annulla();

    bool inCorso() const { return m_avviata && !m_finita; }
    // The DNS checks have ended: an Annulla from now on stops only the wait for the test mail.
    bool dnsConcluso() const { return m_dns.has_value(); }
    // Filled when `finita` comes.
    const RapportoVerifica& rapporto() const { return m_rapporto; }

Q_SIGNALS:
    // The test mail went: the wait for it begins.
    void inviata(const QString& cartella);
    // The seconds of the wait gone by, of `totale`.
    void attesa(int secondi, int totale);
    void finita();

private:
    void inviaProva();
    void mailInviata();
    void cercaRitorno();
    void concludiRitorno(const EsitoRitorno& esito);
    void concludi();

    ParametriVerifica m_parametri;
    std::unique_ptr<qvMailSTMP> m_motore;
    Orologio m_orologio;
    QString m_messageId;
    QString m_cartella;

    std::optional<RisultatiDns> m_dns;
    std::optional<EsitoRitorno> m_ritorno;
    RapportoVerifica m_rapporto;
    bool m_avviata = false;
    bool m_finita = false;

    QTimer m_tmrAttesa;
    QElapsedTimer m_trascorso;

    std::atomic<bool> m_fermo{false};
    std::mutex m_mutex;
    std::condition_variable m_sveglia;
    std::thread m_threadDns;
    std::thread m_threadImap;
};

// The mail server's settings of `campi` (the settings dialog's fields as typed, or as stored) and the incoming
// mail as stored. A secret store that does not answer leaves the incoming mail's password empty: the login then
// fails with its own message.
ParametriVerifica ParametriDalleImpostazioni(const CampiImpostazioni& campi, const ArchivioImpostazioni& archivio);

// The header block of the mail the program sends from `mittente`: what the unsubscribe check reads.
QByteArray IntestazioniInviate(const QString& mittente, const Orologio& orologio);
