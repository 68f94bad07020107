#pragma once

#include "sending/contenuto.h"
#include "sending/qvmailstmp.h"
#include "sending/sessionesmtp.h"

#include <QByteArray>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

// Error codes of the engine. When the server answered with an SMTP error reply (4xx or 5xx: 421 service not
// available, 535 authentication failed, 550 recipient refused, 554 message refused, ...) the code is that reply;
// otherwise it is one of these. The description is Italian, followed by the server's own words when it gave any.
namespace CodiceMotore {
inline constexpr int ServerNonValido = 9401;          // the server field cannot be read (checked before any network)
inline constexpr int IndirizzoNonValido = 9402;       // a sender or recipient that is not an address
inline constexpr int NessunDestinatario = 9403;       // neither destinatario nor bcc holds an address
inline constexpr int ConnessioneFallita = 9410;       // host not found or connection refused
inline constexpr int TempoScaduto = 9411;             // the server did not answer within the time limits
inline constexpr int ConnessioneNonProtetta = 9412;   // credentials set but the server offers no TLS
inline constexpr int CertificatoNonValido = 9413;     // the server's certificate could not be verified
inline constexpr int ErroreTls = 9414;                // the TLS handshake failed
inline constexpr int ConnessioneInterrotta = 9415;    // the server closed the connection or it broke
inline constexpr int RispostaNonValida = 9416;        // the server answered something that is not SMTP
inline constexpr int AutenticazioneNonOfferta = 9417; // a user name is set and the server offers no login
inline constexpr int ErroreInterno = 9499;            // anything else
} // namespace CodiceMotore

// The name this machine gives in EHLO; "localhost" when its own name would not do.
QString NomeHelo();

// Where and how to reach the server, read from the server field.
struct IndirizzoServer
{
    bool tlsImmediato = false; // smtps://
    bool schemaEsplicito = false;
    QString host;
    int porta = 25;

    // "host", "host:port", "[v6]:port", "smtp://host[:port]", "smtps://host[:port]"; nothing when unreadable.
    static std::optional<IndirizzoServer> leggi(const QString& campo);
    bool loopback() const;
};

struct EsitoTradotto
{
    int codice = 0;
    QString descrizione; // Italian, for the user; with the server's own words when it gave any
    QString dettaglio;   // libcurl's own words, in English, for the log
    ErroreMail errore = ErroreMail::Sessione;
};

// The engine's code and Italian description for a transfer: 0 and nothing when it went through. `host` and
// `porta` name the server in the description; `password` is masked wherever it appears.
EsitoTradotto TraduciEsito(const EsitoTrasferimento& esito, const QString& host, int porta, const QByteArray& password);

// The engine on libcurl. Each engine has one worker thread with one session, so that consecutive sends
// to the same server reuse its connection. Destroying the engine aborts a send in progress within about a
// second; no signal arrives afterwards. Destroyed between sends, it says QUIT to the server it is connected to.
class MotoreCurl : public qvMailSTMP
{
    Q_OBJECT
public:
    // The Date header of each mail is the clock's time when invia is called.
    explicit MotoreCurl(Orologio orologio = Orologio(), QObject* parent = nullptr);
    ~MotoreCurl() override;

    void invia() override;
    void chiudiConnessione(FineConnessione modo) override;

    // How long a connection may take, and how long the server may stay silent (waiting for a reply or
    // taking data at under one byte a second) before the send ends in Errore. 15 s and 30 s by default.
    void setLimitiTempo(std::chrono::milliseconds connessione, std::chrono::seconds silenzio);
    // Plain AUTH is allowed towards the loopback (local relays, tests); false treats the loopback like any
    // other host, where a user name demands TLS.
    void setCredenzialiInChiaroSuLoopback(bool consentite) { m_chiaroSuLoopback = consentite; }

private:
    struct Lavoro;
    struct Esecutore;

    void consegna(const EsitoTradotto& esito, const QList<EsitoDestinatario>& esiti);

    std::chrono::milliseconds m_limiteConnessione{15000};
    std::chrono::seconds m_limiteSilenzio{30};
    bool m_chiaroSuLoopback = true;
    Orologio m_orologio;
    std::unique_ptr<Esecutore> m_esecutore;
};
