#pragma once

#include <QByteArray>
#include <QString>

#include <curl/curl.h>
#include <netinet/in.h>

#include <memory>
#include <optional>

// What the mail engines and the DNS client need of the network: libcurl's handles, the forms of a host and its
// port, the host in a URL, the checks of TLS and the time-outs.

struct LiberaCurl
{
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* lista) const { curl_slist_free_all(lista); }
};
using ManigliaCurl = std::unique_ptr<CURL, LiberaCurl>;
using ListaCurl = std::unique_ptr<curl_slist, LiberaCurl>;

// The address in network order when the text is an IPv4 (dotted quad) or an IPv6 address.
std::optional<in_addr> LeggiIpv4(const QString& testo);
std::optional<in6_addr> LeggiIpv6(const QString& testo);
bool IndirizzoIpv6(const QString& host);
// An IPv4 or an IPv6 address.
bool IndirizzoIp(const QString& testo);
// A host name as DNS knows it, in its ASCII form: letters, digits, "-", "_" and non-empty labels.
bool NomeHostValido(const QByteArray& ace);
// localhost, 127.0.0.0/8 or ::1: a connection that never leaves the machine.
bool HostLoopback(const QString& host);

// "host", "host:port", "[host]", "[host]:port", or an IPv6 address without brackets (more than one ":"), split
// without judging the host. Nothing when a bracket is left open, something other than ":port" follows it, or the
// port is not a number from 1 to 65535.
struct HostEPorta
{
    QString host;
    std::optional<int> porta; // none written: the caller's default
    bool traParentesi = false;
};
std::optional<HostEPorta> DividiHostEPorta(const QString& testo);

// "scheme://host:port/": an IPv6 address in brackets, a name in its ASCII form.
QByteArray UrlServer(const char* schema, const QString& host, int porta);

// How a connection is made and checked. The certificates come from SSL_CERT_FILE and SSL_CERT_DIR, the standard
// way to trust other authorities, read where the parameters are made.
struct ParametriRete
{
    QByteArray url;
    long usaTls = CURLUSESSL_ALL;
    long limiteConnessioneMs = 15000;
    long limiteSilenzioS = 30; // the longest wait for an answer of the server
    QByteArray certificati = qgetenv("SSL_CERT_FILE");
    QByteArray cartellaCertificati = qgetenv("SSL_CERT_DIR");

    bool operator==(const ParametriRete&) const = default;
};

// Sets the URL, TLS with the peer's certificate and name verified, and the time-outs; no signals, so that the
// handle can run in any thread.
void ApplicaParametriRete(CURL* curl, const ParametriRete& parametri);
