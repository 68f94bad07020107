#pragma once

#include <QString>
#include <QStringList>

class RisolutoreDns;

// The SPF outcomes of RFC 7208.
enum class EsitoSpf { Pass, Fail, SoftFail, Neutral, None, TempError, PermError };

// The SPF words of RFC 7208 ("pass", "softfail", ...), as Authentication-Results writes them.
QString ParolaSpf(EsitoSpf esito);

// The ten-lookup limit of RFC 7208 (section 4.6.4), and the two lookups that find nothing.
inline constexpr int MassimoRicercheSpf = 10;
inline constexpr int MassimoRicercheVuoteSpf = 2;

// One evaluation of check_host() (RFC 7208, section 4) for one client.
struct RisultatoSpf
{
    EsitoSpf esito = EsitoSpf::TempError;
    QString problema;    // why the outcome is an error or none: Italian
    int ricerche = 0;    // the lookups made (include, a, mx, ptr, exists, redirect), in evaluation order
    QStringList inclusi; // the domains of the includes followed
};

// The SPF evaluation of mail from `mittente` (MAIL FROM; "" counts as postmaster) sent by the client at
// address `ip`, which introduced itself with `helo` (the %{h} of the macros), by the record of `dominio`.
RisultatoSpf CheckHost(RisolutoreDns& risolutore, const QString& ip, const QString& dominio, const QString& mittente,
                       const QString& helo);

// What the SPF record of the sender's domain says about the mail server's addresses.
struct ValutazioneSpf
{
    EsitoSpf esito = EsitoSpf::TempError;
    QString record;                // the record found
    QStringList indirizzi;         // the server's addresses, as evaluated
    QString indirizzo;             // the address the outcome is for: the first with the worst outcome
    int ricerche = 0;              // DNS lookups made for that address (the evaluation stops past 10)
    QString problema;              // why the outcome is an error or none: Italian
    bool includeFornitore = false; // an include: of the mail server's own organisational domain
};

// Evaluates the record of `dominio` for every address of `hostServer` (the SMTP server), as a receiver does when
// mail from `mittente` arrives from there after EHLO `helo`, with its DNS queries through `risolutore`. The
// loopback gets no free pass: its outcome is the record's.
ValutazioneSpf ValutaSpf(RisolutoreDns& risolutore, const QString& dominio, const QString& mittente,
                         const QString& hostServer, const QString& helo);
