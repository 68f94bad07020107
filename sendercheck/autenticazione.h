#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The values of a header of a mail, in the order they come (the topmost first), continuation lines joined.
// Only the header block counts: nothing of the body.
QList<QByteArray> ValoriIntestazione(const QByteArray& mail, QByteArrayView nome);

// One result of an Authentication-Results header (RFC 8601): "dkim=pass header.d=esempio.it".
struct RisultatoAutenticazione
{
    QString metodo;                    // spf, dkim, dmarc, ... in small letters
    QString esito;                     // pass, fail, none, ... in small letters
    QHash<QString, QString> proprieta; // "header.d" -> "esempio.it", "smtp.mailfrom" -> "lista@esempio.it"

    // The domain the result speaks for: header.d (else header.i) of a dkim result, the domain of smtp.mailfrom
    // (else smtp.helo) of an spf one, header.from of a dmarc one; empty when it names none.
    QString dominio() const;
};

struct AuthenticationResults
{
    QString server; // the authserv-id: who added the header
    QList<RisultatoAutenticazione> risultati;

    // The results of one method, in order.
    QList<RisultatoAutenticazione> di(const QString& metodo) const;
};

// Reads the value of one Authentication-Results header: comments dropped, quoted values unquoted. Nothing when
// it is not one ("none" alone gives a header without results).
std::optional<AuthenticationResults> LeggiAuthenticationResults(const QByteArray& valore);

// The Authentication-Results that the receiving server named `server` (its authserv-id) added to a mail: the
// topmost of its own that can be read. A header in any other name is not believed: the sender, or any server on
// the way, could have written it.
std::optional<AuthenticationResults> AutenticazioneRicevuta(const QByteArray& mail, const QString& server);
