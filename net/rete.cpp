/*
 * Reads the text forms of addresses, host names and ports, builds a server's URL and puts the
 * connection settings on a libcurl handle. The address tests, the loopback test included, rest on
 * the two inet_pton readers, where an empty result means "not an address". The functions share no
 * state: a caller passes the host and port split from a text on to the checks and to the URL.
 */
#include "net/rete.h"

#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

std::optional<in_addr> LeggiIpv4(const QString& testo)
{
    in_addr a{};
    // inet_pton takes the text only when the whole of it is a dotted quad. A character outside
    // Latin-1 becomes "?" and is refused like any other malformed text.
    if (inet_pton(AF_INET, testo.toLatin1().constData(), &a) != 1)
        return std::nullopt;
    return a;
}

std::optional<in6_addr> LeggiIpv6(const QString& testo)
{
    in6_addr a{};
    if (inet_pton(AF_INET6, testo.toLatin1().constData(), &a) != 1)
        return std::nullopt;
    return a;
}

bool IndirizzoIpv6(const QString& host)
{
    return LeggiIpv6(host).has_value();
}

bool IndirizzoIp(const QString& testo)
{
    return LeggiIpv4(testo) || LeggiIpv6(testo);
}

bool NomeHostValido(const QByteArray& ace)
{
    if (ace.isEmpty() || ace.size() > 253)
        return false;
    // split keeps empty labels, so "a..b" and a name with a final dot are both refused.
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
    if (const std::optional<in_addr> v4 = LeggiIpv4(host))
        return (ntohl(v4->s_addr) >> 24) == 127;
    if (const std::optional<in6_addr> v6 = LeggiIpv6(host))
        return IN6_IS_ADDR_LOOPBACK(&*v6) != 0;
    return false;
}

std::optional<HostEPorta> DividiHostEPorta(const QString& testo)
{
    HostEPorta parti;
    std::optional<QString> porta;
    if (testo.startsWith(u'[')) {
        const qsizetype chiusa = testo.indexOf(u']');
        if (chiusa < 0)
            return std::nullopt;
        // In "[::1]:25" the bracket closes at 4: mid(1, 3) gives "::1", and ":25" is left for the
        // port.
        parti.host = testo.mid(1, chiusa - 1);
        parti.traParentesi = true;
        const QString dopo = testo.mid(chiusa + 1);
        if (!dopo.isEmpty()) {
            if (!dopo.startsWith(u':'))
                return std::nullopt;
            porta = dopo.mid(1);
        }
    } else if (testo.count(u':') == 1) {
        const qsizetype duePunti = testo.indexOf(u':');
        parti.host = testo.left(duePunti);
        porta = testo.mid(duePunti + 1);
    } else {
        parti.host = testo;
    }
    if (porta) {
        // The digit test refuses the signs and spaces that toInt would accept, and five digits
        // cannot overflow an int.
        if (porta->isEmpty() || porta->size() > 5 ||
            !std::all_of(porta->cbegin(), porta->cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
        const int numero = porta->toInt();
        if (numero < 1 || numero > 65535)
            return std::nullopt;
        parti.porta = numero;
    }
    return parti;
}

QByteArray UrlServer(const char* schema, const QString& host, int porta)
{
    // A colon is taken as the mark of IPv6, so the host must come without brackets and without its
    // port.
    const QByteArray forma = host.contains(u':') ? '[' + host.toLatin1() + ']' : QUrl::toAce(host);
    return QByteArray(schema) + "://" + forma + ':' + QByteArray::number(porta) + '/';
}

void ApplicaParametriRete(CURL* curl, const ParametriRete& parametri)
{
    curl_easy_setopt(curl, CURLOPT_URL, parametri.url.constData());
    curl_easy_setopt(curl, CURLOPT_USE_SSL, parametri.usaTls);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Left unset when empty, so that libcurl keeps its own default authorities.
    if (!parametri.certificati.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, parametri.certificati.constData());
    if (!parametri.cartellaCertificati.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAPATH, parametri.cartellaCertificati.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, parametri.limiteConnessioneMs);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, parametri.limiteSilenzioS);
}
