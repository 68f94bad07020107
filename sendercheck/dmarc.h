#pragma once

#include <QString>

#include <optional>

class RisolutoreDns;

// A DMARC record (RFC 7489), as libopendmarc reads it.
struct RecordDmarc
{
    QString dominio; // where it was found: the sender's domain or its organisational domain
    QString testo;
    QString criterio;            // p: "none", "quarantine" or "reject"
    QString criterioSottodomini; // sp, empty when not given
    bool dkimStretto = false;    // adkim=s
    bool spfStretto = false;     // aspf=s
    int percentuale = 100;       // pct
    bool rapporti = false;       // rua: aggregate reports are asked for
};

// A record's text read; nothing, and `problema` in Italian, when it is not a valid DMARC record.
std::optional<RecordDmarc> LeggiRecordDmarc(const QString& testo, QString& problema);

// The DMARC record that applies to mail from `dominio`: _dmarc.<dominio>, else the organisational domain's.
struct RicercaDmarc
{
    enum class Stato { Trovato, Assente, NonValido, Errore };
    Stato stato = Stato::Errore;
    std::optional<RecordDmarc> record;
    QString organizzativo; // the organisational domain, also when nothing was found
    QString problema;      // Italian: why it is not valid, or the DNS error
    bool comeNone = false; // not valid, but receivers act as p=none: its p= alone is wrong, its rua= valid
};
RicercaDmarc CercaDmarc(RisolutoreDns& risolutore, const QString& dominio);
