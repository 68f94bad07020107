#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Where the DNS queries go: the system's resolver (/etc/resolv.conf), or one server named by the environment
// variable NEMBROLA_DNS=host:port (the tests' own server, or a user's on an unusual network).
struct ServerDns
{
    QString indirizzo; // an IP address; empty: the system's resolver
    int porta = 53;

    // "127.0.0.1:5353", "[::1]:5353", "192.0.2.1" (port 53); nothing when it is not an IP address and a port.
    static std::optional<ServerDns> leggi(const QString& testo);
    // NEMBROLA_DNS, or the system's resolver when it is unset or empty. Throws Errore when it cannot be read.
    static ServerDns dallAmbiente();
    // "il server DNS 127.0.0.1:5353", "il DNS di sistema": the subject of the messages.
    QString descrizione() const;
};

enum class StatoDns {
    Trovato,
    NessunDato,         // the name exists, without records of that type
    DominioInesistente, // NXDOMAIN
    Errore              // no answer, or one that cannot be used: `errore` says why
};

template <typename T> struct RispostaDns
{
    StatoDns stato = StatoDns::Errore;
    T dati{};
    QString errore; // Italian, when stato is Errore

    bool trovato() const { return stato == StatoDns::Trovato; }
};

// A mail exchanger: lower preference first.
struct Scambiatore
{
    int priorita = 0;
    QString host; // "." for a null MX (RFC 7505)
};

// The Italian text of a failed query: what happened, the name and the server. `codiceAres` is c-ares's status.
QString TestoErroreDns(int codiceAres, const QString& nome, const ServerDns& server, std::chrono::milliseconds limite);

// The Italian text of a query not made because the server did not answer for `nomeGuasto` just before.
QString TestoDopoGuasto(const QString& nome, const QString& nomeGuasto, const ServerDns& server);

// DNS queries through c-ares, one at a time, each waiting at most `limite` (retries included). A query that
// times out makes every later one fail at once with the same message: a server that does not answer is not
// asked again and again. `annullata`, asked a few times a second, stops a query in progress.
class RisolutoreDns
{
public:
    explicit RisolutoreDns(ServerDns server, std::chrono::milliseconds limite = std::chrono::seconds(6),
                           std::function<bool()> annullata = {});
    ~RisolutoreDns();
    RisolutoreDns(const RisolutoreDns&) = delete;
    RisolutoreDns& operator=(const RisolutoreDns&) = delete;

    // The answer of one query (class IN, `tipo` as in arpa/nameser.h), whole, for the parsers.
    RispostaDns<QByteArray> interroga(const QString& nome, int tipo);
    // The TXT records of a name, each one whole (its strings joined).
    RispostaDns<QStringList> testi(const QString& nome);
    // The MX records of a name, by preference.
    RispostaDns<std::vector<Scambiatore>> scambiatori(const QString& nome);
    // The IPv4 and IPv6 addresses of a host, as text; an address given as text is its own answer. With the
    // system's resolver /etc/hosts is read first, as the system does.
    RispostaDns<QStringList> indirizzi(const QString& host);

    const ServerDns& server() const { return m_server; }

private:
    struct Dati;
    ServerDns m_server;
    std::chrono::milliseconds m_limite;
    std::function<bool()> m_annullata;
    QString m_nomeGuasto; // the name whose query timed out: every later query fails at once
    std::unique_ptr<Dati> m_dati;
};

// The parsers of an answer, apart so that they are tested on their own. Each returns nothing when the answer
// has no record of its type.
std::optional<QStringList> TestiDaRisposta(const QByteArray& risposta);
std::optional<std::vector<Scambiatore>> ScambiatoriDaRisposta(const QByteArray& risposta);
std::optional<QStringList> IndirizziDaRisposta(const QByteArray& risposta, int tipo);
std::optional<QStringList> NomiDaRisposta(const QByteArray& risposta); // PTR
// The name an answer for addresses reached through an alias (CNAME) ends at; empty when the name asked is no alias.
QString NomeCanonicoDaRisposta(const QByteArray& risposta);
