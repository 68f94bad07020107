#include "sendercheck/verifica.h"

#include "sending/qvmailstmp.h"
#include "util/errore.h"

#include "dnsprova.h"
#include "dovecotprova.h"
#include "serversmtp.h"
#include "verificaprova.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// The whole check against real servers: the DNS records of a few domains served by dnsmasq, the test mail through
// the tests' SMTP server, which stores it with an Authentication-Results header in the Maildir of the tests'
// Dovecot, found there over IMAP; and what a DNS that does not answer, a wait that ends empty-handed and Annulla
// leave in the report.
class TestVerifica : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void dominio_data();
    void dominio();
    void dnsCheNonRisponde();
    void dnsNonValido();
    void ritorno_data();
    void ritorno();
    void nonArrivata();
    void annulla();
    void invioRifiutato();

private:
    // Runs a check to its end; `prima` acts once it has started.
    const RapportoVerifica& esegui(VerificaMittente& verifica, const std::function<void()>& prima = {});
    ParametriVerifica parametri(const QString& mittente, bool prova) const;
    // A mailbox of its own for each test and row.
    static QString utente()
    {
        QString nome = QString::fromLatin1(QTest::currentTestFunction()) + QString::fromUtf8(QTest::currentDataTag());
        nome.removeIf([](QChar c) { return !c.isLetterOrNumber() || c.unicode() > 127; });
        return nome.toLower();
    }

    DnsProva m_dns;
    DovecotProva m_dovecot;
    ServerSmtp m_smtp;
};

void TestVerifica::initTestCase()
{
    QVERIFY2(!DnsProva::programma().isEmpty(), "dnsmasq is missing: scripts/dipendenze.sh installs dnsmasq-base");
    QVERIFY(m_dns.avvia(RecordProva()));
    QVERIFY(m_dovecot.avvia());
    qputenv("SSL_CERT_FILE", m_dovecot.autorita().toUtf8());
}

void TestVerifica::init()
{
    qputenv("NEMBROLA_DNS", m_dns.indirizzo().toUtf8());
}

ParametriVerifica TestVerifica::parametri(const QString& mittente, bool prova) const
{
    ParametriVerifica p;
    p.server = m_smtp.port() ? m_smtp.indirizzo() : u"127.0.0.1:25"_s;
    p.mittente = mittente;
    p.provaInvio = prova;
    ImpostazioniImap imap;
    imap.server = m_dovecot.imap();
    imap.utente = utente();
    imap.password = DovecotProva::Password;
    p.imap = imap;
    p.serverAutenticazione = u"prova.localhost"_s; // the name of the tests' SMTP server's header
    return p;
}

const RapportoVerifica& TestVerifica::esegui(VerificaMittente& verifica, const std::function<void()>& prima)
{
    QSignalSpy finita(&verifica, &VerificaMittente::finita);
    verifica.avvia();
    if (prima)
        prima();
    if (finita.isEmpty())
        finita.wait(60000);
    return verifica.rapporto();
}

void TestVerifica::dominio_data()
{
    QTest::addColumn<QString>("mittente");
    QTest::addColumn<QStringList>("attesi"); // the beginning of each line of SPF, DMARC and MX

    QTest::newRow("tutto a posto") << u"lista@buono.test"_s
                                   << QStringList{
                                          u"SPF: ok — il server 127.0.0.1 può inviare per buono.test"_s,
                                          u"DMARC: ok — criterio reject per buono.test."_s,
                                          u"MX: ok — buono.test riceve la posta su mx.buono.test (priorità 10)"_s};
    QTest::newRow("sottodominio, DMARC dal dominio organizzativo")
        << u"notizie@posta.buono.test"_s
        << QStringList{u"SPF: ok — il server 127.0.0.1 può inviare per posta.buono.test"_s,
                       u"DMARC: ok — criterio quarantine per posta.buono.test (dal record di buono.test)"_s,
                       u"MX: attenzione — posta.buono.test non ha record MX: la posta per posta.buono.test va "
                       u"all'indirizzo del dominio stesso"_s};
    QTest::newRow("nessun record") << u"lista@nessuno.test"_s
                                   << QStringList{
                                          u"SPF: errore — il dominio nessuno.test non ha un record SPF. I fornitori"_s,
                                          u"DMARC: errore — nessun record DMARC per nessuno.test: i grandi fornitori"_s,
                                          u"MX: errore — nessuno.test non ha record MX né un indirizzo"_s};
    QTest::newRow("undici ricerche")
        << u"lista@lungo.test"_s
        << QStringList{u"SPF: errore — il record SPF di lungo.test richiede più di 10 ricerche DNS"_s,
                       u"DMARC: ok — criterio none per lungo.test"_s,
                       u"MX: errore — i server di posta di lungo.test (mx.lungo.test) non hanno un indirizzo"_s};
    QTest::newRow("errore di sintassi")
        << u"lista@sintassi.test"_s
        << QStringList{u"SPF: errore — il record SPF di sintassi.test contiene un errore di sintassi ("_s,
                       u"DMARC: errore — il record DMARC contiene un valore non valido (_dmarc.sintassi.test: "
                       u"\"v=DMARC1; p=forse\")"_s,
                       u"MX: errore — sintassi.test dichiara di non ricevere posta (MX nullo)"_s};
    QTest::newRow("dominio inesistente") << u"lista@inesistente.test"_s
                                         << QStringList{
                                                u"SPF: errore — il dominio inesistente.test non esiste nel DNS."_s,
                                                u"DMARC: errore — nessun record DMARC per inesistente.test"_s,
                                                u"MX: errore — il dominio inesistente.test non esiste nel DNS"_s};
}

// The DNS checks alone (--no-mail): what each record leads to.
void TestVerifica::dominio()
{
    QFETCH(QString, mittente);
    QFETCH(QStringList, attesi);
    VerificaMittente verifica(parametri(mittente, false), CreaMotorePosta(Orologio()), Orologio());
    const RapportoVerifica& r = esegui(verifica);
    QCOMPARE(r.controlli.size(), size_t(6));
    for (int i = 0; i < 3; ++i)
        QVERIFY2(RigaControllo(r.controlli[size_t(i)]).startsWith(attesi.at(i)),
                 qPrintable(RigaControllo(r.controlli[size_t(i)])));
    QVERIFY(RigaControllo(r.controlli[3])
                .startsWith(u"DKIM: attenzione — non verificato: la mail di prova non è stata inviata (--no-mail)."_s));
    QCOMPARE(r.controlli[5].nome, u"Cancellazione"_s);
    QVERIFY(!r.annullata);
}

// A server that never answers costs one time limit, not one per query, and says so in Italian.
void TestVerifica::dnsCheNonRisponde()
{
    DnsMuto muto;
    qputenv("NEMBROLA_DNS", muto.indirizzo().toUtf8());
    ParametriVerifica p = parametri(u"lista@buono.test"_s, false);
    p.limiteDns = std::chrono::seconds(2);
    VerificaMittente verifica(p, CreaMotorePosta(Orologio()), Orologio());
    QElapsedTimer tempo;
    tempo.start();
    const RapportoVerifica& r = esegui(verifica);
    QVERIFY2(tempo.elapsed() < 8000, qPrintable(QString::number(tempo.elapsed())));
    const QString atteso = u"impossibile verificare: il server DNS "_s + muto.indirizzo() +
                           u" (NEMBROLA_DNS) non risponde (nessuna risposta in 2 secondi per buono.test): controllare "
                           u"la connessione alla rete e il valore di NEMBROLA_DNS."_s;
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(r.controlli[size_t(i)].verdetto, Verdetto::Errore);
        QVERIFY2(r.controlli[size_t(i)].frase.startsWith(u"impossibile verificare: il server DNS "_s),
                 qPrintable(r.controlli[size_t(i)].frase));
    }
    QCOMPARE(r.controlli[0].frase, atteso);
    // The later lines name their own name, not the one that timed out.
    QVERIFY2(r.controlli[1].frase.contains(u"non è stato interrogato per _dmarc.buono.test: non aveva risposto per "
                                           u"buono.test;"_s),
             qPrintable(r.controlli[1].frase));
}

void TestVerifica::dnsNonValido()
{
    qputenv("NEMBROLA_DNS", "dns.esempio.it");
    VerificaMittente verifica(parametri(u"lista@buono.test"_s, false), CreaMotorePosta(Orologio()), Orologio());
    try {
        verifica.avvia();
        QFAIL("no error");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), NumeroErrore::VerificaMittente);
        QVERIFY(e.descrizione().contains(u"NEMBROLA_DNS vale \"dns.esempio.it\""_s));
    }
    QVERIFY(!verifica.inCorso());
    VerificaMittente senzaMittente(parametri(u"lista-senza-dominio"_s, false), CreaMotorePosta(Orologio()), Orologio());
    QVERIFY_THROWS_EXCEPTION(Errore, senzaMittente.avvia());
}

void TestVerifica::ritorno_data()
{
    QTest::addColumn<QString>("autenticazione");
    QTest::addColumn<QString>("dkim");
    QTest::addColumn<QString>("allineamento");

    QTest::newRow("tutto passa")
        << u"prova.localhost; spf=pass smtp.mailfrom={mittente}; dkim=pass header.d={dominio} header.s=s1; "
           u"dmarc=pass header.from={dominio}"_s
        << u"DKIM: ok — firma DKIM valida di buono.test (verificata da prova.localhost)."_s
        << u"Allineamento: ok — DKIM (dkim=pass, d=buono.test) e SPF (spf=pass, buono.test) sono allineati con "
           u"buono.test: DMARC passa. Il server di ricezione dice dmarc=pass."_s;
    QTest::newRow("dkim=fail")
        << u"prova.localhost; spf=pass smtp.mailfrom={mittente}; dkim=fail (firma alterata) header.d={dominio}; "
           u"dmarc=pass header.from={dominio}"_s
        << u"DKIM: errore — firma DKIM non valida (dkim=fail, d=buono.test)"_s
        << u"Allineamento: attenzione — solo SPF (spf=pass, buono.test) è allineato con buono.test"_s;
    // Anyone could have written it: the sender, or a server on the way.
    QTest::newRow("intestazione di un altro server")
        << u"altro.esempio; spf=pass smtp.mailfrom={mittente}; dkim=pass header.d={dominio}"_s
        << u"DKIM: attenzione — la mail di prova è arrivata, ma il server della posta in arrivo non ha aggiunto "
           u"Authentication-Results"_s
        << u"Allineamento: attenzione — la mail di prova è arrivata"_s;
}

// The test mail from the sender to the sender, found by its Message-ID, read for its Authentication-Results and
// then moved, read, where processed mail goes; another unread mail of the folder stays as it was.
void TestVerifica::ritorno()
{
    QFETCH(QString, autenticazione);
    QVERIFY(m_smtp.start({u"--maildir"_s, m_dovecot.cartellaConsegna(utente(), u"INBOX"_s),
                          u"--authentication-results"_s, autenticazione}));
    m_dovecot.aggiungi(utente(), u"INBOX"_s, "From: altri@esempio.it\r\nSubject: altro\r\n\r\nciao\r\n");
    VerificaMittente verifica(parametri(u"lista@buono.test"_s, true), CreaMotorePosta(Orologio()), Orologio());
    QSignalSpy inviata(&verifica, &VerificaMittente::inviata);
    const RapportoVerifica& r = esegui(verifica);
    QCOMPARE(inviata.size(), 1);
    QCOMPARE(inviata.first().first().toString(), u"INBOX"_s);
    QFETCH(QString, dkim);
    QFETCH(QString, allineamento);
    QVERIFY2(RigaControllo(r.controlli[3]).startsWith(dkim), qPrintable(RigaControllo(r.controlli[3])));
    QVERIFY2(RigaControllo(r.controlli[4]).startsWith(allineamento), qPrintable(RigaControllo(r.controlli[4])));
    QCOMPARE(RigaControllo(r.controlli[0]), u"SPF: ok — il server 127.0.0.1 può inviare per buono.test"_s);

    // The mail went from the sender to the sender, with the Message-ID looked for.
    const QList<ServerSmtp::Messaggio> inviate = m_smtp.messaggi();
    QCOMPARE(inviate.size(), 1);
    QCOMPARE(inviate.first().mittente, u"lista@buono.test"_s);
    QCOMPARE(inviate.first().destinatari, QStringList{u"lista@buono.test"_s});
    QCOMPARE(inviate.first().intestazione("Subject"), QByteArray("Nembrola: verifica del mittente"));
    QCOMPARE(m_dovecot.messaggi(utente(), u"INBOX"_s), QStringList{QString()});
    QCOMPARE(m_dovecot.messaggi(utente(), u"Nembrola/Elaborati"_s), QStringList{u"S"_s});
}

// Nothing arrives: after the wait (a minute of a clock thirty times faster) the round trip is not verified.
void TestVerifica::nonArrivata()
{
    QVERIFY(m_smtp.start());
    ParametriVerifica p = parametri(u"lista@buono.test"_s, true);
    p.imap->cartella = u"Arrivi"_s;
    m_dovecot.cartellaConsegna(utente(), u"Arrivi"_s);
    VerificaMittente verifica(p, CreaMotorePosta(Orologio()), Orologio::accelerato(30));
    QSignalSpy attesa(&verifica, &VerificaMittente::attesa);
    const RapportoVerifica& r = esegui(verifica);
    QCOMPARE(RigaControllo(r.controlli[3]),
             u"DKIM: attenzione — non verificato: la mail di prova non è arrivata nella cartella Arrivi entro 60 "
             u"secondi; può essere nella posta indesiderata o in ritardo: ripetere la verifica."_s);
    QCOMPARE(r.controlli[4].verdetto, Verdetto::Attenzione);
    QVERIFY(!r.annullata);
    QVERIFY(attesa.size() >= 2);
    QCOMPARE(attesa.first().at(1).toInt(), VerificaMittente::SecondiAttesa);
    QCOMPARE(m_smtp.messaggi().size(), 1);
}

// Annulla during the wait ends the check at once, with the DNS checks done.
void TestVerifica::annulla()
{
    QVERIFY(m_smtp.start());
    VerificaMittente verifica(parametri(u"lista@buono.test"_s, true), CreaMotorePosta(Orologio()), Orologio());
    QSignalSpy inviata(&verifica, &VerificaMittente::inviata);
    QElapsedTimer tempo;
    const RapportoVerifica& r = esegui(verifica, [&] {
        QVERIFY(inviata.wait(10000));
        // The DNS runs beside the test mail: on a busy machine it may still be going when the mail has left.
        QTRY_VERIFY_WITH_TIMEOUT(verifica.dnsConcluso(), 20000);
        tempo.start();
        verifica.annulla();
    });
    QVERIFY2(tempo.elapsed() < 5000, qPrintable(QString::number(tempo.elapsed())));
    QVERIFY(r.annullata);
    QVERIFY(!verifica.inCorso());
    QCOMPARE(RigaControllo(r.controlli[3]),
             u"DKIM: attenzione — non verificato: attesa della mail di prova annullata."_s);
    QCOMPARE(RigaControllo(r.controlli[0]), u"SPF: ok — il server 127.0.0.1 può inviare per buono.test"_s);
}

// A mail server that refuses the test mail, or a password that cannot be read: the round trip is an error, and
// says why.
void TestVerifica::invioRifiutato()
{
    QVERIFY(m_smtp.start(ServerSmtp::risposta(u"mail"_s, 550)));
    VerificaMittente verifica(parametri(u"lista@buono.test"_s, true), CreaMotorePosta(Orologio()), Orologio());
    const RapportoVerifica& r = esegui(verifica);
    QCOMPARE(r.controlli[3].verdetto, Verdetto::Errore);
    QVERIFY2(r.controlli[3].frase.startsWith(u"non verificato: la mail di prova non è partita (Errore 550: "_s),
             qPrintable(r.controlli[3].frase));
    QVERIFY(r.controlli[3].frase.contains(u"Mittente non accettato"_s));

    // A password kept in a secret store that does not answer: no login tried without it.
    ParametriVerifica senzaPassword = parametri(u"lista@buono.test"_s, true);
    senzaPassword.utente = u"lista"_s;
    senzaPassword.conservazione = DovePassword::PortachiaviNonRaggiungibile;
    const qsizetype prima = m_smtp.messaggi().size();
    VerificaMittente conUtente(senzaPassword, CreaMotorePosta(Orologio()), Orologio());
    QCOMPARE(esegui(conUtente).controlli[3].frase,
             u"non verificato: la mail di prova non è partita (Errore 70: La password del server di posta è "
             u"conservata nel portachiavi del desktop, che ora non risponde. Messaggio non inviato.)."_s);
    QCOMPARE(m_smtp.messaggi().size(), prima);
}

QTEST_GUILESS_MAIN(TestVerifica)
#include "test_sendercheck_verifica.moc"
