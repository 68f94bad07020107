#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

class Connessione;

// The delivery record: one row of INVII per send of a message, one row of RECAPITI per recipient of that
// send, with what became of it. The send reads its recipients from here a batch at a time, so that a
// send survives a crash or a cancel and can be resumed, and the user can see who got each message.
//
// Every function opens its own connection on `percorso`, like the rest of the store, and writes in one
// transaction: what the record says is always whole.
namespace RegistroInvii {

// What became of one recipient. Stored as these numbers in RECAPITI.esito.
enum class Esito {
    DaInviare = 0,
    InCorso = 1, // its group is with the server, or went without an answer: nobody knows whether it arrived
    Accettato = 2,
    Rifiutato = 3,                // refused for good (5xx) by the server, alone or with its mail
    RifiutatoTemporaneamente = 4, // refused for now (4xx) alone, while its mail went to the others
    Scartato = 5                  // the send's address check left it out
};

// The state of a send, stored as this text in INVII.stato. A send found "in corso" by a program that
// is not running it was interrupted (the program killed, a crash, a power cut).
namespace Stato {
inline const QString InCorso = QStringLiteral("in corso");
inline const QString Completato = QStringLiteral("completato");
inline const QString Annullato = QStringLiteral("annullato");
inline const QString Fermato = QStringLiteral("fermato su errore");
// Found "in corso" at a start-up, and not taken up then.
inline const QString Interrotto = QStringLiteral("interrotto");
} // namespace Stato

// How many recipients of a send are in each outcome.
struct Conteggi
{
    qint64 totale = 0;
    qint64 accettati = 0;
    qint64 rifiutati = 0;
    qint64 temporanei = 0;
    qint64 scartati = 0;
    qint64 daInviare = 0;
    qint64 inCorso = 0;

    // Not accepted and not left out: what a resume or a resend to the ones not served would try again.
    qint64 nonServiti() const { return rifiutati + temporanei + daInviare + inCorso; }
};

struct InvioRegistrato
{
    qint64 id = 0;
    int idMessaggio = 0;
    QString oggetto; // the message's subject, empty when the message is gone
    QDateTime inizio;
    QDateTime fine; // invalid while the send has not ended
    QString stato;
    int gruppo = 0;
    Conteggi conteggi;

    bool terminato() const { return stato != Stato::InCorso; }
    bool completato() const { return stato == Stato::Completato; }
};

struct Recapito
{
    qint64 posizione = 0; // the recipient's place in the send, from 1
    QString email;
};

struct EsitoRecapito
{
    qint64 posizione = 0;
    Esito esito = Esito::DaInviare;
    int codice = 0;   // the server's reply code, or the engine's own; 0 for none
    QString risposta; // the server's words
    QDateTime ora;    // when the server answered
};

// One recipient's row as the record holds it.
struct RigaRecapito
{
    qint64 posizione = 0;
    QString email;
    Esito esito = Esito::DaInviare;
    int codice = 0;
    QString risposta;
    QDateTime ora;
};

// One e-mail handed to the server: when, and to how many recipients.
struct Consegna
{
    QDateTime ora;
    int destinatari = 0;
};

// A new send of message `idMessaggio` to every enabled subscriber, in the order of the list's
// extraction (by address, then by row), or to the rows holding `indirizzo` when it is given. Returns
// its identifier; its recipients are all "da inviare".
qint64 NuovoInvio(const QString& percorso, int idMessaggio, const QDateTime& inizio, int gruppo,
                  const std::optional<QString>& indirizzo = std::nullopt);
// A new send of the same message to the recipients of `idOrigine` that were not served.
qint64 NuovoInvioNonServiti(const QString& percorso, qint64 idOrigine, const QDateTime& inizio, int gruppo);
// Takes up a send that did not complete: its recipients whose group was with the server (they may get
// the message twice) and those refused for now become "da inviare" again, and its state "in corso".
// Returns how many were uncertain.
qint64 Riprendi(const QString& percorso, qint64 idInvio, int gruppo);

// The three steps of a running send take its connection, kept open for the whole send: opening the file
// again for every group would cost more than the group's own writes.

// Up to `quanti` recipients still to send, after place `dopo`, in order.
std::vector<Recapito> DaInviare(Connessione& connessione, qint64 idInvio, qint64 dopo, int quanti);
// Before a group goes to the server, in one transaction: the outcomes of the previous group, the
// recipients the check left out, then the group's own rows marked "in corso" with its number. One commit
// a group: a crash in the pause between two groups leaves the previous one "in corso", so that at most
// one group is ever uncertain. `messageId`, when given, is the one of the group's e-mail.
void SegnaGruppo(Connessione& connessione, qint64 idInvio, const std::vector<EsitoRecapito>& esitiPrecedenti,
                 const std::vector<qint64>& scartati, const std::vector<qint64>& gruppo, int numeroGruppo,
                 const QDateTime& ora, const QString& messageId = QString());
// One e-mail of a batch of personal e-mails: its one recipient, its number and its Message-ID.
struct MailDelLotto
{
    qint64 posizione = 0;
    int numero = 0;
    QString messageId;
};
// The same for a batch: each e-mail is a group of one, with its own number and Message-ID, so that a bounce quoting
// it names its one recipient; each counts as one e-mail for the quotas.
void SegnaLotto(Connessione& connessione, qint64 idInvio, const std::vector<EsitoRecapito>& esitiPrecedenti,
                const std::vector<qint64>& scartati, const std::vector<MailDelLotto>& lotto, const QDateTime& ora);
// Outcomes written at once, in one transaction, when the send is about to wait (for the server, for a quota, for
// the user): a kill during the wait finds each recipient as it is, not "in corso".
void RegistraEsiti(Connessione& connessione, qint64 idInvio, const std::vector<EsitoRecapito>& esiti);
// The highest group number the send has used so far, 0 for none: a resumed send goes on from there, so that each
// number (and the Message-ID recorded with it) names one e-mail.
int UltimoGruppo(Connessione& connessione, qint64 idInvio);
// The e-mails handed to the server after `dopo`, oldest first, for the provider's quotas. Each group
// marked "in corso" counts as one, kept for a day after the end of its send.
std::vector<Consegna> Consegne(Connessione& connessione, const QDateTime& dopo);
// The end of a send, with the outcomes of its last group: its state, its end time and its counts, kept
// even after its recipients' rows go.
void Chiudi(Connessione& connessione, qint64 idInvio, const QString& stato, const QDateTime& fine,
            const std::vector<EsitoRecapito>& esitiUltimi = {});

// The send and the group whose e-mail had this Message-ID (without the angle brackets), for a month after the
// send's end.
struct MailInviata
{
    qint64 idInvio = 0;
    qint64 gruppo = 0;
    bool personale = false; // a personal e-mail, to its one recipient
    bool operator==(const MailInviata&) const = default;
};
std::optional<MailInviata> InvioDellaMail(Connessione& connessione, const QString& messageId);
inline constexpr int GiorniMailInviate = 30;

std::optional<InvioRegistrato> Leggi(const QString& percorso, qint64 idInvio);
// The latest send of a message that did not complete (interrupted, cancelled, stopped on an error).
std::optional<InvioRegistrato> UltimoIncompiuto(const QString& percorso, int idMessaggio);
// Every send, newest first.
std::vector<InvioRegistrato> Elenco(const QString& percorso);
// The recipients of a send that were refused, for good or for now, in order.
std::vector<RigaRecapito> Rifiutati(const QString& percorso, qint64 idInvio);

// How many sends keep the rows of their accepted recipients; refused and unsent rows are kept with
// every send, and the counts of INVII forever.
inline constexpr int InviiConDettaglio = 3;

} // namespace RegistroInvii
