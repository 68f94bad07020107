#include "mailbox/cartellaimap.h"
#include "mailbox/clientimap.h"
#include "mailbox/elaborazione.h"

#include "databaseprova.h"
#include "dovecotprova.h"
#include "postaprova.h"

#include <QTest>

#include <curl/curl.h>

using namespace Qt::StringLiterals;

namespace {

const QString Elaborati = u"Nembrola/Elaborati"_s;

} // namespace

// The incoming mail read from a real IMAP server: what is moved, marked or left, that nothing is deleted, that
// a second run does nothing new, and the errors of a server that cannot be used.
class TestImap : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void elaboraEArchivia();
    void soloLettiInCartellaConAccenti();
    void prova();
    void errori_data();
    void errori();
    void nomiCartella_data();
    void nomiCartella();
    void server_data();
    void server();
    void insiemi();
    void erroriCurl_data();
    void erroriCurl();

private:
    RiepilogoPosta elabora(const ImpostazioniImap& imp, bool prova = false);
    ImpostazioniImap impostazioni() const;
    // Each test function reads a mailbox of its own.
    static QString utente() { return QString::fromLatin1(QTest::currentTestFunction()).toLower(); }
    QStringList abilitati() const;

    DovecotProva m_dovecot;
    std::unique_ptr<DatabaseProva> m_db;
    Orologio m_orologio{[] { return QDateTime(QDate(2024, 12, 10), QTime(9, 0)); }};
};

void TestImap::initTestCase()
{
    QVERIFY2(!DovecotProva::programma().isEmpty(), "Dovecot is missing: scripts/dipendenze.sh installs it");
    QVERIFY(m_dovecot.avvia());
    qputenv("SSL_CERT_FILE", m_dovecot.autorita().toUtf8());
}

void TestImap::init()
{
    m_db = std::make_unique<DatabaseProva>();
    m_db->aggiungi({{u"assente@esempio.it"_s},
                    {u"vecchio@esempio.net"_s},
                    {u"mario.rossi@esempio.it"_s},
                    {u"anna@esempio.it"_s},
                    {u"giuseppe@esempio.it"_s},
                    {u"altro@esempio.net"_s}});
}

ImpostazioniImap TestImap::impostazioni() const
{
    ImpostazioniImap imp;
    imp.server = m_dovecot.imaps();
    imp.utente = utente();
    imp.password = DovecotProva::Password;
    return imp;
}

RiepilogoPosta TestImap::elabora(const ImpostazioniImap& imp, bool prova)
{
    ClientImap client(imp);
    ElaborazionePosta elaborazione(m_db->percorso, ListaProva, m_orologio, prova);
    return ElaboraCartellaImap(client, elaborazione, prova, {});
}

QStringList TestImap::abilitati() const
{
    return IndirizziProva(*m_db, true);
}

void TestImap::elaboraEArchivia()
{
    const QString cartella = u"INBOX"_s;
    for (const QString& nome :
         {u"rapporto-postfix.eml"_s, u"rimbalzo-qmail.eml"_s, u"cancellazione.eml"_s, u"cancellazione-inoltro.eml"_s,
          u"fuori-sede.eml"_s, u"risposta.eml"_s, u"malformato.eml"_s})
        m_dovecot.aggiungi(utente(), cartella, MailProva(nome));
    // Read already by the user: not looked at, even though it is a request.
    m_dovecot.aggiungi(utente(), cartella, MailProva(u"cancellazione.eml"_s).replace("richiesta-1", "letta"), true);
    const int totale = m_dovecot.totale(utente());

    const RiepilogoPosta r = elabora(impostazioni());
    QCOMPARE(TestoRiepilogo(r), u"Messaggi letti: 7; elaborati: 5; già elaborati: 0; lasciati com'erano: 2."_s);
    QCOMPARE(abilitati(), QStringList({u"altro@esempio.net"_s, u"giuseppe@esempio.it"_s}));
    // The reply and the damaged report stay unread where they were; the five processed are moved, read.
    QCOMPARE(m_dovecot.messaggi(utente(), cartella), QStringList({QString(), QString(), u"S"_s}));
    QCOMPARE(m_dovecot.messaggi(utente(), Elaborati), QStringList(5, u"S"_s));
    QCOMPARE(m_dovecot.totale(utente()), totale);

    // Unread again, by the user: known, moved back, nothing done twice.
    m_db->sql(u"UPDATE UTENTI SET abilitato = 1"_s);
    const RiepilogoPosta seconda = elabora(impostazioni());
    QCOMPARE(seconda.lette, 2);
    QCOMPARE(seconda.elaborate, 0);
    QCOMPARE(abilitati().size(), 6);
    QCOMPARE(m_dovecot.totale(utente()), totale);
}

// Only marked as read, in a folder whose name has a space and an accent, over plain IMAP on the loopback.
void TestImap::soloLettiInCartellaConAccenti()
{
    const QString suDisco = u"Rimbalzi &AOg-"_s; // "Rimbalzi è" in modified UTF-7
    m_dovecot.aggiungi(utente(), suDisco, MailProva(u"rapporto-postfix.eml"_s));
    m_dovecot.aggiungi(utente(), suDisco, MailProva(u"risposta.eml"_s));
    ImpostazioniImap imp = impostazioni();
    imp.server = m_dovecot.imap();
    imp.cartella = u"Rimbalzi è"_s;
    imp.destinazione.clear();
    const RiepilogoPosta r = elabora(imp);
    QCOMPARE(r.elaborate, 1);
    QCOMPARE(m_dovecot.messaggi(utente(), suDisco), QStringList({QString(), u"S"_s}));
    QVERIFY(!abilitati().contains(u"assente@esempio.it"_s));
}

void TestImap::prova()
{
    m_dovecot.aggiungi(utente(), u"INBOX"_s, MailProva(u"cancellazione-inoltro.eml"_s));
    const QByteArray prima = DatabaseProva::Contenuto(m_db->percorso);
    const RiepilogoPosta r = elabora(impostazioni(), true);
    QCOMPARE(r.elaborate, 1);
    QCOMPARE(m_dovecot.messaggi(utente(), u"INBOX"_s), QStringList{QString()});
    QCOMPARE(DatabaseProva::Contenuto(m_db->percorso), prima);
}

void TestImap::errori_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("cartella");
    QTest::addColumn<QString>("testo");
    QTest::newRow("password errata") << QString() << u"sbagliata"_s << u"INBOX"_s
                                     << u"ha rifiutato l'utente o la password"_s;
    QTest::newRow("server spento") << u"imaps://127.0.0.1:1"_s << QString() << u"INBOX"_s
                                   << u"Impossibile collegarsi al server IMAP 127.0.0.1"_s;
    QTest::newRow("cartella mancante") << QString() << QString() << u"Manca"_s
                                       << u"La cartella \"Manca\" non esiste sul server IMAP 127.0.0.1"_s;
    QTest::newRow("cartella con a capo") << QString() << QString() << u"INBOX\r\nA1 DELETE INBOX"_s
                                         << u"contiene caratteri non ammessi"_s;
    QTest::newRow("indirizzo non valido")
        << u"http://127.0.0.1"_s << QString() << u"INBOX"_s << u"non è valido: scrivere imaps://server"_s;
}

void TestImap::errori()
{
    QFETCH(QString, server);
    QFETCH(QString, password);
    QFETCH(QString, cartella);
    QFETCH(QString, testo);
    ImpostazioniImap imp = impostazioni();
    if (!server.isEmpty())
        imp.server = server;
    if (!password.isEmpty())
        imp.password = password;
    imp.cartella = cartella;
    try {
        elabora(imp);
        QFAIL("no error");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), NumeroErrore::PostaInArrivo);
        QVERIFY2(e.descrizione().contains(testo), qPrintable(e.descrizione()));
    }
}

void TestImap::nomiCartella_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QByteArray>("imap");
    QTest::newRow("ascii") << u"Nembrola/Elaborati"_s << QByteArray("Nembrola/Elaborati");
    QTest::newRow("e commerciale") << u"A&B"_s << QByteArray("A&-B");
    QTest::newRow("accento") << u"Rimbalzi è"_s << QByteArray("Rimbalzi &AOg-");
    QTest::newRow("più caratteri") << u"日本語"_s << QByteArray("&ZeVnLIqe-");
}

void TestImap::nomiCartella()
{
    QFETCH(QString, nome);
    QFETCH(QByteArray, imap);
    QCOMPARE(NomeCartellaImap(nome), imap);
}

void TestImap::server_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("atteso"); // "tls host porta loopback", empty when refused
    QTest::newRow("imaps") << u"imaps://posta.esempio.it"_s << u"1 posta.esempio.it 993 0"_s;
    QTest::newRow("imap con porta") << u" IMAP://127.0.0.1:1143 "_s << u"0 127.0.0.1 1143 1"_s;
    QTest::newRow("localhost") << u"imap://localhost/"_s << u"0 localhost 143 1"_s;
    QTest::newRow("senza schema") << u"posta.esempio.it"_s << QString();
    QTest::newRow("con utente") << u"imaps://io@posta.esempio.it"_s << QString();
    QTest::newRow("con cartella") << u"imaps://posta.esempio.it/INBOX"_s << QString();
}

void TestImap::server()
{
    QFETCH(QString, url);
    QFETCH(QString, atteso);
    const std::optional<IndirizzoImap> s = LeggiServerImap(url);
    QCOMPARE(s ? QString::number(s->tlsImmediato) + u' ' + s->host + u' ' + QString::number(s->porta) + u' ' +
                     QString::number(s->loopback)
               : QString(),
             atteso);
}

void TestImap::insiemi()
{
    QCOMPARE(UidDaInsieme("1:3,7,10:9"), std::vector<qint64>({1, 2, 3, 7, 9, 10}));
    QCOMPARE(UidDaInsieme(" 42\r"), std::vector<qint64>{42});
    QCOMPARE(UidDaInsieme("x,5:,6"), std::vector<qint64>{6});
    QVERIFY(UidDaInsieme("").empty());
    QCOMPARE(InsiemeUid({9, 1, 2, 3, 7, 10, 3}), QByteArray("1:3,7,9:10"));
    QCOMPARE(InsiemeUid({}), QByteArray());
}

void TestImap::erroriCurl_data()
{
    QTest::addColumn<int>("esito");
    QTest::addColumn<QString>("dettaglio");
    QTest::addColumn<QString>("testo");
    QTest::newRow("login") << int(CURLE_LOGIN_DENIED) << u"Authentication failed"_s
                           << u"Il server IMAP posta.it ha rifiutato l'utente o la password della posta in arrivo. "
                              u"(Authentication failed)"_s;
    QTest::newRow("select") << int(CURLE_LOGIN_DENIED) << u"Select failed"_s
                            << u"La cartella \"Rimbalzi è\" non esiste sul server IMAP posta.it: controllare il nome "
                               u"nelle impostazioni. (Select failed)"_s;
    QTest::newRow("nome") << int(CURLE_COULDNT_RESOLVE_HOST) << QString()
                          << u"Il server IMAP posta.it non esiste: controllare il nome nelle impostazioni."_s;
    QTest::newRow("starttls") << int(CURLE_USE_SSL_FAILED) << QString()
                              << u"Il server IMAP posta.it non offre una connessione protetta (STARTTLS): usare "
                                 u"imaps:// o un altro server."_s;
    QTest::newRow("certificato") << int(CURLE_PEER_FAILED_VERIFICATION) << QString()
                                 << u"Il certificato del server IMAP posta.it non è valido: la connessione non è "
                                    u"sicura."_s;
    QTest::newRow("altro") << int(CURLE_RECV_ERROR) << u"Connection reset"_s
                           << u"Errore nella comunicazione con il server IMAP posta.it. (Connection reset)"_s;
}

void TestImap::erroriCurl()
{
    QFETCH(int, esito);
    QFETCH(QString, dettaglio);
    QFETCH(QString, testo);
    const Errore e = ErroreImap(esito, u"posta.it"_s, u"Rimbalzi è"_s, dettaglio);
    QCOMPARE(e.numero(), NumeroErrore::PostaInArrivo);
    QCOMPARE(e.descrizione(), testo);
}

QTEST_GUILESS_MAIN(TestImap)
#include "test_mailbox_imap.moc"
