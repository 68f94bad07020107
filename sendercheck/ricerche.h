#pragma once

#include "sendercheck/dmarc.h"
#include "sendercheck/dns.h"
#include "sendercheck/spf.h"

#include <vector>

// The mail exchangers of a domain, and whether bounces can reach one of them.
struct RicercaMx
{
    StatoDns stato = StatoDns::Errore;
    std::vector<Scambiatore> scambiatori;
    QString raggiungibile;            // the first exchanger with an address; empty when none has one
    bool dominioConIndirizzo = false; // without MX: the domain's own address takes the mail (RFC 5321, 5.1)
    QString errore;
    QString canonico; // the name `raggiungibile` is an alias (CNAME) of; empty when it is none
};
RicercaMx CercaMx(RisolutoreDns& risolutore, const QString& dominio);

// Everything the DNS says about the sender's domain and the mail server.
struct RisultatiDns
{
    QString dominio;
    QString hostServer;
    ValutazioneSpf spf;
    RicercaDmarc dmarc;
    RicercaMx mx;
};
RisultatiDns CercaNelDns(RisolutoreDns& risolutore, const QString& mittente, const QString& hostServer);
