#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What the processing needs of one incoming mail, read from its MIME form.
struct CampiRapporto
{
    QString destinatario; // Final-Recipient, else Original-Recipient, without its address type
    QString originale;    // Original-Recipient when it names another address: the one a forward rewrote
    QString azione;       // Action, in lower case: failed, delayed, delivered, relayed, expanded
    QString stato;        // Status, such as 5.1.1
    QString diagnostica;  // Diagnostic-Code
};

struct MailLetta
{
    QString messageId;       // without the angle brackets; empty when the mail has none
    QString mittente;        // the From address
    QString nomeMittente;    // its display name, as written (see NomeVisibile)
    QStringList destinatari; // To, Cc and Delivered-To addresses
    QString oggetto;
    QDateTime data;
    QString testo; // the first text part outside any attached mail, at most a few pages of it
    // Automatic-reply headers (Auto-Submitted other than "no", X-Autoreply, Precedence auto_reply...).
    bool automatica = false;
    // A multipart/report with a delivery-status part, and the recipients it names.
    bool rapportoConsegna = false;
    std::vector<CampiRapporto> rapporto;
    // The values of the Authentication-Results headers, in their order: what the servers on the way found of the
    // sender (RFC 8601).
    QStringList autenticazioni;
    // The Message-IDs the mail quotes: of an attached original or its headers, of a copy of them in the text
    // (also folded, or quoted with ">"), or its In-Reply-To and References.
    QStringList citati;
    // A feedback report (RFC 5965, inside a multipart/report): its Feedback-Type in lower case ("abuse"), and the
    // recipients of the reported mail it names (Original-Rcpt-To). Empty type for any other mail.
    QString tipoSegnalazione;
    QStringList destinatariSegnalazione;
};

// Reads one mail. Returns nothing when the bytes are not a mail at all (no header can be read);
// a damaged MIME structure gives what can be read of it.
std::optional<MailLetta> LeggiMail(const QByteArray& mail);

// The per-recipient fields of a delivery-status body (RFC 3464): the groups after the first, which
// describes the reporting server. Recipients without an address are left out.
std::vector<CampiRapporto> LeggiCampiRapporto(const QByteArray& corpo);
