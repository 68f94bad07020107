#pragma once

#include <QString>
#include <QStringList>

class RisolutoreDns;

// The SPF outcomes of RFC 7208.
enum class EsitoSpf { Pass, Fail, SoftFail, Neutral, None, TempError, PermError };

// The SPF words of RFC 7208 ("pass", "softfail", ...), as Authentication-Results writes them.
QString ParolaSpf(EsitoSpf esito);

// What the SPF record of the sender's domain says about the mail server's addresses.
struct ValutazioneSpf
{
    EsitoSpf esito = EsitoSpf::TempError;
    QString record;        // the record found
    QStringList indirizzi; // the server's addresses, as evaluated
    QString indirizzo;     // the address the outcome is for: the first with the worst outcome
    int ricerche = 0;      // DNS lookups the record needs, includes and redirects followed (stops past 10)
    QString problema;      // why the outcome is an error or none: Italian, with the library's words when it gave any
    bool includeFornitore = false; // an include: of the mail server's own organisational domain
};

// The ten-lookup limit of RFC 7208 (section 4.6.4), which providers apply to the whole record.
inline constexpr int MassimoRicercheSpf = 10;

// Evaluates the record of `dominio` with libspf2 for every address of `hostServer` (the SMTP server), as a
// receiver does when mail from `mittente` arrives from there, with its DNS queries through `risolutore`. The
// loopback gets no free pass: its outcome is the record's. The lookups the record needs are counted over the
// whole record, not only up to the mechanism that matched.
ValutazioneSpf ValutaSpf(RisolutoreDns& risolutore, const QString& dominio, const QString& mittente,
                         const QString& hostServer);

// The terms of an SPF record that cost a DNS lookup (include, a, mx, ptr, exists, redirect), with the domain of
// an include or redirect (empty for the others, or when it holds a macro).
struct TermineSpf
{
    QString termine;
    QString dominio;
    bool include = false;
};
QList<TermineSpf> TerminiConRicerca(const QString& record);
