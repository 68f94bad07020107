#pragma once

#include <QString>
#include <QStringList>

// The DNS records of the sender check's tests, as dnsmasq options (tests/support/dnsprova.h). The test SMTP server
// listens on 127.0.0.1.
//  - buono.test: SPF for 127.0.0.1, DMARC reject (quarantine for subdomains), an MX with an address;
//    posta.buono.test: SPF through a: and its own address, no MX, DMARC from buono.test;
//  - nessuno.test: a TXT record that is no SPF, nothing else;
//  - lungo.test: an SPF that would pass for 127.0.0.1 after two includes, at the eleventh DNS lookup; an MX
//    without address;
//  - sintassi.test: an SPF with an unknown mechanism, a DMARC with a bad policy;
//  - inesistente.test: nothing (NXDOMAIN).
inline QStringList RecordProva()
{
    return {
        QStringLiteral("--txt-record=buono.test,v=spf1 ip4:127.0.0.1 -all"),
        QStringLiteral("--txt-record=_dmarc.buono.test,v=DMARC1; p=reject; sp=quarantine; rua=mailto:dmarc@buono.test"),
        QStringLiteral("--mx-host=buono.test,mx.buono.test,10"),
        QStringLiteral("--host-record=mx.buono.test,127.0.0.2"),
        QStringLiteral("--txt-record=posta.buono.test,v=spf1 a:smtp.buono.test -all"),
        QStringLiteral("--host-record=smtp.buono.test,127.0.0.1"),
        QStringLiteral("--host-record=posta.buono.test,127.0.0.4"),
        QStringLiteral("--txt-record=nessuno.test,verifica-sito=abc123"),
        QStringLiteral(
            "--txt-record=lungo.test,v=spf1 include:uno.lungo.test include:due.lungo.test ip4:127.0.0.1 -all"),
        QStringLiteral("--txt-record=uno.lungo.test,v=spf1 a:a1.lungo.test a:a2.lungo.test a:a3.lungo.test "
                       "a:a4.lungo.test a:a5.lungo.test -all"),
        QStringLiteral("--txt-record=due.lungo.test,v=spf1 a:b1.lungo.test a:b2.lungo.test a:b3.lungo.test "
                       "a:b4.lungo.test -all"),
        // Names with an address, so that no lookup is void: the eleventh lookup is what fails.
        QStringLiteral("--host-record=a1.lungo.test,a2.lungo.test,a3.lungo.test,a4.lungo.test,a5.lungo.test,"
                       "b1.lungo.test,b2.lungo.test,b3.lungo.test,b4.lungo.test,127.0.0.9"),
        QStringLiteral("--txt-record=_dmarc.lungo.test,v=DMARC1; p=none; rua=mailto:dmarc@lungo.test"),
        QStringLiteral("--mx-host=lungo.test,mx.lungo.test,10"),
        QStringLiteral("--txt-record=sintassi.test,v=spf1 ip4:127.0.0.1 foo:bar -all"),
        QStringLiteral("--txt-record=_dmarc.sintassi.test,v=DMARC1; p=forse"),
        QStringLiteral("--mx-host=sintassi.test,.,0"),
    };
}
