/*
 * Judges, from sends listed newest first, which were cut short and whether one may be resent to
 * its unserved recipients.
 */
#include "store/invii/ripresa.h"

#include "store/connessione.h"
#include "store/invii/bloccoinvio.h"

#include <algorithm>

namespace RegistroInvii {

std::vector<InvioRegistrato> InviiInterrotti(const QString& percorso)
{
    std::vector<InvioRegistrato> invii = Elenco(percorso);
    // One that another copy of the program is carrying on was not cut short.
    std::erase_if(invii, [&percorso](const InvioRegistrato& i) {
        // The lock is consulted only for sends still "in corso".
        return i.terminato() || BloccoInvio::InCorsoAltrove(percorso, i.id);
    });
    return invii;
}

void ChiudiInterrotto(const QString& percorso, qint64 idInvio, const QDateTime& fine)
{
    Connessione connessione(percorso);
    Chiudi(connessione, idInvio, Stato::Interrotto, fine);
}

// The first match is the latest only because the list is newest first. The pointer refers into
// `invii` and lasts as long as that vector is unchanged.
const InvioRegistrato* UltimoDelMessaggio(const std::vector<InvioRegistrato>& invii, int idMessaggio)
{
    const auto ultimo = std::find_if(invii.cbegin(), invii.cend(),
                                     [idMessaggio](const InvioRegistrato& i) { return i.idMessaggio == idMessaggio; });
    return ultimo == invii.cend() ? nullptr : &*ultimo;
}

Reinvio ReinvioDopo(const std::vector<InvioRegistrato>& invii, const InvioRegistrato& invio)
{
    const InvioRegistrato* ultimo = UltimoDelMessaggio(invii, invio.idMessaggio);
    if (!ultimo || ultimo->id != invio.id)
        return Reinvio::NonUltimo;
    if (!invio.terminato())
        return Reinvio::NonTerminato;
    if (invio.oggetto.isEmpty())
        return Reinvio::SenzaMessaggio;
    // With 10 recipients, 8 accepted and 2 discarded, nobody is left to serve.
    if (invio.conteggi.nonServiti() == 0)
        return Reinvio::NessunoDaServire;
    return Reinvio::Possibile;
}

} // namespace RegistroInvii
