#include "net/rete.h"

#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

bool leggiIpv4(const QString& host, in_addr* risultato)
{
    return inet_pton(AF_INET, host.toLatin1().constData(), risultato) == 1;
}

bool leggiIpv6(const QString& host, in6_addr* risultato)
{
    return inet_pton(AF_INET6, host.toLatin1().constData(), risultato) == 1;
}

} // namespace

bool IndirizzoIpv6(const QString& host)
{
    in6_addr a{};
    return leggiIpv6(host, &a);
}

bool NomeHostValido(const QByteArray& ace)
{
    if (ace.isEmpty() || ace.size() > 253)
        return false;
    for (const QByteArray& etichetta : ace.split('.')) {
        if (etichetta.isEmpty() || etichetta.size() > 63)
            return false;
        for (const char c : etichetta) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
                return false;
        }
    }
    return true;
}

bool HostLoopback(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    in_addr v4{};
    if (leggiIpv4(host, &v4))
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (leggiIpv6(host, &v6))
        return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
    return false;
}

QByteArray UrlServer(const char* schema, const QString& host, int porta)
{
    const QByteArray forma = host.contains(u':') ? '[' + host.toLatin1() + ']' : QUrl::toAce(host);
    return QByteArray(schema) + "://" + forma + ':' + QByteArray::number(porta) + '/';
}

void ApplicaParametriRete(CURL* curl, const ParametriRete& parametri)
{
    curl_easy_setopt(curl, CURLOPT_URL, parametri.url.constData());
    curl_easy_setopt(curl, CURLOPT_USE_SSL, parametri.usaTls);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!parametri.certificati.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, parametri.certificati.constData());
    if (!parametri.cartellaCertificati.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAPATH, parametri.cartellaCertificati.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, parametri.limiteConnessioneMs);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, parametri.limiteSilenzioS);
}
