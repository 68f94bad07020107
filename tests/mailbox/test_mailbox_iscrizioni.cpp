/*
 * Passes subscription requests and replies, written as whole mails, through the processing and
 * checks the action returned and the rows stored. A test sends a request with elabora(), then
 * calls invia(), which stands in for the sending step and collects the codes by address, and
 * finally answers with one of those codes. invia() has to come between the two, because the tests
 * learn a code from nowhere else. Time is the member m_ora, which the tests move forward to reach
 * expiry and limits without waiting.
 */
#include "mailbox/elaborazione.h"
#include "mailbox/iscrizioni.h"
#include "mailbox/persona.h"
#include "store/connessione.h"
#include "store/moddatabase.h"

#include "databaseprova.h"

#include <QTest>

using namespace Qt::StringLiterals;
using PostaElaborata::Azione;

namespace {

// In UTC, so that adding days or seconds is not shifted by a change to summer time.
const QDateTime Inizio(QDate(2026, 12, 10), QTime(9, 0), Qt::UTC);

// A mail to the list from `da` (with its display name) with this subject and text.
QByteArray mail(const QString& id, const QString& da, const QString& oggetto, const QString& testo = u"Ciao."_s)
{
    // The sender is inserted as it is, so a test can pass a bare address or a display name with
    // odd characters. Lines end in CR LF, and the empty one separates headers from text.
    return (u"From: "_s + da + u"\r\nTo: lista@nembrola.example\r\nSubject: "_s + oggetto + u"\r\nMessage-ID: <"_s +
            id + u">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"_s + testo + u"\r\n"_s)
        .toUtf8();
}

} // namespace

// Joining by mail against a real database: a request stores one confirmation, only its code given back by the
// same address adds anyone, and the limits hold.
class TestIscrizioni : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_db = std::make_unique<DatabaseProva>();
        // Tests move the clock forward, so it goes back to the start together with the new
        // database.
        m_ora = Inizio;
    }
    void richiestaConfermaIscrive();
    void codiciCheNonIscrivono_data();
    void codiciCheNonIscrivono();
    void limiti();
    void nomeOstileRipulito();
    void dimenticatoRientraSoloConConferma();

private:
    // Handles one mail as a run of its own and returns its action. Exactly one row is expected:
    // none, or more than one, gives Nessuna, which makes the caller's comparison fail. The hourly
    // limit is a parameter so that limiti() can reach it with few mails.
    Azione elabora(const QByteArray& m, int confermeOrarie = Iscrizioni::ConfermeOrariePredefinite)
    {
        ContestoLista lista{
            u"lista@nembrola.example"_s, {}, {u"Notizie"_s, Iscrizioni::TestoConfermaPredefinito(), confermeOrarie}};
        ElaborazionePosta elaborazione(m_db->percorso, lista, m_orologio, false);
        const EsitoMail esito = elaborazione.elabora(m, u"prova"_s);
        // Closes the run before the tests query the tables.
        elaborazione.conferma();
        return esito.righe.size() == 1 ? esito.righe.front().azione : Azione::Nessuna;
    }
    // Marks sent, as the run does after reading, what is waiting; the codes by address in m_codici.
    void invia()
    {
        // Emptied first, so that after a second call an empty map means that nothing was waiting
        // any more.
        m_codici.clear();
        Connessione c(m_db->percorso);
        for (const Iscrizioni::ConfermaDaInviare& d : Iscrizioni::DaInviare(c, u"Notizie"_s)) {
            // A failed check leaves just this helper, not the test that called it; the code is
            // then missing from m_codici and the test goes on with an empty one.
            QVERIFY(d.oggetto.contains(Iscrizioni::MarcaCodice(d.codice)));
            QVERIFY(d.testo.contains(d.codice));
            // The identifier recorded here is the one the consent row has to show later, next to
            // those of the request and of the reply.
            Iscrizioni::SegnaInviata(c, d.codice, u"conferma-"_s + d.email);
            m_codici.insert(d.email, d.codice);
        }
    }
    QString risposta(const QString& codice) const
    {
        return u"Re: Conferma iscrizione a Notizie "_s + Iscrizioni::MarcaCodice(codice);
    }

    std::unique_ptr<DatabaseProva> m_db;
    QDateTime m_ora;
    QMap<QString, QString> m_codici;
    // Reads m_ora at each call, so a change of time in a test holds at once.
    Orologio m_orologio{[this] { return m_ora; }};
};

void TestIscrizioni::richiestaConfermaIscrive()
{
    QCOMPARE(elabora(mail(u"r1@x"_s, u"Anna Rossi <anna@esempio.it>"_s, u"Iscrivimi"_s)), Azione::ConfermaDaInviare);
    QVERIFY(m_db->sql(u"SELECT * FROM UTENTI"_s).isEmpty()); // a request adds nobody
    invia();
    const QString codice = m_codici.value(u"anna@esempio.it"_s);
    QCOMPARE(codice.size(), Iscrizioni::LunghezzaCodice);
    // The first call marked the confirmation as sent, so this one must find none.
    invia();
    QVERIFY(m_codici.isEmpty()); // sent once

    // Two days later the code is still good; eight days later it has expired, as a row of the next
    // test shows.
    m_ora = m_ora.addDays(2);
    QCOMPARE(elabora(mail(u"c1@x"_s, u"anna@esempio.it"_s, risposta(codice))), Azione::IscrittoConConferma);
    QCOMPARE(m_db->sql(u"SELECT email, abilitato FROM UTENTI"_s), (QList<QVariantList>{{u"anna@esempio.it"_s, 1}}));
    const QList<QVariantList> consenso =
        m_db->sql(u"SELECT azione, causa, nome, richiesta, conferma, testo FROM CONSENSI"_s);
    QCOMPARE(consenso.size(), 1);
    // The reply came from a bare address, so the name can only be the one given in the request.
    // The row ties together the reply c1, the request r1 and the confirmation sent between them.
    QCOMPARE(consenso[0].mid(0, 5), (QVariantList{1, u"conferma via email (risposta c1@x)"_s, u"Anna Rossi"_s,
                                                  u"r1@x"_s, u"conferma-anna@esempio.it"_s}));
    QVERIFY(consenso[0][5].toString().contains(codice));
    // The same code again is recognised as used and is not reported as unknown or as a new
    // subscription.
    QCOMPARE(elabora(mail(u"c2@x"_s, u"anna@esempio.it"_s, risposta(codice))), Azione::GiaConfermato);
    // The record of the incoming mail says what happened; the data of the person shows it.
    const QString dati = Persona::Testo(u"anna@esempio.it"_s, Persona::Dati(m_db->percorso, u"anna@esempio.it"_s));
    QVERIFY2(dati.contains(u"Richiesta di iscrizione"_s) && dati.contains(u"Iscritto con conferma"_s) &&
                 dati.contains(u"Nome: Anna Rossi"_s),
             qPrintable(dati));
}

void TestIscrizioni::codiciCheNonIscrivono_data()
{
    QTest::addColumn<QString>("mittente");
    QTest::addColumn<QString>("oggetto"); // {codice}: the code sent to anna
    QTest::addColumn<int>("giorni");      // after the confirmation
    QTest::addColumn<int>("azione");
    // The code is genuine and in time; only the sender differs from the address it was sent to.
    QTest::newRow("altro mittente") << u"mallory@esempio.net"_s << u"Re: [conferma:{codice}]"_s << 1
                                    << int(Azione::CodiceDiAltri);
    QTest::newRow("scaduto") << u"anna@esempio.it"_s << u"Re: [conferma:{codice}]"_s << 8 << int(Azione::CodiceScaduto);
    QTest::newRow("corto") << u"anna@esempio.it"_s << u"Re: [conferma:abc]"_s << 1 << int(Azione::CodiceNonValido);
    QTest::newRow("vuoto") << u"anna@esempio.it"_s << u"Re: [conferma:]"_s << 1 << int(Azione::CodiceNonValido);
    // Twice the right code is refused for its length: a valid beginning is not enough.
    QTest::newRow("lungo") << u"anna@esempio.it"_s << u"[conferma:{codice}{codice}]"_s << 1
                           << int(Azione::CodiceNonValido);
    QTest::newRow("caratteri") << u"anna@esempio.it"_s << u"[conferma:'; DROP TABLE UTENTI;--aaaaaa]"_s << 1
                               << int(Azione::CodiceNonValido);
    // Well formed but never issued, so the answer is unknown rather than not valid. The two rows
    // above fail on form instead.
    QTest::newRow("sconosciuto") << u"anna@esempio.it"_s << u"[conferma:abcdefghijkmnpqrstuvwxyz]"_s << 1
                                 << int(Azione::CodiceSconosciuto);
}

// A forged, expired, malformed or unknown code adds nobody and changes no subscriber.
void TestIscrizioni::codiciCheNonIscrivono()
{
    QFETCH(QString, mittente);
    QFETCH(QString, oggetto);
    QFETCH(int, giorni);
    QFETCH(int, azione);
    QCOMPARE(elabora(mail(u"r1@x"_s, u"anna@esempio.it"_s, u"subscribe"_s)), Azione::ConfermaDaInviare);
    invia();
    const QString codice = m_codici.value(u"anna@esempio.it"_s);
    m_ora = m_ora.addDays(giorni);
    // Rows without the placeholder keep their subject unchanged. The actions are compared as int
    // because the column holds them so.
    QCOMPARE(int(elabora(mail(u"c1@x"_s, mittente, oggetto.replace(u"{codice}"_s, codice)))), azione);
    QVERIFY(m_db->sql(u"SELECT * FROM UTENTI"_s).isEmpty());
    QVERIFY(m_db->sql(u"SELECT * FROM CONSENSI"_s).isEmpty());
}

// One confirmation an address a day, and no more than the hour's number in all; an enabled subscriber gets none.
void TestIscrizioni::limiti()
{
    // With two confirmations an hour, a takes the first and b the second, so c is refused. The
    // second request from a differs just in capitals and counts as the same address; it is refused
    // while the hour still has room, so it is the address limit that acts.
    QCOMPARE(elabora(mail(u"r1@x"_s, u"a@esempio.it"_s, u"iscrizione"_s), 2), Azione::ConfermaDaInviare);
    QCOMPARE(elabora(mail(u"r2@x"_s, u"A@esempio.it"_s, u"iscrizione"_s), 2), Azione::LimiteIndirizzo);
    QCOMPARE(elabora(mail(u"r3@x"_s, u"b@esempio.it"_s, u"iscrizione"_s), 2), Azione::ConfermaDaInviare);
    QCOMPARE(elabora(mail(u"r4@x"_s, u"c@esempio.it"_s, u"iscrizione"_s), 2), Azione::LimiteOrario);
    // One second past the hour frees the hourly limit. The refused request of c did not use up its
    // daily one, so c is accepted now, while a is still within its day.
    m_ora = m_ora.addSecs(3601);
    QCOMPARE(elabora(mail(u"r5@x"_s, u"c@esempio.it"_s, u"iscrizione"_s), 2), Azione::ConfermaDaInviare);
    QCOMPARE(elabora(mail(u"r6@x"_s, u"a@esempio.it"_s, u"iscrizione"_s), 2), Azione::LimiteIndirizzo);
    m_ora = m_ora.addDays(1);
    QCOMPARE(elabora(mail(u"r7@x"_s, u"a@esempio.it"_s, u"iscrizione"_s), 2), Azione::ConfermaDaInviare);
    invia();
    // Four were sent: r1, r3, r5 and r7. The refused requests left nothing to send.
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM CONFERME WHERE conferma IS NOT NULL"_s)[0][0].toInt(), 4);
    m_db->aggiungi({{u"d@esempio.it"_s}});
    QCOMPARE(elabora(mail(u"r8@x"_s, u"d@esempio.it"_s, u"iscrizione"_s), 2), Azione::GiaIscritto);
}

// A display name of any size and with control characters is kept short and printable.
void TestIscrizioni::nomeOstileRipulito()
{
    // The bell and escape characters are to be dropped, while the printable "[2J" after them
    // stays, as the expected beginning shows. The 5000 letters go well beyond the limit, so the
    // stored name is cut to exactly that length.
    const QString nome = u"\"Anna\u0007\u001b[2J"_s + QString(5000, u'x') + u"\" <anna@esempio.it>"_s;
    QCOMPARE(elabora(mail(u"r1@x"_s, nome, u"Iscrivimi"_s)), Azione::ConfermaDaInviare);
    const QString salvato = m_db->sql(u"SELECT nome FROM CONFERME"_s).at(0).at(0).toString();
    QCOMPARE(salvato.size(), LunghezzaMassimaNome);
    QVERIFY(salvato.startsWith(u"Anna[2Jxxx"_s));
}

// A forgotten address cannot be added by hand, but its owner's confirmed request brings it back.
void TestIscrizioni::dimenticatoRientraSoloConConferma()
{
    m_db->aggiungi({{u"anna@esempio.it"_s}});
    Persona::Dimentica(m_db->percorso, u"anna@esempio.it"_s);
    QCOMPARE(elabora(mail(u"r1@x"_s, u"anna@esempio.it"_s, u"Iscrivimi"_s)), Azione::ConfermaDaInviare);
    invia();
    const QString codice = m_codici.value(u"anna@esempio.it"_s);
    // Here the code is in the text and the subject is a plain "Ok": a confirmation is recognised
    // in either place.
    QCOMPARE(elabora(mail(u"c1@x"_s, u"anna@esempio.it"_s, u"Ok"_s, u"Confermo [conferma:"_s + codice + u"]"_s)),
             Azione::IscrittoConConferma);
    // Joining again also removes the address from the forgotten ones, so the two tables do not
    // contradict each other.
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM DIMENTICATI"_s)[0][0].toInt(), 0);
    QCOMPARE(m_db->sql(u"SELECT email FROM UTENTI"_s), (QList<QVariantList>{{u"anna@esempio.it"_s}}));
}

QTEST_GUILESS_MAIN(TestIscrizioni)
#include "test_mailbox_iscrizioni.moc"
