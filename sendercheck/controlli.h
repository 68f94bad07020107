#pragma once

#include "sendercheck/autenticazione.h"
#include "sendercheck/ricerche.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

enum class Verdetto { Ok, Attenzione, Errore };

// "ok", "attenzione", "errore": the words of the report and of the command line.
QString ParolaVerdetto(Verdetto verdetto);

// One check: its name, the verdict and one sentence on what was found and what to do.
struct Controllo
{
    QString nome;
    Verdetto verdetto = Verdetto::Errore;
    QString frase;
};

namespace NomeControllo {
inline const QString Spf = QStringLiteral("SPF");
inline const QString Dmarc = QStringLiteral("DMARC");
inline const QString Mx = QStringLiteral("MX");
inline const QString Dkim = QStringLiteral("DKIM");
inline const QString Allineamento = QStringLiteral("Allineamento");
inline const QString Cancellazione = QStringLiteral("Cancellazione");
} // namespace NomeControllo

// The names in the order of the report.
const QStringList& NomiControlli();

// What became of the test mail sent from the sender to the sender and looked for in the incoming mail.
struct EsitoRitorno
{
    enum class Stato {
        Esclusa,      // not asked for (--no-mail)
        SenzaImap,    // no incoming mail set up to read it from
        Annullata,    // the user stopped the wait
        InvioFallito, // the mail server refused it
        ImapFallita,  // the incoming mail could not be read
        NonArrivata,  // not in the folder within the wait
        Arrivata
    };
    explicit EsitoRitorno(Stato s = Stato::Esclusa) : stato(s) {}

    Stato stato;
    QString dettaglio; // the error of InvioFallito and ImapFallita
    QString cartella = QStringLiteral("INBOX");
    int secondiAttesa = 60;
    // The Authentication-Results the receiving server added; nothing when it added none.
    std::optional<AuthenticationResults> autenticazione;
    QString avvisoArchiviazione; // the mail arrived but could not be moved away: why
};

// Each check from what was found. `ritorno` decides DKIM and alignment, and softens an SPF fail for a
// provider's submission server whose mail passed SPF on arrival.
Controllo ControlloSpf(const RisultatiDns& dns, const EsitoRitorno& ritorno);
Controllo ControlloDmarc(const RisultatiDns& dns);
Controllo ControlloMx(const RisultatiDns& dns);
Controllo ControlloDkim(const EsitoRitorno& ritorno, const QString& dominio);
Controllo ControlloAllineamento(const EsitoRitorno& ritorno, const QString& dominio, const RicercaDmarc& dmarc);
// From the header block of the mail the program sends.
Controllo ControlloCancellazione(const QByteArray& intestazioni);

// Every check, in the order of NomiControlli.
std::vector<Controllo> Controlli(const RisultatiDns& dns, const EsitoRitorno& ritorno,
                                 const QByteArray& intestazioniInviate);

// A whole check.
struct RapportoVerifica
{
    QDateTime quando;
    QString mittente;
    QString server;
    std::vector<Controllo> controlli;
    bool annullata = false;

    // The worst verdict.
    Verdetto esito() const;
    int quanti(Verdetto verdetto) const;
};

// "SPF: ok — il server 127.0.0.1 può inviare per esempio.it"
QString RigaControllo(const Controllo& controllo);
// The report to copy: a line on what was checked and when, then one line per check.
QString TestoRapporto(const RapportoVerifica& rapporto);
// "2 errori, 1 avviso", "nessun problema": the summary of the window.
QString TestoRiepilogoVerifica(const RapportoVerifica& rapporto);
