/*
 * Drives the curl mail engine against a local test SMTP server and checks both ends of each send:
 * the signal the engine emits and what the server recorded. A typical test starts a server with
 * options that script its behaviour, lets prepara fill the engine with working values, overrides
 * the one value under test, and calls the helper invia, which runs the event loop until an outcome
 * arrives. The functions ending in _data supply rows that the test of the same name fetches.
 * Server and engine are local to each test, while the test certificate is shared and made once at
 * the start. Two tests need no server at all: one parses the server field, the other translates
 * curl results directly.
 */
#include "sending/motorecurl.h"

#include "certificatoprova.h"
#include "serversmtp.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <curl/curl.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// What one call of invia produced.
struct Esito
{
    // All the counters start at zero, and codice stays 0 both after a successful send and when
    // nothing arrived. That is why the tests look at ricevuto or at a count as well as at the
    // code.
    int inviate = 0;
    int errori = 0;
    int codice = 0;
    QString descrizione;
    // True for exactly one signal: 1 sent and 0 errors, or the reverse. A timeout gives 0 and a
    // doubled outcome gives 2, and both count as failure.
    bool ricevuto() const { return inviate + errori == 1; }
};

// Undoes quoted-printable by walking the bytes once: a plain byte is copied, "=" before a line
// break is a soft break and vanishes, and "=" before two hex digits becomes one byte. So "c=3D"
// gives "c=", and "=C3=A8" gives the two UTF-8 bytes of "è".
QByteArray decodificaQuotedPrintable(const QByteArray& corpo)
{
    QByteArray uscita;
    for (qsizetype i = 0; i < corpo.size(); ++i) {
        if (corpo.at(i) != '=') {
            uscita += corpo.at(i);
        } else if (corpo.mid(i + 1, 2) == "\r\n") {
            // Skips the CR and LF; the loop's own increment then passes the "=", so three bytes
            // are consumed in all.
            i += 2;
        } else {
            // Digits that are not hex make toInt return 0, so a malformed escape turns into a NUL
            // byte and shows up as a mismatch in the caller's comparison.
            uscita += static_cast<char>(corpo.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        }
    }
    return uscita;
}

// RFC 2047 encoded words (UTF-8, B), with the blanks between adjacent words dropped.
QString decodificaIntestazione(const QByteArray& valore)
{
    // Static, so the pattern is compiled once; group 1 is the base64 payload alone.
    static const QRegularExpression parola(u"=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?="_s);
    const QString testo = QString::fromLatin1(valore);
    // A header without encoded words is returned as it is. A subject that merely looks encoded
    // must therefore have been encoded again by the sender: "=?UTF-8?B?YQ==?=" sent raw would come
    // out of here as "a" and fail the comparison.
    if (!testo.contains(parola))
        return testo;
    // The bytes of all the words are joined before the UTF-8 decoding, so a character whose two
    // bytes fall in different words is still read correctly. Once one word has matched, text
    // outside the words is ignored.
    QByteArray utf8;
    for (const QRegularExpressionMatch& m : parola.globalMatch(testo))
        utf8 += QByteArray::fromBase64(m.captured(1).toLatin1());
    return QString::fromUtf8(utf8);
}

} // namespace

// Qt Test runs the private slots on a single object: initTestCase once at the start, cleanup after
// each test function and after each data row. Anything kept in a member or in the process
// environment therefore outlives a test unless cleanup undoes it.
class TestMotore : public QObject
{
    Q_OBJECT

private:
    // Sends with the engine as it is set and waits for its outcome.
    static Esito invia(MotoreCurl& motore, int attesaMs = 20000)
    {
        // No QVERIFY is used in this helper, because that macro returns void on failure and this
        // function returns a value. Failures are reported through an Esito whose ricevuto is
        // false.
        Esito esito;
        // The spies must exist before the send begins, otherwise a signal emitted early would go
        // unseen.
        QSignalSpy inviata(&motore, &qvMailSTMP::MailInviata);
        QSignalSpy errore(&motore, &qvMailSTMP::Errore);
        motore.invia();
        if (inviata.count() + errore.count() != 0)
            return esito; // nothing may arrive before invia returns: the caller sees ricevuto() false
        // qWaitFor keeps the event loop running while it waits, which is what lets the outcome be
        // delivered; it gives up after attesaMs.
        if (!QTest::qWaitFor([&] { return inviata.count() + errore.count() > 0; }, attesaMs))
            return esito;
        // One more turn of the event loop lets a second, unwanted signal arrive and be counted, so
        // that ricevuto can reject a doubled outcome.
        QCoreApplication::processEvents();
        esito.inviate = static_cast<int>(inviata.count());
        esito.errori = static_cast<int>(errore.count());
        if (!errore.isEmpty()) {
            // Errore carries the code as its first argument and the description as its second.
            esito.codice = errore.first().at(0).toInt();
            esito.descrizione = errore.first().at(1).toString();
        }
        return esito;
    }

    // Sets a complete, valid mail with one blind copy. Tests call it first and then override
    // single fields, so a failure points at the field that was changed. It needs a started server,
    // since it reads the address from it.
    void prepara(MotoreCurl& motore, const ServerSmtp& server)
    {
        motore.setProgramma(u"Nembrola"_s);
        motore.setServer(server.indirizzo());
        motore.setMittente(u"lista@esempio.it"_s);
        motore.setOggetto(u"Notizie"_s);
        motore.setTesto(u"Ciao a tutti.\nA presto."_s);
        motore.setBcc(u"a@uno.it"_s);
    }

    QString certificato() const { return m_certificati.certificato(); }
    QString chiave() const { return m_certificati.chiave(); }

    // Holds the certificate and key files used by the TLS tests. It lives as long as the test
    // object, so the paths it returns stay usable in every test.
    CertificatoProva m_certificati;

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void soloCopieNascoste();
    void destinatarioNelTo();
    void contenutoIntatto_data();
    void contenutoIntatto();
    void dueInviiSullaStessaConnessione();
    void rifiutiDelServer_data();
    void rifiutiDelServer();
    void connessioneRifiutata();
    void serverMuto();
    void connessioneProtetta_data();
    void connessioneProtetta();
    void certificatoNonFidato();
    void autenticazioneSulLoopback_data();
    void autenticazioneSulLoopback();
    void credenzialiSenzaTls();
    void serverNonValido_data();
    void serverNonValido();
    void indirizziNonValidi_data();
    void indirizziNonValidi();
    void letturaServer_data();
    void letturaServer();
    void distruzioneDuranteInvio();
    void esitiPerDestinatario();
    void traduzioneEsiti_data();
    void traduzioneEsiti();
    void utenteSenzaAutenticazioneOfferta();
    void lotto_data();
    void lotto();
    void lottoConIndirizziNonValidi();
    void lottiSullaConnessioneTenuta();
};

void TestMotore::initTestCase()
{
    // When this check fails, Qt Test runs none of the test functions, so none of them has to check
    // again that the certificate exists.
    QVERIFY(m_certificati.crea());
}

void TestMotore::cleanup()
{
    // connessioneProtetta sets this variable to make the test certificate trusted. Removing it
    // here, which also happens after a failed test, keeps that trust from leaking into
    // certificatoNonFidato, which would then see its server accepted.
    qunsetenv("SSL_CERT_FILE");
}

// Blind copies go only in the envelope; the header says nothing about them.
void TestMotore::soloCopieNascoste()
{
    ServerSmtp server;
    QVERIFY(server.start());
    // The Date header is the clock's time of sending.
    const QDateTime adesso(QDate(2026, 3, 14), QTime(9, 26, 53), QTimeZone(3600));
    MotoreCurl motore(Orologio([adesso] { return adesso; }));
    prepara(motore, server);
    motore.setBcc(u"a@uno.it;b@due.it; c@tre.it"_s);

    const Esito esito = invia(motore);
    QVERIFY(esito.ricevuto());
    QCOMPARE(esito.inviate, 1);

    const QList<ServerSmtp::Messaggio> messaggi = server.messaggi();
    QCOMPARE(messaggi.size(), 1);
    const ServerSmtp::Messaggio& m = messaggi.first();
    QCOMPARE(m.mittente, u"lista@esempio.it"_s);
    QCOMPARE(m.destinatari, (QStringList{u"a@uno.it"_s, u"b@due.it"_s, u"c@tre.it"_s}));
    for (const char* indirizzo : {"a@uno.it", "b@due.it", "c@tre.it"})
        QVERIFY2(!m.intestazioni().contains(indirizzo), indirizzo);

    // With no visible recipient the header carries an empty address group, which is valid in mail
    // syntax and reveals nobody.
    QCOMPARE(m.intestazione("To"), QByteArray("undisclosed-recipients: ;"));
    QCOMPARE(m.intestazione("From"), QByteArray("lista@esempio.it"));
    QCOMPARE(m.intestazione("Subject"), QByteArray("Notizie"));
    QCOMPARE(m.intestazione("MIME-Version"), QByteArray("1.0"));
    QCOMPARE(m.intestazione("Content-Type"), QByteArray("text/plain; charset=UTF-8"));
    QCOMPARE(m.intestazione("Content-Transfer-Encoding"), QByteArray("quoted-printable"));
    QCOMPARE(m.intestazione("X-Mailer"), QByteArray("Nembrola"));
    QCOMPARE(m.intestazione("List-Unsubscribe"), QByteArray("<mailto:lista@esempio.it?subject=unsubscribe>"));
    QCOMPARE(m.intestazione("List-Id"), QByteArray("<lista.esempio.it>"));
    // The identifier differs from mail to mail, so only its shape is checked: 32 lowercase hex
    // digits followed by the sender's domain.
    QVERIFY2(QRegularExpression(u"^<[0-9a-f]{32}@esempio\\.it>$"_s)
                 .match(QString::fromLatin1(m.intestazione("Message-ID")))
                 .hasMatch(),
             m.intestazione("Message-ID").constData());
    // The injected clock stands at 09:26:53 with an offset of 3600 seconds, which must be printed
    // as +0100 whatever the time zone of the machine running the test.
    QCOMPARE(m.intestazione("Date"), QByteArray("Sat, 14 Mar 2026 09:26:53 +0100"));
    // The text was set with a bare line feed and no final line break; on the wire each line ends
    // in CR LF, the last one included.
    QCOMPARE(decodificaQuotedPrintable(m.corpo()), QByteArray("Ciao a tutti.\r\nA presto.\r\n"));
}

// A recipient set with setDestinatario shows in the To header and also goes first in the envelope,
// ahead of the blind copies, while the blind copy appears in the envelope only.
void TestMotore::destinatarioNelTo()
{
    ServerSmtp server;
    QVERIFY(server.start());
    MotoreCurl motore;
    prepara(motore, server);
    motore.setDestinatario(u"capo@esempio.it"_s);
    motore.setBcc(u"nascosto@uno.it"_s);

    QCOMPARE(invia(motore).inviate, 1);
    // value(0) yields an empty message when the list is empty, so a missing mail fails the next
    // comparisons instead of reading out of bounds.
    const ServerSmtp::Messaggio m = server.messaggi().value(0);
    QCOMPARE(m.destinatari, (QStringList{u"capo@esempio.it"_s, u"nascosto@uno.it"_s}));
    QCOMPARE(m.intestazione("To"), QByteArray("capo@esempio.it"));
    QVERIFY(!m.intestazioni().contains("nascosto@uno.it"));
}

void TestMotore::contenutoIntatto_data()
{
    QTest::addColumn<QString>("oggetto");
    QTest::addColumn<QString>("testo");

    // The 14 letters repeated 10 times make 140, cut to 128. Each takes two bytes in UTF-8, so 256
    // bytes have to be encoded, far more than fits in one encoded word: the subject must be split
    // and folded.
    const QString accentate = u"àèéìòùÀÈÉÌÒÙçñ"_s.repeated(10).left(128);
    QTest::newRow("oggetto di 128 lettere accentate") << accentate << u"Test"_s;
    QTest::newRow("oggetto ASCII lungo") << u"Parola "_s.repeated(20).trimmed() << u"Test"_s;
    // If the line break went through, the rest of the subject would become a Bcc header of its
    // own. The test expects one line with blanks in its place, and no Bcc header.
    QTest::newRow("oggetto con a capo") << u"Prima\r\nBcc: intruso@x.it"_s << u"Test"_s;
    // Plain ASCII, yet it has to be encoded, since a mail reader would otherwise show "a" instead
    // of the characters that were typed.
    QTest::newRow("oggetto che sembra codificato") << u"=?UTF-8?B?YQ==?="_s << u"Test"_s;
    QTest::newRow("riga di 5000 caratteri") << u"Lungo"_s << (u"x"_s.repeated(5000) + u"\nfine"_s);
    QTest::newRow("riga di 5000 accentate") << u"Lungo"_s << u"è"_s.repeated(5000);
    // A line holding just a dot ends the DATA phase in SMTP, so it has to be escaped on the way or
    // the text after it would be lost. The next row does the same for lines that begin with a dot.
    QTest::newRow("punto da solo") << u"Punto"_s << u"prima\n.\ndopo"_s;
    QTest::newRow("righe che iniziano con il punto") << u"Punti"_s << u"..\n.a\n. b"_s;
    // Blanks and tabs at the end of a line may be dropped in transit unless they are encoded. The
    // literal "=3D" must come back as those three characters, not as "=".
    QTest::newRow("spazi in fondo e uguale") << u"Spazi"_s << u"a = b  \n\t\nc=3D\t"_s;
    QTest::newRow("a capo di ogni tipo") << u"A capo"_s << u"uno\r\ndue\rtre\n\nquattro"_s;
    QTest::newRow("corpo vuoto") << u"Vuoto"_s << QString();
}

// Whatever the subject and the body hold, they arrive whole and decode back to what was written, in lines
// that every server takes.
void TestMotore::contenutoIntatto()
{
    QFETCH(QString, oggetto);
    QFETCH(QString, testo);
    ServerSmtp server;
    QVERIFY(server.start());
    MotoreCurl motore;
    prepara(motore, server);
    motore.setOggetto(oggetto);
    motore.setTesto(testo);

    QCOMPARE(invia(motore).inviate, 1);
    const QList<ServerSmtp::Messaggio> messaggi = server.messaggi();
    QCOMPARE(messaggi.size(), 1);
    const ServerSmtp::Messaggio& m = messaggi.first();

    QString oggettoAtteso = oggetto;
    // CR and LF are replaced one by one, so "Prima\r\nBcc:" is expected with two blanks between
    // the words.
    oggettoAtteso.replace(u'\r', u' ').replace(u'\n', u' ');
    QCOMPARE(decodificaIntestazione(m.intestazione("Subject")), oggettoAtteso);
    QCOMPARE(m.intestazione("Bcc"), QByteArray());

    QString testoAtteso = testo;
    // The pair must be replaced before the lone CR; in the other order each CR LF would count as
    // two line breaks. "uno\r\ndue\rtre" becomes "uno\ndue\ntre".
    testoAtteso.replace("\r\n"_L1, "\n"_L1).replace(u'\r', u'\n');
    QByteArray corpo = decodificaQuotedPrintable(m.corpo());
    QVERIFY(corpo.endsWith("\r\n"));
    // The last CR LF closes the final line on the wire and is not part of the text that was set,
    // so it is taken off before comparing. With an empty body nothing is left.
    corpo.chop(2);
    QCOMPARE(QString::fromUtf8(corpo).replace("\r\n"_L1, "\n"_L1), testoAtteso);

    // Splitting at LF leaves the CR at the end of each piece, hence 77 rather than 76, and gives
    // an empty piece after the final LF, which is why an empty one is accepted.
    for (const QByteArray& riga : m.dati.split('\n')) {
        QVERIFY2(riga.size() <= 77, riga.constData()); // 76 and the CR
        QVERIFY(riga.isEmpty() || riga.endsWith('\r'));
    }
    // No body line may end in a bare blank or tab, the place where encoding is required and easily
    // forgotten.
    for (const QByteArray& riga : m.corpo().split('\n'))
        QVERIFY2(!riga.endsWith(" \r") && !riga.endsWith("\t\r"), riga.constData());
}

// Two sends in a row on one engine: both arrive, in order, on one connection; each keeps its own values.
void TestMotore::dueInviiSullaStessaConnessione()
{
    ServerSmtp server;
    QVERIFY(server.start());
    MotoreCurl motore;
    prepara(motore, server);
    QSignalSpy inviata(&motore, &qvMailSTMP::MailInviata);
    QSignalSpy errore(&motore, &qvMailSTMP::Errore);

    // The recipients are changed between two sends with no event loop in between, so the first
    // mail is still pending when the second value is set. Each invia must work on the values as
    // they were when it was called.
    motore.setBcc(u"a@uno.it;b@uno.it"_s);
    motore.invia();
    motore.setBcc(u"c@due.it"_s);
    motore.invia();
    // Still zero after both calls: outcomes arrive only through the event loop, which starts
    // running in the next line.
    QCOMPARE(inviata.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(inviata.count(), 2, 20000);
    QCOMPARE(errore.count(), 0);
    QCOMPARE(motore.bcc(), u"c@due.it"_s);

    // A third after the first two are done still finds the connection open.
    motore.setBcc(u"d@tre.it"_s);
    QCOMPARE(invia(motore).inviate, 1);

    const QList<ServerSmtp::Messaggio> messaggi = server.messaggi();
    QCOMPARE(messaggi.size(), 3);
    QCOMPARE(messaggi.at(0).destinatari, (QStringList{u"a@uno.it"_s, u"b@uno.it"_s}));
    QCOMPARE(messaggi.at(1).destinatari, QStringList{u"c@due.it"_s});
    QCOMPARE(messaggi.at(2).destinatari, QStringList{u"d@tre.it"_s});
    // Comparing the connection numbers recorded by the server shows that the three mails shared
    // one connection; equal contents alone would not prove it.
    QCOMPARE(messaggi.at(1).connessione, messaggi.at(0).connessione);
    QCOMPARE(messaggi.at(2).connessione, messaggi.at(0).connessione);
}

void TestMotore::rifiutiDelServer_data()
{
    QTest::addColumn<QStringList>("opzioni");
    QTest::addColumn<int>("codice");
    QTest::addColumn<QString>("testoServer");

    QTest::newRow("550 su ogni RCPT") << QStringList{u"--rifiuta-rcpt"_s, u"a@uno.it"_s,       u"--rifiuta-rcpt"_s,
                                                     u"b@due.it"_s,       u"--rifiuta-rcpt"_s, u"c@tre.it"_s}
                                      << 550 << u"Destinatario rifiutato: c@tre.it"_s;
    QTest::newRow("554 dopo DATA") << QStringList{u"--rifiuta-data"_s} << 554 << u"Messaggio rifiutato"_s;
    QTest::newRow("421 al saluto") << QStringList{u"--refuse-greeting"_s, u"421"_s} << 421
                                   << u"Servizio non disponibile"_s;
}

// A refusal of the whole mail, or of every recipient, ends it in Errore with the server's code and words;
// nothing is delivered.
void TestMotore::rifiutiDelServer()
{
    QFETCH(QStringList, opzioni);
    QFETCH(int, codice);
    QFETCH(QString, testoServer);
    ServerSmtp server;
    QVERIFY(server.start(opzioni));
    MotoreCurl motore;
    prepara(motore, server);
    motore.setBcc(u"a@uno.it;b@due.it;c@tre.it"_s);

    const Esito esito = invia(motore);
    QVERIFY(esito.ricevuto());
    QCOMPARE(esito.errori, 1);
    QCOMPARE(esito.codice, codice);
    QVERIFY2(esito.descrizione.contains(testoServer), qPrintable(esito.descrizione));
    QVERIFY(server.messaggi().isEmpty());

    // The engine is still usable afterwards.
    motore.setBcc(u"a@uno.it"_s);
    QVERIFY(invia(motore).ricevuto());
}

void TestMotore::connessioneRifiutata()
{
    ServerSmtp server;
    QVERIFY(server.start());
    const QString indirizzo = server.indirizzo();
    // Starting and then stopping the server yields a port that was just free and where nobody
    // listens any more. The address is read before the stop.
    server.stop();
    MotoreCurl motore;
    motore.setServer(indirizzo);
    motore.setMittente(u"lista@esempio.it"_s);
    motore.setBcc(u"a@uno.it"_s);

    const Esito esito = invia(motore);
    QVERIFY(esito.ricevuto());
    QCOMPARE(esito.codice, CodiceMotore::ConnessioneFallita);
    // The port changes from run to run, so the comparison ends at the colon.
    QVERIFY2(esito.descrizione.startsWith(u"Impossibile collegarsi al server di posta 127.0.0.1:"_s),
             qPrintable(esito.descrizione));
}

// A server that takes the connection and never speaks ends in Errore once the silence limit is over.
void TestMotore::serverMuto()
{
    ServerSmtp server;
    QVERIFY(server.start({u"--muto"_s}));
    MotoreCurl motore;
    prepara(motore, server);
    // Both limits are cut to two seconds so that the silence is noticed quickly. The test then
    // accepts anything under ten seconds, which leaves room for a slow machine and still lies
    // below the 20 seconds that invia waits.
    motore.setLimitiTempo(std::chrono::seconds(2), std::chrono::seconds(2));

    QElapsedTimer cronometro;
    cronometro.start();
    const Esito esito = invia(motore, 20000);
    QVERIFY(esito.ricevuto());
    QCOMPARE(esito.codice, CodiceMotore::TempoScaduto);
    QVERIFY2(cronometro.elapsed() < 10000, QByteArray::number(cronometro.elapsed()).constData());
    QVERIFY(esito.descrizione.contains(u"non risponde"_s));
}

void TestMotore::connessioneProtetta_data()
{
    QTest::addColumn<QString>("opzione");
    QTest::addColumn<QString>("schema");
    QTest::addColumn<bool>("chiaroSuLoopback");

    // The rows cross the kind of protection with the permission for plain credentials. Where the
    // last column is false, the login can succeed only inside TLS, so those rows also prove that
    // the engine really moved to it, even when the field names no scheme.
    QTest::newRow("in chiaro sul loopback") << QString() << QString() << true;
    QTest::newRow("STARTTLS") << u"--starttls"_s << u"smtp://"_s << true;
    QTest::newRow("STARTTLS obbligatorio") << u"--starttls"_s << u"smtp://"_s << false;
    QTest::newRow("STARTTLS senza schema") << u"--starttls"_s << QString() << false;
    QTest::newRow("SMTPS") << u"--smtps"_s << u"smtps://"_s << false;
}

// TLS with a certificate the test trusts (or plain text on the loopback), then AUTH inside it; the later mails go
// on the same connection, where no EHLO passes by: the login made for the first one still holds.
void TestMotore::connessioneProtetta()
{
    QFETCH(QString, opzione);
    QFETCH(QString, schema);
    QFETCH(bool, chiaroSuLoopback);
    ServerSmtp server;
    const QStringList tls = opzione.isEmpty() ? QStringList() : m_certificati.opzioni(opzione);
    QVERIFY(server.start(tls + QStringList{u"--auth"_s, u"utente:segreta"_s}));
    // Names the file of trusted certificates, and is set before the engine is created. This is the
    // only thing that makes the self-made certificate acceptable.
    qputenv("SSL_CERT_FILE", certificato().toUtf8());
    MotoreCurl motore;
    prepara(motore, server);
    motore.setCredenzialiInChiaroSuLoopback(chiaroSuLoopback);
    // Replaces the bare address set by prepara with one that carries the scheme of the row.
    motore.setServer(schema + server.indirizzo());
    motore.setUtente(u"utente"_s);
    motore.setPassword(u"segreta"_s);

    // The first pass connects and logs in; the other two have to reuse that session, which the
    // checks below confirm with a single connection number and a single recorded login for three
    // mails.
    for (int i = 0; i < 3; ++i) {
        const Esito esito = invia(motore);
        QVERIFY(esito.ricevuto());
        QVERIFY2(esito.inviate == 1, qPrintable(esito.descrizione));
    }
    const QList<ServerSmtp::Messaggio> messaggi = server.messaggi();
    QCOMPARE(messaggi.size(), 3);
    for (const ServerSmtp::Messaggio& m : messaggi)
        QCOMPARE(m.connessione, 1);
    const QList<QJsonObject> accessi = server.autenticazioni();
    QCOMPARE(accessi.size(), 1);
    QCOMPARE(accessi.first().value(u"riuscita"_s).toBool(), true);
    // The login must have happened inside TLS exactly in the rows that started the server with a
    // TLS option.
    QCOMPARE(accessi.first().value(u"tls"_s).toBool(), !opzione.isEmpty());
}

// A certificate nobody vouches for stops the send before any credential leaves.
void TestMotore::certificatoNonFidato()
{
    ServerSmtp server;
    // The server matches the STARTTLS rows of connessioneProtetta; what differs is that
    // SSL_CERT_FILE is not set, so nothing vouches for its certificate.
    QVERIFY(server.start({u"--starttls"_s, certificato(), chiave(), u"--auth"_s, u"utente:segreta"_s}));
    MotoreCurl motore;
    prepara(motore, server);
    motore.setUtente(u"utente"_s);
    motore.setPassword(u"segreta"_s);

    const Esito esito = invia(motore);
    QVERIFY(esito.ricevuto());
    QCOMPARE(esito.codice, CodiceMotore::CertificatoNonValido);
    QVERIFY(server.autenticazioni().isEmpty());
    QVERIFY(server.messaggi().isEmpty());
}

void TestMotore::autenticazioneSulLoopback_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("codice");

    QTest::newRow("giusta") << u"segreta"_s << 0;
    // The wrong password is an unusual string on purpose: the check that it is missing from the
    // description could not be upset by an ordinary word of the message.
    QTest::newRow("sbagliata") << u"Sbagliata-7x!"_s << 535;
}

// On the loopback plain AUTH is allowed; a wrong password is the server's 535, and the password is never in
// the description.
void TestMotore::autenticazioneSulLoopback()
{
    QFETCH(QString, password);
    QFETCH(int, codice);
    ServerSmtp server;
    QVERIFY(server.start({u"--auth"_s, u"utente:segreta"_s}));
    MotoreCurl motore;
    prepara(motore, server);
    motore.setUtente(u"utente"_s);
    // setCredenzialiInChiaroSuLoopback is not called in this test, so it also fixes the default: a
    // plain login to the loopback is permitted.
    motore.setPassword(password);

    const Esito esito = invia(motore);
    QVERIFY(esito.ricevuto());
    QCOMPARE(esito.codice, codice);
    QCOMPARE(server.messaggi().size(), codice == 0 ? 1 : 0);
    // One attempt in both rows: a refused login must not be repeated, since servers may lock an
    // account after several failures.
    QCOMPARE(server.autenticazioni().size(), 1);
    if (codice != 0) {
        QVERIFY2(esito.descrizione.startsWith(u"Autenticazione rifiutata"_s), qPrintable(esito.descrizione));
        QVERIFY(!esito.descrizione.contains(password));
    }
}

// A user name towards a server that offers no TLS, where plain text is not allowed: nothing is sent, the
// password least of all. The loopback stands in for a remote server here.
void TestMotore::credenzialiSenzaTls()
{
    ServerSmtp server;
    QVERIFY(server.start({u"--auth"_s, u"utente:segreta"_s}));
    MotoreCurl motore;
    prepara(motore, server);
    // The only setting that separates this test from the successful row of
    // autenticazioneSulLoopback.
    motore.setCredenzialiInChiaroSuLoopback(false);
    motore.setUtente(u"utente"_s);
    motore.setPassword(u"segreta"_s);

    const Esito esito = invia(motore);
    QVERIFY(esito.ricevuto());
    QCOMPARE(esito.codice, CodiceMotore::ConnessioneNonProtetta);
    QVERIFY(!esito.descrizione.contains(u"segreta"_s));
    QVERIFY(server.autenticazioni().isEmpty());
    QVERIFY(server.messaggi().isEmpty());
}

// Ports outside 1 to 65535, missing or not numeric are refused, as are foreign schemes,
// credentials, paths and empty labels. letturaServer_data holds the accepted neighbours of these
// cases: a lone trailing slash passes there, while "/altro" fails here.
void TestMotore::serverNonValido_data()
{
    QTest::addColumn<QString>("campo");

    QTest::newRow("vuoto") << QString();
    QTest::newRow("solo spazi") << u"   "_s;
    QTest::newRow("spazio nel nome") << u"posta esempio.it"_s;
    QTest::newRow("ftp") << u"ftp://posta.esempio.it"_s;
    QTest::newRow("http") << u"http://posta.esempio.it:25"_s;
    QTest::newRow("porta 70000") << u"posta.esempio.it:70000"_s;
    QTest::newRow("porta 0") << u"posta.esempio.it:0"_s;
    QTest::newRow("porta vuota") << u"posta.esempio.it:"_s;
    QTest::newRow("porta non numerica") << u"posta.esempio.it:smtp"_s;
    QTest::newRow("porta negativa") << u"posta.esempio.it:-25"_s;
    QTest::newRow("schema senza nome") << u"smtp://"_s;
    QTest::newRow("credenziali nel nome") << u"smtp://utente:pw@posta.esempio.it"_s;
    QTest::newRow("percorso") << u"posta.esempio.it/altro"_s;
    QTest::newRow("etichetta vuota") << u"posta..esempio.it"_s;
    QTest::newRow("IPv6 senza parentesi chiusa") << u"[::1:25"_s;
}

// An unreadable server field is reported, later like every outcome, without any connection.
void TestMotore::serverNonValido()
{
    QFETCH(QString, campo);
    MotoreCurl motore;
    // The fields are filled by hand because prepara wants a running server, and this failure must
    // come without one.
    motore.setServer(campo);
    motore.setMittente(u"lista@esempio.it"_s);
    motore.setBcc(u"a@uno.it"_s);

    const Esito esito = invia(motore, 5000);
    QVERIFY(esito.ricevuto());
    QCOMPARE(esito.codice, CodiceMotore::ServerNonValido);
    // The description quotes the field exactly as it was typed, so for the row of three blanks
    // they appear between the quotes untrimmed.
    QVERIFY2(esito.descrizione.startsWith(u"Server di posta non valido: \""_s + campo + u'"'),
             qPrintable(esito.descrizione));
}

void TestMotore::indirizziNonValidi_data()
{
    QTest::addColumn<QString>("mittente");
    QTest::addColumn<QString>("destinatario");
    QTest::addColumn<QString>("bcc");
    QTest::addColumn<int>("codice");

    QTest::newRow("mittente senza @") << u"lista.esempio.it"_s << QString() << u"a@uno.it"_s
                                      << CodiceMotore::IndirizzoNonValido;
    QTest::newRow("mittente vuoto") << QString() << QString() << u"a@uno.it"_s << CodiceMotore::IndirizzoNonValido;
    // A line break inside the sender would let the rest of the text pass as another header, so the
    // address is refused as a whole rather than cleaned up.
    QTest::newRow("mittente con a capo") << u"lista@esempio.it\r\nBcc: x@y.it"_s << QString() << u"a@uno.it"_s
                                         << CodiceMotore::IndirizzoNonValido;
    // When not one recipient is usable the whole send fails. With some good ones among them the
    // mail goes out and the bad ones are reported singly, as esitiPerDestinatario shows.
    QTest::newRow("ogni copia con spazio")
        << u"lista@esempio.it"_s << QString() << u"a @uno.it;b @due.it"_s << CodiceMotore::IndirizzoNonValido;
    QTest::newRow("destinatario senza @")
        << u"lista@esempio.it"_s << u"capo"_s << QString() << CodiceMotore::IndirizzoNonValido;
    // Separators with only blanks between them count as no recipient at all, which has a code of
    // its own, distinct from that of a malformed address.
    QTest::newRow("nessun destinatario") << u"lista@esempio.it"_s << QString() << u" ; ;"_s
                                         << CodiceMotore::NessunDestinatario;
}

void TestMotore::indirizziNonValidi()
{
    QFETCH(QString, mittente);
    QFETCH(QString, destinatario);
    QFETCH(QString, bcc);
    QFETCH(int, codice);
    // The server is running and reachable, so its empty message list shows that the engine refused
    // the mail by itself.
    ServerSmtp server;
    QVERIFY(server.start());
    MotoreCurl motore;
    prepara(motore, server);
    motore.setMittente(mittente);
    motore.setDestinatario(destinatario);
    motore.setBcc(bcc);

    const Esito esito = invia(motore, 5000);
    QVERIFY(esito.ricevuto());
    QCOMPARE(esito.codice, codice);
    QVERIFY(server.messaggi().isEmpty());
}

// Without a port, smtps means 465 and everything else 25; an explicit port wins over both. The
// scheme is read without regard to case, while the host keeps the case it was typed in.
void TestMotore::letturaServer_data()
{
    QTest::addColumn<QString>("campo");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("porta");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("loopback");

    QTest::newRow("nome") << u"posta.esempio.it"_s << u"posta.esempio.it"_s << 25 << false << false;
    QTest::newRow("nome e porta") << u" posta.esempio.it:587 "_s << u"posta.esempio.it"_s << 587 << false << false;
    QTest::newRow("smtp maiuscolo") << u"SMTP://Posta.Esempio.it/"_s << u"Posta.Esempio.it"_s << 25 << false << false;
    QTest::newRow("smtps") << u"smtps://posta.esempio.it"_s << u"posta.esempio.it"_s << 465 << true << false;
    QTest::newRow("smtps e porta") << u"smtps://posta.esempio.it:2465"_s << u"posta.esempio.it"_s << 2465 << true
                                   << false;
    QTest::newRow("localhost") << u"localhost:2525"_s << u"localhost"_s << 2525 << false << true;
    QTest::newRow("127.8.9.10") << u"127.8.9.10"_s << u"127.8.9.10"_s << 25 << false << true;
    QTest::newRow("IPv6 loopback") << u"[::1]:2525"_s << u"::1"_s << 2525 << false << true;
    // Without brackets the colons belong to the address, so the final "25" is not split off as a
    // port. Brackets are needed to add one, as in the row above, and they are not part of the
    // host.
    QTest::newRow("IPv6 senza porta") << u"2001:db8::25"_s << u"2001:db8::25"_s << 25 << false << false;
    QTest::newRow("128.0.0.1") << u"128.0.0.1"_s << u"128.0.0.1"_s << 25 << false << false;
    // A name that merely begins with "localhost" is a remote host; taking it for the loopback
    // would let credentials go out unprotected.
    QTest::newRow("localhost.esempio.it")
        << u"localhost.esempio.it"_s << u"localhost.esempio.it"_s << 25 << false << false;
}

void TestMotore::letturaServer()
{
    QFETCH(QString, campo);
    const std::optional<IndirizzoServer> indirizzo = IndirizzoServer::leggi(campo);
    // QVERIFY returns on failure, so the optional is never dereferenced while empty.
    QVERIFY(indirizzo.has_value());
    // QTEST compares with the column of that name in the current row, so the expected values need
    // no QFETCH.
    QTEST(indirizzo->host, "host");
    QTEST(indirizzo->porta, "porta");
    QTEST(indirizzo->tlsImmediato, "tls");
    QTEST(indirizzo->loopback(), "loopback");
}

// Going away in the middle of a send neither hangs for the whole time limit nor signals afterwards.
void TestMotore::distruzioneDuranteInvio()
{
    ServerSmtp server;
    QVERIFY(server.start({u"--muto"_s}));
    // Declared before the engine because the slots connected below write to it by reference; it
    // must still exist while the engine is being destroyed.
    int segnali = 0;
    auto motore = std::make_unique<MotoreCurl>();
    prepara(*motore, server);
    connect(motore.get(), &qvMailSTMP::MailInviata, this, [&segnali] { ++segnali; });
    connect(motore.get(), &qvMailSTMP::Errore, this, [&segnali] { ++segnali; });
    motore->invia();
    // A second send is queued behind the one that hangs on the silent server, so the destruction
    // has to deal with one in progress and one still waiting.
    motore->setBcc(u"b@due.it"_s);
    motore->invia();
    QCoreApplication::processEvents();

    QElapsedTimer cronometro;
    cronometro.start();
    motore.reset();
    QVERIFY2(cronometro.elapsed() < 5000, QByteArray::number(cronometro.elapsed()).constData());
    // Signals queued before the destruction would be delivered here, and the counter would catch
    // them.
    QCoreApplication::processEvents();
    QCOMPARE(segnali, 0);
}

// The codes list holds one entry per e-mail that got an answer, so it is shorter than five when
// the session breaks off: a 421 at the third text gives 250, 250, 421 and nothing for the last
// two. Where the server takes two mails per connection, five mails need 2 + 2 + 1, that is three
// connections. A refusal of single e-mails leaves the overall error at 0.
void TestMotore::lotto_data()
{
    QTest::addColumn<QStringList>("opzioni");
    QTest::addColumn<QList<int>>("codici"); // the answer to each e-mail of the batch, in order
    QTest::addColumn<int>("errore");        // 0: MailInviata
    QTest::addColumn<int>("connessioni");

    const QList<int> tutte(5, 250);
    const QStringList inFila{u"--pipelining"_s};
    // Each e-mail its own round trips, one round trip an e-mail (PIPELINING), the whole batch in one go (CHUNKING).
    for (const QStringList& modo : {QStringList(), inFila, inFila + QStringList{u"--chunking"_s}}) {
        const QString nome = modo.isEmpty() ? u" un comando alla volta"_s : u" "_s + modo.join(u' ');
        // Appends the transport mode to each row name, so that the same cases, run once per mode,
        // stay distinct in the report. It returns the row so that the columns can be streamed into
        // it.
        const auto riga = [&nome](const char* caso) -> QTestData& {
            return QTest::newRow(qPrintable(QLatin1StringView(caso) + nome));
        };
        riga("lotto") << modo << tutte << 0 << 1;
        riga("destinatario rifiutato nel mezzo")
            << modo + QStringList{u"--rifiuta-rcpt"_s, u"p3@uno.it"_s} << QList<int>{250, 250, 550, 250, 250} << 0 << 1;
        riga("DATA rifiutato nel mezzo") << modo + ServerSmtp::risposta(u"data"_s, 554) + ServerSmtp::solo({3})
                                         << QList<int>{250, 250, 554, 250, 250} << 0 << 1;
        // The server's limit of mails a connection: the rest go on a new one.
        riga("421 dopo due messaggi") << modo + QStringList{u"--chiudi-dopo"_s, u"2"_s} << tutte << 0 << 3;
        // A session that ends in the middle: the earlier answers stay, the later e-mails have none.
        riga("421 al testo del terzo") << modo + ServerSmtp::risposta(u"fine"_s, 421) + ServerSmtp::solo({3})
                                       << QList<int>{250, 250, 421} << 421 << 1;
    }
    QTest::newRow("con accesso") << inFila + QStringList{u"--auth"_s, u"utente:segreta"_s} << tutte << 0 << 1;
    QTest::newRow("mittente della busta rifiutato")
        << inFila + ServerSmtp::risposta(u"mail"_s, 553) + ServerSmtp::solo({2}) << QList<int>{250, 553, 250, 250, 250}
        << 0 << 1;
    QTest::newRow("testo rifiutato") << inFila + QStringList{u"--rifiuta-data"_s} + ServerSmtp::solo({4})
                                     << QList<int>{250, 250, 250, 554, 250} << 0 << 1;
    QTest::newRow("ultimo rifiutato") << inFila + QStringList{u"--rifiuta-rcpt"_s, u"p5@uno.it"_s}
                                      << QList<int>{250, 250, 250, 250, 550} << 0 << 1;
    // A 452 that comes from the limit is not passed on as a refusal: the remaining e-mails go on
    // new connections and each ends with 250.
    QTest::newRow("452 dopo due messaggi") << inFila + QStringList{u"--limite-messaggi"_s, u"2"_s} << tutte << 0 << 3;
    QTest::newRow("connessione interrotta nel terzo")
        << inFila + QStringList{u"--reset-in-data"_s} + ServerSmtp::solo({3}) << QList<int>{250, 250}
        << CodiceMotore::ConnessioneInterrotta << 1;
    // No e-mail gets an answer and none is delivered, so the list stays empty and the number of
    // connections in this row is not compared.
    QTest::newRow("421 a ogni MAIL") << inFila + ServerSmtp::risposta(u"mail"_s, 421) << QList<int>() << 421 << 1;
}

// A batch of personal e-mails goes on one connection, each with its own recipient, sender, Message-ID and
// subject; each gets its own answer, and a refused one leaves the others to go.
void TestMotore::lotto()
{
    QFETCH(QStringList, opzioni);
    QFETCH(QList<int>, codici);
    QFETCH(int, errore);
    ServerSmtp server;
    QVERIFY(server.start(opzioni));
    MotoreCurl motore;
    prepara(motore, server);
    if (opzioni.contains(u"--auth"_s)) {
        motore.setUtente(u"utente"_s);
        motore.setPassword(u"segreta"_s);
    }
    QList<MailPersonale> lotto;
    for (int i = 1; i <= 5; ++i) {
        const QString n = QString::number(i);
        // The values follow the order recipient, envelope sender, Message-ID, subject, content,
        // unsubscribe address. Each contains the number of its e-mail, so a value that strayed
        // from one mail to another would be noticed below.
        lotto.append({u"p"_s + n + u"@uno.it"_s, u"rimbalzi+p"_s + n + u"@esempio.it"_s, u"id"_s + n + u"@esempio.it"_s,
                      u"Per "_s + n, ContenutoMime(u"Testo "_s + n, FormatoTesto::Semplice, {}),
                      u"mailto:esci+"_s + n + u"@esempio.it"_s});
    }
    motore.setLotto(lotto);

    const Esito esito = invia(motore);
    QVERIFY(esito.ricevuto());
    // The overall code stays 0 even when some e-mails were refused; only a session that ends early
    // gives an error here.
    QCOMPARE(esito.codice, errore);
    QList<int> ricevuti;
    for (qsizetype i = 0; i < motore.esitiDestinatari().size(); ++i) {
        // The answers keep the order of the batch, so answer i belongs to e-mail i even after a
        // refusal.
        QCOMPARE(motore.esitiDestinatari().at(i).indirizzo, lotto.at(i).destinatario);
        ricevuti.append(motore.esitiDestinatari().at(i).codice);
    }
    // Comparing whole lists checks their length too: e-mails that were never answered must not
    // appear with an invented code.
    QCOMPARE(ricevuti, codici);

    const QList<ServerSmtp::Messaggio> messaggi = server.messaggi();
    QCOMPARE(messaggi.size(), codici.count(250));
    QSet<int> connessioni;
    // Counts received messages separately from the e-mails, because refused ones leave no message.
    // With 250, 250, 550, 250, 250, the fourth e-mail (i = 3) is matched with the third message (m
    // = 2).
    qsizetype m = 0;
    for (qsizetype i = 0; i < codici.size(); ++i) {
        if (codici.at(i) != 250)
            continue;
        const MailPersonale& mail = lotto.at(i);
        const ServerSmtp::Messaggio& ricevuto = messaggi.at(m++);
        QCOMPARE(ricevuto.destinatari, QStringList{mail.destinatario});
        QCOMPARE(ricevuto.mittente, mail.mittenteBusta);
        QCOMPARE(ricevuto.intestazione("To"), mail.destinatario.toUtf8());
        // The visible sender is common to the whole batch; only the envelope sender, where bounces
        // go, is personal.
        QCOMPARE(ricevuto.intestazione("From"), QByteArray("lista@esempio.it"));
        QCOMPARE(ricevuto.intestazione("Message-ID"), '<' + mail.messageId.toUtf8() + '>');
        QCOMPARE(ricevuto.intestazione("Subject"), mail.oggetto.toUtf8());
        QCOMPARE(ricevuto.intestazione("List-Unsubscribe"), '<' + mail.uscita.toUtf8() + '>');
        // The batch was numbered from 1, the index here runs from 0.
        const QByteArray testo = "Testo " + QByteArray::number(i + 1);
        QVERIFY(ricevuto.corpo().contains(testo));
        QCOMPARE(ricevuto.inFila, opzioni.contains(u"--pipelining"_s));
        connessioni.insert(ricevuto.connessione);
    }
    // With nothing delivered the set is empty and says nothing about how many connections were
    // opened, so the comparison is skipped.
    if (!messaggi.isEmpty())
        QTEST(int(connessioni.size()), "connessioni");
}

// An e-mail whose recipient or envelope sender cannot go on the wire is refused alone, in its place.
void TestMotore::lottoConIndirizziNonValidi()
{
    ServerSmtp server;
    QVERIFY(server.start({u"--pipelining"_s}));
    MotoreCurl motore;
    prepara(motore, server);
    // The braces leave the optional values empty. The second e-mail has a bad recipient and the
    // third a bad envelope sender, with a good one on each side to show that they still go.
    motore.setLotto({{u"a@uno.it"_s, {}, {}, u"Uno"_s, {}, {}},
                     {u"b @due.it"_s, {}, {}, u"Due"_s, {}, {}},
                     {u"c@tre.it"_s, u"rimbalzi <x>@esempio.it"_s, {}, u"Tre"_s, {}, {}},
                     {u"d@uno.it"_s, {}, {}, u"Quattro"_s, {}, {}}});

    const Esito esito = invia(motore);
    QCOMPARE(esito.inviate, 1);
    QStringList risposte;
    for (const EsitoDestinatario& e : motore.esitiDestinatari())
        risposte << e.indirizzo + u' ' + QString::number(e.codice);
    QCOMPARE(risposte, (QStringList{u"a@uno.it 250"_s, u"b @due.it 9402"_s, u"c@tre.it 9402"_s, u"d@uno.it 250"_s}));
    // The recipient of the third e-mail is fine, so the answer has to say that the sender is at
    // fault.
    QVERIFY2(motore.esitiDestinatari().at(2).risposta.contains(u"mittente"_s),
             qPrintable(motore.esitiDestinatari().at(2).risposta));
    const QList<ServerSmtp::Messaggio> messaggi = server.messaggi();
    QCOMPARE(messaggi.size(), 2);
    // The second message received is the fourth e-mail, as the two in the middle were never sent.
    // Its empty envelope sender falls back to the one given by setMittente.
    QCOMPARE(messaggi.at(1).mittente, u"lista@esempio.it"_s);
    QCOMPARE(messaggi.at(1).intestazione("Subject"), QByteArray("Quattro"));
}

// Batches in a row share the kept connection; one the server closes (its limit of mails a connection) is opened
// again, and the end of the sends says QUIT.
void TestMotore::lottiSullaConnessioneTenuta()
{
    ServerSmtp server;
    // With four mails per connection and batches of two, the first two batches fill one connection
    // exactly, and the third has to open another.
    QVERIFY(server.start({u"--pipelining"_s, u"--chiudi-dopo"_s, u"4"_s}));
    MotoreCurl motore;
    prepara(motore, server);
    const QList<MailPersonale> lotto{{u"a@uno.it"_s, {}, {}, u"Uno"_s, {}, {}},
                                     {u"b@due.it"_s, {}, {}, u"Due"_s, {}, {}}};
    motore.setLotto(lotto);
    // The batch is set once and sent three times: it stays in the engine after a send.
    QCOMPARE(invia(motore).inviate, 1);
    QCOMPARE(invia(motore).inviate, 1);
    QCOMPARE(invia(motore).inviate, 1);
    // Two, not six: the answers are those of the latest send and do not pile up.
    QCOMPARE(motore.esitiDestinatari().size(), 2);
    motore.chiudiConnessione(FineConnessione::Congedo);

    const QList<ServerSmtp::Messaggio> messaggi = server.messaggi();
    QCOMPARE(messaggi.size(), 6);
    // Messages 0 to 3 share the first connection, 4 and 5 the next one, which shows the change
    // falls between batches two and three.
    QCOMPARE(messaggi.at(3).connessione, messaggi.at(0).connessione);
    QCOMPARE(messaggi.at(4).connessione, messaggi.at(0).connessione + 1);
    QCOMPARE(messaggi.at(5).connessione, messaggi.at(4).connessione);
    // The server may record the end of a session slightly after the engine has closed it, hence
    // the wait. Then the first session must have been ended by the server and the second by QUIT.
    QTRY_COMPARE_WITH_TIMEOUT(server.sessioni().size(), 2, 10000);
    QVERIFY(server.sessioni().at(0).chiusaDalServer);
    QVERIFY(server.sessioni().at(1).quit);
}

// Generates main with a QCoreApplication and no graphical part, so the tests run without a
// display. It needs only the class declaration, so test functions may be defined after it.
QTEST_GUILESS_MAIN(TestMotore)
// Recipients refused for good, refused for now, or that cannot go on the wire are refused alone: the others
// get the mail, and each one's answer comes with the event.
void TestMotore::esitiPerDestinatario()
{
    ServerSmtp server;
    QVERIFY(server.start({u"--rifiuta-rcpt"_s, u"b@due.it"_s, u"--rinvia-rcpt"_s, u"d@due.it"_s}));
    MotoreCurl motore;
    prepara(motore, server);
    // The third address has a blank inside and cannot be sent at all; b and d are refused by the
    // server, one permanently and one for now.
    motore.setBcc(u"a@uno.it;b@due.it;c @tre.it;d@due.it;e@tre.it"_s);

    const Esito esito = invia(motore);
    QCOMPARE(esito.inviate, 1);
    QCOMPARE(esito.errori, 0);
    QCOMPARE(server.messaggi().size(), 1);
    QCOMPARE(server.messaggi().first().destinatari, (QStringList{u"a@uno.it"_s, u"e@tre.it"_s}));

    QStringList risposte;
    for (const EsitoDestinatario& e : motore.esitiDestinatari())
        risposte << e.indirizzo + u' ' + QString::number(e.codice) + u' ' + QString::number(e.accettato());
    // The order is not that of the Bcc field: the address refused by the engine itself comes
    // first, then those the server answered, in the order they were given. The last digit is
    // accettato, 1 only for the two that got 250.
    QCOMPARE(risposte, (QStringList{u"c @tre.it 9402 0"_s, u"a@uno.it 250 1"_s, u"b@due.it 550 0"_s,
                                    u"d@due.it 450 0"_s, u"e@tre.it 250 1"_s}));
    // The text keeps the server's full line, code included, for this recipient alone.
    QCOMPARE(motore.esitiDestinatari().at(2).risposta, u"550 5.1.1 Destinatario rifiutato: b@due.it"_s);
}

// The outcomes a real server cannot be made to give here (no name service, odd libraries, a server that
// echoes the password), mapped to the engine's code and text.
void TestMotore::traduzioneEsiti_data()
{
    QTest::addColumn<int>("esitoCurl");
    QTest::addColumn<int>("codiceServer");
    QTest::addColumn<QByteArray>("risposta");
    QTest::addColumn<QByteArray>("dettaglio"); // libcurl's own words
    QTest::addColumn<int>("codice");
    QTest::addColumn<QString>("descrizione");

    const QByteArray nessuna;
    // Stands for words of libcurl that match no known case, so the rows using it show the general
    // text for their code.
    const QByteArray altro("dettaglio");
    QTest::newRow("riuscito") << int(CURLE_OK) << 250 << nessuna << nessuna << 0 << QString();
    QTest::newRow("nome sconosciuto") << int(CURLE_COULDNT_RESOLVE_HOST) << 0 << nessuna
                                      << QByteArray("Could not resolve host: posta.esempio.it")
                                      << CodiceMotore::ConnessioneFallita
                                      << u"Server di posta non trovato: posta.esempio.it"_s;
    QTest::newRow("connessione rifiutata")
        << int(CURLE_COULDNT_CONNECT) << 0 << nessuna
        << QByteArray("Failed to connect to posta.esempio.it port 587 after 0 ms: Connection refused")
        << CodiceMotore::ConnessioneFallita
        << u"Impossibile collegarsi al server di posta posta.esempio.it:587: il server rifiuta la connessione"_s;
    // Curl's result code is the same as in the row above; only the end of its message separates a
    // refused connection from an unreachable network.
    QTest::newRow("irraggiungibile")
        << int(CURLE_COULDNT_CONNECT) << 0 << nessuna
        << QByteArray("Failed to connect to posta.esempio.it port 587 after 3 ms: Network is unreachable")
        << CodiceMotore::ConnessioneFallita
        << u"Impossibile collegarsi al server di posta posta.esempio.it:587: il server non è raggiungibile"_s;
    // The timeout wins over the 451 received earlier: an old answer must not be presented as the
    // reason for the failure.
    QTest::newRow("tempo scaduto dopo un 4xx")
        << int(CURLE_OPERATION_TIMEDOUT) << 451 << QByteArray("451 lento") << altro << CodiceMotore::TempoScaduto
        << u"Il server di posta posta.esempio.it:587 non risponde"_s;
    QTest::newRow("certificato scaduto") << int(CURLE_PEER_FAILED_VERIFICATION) << 0 << nessuna
                                         << QByteArray("SSL certificate problem: certificate has expired")
                                         << CodiceMotore::CertificatoNonValido
                                         << u"Il certificato del server di posta è scaduto"_s;
    QTest::newRow("certificato di un altro nome")
        << int(CURLE_PEER_FAILED_VERIFICATION) << 0 << nessuna
        << QByteArray("SSL: no alternative certificate subject name matches target host name 'x'")
        << CodiceMotore::CertificatoNonValido << u"Il certificato del server di posta è intestato a un altro nome"_s;
    QTest::newRow("autorità sconosciuta")
        << int(CURLE_PEER_FAILED_VERIFICATION) << 0 << nessuna
        << QByteArray("SSL certificate problem: unable to get local issuer certificate")
        << CodiceMotore::CertificatoNonValido
        << u"Il certificato del server di posta non è rilasciato da un'autorità riconosciuta"_s;
    QTest::newRow("risposta strana") << int(CURLE_WEIRD_SERVER_REPLY) << 0 << nessuna << altro
                                     << CodiceMotore::RispostaNonValida << u"Risposta non valida dal server di posta"_s;
    // The same curl result as in the next row. Without a server code the login was never really
    // judged, so the connection is blamed; with 535 it is the credentials.
    QTest::newRow("login senza codice") << int(CURLE_LOGIN_DENIED) << 0 << nessuna << altro
                                        << CodiceMotore::ConnessioneNonProtetta
                                        << u"Il server di posta non accetta l'autenticazione su questa connessione"_s;
    QTest::newRow("login rifiutato") << int(CURLE_LOGIN_DENIED) << 535 << QByteArray("535 no") << altro << 535
                                     << u"Autenticazione rifiutata dal server di posta: nome utente o password "
                                        u"errati - 535 no"_s;
    QTest::newRow("421") << int(CURLE_SEND_ERROR) << 421 << QByteArray("421 chiuso") << altro << 421
                         << u"Il server di posta non è disponibile - 421 chiuso"_s;
    // With no answer from the server to quote, libcurl's own words are put after the dash instead.
    QTest::newRow("rifiuto senza testo") << int(CURLE_SEND_ERROR) << 554 << nessuna << altro << 554
                                         << u"Il server di posta ha rifiutato l'invio - dettaglio"_s;
    // The server repeats the password inside its answer, and the description must show asterisks
    // in its place. The ten characters become eight asterisks, so the length is not revealed
    // either.
    QTest::newRow("password ripetuta dal server")
        << int(CURLE_RECV_ERROR) << 550 << QByteArray("550 segreta123 non valida") << altro << 550
        << u"Il server di posta ha rifiutato l'invio - 550 ******** non "
           u"valida"_s;
    QTest::newRow("motore ssl") << int(CURLE_SSL_ENGINE_INITFAILED) << 0 << nessuna << altro << CodiceMotore::ErroreTls
                                << u"Connessione protetta con il server di posta non riuscita"_s;
    QTest::newRow("altro") << int(CURLE_OUT_OF_MEMORY) << 0 << nessuna << altro << CodiceMotore::ErroreInterno
                           << u"Invio non riuscito"_s;
}

// The user reads an Italian explanation; libcurl's English words are kept apart, for the log.
void TestMotore::traduzioneEsiti()
{
    QFETCH(int, esitoCurl);
    QFETCH(int, codiceServer);
    QFETCH(QByteArray, risposta);
    QFETCH(QByteArray, dettaglio);
    QFETCH(int, codice);
    QFETCH(QString, descrizione);

    // The result is filled in by hand and translated directly, without a network, which makes rare
    // failures repeatable.
    EsitoTrasferimento esito;
    esito.esitoCurl = esitoCurl;
    esito.codiceServer = codiceServer;
    esito.rispostaServer = risposta;
    esito.erroreCurl = dettaglio;
    // Host and port supply the "posta.esempio.it:587" of the descriptions; the password is passed
    // so that it can be masked.
    const EsitoTradotto tradotto = TraduciEsito(esito, u"posta.esempio.it"_s, 587, QByteArray("segreta123"));
    QCOMPARE(tradotto.codice, codice);
    QCOMPARE(tradotto.descrizione, descrizione);
    QCOMPARE(tradotto.dettaglio, QString::fromUtf8(dettaglio));
}

// With a user name set, a server that offers no login gets nothing: libcurl alone would send unauthenticated.
void TestMotore::utenteSenzaAutenticazioneOfferta()
{
    ServerSmtp server;
    // Started without --auth, so the server announces no login; a mail without a user name would
    // be accepted here.
    QVERIFY(server.start());
    MotoreCurl motore;
    prepara(motore, server);
    motore.setUtente(u"utente"_s);
    motore.setPassword(u"segreta"_s);
    motore.setBcc(u"a@uno.it"_s);

    const Esito esito = invia(motore);
    QCOMPARE(esito.errori, 1);
    QCOMPARE(esito.codice, CodiceMotore::AutenticazioneNonOfferta);
    QVERIFY(server.messaggi().isEmpty());
}

#include "test_sending_motore.moc"
