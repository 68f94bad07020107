#include "sendercheck/controlli.h"
#include "sendercheck/dns.h"
#include "sendercheck/spf.h"

#include "zonespf.h"

#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The suite's tests of the HELO identity alone (an empty MAIL FROM): the check evaluates MAIL FROM only, the
// sender's domain; the HELO name is only the value of %{h}, which the tests of MAIL FROM cover.
const QStringList SoloHelo{u"helo-not-fqdn"_s, u"helo-domain-literal"_s, u"mx-empty"_s};

// A time-out of the suite ("TIMEOUT") costs this wait; the real check waits longer.
constexpr std::chrono::milliseconds LimiteDns(900);

} // namespace

// The SPF evaluation against the public conformance suite of RFC 7208 (openspf.org, release 2014.04, BSD
// licence: dati/rfc7208-tests.LICENSE) and the cases of our own in the same format (dati/casi-spf.yml): each
// scenario's zone served by a real DNS server on 127.0.0.1, each test's MAIL FROM evaluated for its client
// address, the outcome one of those the test accepts. Then what the checks beside SPF say of the zones the suite's
// format can describe and dnsmasq cannot: an MX that is an alias, a SERVFAIL, a name that times out.
class TestSuiteSpf : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void suite_data();
    void suite();
    void controlliDns_data();
    void controlliDns();

private:
    ZoneSpf m_dns;
};

void TestSuiteSpf::initTestCase()
{
    QVERIFY2(m_dns.avvia({QStringLiteral(NEMBROLA_DATI_SPF "/rfc7208-tests.yml"),
                          QStringLiteral(NEMBROLA_DATI_SPF "/casi-spf.yml")}),
             "the SPF suite's DNS server did not start: scripts/dipendenze.sh installs python3-dnslib");
}

void TestSuiteSpf::suite_data()
{
    QTest::addColumn<int>("scenario");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mittente");
    QTest::addColumn<QString>("helo");
    QTest::addColumn<QStringList>("attesi");
    const QJsonArray& scenari = m_dns.scenari();
    for (qsizetype n = 0; n < scenari.size(); ++n) {
        const QJsonObject scenario = scenari.at(n).toObject();
        const QJsonObject prove = scenario.value(u"tests"_s).toObject();
        for (auto p = prove.constBegin(); p != prove.constEnd(); ++p) {
            if (SoloHelo.contains(p.key()))
                continue;
            const QJsonObject prova = p.value().toObject();
            const QJsonValue esito = prova.value(u"result"_s);
            QStringList attesi;
            if (esito.isArray()) {
                for (const QJsonValue& e : esito.toArray())
                    attesi << e.toString();
            } else {
                attesi << esito.toString();
            }
            QTest::addRow("%s: %s", qPrintable(scenario.value(u"file"_s).toString()), qPrintable(p.key()))
                << int(n) << prova.value(u"host"_s).toString() << prova.value(u"mailfrom"_s).toString()
                << prova.value(u"helo"_s).toString() << attesi;
        }
    }
}

void TestSuiteSpf::suite()
{
    QFETCH(int, scenario);
    QFETCH(QString, ip);
    QFETCH(QString, mittente);
    QFETCH(QString, helo);
    QFETCH(QStringList, attesi);
    QVERIFY(m_dns.servi(scenario));
    RisolutoreDns risolutore(*ServerDns::leggi(m_dns.indirizzo()), LimiteDns);
    const RisultatoSpf r = CheckHost(risolutore, ip, mittente.section(u'@', -1), mittente, helo);
    QVERIFY2(attesi.contains(ParolaSpf(r.esito)),
             qPrintable(ParolaSpf(r.esito) + u" (attesi: "_s + attesi.join(u", "_s) + u") "_s + r.problema));
}

void TestSuiteSpf::controlliDns_data()
{
    QTest::addColumn<QString>("mittente");
    QTest::addColumn<QStringList>("attesi"); // a part of each line of SPF, DMARC and MX

    QTest::newRow("MX verso un alias, DMARC con p= sbagliato e rua=")
        << u"lista@alias.esempio.test"_s
        << QStringList{u"SPF: ok"_s,
                       u"DMARC: errore — il record DMARC contiene un valore non valido (_dmarc.alias.esempio.test: "
                       u"\"v=DMARC1; p=forse; rua=mailto:dmarc@alias.esempio.test\"): i fornitori lo trattano come "
                       u"p=none"_s,
                       u"MX: attenzione — il record MX di alias.esempio.test indica posta.alias.esempio.test, che è "
                       u"un alias (CNAME) di server.alias.esempio.test"_s};
    QTest::newRow("SERVFAIL") << u"lista@guasto.esempio.test"_s
                              << QStringList{u"non è riuscito a rispondere per guasto.esempio.test (SERVFAIL)"_s,
                                             u"DMARC: errore — nessun record DMARC"_s,
                                             u"non è riuscito a rispondere per guasto.esempio.test (SERVFAIL)"_s};
    // After the time-out the server is not asked again, and each line says which name it did not ask for.
    QTest::newRow("time-out") << u"lista@lento.esempio.test"_s
                              << QStringList{u"non risponde (nessuna risposta in 0 secondi per lento.esempio.test)"_s,
                                             u"non è stato interrogato per _dmarc.lento.esempio.test: non aveva "
                                             u"risposto per lento.esempio.test;"_s,
                                             u"non è stato interrogato per lento.esempio.test: non aveva risposto "
                                             u"per lento.esempio.test;"_s};
}

void TestSuiteSpf::controlliDns()
{
    QFETCH(QString, mittente);
    QFETCH(QStringList, attesi);
    const QJsonArray& scenari = m_dns.scenari();
    const auto zone = std::find_if(scenari.begin(), scenari.end(), [](const QJsonValue& s) {
        return s.toObject().value(u"description"_s).toString() == u"Zones for the checks beside SPF"_s;
    });
    QVERIFY(zone != scenari.end());
    QVERIFY(m_dns.servi(int(zone - scenari.begin())));
    RisolutoreDns risolutore(*ServerDns::leggi(m_dns.indirizzo()), LimiteDns);
    const RisultatiDns dns = CercaNelDns(risolutore, mittente, u"192.0.2.1"_s);
    const std::vector<Controllo> righe{ControlloSpf(dns, EsitoRitorno()), ControlloDmarc(dns), ControlloMx(dns)};
    for (size_t i = 0; i < righe.size(); ++i)
        QVERIFY2(RigaControllo(righe[i]).contains(attesi.at(qsizetype(i))), qPrintable(RigaControllo(righe[i])));
}

QTEST_GUILESS_MAIN(TestSuiteSpf)
#include "test_sendercheck_suitespf.moc"
