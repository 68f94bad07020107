#pragma once

#include "mailbox/postaelaborata.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

class Connessione;

// Joining the list by mail. A request never adds anyone by itself: it makes the program write one confirmation
// to the address it came from, carrying a random code; only a mail from that same address that gives the code
// back within its validity adds the subscriber, with the consent record naming both e-mails. A forged request
// thus only mails the real owner of the address, and no more than once a day; the confirmations of an hour are
// bounded too, so that the program cannot be made to flood anyone.
namespace Iscrizioni {

inline constexpr int LunghezzaCodice = 24; // from 32 symbols: 120 random bits
inline constexpr int GiorniValidita = 7;
inline constexpr int OreTraConferme = 24; // for one address
inline constexpr int ConfermeOrariePredefinite = 20;
inline constexpr int ConfermeOrarieMinime = 1;
inline constexpr int ConfermeOrarieMassime = 500;

// A new code, from the system's random source.
QString NuovoCodice();
// "[conferma:CODICE]": what the confirmation's subject carries and a reply keeps.
QString MarcaCodice(const QString& codice);
// The code a subject or a line carries after "[conferma:", as written (any length, empty included); nothing
// when there is no such mark.
std::optional<QString> CodiceNelTesto(const QString& testo);
// A display name as the record may keep it: control characters dropped, blanks folded, at most
// the store's LunghezzaMassimaNome characters.
QString NomeVisibile(const QString& nome);

// What a confirmation says, with its placeholders {lista}, {indirizzo}, {codice} and {scadenza}.
QString TestoConfermaPredefinito();
QString OggettoConferma(const QString& nomeLista, const QString& codice);
QString TestoConferma(const QString& modello, const QString& nomeLista, const QString& email, const QString& codice,
                      const QDateTime& scadenza);

struct Regole
{
    QString nomeLista;
    QString modello = TestoConfermaPredefinito();
    int confermeOrarie = ConfermeOrariePredefinite;
};

// A join request from `email` (the key of its mail in `chiave`), decided on the caller's transaction: an enabled
// subscriber gets nothing, the limits may hold it back, else a confirmation is stored, to be sent.
PostaElaborata::Azione Richiesta(Connessione& c, const QString& email, const QString& nome, const QString& chiave,
                                 const QDateTime& ora, const Regole& regole);
// A mail from `email` carrying `codice` (key `chiave`): only the code sent to that address, in time and not used,
// adds or enables the subscriber, also one forgotten on request, since this is their own confirmed request.
PostaElaborata::Azione Conferma(Connessione& c, const QString& email, const QString& codice, const QString& chiave,
                                const QDateTime& ora);

// A confirmation stored and not yet sent.
struct ConfermaDaInviare
{
    QString codice;
    QString email;
    QString oggetto;
    QString testo;
};
std::vector<ConfermaDaInviare> DaInviare(Connessione& c, const QString& nomeLista);
// The confirmation went out as the e-mail `messageId`.
void SegnaInviata(Connessione& c, const QString& codice, const QString& messageId);

} // namespace Iscrizioni
