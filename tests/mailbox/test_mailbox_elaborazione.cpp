/*
 * Feeds raw incoming mails to ElaborazionePosta over a real database and checks both the decisions
 * returned and what the database holds afterwards. The helpers at the top build bounces,
 * complaints and leave requests as bytes; most bounce tests then record a send, because a bounce
 * acts only on someone that send reached. The usual path is elaboraUna, which processes one mail
 * and commits it, followed by disabilitati, which reads the result back. Batch tests drive
 * ElaborazionePosta directly, since there the moment of the commit is what matters. The last tests
 * check the text readers and the reading of mail files without going through ElaborazionePosta.
 */
#include "mailbox/classificazione.h"
#include "mailbox/elaborazione.h"
#include "mailbox/postaelaborata.h"
#include "mailbox/sorgenti.h"

#include "store/invii/registro.h"
#include "store/moddatabase.h"
#include "store/tokenuscita.h"

#include "util/errore.h"

#include "databaseprova.h"
#include "postaprova.h"

#include <QTest>

using namespace Qt::StringLiterals;
using PostaElaborata::Azione;
using PostaElaborata::Tipo;

namespace {

// The clock of each test stands still here, so ages are fixed: the default send of InvioProva,
// ended on 9 December at 08:00, is 25 hours old, and one of 1 October is 70 days old, beyond the
// 30-day limit for bounces.
const QDateTime Adesso(QDate(2024, 12, 10), QTime(9, 0), Qt::UTC);

// A delivery report for one recipient, quoting nothing.
QByteArray rapporto(const QString& id, const QString& email, const QString& azione, const QString& stato)
{
    // The _s after the last piece applies to the whole run of adjacent literals, so a + put
    // between two pieces would leave the first without it. The `id` becomes the Message-ID, which
    // lets a test send several distinct reports about one address. The text ends with "--B--" and
    // a line end, seven bytes that allegatoGrande cuts off to add another part.
    return (u"From: MAILER-DAEMON@mx.esempio.it\r\nTo: lista@nembrola.example\r\nSubject: Delayed Mail\r\n"
            u"Message-ID: <"_s +
            id +
            u">\r\nMIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=B\r\n"
            u"\r\n--B\r\nContent-Type: text/plain\r\n\r\nRitardo.\r\n--B\r\nContent-Type: "
            u"message/delivery-status\r\n\r\n"
            u"Reporting-MTA: dns; mx.esempio.it\r\n\r\nFinal-Recipient: rfc822; "_s +
            email + u"\r\nAction: "_s + azione + u"\r\nStatus: "_s + stato + u"\r\n\r\n--B--\r\n"_s)
        .toUtf8();
}

// A delivery report of one failed recipient that quotes the headers of our e-mail `citata` (none when empty).
QByteArray dsn(const QString& email, const QString& stato, const QString& citata)
{
    // The Message-ID is made of all three arguments, so reports that differ in any of them are
    // different mails. The part with the quoted headers is there even when `citata` is empty; it
    // then holds only a From line, which identifies no send.
    return (u"From: MAILER-DAEMON@mx.esempio.it\r\nTo: lista@nembrola.example\r\nSubject: Undelivered\r\n"
            u"Message-ID: <"_s +
            email + stato + citata +
            u"@mx>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=delivery-status; "
            u"boundary=B\r\n\r\n--B\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx\r\n\r\n"
            u"Final-Recipient: rfc822; "_s +
            email + u"\r\nAction: failed\r\nStatus: "_s + stato +
            u"\r\n\r\n--B\r\nContent-Type: text/rfc822-headers\r\n\r\nFrom: lista@nembrola.example\r\n"_s +
            (citata.isEmpty() ? QString() : u"Message-ID: <"_s + citata + u">\r\n"_s) + u"\r\n--B--\r\n"_s)
        .toUtf8();
}

// A plain bounce of the qmail kind for vecchio@esempio.net, then `copia`: the quoted original, however introduced.
QByteArray rimbalzoSemplice(const QString& copia)
{
    return (u"From: MAILER-DAEMON@vecchio.esempio.net\r\nTo: lista@nembrola.example\r\nSubject: failure notice\r\n"
            u"Message-ID: <s1@vecchio.esempio.net>\r\n\r\nThe mail system could not deliver your message to:\r\n\r\n"
            u"<vecchio@esempio.net>: 550 5.1.1 no such user\r\n\r\n"_s +
            copia)
        .toUtf8();
}

// A request to leave from mario.rossi@esempio.it, with these headers before the others.
QByteArray richiesta(const QString& intestazioni, const QString& oggetto = u"unsubscribe"_s,
                     const QString& testo = u"Grazie."_s)
{
    // A null `oggetto` leaves the Subject line out, while an empty one that is not null writes a
    // Subject with nothing in it; richiestaNelTesto needs both. Text passed in `intestazioni` must
    // end each header with its own "\r\n", because the From line follows it directly.
    return (intestazioni + u"From: Mario Rossi <mario.rossi@esempio.it>\r\nTo: lista@nembrola.example\r\n"_s +
            (oggetto.isNull() ? QString() : u"Subject: "_s + oggetto + u"\r\n"_s) +
            u"Message-ID: <q1@esempio.it>\r\n\r\n"_s + testo + u"\r\n"_s)
        .toUtf8();
}

// A plain bounce as a server writes it: its own text, then whatever it quotes. CRLF line ends; `oggetto` as it goes
// in the header (encoded words and all).
QByteArray rimbalzo(const QString& mittente, const QString& oggetto, const QString& testo)
{
    // `testo` must use bare "\n": the replacement would turn an existing "\r\n" into "\r\r\n". The
    // body is declared as 8bit UTF-8, so accented words and addresses reach the reader as they
    // are.
    return (u"From: "_s + mittente + u"\r\nTo: lista@nembrola.example\r\nSubject: "_s + oggetto +
            u"\r\nDate: Mon, 2 Dec 2024 10:05:00 +0100\r\nMIME-Version: 1.0\r\n"
            u"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"_s +
            QString(testo).replace(u"\n"_s, u"\r\n"_s))
        .toUtf8();
}

// A spam complaint (RFC 5965) of `tipo`, naming `destinatario` when given and quoting the original `citata`.
QByteArray segnalazione(const QString& tipo, const QString& destinatario, const QString& citata)
{
    // The quoted To is redacted, as providers do, so the quoted mail can lead to its recipient
    // only through its Message-ID. `destinatario` is written as given, with or without angle
    // brackets.
    return (u"From: fbl@posta-esempio.example\r\nTo: lista@nembrola.example\r\nSubject: Complaint about message\r\n"
            u"Message-ID: <fbl-"_s +
            tipo + destinatario + citata +
            u"@posta-esempio.example>\r\nMIME-Version: 1.0\r\n"
            u"Content-Type: multipart/report; report-type=feedback-report; boundary=F\r\n\r\n"
            u"--F\r\nContent-Type: text/plain\r\n\r\nThis is an abuse report.\r\n"
            u"--F\r\nContent-Type: message/feedback-report\r\n\r\nFeedback-Type: "_s +
            tipo + u"\r\nUser-Agent: Esempio-FBL/1.0\r\nVersion: 1\r\n"_s +
            (destinatario.isEmpty() ? QString() : u"Original-Rcpt-To: "_s + destinatario + u"\r\n"_s) +
            u"\r\n--F\r\nContent-Type: text/rfc822-headers\r\n\r\nFrom: lista@nembrola.example\r\n"
            u"To: redacted@posta-esempio.example\r\nMessage-ID: <"_s +
            citata + u">\r\nSubject: Notizie\r\n\r\n--F--\r\n"_s)
        .toUtf8();
}

// The decisions of a mail as "email azione" lines.
QStringList righeEsito(const EsitoMail& esito)
{
    // An empty address leaves a line that starts with a blank, and the expected rows of
    // segnalazioneSpam are built the same way.
    QStringList righe;
    for (const PostaElaborata::Riga& r : esito.righe)
        righe << r.email + u' ' + PostaElaborata::TestoAzione(r.azione);
    return righe;
}

} // namespace

// The incoming mail against a real database: what each kind of mail does to the list and the record.
class TestElaborazione : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    void esiti_data();
    void esiti();
    void secondaVoltaNonAgisce();
    void provaNonScrive();
    void lotto();
    void erroreAMetaMail();
    void temporaneiDaTreInvii();
    void invioCitato_data();
    void invioCitato();
    void copiaDellOriginale_data();
    void copiaDellOriginale();
    void rimbalzoNonNostro_data();
    void rimbalzoNonNostro();
    void rimbalzoLocalizzato_data();
    void rimbalzoLocalizzato();
    void soloConsegnati_data();
    void soloConsegnati();
    void rimbalzoDiMailPersonale_data();
    void rimbalzoDiMailPersonale();
    void tokenDiUscita_data();
    void tokenDiUscita();
    void segnalazioneSpam_data();
    void segnalazioneSpam();
    void richiestaPerAltri_data();
    void richiestaPerAltri();
    void rapportoInoltrato_data();
    void rapportoInoltrato();
    void richiestaFalsificata_data();
    void richiestaFalsificata();
    void richiestaNelTesto_data();
    void richiestaNelTesto();
    void annulla();
    void allegatoGrande();
    void campiRapporto();
    void stati_data();
    void stati();
    void richieste_data();
    void richieste();
    void mbox();
    void fileMancante();

private:
    QStringList disabilitati() const;
    // One mail processed and committed: its outcome.
    EsitoMail elaboraUna(const QByteArray& mail, const ContestoLista& lista = {ListaProva, {}});

    std::unique_ptr<DatabaseProva> m_db;
    // Passed to each ElaborazionePosta in place of the real time, so a test gives the same result
    // on whatever day it runs.
    Orologio m_orologio{[] { return Adesso; }};
};

// Qt Test calls init() before each test function and again for each data row, so no row sees what
// an earlier one disabled or recorded. Replacing m_db also destroys the previous database object.
void TestElaborazione::init()
{
    m_db = std::make_unique<DatabaseProva>();
    m_db->aggiungi({{u"assente@esempio.it"_s},
                    {u"bloccato@esempio.com"_s},
                    {u"sparito@gmail.com"_s},
                    {u"letto@gmail.com"_s},
                    {u"vecchio@esempio.net"_s},
                    {u"mario.rossi@esempio.it"_s},
                    {u"anna@esempio.it"_s},
                    {u"giuseppe@esempio.it"_s},
                    {u"altro@esempio.net"_s}});
}

QStringList TestElaborazione::disabilitati() const
{
    return IndirizziProva(*m_db, false);
}

// Makes a new ElaborazionePosta for each mail, so whatever one call knows of an earlier one comes
// from the database. The `false` asks for a real run, not a trial, and conferma() must follow
// because nothing is written before it.
EsitoMail TestElaborazione::elaboraUna(const QByteArray& mail, const ContestoLista& lista)
{
    ElaborazionePosta elaborazione(m_db->percorso, lista, m_orologio, false);
    const EsitoMail esito = elaborazione.elabora(mail, u"prova"_s);
    elaborazione.conferma();
    return esito;
}

void TestElaborazione::esiti_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("stato");
    QTest::addColumn<QStringList>("righe"); // "email tipo azione"
    QTest::addColumn<QStringList>("disabilitati");
    // Enum values travel through the rows as int; the test converts the results to the same form
    // before comparing them.
    const int elaborata = int(EsitoMail::Stato::Elaborata);
    const int nonPertinente = int(EsitoMail::Stato::NonPertinente);
    // The return type is spelled out so that the chain of + becomes a QString before the lambda
    // returns. Where Qt's string builder is switched on, + gives a temporary expression that
    // refers to its operands.
    const auto riga = [](const QString& email, Tipo tipo, Azione azione) -> QString {
        return email + u' ' + QString::number(int(tipo)) + u' ' + QString::number(int(azione));
    };
    // The address in another letter case still finds its subscriber.
    QTest::newRow("rapporto postfix") << u"rapporto-postfix.eml"_s << elaborata
                                      << QStringList{riga(u"Assente@Esempio.IT"_s, Tipo::RimbalzoPermanente,
                                                          Azione::Disabilitato)}
                                      << QStringList{u"assente@esempio.it"_s};
    // A 5.7.1 refuses the message by policy and says nothing against the mailbox: the failure is
    // permanent, yet it is only recorded and the subscriber stays enabled.
    QTest::newRow("politica 5.7.1") << u"rapporto-exchange.eml"_s << elaborata
                                    << QStringList{riga(u"bloccato@esempio.com"_s, Tipo::RimbalzoPermanente,
                                                        Azione::Registrato)}
                                    << QStringList{};
    // One report gives one decision per recipient, in its own order: a failed subscriber is
    // disabled, a failed stranger is noted as not subscribed, and a delivered recipient gets a row
    // with no action.
    QTest::newRow("due destinatari e un consegnato")
        << u"rapporto-due-destinatari.eml"_s << elaborata
        << QStringList{riga(u"sparito@gmail.com"_s, Tipo::RimbalzoPermanente, Azione::Disabilitato),
                       riga(u"estraneo@gmail.com"_s, Tipo::RimbalzoPermanente, Azione::NonIscritto),
                       riga(u"letto@gmail.com"_s, Tipo::Rapporto, Azione::Nessuna)}
        << QStringList{u"sparito@gmail.com"_s};
    // A report that names nobody still leaves a row, with an empty address, so it shows up in the
    // record.
    QTest::newRow("rapporto senza destinatario")
        << u"rapporto-senza-destinatario.eml"_s << elaborata
        << QStringList{riga(QString(), Tipo::Rapporto, Azione::SenzaDestinatario)} << QStringList{};
    // The copy of the original names another subscriber: only the failed address counts.
    QTest::newRow("rimbalzo non standard")
        << u"rimbalzo-qmail.eml"_s << elaborata
        << QStringList{riga(u"vecchio@esempio.net"_s, Tipo::RimbalzoPermanente, Azione::Disabilitato)}
        << QStringList{u"vecchio@esempio.net"_s};
    // The row keeps the address as the sender wrote it, capitals included, while the list holds it
    // in lower case.
    QTest::newRow("cancellazione") << u"cancellazione.eml"_s << elaborata
                                   << QStringList{riga(u"Mario.Rossi@Esempio.it"_s, Tipo::Cancellazione,
                                                       Azione::Disabilitato)}
                                   << QStringList{u"mario.rossi@esempio.it"_s};
    // The forwarded copy quotes two other subscribers: only the sender leaves.
    QTest::newRow("cancellazione con inoltro")
        << u"cancellazione-inoltro.eml"_s << elaborata
        << QStringList{riga(u"anna@esempio.it"_s, Tipo::Cancellazione, Azione::Disabilitato)}
        << QStringList{u"anna@esempio.it"_s};
    QTest::newRow("segnalazione di spam")
        << u"segnalazione-spam.eml"_s << elaborata
        << QStringList{riga(u"Assente@esempio.it"_s, Tipo::SegnalazioneSpam, Azione::Disabilitato)}
        << QStringList{u"assente@esempio.it"_s};
    // An automatic reply is recognised and recorded, but it says nothing against the address: the
    // action is none and the subscriber stays.
    QTest::newRow("fuori sede") << u"fuori-sede.eml"_s << elaborata
                                << QStringList{riga(u"giuseppe@esempio.it"_s, Tipo::RispostaAutomatica,
                                                    Azione::Nessuna)}
                                << QStringList{};
    // An ordinary reply leaves no rows at all, unlike the automatic one above, which is recorded
    // without acting.
    QTest::newRow("risposta normale") << u"risposta.eml"_s << nonPertinente << QStringList{} << QStringList{};
    // Nothing can be read of its report: left as it is.
    QTest::newRow("mime malformato") << u"malformato.eml"_s << nonPertinente << QStringList{} << QStringList{};
    // The ".." leaves the folder of test mails for a file that can be read but is no mail. It has
    // a state of its own, apart from a real mail that does not concern the list.
    QTest::newRow("non una mail") << u"../CMakeLists.txt"_s << int(EsitoMail::Stato::Illeggibile) << QStringList{}
                                  << QStringList{};
}

void TestElaborazione::esiti()
{
    QFETCH(QString, file);
    QFETCH(int, stato);
    QFETCH(QStringList, righe);
    QFETCH(QStringList, disabilitati);

    // The send must exist before the mail is processed: without it the bounces would come out as
    // not linked to a send, whatever their contents.
    InvioATutti(*m_db);
    const EsitoMail esito = elaboraUna(MailProva(file));
    QCOMPARE(int(esito.stato), stato);
    QStringList lette;
    for (const PostaElaborata::Riga& r : esito.righe)
        lette << r.email + u' ' + QString::number(int(r.tipo)) + u' ' + QString::number(int(r.azione));
    QCOMPARE(lette, righe);
    // The `this->` is needed because QFETCH has just declared a local `disabilitati` that hides
    // the method.
    QCOMPARE(this->disabilitati(), disabilitati);
    // What was decided is what the record holds.
    QCOMPARE(PostaElaborata::Elenco(m_db->percorso).size(), size_t(righe.size()));
}

void TestElaborazione::secondaVoltaNonAgisce()
{
    // No send is recorded here: a request to leave, unlike a bounce, acts without one.
    QCOMPARE(elaboraUna(MailProva(u"cancellazione.eml"_s)).stato, EsitoMail::Stato::Elaborata);
    m_db->sql(u"UPDATE UTENTI SET abilitato = 1"_s); // the user enabled the address again by hand
    // The same bytes go through a second ElaborazionePosta, so the first pass can be known only
    // from the database. Had this one acted, Mario would be disabled again after the UPDATE above.
    const EsitoMail seconda = elaboraUna(MailProva(u"cancellazione.eml"_s));
    QCOMPARE(seconda.stato, EsitoMail::Stato::GiaElaborata);
    QVERIFY(disabilitati().isEmpty());
    // The repeated mail adds no row of its own to the record.
    QCOMPARE(PostaElaborata::Elenco(m_db->percorso).size(), size_t(1));
}

void TestElaborazione::provaNonScrive()
{
    InvioATutti(*m_db);
    // The whole database file is kept as bytes, so the comparison at the end notices a write to
    // whichever table.
    const QByteArray prima = DatabaseProva::Contenuto(m_db->percorso);
    int dette = 0;
    ElaborazionePosta elaborazione(m_db->percorso, {ListaProva, {}}, m_orologio, true,
                                   [&dette](const EsitoMail&) { ++dette; });
    // The place on the server is given so that, in a real run, this mail would also be queued for
    // archiving. The trial has to leave that out too.
    const EsitoMail esito =
        elaborazione.elabora(MailProva(u"rapporto-postfix.eml"_s), u"prova"_s, PostaElaborata::PostoImap{u"c"_s, 1, 7});
    // The decision reads as it would in a real run, although the subscriber stays enabled.
    QCOMPARE(esito.righe.at(0).azione, Azione::Disabilitato);
    elaborazione.conferma();
    QCOMPARE(dette, 1); // a trial tells its decisions, and writes none of them
    QCOMPARE(DatabaseProva::Contenuto(m_db->percorso), prima);
}

// A batch is written by conferma() only, and only then are its outcomes told: dropped before it, as if its mails
// had never been read. A mail of ours read from a server is written down to be archived in the same commit.
void TestElaborazione::lotto()
{
    QStringList dette;
    const auto registrata = [&dette](const EsitoMail& e) { dette << e.dove; };
    {
        // The limit of 10 is far above the two mails processed here, so lottoPieno() stays false
        // and nothing asks for a commit.
        ElaborazionePosta elaborazione(m_db->percorso, {ListaProva, {}}, m_orologio, false, registrata, 10);
        elaborazione.elabora(MailProva(u"cancellazione.eml"_s), u"UID 1"_s);
        // The repeat is recognised although the first copy is not committed yet: mails of the same
        // batch count as seen.
        QCOMPARE(elaborazione.elabora(MailProva(u"cancellazione.eml"_s), u"UID 2"_s).stato,
                 EsitoMail::Stato::GiaElaborata);
        QVERIFY(!elaborazione.lottoPieno());
    }
    // The object went out of scope without conferma(), so its work is gone: no outcome told, no
    // subscriber disabled, no row in the record.
    QVERIFY(dette.isEmpty());
    QVERIFY(disabilitati().isEmpty());
    QVERIFY(PostaElaborata::Elenco(m_db->percorso).empty());

    // With a limit of 2 the batch is full after the two mails below. The second does not concern
    // the list but counts towards the limit all the same. The first mail can be processed again
    // because the dropped batch left no trace of it.
    ElaborazionePosta elaborazione(m_db->percorso, {ListaProva, {}}, m_orologio, false, registrata, 2);
    const PostaElaborata::PostoImap posto{u"imap://x lista INBOX"_s, 7, 1};
    elaborazione.elabora(MailProva(u"cancellazione.eml"_s), u"UID 1"_s, posto);
    elaborazione.elabora(MailProva(u"risposta.eml"_s), u"UID 2"_s, PostaElaborata::PostoImap{posto.casella, 7, 2});
    QVERIFY(elaborazione.lottoPieno());
    // A full batch does not commit itself: the caller sees lottoPieno() and has to call
    // conferma().
    QVERIFY(dette.isEmpty());
    elaborazione.conferma();
    // Outcomes are told in the order the mails were processed, including that of the mail that did
    // not concern the list.
    QCOMPARE(dette, (QStringList{u"UID 1"_s, u"UID 2"_s}));
    QCOMPARE(disabilitati(), QStringList{u"mario.rossi@esempio.it"_s});
    // Two mails were read but only the leave request counts as processed.
    QCOMPARE(elaborazione.riepilogo().elaborate, 1);
    // Only the mail of ours waits to be archived; an older UIDVALIDITY names other messages now.
    QCOMPARE(elaborazione.daArchiviare(posto.casella, 7), std::vector<qint64>{1});
    // Once reported as archived, a message is no longer handed out, so a later pass would not move
    // it again.
    elaborazione.archiviati(posto.casella, 7, {1});
    QVERIFY(elaborazione.daArchiviare(posto.casella, 7).empty());
    // A row left from UIDVALIDITY 6, for UID 3, while the mailbox is now at 7. The next call must
    // not return it and must also delete it, as the count of 0 afterwards shows.
    m_db->sql(u"INSERT INTO DAARCHIVIARE VALUES ('"_s + posto.casella + u"', 6, 3)"_s);
    QVERIFY(elaborazione.daArchiviare(posto.casella, 7).empty());
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM DAARCHIVIARE"_s)[0][0].toInt(), 0);
}

// A mail that fails half-way through its decisions takes its batch with it: nothing half-written is committed
// later, nothing of the batch told.
void TestElaborazione::erroreAMetaMail()
{
    InvioATutti(*m_db);
    // The record of one address cannot be written: the subscriber before it is disabled first, then it fails.
    m_db->sql(u"CREATE TRIGGER disco_pieno BEFORE INSERT ON POSTA WHEN NEW.email = 'estraneo@gmail.com' "
              u"BEGIN SELECT RAISE(ABORT, 'disco pieno'); END"_s);
    int dette = 0;
    ElaborazionePosta elaborazione(
        m_db->percorso, {ListaProva, {}}, m_orologio, false, [&dette](const EsitoMail&) { ++dette; }, 10);
    // This request is handled without error and waits in the batch; it is lost only because the
    // next mail fails.
    elaborazione.elabora(MailProva(u"cancellazione.eml"_s), u"1"_s);
    QVERIFY_THROWS_EXCEPTION(Errore, elaborazione.elabora(MailProva(u"rapporto-due-destinatari.eml"_s), u"2"_s));
    // The same object stays usable after the exception: this mail starts a new batch. It is the
    // one outcome told and the one row in the record, while the two mails before it left nothing.
    elaborazione.elabora(MailProva(u"fuori-sede.eml"_s), u"3"_s);
    elaborazione.conferma();
    QCOMPARE(dette, 1);
    QVERIFY(disabilitati().isEmpty());
    QCOMPARE(PostaElaborata::Elenco(m_db->percorso).size(), size_t(1));
}

// Three temporary failures disable only when they come from three different sends.
void TestElaborazione::temporaneiDaTreInvii()
{
    // The address's latest send is the one a report that quotes nothing belongs to.
    const auto nuovoInvio = [this] {
        // Each call adds one more send, numbered 1, 2 and 3 in turn, and makes it the latest one
        // for this address. The start date lies 9 days before the test's clock.
        m_db->sql(
            u"INSERT INTO INVII (IdMessaggio, inizio, stato, gruppo) VALUES (1, '2024-12-01', 'completato', 10)"_s);
        // The recipient is stored partly in capitals while the reports write it in lower case, so
        // finding the send must not depend on letter case.
        m_db->sql(u"INSERT INTO RECAPITI (IdInvio, posizione, email, esito)"
                  u" VALUES ((SELECT max(IdRec) FROM INVII), 1, 'LETTO@gmail.com', 2)"_s);
    };
    nuovoInvio();
    // Each call needs its own `id`: a repeated mail would be taken as already processed and would
    // have no decision to read at index 0.
    const auto azione = [this](const QString& id, const QString& cosa, const QString& stato) {
        return elaboraUna(rapporto(id, u"letto@gmail.com"_s, cosa, stato)).righe.at(0).azione;
    };
    // Two reports of the same send count once.
    QCOMPARE(azione(u"t1@x"_s, u"delayed"_s, u"4.4.7"_s), Azione::Contato);
    // The report says "failed", but a 4.x.x status is temporary, so it only counts. It belongs to
    // send 1 like the report before it, and the tally stays at one send.
    QCOMPARE(azione(u"t2@x"_s, u"failed"_s, u"4.2.2"_s), Azione::Contato);
    nuovoInvio();
    // The second send brings the tally to two, one short of disabling.
    QCOMPARE(azione(u"t3@x"_s, u"delayed"_s, u"4.4.1"_s), Azione::Contato);
    QVERIFY(disabilitati().isEmpty());
    nuovoInvio();
    // Send 3 is the third different one with a temporary failure, and this report disables the
    // address.
    QCOMPARE(azione(u"t4@x"_s, u"delayed"_s, u"4.4.1"_s), Azione::Disabilitato);
    QCOMPARE(disabilitati(), QStringList{u"letto@gmail.com"_s});
    const std::vector<PostaElaborata::Riga> righe = PostaElaborata::Elenco(m_db->percorso, Tipo::RimbalzoTemporaneo);
    // All four reports are recorded, including the one that did not raise the tally. The first row
    // belongs to send 3, so the list starts with the newest.
    QCOMPARE(righe.size(), size_t(4));
    QCOMPARE(righe.front().idInvio, std::optional<qint64>(3));
}

void TestElaborazione::invioCitato_data()
{
    QTest::addColumn<QString>("rimbalzo");
    QTest::addColumn<qint64>("invio");
    // The copy of the original that a plain-text bounce carries, with or without its Message-ID.
    const auto testo = [](const QString& copia) -> QString {
        // Builds a plain-text bounce whose reason carries 5.1.1, then the separator and the quoted
        // From line. `copia` goes between that line and the quoted Subject, so it must bring its
        // own line end.
        return u"From: MAILER-DAEMON@vecchio.esempio.net\r\nTo: lista@nembrola.example\r\nSubject: failure notice\r\n"
               u"\r\n<vecchio@esempio.net>:\r\nSorry, no mailbox here by that name. (#5.1.1)\r\n\r\n"
               u"--- Below this line is a copy of the message.\r\n\r\nFrom: lista@nembrola.example\r\n"_s +
               copia + u"Subject: Notizie\r\n\r\nTesto.\r\n"_s;
    };
    // An expected 1 means that the quoted Message-ID was found, since the address was also in the
    // later send 2. A copy that went unread would give 2.
    QTest::newRow("copia nel testo") << testo(u"Message-ID: <g1@nembrola.example>\r\n"_s) << qint64(1);
    QTest::newRow("mail allegata")
        << u"From: postmaster@esempio.net\r\nTo: lista@nembrola.example\r\nSubject: Undeliverable\r\n"
           u"MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=B\r\n\r\n"
           u"--B\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; esempio.net\r\n\r\n"
           u"Final-Recipient: rfc822; vecchio@esempio.net\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n"
           u"--B\r\nContent-Type: message/rfc822\r\n\r\nFrom: lista@nembrola.example\r\n"
           u"Message-ID: <g1@nembrola.example>\r\nSubject: Notizie\r\n\r\nTesto.\r\n--B--\r\n"_s
        << qint64(1);
    // Found however the copy folds its Message-ID or quotes it with ">".
    QTest::newRow("ripiegato") << testo(u"Message-ID:\r\n\t<g1@nembrola.example>\r\n"_s) << qint64(1);
    QTest::newRow("citato con >") << testo(u"> Message-ID: <g1@nembrola.example>\r\n"_s) << qint64(1);
    // The quote marks also stand before the continuation line, so they have to go before the
    // folded header can be joined.
    QTest::newRow("citato con > e ripiegato")
        << testo(u"> > Message-ID:\r\n> >  <g1@nembrola.example>\r\n"_s) << qint64(1);
    // The replacement folds the quoted header only: the report's own Message-ID starts with
    // "<vecchio", so "Message-ID: <g1" does not match it.
    QTest::newRow("intestazioni allegate, ripiegato")
        << QString::fromUtf8(dsn(u"vecchio@esempio.net"_s, u"5.1.1"_s, u"g1@nembrola.example"_s)
                                 .replace("Message-ID: <g1", "Message-ID:\r\n <g1"))
        << qint64(1);
    // Quoting a mail the record does not know, or nothing: the address's latest send.
    QTest::newRow("mail sconosciuta") << testo(u"Message-ID: <altro@nembrola.example>\r\n"_s) << qint64(2);
    QTest::newRow("nessuna citazione") << testo(QString()) << qint64(2);
}

// A bounce belongs to the send whose e-mail it quotes, even when the address was in a later one.
void TestElaborazione::invioCitato()
{
    QFETCH(QString, rimbalzo);
    QFETCH(qint64, invio);
    // This mail becomes number 1, to which both sends refer. Its subject is what the last cell of
    // a decision shows, beside the start of the send.
    m_db->sql(u"INSERT INTO MAIL (oggetto, data) VALUES ('Notizie', '2024-12-01')"_s);
    for (const QString& inizio : {u"2024-12-01 08:00:00"_s, u"2024-12-08 08:00:00"_s}) {
        m_db->sql(u"INSERT INTO INVII (IdMessaggio, inizio, stato, gruppo) VALUES (1, '"_s + inizio +
                  u"', 'completato', 10)"_s);
        m_db->sql(u"INSERT INTO RECAPITI (IdInvio, posizione, email, gruppo, esito)"
                  u" VALUES ((SELECT max(IdRec) FROM INVII), 1, 'vecchio@esempio.net', 1, 2)"_s);
    }
    // Only the first send has a known Message-ID. A bounce quoting another one falls back on the
    // latest send.
    m_db->sql(u"INSERT INTO MAILINVIATE (messageId, IdInvio, gruppo) VALUES ('g1@nembrola.example', 1, 1)"_s);

    const EsitoMail esito = elaboraUna(rimbalzo.toUtf8());
    QCOMPARE(esito.righe.size(), size_t(1));
    const PostaElaborata::Riga& riga = esito.righe.front();
    QCOMPARE(riga.azione, Azione::Disabilitato);
    QCOMPARE(riga.idInvio, std::optional<qint64>(invio));
    // The last cell names the send by subject and start time, with the day first: send 1 shows as
    // "Notizie (01/12/2024 08:00:00)".
    QCOMPARE(CelleDecisione(riga).last(),
             invio == 1 ? u"Notizie (01/12/2024 08:00:00)"_s : u"Notizie (08/12/2024 08:00:00)"_s);
    // The review window's list joins the same send.
    QCOMPARE(CelleDecisione(PostaElaborata::Elenco(m_db->percorso).at(0)), CelleDecisione(riga));
}

// A plain bounce is read only up to the copy of the original, however it is introduced: the subscribers the
// quoted headers and text name (every one of them a recipient of the send) are never touched.
void TestElaborazione::copiaDellOriginale_data()
{
    QTest::addColumn<QByteArray>("mail");
    // The addresses here and in the headers below belong to enabled subscribers. If the copy were
    // read as part of the report, they would show up as extra rows.
    const QString testo = u"Notizie di dicembre. Scrivete a anna@esempio.it, giuseppe@esempio.it.\r\n"_s;
    const QString intestazioni = u"From: lista@nembrola.example\r\nTo: anna@esempio.it\r\nReply-To: "
                                 u"giuseppe@esempio.it\r\nCc: mario.rossi@esempio.it\r\nSubject: Notizie\r\n"
                                 u"Date: Mon, 2 Dec 2024 10:00:00 +0100\r\nMessage-ID: <x1@nembrola.example>\r\n"_s;
    // The failed address and the reason are the same in each of these rows; only the way the copy
    // starts changes.
    const auto riga = [](const char* nome, const QString& copia) { QTest::newRow(nome) << rimbalzoSemplice(copia); };
    riga("original message headers", u"Original message headers:\r\n\r\n"_s + intestazioni + u"\r\n"_s + testo);
    riga("sendmail, rientrato", u"   ----- Original message follows -----\r\n\r\n"_s + testo);
    riga("exim", u"------ This is a copy of the message, including all the headers. ------\r\n"_s + testo);
    riga("qmail", u"--- Below this line is a copy of the message.\r\n\r\n"_s + testo);
    riga("outlook", u"-----Original Message-----\r\n"_s + testo);
    riga("copia del messaggio originale", u"Copia del messaggio originale:\r\n"_s + testo);
    riga("inizio messaggio originale", u"----- Inizio messaggio originale -----\r\n"_s + testo);
    // With no separator line, the block of mail headers itself has to be taken as the start of the
    // copy.
    riga("intestazioni senza separatore", intestazioni + u"\r\n"_s + testo);
    riga("intestazioni rientrate", u"    From: lista@nembrola.example\r\n    To: anna@esempio.it\r\n"
                                   u"    Subject: Notizie\r\n\r\n"_s +
                                       testo);
    // The second quoted line continues the To header, so the address on it belongs to the copy
    // although no header name stands before it.
    riga("intestazioni citate", u"> From: lista@nembrola.example\r\n> To: anna@esempio.it\r\n"
                                u">   giuseppe@esempio.it\r\n> Subject: Notizie\r\n>\r\n> "_s +
                                    testo);
    // The headers of a forwarded mail in Italian: "Da", "A" and "Oggetto" have to mark the start
    // of a copy just as "From", "To" and "Subject" do.
    riga("inoltro in italiano", u"Da: La lista <lista@nembrola.example>\r\nA: anna@esempio.it\r\n"
                                u"Oggetto: Notizie\r\n\r\n"_s +
                                    testo);
    // The introduction of a sendmail report is no copy: the failed address after it still counts.
    QTest::newRow("introduzione di sendmail")
        << (u"From: MAILER-DAEMON@vecchio.esempio.net\r\nTo: lista@nembrola.example\r\nSubject: Returned mail: see "
            u"transcript for details\r\n\r\nThe original message was received at Mon, 2 Dec 2024 10:00:00 +0100\r\n"
            u"from localhost [127.0.0.1]\r\n\r\n   ----- The following addresses had permanent fatal errors -----\r\n"
            u"<vecchio@esempio.net>\r\n    (reason: 550 5.1.1 User unknown)\r\n\r\n"
            u"   ----- Transcript of session follows -----\r\n... while talking to mx.esempio.net.:\r\n"
            u">>> RCPT To:<vecchio@esempio.net>\r\n<<< 550 5.1.1 User unknown\r\n\r\n"
            u"   ----- Original message follows -----\r\n\r\n"_s +
            intestazioni + u"\r\n"_s + testo)
               .toUtf8();
    // No line of text introduces the copy here: it is a message part of its own, so the reader has
    // to keep the MIME parts apart.
    QTest::newRow("mail allegata")
        << (u"From: postmaster@vecchio.esempio.net\r\nTo: lista@nembrola.example\r\nSubject: Mail delivery failed\r\n"
            u"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nContent-Type: text/plain\r\n"
            u"\r\n<vecchio@esempio.net>: 550 5.1.1 no such user\r\n--B\r\nContent-Type: message/rfc822\r\n\r\n"_s +
            intestazioni + u"\r\n"_s + testo + u"--B--\r\n"_s)
               .toUtf8();
}

void TestElaborazione::copiaDellOriginale()
{
    QFETCH(QByteArray, mail);
    InvioATutti(*m_db);
    const EsitoMail esito = elaboraUna(mail);
    // A single row shows that the other addresses were not even recorded, which a look at the
    // disabled list alone would miss.
    QCOMPARE(esito.righe.size(), size_t(1));
    QCOMPARE(esito.righe.at(0).email, u"vecchio@esempio.net"_s);
    QCOMPARE(esito.righe.at(0).azione, Azione::Disabilitato);
    QCOMPARE(disabilitati(), QStringList{u"vecchio@esempio.net"_s});
}

// A report acts only on a recipient of the send it belongs to: the group of the e-mail it quotes, or else a
// send of the last 30 days. Any other is recorded for review and changes nothing, nor counts.
void TestElaborazione::rimbalzoNonNostro_data()
{
    QTest::addColumn<QByteArray>("mail");
    QTest::addColumn<int>("azione");
    QTest::addColumn<qint64>("invio"); // 0: none
    const int disabilitato = int(Azione::Disabilitato);
    const int nonCollegato = int(Azione::NonCollegato);
    QTest::newRow("nel gruppo della mail citata")
        << dsn(u"vecchio@esempio.net"_s, u"5.1.1"_s, u"g1@nembrola.example"_s) << disabilitato << qint64(1);
    // Anna was in the same send but in group 2, while the quoted e-mail went to group 1. The send
    // is still known, so the row keeps its number 1 although nothing is done.
    QTest::newRow("in un altro gruppo dell'invio citato")
        << dsn(u"anna@esempio.it"_s, u"5.1.1"_s, u"g1@nembrola.example"_s) << nonCollegato << qint64(1);
    // The same address as in the row above, but with nothing quoted: being a recipient of a recent
    // send is enough, whatever the group.
    QTest::newRow("senza citazione, in un invio recente")
        << dsn(u"anna@esempio.it"_s, u"5.1.1"_s, QString()) << disabilitato << qint64(1);
    // The one send Giuseppe was in ended 70 days before the test's clock, so it is too old to be
    // linked and the row has no send.
    QTest::newRow("solo in un invio di due mesi fa")
        << dsn(u"giuseppe@esempio.it"_s, u"5.1.1"_s, QString()) << nonCollegato << qint64(0);
    QTest::newRow("mai destinatario") << dsn(u"mario.rossi@esempio.it"_s, u"5.1.1"_s, QString()) << nonCollegato
                                      << qint64(0);
    // A temporary failure is held back in the same way: it must not become one of the three steps
    // that lead to disabling.
    QTest::newRow("temporaneo, mai destinatario")
        << dsn(u"mario.rossi@esempio.it"_s, u"4.2.2"_s, QString()) << nonCollegato << qint64(0);
    // Made by hand, sent to the list's address, in the words of a mail server.
    QTest::newRow("rimbalzo fatto a mano")
        << QByteArray("From: postmaster@esempio.net\r\nTo: lista@nembrola.example\r\nSubject: Undeliverable\r\n\r\n"
                      "Delivery to these recipients failed:\r\n\r\naltro@esempio.net: 550 5.1.1 User unknown\r\n")
        << nonCollegato << qint64(0);
}

void TestElaborazione::rimbalzoNonNostro()
{
    QFETCH(QByteArray, mail);
    QFETCH(int, azione);
    QFETCH(qint64, invio);
    InvioProva(*m_db, {u"vecchio@esempio.net"_s}, u"2024-12-01 08:00:00"_s, u"g1@nembrola.example"_s);
    // Anna joins the same send at position 2 but in group 2, which has no Message-ID on record.
    m_db->sql(
        u"INSERT INTO RECAPITI (IdInvio, posizione, email, gruppo, esito) VALUES (1, 2, 'anna@esempio.it', 2, 2)"_s);
    InvioProva(*m_db, {u"giuseppe@esempio.it"_s}, u"2024-10-01 08:00:00"_s);

    const EsitoMail esito = elaboraUna(mail);
    QCOMPARE(esito.righe.size(), size_t(1));
    const PostaElaborata::Riga& riga = esito.righe.at(0);
    QCOMPARE(int(riga.azione), azione);
    // A decision linked to no send has no number at all; value_or turns that into the 0 used by
    // the rows.
    QCOMPARE(riga.idInvio.value_or(0), invio);
    QCOMPARE(disabilitati().size(), azione == int(Azione::Disabilitato) ? 1 : 0);
    if (azione == int(Azione::NonCollegato)) {
        // Only the text before the first " (" is compared, so details in brackets after it do not
        // matter here.
        QCOMPARE(CelleDecisione(riga).at(4).section(u" ("_s, 0, 0), u"Da verificare: non collegato a un invio"_s);
        // A temporary failure that is not ours is no step towards disabling.
        Connessione connessione(m_db->percorso);
        // The count must be 0 for permanent failures too, so it is checked in each row that was
        // not linked.
        QCOMPARE(PostaElaborata::InviiConFallimentoTemporaneo(connessione, riga.email, -1), 0);
    }
}

// Plain bounces as providers write them in several languages: an address counts only where the report's own words
// give it as failed; the original's headers ("Von:", "Para:", "De :", "> Aan:"), a copy after them and an address
// with no reason of its own are never acted on. A 4xx reply, or a warning that the mail is still tried, is temporary.
void TestElaborazione::rimbalzoLocalizzato_data()
{
    QTest::addColumn<QByteArray>("mail");
    QTest::addColumn<QStringList>("righe"); // "email action"
    // The expected text comes from TestoAzione instead of being written out, so a new wording of
    // the action does not break these rows.
    const QString disabilitato = PostaElaborata::TestoAzione(Azione::Disabilitato);
    const QString contato = PostaElaborata::TestoAzione(Azione::Contato);
    const QStringList vecchio{u"vecchio@esempio.net "_s + disabilitato};
    const QString demone = u"MAILER-DAEMON@mx.esempio.net"_s;
    // The reason stands on the line below the address and belongs to it. The three addresses after
    // the separator are headers of the original, and the one in its last sentence is plain text of
    // the copy.
    QTest::newRow("tedesco, exchange")
        << rimbalzo(u"postmaster@mx.esempio.de"_s, u"Unzustellbar: Notizie di dicembre"_s,
                    u"Ihre Nachricht konnte nicht an einen oder mehrere Empfänger zugestellt werden.\n\n"
                    u"vecchio@esempio.net\n    Remote Server returned '550 5.1.1 Benutzer unbekannt'\n\n"
                    u"-----Ursprüngliche Nachricht-----\nVon: La lista <lista@nembrola.example>\n"
                    u"Gesendet: Montag, 2. Dezember 2024 10:00\nAn: anna@esempio.it\n"
                    u"Cc: giuseppe@esempio.it; mario.rossi@esempio.it\nBetreff: Notizie di dicembre\n\n"
                    u"Schreiben Sie an altro@esempio.net.\n"_s)
        << vecchio;
    // No separator here: the indented "Von:" line ends the report. The address on the line that
    // continues "Kopie:" belongs to the copy as well.
    QTest::newRow("tedesco, intestazioni rientrate")
        << rimbalzo(demone, u"Mail delivery failed"_s,
                    u"Diese Nachricht wurde automatisch vom Mailsystem erstellt.\n\n"
                    u"Die Zustellung an folgende Empfänger ist endgültig fehlgeschlagen:\n\n"
                    u"      vecchio@esempio.net\n          550 5.1.1 Benutzer unbekannt\n\n"
                    u"    Von: lista@nembrola.example\n    An: anna@esempio.it\n    Kopie: giuseppe@esempio.it,\n"
                    u"      mario.rossi@esempio.it\n    Betreff: Notizie\n"_s)
        << vecchio;
    // One line that looks like a header is not enough to start a copy: the failed address comes
    // after "Kopie:" and must still be found. Giuseppe, named on that line without a reason, is
    // left alone.
    QTest::newRow("tedesco, una riga di intestazione sola")
        << rimbalzo(demone, u"Unzustellbare Nachricht"_s,
                    u"Die folgende Nachricht konnte nicht zugestellt werden.\nKopie: giuseppe@esempio.it\n\n"
                    u"Fehlgeschlagen:\n  vecchio@esempio.net\n    SMTP error from remote server after RCPT "
                    u"TO:<vecchio@esempio.net>:\n    550 5.1.1 Benutzer unbekannt\n"_s)
        << vecchio;
    QTest::newRow("spagnolo, senza separatore")
        << rimbalzo(demone, u"Mensaje no entregado"_s,
                    u"No se pudo entregar el mensaje a los siguientes destinatarios:\n\n"
                    u"vecchio@esempio.net: 550 5.1.1 usuario desconocido\n\nDe: lista@nembrola.example\n"
                    u"Enviado el: lunes, 2 de diciembre de 2024 10:00\nPara: anna@esempio.it\n"
                    u"CC: giuseppe@esempio.it\nAsunto: Notizie\n"_s)
        << vecchio;
    // French puts a blank before the colon, and the copy is quoted with ">" as well. Header names
    // have to be recognised through both.
    QTest::newRow("francese, citato con >")
        << rimbalzo(demone, u"Non remis : Notizie"_s,
                    u"Votre message n'a pas pu être remis aux destinataires suivants :\n\n"
                    u"<vecchio@esempio.net> : 550 5.1.1 utilisateur inconnu\n\n"
                    u"> De : La lista <lista@nembrola.example>\n> Envoyé : lundi 2 décembre 2024 10:00\n"
                    u"> À : anna@esempio.it\n> Cc : giuseppe@esempio.it\n> Objet : Notizie\n"_s)
        << vecchio;
    QTest::newRow("portoghese, separatore")
        << rimbalzo(demone, u"Mensagem não entregue"_s,
                    u"Não foi possível entregar a mensagem para:\n\nvecchio@esempio.net\n"
                    u"Motivo: 550 5.1.1 usuário desconhecido\n\n----- Mensagem original -----\n"
                    u"De: lista@nembrola.example\nPara: anna@esempio.it\nCc: giuseppe@esempio.it\nAssunto: Notizie\n"_s)
        << vecchio;
    // The reason is in brackets on the same line as the address, and the quoted headers follow
    // with no separator.
    QTest::newRow("olandese, citato senza separatore")
        << rimbalzo(demone, u"Onbestelbaar: Notizie"_s,
                    u"Uw bericht kon niet worden afgeleverd bij de volgende ontvangers:\n\n"
                    u"    vecchio@esempio.net (550 5.1.1 onbekende gebruiker)\n\n"
                    u"> Van: lista@nembrola.example\n> Aan: anna@esempio.it\n> Onderwerp: Notizie\n"_s)
        << vecchio;
    // The report's own "Word: value" lines, with no address nor a mail's header, are no copy of the original.
    QTest::newRow("italiano, campi del rapporto")
        << rimbalzo(u"postmaster@mx.esempio.it"_s, u"Messaggio non recapitabile"_s,
                    u"Il messaggio non è stato recapitato al seguente destinatario:\n\nvecchio@esempio.net\n"
                    u"Causa: 550 5.1.1 utente sconosciuto\nServer: mx.esempio.net\n\n"
                    u"----- Messaggio originale -----\nDa: lista@nembrola.example\nA: anna@esempio.it\n"_s)
        << vecchio;
    // Each address takes the reason that follows it: 550 disables the first, 452 only counts
    // against the second. Anna appears in a sentence of help with no reason near her and gets no
    // row.
    QTest::newRow("ciascuno col suo motivo, un indirizzo senza")
        << rimbalzo(demone, u"Mail delivery failed: returning message to sender"_s,
                    u"This message was created automatically by mail delivery software.\n\n"
                    u"A message that you sent could not be delivered to one or more of its\n"
                    u"recipients. This is a permanent error. The following address(es) failed:\n\n"
                    u"  vecchio@esempio.net\n    host mx.esempio.net [192.0.2.10]\n"
                    u"    SMTP error from remote mail server after RCPT TO:<vecchio@esempio.net>:\n"
                    u"    550 5.1.1 <vecchio@esempio.net>: Recipient address rejected: User unknown\n"
                    u"  sparito@gmail.com\n    host gmail-smtp-in.l.google.com [192.0.2.27]\n"
                    u"    SMTP error from remote mail server after RCPT TO:<sparito@gmail.com>:\n"
                    u"    452 4.2.2 The email account that you tried to reach is over quota.\n\n"
                    u"For help, write to anna@esempio.it.\n"_s)
        << QStringList{u"vecchio@esempio.net "_s + disabilitato, u"sparito@gmail.com "_s + contato};
    // "User unknown" alone would mean a permanent failure, but the 450 reply makes it temporary,
    // so the address is counted and stays enabled.
    QTest::newRow("avviso di ritardo con 450")
        << rimbalzo(demone, u"Warning: message 1tXyZ-0001Ab-2c delayed 24 hours"_s,
                    u"This message was created automatically by mail delivery software.\n"
                    u"A message that you sent has not yet been delivered to one or more of its\n"
                    u"recipients after more than 24 hours on the queue on mx.esempio.net.\n\n"
                    u"The message identifier is:     1tXyZ-0001Ab-2c\n"
                    u"The subject of the message is: Notizie di dicembre\n\n"
                    u"The address to which the message has not yet been delivered is:\n\n"
                    u"  vecchio@esempio.net\n    host mx2.esempio.net [192.0.2.11]\n"
                    u"    Delay reason: SMTP error from remote mail server after RCPT TO:<vecchio@esempio.net>:\n"
                    u"    450 <vecchio@esempio.net>: User unknown in local recipient table\n\n"
                    u"No action is required on your part.\n"_s)
        << QStringList{u"vecchio@esempio.net "_s + contato};
    // There is no code to go by and the words "User unknown" are there again. The notice that the
    // message will be retried is what makes this temporary.
    QTest::newRow("avviso di ritardo senza codice")
        << rimbalzo(u"postmaster@mx.esempio.net"_s, u"Delivery delayed: Notizie"_s,
                    u"Delivery to the following recipient has been delayed:\n\n     vecchio@esempio.net\n\n"
                    u"User unknown. Message will be retried for 2 more day(s).\n"_s)
        << QStringList{u"vecchio@esempio.net "_s + contato};
    // An accented local part must come through whole. The address appears twice, but one decision
    // is expected.
    QTest::newRow("parte locale internazionale")
        << rimbalzo(demone, u"Undelivered Mail Returned to Sender"_s,
                    u"This is the mail system at host mx.esempio.it.\n\n"
                    u"I'm sorry to have to inform you that your message could not\n"
                    u"be delivered to one or more recipients.\n\n"
                    u"<josé@esempio.it>: host mx.esempio.it[192.0.2.5] said: 550 5.1.1 <josé@esempio.it>:\n"
                    u"    Recipient address rejected: User unknown (in reply to RCPT TO command)\n"_s)
        << QStringList{u"josé@esempio.it "_s + disabilitato};
    // The body gives the reason but names no address, so the one expected here can come only from
    // the decoded subject.
    QTest::newRow("solo nell'oggetto codificato")
        << rimbalzo(demone, u"=?UTF-8?B?VW56dXN0ZWxsYmFyOiB2ZWNjaGlvQGVzZW1waW8ubmV0?="_s,
                    u"Die Nachricht konnte nicht zugestellt werden: 550 5.1.1 Benutzer unbekannt.\n"_s)
        << vecchio;
    // The bounce writes the domain in its ASCII form while the list holds it in Unicode. They must
    // match, and the decision uses the spelling of the list.
    QTest::newRow("dominio ACE, lista in Unicode")
        << rimbalzo(demone, u"failure notice"_s, u"<luca@xn--citt-3na.it>: 550 5.1.1 no such user\n"_s)
        << QStringList{u"luca@città.it "_s + disabilitato};
    // The other way round: Unicode in the bounce and ASCII in the list, whose spelling again wins.
    QTest::newRow("dominio Unicode, lista in ACE")
        << rimbalzo(demone, u"failure notice"_s, u"<pia@perché.it>: 550 5.1.1 no such user\n"_s)
        << QStringList{u"pia@xn--perch-fsa.it "_s + disabilitato};
}

void TestElaborazione::rimbalzoLocalizzato()
{
    QFETCH(QByteArray, mail);
    QFETCH(QStringList, righe);
    // These three must be added before InvioATutti, which takes its recipients from the
    // subscribers present at that moment.
    m_db->aggiungi({{u"josé@esempio.it"_s}, {u"luca@città.it"_s}, {u"pia@xn--perch-fsa.it"_s}});
    InvioATutti(*m_db);
    QCOMPARE(righeEsito(elaboraUna(mail)), righe);
    // The addresses to find disabled are taken from the rows themselves: those ending with the
    // text for "disabled", cut at the first blank. They are sorted because the database query
    // returns them in order of address.
    QStringList attesi;
    for (const QString& riga : righe)
        if (riga.endsWith(PostaElaborata::TestoAzione(Azione::Disabilitato)))
            attesi << riga.section(u' ', 0, 0);
    attesi.sort();
    QCOMPARE(disabilitati(), attesi);
}

// Only the recipients handed to the server count, in a record made as the send makes it: refused at RCPT or still
// to send (a send cut short) is no recipient; after a resume that numbers its groups on, each e-mail's Message-ID
// names its own recipients only.
void TestElaborazione::soloConsegnati_data()
{
    QTest::addColumn<QString>("citata");
    QTest::addColumn<int>("posizione"); // of the recipient the bounce names, from 1
    QTest::addColumn<int>("azione");
    const int disabilitato = int(Azione::Disabilitato);
    const int nonCollegato = int(Azione::NonCollegato);
    // Position 1 was accepted as part of group 1, and the quoted e-mail is the one of group 1, so
    // the bounce is genuine.
    QTest::newRow("gruppo 1, accettato") << u"g1@nembrola.example"_s << 1 << disabilitato;
    QTest::newRow("gruppo 1, rifiutato al RCPT") << u"g1@nembrola.example"_s << 2 << nonCollegato;
    // Position 3 did receive the mail, but in the e-mail with the Message-ID of group 3. Quoting
    // group 1 does not fit it.
    QTest::newRow("gruppo 1, destinatario del gruppo 3") << u"g1@nembrola.example"_s << 3 << nonCollegato;
    QTest::newRow("gruppo 3 dopo la ripresa") << u"g3@nembrola.example"_s << 3 << disabilitato;
    QTest::newRow("senza citazione, accettato") << QString() << 5 << disabilitato;
    QTest::newRow("senza citazione, rifiutato") << QString() << 2 << nonCollegato;
    // Positions after 6 were never handed to the server before the send was cancelled, so a bounce
    // for number 8 has nothing to belong to.
    QTest::newRow("senza citazione, mai inviato") << QString() << 8 << nonCollegato;
}

void TestElaborazione::soloConsegnati()
{
    QFETCH(QString, citata);
    QFETCH(int, posizione);
    QFETCH(int, azione);
    using namespace RegistroInvii;
    const QDateTime ora = Adesso.addDays(-2);
    // The send is opened two days before the test's clock, inside the 30 days, so age never
    // decides a row here.
    const qint64 id = NuovoInvio(m_db->percorso, 1, ora, 2);
    std::vector<Recapito> recapiti;
    {
        Connessione c(m_db->percorso);
        // Taken before a group is marked, while all positions are still to send. The recipient at
        // position n is then read from index n - 1.
        recapiti = DaInviare(c, id, 0, 100);
        // Positions 1 and 2 go to the server as group 1, with no earlier outcomes to write.
        SegnaGruppo(c, id, {}, {}, {1, 2}, 1, ora, u"g1@nembrola.example"_s);
        // The outcomes of group 1 are written in the same call that hands over positions 3 and 4
        // as group 2: number 1 accepted, number 2 refused.
        SegnaGruppo(c, id, {{1, Esito::Accettato, 250, {}, ora}, {2, Esito::Rifiutato, 550, u"User unknown"_s, ora}},
                    {}, {3, 4}, 2, ora, u"g2@nembrola.example"_s);
        // Positions 3 and 4 get no outcome, so the resumed send has to take them up again.
        Chiudi(c, id, Stato::Interrotto, ora); // killed while group 2 was with the server
    }
    // The connection above is gone before Riprendi and, later, elaboraUna work on the same
    // database through its path.
    Riprendi(m_db->percorso, id, 2);
    {
        Connessione c(m_db->percorso);
        // The same positions 3 and 4 go out again, now as group 3 with a new Message-ID. This is
        // why a bounce for number 3 has to quote g3.
        SegnaGruppo(c, id, {}, {}, {3, 4}, 3, ora, u"g3@nembrola.example"_s);
        SegnaGruppo(c, id, {{3, Esito::Accettato, 250, {}, ora}, {4, Esito::Accettato, 250, {}, ora}}, {}, {5, 6}, 4,
                    ora, u"g4@nembrola.example"_s);
        // Cancelled: the rest stay to send.
        Chiudi(c, id, Stato::Annullato, ora,
               {{5, Esito::Accettato, 250, {}, ora}, {6, Esito::Accettato, 250, {}, ora}});
    }
    // Guards the index below: the rows use positions up to 8.
    QVERIFY(recapiti.size() >= 8);
    const QString email = recapiti.at(size_t(posizione - 1)).email;
    const EsitoMail esito = elaboraUna(dsn(email, u"5.1.1"_s, citata));
    QCOMPARE(esito.righe.size(), size_t(1));
    QCOMPARE(esito.righe.at(0).email, email);
    QCOMPARE(int(esito.righe.at(0).azione), azione);
    QCOMPARE(disabilitati(), azione == int(Azione::Disabilitato) ? QStringList{email} : QStringList());
}

void TestElaborazione::rimbalzoDiMailPersonale_data()
{
    QTest::addColumn<QString>("nominato"); // the address the report's text names
    QTest::addColumn<QString>("citata");
    QTest::addColumn<QStringList>("attesi"); // disabled after
    QTest::newRow("il destinatario") << u"anna@esempio.it"_s << u"p1@nembrola.example"_s
                                     << QStringList{u"anna@esempio.it"_s};
    // A forward, an alias or a provider's own wording: the quoted personal e-mail went to Anna alone.
    QTest::newRow("un altro iscritto") << u"giuseppe@esempio.it"_s << u"p1@nembrola.example"_s
                                       << QStringList{u"anna@esempio.it"_s};
    // The report names somebody who is not even a subscriber. The quoted p2 went to Giuseppe
    // alone, so he is the one disabled.
    QTest::newRow("un indirizzo estraneo")
        << u"inoltro@altrove.example"_s << u"p2@nembrola.example"_s << QStringList{u"giuseppe@esempio.it"_s};
    // Refused at RCPT: the e-mail reached nobody, and the report's address is no recipient of it.
    QTest::newRow("mail mai consegnata") << u"giuseppe@esempio.it"_s << u"p3@nembrola.example"_s << QStringList();
}

// A report quoting a personal e-mail acts on its one recipient, whatever address its text names.
void TestElaborazione::rimbalzoDiMailPersonale()
{
    QFETCH(QString, nominato);
    QFETCH(QString, citata);
    QFETCH(QStringList, attesi);
    using namespace RegistroInvii;
    const QDateTime ora = Adesso.addDays(-1);
    const qint64 id = NuovoInvio(m_db->percorso, 1, ora, 3);
    {
        Connessione c(m_db->percorso);
        // Anna's is p1, Giuseppe's p2, and p3 went to altro@, who was refused.
        const QStringList destinatari{u"anna@esempio.it"_s, u"giuseppe@esempio.it"_s, u"altro@esempio.net"_s};
        std::vector<MailDelLotto> lotto;
        // DaInviare returns every recipient due, and only the three listed above are kept. The
        // place in that list gives both the group and the Message-ID: Anna at index 0 gets group 1
        // and p1, Giuseppe at index 1 gets group 2 and p2.
        for (const Recapito& r : DaInviare(c, id, 0, 100))
            if (const qsizetype i = destinatari.indexOf(r.email); i >= 0)
                lotto.push_back({r.posizione, int(i) + 1, u"p"_s + QString::number(i + 1) + u"@nembrola.example"_s});
        // The three addresses must all be among those due, or a Message-ID quoted by a row would
        // not exist.
        QCOMPARE(lotto.size(), size_t(3));
        // The batch is first marked as handed to the server; the outcomes follow when the send is
        // closed below.
        SegnaLotto(c, id, {}, {}, lotto, ora);
        std::vector<EsitoRecapito> esiti;
        for (const MailDelLotto& m : lotto)
            esiti.push_back({m.posizione,
                             m.messageId == u"p3@nembrola.example"_s ? Esito::Rifiutato : Esito::Accettato,
                             250,
                             {},
                             ora});
        Chiudi(c, id, Stato::Completato, ora, esiti);
    }
    // Checks the preparation itself: the group of p1 must lead to Anna and to her alone. If the
    // numbers were shifted, the rows below would prove nothing about whose e-mail was quoted.
    const QString destinatarioP1 = m_db->sql(u"SELECT email FROM RECAPITI JOIN MAILINVIATE USING (IdInvio, gruppo) "
                                             u"WHERE messageId = 'p1@nembrola.example'"_s)[0][0]
                                       .toString();
    QCOMPARE(destinatarioP1, u"anna@esempio.it"_s);
    const EsitoMail esito = elaboraUna(dsn(nominato, u"5.1.1"_s, citata));
    QCOMPARE(disabilitati(), attesi);
    // One row is expected even when nobody is disabled, so a bounce that could not act is still on
    // record.
    QCOMPARE(esito.righe.size(), size_t(1));
}

void TestElaborazione::tokenDiUscita_data()
{
    QTest::addColumn<QString>("token"); // {anna}: Anna's own
    QTest::addColumn<int>("azione");
    QTest::addColumn<QStringList>("attesi"); // disabled after
    // The words in braces are placeholders, since a token can be made only once the database of
    // the row exists.
    QTest::newRow("valido, da un altro indirizzo")
        << u"{anna}"_s << int(Azione::Disabilitato) << QStringList{u"anna@esempio.it"_s};
    // The test replaces this one with Anna's token in capitals, so neither letter case nor the
    // blanks around it may matter.
    QTest::newRow("valido, minuscole e spazi")
        << u" {ANNA} "_s << int(Azione::Disabilitato) << QStringList{u"anna@esempio.it"_s};
    // One character too many is enough to make the token invalid, and the request does not fall
    // back on its sender.
    QTest::newRow("danneggiato") << u"{anna}x"_s << int(Azione::TokenNonValido) << QStringList();
    QTest::newRow("di un'altra lista") << u"{altra}"_s << int(Azione::TokenNonValido) << QStringList();
    QTest::newRow("inventato") << u"b-aaaaaaaaaaaaaaaa"_s << int(Azione::TokenNonValido) << QStringList();
    // The mark of a token is there with nothing in it. This is held for review as well, not
    // treated as a plain request to leave from Mario.
    QTest::newRow("vuoto") << QString() << int(Azione::TokenNonValido) << QStringList();
}

// A request to leave with a leave token acts on the subscriber it names, from whatever address; one this list did not
// make, or damaged, is held for review and changes nobody.
void TestElaborazione::tokenDiUscita()
{
    QFETCH(QString, token);
    QFETCH(int, azione);
    QFETCH(QStringList, attesi);
    int idAnna = -1;
    // Anna's number goes into her token, so it has to be read from the database of this row.
    QVERIFY(modDataBase::IdDaEmail(m_db->percorso, u"anna@esempio.it"_s, idAnna));
    {
        Connessione c(m_db->percorso);
        token.replace(u"{anna}"_s, TokenUscita::Generatore(c).token(idAnna, u"anna@esempio.it"_s));
        token.replace(u"{ANNA}"_s, TokenUscita::Generatore(c).token(idAnna, u"anna@esempio.it"_s).toUpper());
    }
    if (token.contains(u"{altra}"_s)) {
        // A second list with the same address, and the token is made with the same number, so only
        // the database behind it differs. Its token must still be refused by the first list.
        DatabaseProva altra;
        altra.aggiungi({{u"anna@esempio.it"_s}});
        Connessione c(altra.percorso);
        token.replace(u"{altra}"_s, TokenUscita::Generatore(c).token(idAnna, u"anna@esempio.it"_s));
    }
    // The mail comes from Mario, and the token stands in its subject. Finding Anna alone disabled
    // shows that the token decides and the sender does not count.
    const EsitoMail esito = elaboraUna(richiesta({}, u"unsubscribe "_s + TokenUscita::Marca(token)));
    QCOMPARE(esito.righe.size(), size_t(1));
    QCOMPARE(int(esito.righe.at(0).azione), azione);
    QCOMPARE(disabilitati(), attesi);
}

// A spam complaint disables the complainer when it names a subscriber we sent to, by its Original-Rcpt-To or, when
// the provider hides it, by the one recipient of the e-mail it quotes; it acts on nobody else, and "Annulla" takes
// it back.
void TestElaborazione::segnalazioneSpam_data()
{
    QTest::addColumn<QByteArray>("mail");
    QTest::addColumn<QStringList>("righe"); // "email action"
    const auto riga = [](const QString& email, Azione azione) -> QString {
        return email + u' ' + PostaElaborata::TestoAzione(azione);
    };
    const QString g1 = u"g1@nembrola.example"_s; // to assente and anna
    const QString g2 = u"g2@nembrola.example"_s; // to vecchio alone
    QTest::newRow("Original-Rcpt-To") << segnalazione(u"abuse"_s, u"<assente@esempio.it>"_s, g1)
                                      << QStringList{riga(u"assente@esempio.it"_s, Azione::Disabilitato)};
    // The complainer is not named, but g2 went to one person, so the quoted e-mail is enough to
    // know who complained.
    QTest::newRow("nascosto, la mail di uno solo")
        << segnalazione(u"abuse"_s, {}, g2) << QStringList{riga(u"vecchio@esempio.net"_s, Azione::Disabilitato)};
    // With two recipients behind g1 there is no telling who complained, so the row has no address
    // and nobody is disabled.
    QTest::newRow("nascosto, la mail di due")
        << segnalazione(u"abuse"_s, {}, g1) << QStringList{riga({}, Azione::SenzaDestinatario)};
    QTest::newRow("non un iscritto") << segnalazione(u"abuse"_s, u"ignoto@esempio.it"_s, g1)
                                     << QStringList{riga(u"ignoto@esempio.it"_s, Azione::NonIscritto)};
    // Giuseppe is a subscriber, but no send of this test reached him and the quoted Message-ID is
    // unknown.
    QTest::newRow("iscritto mai raggiunto") << segnalazione(u"abuse"_s, u"giuseppe@esempio.it"_s, u"x@altrove"_s)
                                            << QStringList{riga(u"giuseppe@esempio.it"_s, Azione::NonCollegato)};
    // Vecchio did get a mail of ours, but it was g2 and the complaint quotes g1. Being in some
    // recent send is not enough when the quoted one is known.
    QTest::newRow("iscritto di un'altra mail") << segnalazione(u"abuse"_s, u"vecchio@esempio.net"_s, g1)
                                               << QStringList{riga(u"vecchio@esempio.net"_s, Azione::NonCollegato)};
    // The opposite of a complaint, in the same format and for a genuine recipient: it gives no
    // decision, and the mail counts as not concerning the list.
    QTest::newRow("non spam") << segnalazione(u"not-spam"_s, u"assente@esempio.it"_s, g1) << QStringList();
}

void TestElaborazione::segnalazioneSpam()
{
    QFETCH(QByteArray, mail);
    QFETCH(QStringList, righe);
    // Send 1 goes to two subscribers and send 2 to one, which is what separates the rows where the
    // address is hidden.
    InvioProva(*m_db, {u"assente@esempio.it"_s, u"anna@esempio.it"_s}, u"2024-12-01 08:00:00"_s,
               u"g1@nembrola.example"_s);
    InvioProva(*m_db, {u"vecchio@esempio.net"_s}, u"2024-12-02 08:00:00"_s, u"g2@nembrola.example"_s);
    const EsitoMail esito = elaboraUna(mail);
    QCOMPARE(esito.stato, righe.isEmpty() ? EsitoMail::Stato::NonPertinente : EsitoMail::Stato::Elaborata);
    QCOMPARE(righeEsito(esito), righe);
    const bool agisce = !righe.isEmpty() && righe.first().endsWith(PostaElaborata::TestoAzione(Azione::Disabilitato));
    QCOMPARE(disabilitati(), agisce ? QStringList{righe.first().section(u' ', 0, 0)} : QStringList());
    // What follows checks taking the decision back, and only a row that disabled somebody has one
    // to take back.
    if (!agisce)
        return;
    const PostaElaborata::Riga riga = PostaElaborata::Elenco(m_db->percorso, Tipo::SegnalazioneSpam).at(0);
    QCOMPARE(CelleDecisione(riga).at(2), u"Segnalazione di spam"_s);
    QVERIFY(PostaElaborata::Annulla(m_db->percorso, riga.id));
    QVERIFY(disabilitati().isEmpty());
}

// A request to leave whose own words name another address asks for someone else: it waits for review, naming that
// address. The writer's own address, the list's and a quoted mail's do not count.
void TestElaborazione::richiestaPerAltri_data()
{
    QTest::addColumn<QByteArray>("mail");
    QTest::addColumn<QString>("altro"); // empty: the writer leaves
    QTest::newRow("un altro indirizzo")
        << richiesta({}, u"Cancellazione"_s,
                     u"Buongiorno,\r\nvi prego di cancellare dalla lista anna@esempio.it, l'indirizzo di mia "
                     u"moglie.\r\nIo resto iscritto.\r\nMario"_s)
        << u"anna@esempio.it"_s;
    QTest::newRow("in inglese") << richiesta({}, u"unsubscribe"_s,
                                             u"Please remove giuseppe@esempio.it, he has left the company. Keep me "
                                             u"on the list."_s)
                                << u"giuseppe@esempio.it"_s;
    // The writer names himself in other letter case than in the From line, and this still counts
    // as his own address.
    QTest::newRow("il proprio indirizzo")
        << richiesta({}, u"Cancellazione"_s, u"Cancellate Mario.Rossi@Esempio.it, grazie."_s) << QString();
    // The list's address stands in the line that introduces the quoted mail, and Anna's only in a
    // line marked with ">". Neither makes this a request for someone else.
    QTest::newRow("risposta che cita la lista")
        << richiesta({}, u"Re: unsubscribe"_s,
                     u"unsubscribe\r\n\r\nIl giorno lun 2 dic 2024 alle 10:00 La lista <lista@nembrola.example> "
                     u"ha scritto:\r\n> Notizie di dicembre. Scrivete a anna@esempio.it\r\n"_s)
        << QString();
}

void TestElaborazione::richiestaPerAltri()
{
    QFETCH(QByteArray, mail);
    QFETCH(QString, altro);
    const EsitoMail esito = elaboraUna(mail);
    QCOMPARE(esito.righe.size(), size_t(1));
    const PostaElaborata::Riga& riga = esito.righe.at(0);
    // The row stays under the writer's address even when it waits for review; the other address
    // shows only in the text of the outcome.
    QCOMPARE(riga.email, u"mario.rossi@esempio.it"_s);
    QCOMPARE(riga.azione, altro.isEmpty() ? Azione::Disabilitato : Azione::AltroIndirizzo);
    QCOMPARE(disabilitati(), altro.isEmpty() ? QStringList{u"mario.rossi@esempio.it"_s} : QStringList());
    if (!altro.isEmpty())
        QCOMPARE(CelleDecisione(riga).at(4),
                 u"Da verificare: chiede la cancellazione di un altro indirizzo ("_s + altro + u')');
}

// A forward rewrote the Final-Recipient: the Original-Recipient is the subscriber.
void TestElaborazione::rapportoInoltrato_data()
{
    QTest::addColumn<QString>("finale");
    QTest::addColumn<QString>("originale");
    QTest::addColumn<QString>("email");
    QTest::addColumn<int>("azione");
    QTest::newRow("inoltro verso un altro indirizzo") << u"sparito@inoltro.example"_s << u"sparito@gmail.com"_s
                                                      << u"sparito@gmail.com"_s << int(Azione::Disabilitato);
    // When the final address is itself a subscriber it is the one that failed, and the original
    // one, also a subscriber, is left alone.
    QTest::newRow("finale iscritto") << u"sparito@gmail.com"_s << u"letto@gmail.com"_s << u"sparito@gmail.com"_s
                                     << int(Azione::Disabilitato);
    // With neither address on the list, the row is recorded under the final one.
    QTest::newRow("nessuno dei due iscritto")
        << u"a@inoltro.example"_s << u"b@inoltro.example"_s << u"a@inoltro.example"_s << int(Azione::NonIscritto);
}

void TestElaborazione::rapportoInoltrato()
{
    QFETCH(QString, finale);
    QFETCH(QString, originale);
    QFETCH(QString, email);
    QFETCH(int, azione);
    InvioATutti(*m_db);
    // Original-Recipient has no blank after "rfc822;" and Final-Recipient has one, so both ways of
    // writing the field are read.
    const QByteArray mail =
        (u"From: MAILER-DAEMON@inoltro.example\r\nTo: lista@nembrola.example\r\nSubject: Undelivered\r\n"
         u"MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=B\r\n\r\n"
         u"--B\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; inoltro.example\r\n\r\n"
         u"Original-Recipient: rfc822;"_s +
         originale + u"\r\nFinal-Recipient: rfc822; "_s + finale +
         u"\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n--B--\r\n"_s)
            .toUtf8();
    const EsitoMail esito = elaboraUna(mail);
    QCOMPARE(esito.righe.size(), size_t(1));
    QCOMPARE(esito.righe.at(0).email, email);
    QCOMPARE(int(esito.righe.at(0).azione), azione);
}

// A request whose sender the user's own server found forged waits for review; the verdict of any other server,
// or none, changes nothing.
void TestElaborazione::richiestaFalsificata_data()
{
    QTest::addColumn<QString>("intestazioni");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("verdetto"); // empty: the subscriber leaves the list
    const QString server = u"mx.esempio.it"_s;
    QTest::newRow("nessuna intestazione") << QString() << server << QString();
    QTest::newRow("dmarc fallito") << u"Authentication-Results: mx.esempio.it; dmarc=fail (p=reject dis=none) "
                                      u"header.from=esempio.it\r\n"_s
                                   << server << u"dmarc=fail"_s;
    QTest::newRow("di un altro server")
        << u"Authentication-Results: mx.altro.it; dmarc=fail header.from=esempio.it\r\n"_s << server << QString();
    // The same failure as in the "dmarc fallito" row, but no server is configured as the user's
    // own, so no verdict counts and the request is carried out.
    QTest::newRow("senza server di fiducia")
        << u"Authentication-Results: mx.esempio.it; dmarc=fail header.from=esempio.it\r\n"_s << QString() << QString();
    // The server's name is followed by a version number, and the header is folded before dkim.
    // Both checks failed and there is no dmarc result, so together they hold the request back.
    QTest::newRow("spf e dkim falliti")
        << u"Authentication-Results: mx.esempio.it 1; spf=fail "
           u"smtp.mailfrom=mario.rossi@esempio.it;\r\n\tdkim=fail header.d=esempio.it\r\n"_s
        << server << u"spf=fail, dkim=fail"_s;
    // One check that passed is enough: a mail that was relayed can fail spf and still carry a
    // valid dkim signature.
    QTest::newRow("solo spf fallito") << u"Authentication-Results: mx.esempio.it; spf=fail smtp.mailfrom=esempio.it; "
                                         u"dkim=pass header.d=esempio.it\r\n"_s
                                      << server << QString();
    // A softfail is not a fail, so only dkim failed here, and that alone does not hold the request
    // back.
    QTest::newRow("spf softfail") << u"Authentication-Results: mx.esempio.it; spf=softfail smtp.mailfrom=esempio.it; "
                                     u"dkim=fail header.d=esempio.it\r\n"_s
                                  << server << QString();
    // A dmarc pass settles the matter, even with spf and dkim both marked as failed.
    QTest::newRow("dmarc riuscito") << u"Authentication-Results: mx.esempio.it; dmarc=pass header.from=esempio.it; "
                                       u"spf=fail; dkim=fail\r\n"_s
                                    << server << QString();
    // The failure is about altro.it, while the mail's From is at esempio.it, so it says nothing
    // about this sender.
    QTest::newRow("dmarc di un altro dominio")
        << u"Authentication-Results: mx.esempio.it; dmarc=fail header.from=altro.it\r\n"_s << server << QString();
    // The semicolon inside the brackets must not end the server's name, and letter case does not
    // matter. With no header.from given, the failure applies to this sender.
    QTest::newRow("commento con punto e virgola")
        << u"Authentication-Results: MX.Esempio.IT (la nostra; posta); DMARC=FAIL\r\n"_s << server << u"dmarc=fail"_s;
    // A header the sender wrote claims success in our server's name; the server's own says otherwise.
    QTest::newRow("due intestazioni")
        << u"Authentication-Results: mx.esempio.it; dmarc=fail header.from=esempio.it\r\n"
           u"Authentication-Results: mx.esempio.it; dmarc=pass header.from=esempio.it\r\n"_s
        << server << u"dmarc=fail"_s;
}

void TestElaborazione::richiestaFalsificata()
{
    QFETCH(QString, intestazioni);
    QFETCH(QString, server);
    QFETCH(QString, verdetto);
    const EsitoMail esito = elaboraUna(richiesta(intestazioni), {ListaProva, server});
    QCOMPARE(esito.righe.size(), size_t(1));
    const PostaElaborata::Riga& riga = esito.righe.at(0);
    // The verdict is kept in the field that holds the status code for bounces, and it stays empty
    // when the request is carried out.
    QCOMPARE(riga.stato, verdetto);
    QCOMPARE(riga.azione, verdetto.isEmpty() ? Azione::Disabilitato : Azione::NonAutenticato);
    QCOMPARE(disabilitati(), verdetto.isEmpty() ? QStringList{u"mario.rossi@esempio.it"_s} : QStringList());
    if (!verdetto.isEmpty())
        QCOMPARE(CelleDecisione(riga).at(4), u"Da verificare: mittente non autenticato ("_s + verdetto + u')');
}

// The request in the first line of the text, with no subject at all or an empty one.
void TestElaborazione::richiestaNelTesto_data()
{
    QTest::addColumn<QByteArray>("mail");
    QTest::addColumn<bool>("richiesta");
    QTest::newRow("senza oggetto") << richiesta({}, QString(), u"cancellami"_s) << true;
    // An empty literal is not null, so this mail does have a Subject line, with nothing after it.
    QTest::newRow("oggetto vuoto") << richiesta({}, u""_s, u"Unsubscribe"_s) << true;
    // The first line that holds something is the one that counts. Blanks around it and the
    // exclamation mark do not matter.
    QTest::newRow("dopo righe vuote") << richiesta({}, QString(), u"\r\n\r\n  Disiscrivimi!"_s) << true;
    // The subject is an ordinary reply to the list's mail and asks for nothing. The request is
    // found in the text, where a whole second line may follow it.
    QTest::newRow("risposta con oggetto")
        << richiesta({}, u"Re: Notizie di dicembre"_s, u"CANCELLAZIONE\r\nGrazie"_s) << true;
    // Bare "\n" line ends and no MIME headers: the text must be read as plain text all the same.
    QTest::newRow("senza Content-Type") << QByteArray("From: mario.rossi@esempio.it\nTo: lista@nembrola.example\n"
                                                      "Date: Sat, 7 Dec 2024 18:30:00 +0100\n\nunsubscribe\n")
                                        << true;
    // The request word must be the whole line; further words on it make it an ordinary sentence.
    QTest::newRow("in una frase") << richiesta({}, QString(), u"Cancellami, grazie"_s) << false;
    // The second line is not looked at once the first one holds something else, even a mere
    // greeting.
    QTest::newRow("sulla seconda riga") << richiesta({}, QString(), u"Buongiorno,\r\ncancellami"_s) << false;
}

void TestElaborazione::richiestaNelTesto()
{
    QFETCH(QByteArray, mail);
    QFETCH(bool, richiesta);
    const EsitoMail esito = elaboraUna(mail);
    QCOMPARE(esito.stato, richiesta ? EsitoMail::Stato::Elaborata : EsitoMail::Stato::NonPertinente);
    QCOMPARE(disabilitati(), richiesta ? QStringList{u"mario.rossi@esempio.it"_s} : QStringList());
}

void TestElaborazione::annulla()
{
    InvioATutti(*m_db);
    elaboraUna(MailProva(u"rapporto-due-destinatari.eml"_s));
    std::vector<PostaElaborata::Riga> righe = PostaElaborata::Elenco(m_db->percorso);
    const auto sparito = std::find_if(righe.cbegin(), righe.cend(),
                                      [](const PostaElaborata::Riga& r) { return r.email == u"sparito@gmail.com"_s; });
    // Taking the decision back enables the address again, as the empty list on the next line
    // shows.
    QVERIFY(PostaElaborata::Annulla(m_db->percorso, sparito->id));
    QVERIFY(disabilitati().isEmpty());
    QVERIFY(!PostaElaborata::Annulla(m_db->percorso, sparito->id)); // once only
    // A number that is not in the record is refused with false instead of raising an error.
    QVERIFY(!PostaElaborata::Annulla(m_db->percorso, 999));
    // The row of the delivered recipient in the same report is still there, so taking back one
    // decision leaves the others alone.
    QCOMPARE(PostaElaborata::Elenco(m_db->percorso, Tipo::Rapporto).size(), size_t(1));
}

// A 20 MB attachment beside the report: read whole, the report found, the subscriber disabled.
void TestElaborazione::allegatoGrande()
{
    QByteArray mail = rapporto(u"grande@x"_s, u"sparito@gmail.com"_s, u"failed"_s, u"5.1.1"_s);
    // Five bytes here and two on the next line make the seven of "--B--\r\n". Without cutting them
    // the new part would come after the end of the multipart and would not belong to it.
    mail.chop(5); // "--B--" and its line end go after the attachment
    mail.chop(2);
    // Base64 turns 3 bytes into 4: 15,728,640 bytes become 20,971,520 characters, over the
    // 20,000,000 asked for below even without the line ends.
    const QByteArray base64 = QByteArray(15 * 1024 * 1024, 'x').toBase64();
    mail += "--B\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // MIME allows at most 76 characters in a line of base64, so the text is cut as a mail program
    // would cut it.
    for (qsizetype i = 0; i < base64.size(); i += 76)
        mail += base64.mid(i, 76) + "\r\n";
    mail += "--B--\r\n";
    QVERIFY(mail.size() > 20 * 1000 * 1000);
    InvioATutti(*m_db);
    const EsitoMail esito = elaboraUna(mail);
    QCOMPARE(esito.righe.size(), size_t(1));
    QCOMPARE(esito.righe.at(0).azione, Azione::Disabilitato);
}

void TestElaborazione::campiRapporto()
{
    // Five blocks separated by blank lines: the one about the server, a recipient given only as
    // original, one with no recipient, a complete one and one whose recipient is no address. Only
    // the second and the fourth give a result.
    const std::vector<CampiRapporto> campi = LeggiCampiRapporto(
        "Reporting-MTA: dns; a\r\n\r\nOriginal-Recipient: rfc822; <orig@b.it>\r\nAction: Failed\r\n"
        "Status: 5.1.1 (bad mailbox)\r\nDiagnostic-Code: smtp; 550\r\n  no such user\r\n\r\n\r\n"
        "Action: failed\r\n\r\nFinal-Recipient: RFC822;fin@b.it\r\nOriginal-Recipient: rfc822;orig2@b.it\r\n"
        "Action: delayed\r\nStatus: 4.4.7\r\n\r\nFinal-Recipient: rfc822; non un indirizzo\r\nAction: failed\r\n");
    QCOMPARE(campi.size(), size_t(2));
    // With no Final-Recipient the original one takes its place, without its angle brackets. The
    // separate original field then stays empty, as checked below.
    QCOMPARE(campi.at(0).destinatario, u"orig@b.it"_s);
    // The action is given in lower case, whatever the report wrote.
    QCOMPARE(campi.at(0).azione, u"failed"_s);
    // The remark in brackets after the status is dropped.
    QCOMPARE(campi.at(0).stato, u"5.1.1"_s);
    // The folded line is joined to the first with a single blank, although two stood before its
    // text.
    QCOMPARE(campi.at(0).diagnostica, u"smtp; 550 no such user"_s);
    QCOMPARE(campi.at(1).destinatario, u"fin@b.it"_s);
    QCOMPARE(campi.at(1).originale, u"orig2@b.it"_s);
    QCOMPARE(campi.at(0).originale, QString());
    QCOMPARE(campi.at(1).azione, u"delayed"_s);
}

void TestElaborazione::stati_data()
{
    QTest::addColumn<QString>("testo");
    QTest::addColumn<QString>("stato");
    // A code written in the text wins over the words: "user unknown" alone would give 5.1.1.
    QTest::newRow("codice esplicito") << u"550 5.7.1 rejected: user unknown"_s << u"5.7.1"_s;
    QTest::newRow("utente sconosciuto") << u"550 User Unknown"_s << u"5.1.1"_s;
    QTest::newRow("casella non disponibile") << u"Requested action not taken: mailbox unavailable"_s << u"5.1.1"_s;
    QTest::newRow("dominio") << u"Host or domain name not found"_s << u"5.1.2"_s;
    // A full mailbox can be emptied, so these words give a temporary status, unlike those for an
    // unknown user.
    QTest::newRow("quota") << u"The user's mailbox is over quota"_s << u"4.2.2"_s;
    QTest::newRow("nulla") << u"Your message was delivered."_s << QString();
    QTest::newRow("numero di versione") << u"Postfix 3.5.1.2 here"_s << QString();
    // The basic reply code says whether it is for good, whatever the words.
    QTest::newRow("450 senza codice esteso") << u"450 <a@b.it>: User unknown in local recipient table"_s << u"4.1.1"_s;
    // Together with the row above: the same words give 5.1.1 after a 550 and 4.1.1 after a 450.
    // The words choose the last two numbers, the reply code the first.
    QTest::newRow("550 senza codice esteso") << u"<<< 550 User unknown"_s << u"5.1.1"_s;
    QTest::newRow("in tedesco") << u"Benutzer unbekannt"_s << u"5.1.1"_s;
    // The words for a full mailbox give x.2.2, and the 452 in front agrees that it is temporary.
    QTest::newRow("in spagnolo, 452") << u"452 buzón lleno"_s << u"4.2.2"_s;
}

void TestElaborazione::stati()
{
    QFETCH(QString, testo);
    QFETCH(QString, stato);
    QCOMPARE(StatoDaTesto(testo), stato);
}

void TestElaborazione::richieste_data()
{
    QTest::addColumn<QString>("riga");
    QTest::addColumn<bool>("richiesta");
    QTest::newRow("unsubscribe") << u"unsubscribe"_s << true;
    // Prefixes of replies and forwards are skipped before the comparison, in English and in
    // Italian ("R:"), and letter case does not matter.
    QTest::newRow("maiuscole e risposta") << u"Re: UNSUBSCRIBE"_s << true;
    QTest::newRow("cancellami!") << u"  Cancellami! "_s << true;
    QTest::newRow("cancellazione") << u"R: [cancellazione]"_s << true;
    QTest::newRow("disiscrivi") << u"Fwd: disiscrivi"_s << true;
    // The word is there, but inside a sentence that asks for the opposite, so a simple search for
    // it would be wrong.
    QTest::newRow("in una frase") << u"Non cancellatemi, ma niente unsubscribe"_s << false;
    // The word has to end where the request ends: "unsubscribed" describes a state and asks for
    // nothing.
    QTest::newRow("parola più lunga") << u"unsubscribed"_s << false;
}

void TestElaborazione::richieste()
{
    QFETCH(QString, riga);
    QFETCH(bool, richiesta);
    QCOMPARE(RichiestaCancellazione(riga), richiesta);
}

// An mbox hands each mail back whole, with its escaped "From " lines restored, and can be stopped.
void TestElaborazione::mbox()
{
    const QString file = m_db->file(u"posta.mbox"_s);
    // The first mail holds two lines that could be taken for a separator: one escaped with ">",
    // which has to lose that mark, and "From the text", which follows it and has to stay in the
    // mail.
    DatabaseProva::Scrivi(file, "From a@b Mon Dec  2 10:00:00 2024\nSubject: uno\n\n>From here\nFrom the text\n\n"
                                "From c@d Mon Dec  2 10:00:01 2024\nSubject: due\n\nciao\n\n"
                                "From e@f Mon Dec  2 10:00:02 2024\nSubject: tre\n\n");
    QList<QByteArray> mail;
    QStringList posti;
    LeggiMailDaFile(file, [&](const QByteArray& m, const QString& dove) {
        mail << m;
        posti << dove;
        // Returning false stops the reading. After the first mail the size is 1 and it goes on;
        // after the second it is 2, and the third mail is never handed over.
        return mail.size() < 2;
    });
    QCOMPARE(mail.size(), 2);
    // The separator line itself is not part of the mail, while the blank line before the next
    // separator is.
    QCOMPARE(mail.at(0), QByteArray("Subject: uno\n\nFrom here\nFrom the text\n\n"));
    // The place is the file's path and the number of the mail in it, counted from 1.
    QCOMPARE(posti.at(1), file + u" n. 2"_s);
}

void TestElaborazione::fileMancante()
{
    // The exception is caught here, instead of being checked by a macro, because both its number
    // and its text have to be looked at.
    try {
        LeggiMailDaFile(m_db->file(u"manca.eml"_s), [](const QByteArray&, const QString&) { return true; });
        // Reached only if nothing was thrown; without it a reader that quietly returned nothing
        // would pass.
        QFAIL("a missing file was read");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), NumeroErrore::AccessoFile);
        // Only the start of the text is compared. The whole description is printed if the check
        // fails.
        QVERIFY2(e.descrizione().startsWith(u"Impossibile leggere il file "_s), qPrintable(e.descrizione()));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file included after it
// holds the meta-object code of a Q_OBJECT class declared in a .cpp file, and linking fails
// without it.
QTEST_GUILESS_MAIN(TestElaborazione)
#include "test_mailbox_elaborazione.moc"
