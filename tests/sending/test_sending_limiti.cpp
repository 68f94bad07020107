#include "sending/limiti.h"
#include "store/connessione.h"
#include "store/invii/registro.h"

#include "bancoinvio.h"

#include <QRegularExpression>

#include <limits>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(LimitiInvio)
Q_DECLARE_METATYPE(std::vector<Consegna>)

namespace {

const QDateTime Mezzogiorno(QDate(2026, 12, 15), QTime(12, 0));

// E-mails of one recipient each, `secondi` before noon.
std::vector<Consegna> consegne(std::initializer_list<int> secondi, int destinatari = 1)
{
    std::vector<Consegna> c;
    for (const int s : secondi)
        c.push_back({Mezzogiorno.addSecs(-s), destinatari});
    return c;
}

} // namespace

// A send against a provider's limits, through the real engine and the test server, on a clock that runs sixty
// times faster (a minute of waiting lasts a second): temporary refusals become waits, too many recipients split
// the group, a closed connection is opened again, and the quotas hold across sends.
class TestLimiti : public QObject, protected BancoInvio
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void aperturaQuote_data();
    void aperturaQuote();
    void attesaCrescente();
    void finePrevista();
    void limiteDestinatari_data();
    void limiteDestinatari();

    void rifiutoTemporaneoDiventaAttesa();
    void limiteDelServerAlMinuto();
    void troppiDestinatariDividonoIlGruppo_data();
    void troppiDestinatariDividonoIlGruppo();
    void connessioneChiusaRiaperta();
    void annulloDuranteAttesa();
    void fermoDopoAttesaMassima();
    void quoteTraDueInviiERiavvio();

private:
    // `quanti` subscribers and one message.
    int prepara(int quanti, int gruppo);
    QStringList iscritti() const;
};

void TestLimiti::init()
{
    // A minute of the send's waits lasts a second.
    apri(Orologio::accelerato(60));
}

void TestLimiti::cleanup()
{
    chiudi();
}

int TestLimiti::prepara(int quanti, int gruppo)
{
    QStringList indirizzi;
    for (int i = 0; i < quanti; ++i)
        indirizzi << u"iscritto"_s + QString::number(i + 10) + u"@x.it"_s;
    return BancoInvio::prepara(indirizzi, gruppo);
}

QStringList TestLimiti::iscritti() const
{
    QStringList tutti;
    for (const QVariantList& r : m_db->sql(u"SELECT email FROM UTENTI ORDER BY email"_s))
        tutti << r[0].toString();
    return tutti;
}

void TestLimiti::aperturaQuote_data()
{
    QTest::addColumn<LimitiInvio>("limiti");
    QTest::addColumn<std::vector<Consegna>>("recenti");
    QTest::addColumn<int>("destinatari");
    QTest::addColumn<int>("attesaSecondi"); // from noon; the record keeps whole seconds, so one more

    LimitiInvio minuto;
    minuto.perMinuto = 2;
    QTest::newRow("nessun limite") << LimitiInvio() << consegne({1, 2, 3}) << 10 << 0;
    QTest::newRow("minuto libero") << minuto << consegne({10}) << 1 << 0;
    QTest::newRow("minuto pieno") << minuto << consegne({50, 10}) << 1 << 11;
    QTest::newRow("fuori dal minuto") << minuto << consegne({90, 70}) << 1 << 0;
    LimitiInvio ora;
    ora.perOra = 3;
    QTest::newRow("ora piena") << ora << consegne({3000, 2000, 1000}) << 1 << 601;
    LimitiInvio giorno;
    giorno.destinatariGiorno = 100;
    QTest::newRow("destinatari entro il giorno") << giorno << consegne({7200, 3600}, 40) << 20 << 0;
    // 80 of the last day and 40 more: the oldest 40 must leave first.
    QTest::newRow("destinatari oltre il giorno") << giorno << consegne({7200, 3600}, 40) << 40 << 86400 - 7200 + 1;
    LimitiInvio tutti = minuto;
    tutti.perOra = 3;
    QTest::newRow("vince il più lungo") << tutti << consegne({3000, 2000, 10}) << 1 << 601;
}

void TestLimiti::aperturaQuote()
{
    QFETCH(LimitiInvio, limiti);
    QFETCH(std::vector<Consegna>, recenti);
    QFETCH(int, destinatari);
    QFETCH(int, attesaSecondi);
    QCOMPARE(Mezzogiorno.secsTo(AperturaQuote(limiti, recenti, destinatari, Mezzogiorno)), attesaSecondi);
}

void TestLimiti::attesaCrescente()
{
    const AtteseInvio attese;
    QCOMPARE(attese.attesa(1), 60s);
    QCOMPARE(attese.attesa(2), 120s);
    QCOMPARE(attese.attesa(5), 960s);
    QCOMPARE(attese.attesa(6), 1800s); // at most half an hour
    QCOMPARE(attese.attesa(50), 1800s);
}

void TestLimiti::finePrevista()
{
    LimitiInvio limiti;
    QCOMPARE(FinePrevista(limiti, {}, 10, 99, 2000ms, Mezzogiorno), Mezzogiorno.addSecs(20));
    // 500 recipients a day in groups of 100: a group every 4.8 hours, the first at once.
    limiti.destinatariGiorno = 500;
    QCOMPARE(FinePrevista(limiti, {}, 11, 100, 2000ms, Mezzogiorno), Mezzogiorno.addSecs(10 * 17280 + 2));
    QCOMPARE(FinePrevista(limiti, {}, 0, 100, 2000ms, Mezzogiorno), Mezzogiorno);
}

void TestLimiti::limiteDestinatari_data()
{
    QTest::addColumn<QList<int>>("codici"); // the answers to the recipients, in order
    QTest::addColumn<int>("limite");

    QTest::newRow("nessun 452") << QList<int>{250, 550, 250} << std::numeric_limits<int>::max();
    QTest::newRow("dopo due accettati") << QList<int>{250, 250, 452, 452} << 2;
    QTest::newRow("un rifiutato prima conta") << QList<int>{250, 550, 250, 452} << 3;
    QTest::newRow("solo quelli prima del primo 452") << QList<int>{250, 452, 250, 452} << 1;
    QTest::newRow("mai meno di 1") << QList<int>{452, 452} << 1;
    // An address the engine put aside never reached the server.
    QTest::newRow("scartato dal motore") << QList<int>{9402, 250, 452} << 1;
}

void TestLimiti::limiteDestinatari()
{
    QFETCH(QList<int>, codici);
    QList<EsitoDestinatario> esiti;
    for (const int codice : std::as_const(codici))
        esiti.append({u"a%1@x.it"_s.arg(esiti.size()), codice, QString::number(codice) + u" prova"_s});
    QTEST(LimiteDestinatari(esiti), "limite");
}

// A 451 at the end of the data is a wait, not an error: the group goes again later, with no question.
void TestLimiti::rifiutoTemporaneoDiventaAttesa()
{
    const int id = prepara(4, 2);
    QVERIFY(avvia({u"--rinvia-messaggi"_s, u"2"_s}));
    invia(id);

    QCOMPARE(ricevuti(), iscritti());
    QCOMPARE(m_server->messaggi().size(), 2);
    const QString log = m_db->logInvio();
    QCOMPARE(log.count(u"Il server limita gli invii (451 4.3.0 Riprovare piu' tardi). Nuovo tentativo alle "_s), 2);
    QVERIFY(!log.contains(u"MotorePosta_Errore"_s));
    QVERIFY(log.contains(u"Invio effettuato a n. 4 email."_s));
    QCOMPARE(m_finestre->avvisi.size(), 2);
    QVERIFY(m_finestre->finePrevista.isValid());
    QVERIFY(!m_interazione->titoliETesti().join(u'\n').contains(u"Si desidera continuare"_s));
    QCOMPARE(RegistroInvii::Leggi(m_db->percorso, 1)->conteggi.accettati, 4);
}

// A server that takes two mails a second and answers 450 to the third: the send waits and goes on, and
// everybody gets the mail once.
void TestLimiti::limiteDelServerAlMinuto()
{
    const int id = prepara(6, 1);
    QVERIFY(avvia({u"--limite-finestra"_s, u"2"_s, u"1"_s}));
    invia(id);

    QCOMPARE(ricevuti(), iscritti());
    const QString log = m_db->logInvio();
    QVERIFY2(log.contains(u"Il server limita gli invii (450 4.7.1 Limite di invii al minuto superato). Nuovo "
                          u"tentativo alle "_s),
             qPrintable(log));
    QVERIFY(log.contains(u"Invio effettuato a n. 6 email."_s));
}

void TestLimiti::troppiDestinatariDividonoIlGruppo_data()
{
    QTest::addColumn<QStringList>("opzioni");
    QTest::addColumn<QList<int>>("appresi"); // the sizes the send learns, in order

    const QStringList limite = {u"--max-rcpt"_s, u"3"_s};
    const QStringList rifiutato = {u"--rifiuta-rcpt"_s, u"iscritto11@x.it"_s}; // the second of the first group
    QTest::newRow("limite 3") << limite << QList<int>{3};
    // As Exim: the refused second recipient counts towards the limit, and the first 452 is the fourth answer.
    QTest::newRow("limite 3, il rifiutato contato dal server")
        << limite + rifiutato + QStringList{u"--max-rcpt-con-rifiutati"_s} << QList<int>{3};
    // The refused one did not count: four before the first 452, and the next group teaches the rest.
    QTest::newRow("limite 3, il rifiutato non contato") << limite + rifiutato << QList<int>{4, 3};
}

// The server takes three recipients a mail: the rest of each group goes in the next, the groups shrink to the
// server's limit, read where its first "too many" came.
void TestLimiti::troppiDestinatariDividonoIlGruppo()
{
    QFETCH(QStringList, opzioni);
    QFETCH(QList<int>, appresi);
    const int id = prepara(8, 5);
    QVERIFY(avvia(opzioni));
    invia(id);

    const bool conRifiutato = opzioni.contains(u"--rifiuta-rcpt"_s);
    QStringList serviti = iscritti();
    if (conRifiutato)
        serviti.removeOne(u"iscritto11@x.it"_s);
    QCOMPARE(ricevuti(), serviti); // each exactly once
    for (const ServerSmtp::Messaggio& m : m_server->messaggi())
        QVERIFY(m.destinatari.size() <= 3);
    const QString log = m_db->logInvio();
    const QRegularExpression appreso(u"Il server accetta al massimo (\\d+) destinatari per email: i prossimi "
                                     u"gruppi ne avranno \\1\\."_s);
    QList<int> letti;
    for (auto i = appreso.globalMatch(log); i.hasNext();)
        letti << i.next().captured(1).toInt();
    QCOMPARE(letti, appresi);
    QCOMPARE(log.count(u"RIFIUTATA"_s), conRifiutato ? 1 : 0);
    QCOMPARE(RegistroInvii::Leggi(m_db->percorso, 1)->conteggi.accettati, serviti.size());
}

// The server closes the connection after two mails: the engine opens a new one and nobody waits.
void TestLimiti::connessioneChiusaRiaperta()
{
    const int id = prepara(6, 1);
    QVERIFY(avvia({u"--chiudi-dopo"_s, u"2"_s}));
    invia(id);

    QCOMPARE(ricevuti(), iscritti());
    QVERIFY(m_server->messaggi().last().connessione >= 3);
    QVERIFY(!m_db->logInvio().contains(u"Nuovo tentativo"_s));
    QVERIFY(m_finestre->avvisi.isEmpty());
}

// Cancel during a wait ends the send at once; the group that waited is still to send, and a resume sends it.
void TestLimiti::annulloDuranteAttesa()
{
    const int id = prepara(3, 3);
    QVERIFY(avvia({u"--rinvia-messaggi"_s, u"1000"_s}));
    m_interazione->azzera();
    m_invio->ProceduraInvio(id, ModoInvio::Nuovo);
    QTRY_VERIFY_WITH_TIMEOUT(m_invio->InAttesa(), 20000);
    m_finestre->annulla(*m_invio);
    QTRY_VERIFY_WITH_TIMEOUT(finito(), 2000); // not after the wait of a minute (a second here)
    QVERIFY(m_interazione->titoliETesti().join(u'\n').contains(u"Operazione di invio annullato"_s));
    QCOMPARE(RegistroInvii::Leggi(m_db->percorso, 1)->stato, RegistroInvii::Stato::Annullato);
    QCOMPARE(RegistroInvii::Leggi(m_db->percorso, 1)->conteggi.daInviare, 3);
    QVERIFY(!m_invio->InCorso());

    QVERIFY(avvia());
    invia(id, ModoInvio::Riprendi);
    QCOMPARE(ricevuti(), iscritti());
}

// A server that refuses for now forever: after the longest wait the send stops, nothing lost, resumable.
void TestLimiti::fermoDopoAttesaMassima()
{
    const int id = prepara(4, 2);
    m_archivio->scrivi(u"ATTESAMAX"_s, u"3"_s);
    QVERIFY(avvia({u"--rinvia-messaggi"_s, u"1000"_s}));
    m_interazione->rispondi(Risposta::Ok);
    invia(id);

    const QString testi = m_interazione->titoliETesti().join(u'\n');
    QVERIFY2(testi.contains(u"invio fermato. Si potrà riprendere"_s), qPrintable(testi));
    const auto registrato = RegistroInvii::Leggi(m_db->percorso, 1);
    QCOMPARE(registrato->stato, RegistroInvii::Stato::Fermato);
    QCOMPARE(registrato->conteggi.daInviare, 4);
    QCOMPARE(m_db->inviato(id), 0);
    QVERIFY(m_db->logInvio().count(u"Nuovo tentativo alle"_s) >= 2);

    QVERIFY(avvia());
    invia(id, ModoInvio::Riprendi);
    QCOMPARE(ricevuti(), iscritti());
}

// Two e-mails a minute, counted from the record: across two sends and a new send object, no minute holds three.
void TestLimiti::quoteTraDueInviiERiavvio()
{
    const int id = prepara(3, 1);
    m_archivio->scrivi(u"MAXMINUTO"_s, u"2"_s);
    QVERIFY(avvia());
    invia(id);
    QVERIFY(m_db->logInvio().contains(u"Limiti del fornitore: 2 email al minuto."_s));
    QVERIFY(m_db->logInvio().contains(u"Raggiunto un limite di invii del fornitore di posta. Prossimo invio alle "_s));

    nuovoInvio();
    invia(id);
    QVERIFY2(m_db->logInvio().contains(u"Raggiunto un limite di invii del fornitore di posta."_s),
             qPrintable(m_db->logInvio()));
    QCOMPARE(m_server->messaggi().size(), 6);

    Connessione connessione(m_db->percorso);
    const std::vector<Consegna> ore = RegistroInvii::Consegne(connessione, m_orologio.adesso().addDays(-1));
    QCOMPARE(ore.size(), size_t(6));
    for (size_t i = 0; i + 2 < ore.size(); ++i)
        QVERIFY2(ore[i].ora.secsTo(ore[i + 2].ora) >= 60,
                 qPrintable(ore[i].ora.toString() + u" "_s + ore[i + 2].ora.toString()));
}

QTEST_GUILESS_MAIN(TestLimiti)
#include "test_sending_limiti.moc"
