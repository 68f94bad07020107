#pragma once

#include "store/consensi.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class Connessione;

// The record of the incoming mail the program has read: one row of POSTA for each address a processed mail
// spoke of (or one with no address), with what was done about it. A mail is known by its key (its Message-ID,
// else a digest of its bytes), so that a mail read twice acts once; "Annulla" on a row takes its action back.
namespace PostaElaborata {

// What a processed mail was. Stored as these numbers in POSTA.tipo.
enum class Tipo {
    RimbalzoPermanente = 1, // the delivery failed for good
    RimbalzoTemporaneo = 2, // the delivery failed for now, or is delayed
    Cancellazione = 3,      // a subscriber asks to leave the list
    RispostaAutomatica = 4, // out of office, vacation: nothing to do
    Rapporto = 5,           // a delivery report that asks for nothing (delivered, relayed)
    SegnalazioneSpam = 6,   // a recipient reported our mail as spam to the provider (an ARF report)
    Iscrizione = 7,         // someone asks to join the list
    Conferma = 8            // a reply to a join confirmation, with its code
};

// What was done. Stored as these numbers in POSTA.azione.
enum class Azione {
    Disabilitato = 1,         // the subscriber was disabled by this mail
    Registrato = 2,           // written down only: a failure that is no reason to disable
    Contato = 3,              // a temporary failure counted, not yet the last one
    Nessuna = 4,              // nothing to do
    NonIscritto = 5,          // the address is no subscriber
    GiaDisabilitato = 6,      // the subscriber was disabled already
    SenzaDestinatario = 7,    // a report that names no recipient
    NonCollegato = 8,         // for review: the address was no recipient of the send the report belongs to
    NonAutenticato = 9,       // for review: the incoming server found the sender forged (its verdict in `stato`)
    AltroIndirizzo = 10,      // for review: a request to leave that names another address (that address in `stato`)
    ConfermaDaInviare = 11,   // a join request: one confirmation e-mail goes to the address
    GiaIscritto = 12,         // a join request from an enabled subscriber
    LimiteIndirizzo = 13,     // a join request within a day of the address's last confirmation: nothing sent
    LimiteOrario = 14,        // a join request over the hour's number of confirmations: nothing sent
    IscrittoConConferma = 15, // the reply carried a valid code: the subscriber is added or enabled
    CodiceNonValido = 16,     // a code of the wrong length or with other characters
    CodiceSconosciuto = 17,   // a code no confirmation sent
    CodiceScaduto = 18,       // a code older than its validity
    CodiceDiAltri = 19,       // a code sent to another address: nobody is added
    GiaConfermato = 20,       // a code used already
    TokenNonValido = 21       // for review: a request to leave with a leave token this list did not make, or damaged
};

struct Riga
{
    qint64 id = 0;
    QString chiave;
    QDateTime elaborata; // when the program read it
    QDateTime data;      // the mail's own date
    QString mittente;
    QString oggetto;
    Tipo tipo = Tipo::Rapporto;
    QString email;
    QString stato; // the report's status, such as 5.1.1; for a request, what makes it wait for review
    std::optional<qint64> idInvio;
    QDateTime inizioInvio; // of that send
    QString oggettoInvio;  // of its message; empty once the message is deleted
    Azione azione = Azione::Nessuna;
    bool annullata = false;
};

QString TestoTipo(Tipo tipo);
QString TestoAzione(Azione azione);

// Where a processed message is on the server: which mailbox (server, user, folder), the folder's UIDVALIDITY
// and the message's UID.
struct PostoImap
{
    QString casella;
    qint64 validita = 0;
    qint64 uid = 0;
};

// Helpers on the caller's connection, for the processing of one mail in one transaction.
bool GiaElaborata(Connessione& connessione, const QString& chiave);
// Whether the address is a subscriber (in any letter case), and whether one of its rows is enabled.
std::optional<bool> StatoIscritto(Connessione& connessione, const QString& email);
// How many different sends, other than `tranneInvio`, already had a temporary failure of the address that was
// not taken back.
int InviiConFallimentoTemporaneo(Connessione& connessione, const QString& email, qint64 tranneInvio);
// Fills in the start and the subject of the row's send, when it has one.
void CompletaInvio(Connessione& connessione, Riga& riga);
// Disables every row of the address; returns how many were enabled.
int Disabilita(Connessione& connessione, const QString& email, const Consensi::Causa& causa);
void Aggiungi(Connessione& connessione, const Riga& riga);
// Only recipients handed to the server count below (accepted, or with the server when the send was cut short):
// one still to send, refused, or left out never had the e-mail.
//
// Whether a recipient of the send had this address: of the group of the send's e-mail a report quotes when
// `gruppo` is given, else of any group.
bool DestinatarioDellInvio(Connessione& connessione, const QString& email, qint64 idInvio,
                           std::optional<qint64> gruppo);
// Up to `quanti` recipients of one e-mail of a send (its group), in order.
QStringList DestinatariDelGruppo(Connessione& connessione, qint64 idInvio, qint64 gruppo, int quanti);
// The latest send that had the address among its recipients and is still in progress or ended after `dopo`.
std::optional<qint64> UltimoInvioRecente(Connessione& connessione, const QString& email, const QDateTime& dopo);

// The messages whose decisions are stored but that are not yet marked or moved on the server: written with the
// decisions, in their transaction, and crossed off once the server has done it, so that a run cut short between
// the two gets them archived by the next one.
void SegnaDaArchiviare(Connessione& connessione, const PostoImap& posto);
// The UIDs of a mailbox waiting to be archived, in order; those of an older UIDVALIDITY, which name other
// messages now, are forgotten.
std::vector<qint64> DaArchiviare(Connessione& connessione, const QString& casella, qint64 validita);
void Archiviati(Connessione& connessione, const QString& casella, qint64 validita, const std::vector<qint64>& uid);

// Every row, newest first; only those of one kind when `tipo` is given.
std::vector<Riga> Elenco(const QString& percorso, std::optional<Tipo> tipo = std::nullopt);
// Takes back the action of a row: a subscriber this mail disabled is enabled again, and the row no longer
// counts. Returns false when there was nothing to take back.
bool Annulla(const QString& percorso, qint64 id);

} // namespace PostaElaborata
