#pragma once

#include "mailbox/contestolista.h"
#include "mailbox/lettura.h"
#include "mailbox/postaelaborata.h"

#include <QString>

#include <optional>
#include <vector>

// What one address of a mail asks for, before the list is looked at.
struct EsitoIndirizzo
{
    QString email;
    PostaElaborata::Tipo tipo = PostaElaborata::Tipo::Rapporto;
    // The status of the report or of the pattern, such as 5.1.1; for a request, the incoming server's verdict
    // that the sender is forged ("dmarc=fail"), empty when there is none.
    QString stato;
    // A report's Original-Recipient beside another Final-Recipient: the subscriber when a forward rewrote it.
    QString alternativo;
    // A request to leave whose text names another address (asks to remove someone else): the first such address.
    QString nominato;
};

enum class Genere {
    Altro,              // not ours: left untouched
    Rimbalzo,           // a delivery report, standard or not
    Cancellazione,      // a request to leave the list
    RispostaAutomatica, // an automatic reply: ignored
    Segnalazione,       // a spam complaint (an ARF report of the abuse kind)
    Iscrizione,         // a request to join the list
    Conferma            // a reply that carries a join confirmation's code
};

struct Classificazione
{
    Genere genere = Genere::Altro;
    std::vector<EsitoIndirizzo> indirizzi; // empty for a report that names no recipient
    QString nome;                          // of a join request: the sender's display name, made safe (NomeVisibile)
    QString codice;                        // of a confirmation: the code as written, whatever its length
    // Of a request to leave made from a personal e-mail's leave address: its token as written (store/tokenuscita.h).
    std::optional<QString> tokenUscita;
};

// Sorts a mail. A plain bounce is read only up to the copy of the original it quotes, and names only the addresses
// its own words give as failed; a request whose sender the user's server found forged carries the verdict in
// `stato`, one whose text names another address that address in `nominato`.
Classificazione Classifica(const MailLetta& mail, const ContestoLista& lista);

// The text of a plain bounce before the copy of the original mail, which holds the list's own addresses and
// the subscribers the original went to: up to a separator such as "----- Original message follows -----",
// "Copia del messaggio originale" or "-----Ursprüngliche Nachricht-----", or up to the first block of header-like
// lines ("Word: value" in any language: From:, Von:, De :, Para:... two of them together, also indented or
// quoted with ">").
QString TestoPrimaDellOriginale(const QString& testo);

// Whether the server `serverFidato` found the sender of the domain `dominio` forged, from the values of the
// Authentication-Results headers (RFC 8601): "dmarc=fail", or "spf=fail, dkim=fail" when there is no DMARC
// result and both other checks failed; empty otherwise. Headers signed by any other server are not believed.
QString VerdettoAutenticazione(const QStringList& risultati, const QString& serverFidato, const QString& dominio);

// The kind a report's Action and Status make: failed with 5.x.x is permanent; delayed, or any 4.x.x, is
// temporary; anything else asks for nothing.
PostaElaborata::Tipo TipoDaRapporto(const QString& azione, const QString& stato);

// The status a bounce in free text gives, from the patterns servers write instead of a report: an
// explicit x.y.z code in the text first, else the table, made temporary (4.x.x) when the text's first basic reply
// code is a 4xx. Empty when nothing matches.
QString StatoDaTesto(const QString& testo);

// The address with its domain in the other of its two forms: the ACE one ("xn--citt-1ra.it") for a Unicode domain,
// the Unicode one ("città.it") for an ACE domain. Empty when the domain has one form only or cannot be converted.
QString AltraFormaDelDominio(const QString& email);

// The word of a request to leave, on the subject or the first line of the body.
bool RichiestaCancellazione(const QString& riga);
// The word of a join request, the same way.
bool RichiestaIscrizione(const QString& riga);
