#include "sending/invio.h"
#include "sending/motorecurl.h"
#include "settings/impostazioni.h"
#include "store/messaggi.h"

#include "codaeventi.h"
#include "databaseprova.h"
#include "finestreprova.h"
#include "interazionescriptata.h"
#include "serversmtp.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(ErroreMail)

namespace {

// Runs an action when the send asks whether to go on, before the answer: the test repairs the server there.
class InterazioneGuasti : public InterazioneScriptata
{
public:
    std::function<void()> allaDomanda;
    Risposta messaggio(const QString& testo, Icona icona, Pulsanti pulsanti, const QString& titolo) override
    {
        if (titolo == u"Conferma"_s && allaDomanda)
            allaDomanda();
        return InterazioneScriptata::messaggio(testo, icona, pulsanti, titolo);
    }
};

const QString Password = u"Segreta-7x!"_s;
const QString Domanda = u"Conferma | Si desidera continuare l'invio?"_s;
const QString DomandaLog = u"Log operazioni | Vuoi visionare il file di log?"_s;

// The engine's limits in this test, and how late its one event may come: a server that falls silent in the
// middle of a session costs the silence limit once (the connection then ends at once, without QUIT), with room
// for a busy machine.
constexpr std::chrono::milliseconds LimiteConnessione(2000);
constexpr std::chrono::seconds LimiteSilenzio(1);
constexpr qint64 LimiteEventoMs = 5000;

bool openssl(const QStringList& argomenti)
{
    QProcess processo;
    processo.setProcessChannelMode(QProcess::MergedChannels);
    processo.start(u"openssl"_s, argomenti);
    if (processo.waitForFinished(30000) && processo.exitCode() == 0)
        return true;
    qWarning("%s", processo.readAll().constData());
    return false;
}

} // namespace

// Each fault of the mail server ends the group in flight in exactly one Errore from the engine, in time, with a
// code and a description that say what happened; the send then goes on to the next group, which reaches the
// server, or stops there, as the user answers.
class TestGuasti : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void guasto_data();
    void guasto();
    void guastoTemporaneo_data();
    void guastoTemporaneo();
    void guastoSulSecondoGruppo_data();
    void guastoSulSecondoGruppo();
    void limiteMessaggiPerConnessione_data();
    void limiteMessaggiPerConnessione();

private:
    // The settings (groups of 2), the subscribers and a message to send; returns the message's id.
    int prepara(const QString& server, bool autenticazione, const QStringList& indirizzi);
    // Sends the message to every subscriber and waits for the send to end, and a little more for an event
    // that should never come.
    void invia(int id);
    void certificato(const QString& nome, const QString& soggetto, const QString& nomiAlternativi, int giorni);
    QStringList starttls(const QString& nome) const
    {
        return {u"--starttls"_s, m_certificati.filePath(nome + u".pem"_s), m_certificati.filePath(nome + u".key"_s)};
    }
    bool finito() const { return m_interazione->titoliETesti().endsWith(DomandaLog); }

    QTemporaryDir m_certificati;
    std::unique_ptr<DatabaseProva> m_db;
    std::unique_ptr<InterazioneGuasti> m_interazione;
    std::unique_ptr<ArchivioImpostazioni> m_archivio;
    std::unique_ptr<MotoreCurl> m_motore;
    std::unique_ptr<FinestreProva> m_finestre;
    std::unique_ptr<Invio> m_invio;
    std::unique_ptr<ServerSmtp> m_server;

    // Every event of the engine, in order, and the description and time of the first error.
    QStringList m_eventi;
    QString m_descrizione;
    qint64 m_msErrore = -1;
    QElapsedTimer m_cronometro;
};

// A leaf certificate issued by the test authority; a negative number of days makes one whose validity has
// already ended.
void TestGuasti::certificato(const QString& nome, const QString& soggetto, const QString& nomiAlternativi, int giorni)
{
    const QString richiesta = m_certificati.filePath(nome + u".csr"_s);
    QVERIFY(
        openssl({u"req"_s, u"-new"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s,
                 u"-nodes"_s, u"-subj"_s, u"/CN="_s + soggetto, u"-addext"_s, u"subjectAltName="_s + nomiAlternativi,
                 u"-keyout"_s, m_certificati.filePath(nome + u".key"_s), u"-out"_s, richiesta}));
    QVERIFY(
        openssl({u"x509"_s, u"-req"_s, u"-in"_s, richiesta, u"-CA"_s, m_certificati.filePath(u"ca.pem"_s), u"-CAkey"_s,
                 m_certificati.filePath(u"ca.key"_s), u"-CAcreateserial"_s, u"-days"_s, QString::number(giorni),
                 u"-copy_extensions"_s, u"copy"_s, u"-out"_s, m_certificati.filePath(nome + u".pem"_s)}));
}

void TestGuasti::initTestCase()
{
    QVERIFY(m_certificati.isValid());
    // A test authority that the engine trusts through SSL_CERT_FILE, and the servers' certificates it issued:
    // a good one for the loopback, one whose validity ended yesterday, one for another host.
    QVERIFY(
        openssl({u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s,
                 u"-nodes"_s, u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=Nembrola autorita di prova"_s, u"-addext"_s,
                 u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s, u"keyUsage=critical,keyCertSign"_s, u"-keyout"_s,
                 m_certificati.filePath(u"ca.key"_s), u"-out"_s, m_certificati.filePath(u"ca.pem"_s)}));
    certificato(u"buono"_s, u"localhost"_s, u"DNS:localhost,IP:127.0.0.1"_s, 2);
    certificato(u"scaduto"_s, u"localhost"_s, u"DNS:localhost,IP:127.0.0.1"_s, -1);
    certificato(u"altronome"_s, u"posta.altrove.example"_s, u"DNS:posta.altrove.example"_s, 2);
    qputenv("SSL_CERT_FILE", m_certificati.filePath(u"ca.pem"_s).toUtf8());
}

void TestGuasti::cleanupTestCase()
{
    qunsetenv("SSL_CERT_FILE");
}

void TestGuasti::init()
{
    m_db = std::make_unique<DatabaseProva>();
    m_interazione = std::make_unique<InterazioneGuasti>();
    m_archivio = std::make_unique<ArchivioImpostazioni>(m_db->file(u"impostazioni.ini"_s));
    m_motore = std::make_unique<MotoreCurl>();
    m_motore->setProgramma(u"Nembrola"_s);
    m_motore->setLimitiTempo(LimiteConnessione, LimiteSilenzio);
    m_finestre = std::make_unique<FinestreProva>(*m_interazione);
    // A minute of the send's waits lasts a second.
    m_invio = std::make_unique<Invio>(*m_motore, *m_finestre, *m_interazione, Orologio::accelerato(60),
                                      m_db->cartella(), m_db->percorso, *m_archivio);
    m_invio->setIntervallo(10);
    m_server = std::make_unique<ServerSmtp>();

    m_eventi.clear();
    m_descrizione.clear();
    m_msErrore = -1;
    connect(m_motore.get(), &qvMailSTMP::MailInviata, this, [this] { m_eventi << u"MailInviata"_s; });
    connect(m_motore.get(), &qvMailSTMP::Errore, this, [this](int codice, const QString& descrizione) {
        m_eventi << u"Errore "_s + QString::number(codice);
        if (m_msErrore < 0) {
            m_msErrore = m_cronometro.elapsed();
            m_descrizione = descrizione;
        }
    });
}

void TestGuasti::cleanup()
{
    m_invio.reset();
    m_finestre.reset();
    m_motore.reset();
    m_server.reset();
    m_archivio.reset();
    m_interazione.reset();
    m_db.reset();
}

int TestGuasti::prepara(const QString& server, bool autenticazione, const QStringList& indirizzi)
{
    m_archivio->scrivi(u"STMP"_s, server);
    m_archivio->scrivi(u"FROM"_s, u"lista@esempio.it"_s);
    m_archivio->scrivi(u"USR"_s, autenticazione ? u"utente"_s : QString());
    m_archivio->scrivi(u"PSW"_s, Codifica(Password));
    m_archivio->scrivi(u"NUM"_s, u"2002"_s);
    for (const QString& indirizzo : indirizzi)
        m_db->aggiungi({{indirizzo}});
    int id = -1;
    modDataBase::SalvaNuovoMessaggio(m_db->percorso, u"Notizie"_s, QDateTime::currentDateTime(), u"Ciao."_s, id);
    return id;
}

void TestGuasti::invia(int id)
{
    m_cronometro.start();
    m_invio->ProceduraInvio(id);
    QTRY_VERIFY_WITH_TIMEOUT(finito(), 20000);
    // The engine reports once a mail: nothing is left to come once the queue is handled.
    AttendiEventiInCoda();
    QVERIFY(!m_invio->InCorso());
}

void TestGuasti::guasto_data()
{
    QTest::addColumn<QStringList>("opzioni");  // the server with its fault
    QTest::addColumn<QString>("schema");       // before host:port in the server field
    QTest::addColumn<bool>("spento");          // nobody listens on the port at first
    QTest::addColumn<QStringList>("riparato"); // when not empty, the server comes back like this at the question
    QTest::addColumn<int>("codice");
    QTest::addColumn<QString>("testo");     // part of the description
    QTest::addColumn<bool>("continua");     // the answer to "Si desidera continuare l'invio?"
    QTest::addColumn<ErroreMail>("errore"); // what the fault says of the first group's recipients

    const auto riga = [](const char* nome, const QStringList& opzioni, const QString& schema, bool spento,
                         const QStringList& riparato, int codice, const QString& testo,
                         ErroreMail errore = ErroreMail::Sessione) {
        for (const bool continua : {true, false}) {
            QTest::addRow("%s, %s", nome, continua ? "continua" : "ferma")
                << opzioni << schema << spento << riparato << codice << testo << continua << errore;
        }
    };
    // A fault that hits only the first group (--solo 1): the server itself lets the next group through.
    // Each of them with the envelope sent one command at a time and pipelined.
    const auto primo = [&riga](const char* nome, const QStringList& guasto, int codice, const QString& testo,
                               ErroreMail errore = ErroreMail::Sessione) {
        riga(nome, guasto + ServerSmtp::solo({1}), QString(), false, {}, codice, testo, errore);
        riga(qPrintable(QString::fromLatin1(nome) + u", PIPELINING"_s),
             guasto + ServerSmtp::solo({1}) + QStringList{u"--pipelining"_s}, QString(), false, {}, codice, testo,
             errore);
    };
    const QStringList autenticazione = {u"--auth"_s, u"utente:"_s + Password};

    riga("connessione rifiutata", {}, QString(), true, {}, CodiceMotore::ConnessioneFallita,
         u"Impossibile collegarsi al server di posta 127.0.0.1:"_s);
    primo("silenzio al saluto", {u"--muto"_s}, CodiceMotore::TempoScaduto, u"non risponde"_s);
    primo("550 su MAIL", ServerSmtp::risposta(u"mail"_s, 550), 550, u"550 5.0.0 Mittente non accettato"_s);
    primo("silenzio dopo MAIL", ServerSmtp::silenzio(u"mail"_s), CodiceMotore::TempoScaduto, u"non risponde"_s);
    primo("550 su RCPT", ServerSmtp::risposta(u"rcpt"_s, 550), 550, u"550 5.0.0 Destinatario non accettato"_s,
          ErroreMail::Rifiutata);
    primo("554 su DATA", ServerSmtp::risposta(u"data"_s, 554), 554, u"554 5.0.0 Comando DATA non accettato"_s,
          ErroreMail::Rifiutata);
    primo("554 a fine dati", ServerSmtp::risposta(u"fine"_s, 554), 554, u"554 5.0.0 Messaggio non accettato"_s,
          ErroreMail::Rifiutata);
    primo("silenzio a fine dati", ServerSmtp::silenzio(u"fine"_s), CodiceMotore::TempoScaduto, u"non risponde"_s,
          ErroreMail::Incerta);
    primo("handshake STARTTLS non riuscito", starttls(u"buono"_s) + ServerSmtp::tlsRotto(), CodiceMotore::ErroreTls,
          u"Connessione protetta con il server di posta non riuscita"_s);
    riga("TLS atteso, server in chiaro", {}, u"smtps://"_s, false,
         {u"--smtps"_s, m_certificati.filePath(u"buono.pem"_s), m_certificati.filePath(u"buono.key"_s)},
         CodiceMotore::ErroreTls, u"Connessione protetta con il server di posta non riuscita"_s);
    riga("certificato scaduto", starttls(u"scaduto"_s) + autenticazione, QString(), false,
         starttls(u"buono"_s) + autenticazione, CodiceMotore::CertificatoNonValido,
         u"Il certificato del server di posta è scaduto"_s);
    riga("certificato di un altro host", starttls(u"altronome"_s) + autenticazione, QString(), false,
         starttls(u"buono"_s) + autenticazione, CodiceMotore::CertificatoNonValido,
         u"Il certificato del server di posta è intestato a un altro nome"_s);
    riga("autenticazione rifiutata", starttls(u"buono"_s) + QStringList{u"--auth"_s, u"utente:altra"_s}, QString(),
         false, starttls(u"buono"_s) + autenticazione, 535, u"Autenticazione rifiutata"_s);
}

void TestGuasti::guasto()
{
    QFETCH(QStringList, opzioni);
    QFETCH(QString, schema);
    QFETCH(bool, spento);
    QFETCH(QStringList, riparato);
    QFETCH(int, codice);
    QFETCH(QString, testo);
    QFETCH(bool, continua);
    QFETCH(ErroreMail, errore);

    QVERIFY(m_server->start(opzioni));
    const quint16 porta = m_server->port();
    if (spento)
        m_server->stop();
    // The user repairs the server while the question is open, or before taking the send up again.
    const auto ripara = [this, spento, riparato, porta] {
        if (spento || !riparato.isEmpty())
            QVERIFY(m_server->start(riparato, porta));
    };
    if (continua)
        m_interazione->allaDomanda = ripara;

    const int id = prepara(schema + u"127.0.0.1:"_s + QString::number(porta), opzioni.contains(u"--auth"_s),
                           {u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s});
    m_interazione->rispondi(Risposta::Ok);
    m_interazione->rispondi(continua ? Risposta::Si : Risposta::No);
    invia(id);

    QStringList eventiAttesi{u"Errore "_s + QString::number(codice)};
    if (continua)
        eventiAttesi << u"MailInviata"_s;
    QVERIFY2(m_eventi == eventiAttesi, qPrintable(m_eventi.join(u", "_s) + u" - "_s + m_descrizione));
    QVERIFY2(m_msErrore < LimiteEventoMs, QByteArray::number(m_msErrore).constData());
    QVERIFY2(m_descrizione.contains(testo), qPrintable(m_descrizione));
    const QString ultimoErrore = QString::number(codice) + u": "_s + m_descrizione;
    QCOMPARE(m_invio->stato().UltimoErrore, ultimoErrore);

    // What the first group became: refused only when the server refused its mail, uncertain when its text went
    // without an answer, otherwise (a failed session) still to send.
    const int esitoPrimi = errore == ErroreMail::Rifiutata ? 3 : errore == ErroreMail::Incerta ? 1 : 0;
    const QString dettagli = u" Dettagli in File → Esito invii."_s;
    const QString rigaPrimi = errore == ErroreMail::Rifiutata ? u"\nRifiutati dal server: 2."_s + dettagli
                              : errore == ErroreMail::Incerta ? u"\nEsito incerto: 2."_s + dettagli
                                                              : u"\nNon inviati: 2."_s + dettagli;

    // The send: the error box, the question, then the closing message or nothing, then the log question.
    QStringList attese{u"Errore | "_s + ultimoErrore, Domanda};
    if (continua)
        attese << u"Invio | Operazione di invio completato. Invio effettuato a n. 2 email."_s + rigaPrimi;
    attese << DomandaLog;
    QCOMPARE(m_interazione->titoliETesti(), attese);

    const QString log = m_db->logInvio();
    const QString voceErrore = u"#### MotorePosta_Errore(): "_s + ultimoErrore + u"\r\n\r\n"_s;
    QVERIFY2(log.contains(voceErrore), qPrintable(log));
    // The library's own words are in the log only, before the error's entry.
    if (codice >= CodiceMotore::ServerNonValido)
        QVERIFY2(log.contains(u"Dettaglio tecnico: "_s), qPrintable(log));
    QVERIFY(!m_descrizione.contains(u"Failed"_s) && !m_descrizione.contains(u"SSL"_s));
    QVERIFY(!log.contains(Password));
    QVERIFY(!m_descrizione.contains(Password));
    const QList<ServerSmtp::Messaggio> posta = m_server->messaggi();
    const QString esiti = u"SELECT posizione, esito FROM RECAPITI WHERE IdInvio = (SELECT max(IdRec) FROM INVII)"
                          u" ORDER BY posizione"_s;
    QCOMPARE(DatabaseProva::Sql(m_db->percorso, esiti),
             (QList<QVariantList>{{1, esitoPrimi}, {2, esitoPrimi}, {3, continua ? 2 : 0}, {4, continua ? 2 : 0}}));
    if (continua) {
        QCOMPARE(posta.size(), 1);
        QCOMPARE(posta.first().destinatari, (QStringList{u"c@x.it"_s, u"d@x.it"_s}));
        QCOMPARE(log.count(u"email inviata."_s), 1);
        QVERIFY(log.section(voceErrore, 1).startsWith(u"Inizio invio successivo... \r\n"_s));
        QCOMPARE(m_finestre->aperture, 2);
        QCOMPARE(m_db->inviato(id), 1);
    } else {
        QVERIFY(posta.isEmpty());
        QVERIFY(log.endsWith(voceErrore));
        QCOMPARE(m_db->inviato(id), 0);
        QVERIFY(!m_invio->stato().Attivo());
        QCOMPARE(DatabaseProva::Sql(m_db->percorso, u"SELECT stato FROM INVII"_s),
                 QList<QVariantList>{{RegistroInvii::Stato::Fermato}});
    }
    // Credentials leave only inside TLS, and only towards a server whose certificate was verified: the server
    // with a bad certificate never sees them.
    QList<bool> accessi;
    for (const QJsonObject& accesso : m_server->autenticazioni()) {
        QVERIFY(accesso.value(u"tls"_s).toBool());
        accessi << accesso.value(u"riuscita"_s).toBool();
    }
    QList<bool> accessiAttesi;
    if (codice == 535)
        accessiAttesi << false;
    if (continua && opzioni.contains(u"--auth"_s))
        accessiAttesi << true;
    QCOMPARE(accessi, accessiAttesi);
    QVERIFY(!m_finestre->aperta);
    QVERIFY(m_finestre->principaleAbilitata);

    // The server repaired, the user reaches those left: by a resend to the ones not served after a send that went
    // on, by taking up a send that stopped. Each subscriber gets the message once (the refused ones only when the
    // user sends to them again), the uncertain are said to be so, and each e-mail of a send keeps a number of its
    // own, so that its Message-ID names its recipients alone.
    if (!continua)
        ripara();
    m_interazione->azzera();
    m_invio->ProceduraInvio(id, continua ? ModoInvio::NonServiti : ModoInvio::Riprendi);
    QTRY_VERIFY_WITH_TIMEOUT(finito(), 20000);
    AttendiEventiInCoda();
    const bool rifiutatiRestano = errore == ErroreMail::Rifiutata && !continua;
    QStringList ricevuti;
    for (const ServerSmtp::Messaggio& m : m_server->messaggi())
        ricevuti << m.destinatari;
    ricevuti.sort();
    QStringList attesi{u"c@x.it"_s, u"d@x.it"_s};
    if (!rifiutatiRestano)
        attesi = QStringList{u"a@x.it"_s, u"b@x.it"_s} + attesi;
    QCOMPARE(ricevuti, attesi);
    QCOMPARE(m_db->logInvio().contains(u"Destinatari incerti (il loro gruppo era presso il server): 2."_s),
             errore == ErroreMail::Incerta && !continua);
    const QString serviti = continua || rifiutatiRestano ? u"2"_s : u"4"_s;
    QCOMPARE(m_interazione->titoliETesti(),
             (QStringList{u"Invio | Operazione di invio completato. Invio effettuato a n. "_s + serviti + u" email."_s +
                              (rifiutatiRestano ? rigaPrimi : QString()),
                          DomandaLog}));
    QList<QVariantList> finali;
    for (int posizione = 1; posizione <= (continua ? 2 : 4); ++posizione)
        finali << QVariantList{posizione, rifiutatiRestano && posizione <= 2 ? 3 : 2};
    QCOMPARE(DatabaseProva::Sql(m_db->percorso, esiti), finali);
    QCOMPARE(m_db->inviato(id), 1);
    QCOMPARE(DatabaseProva::Sql(m_db->percorso, u"SELECT count(*) = count(DISTINCT IdInvio || '/' || gruppo) FROM "
                                                u"MAILINVIATE"_s),
             QList<QVariantList>{{1}});
}

void TestGuasti::guastoTemporaneo_data()
{
    QTest::addColumn<QStringList>("opzioni");
    QTest::addColumn<int>("codice");
    QTest::addColumn<QString>("avviso"); // what the log and the progress window say before the time of the try

    // Only the first group meets the fault (--solo 1): its second try goes through.
    const auto riga = [](const char* nome, const QStringList& guasto, int codice, const QString& avviso) {
        QTest::newRow(nome) << guasto + ServerSmtp::solo({1}) << codice << avviso;
    };
    const auto limita = [](const QString& risposta) -> QString {
        return u"Il server limita gli invii ("_s + risposta + u")."_s;
    };
    riga("421 al saluto", {u"--refuse-greeting"_s, u"421"_s}, 421, limita(u"421 4.3.2 Servizio non disponibile"_s));
    riga("451 su MAIL", ServerSmtp::risposta(u"mail"_s, 451), 451, limita(u"451 4.0.0 Mittente non accettato"_s));
    riga("421 su MAIL", ServerSmtp::risposta(u"mail"_s, 421), 421, limita(u"421 4.0.0 Mittente non accettato"_s));
    riga("450 su RCPT", ServerSmtp::risposta(u"rcpt"_s, 450), 450, limita(u"450 4.0.0 Destinatario non accettato"_s));
    riga("451 su DATA", ServerSmtp::risposta(u"data"_s, 451), 451, limita(u"451 4.0.0 Comando DATA non accettato"_s));
    riga("reset durante i dati", ServerSmtp::resetInData(), CodiceMotore::ConnessioneInterrotta,
         u"Il server di posta ha chiuso la connessione."_s);
    riga("451 a fine dati", ServerSmtp::risposta(u"fine"_s, 451), 451, limita(u"451 4.0.0 Messaggio non accettato"_s));
}

// A temporary refusal is no error box and no question: the group waits and goes again, and everyone gets the mail.
void TestGuasti::guastoTemporaneo()
{
    QFETCH(QStringList, opzioni);
    QFETCH(int, codice);
    QFETCH(QString, avviso);
    QVERIFY(m_server->start(opzioni));
    const int id = prepara(m_server->indirizzo(), false, {u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s});
    // While the send waits, the record already holds the group as it is: to send, not with the server. A kill
    // now finds nobody uncertain.
    QList<QVariantList> durante;
    m_finestre->allAvviso = [this, &durante] {
        durante = DatabaseProva::Sql(m_db->percorso, u"SELECT posizione, esito FROM RECAPITI ORDER BY posizione"_s);
    };
    invia(id);
    QCOMPARE(durante, (QList<QVariantList>{{1, 0}, {2, 0}, {3, 0}, {4, 0}}));

    QCOMPARE(m_eventi, (QStringList{u"Errore "_s + QString::number(codice), u"MailInviata"_s, u"MailInviata"_s}));
    QCOMPARE(m_interazione->titoliETesti(),
             (QStringList{u"Invio | Operazione di invio completato. Invio effettuato a n. 4 email."_s, DomandaLog}));
    const QString log = m_db->logInvio();
    QVERIFY2(log.contains(avviso + u" Nuovo tentativo alle "_s), qPrintable(log));
    QVERIFY(!log.contains(u"MotorePosta_Errore"_s));
    QCOMPARE(m_finestre->avvisi.size(), 1);
    QVERIFY(m_finestre->avvisi.first().startsWith(avviso));
    QCOMPARE(m_server->messaggi().size(), 2);
    QCOMPARE(m_db->inviato(id), 1);
}

void TestGuasti::guastoSulSecondoGruppo_data()
{
    QTest::addColumn<QStringList>("guasto");
    QTest::addColumn<int>("codice");
    QTest::addColumn<ErroreMail>("errore");

    QTest::newRow("550 su MAIL") << ServerSmtp::risposta(u"mail"_s, 550) << 550 << ErroreMail::Sessione;
    QTest::newRow("554 su DATA") << ServerSmtp::risposta(u"data"_s, 554) << 554 << ErroreMail::Rifiutata;
    QTest::newRow("silenzio a fine dati")
        << ServerSmtp::silenzio(u"fine"_s) << CodiceMotore::TempoScaduto << ErroreMail::Incerta;
}

// The fault meets the second of three groups, on the connection the first one left open. After the error the
// engine starts on a new connection, whatever state the old one was left in, and the third group arrives; the
// closing box says what became of the second.
void TestGuasti::guastoSulSecondoGruppo()
{
    QFETCH(QStringList, guasto);
    QFETCH(int, codice);
    QFETCH(ErroreMail, errore);
    QVERIFY(m_server->start(guasto + ServerSmtp::solo({2})));
    const int id = prepara(m_server->indirizzo(), false,
                           {u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s, u"f@x.it"_s});
    m_interazione->rispondi(Risposta::Ok);
    m_interazione->rispondi(Risposta::Si);
    invia(id);

    QCOMPARE(m_eventi, (QStringList{u"MailInviata"_s, u"Errore "_s + QString::number(codice), u"MailInviata"_s}));
    const QList<ServerSmtp::Messaggio> posta = m_server->messaggi();
    QCOMPARE(posta.size(), 2);
    QCOMPARE(posta.at(0).destinatari, (QStringList{u"a@x.it"_s, u"b@x.it"_s}));
    QCOMPARE(posta.at(1).destinatari, (QStringList{u"e@x.it"_s, u"f@x.it"_s}));
    QVERIFY(posta.at(1).connessione != posta.at(0).connessione);
    QCOMPARE(m_invio->stato().NonRecapitati, 2);
    const QString riga = errore == ErroreMail::Rifiutata ? u"Rifiutati dal server: 2."_s
                         : errore == ErroreMail::Incerta ? u"Esito incerto: 2."_s
                                                         : u"Non inviati: 2."_s;
    QCOMPARE(m_interazione->titoliETesti().at(2), u"Invio | Operazione di invio completato. Invio effettuato a n. 4 "
                                                  u"email.\n"_s +
                                                      riga + u" Dettagli in File → Esito invii."_s);
    QCOMPARE(m_finestre->percentuali, (QList<int>{33, 67, 100}));
    QCOMPARE(m_db->logInvio().count(u"email inviata."_s), 2);
    QCOMPARE(m_db->inviato(id), 1);
}

void TestGuasti::limiteMessaggiPerConnessione_data()
{
    QTest::addColumn<QStringList>("opzioni");
    QTest::addColumn<QStringList>("eventi");
    QTest::addColumn<int>("attese");

    const QStringList limite = {u"--limite-messaggi"_s, u"2"_s};
    const QStringList treInviate = {u"MailInviata"_s, u"MailInviata"_s, u"MailInviata"_s};
    // The refusal of the fresh connection is the server's word: the send waits, and goes on.
    const QStringList rifiutoSullaNuova = ServerSmtp::risposta(u"mail"_s, 451) + ServerSmtp::solo({3});
    const QStringList conAttesa = {u"MailInviata"_s, u"MailInviata"_s, u"Errore 451"_s, u"MailInviata"_s};
    for (const bool pipelining : {false, true}) {
        const QStringList busta = pipelining ? QStringList{u"--pipelining"_s} : QStringList();
        const char* nome = pipelining ? ", PIPELINING" : "";
        QTest::addRow("452 su MAIL dopo due messaggi%s", nome) << limite + busta << treInviate << 0;
        QTest::addRow("poi 451 sulla connessione nuova%s", nome)
            << limite + rifiutoSullaNuova + busta << conAttesa << 1;
    }
}

// A server that takes two mails a connection and answers MAIL with a 4xx after them (as OpenSMTPD's max-mails): the
// engine says QUIT and tries again at once on a new connection, with no wait and nothing in the record; only a
// refusal on the new connection makes the send wait. Everyone gets the mail once.
void TestGuasti::limiteMessaggiPerConnessione()
{
    QFETCH(QStringList, opzioni);
    QFETCH(QStringList, eventi);
    QFETCH(int, attese);
    QVERIFY(m_server->start(opzioni));
    const int id = prepara(m_server->indirizzo(), false,
                           {u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s, u"f@x.it"_s});
    invia(id);

    QCOMPARE(m_eventi, eventi);
    QCOMPARE(m_finestre->avvisi.size(), attese);
    QCOMPARE(m_db->logInvio().count(u"Nuovo tentativo alle"_s), attese);
    QStringList ricevuti;
    for (const ServerSmtp::Messaggio& m : m_server->messaggi())
        ricevuti << m.destinatari;
    QCOMPARE(ricevuti, (QStringList{u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s, u"f@x.it"_s}));
    QCOMPARE(m_server->messaggi().at(2).connessione, 2 + attese);
    // The connection that had carried its two mails ended with QUIT before the next one opened.
    QTRY_VERIFY(!m_server->sessioni().isEmpty());
    QCOMPARE(m_server->sessioni().first().connessione, 1);
    QVERIFY(m_server->sessioni().first().quit);
    QCOMPARE(DatabaseProva::Sql(m_db->percorso, u"SELECT esito, count(*) FROM RECAPITI GROUP BY esito"_s),
             (QList<QVariantList>{{2, 6}}));
    QCOMPARE(m_db->inviato(id), 1);
}

QTEST_GUILESS_MAIN(TestGuasti)
#include "test_sending_guasti.moc"
