/*
 * Gathers what the DNS says about a sender: SPF, DMARC and the mail exchangers, all through one
 * resolver. CercaNelDns() runs them in turn, so a query that times out in one makes the later ones
 * fail at once.
 */
#include "sendercheck/ricerche.h"

#include "sendercheck/dominio.h"
#include "sending/motorecurl.h"

#include <arpa/nameser.h>

using namespace Qt::StringLiterals;

namespace {

// Enough exchangers to find one that answers, not every one of a large provider.
constexpr size_t MassimoScambiatori = 3;

} // namespace

RicercaMx CercaMx(RisolutoreDns& risolutore, const QString& dominio)
{
    RicercaMx ricerca;
    const RispostaDns<std::vector<Scambiatore>> mx = risolutore.scambiatori(dominio);
    ricerca.stato = mx.stato;
    ricerca.errore = mx.errore;
    ricerca.scambiatori = mx.dati;
    if (mx.trovato()) {
        // The limit counts places in the list, including exchangers that are skipped or have no
        // address.
        for (size_t i = 0; i < std::min(MassimoScambiatori, ricerca.scambiatori.size()); ++i) {
            const QString& host = ricerca.scambiatori[i].host;
            if (host == u"."_s)
                continue;
            const RispostaDns<QStringList> indirizzi = risolutore.indirizzi(host);
            if (indirizzi.trovato()) {
                ricerca.raggiungibile = host;
                // Asked only to read the alias; a failure here leaves `canonico` empty and the
                // exchanger still counts as reachable.
                if (const RispostaDns<QByteArray> a = risolutore.interroga(host, ns_t_a); a.trovato())
                    ricerca.canonico = NomeCanonicoDaRisposta(a.dati);
                break;
            }
            // A failed query says nothing about the exchanger, so the whole search becomes an
            // error instead of reporting none reachable.
            if (indirizzi.stato == StatoDns::Errore) {
                ricerca.stato = StatoDns::Errore;
                ricerca.errore = indirizzi.errore;
                break;
            }
        }
    } else if (mx.stato == StatoDns::NessunDato) {
        // Only for a name that exists without MX records; a missing domain is not asked again.
        const RispostaDns<QStringList> indirizzi = risolutore.indirizzi(dominio);
        ricerca.dominioConIndirizzo = indirizzi.trovato();
    }
    return ricerca;
}

RisultatiDns CercaNelDns(RisolutoreDns& risolutore, const QString& mittente, const QString& hostServer)
{
    RisultatiDns r;
    r.dominio = DominioDi(mittente);
    r.hostServer = hostServer;
    r.spf = ValutaSpf(risolutore, r.dominio, mittente, hostServer, NomeHelo());
    r.dmarc = CercaDmarc(risolutore, r.dominio);
    r.mx = CercaMx(risolutore, r.dominio);
    return r;
}
