#include "sending/limiti.h"

#include "sending/motorecurl.h"

#include <algorithm>
#include <limits>

using namespace std::chrono;

namespace {

// When a window of `durata` that holds at most `limite` e-mails lets one more go: after the oldest of the
// last `limite` in it has left the window. `peso` is each e-mail's weight (1, or its recipients).
template <typename Peso>
QDateTime aperturaFinestra(const std::vector<Consegna>& recenti, qint64 limite, qint64 aggiunta, seconds durata,
                           const QDateTime& adesso, Peso peso)
{
    if (limite <= 0)
        return adesso;
    const QDateTime inizio = adesso.addSecs(-durata.count());
    qint64 totale = aggiunta;
    for (const Consegna& c : recenti) {
        if (c.ora > inizio)
            totale += peso(c);
    }
    // The oldest leave first, until what stays fits.
    for (const Consegna& c : recenti) {
        if (totale <= limite)
            break;
        if (c.ora > inizio) {
            totale -= peso(c);
            if (totale <= limite)
                // One second more: the record keeps whole seconds, so the e-mail may have left a little later.
                return std::max(adesso, c.ora.addSecs(durata.count() + 1));
        }
    }
    return adesso;
}

} // namespace

QDateTime AperturaQuote(const LimitiInvio& quote, const std::vector<Consegna>& recenti, int destinatari,
                        const QDateTime& adesso)
{
    const auto una = [](const Consegna&) { return qint64(1); };
    const auto destinatariDi = [](const Consegna& c) { return qint64(c.destinatari); };
    constexpr seconds Giorno = hours(24);
    return std::max({aperturaFinestra(recenti, quote.perMinuto, 1, minutes(1), adesso, una),
                     aperturaFinestra(recenti, quote.perOra, 1, hours(1), adesso, una),
                     aperturaFinestra(recenti, quote.perGiorno, 1, Giorno, adesso, una),
                     aperturaFinestra(recenti, quote.destinatariGiorno, destinatari, Giorno, adesso, destinatariDi)});
}

QDateTime FinePrevista(const LimitiInvio& quote, const std::vector<Consegna>& recenti, qint64 gruppi, int destinatari,
                       milliseconds perGruppo, const QDateTime& adesso)
{
    if (gruppi <= 0)
        return adesso;
    // Over a long send each quota sets a pace of its own; the slowest one wins.
    double ms = double(perGruppo.count());
    const auto passo = [&ms](int limite, double durataMs, double peso) {
        if (limite > 0)
            ms = std::max(ms, durataMs * peso / limite);
    };
    passo(quote.perMinuto, 60e3, 1);
    passo(quote.perOra, 3600e3, 1);
    passo(quote.perGiorno, 86400e3, 1);
    passo(quote.destinatariGiorno, 86400e3, std::max(1, destinatari));
    const QDateTime prima = AperturaQuote(quote, recenti, destinatari, adesso);
    return prima.addMSecs(qint64(ms * double(gruppi - 1)) + perGruppo.count());
}

seconds AtteseInvio::attesa(int tentativo) const
{
    seconds s = prima;
    for (int i = 1; i < tentativo && s < massima; ++i)
        s *= 2;
    return std::min(s, massima);
}

bool RispostaTemporanea(int codice)
{
    return (codice >= 400 && codice <= 499) || codice == CodiceMotore::ConnessioneInterrotta;
}

bool TroppiDestinatari(int codice, const QString& risposta)
{
    return codice == 452 || risposta.contains(QLatin1String(".5.3 "));
}

int LimiteDestinatari(const QList<EsitoDestinatario>& esiti)
{
    int prima = 0;
    for (const EsitoDestinatario& e : esiti) {
        if (TroppiDestinatari(e.codice, e.risposta))
            return std::max(1, prima);
        // Those the engine put aside never reached the server.
        if (e.codice >= 200 && e.codice < 600)
            ++prima;
    }
    return std::numeric_limits<int>::max();
}
