#pragma once

#include "util/errore.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Where and how the incoming mail is read.
struct ImpostazioniImap
{
    QString server; // imaps://host[:port], or imap://host[:port] with STARTTLS (plain text only on the loopback)
    QString utente;
    QString password;
    QString cartella = QStringLiteral("INBOX");
    // Where processed mail goes, created when missing; empty: processed mail is only marked as read.
    QString destinazione = QStringLiteral("Nembrola/Elaborati");
    // How long the server may stay silent in the middle of an answer before the session is given up.
    std::chrono::milliseconds silenzio{60000};
};

// The server of ImpostazioniImap::server, or nothing when it is not an imap:// or imaps:// URL with a host.
struct IndirizzoImap
{
    bool tlsImmediato = false;
    QString host;
    int porta = 143;
    bool loopback = false;
};
std::optional<IndirizzoImap> LeggiServerImap(const QString& url);

// A folder name as IMAP writes it: modified UTF-7 (RFC 3501), so that spaces and accents travel whole.
QByteArray NomeCartellaImap(const QString& nome);
// The same as a quoted string for a command. Throws Errore for a name with line ends or control characters,
// which could change the command.
QByteArray CartellaTraVirgolette(const QString& nome);

// What libcurl's result of the connection and the login means to the user: the server named, and what to check.
// `dettaglio` is libcurl's own message.
Errore ErroreImap(int esitoCurl, const QString& server, const QString& dettaglio);

// A session with the IMAP server: libcurl makes the connection (TLS or STARTTLS, the certificate, the login) and
// this class speaks IMAP over it, so that a message is read without being marked (BODY.PEEK[]) and every answer
// is checked (see protocolloimap.h). One connection, kept across the calls, opened by the first. Reads one
// folder, and changes nothing but the flags of its messages and the folder they are in: never deletes, never
// expunges. Every failure throws Errore (NumeroErrore::PostaInArrivo) with a description in Italian.
class ClientImap
{
public:
    // `interrompi`, asked while the server is awaited, ends the session at once when it says true.
    explicit ClientImap(ImpostazioniImap impostazioni, std::function<bool()> interrompi = {});
    ~ClientImap();
    ClientImap(const ClientImap&) = delete;
    ClientImap& operator=(const ClientImap&) = delete;

    // The folder's UIDVALIDITY: its UIDs name the same messages as long as it does not change.
    qint64 validita();
    // The UIDs of the folder's unread messages, or of all of them with `ancheLetti`, in order.
    std::vector<qint64> cerca(bool ancheLetti);
    // The UIDs of the folder's messages, read or not, whose Message-ID is `messageId` (without the angle
    // brackets). Throws Errore for an identifier that could change the command.
    std::vector<qint64> conMessageId(const QString& messageId);
    // The message whole, read without marking it as read.
    QByteArray scarica(qint64 uid);
    // Processed messages: marked as read and moved to the destination, or only marked as read. One command for
    // them all: a server that moves one message at a time rewrites its index every time. UIDs no longer in the
    // folder are passed over.
    void archivia(const std::vector<qint64>& uid);
    // The server's host, the user and the folder, as one text: what the record of the messages to archive is kept
    // by.
    QString casella() const;

private:
    struct Risposte;
    void apri();
    Risposte comando(const QByteArray& testo);
    std::vector<qint64> ricerca(const QByteArray& criterio);
    void preparaDestinazione();

    struct Dati;
    std::unique_ptr<Dati> m_dati;
};
