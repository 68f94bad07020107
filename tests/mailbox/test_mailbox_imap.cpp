/*
 * Runs the incoming-mail processing against a Dovecot server started for these tests, and checks
 * the IMAP parsing functions on bytes written in the tests. A run goes through elabora(), which
 * joins a new client, the test's database and a fixed clock, then returns a summary; the checks
 * afterwards read the mailbox and the tables rather than trust that summary alone. The server
 * lives as long as the test object, so mail stays in it from one test to the next and utente()
 * keeps the mailboxes apart. The database is instead made anew by init() before each test function
 * and data row. The fault tests put a proxy in front of the server and compare the final state
 * with that of an undisturbed run.
 */
#include "mailbox/cartellaimap.h"
#include "mailbox/clientimap.h"
#include "mailbox/elaborazione.h"
#include "mailbox/protocolloimap.h"

#include "databaseprova.h"
#include "dovecotprova.h"
#include "postaprova.h"
#include "proxyimap.h"

#include <QTest>

#include <curl/curl.h>

using namespace Qt::StringLiterals;

namespace {

// impostazioni() leaves the destination folder at its default, so this name has to equal that
// default, or the archive checks would look into another folder.
const QString Elaborati = u"Nembrola/Elaborati"_s;

// The mails of a folder for the runs that are cut short: five of ours, a reply and a damaged report.
const QStringList Fixture{
    u"rapporto-postfix.eml"_s, u"rimbalzo-qmail.eml"_s, u"cancellazione.eml"_s, u"cancellazione-inoltro.eml"_s,
    u"fuori-sede.eml"_s,       u"risposta.eml"_s,       u"malformato.eml"_s};

// What a run leaves: the subscribers enabled, the folder and the archive (each message's flags), and the
// record's rows ("key address kind action"); compared between a run cut short and finished later, and one that
// went straight through.
struct StatoFinale
{
    // Subscriber addresses still enabled, as IndirizziProva returns them.
    QStringList abilitati;
    // One entry for each message: "S" for a read one, an empty string for an unread one. The
    // entries do not follow the order of arrival, so they tell how many messages are in each
    // state, not which.
    QStringList cartella;
    QStringList archivio;
    QStringList righe;
    // Compares the four lists entry by entry, so their order counts too.
    bool operator==(const StatoFinale&) const = default;
};

// QCOMPARE finds this overload through the argument's namespace and uses it to print both states
// when they differ; it also frees the returned buffer, which therefore has to come from
// QTest::toString.
char* toString(const StatoFinale& s)
{
    return QTest::toString(u"abilitati: "_s + s.abilitati.join(u' ') + u"\ncartella: ["_s + s.cartella.join(u',') +
                           u"]\narchivio: ["_s + s.archivio.join(u',') + u"]\nrighe: "_s + s.righe.join(u"; "_s));
}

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
    void risposte_data();
    void risposte();
    void risposteNonValide_data();
    void risposteNonValide();
    void letturaSenzaSegnare();
    void ancheLetti();
    void guasti_data();
    void guasti();

private:
    RiepilogoPosta elabora(const ImpostazioniImap& imp, bool prova = false, int lotto = RegolePosta::Lotto,
                           std::function<void(const EsitoMail&)> registrata = {}, bool ancheLetti = false);
    ImpostazioniImap impostazioni() const;
    // Each test function reads a mailbox of its own; a data row too.
    static QString utente()
    {
        // The data tag is written in hexadecimal because tags hold spaces and accents that do not
        // belong in a user name: a tag "ab" adds "-6162". The name depends just on the running
        // function and row, so repeated calls in a test reach the same mailbox. It has no meaning
        // outside a running test.
        QString nome = QString::fromLatin1(QTest::currentTestFunction()).toLower();
        if (const char* riga = QTest::currentDataTag())
            nome += u'-' + QString::fromLatin1(QByteArray(riga).toHex());
        return nome;
    }
    QStringList abilitati() const;
    StatoFinale statoFinale(const DatabaseProva& db, const QString& utente) const;

    DovecotProva m_dovecot;
    // Replaced by init(), so a test can change subscribers without affecting the next one.
    std::unique_ptr<DatabaseProva> m_db;
    // A clock that stands still, so results do not depend on the day the tests run.
    Orologio m_orologio{[] { return QDateTime(QDate(2024, 12, 10), QTime(9, 0)); }};
};

void TestImap::initTestCase()
{
    // A failure here stops the whole class before any test function runs, with a message that says
    // what to install.
    QVERIFY2(!DovecotProva::programma().isEmpty(), "Dovecot is missing: scripts/dipendenze.sh installs it");
    QVERIFY(m_dovecot.avvia());
    // OpenSSL takes its trusted authorities from the file named here. It is set before the first
    // client connects, since impostazioni() uses the imaps address and the server's certificate
    // comes from the tests' own authority.
    qputenv("SSL_CERT_FILE", m_dovecot.autorita().toUtf8());
}

void TestImap::init()
{
    // The fixture's mails disable four of these six subscribers and leave giuseppe and altro
    // enabled. guasti() fills its reference database with the same six addresses; a change here
    // has to be made there too, or the two final states can no longer be equal.
    m_db = std::make_unique<DatabaseProva>();
    m_db->aggiungi({{u"assente@esempio.it"_s},
                    {u"vecchio@esempio.net"_s},
                    {u"mario.rossi@esempio.it"_s},
                    {u"anna@esempio.it"_s},
                    {u"giuseppe@esempio.it"_s},
                    {u"altro@esempio.net"_s}});
    InvioATutti(*m_db);
}

ImpostazioniImap TestImap::impostazioni() const
{
    // The source and destination folders keep their defaults; tests that need others change the
    // returned copy.
    ImpostazioniImap imp;
    imp.server = m_dovecot.imaps();
    imp.utente = utente();
    imp.password = DovecotProva::Password;
    return imp;
}

RiepilogoPosta TestImap::elabora(const ImpostazioniImap& imp, bool prova, int lotto,
                                 std::function<void(const EsitoMail&)> registrata, bool ancheLetti)
{
    ClientImap client(imp);
    ElaborazionePosta elaborazione(m_db->percorso, {ListaProva, {}}, m_orologio, prova, std::move(registrata), lotto);
    return ElaboraCartellaImap(client, elaborazione, {}, ancheLetti);
}

StatoFinale TestImap::statoFinale(const DatabaseProva& db, const QString& utente) const
{
    // Database and user are passed in, not taken from the test, because guasti() also reads the
    // state of its reference run. The query leaves out times and sorts by key and address, so rows
    // written in another order, or at another moment, still compare equal.
    StatoFinale s;
    s.abilitati = IndirizziProva(db, true);
    s.cartella = m_dovecot.messaggi(utente, u"INBOX"_s);
    s.archivio = m_dovecot.messaggi(utente, Elaborati);
    for (const QVariantList& r : db.sql(u"SELECT chiave, email, tipo, azione FROM POSTA ORDER BY chiave, email"_s))
        s.righe << r.at(0).toString() + u' ' + r.at(1).toString() + u' ' + r.at(2).toString() + u' ' +
                       r.at(3).toString();
    return s;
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
    // Taken before the run and compared after each one: a move keeps the sum over the user's
    // folders, while a deletion or a leftover copy would change it.
    const int totale = m_dovecot.totale(utente());

    // Eight messages are in the folder, but the one already read is not counted: 7 read = 5
    // processed + 2 left.
    const RiepilogoPosta r = elabora(impostazioni());
    QCOMPARE(TestoRiepilogo(r), u"Messaggi letti: 7; elaborati: 5; già elaborati: 0; lasciati com'erano: 2."_s);
    QCOMPARE(abilitati(), QStringList({u"altro@esempio.net"_s, u"giuseppe@esempio.it"_s}));
    // The reply and the damaged report stay unread where they were; the five processed are moved, read.
    QCOMPARE(m_dovecot.messaggi(utente(), cartella), QStringList({QString(), QString(), u"S"_s}));
    QCOMPARE(m_dovecot.messaggi(utente(), Elaborati), QStringList(5, u"S"_s));
    QCOMPARE(m_dovecot.totale(utente()), totale);

    // Unread again, by the user: known, moved back, nothing done twice.
    m_db->sql(u"UPDATE UTENTI SET abilitato = 1"_s);
    // The subscribers have just been enabled again, so a decision applied a second time would
    // bring the count below six. This run reads the two mails still unread, the reply and the
    // damaged report, and processes neither.
    const RiepilogoPosta seconda = elabora(impostazioni());
    QCOMPARE(seconda.lette, 2);
    QCOMPARE(seconda.elaborate, 0);
    QCOMPARE(abilitati().size(), 6);
    QCOMPARE(m_dovecot.totale(utente()), totale);
}

// Only marked as read, in a folder whose name has a space and an accent, over plain IMAP on the loopback.
void TestImap::soloLettiInCartellaConAccenti()
{
    // è is U+00E8, the bytes 00 E8, which give "AOg" in base64 without padding. The mails are put
    // under the encoded name while the settings below use the readable one, so the test passes
    // only if the client does the conversion.
    const QString suDisco = u"Rimbalzi &AOg-"_s; // "Rimbalzi è" in modified UTF-7
    m_dovecot.aggiungi(utente(), suDisco, MailProva(u"rapporto-postfix.eml"_s));
    m_dovecot.aggiungi(utente(), suDisco, MailProva(u"risposta.eml"_s));
    ImpostazioniImap imp = impostazioni();
    imp.server = m_dovecot.imap();
    imp.cartella = u"Rimbalzi è"_s;
    // With no destination, processed mail stays in its folder and is just marked as read.
    imp.destinazione.clear();
    const RiepilogoPosta r = elabora(imp);
    QCOMPARE(r.elaborate, 1);
    // The report arrived first and is the one now read, yet "S" comes last: the list is not in
    // order of arrival.
    QCOMPARE(m_dovecot.messaggi(utente(), suDisco), QStringList({QString(), u"S"_s}));
    QVERIFY(!abilitati().contains(u"assente@esempio.it"_s));
}

void TestImap::prova()
{
    m_dovecot.aggiungi(utente(), u"INBOX"_s, MailProva(u"cancellazione-inoltro.eml"_s));
    // The contents of the database are kept before the trial run, so that any write at all would
    // show, not just one to the tables the other tests query.
    const QByteArray prima = DatabaseProva::Contenuto(m_db->percorso);
    const RiepilogoPosta r = elabora(impostazioni(), true);
    // A trial run still counts what it would process; the message stays unread in its folder and
    // the database is unchanged.
    QCOMPARE(r.elaborate, 1);
    QCOMPARE(m_dovecot.messaggi(utente(), u"INBOX"_s), QStringList{QString()});
    QCOMPARE(DatabaseProva::Contenuto(m_db->percorso), prima);
}

void TestImap::errori_data()
{
    // An empty server or password means that errori() keeps the valid one, so a row spoils just
    // the setting it is about.
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("cartella");
    QTest::addColumn<QString>("testo");
    QTest::newRow("password errata") << QString() << u"sbagliata"_s << u"INBOX"_s
                                     << u"ha rifiutato l'utente o la password"_s;
    // Nothing is expected to listen on port 1, so the connection is refused at once and the row
    // needs no waiting.
    QTest::newRow("server spento") << u"imaps://127.0.0.1:1"_s << QString() << u"INBOX"_s
                                   << u"Impossibile collegarsi al server IMAP 127.0.0.1"_s;
    QTest::newRow("cartella mancante") << QString() << QString() << u"Manca"_s
                                       << u"La cartella \"Manca\" non esiste sul server IMAP 127.0.0.1"_s;
    // IMAP commands end at a line break, so this name sent as it is would add a DELETE command of
    // its own. It has to be refused for its characters, not looked up as a missing folder.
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
        // Reached only when the run succeeds. QFAIL records the failure and returns, so the
        // handler below is not involved.
        QFAIL("no error");
    } catch (const Errore& e) {
        // The causes share one error number; it is the text that tells them apart. The text is
        // searched for inside the description because the description may carry further details.
        QCOMPARE(e.numero(), NumeroErrore::PostaInArrivo);
        QVERIFY2(e.descrizione().contains(testo), qPrintable(e.descrizione()));
    }
}

void TestImap::nomiCartella_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QByteArray>("imap");
    QTest::newRow("ascii") << u"Nembrola/Elaborati"_s << QByteArray("Nembrola/Elaborati");
    // & opens an encoded run in modified UTF-7, so a plain one has to be written "&-".
    QTest::newRow("e commerciale") << u"A&B"_s << QByteArray("A&-B");
    QTest::newRow("accento") << u"Rimbalzi è"_s << QByteArray("Rimbalzi &AOg-");
    // Neighbouring characters share one run: U+65E5, U+672C and U+8A9E are the bytes 65 E5 67 2C
    // 8A 9E, in base64 "ZeVnLIqe", between a single & and a single -.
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
    // Without a port the scheme decides: 993 for imaps, 143 for imap, as in the localhost row.
    QTest::newRow("imaps") << u"imaps://posta.esempio.it"_s << u"1 posta.esempio.it 993 0"_s;
    // Spaces around the address and capital letters in the scheme are accepted.
    QTest::newRow("imap con porta") << u" IMAP://127.0.0.1:1143 "_s << u"0 127.0.0.1 1143 1"_s;
    QTest::newRow("localhost") << u"imap://localhost/"_s << u"0 localhost 143 1"_s;
    QTest::newRow("senza schema") << u"posta.esempio.it"_s << QString();
    // User and folder have settings of their own, so an address that also names one is refused
    // instead of having that part silently dropped.
    QTest::newRow("con utente") << u"imaps://io@posta.esempio.it"_s << QString();
    QTest::newRow("con cartella") << u"imaps://posta.esempio.it/INBOX"_s << QString();
}

void TestImap::server()
{
    QFETCH(QString, url);
    QFETCH(QString, atteso);
    const std::optional<IndirizzoImap> s = LeggiServerImap(url);
    // The fields are joined into one string, the two flags as 0 or 1, so that a single comparison
    // also covers the refused address, which gives a null string.
    QCOMPARE(s ? QString::number(s->tlsImmediato) + u' ' + s->host + u' ' + QString::number(s->porta) + u' ' +
                     QString::number(s->loopback)
               : QString(),
             atteso);
}

void TestImap::insiemi()
{
    // A reversed range means the same as the ordered one: 10:9 gives 9 and 10. The result comes
    // out in rising order.
    QCOMPARE(UidDaInsieme("1:3,7,10:9", 100), std::vector<qint64>({1, 2, 3, 7, 9, 10}));
    // The second argument limits how many UIDs the set may name, not their value: 42 is accepted
    // with a limit of 1.
    QCOMPARE(UidDaInsieme("42", 1), std::vector<qint64>{42});
    // Input may be unordered and repeated. Sorted and without the second 3 it is 1, 2, 3, 7, 9,
    // 10, and neighbours are joined into ranges.
    QCOMPARE(InsiemeUid({9, 1, 2, 3, 7, 10, 3}), QByteArray("1:3,7,9:10"));
    QCOMPARE(InsiemeUid({}), QByteArray());
    // A set no server writes, or one naming more messages than the folder holds (a whole 32-bit range would take
    // gigabytes), is refused.
    for (const char* insieme : {"x,5:,6", "", "0", "1:4294967296", " 42", "1:*"})
        QVERIFY_THROWS_EXCEPTION(ErroreProtocolloImap, UidDaInsieme(insieme, 1000));
    // The upper end is the largest 32-bit number, so it is valid as a UID; it is the count, above
    // 10000, that has to refuse the range before it is expanded.
    QVERIFY_THROWS_EXCEPTION(ErroreProtocolloImap, UidDaInsieme("1:4294967295", 10000));
}

void TestImap::erroriCurl_data()
{
    // The libcurl code travels as a plain int, which a test column can hold without registering a
    // type.
    QTest::addColumn<int>("esito");
    QTest::addColumn<QString>("dettaglio");
    QTest::addColumn<QString>("testo");
    QTest::newRow("login") << int(CURLE_LOGIN_DENIED) << u"Authentication failed"_s
                           << u"Il server IMAP posta.it ha rifiutato l'utente o la password della posta in arrivo. "
                              u"(Authentication failed)"_s;
    // Without a detail the sentence ends there, with no empty brackets after it.
    QTest::newRow("nome") << int(CURLE_COULDNT_RESOLVE_HOST) << QString()
                          << u"Il server IMAP posta.it non esiste: controllare il nome nelle impostazioni."_s;
    QTest::newRow("starttls") << int(CURLE_USE_SSL_FAILED) << QString()
                              << u"Il server IMAP posta.it non offre una connessione protetta (STARTTLS): usare "
                                 u"imaps:// o un altro server."_s;
    QTest::newRow("certificato") << int(CURLE_PEER_FAILED_VERIFICATION) << QString()
                                 << u"Il certificato del server IMAP posta.it non è valido: la connessione non è "
                                    u"sicura."_s;
    // A code with no sentence of its own gets the general one, and libcurl's detail in brackets is
    // then what tells the user more.
    QTest::newRow("altro") << int(CURLE_RECV_ERROR) << u"Connection reset"_s
                           << u"Errore nella comunicazione con il server IMAP posta.it. (Connection reset)"_s;
}

void TestImap::erroriCurl()
{
    QFETCH(int, esito);
    QFETCH(QString, dettaglio);
    QFETCH(QString, testo);
    const Errore e = ErroreImap(esito, u"posta.it"_s, dettaglio);
    QCOMPARE(e.numero(), NumeroErrore::PostaInArrivo);
    QCOMPARE(e.descrizione(), testo);
}

// The server's bytes in pieces of any size give the same whole responses, literals inside them.
void TestImap::risposte_data()
{
    QTest::addColumn<QByteArray>("byte");
    QTest::addColumn<QStringList>("attese"); // "tag|text", "*|text" or "+|text"
    QTest::newRow("etichettata e non") << QByteArray(
                                              "* 3 EXISTS\r\n* OK [UIDVALIDITY 17] UIDs valid\r\nN1 OK fatto\r\n")
                                       << QStringList{u"*|3 EXISTS"_s, u"*|OK [UIDVALIDITY 17] UIDs valid"_s,
                                                      u"N1|OK fatto"_s};
    // The literal is 13 bytes: "riga" and its line end are 6, "{3}" and its line end 5, "x" and a
    // line feed 2. The {3} inside is content, so a reader that looked for counts there would
    // swallow the closing bracket and the next response.
    QTest::newRow("letterale") << QByteArray("* 1 FETCH (UID 9 BODY[] {13}\r\nriga\r\n{3}\r\nx\n)\r\nN2 OK\r\n")
                               << QStringList{u"*|1 FETCH (UID 9 BODY[] {13}\r\nriga\r\n{3}\r\nx\n)"_s, u"N2|OK"_s};
    // A count of zero is still a literal: the response goes on after no bytes and ends at the
    // following line end. The last line ends with a bare line feed, which is accepted too.
    QTest::newRow("due letterali") << QByteArray("* LIST () \"/\" {1}\r\na\r\n* LIST () \"/\" {0}\r\n\r\nN3 OK\n")
                                   << QStringList{u"*|LIST () \"/\" {1}\r\na"_s, u"*|LIST () \"/\" {0}\r\n"_s,
                                                  u"N3|OK"_s};
    // A continuation has an empty text whether or not a space follows the plus sign.
    QTest::newRow("continuazione") << QByteArray("+ \r\n+\r\n") << QStringList{u"+|"_s, u"+|"_s};
}

void TestImap::risposte()
{
    QFETCH(QByteArray, byte);
    QFETCH(QStringList, attese);
    // One byte at a time splits every line end and every literal count; 4096 is more than any row
    // holds, so the whole input arrives at once.
    for (const int pezzo : {1, 2, 7, 4096}) {
        LettoreImap lettore;
        QStringList lette;
        for (qsizetype i = 0; i < byte.size(); i += pezzo) {
            lettore.aggiungi(QByteArrayView(byte).sliced(i, std::min<qsizetype>(pezzo, byte.size() - i)));
            // Emptied after each piece, because one piece can complete several responses. An empty
            // result means that more bytes are needed, not that the input is wrong.
            while (const std::optional<RispostaImap> r = lettore.prossima()) {
                const QString inizio = r->genere == RispostaImap::Genere::Etichettata
                                           ? QString::fromLatin1(r->etichetta)
                                       : r->genere == RispostaImap::Genere::Continuazione ? u"+"_s
                                                                                          : u"*"_s;
                lette << inizio + u'|' + QString::fromLatin1(r->testo);
            }
        }
        QCOMPARE(lette, attese);
        // Nothing may be left half read, or a connection closed at this point would be reported as
        // cut in the middle of a response.
        QVERIFY(!lettore.inSospeso());
    }
    // The parts the incoming mail needs.
    const std::optional<MessaggioImap> m = LeggiMessaggioImap("1 FETCH (FLAGS (\\Seen) UID 9 BODY[] {5}\r\nciao\n)");
    QVERIFY(m);
    // Found although FLAGS comes before it: the items of a FETCH are looked up by name, not by
    // position.
    QCOMPARE(m->uid, qint64(9));
    QCOMPARE(m->testo, QByteArray("ciao\n"));
    // The body may also come as a quoted string, whose backslash escapes are removed, and with an
    // origin after the brackets.
    QCOMPARE(LeggiMessaggioImap("1 FETCH (UID 9 BODY[]<0> \"a\\\"b\")")->testo, QByteArray("a\"b"));
    // A FETCH that only tells flags has no body and is not a message to read.
    QVERIFY(!LeggiMessaggioImap("2 FETCH (FLAGS (\\Seen) UID 4)"));
    // This value is above 2147483647, so it would not fit a signed 32-bit integer.
    QCOMPARE(CodiceNumericoImap("OK [UIDVALIDITY 3857529045] UIDs valid", "UIDVALIDITY"), qint64(3857529045));
    QCOMPARE(NumeroPrimaDi("18 EXISTS", "EXISTS"), qint64(18));
    // Three UIDs under a limit of 10; that 12 is greater than 10 does not matter.
    QCOMPARE(*UidRicerca("SEARCH 4 9 12", 10), std::vector<qint64>({4, 9, 12}));
    QCOMPARE(*UidRicerca("ESEARCH (TAG \"N3\") UID ALL 4,9:11", 10), std::vector<qint64>({4, 9, 10, 11}));
    // A search that found nothing gives an empty list, while a response that is no search result
    // gives no list at all. Callers need the difference to know whether the answer has arrived.
    QVERIFY(UidRicerca("ESEARCH (TAG \"N3\") UID", 10)->empty());
    QVERIFY(!UidRicerca("3 EXISTS", 10));
}

// What no server writes is an error at once, never a guess.
void TestImap::risposteNonValide_data()
{
    QTest::addColumn<QByteArray>("byte");
    QTest::addColumn<QByteArray>("motivo");
    QTest::newRow("spazzatura") << QByteArray("\x16\x03\x01 garbage\r\n") << QByteArray("risposta senza etichetta");
    QTest::newRow("senza etichetta") << QByteArray("ciao\r\n") << QByteArray("risposta senza etichetta");
    // The length is given because the constructor would otherwise stop at the zero byte. It is 10:
    // six characters, the zero, "b" and the line end.
    QTest::newRow("byte nullo") << QByteArray("* OK a\0b\r\n", 10) << QByteArray("byte nullo in una riga");
    // No content follows, so the count alone has to be refused; a reader that waited for the bytes
    // would hang or reserve memory for them.
    QTest::newRow("letterale enorme") << QByteArray("* 1 FETCH (BODY[] {999999999999}\r\n")
                                      << QByteArray("letterale troppo grande");
    // The three announced bytes are there and the literal is complete; it is the list around it
    // that the line end leaves open.
    QTest::newRow("FETCH rotto") << QByteArray("* 1 FETCH (UID 9 BODY[] {3}\r\nabc\r\n")
                                 << QByteArray("lista non chiusa");
    QTest::newRow("UID non valido") << QByteArray("* 1 FETCH (UID -4 BODY[] NIL)\r\n") << QByteArray("UID non valido");
    // risposteNonValide() passes a limit of 10, far below the range named here.
    QTest::newRow("ESEARCH oltre la cartella")
        << QByteArray("* ESEARCH UID ALL 1:4294967295\r\n") << QByteArray("più UID che messaggi nella cartella");
    // Forty open brackets have to be refused for their depth, before the missing closing ones are
    // noticed, so that a response cannot use up the stack.
    QTest::newRow("liste troppo annidate") << QByteArray("* 1 FETCH (UID 1 X " + QByteArray(40, '(') + ")\r\n")
                                           << QByteArray("liste annidate troppo a fondo");
}

void TestImap::risposteNonValide()
{
    QFETCH(QByteArray, byte);
    QFETCH(QByteArray, motivo);
    try {
        // Reader and parsers share one try because some rows fail while the bytes are split into
        // responses and others only when a response is interpreted.
        LettoreImap lettore;
        lettore.aggiungi(byte);
        while (const std::optional<RispostaImap> r = lettore.prossima()) {
            // Both parsers see each response and their results are dropped: one that does not
            // concern them gives an empty result, so what counts here is just the exception.
            LeggiMessaggioImap(r->testo);
            UidRicerca(r->testo, 10);
        }
        QFAIL("accepted");
    } catch (const ErroreProtocolloImap& e) {
        QCOMPARE(e.motivo, motivo);
    }
}

// Reading a message leaves it unread: a run stopped between two messages leaves the rest as it found them.
void TestImap::letturaSenzaSegnare()
{
    for (const QString& nome : Fixture)
        m_dovecot.aggiungi(utente(), u"INBOX"_s, MailProva(nome));
    // Built by hand because elabora() passes no observer.
    ClientImap client(impostazioni());
    ElaborazionePosta elaborazione(m_db->percorso, {ListaProva, {}}, m_orologio, false);
    int lette = 0;
    OsservatorePosta osservatore;
    // Answers no for the first three questions and yes for the fourth, so three messages are read.
    // The counter goes on rising and a fifth question would get a no again: the run has to stop at
    // the first yes.
    osservatore.annullata = [&lette] { return lette++ == 3; };
    const RiepilogoPosta r = ElaboraCartellaImap(client, elaborazione, osservatore);
    QCOMPARE(r.lette, 3);
    QCOMPARE(m_dovecot.messaggi(utente(), Elaborati), QStringList(3, u"S"_s));
    // Four of the seven remain, and two of them are ours: they must still be unread, or the next
    // run would pass over them.
    QCOMPARE(m_dovecot.messaggi(utente(), u"INBOX"_s), QStringList(4, QString()));
}

// A message an earlier version left read without processing it is found again by a run that also reads the
// read ones, once; a read message that is not ours stays as it is.
void TestImap::ancheLetti()
{
    m_dovecot.aggiungi(utente(), u"INBOX"_s, MailProva(u"rapporto-postfix.eml"_s), true);
    m_dovecot.aggiungi(utente(), u"INBOX"_s, MailProva(u"risposta.eml"_s), true);
    m_dovecot.aggiungi(utente(), u"INBOX"_s, MailProva(u"cancellazione.eml"_s));
    // Just the unread request is processed. The report was already read, which is why its address
    // is still enabled on the next line.
    QCOMPARE(elabora(impostazioni()).elaborate, 1);
    QVERIFY(abilitati().contains(u"assente@esempio.it"_s));
    // The last argument makes the run look at read mails too: the report is processed and
    // archived, the reply is left. The request is already in the archive folder, so it is not met
    // again.
    const RiepilogoPosta r = elabora(impostazioni(), false, RegolePosta::Lotto, {}, true);
    QCOMPARE(TestoRiepilogo(r), u"Messaggi letti: 2; elaborati: 1; già elaborati: 0; lasciati com'erano: 1."_s);
    QVERIFY(!abilitati().contains(u"assente@esempio.it"_s));
    QCOMPARE(m_dovecot.messaggi(utente(), u"INBOX"_s), QStringList{u"S"_s});
    QCOMPARE(m_dovecot.messaggi(utente(), Elaborati), QStringList(2, u"S"_s));
}

// The faults of a server, on the way to the tests' Dovecot (a proxy does those Dovecot cannot do on cue), in a
// run of batches of two: a clear Italian error; nothing lost (no message deleted, none left read but not in
// the record, every decision told stored); and running again reaches the state of a run that went straight.
void TestImap::guasti_data()
{
    QTest::addColumn<QString>("guasto");
    QTest::addColumn<QString>("comando");
    // Which occurrence of the command sets off the fault, so that it strikes after some mails have
    // already been handled.
    QTest::addColumn<int>("volta");
    QTest::addColumn<QString>("errore");
    const QString chiusa = u"Il server IMAP 127.0.0.1 ha chiuso la connessione."_s;
    QTest::newRow("ucciso durante la ricerca") << u"uccidi"_s << u"UID SEARCH"_s << 1 << chiusa;
    QTest::newRow("ucciso tra gli scaricamenti") << u"uccidi"_s << u"UID FETCH"_s << 4 << chiusa;
    QTest::newRow("ucciso durante gli spostamenti") << u"uccidi"_s << u"UID MOVE"_s << 2 << chiusa;
    QTest::newRow("connessione azzerata")
        << u"azzera"_s << u"UID FETCH"_s << 3 << u"La connessione con il server IMAP 127.0.0.1 si è interrotta"_s;
    // The one second comes from the silence limit that guasti() sets; the two have to be changed
    // together.
    QTest::newRow("server muto") << u"muto"_s << u"UID FETCH"_s << 2
                                 << u"Il server IMAP 127.0.0.1 non risponde da 1 secondo."_s;
    // The bytes received are quoted with the unprintable ones escaped, so the message can be shown
    // and logged.
    QTest::newRow("risposta spazzatura") << u"spazzatura"_s << u"UID FETCH"_s << 5
                                         << u"Il server IMAP 127.0.0.1 ha mandato una risposta non valida "
                                            u"(risposta senza etichetta: \"\\x16\\x03\\x01\\xFE garbage \\xFF\")."_s;
    // Closing inside a literal has its own message, different from the one for a connection closed
    // between responses.
    QTest::newRow("letterale corto") << u"letterale"_s << u"UID FETCH"_s << 3
                                     << u"Il server IMAP 127.0.0.1 ha chiuso la connessione a metà di una risposta."_s;
}

void TestImap::guasti()
{
    QFETCH(QString, guasto);
    QFETCH(QString, comando);
    QFETCH(int, volta);
    QFETCH(QString, errore);
    // Small, so that five processed mails need more than one batch and a fault can find some
    // stored and others not.
    constexpr int Lotto = 2;

    // The same folder and list, straight through.
    const QString riferimento = utente() + u"-r"_s;
    for (const QString& nome : Fixture)
        m_dovecot.aggiungi(riferimento, u"INBOX"_s, MailProva(nome));
    DatabaseProva dbRiferimento;
    dbRiferimento.aggiungi({{u"assente@esempio.it"_s},
                            {u"vecchio@esempio.net"_s},
                            {u"mario.rossi@esempio.it"_s},
                            {u"anna@esempio.it"_s},
                            {u"giuseppe@esempio.it"_s},
                            {u"altro@esempio.net"_s}});
    InvioATutti(dbRiferimento);
    {
        // The block ends the client and the processing before the reference state is read.
        ImpostazioniImap imp = impostazioni();
        imp.utente = riferimento;
        ClientImap client(imp);
        ElaborazionePosta elaborazione(dbRiferimento.percorso, {ListaProva, {}}, m_orologio, false, {}, Lotto);
        ElaboraCartellaImap(client, elaborazione, {});
    }
    const StatoFinale atteso = statoFinale(dbRiferimento, riferimento);
    // Checks the reference itself: had it archived nothing, a second run that did nothing either
    // would compare equal and prove nothing.
    QCOMPARE(atteso.archivio.size(), 5);

    for (const QString& nome : Fixture)
        m_dovecot.aggiungi(utente(), u"INBOX"_s, MailProva(nome));
    ProxyImap proxy;
    QVERIFY(proxy.avvia(m_dovecot, guasto, comando, volta));
    ImpostazioniImap attraverso = impostazioni();
    attraverso.server = proxy.indirizzo();
    // Short, so that the row with the mute server ends after a second instead of the default wait.
    attraverso.silenzio = std::chrono::milliseconds(1000);
    int righeDette = 0;
    try {
        // Counts the rows as they are announced, up to the moment of the fault. A mail can give
        // more than one row, so the rows are added up, not the mails.
        elabora(attraverso, false, Lotto, [&righeDette](const EsitoMail& e) { righeDette += int(e.righe.size()); });
        QFAIL("no error");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), NumeroErrore::PostaInArrivo);
        // Start and end are checked separately because the detail between them may vary.
        QVERIFY2(e.descrizione().startsWith(errore), qPrintable(e.descrizione()));
        QVERIFY2(e.descrizione().endsWith(u"il resto sarà letto alla prossima elaborazione."_s),
                 qPrintable(e.descrizione()));
    }
    // These rows stop Dovecot itself, not just the connection, so it has to be up again before the
    // direct runs below.
    if (guasto == u"uccidi"_s)
        QVERIFY(m_dovecot.riavvia());
    // Every decision told is stored; nothing deleted; a message read in the folder is one still to archive.
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM POSTA"_s)[0][0].toInt(), righeDette);
    QCOMPARE(m_dovecot.totale(utente()), Fixture.size());
    // A read mail would not be found by an ordinary run, so each one left in the folder needs an
    // entry that still asks for it to be archived. There may be more entries than read mails,
    // since a fault can come before the marking.
    const qsizetype letti = m_dovecot.messaggi(utente(), u"INBOX"_s).count(u"S"_s);
    QVERIFY(letti <= m_db->sql(u"SELECT count(*) FROM DAARCHIVIARE"_s)[0][0].toInt());

    // Goes straight to the server, without the proxy, and completes what the fault left undone.
    // The run after it must find nothing of ours.
    elabora(impostazioni(), false, Lotto);
    const RiepilogoPosta ultima = elabora(impostazioni(), false, Lotto);
    QCOMPARE(ultima.elaborate + ultima.giaElaborate, 0);
    QCOMPARE(statoFinale(*m_db, utente()), atteso);
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM DAARCHIVIARE"_s)[0][0].toInt(), 0);
}

// Needs no display: the application object is a QCoreApplication. The include that follows brings
// in the meta-object code, needed because the class is declared in a .cpp.
QTEST_GUILESS_MAIN(TestImap)
#include "test_mailbox_imap.moc"
