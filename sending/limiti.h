#pragma once

#include "sending/qvmailstmp.h"
#include "settings/impostazioni.h"
#include "store/invii/registro.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <vector>

// The limits a mail provider puts on a sender, and how a send keeps within them and rides out the
// provider's temporary refusals. Plain values and pure functions: the send asks, the tests check them.

using RegistroInvii::Consegna;

// The first moment from `adesso` on when one more e-mail to `destinatari` recipients keeps every quota,
// given the e-mails of the last day in time order. `adesso` itself when it may go at once.
QDateTime AperturaQuote(const LimitiInvio& quote, const std::vector<Consegna>& recenti, int destinatari,
                        const QDateTime& adesso);

// The estimated end of a send with `gruppi` groups of `destinatari` still to go, each taking `perGruppo`
// (the pause included) when no quota holds it back, starting from when the quotas let the next one go.
QDateTime FinePrevista(const LimitiInvio& quote, const std::vector<Consegna>& recenti, qint64 gruppi, int destinatari,
                       std::chrono::milliseconds perGruppo, const QDateTime& adesso);

// The waits of a send that the server refuses for now: growing from `prima`, doubling at each try up to
// `massima`, and given up after `senzaProgressi` with nothing delivered.
struct AtteseInvio
{
    std::chrono::seconds prima{60};
    std::chrono::seconds massima{30 * 60};
    std::chrono::seconds senzaProgressi{2 * 60 * 60};

    // The wait before try number `tentativo` (from 1) after a refusal.
    std::chrono::seconds attesa(int tentativo) const;
};

// A reply that asks the sender to try again later: any 4xx, and a connection the server dropped.
bool RispostaTemporanea(int codice);
// The server took fewer recipients than the group held: 452, or an enhanced status x.5.3.
bool TroppiDestinatari(int codice, const QString& risposta);
// The recipients a mail may hold, learned from the answers to its recipients in the order they went: as many
// as came before the first "too many", the refused ones included (some servers count them towards the limit),
// and at least 1. INT_MAX when none said "too many".
int LimiteDestinatari(const QList<EsitoDestinatario>& esiti);
