#pragma once

#include "mailbox/lettura.h"
#include "store/postaelaborata.h"

#include <QString>

#include <vector>

// What one address of a mail asks for, before the list is looked at.
struct EsitoIndirizzo
{
    QString email;
    PostaElaborata::Tipo tipo = PostaElaborata::Tipo::Rapporto;
    QString stato; // the status of the report or of the pattern, such as 5.1.1; empty for a request
};

enum class Genere {
    Altro,             // not ours: left untouched
    Rimbalzo,          // a delivery report, standard or not
    Cancellazione,     // a request to leave the list
    RispostaAutomatica // an automatic reply: ignored
};

struct Classificazione
{
    Genere genere = Genere::Altro;
    std::vector<EsitoIndirizzo> indirizzi; // empty for a report that names no recipient
};

// Sorts a mail. `indirizzoLista` is the list's own address (the sender of the sends, the List-Unsubscribe
// address): a request must be sent to it, and it is never taken for a recipient that failed. Empty, the
// requests are taken whatever address they went to.
Classificazione Classifica(const MailLetta& mail, const QString& indirizzoLista);

// The kind a report's Action and Status make: failed with 5.x.x is permanent; delayed, or any 4.x.x, is
// temporary; anything else asks for nothing.
PostaElaborata::Tipo TipoDaRapporto(const QString& azione, const QString& stato);

// The status a bounce in free text gives, from the patterns servers write instead of a report: an
// explicit x.y.z code in the text first, else the table. Empty when nothing matches.
QString StatoDaTesto(const QString& testo);

// The word of a request to leave, on the subject or the first line of the body.
bool RichiestaCancellazione(const QString& riga);
