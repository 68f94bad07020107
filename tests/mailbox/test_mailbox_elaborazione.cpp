#include "mailbox/classificazione.h"
#include "mailbox/elaborazione.h"
#include "mailbox/sorgenti.h"
#include "store/postaelaborata.h"

#include "util/errore.h"

#include "databaseprova.h"
#include "postaprova.h"

#include <QTest>

using namespace Qt::StringLiterals;
using PostaElaborata::Azione;
using PostaElaborata::Tipo;

namespace {

const QDateTime Adesso(QDate(2024, 12, 10), QTime(9, 0), Qt::UTC);

// A delivery report for one recipient, quoting nothing.
QByteArray rapporto(const QString& id, const QString& email, const QString& azione, const QString& stato)
{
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
    void temporaneiDaTreInvii();
    void invioCitato_data();
    void invioCitato();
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

    std::unique_ptr<DatabaseProva> m_db;
    Orologio m_orologio{[] { return Adesso; }};
};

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

void TestElaborazione::esiti_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("stato");
    QTest::addColumn<QStringList>("righe"); // "email tipo azione"
    QTest::addColumn<QStringList>("disabilitati");
    const int elaborata = int(EsitoMail::Stato::Elaborata);
    const int nonPertinente = int(EsitoMail::Stato::NonPertinente);
    const auto riga = [](const QString& email, Tipo tipo, Azione azione) -> QString {
        return email + u' ' + QString::number(int(tipo)) + u' ' + QString::number(int(azione));
    };
    // The address in another letter case still finds its subscriber.
    QTest::newRow("rapporto postfix") << u"rapporto-postfix.eml"_s << elaborata
                                      << QStringList{riga(u"Assente@Esempio.IT"_s, Tipo::RimbalzoPermanente,
                                                          Azione::Disabilitato)}
                                      << QStringList{u"assente@esempio.it"_s};
    QTest::newRow("politica 5.7.1") << u"rapporto-exchange.eml"_s << elaborata
                                    << QStringList{riga(u"bloccato@esempio.com"_s, Tipo::RimbalzoPermanente,
                                                        Azione::Registrato)}
                                    << QStringList{};
    QTest::newRow("due destinatari e un consegnato")
        << u"rapporto-due-destinatari.eml"_s << elaborata
        << QStringList{riga(u"sparito@gmail.com"_s, Tipo::RimbalzoPermanente, Azione::Disabilitato),
                       riga(u"estraneo@gmail.com"_s, Tipo::RimbalzoPermanente, Azione::NonIscritto),
                       riga(u"letto@gmail.com"_s, Tipo::Rapporto, Azione::Nessuna)}
        << QStringList{u"sparito@gmail.com"_s};
    QTest::newRow("rapporto senza destinatario")
        << u"rapporto-senza-destinatario.eml"_s << elaborata
        << QStringList{riga(QString(), Tipo::Rapporto, Azione::SenzaDestinatario)} << QStringList{};
    // The copy of the original names another subscriber: only the failed address counts.
    QTest::newRow("rimbalzo non standard")
        << u"rimbalzo-qmail.eml"_s << elaborata
        << QStringList{riga(u"vecchio@esempio.net"_s, Tipo::RimbalzoPermanente, Azione::Disabilitato)}
        << QStringList{u"vecchio@esempio.net"_s};
    QTest::newRow("cancellazione") << u"cancellazione.eml"_s << elaborata
                                   << QStringList{riga(u"Mario.Rossi@Esempio.it"_s, Tipo::Cancellazione,
                                                       Azione::Disabilitato)}
                                   << QStringList{u"mario.rossi@esempio.it"_s};
    // The forwarded copy quotes two other subscribers: only the sender leaves.
    QTest::newRow("cancellazione con inoltro")
        << u"cancellazione-inoltro.eml"_s << elaborata
        << QStringList{riga(u"anna@esempio.it"_s, Tipo::Cancellazione, Azione::Disabilitato)}
        << QStringList{u"anna@esempio.it"_s};
    QTest::newRow("fuori sede") << u"fuori-sede.eml"_s << elaborata
                                << QStringList{riga(u"giuseppe@esempio.it"_s, Tipo::RispostaAutomatica,
                                                    Azione::Nessuna)}
                                << QStringList{};
    QTest::newRow("risposta normale") << u"risposta.eml"_s << nonPertinente << QStringList{} << QStringList{};
    // Nothing can be read of its report: left as it is.
    QTest::newRow("mime malformato") << u"malformato.eml"_s << nonPertinente << QStringList{} << QStringList{};
    QTest::newRow("non una mail") << u"../CMakeLists.txt"_s << int(EsitoMail::Stato::Illeggibile) << QStringList{}
                                  << QStringList{};
}

void TestElaborazione::esiti()
{
    QFETCH(QString, file);
    QFETCH(int, stato);
    QFETCH(QStringList, righe);
    QFETCH(QStringList, disabilitati);

    ElaborazionePosta elaborazione(m_db->percorso, ListaProva, m_orologio, false);
    const EsitoMail esito = elaborazione.elabora(MailProva(file));
    QCOMPARE(int(esito.stato), stato);
    QStringList lette;
    for (const PostaElaborata::Riga& r : esito.righe)
        lette << r.email + u' ' + QString::number(int(r.tipo)) + u' ' + QString::number(int(r.azione));
    QCOMPARE(lette, righe);
    QCOMPARE(this->disabilitati(), disabilitati);
    // What was decided is what the record holds.
    QCOMPARE(PostaElaborata::Elenco(m_db->percorso).size(), size_t(righe.size()));
}

void TestElaborazione::secondaVoltaNonAgisce()
{
    ElaborazionePosta elaborazione(m_db->percorso, ListaProva, m_orologio, false);
    QCOMPARE(elaborazione.elabora(MailProva(u"cancellazione.eml"_s)).stato, EsitoMail::Stato::Elaborata);
    m_db->sql(u"UPDATE UTENTI SET abilitato = 1"_s); // the user enabled the address again by hand
    const EsitoMail seconda = elaborazione.elabora(MailProva(u"cancellazione.eml"_s));
    QCOMPARE(seconda.stato, EsitoMail::Stato::GiaElaborata);
    QVERIFY(disabilitati().isEmpty());
    QCOMPARE(PostaElaborata::Elenco(m_db->percorso).size(), size_t(1));
}

void TestElaborazione::provaNonScrive()
{
    const QByteArray prima = DatabaseProva::Contenuto(m_db->percorso);
    ElaborazionePosta elaborazione(m_db->percorso, ListaProva, m_orologio, true);
    const EsitoMail esito = elaborazione.elabora(MailProva(u"rapporto-postfix.eml"_s));
    QCOMPARE(esito.righe.at(0).azione, Azione::Disabilitato);
    QCOMPARE(DatabaseProva::Contenuto(m_db->percorso), prima);
}

// A batch is written by conferma() only: dropped before it, as if its mails had never been read.
void TestElaborazione::lotto()
{
    {
        ElaborazionePosta elaborazione(m_db->percorso, ListaProva, m_orologio, false, 10);
        elaborazione.elabora(MailProva(u"cancellazione.eml"_s));
        QCOMPARE(elaborazione.elabora(MailProva(u"cancellazione.eml"_s)).stato, EsitoMail::Stato::GiaElaborata);
    }
    QVERIFY(disabilitati().isEmpty());
    QVERIFY(PostaElaborata::Elenco(m_db->percorso).empty());
    ElaborazionePosta elaborazione(m_db->percorso, ListaProva, m_orologio, false, 10);
    elaborazione.elabora(MailProva(u"cancellazione.eml"_s));
    elaborazione.conferma();
    QCOMPARE(disabilitati(), QStringList{u"mario.rossi@esempio.it"_s});
}

// Three temporary failures disable only when they come from three different sends.
void TestElaborazione::temporaneiDaTreInvii()
{
    // The address's latest send is the one a report that quotes nothing belongs to.
    const auto nuovoInvio = [this] {
        m_db->sql(
            u"INSERT INTO INVII (IdMessaggio, inizio, stato, gruppo) VALUES (1, '2024-12-01', 'completato', 10)"_s);
        m_db->sql(u"INSERT INTO RECAPITI (IdInvio, posizione, email, esito)"
                  u" VALUES ((SELECT max(IdRec) FROM INVII), 1, 'LETTO@gmail.com', 2)"_s);
    };
    nuovoInvio();
    ElaborazionePosta elaborazione(m_db->percorso, ListaProva, m_orologio, false);
    const auto azione = [&elaborazione](const QString& id, const QString& cosa, const QString& stato) {
        return elaborazione.elabora(rapporto(id, u"letto@gmail.com"_s, cosa, stato)).righe.at(0).azione;
    };
    // Two reports of the same send count once.
    QCOMPARE(azione(u"t1@x"_s, u"delayed"_s, u"4.4.7"_s), Azione::Contato);
    QCOMPARE(azione(u"t2@x"_s, u"failed"_s, u"4.2.2"_s), Azione::Contato);
    nuovoInvio();
    QCOMPARE(azione(u"t3@x"_s, u"delayed"_s, u"4.4.1"_s), Azione::Contato);
    QVERIFY(disabilitati().isEmpty());
    nuovoInvio();
    QCOMPARE(azione(u"t4@x"_s, u"delayed"_s, u"4.4.1"_s), Azione::Disabilitato);
    QCOMPARE(disabilitati(), QStringList{u"letto@gmail.com"_s});
    const std::vector<PostaElaborata::Riga> righe = PostaElaborata::Elenco(m_db->percorso, Tipo::RimbalzoTemporaneo);
    QCOMPARE(righe.size(), size_t(4));
    QCOMPARE(righe.front().idInvio, std::optional<qint64>(3));
}

void TestElaborazione::invioCitato_data()
{
    QTest::addColumn<QString>("rimbalzo");
    QTest::addColumn<qint64>("invio");
    // The copy of the original that a plain-text bounce carries, with or without its Message-ID.
    const auto testo = [](const QString& copia) -> QString {
        return u"From: MAILER-DAEMON@vecchio.esempio.net\r\nTo: lista@nembrola.example\r\nSubject: failure notice\r\n"
               u"\r\n<vecchio@esempio.net>:\r\nSorry, no mailbox here by that name. (#5.1.1)\r\n\r\n"
               u"--- Below this line is a copy of the message.\r\n\r\nFrom: lista@nembrola.example\r\n"_s +
               copia + u"Subject: Notizie\r\n\r\nTesto.\r\n"_s;
    };
    QTest::newRow("copia nel testo") << testo(u"Message-ID: <g1@nembrola.example>\r\n"_s) << qint64(1);
    QTest::newRow("mail allegata")
        << u"From: postmaster@esempio.net\r\nTo: lista@nembrola.example\r\nSubject: Undeliverable\r\n"
           u"MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=B\r\n\r\n"
           u"--B\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; esempio.net\r\n\r\n"
           u"Final-Recipient: rfc822; vecchio@esempio.net\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n"
           u"--B\r\nContent-Type: message/rfc822\r\n\r\nFrom: lista@nembrola.example\r\n"
           u"Message-ID: <g1@nembrola.example>\r\nSubject: Notizie\r\n\r\nTesto.\r\n--B--\r\n"_s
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
    m_db->sql(u"INSERT INTO MAIL (oggetto, data) VALUES ('Notizie', '2024-12-01')"_s);
    for (const QString& inizio : {u"2024-12-01 08:00:00"_s, u"2024-12-08 08:00:00"_s}) {
        m_db->sql(u"INSERT INTO INVII (IdMessaggio, inizio, stato, gruppo) VALUES (1, '"_s + inizio +
                  u"', 'completato', 10)"_s);
        m_db->sql(u"INSERT INTO RECAPITI (IdInvio, posizione, email, esito)"
                  u" VALUES ((SELECT max(IdRec) FROM INVII), 1, 'vecchio@esempio.net', 2)"_s);
    }
    m_db->sql(u"INSERT INTO MAILINVIATE (messageId, IdInvio, gruppo) VALUES ('g1@nembrola.example', 1, 1)"_s);

    ElaborazionePosta elaborazione(m_db->percorso, ListaProva, m_orologio, false);
    const EsitoMail esito = elaborazione.elabora(rimbalzo.toUtf8());
    QCOMPARE(esito.righe.size(), size_t(1));
    const PostaElaborata::Riga& riga = esito.righe.front();
    QCOMPARE(riga.azione, Azione::Disabilitato);
    QCOMPARE(riga.idInvio, std::optional<qint64>(invio));
    QCOMPARE(CelleDecisione(riga).last(),
             invio == 1 ? u"Notizie (01/12/2024 08:00:00)"_s : u"Notizie (08/12/2024 08:00:00)"_s);
    elaborazione.conferma();
    // The review window's list joins the same send.
    QCOMPARE(CelleDecisione(PostaElaborata::Elenco(m_db->percorso).at(0)), CelleDecisione(riga));
}

void TestElaborazione::annulla()
{
    ElaborazionePosta elaborazione(m_db->percorso, ListaProva, m_orologio, false);
    elaborazione.elabora(MailProva(u"rapporto-due-destinatari.eml"_s));
    std::vector<PostaElaborata::Riga> righe = PostaElaborata::Elenco(m_db->percorso);
    const auto sparito = std::find_if(righe.cbegin(), righe.cend(),
                                      [](const PostaElaborata::Riga& r) { return r.email == u"sparito@gmail.com"_s; });
    QVERIFY(PostaElaborata::Annulla(m_db->percorso, sparito->id));
    QVERIFY(disabilitati().isEmpty());
    QVERIFY(!PostaElaborata::Annulla(m_db->percorso, sparito->id)); // once only
    QVERIFY(!PostaElaborata::Annulla(m_db->percorso, 999));
    QCOMPARE(PostaElaborata::Elenco(m_db->percorso, Tipo::Rapporto).size(), size_t(1));
}

// A 20 MB attachment beside the report: read whole, the report found, the subscriber disabled.
void TestElaborazione::allegatoGrande()
{
    QByteArray mail = rapporto(u"grande@x"_s, u"sparito@gmail.com"_s, u"failed"_s, u"5.1.1"_s);
    mail.chop(5); // "--B--" and its line end go after the attachment
    mail.chop(2);
    const QByteArray base64 = QByteArray(15 * 1024 * 1024, 'x').toBase64();
    mail += "--B\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    for (qsizetype i = 0; i < base64.size(); i += 76)
        mail += base64.mid(i, 76) + "\r\n";
    mail += "--B--\r\n";
    QVERIFY(mail.size() > 20 * 1000 * 1000);
    ElaborazionePosta elaborazione(m_db->percorso, ListaProva, m_orologio, false);
    const EsitoMail esito = elaborazione.elabora(mail);
    QCOMPARE(esito.righe.size(), size_t(1));
    QCOMPARE(esito.righe.at(0).azione, Azione::Disabilitato);
}

void TestElaborazione::campiRapporto()
{
    const std::vector<CampiRapporto> campi = LeggiCampiRapporto(
        "Reporting-MTA: dns; a\r\n\r\nOriginal-Recipient: rfc822; <orig@b.it>\r\nAction: Failed\r\n"
        "Status: 5.1.1 (bad mailbox)\r\nDiagnostic-Code: smtp; 550\r\n  no such user\r\n\r\n\r\n"
        "Action: failed\r\n\r\nFinal-Recipient: RFC822;fin@b.it\r\nOriginal-Recipient: rfc822;orig2@b.it\r\n"
        "Action: delayed\r\nStatus: 4.4.7\r\n");
    QCOMPARE(campi.size(), size_t(2));
    QCOMPARE(campi.at(0).destinatario, u"orig@b.it"_s);
    QCOMPARE(campi.at(0).azione, u"failed"_s);
    QCOMPARE(campi.at(0).stato, u"5.1.1"_s);
    QCOMPARE(campi.at(0).diagnostica, u"smtp; 550 no such user"_s);
    QCOMPARE(campi.at(1).destinatario, u"fin@b.it"_s);
    QCOMPARE(campi.at(1).azione, u"delayed"_s);
}

void TestElaborazione::stati_data()
{
    QTest::addColumn<QString>("testo");
    QTest::addColumn<QString>("stato");
    QTest::newRow("codice esplicito") << u"550 5.7.1 rejected: user unknown"_s << u"5.7.1"_s;
    QTest::newRow("utente sconosciuto") << u"550 User Unknown"_s << u"5.1.1"_s;
    QTest::newRow("casella non disponibile") << u"Requested action not taken: mailbox unavailable"_s << u"5.1.1"_s;
    QTest::newRow("dominio") << u"Host or domain name not found"_s << u"5.1.2"_s;
    QTest::newRow("quota") << u"The user's mailbox is over quota"_s << u"4.2.2"_s;
    QTest::newRow("nulla") << u"Your message was delivered."_s << QString();
    QTest::newRow("numero di versione") << u"Postfix 3.5.1.2 here"_s << QString();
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
    QTest::newRow("maiuscole e risposta") << u"Re: UNSUBSCRIBE"_s << true;
    QTest::newRow("cancellami!") << u"  Cancellami! "_s << true;
    QTest::newRow("cancellazione") << u"R: [cancellazione]"_s << true;
    QTest::newRow("disiscrivi") << u"Fwd: disiscrivi"_s << true;
    QTest::newRow("in una frase") << u"Non cancellatemi, ma niente unsubscribe"_s << false;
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
    DatabaseProva::Scrivi(file, "From a@b Mon Dec  2 10:00:00 2024\nSubject: uno\n\n>From here\nFrom the text\n\n"
                                "From c@d Mon Dec  2 10:00:01 2024\nSubject: due\n\nciao\n\n"
                                "From e@f Mon Dec  2 10:00:02 2024\nSubject: tre\n\n");
    QList<QByteArray> mail;
    QStringList posti;
    LeggiMailDaFile(file, [&](const QByteArray& m, const QString& dove) {
        mail << m;
        posti << dove;
        return mail.size() < 2;
    });
    QCOMPARE(mail.size(), 2);
    QCOMPARE(mail.at(0), QByteArray("Subject: uno\n\nFrom here\nFrom the text\n\n"));
    QCOMPARE(posti.at(1), file + u" n. 2"_s);
}

void TestElaborazione::fileMancante()
{
    try {
        LeggiMailDaFile(m_db->file(u"manca.eml"_s), [](const QByteArray&, const QString&) { return true; });
        QFAIL("a missing file was read");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), NumeroErrore::AccessoFile);
        QVERIFY2(e.descrizione().startsWith(u"Impossibile leggere il file "_s), qPrintable(e.descrizione()));
    }
}

QTEST_GUILESS_MAIN(TestElaborazione)
#include "test_mailbox_elaborazione.moc"
