#pragma once

#include "util/errore.h"

#include <QByteArray>
#include <QString>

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

// The UIDs of an IMAP set such as "1:3,7,9:8", in its order.
std::vector<qint64> UidDaInsieme(QByteArrayView insieme);
// The shortest IMAP set of these UIDs, in ranges: "1:3,7,9:10".
QByteArray InsiemeUid(std::vector<qint64> uid);

// What libcurl's result means to the user: the server or the folder named, and what to check. `dettaglio` is
// libcurl's own message.
Errore ErroreImap(int esitoCurl, const QString& server, const QString& cartella, const QString& dettaglio);

// A session with the IMAP server through libcurl: one connection, kept across the calls. Reads a folder, and
// changes nothing but the flags of its messages and the folder they are in: never deletes, never expunges.
// Every failure throws Errore (NumeroErrore::PostaInArrivo) with a description in Italian.
class ClientImap
{
public:
    explicit ClientImap(ImpostazioniImap impostazioni);
    ~ClientImap();
    ClientImap(const ClientImap&) = delete;
    ClientImap& operator=(const ClientImap&) = delete;

    // Logs in and lists the UIDs of the folder's unread messages, in order.
    std::vector<qint64> nonLetti();
    // The UIDs of the folder's messages, read or not, whose Message-ID is `messageId` (without the angle
    // brackets). Throws Errore for an identifier that could change the command.
    std::vector<qint64> conMessageId(const QString& messageId);
    // The message whole. The server marks it as read: see lasciaNonLetti.
    QByteArray scarica(qint64 uid);
    // Takes back the read mark that scarica left, for messages that are not ours.
    void lasciaNonLetti(const std::vector<qint64>& uid);
    // Processed messages: moved to the destination (marked as read first), or only marked as read. One command
    // for them all: a server that moves one message at a time rewrites its index every time.
    void archivia(const std::vector<qint64>& uid);

private:
    QByteArray comando(const QByteArray& testo);
    QByteArray esegui(const QByteArray& url, const QByteArray& personalizzato);
    void preparaDestinazione();
    void archiviaInsieme(const QByteArray& insieme);
    // Whether the server announces the capability `nome` once logged in.
    bool capacita(const char* nome);

    struct Dati;
    std::unique_ptr<Dati> m_dati;
};
