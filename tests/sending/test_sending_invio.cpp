/*
 * Checks the send's state machine without a mail server: a scripted engine stands in for the real
 * one and a fixed clock makes the log's text predictable. A test stores settings, subscribers and
 * a message in its own database, queues the engine's outcomes and the user's answers, then starts
 * a send. The first group goes out inside the start call, while the engine's reports and the
 * pauses between groups need the event loop, so tests wait for the send to end before they compare
 * results. Those results are the engine's recorded calls, the log, the boxes shown, the progress
 * window and the message's sent mark.
 */
#include "messages/segnaposto.h"
#include "sending/invio.h"
#include "sending/qvmailstmp.h"
#include "settings/impostazioni.h"
#include "settings/ultimaverifica.h"
#include "store/connessione.h"
#include "store/messaggi.h"
#include "store/tokenuscita.h"

#include "codaeventi.h"
#include "databaseprova.h"
#include "finestreprova.h"
#include "interazionescriptata.h"
#include "loginvio.h"

#include <QQueue>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// An engine that records what it was given at each invia and reports the scripted outcome later,
// through the event loop, like the real one. Without a script every group is accepted.
class MotoreProva : public qvMailSTMP
{
public:
    // Inviata and Errore report through the event queue, after invia has returned. InviataSubito
    // reports from inside invia. Silenzio leaves the group in flight until the test reports by
    // hand with emettiInviata or emettiErrore.
    enum class Esito { Inviata, Errore, Silenzio, InviataSubito };
    // A copy of the engine's properties at the moment of invia, because the next group overwrites
    // them. The eight strings are filled by position in invia, so a change of their order here
    // must be made there too: a swap would still compile.
    struct Chiamata
    {
        QString oggetto, testo, server, mittente, destinatario, utente, password, bcc;
        QList<MailPersonale> lotto;
    };

    // Outcomes are used first in, first out, one for each invia. The code and the description
    // matter only with Esito::Errore. Script as many as the test cares about: later groups fall
    // back to accepted.
    void prossimo(Esito esito, int codice = 0, const QString& descrizione = {})
    {
        m_esiti.enqueue({esito, codice, descrizione});
    }
    const QList<Chiamata>& chiamate() const { return m_chiamate; }
    // One entry for each call of invia, in order, with the group's addresses joined by semicolons
    // as the send wrote them. Comparing the list therefore checks the split into groups, their
    // order and the number of calls at once.
    QStringList gruppi() const
    {
        QStringList g;
        for (const Chiamata& c : m_chiamate)
            g << c.bcc;
        return g;
    }
    // Public so that a test can deliver by hand the report that Silenzio withheld, even after a
    // cancel or after another send has started.
    void emettiInviata() { Q_EMIT MailInviata(); }
    // The script's errors are the server's refusals of the mail, which count for its recipients.
    void emettiErrore(int codice, const QString& descrizione)
    {
        // The kind of failure has to be in place before the signal, since a receiver called
        // directly reads it while the signal is being emitted. Rifiutata is what makes the closing
        // box say "Rifiutati dal server: 2.".
        setErroreMail(ErroreMail::Rifiutata);
        Q_EMIT Errore(codice, descrizione);
    }

    // The call is recorded before the outcome is chosen, so it shows in chiamate() even when the
    // group fails or never gets a report.
    void invia() override
    {
        m_chiamate.append(
            {oggetto(), testo(), server(), mittente(), destinatario(), utente(), password(), bcc(), lotto()});
        // A batch that went: the server took each of its e-mails.
        QList<EsitoDestinatario> esiti;
        // Only a personal send fills lotto; for an ordinary group the loop adds nothing and the
        // list of results stays empty.
        for (const MailPersonale& mail : lotto())
            esiti.append({mail.destinatario, 250, u"2.0.0 Ok"_s});
        // Set ahead of the report, so that the results are already there when the send reacts,
        // even with InviataSubito, which reports a few lines below.
        setEsitiDestinatari(esiti);
        // dequeue needs a queue that is not empty, hence the test first. The fallback Passo{}
        // takes its default outcome, Inviata.
        const Passo passo = m_esiti.isEmpty() ? Passo{} : m_esiti.dequeue();
        switch (passo.esito) {
        case Esito::Inviata:
            // A queued call runs from the event loop once invia has returned. With the engine as
            // its context object, a call still pending when cleanup destroys the engine is
            // dropped.
            QMetaObject::invokeMethod(this, &MotoreProva::emettiInviata, Qt::QueuedConnection);
            break;
        case Esito::Errore:
            // The lambda takes its own copy of passo, because the local one is gone by the time
            // the queued call runs.
            QMetaObject::invokeMethod(
                this, [this, passo] { emettiErrore(passo.codice, passo.descrizione); }, Qt::QueuedConnection);
            break;
        case Esito::InviataSubito:
            emettiInviata(); // breaks the "later" of the contract: the send must cope all the same
            break;
        case Esito::Silenzio:
            break;
        }
    }

private:
    // One scripted outcome. The default values matter: Passo{} has to mean an accepted group, and
    // prossimo fills the fields by position.
    struct Passo
    {
        Esito esito = Esito::Inviata;
        int codice = 0;
        QString descrizione;
    };
    QQueue<Passo> m_esiti;
    QList<Chiamata> m_chiamate;
};

// The semicolon is there on purpose: the log breaks the subject at it ("Notizie\r\n di dicembre"),
// while the engine must get the subject unchanged.
const QString Oggetto = u"Notizie; di dicembre"_s;
// The time the send sees throughout. Day, hour, minute and second have one digit each, so the
// log's "03/12/2026 09:05:07" also proves the zero padding. The ages in
// verificaDelMittenteNelLog_data count back from this date.
const QDateTime Adesso(QDate(2026, 12, 3), QTime(9, 5, 7));

} // namespace

// The send's state machine: set-up, groups, pacing, engine events, cancel, and the log it writes.
class TestInvio : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init and cleanup around each test function and around each row of its data, so
    // no row sees the database, log or boxes of another.
    void init();
    void cleanup();
    void percentuale_data();
    void percentuale();
    void cinqueRigheInTreGruppi();
    void logDiUnInvioTipico();
    void scartoNelPrimoGruppo();
    void preparaGruppoSaltaGliScartati();
    void erroreSulSecondoGruppo_data();
    void erroreSulSecondoGruppo();
    void annullaConGruppoInVolo();
    void annullaDuranteLaPausa();
    void erroreDopoAnnullo();
    void gruppoSuccessivoSenzaIndirizziValidi();
    void dueInviiDiSeguito();
    void nessunIscrittoAbilitato();
    void tuttiGliIndirizziNonValidi();
    void messaggioCancellato();
    void allegatiNelLogERifiuti();
    void segnapostoRifiutati();
    void unMessaggioPerIscritto();
    void invioSingoloAUnDisabilitato();
    void invioSingoloAIndirizzoAssente();
    void eventoSubitoDentroInvia();
    void eventoTardivoDiUnInvioAnnullato();
    void verificaDelMittenteNelLog_data();
    void verificaDelMittenteNelLog();

private:
    void impostazioni(const QString& num, const QString& utente = {});
    int messaggio();
    void iscritti(const QStringList& indirizzi, int abilitato = 1);
    // QTRY_VERIFY keeps the event loop running while it polls, and that is what delivers the
    // engine's queued reports and fires the pause timer. A plain sleep would leave the send where
    // it is.
    void attendiFine() { QTRY_VERIFY(!m_invio->InCorso()); }

    // Declared in the order of dependence: the send comes last because it is built on the ones
    // above, and members are destroyed in reverse order.
    std::unique_ptr<DatabaseProva> m_db;
    std::unique_ptr<InterazioneScriptata> m_interazione;
    std::unique_ptr<ArchivioImpostazioni> m_archivio;
    std::unique_ptr<MotoreProva> m_motore;
    std::unique_ptr<FinestreProva> m_finestre;
    std::unique_ptr<Invio> m_invio;
};

// Builds a complete send on a new database. The order counts, since the windows are given the
// interaction object and the send is given nearly all the rest.
void TestInvio::init()
{
    m_db = std::make_unique<DatabaseProva>();
    m_interazione = std::make_unique<InterazioneScriptata>();
    m_archivio = std::make_unique<ArchivioImpostazioni>(m_db->file(u"impostazioni.ini"_s));
    m_motore = std::make_unique<MotoreProva>();
    m_finestre = std::make_unique<FinestreProva>(*m_interazione);
    // The clock is a function that returns the same instant at each call, so a test can compare
    // the whole log as text.
    m_invio = std::make_unique<Invio>(*m_motore, *m_finestre, *m_interazione, Orologio([] { return Adesso; }),
                                      m_db->cartella(), m_db->percorso, *m_archivio);
    // A very short pause between groups keeps the tests quick. annullaDuranteLaPausa raises it,
    // because it has to catch the timer while it runs.
    m_invio->setIntervallo(1);
    // The default is groups of two. A test that wants another size or a user name calls
    // impostazioni again before it starts the send.
    impostazioni(u"2002"_s);
}

// The reverse of init: the send goes first, while the engine, windows, settings and database it
// was given still exist.
void TestInvio::cleanup()
{
    m_invio.reset();
    m_finestre.reset();
    m_motore.reset();
    m_archivio.reset();
    m_interazione.reset();
    m_db.reset();
}

// Writes all five settings each time, so a second call replaces the first completely: leaving out
// utente clears the user name.
void TestInvio::impostazioni(const QString& num, const QString& utente)
{
    m_archivio->scrivi(u"STMP"_s, u"smtp.esempio.it"_s);
    m_archivio->scrivi(u"FROM"_s, u"lista@esempio.it"_s);
    m_archivio->scrivi(u"USR"_s, utente);
    // Stored in its encoded form, as the send expects to read it. cinqueRigheInTreGruppi checks
    // that the engine receives the plain "segreta".
    m_archivio->scrivi(u"PSW"_s, Codifica(u"segreta"_s));
    m_archivio->scrivi(u"NUM"_s, num);
}

// Saves a new message at each call and returns its id, so two calls in one test give two messages
// with the same text. The body holds a bare line feed, which the engine must receive as it is.
int TestInvio::messaggio()
{
    int id = -1;
    modDataBase::SalvaNuovoMessaggio(m_db->percorso, Oggetto, QDateTime(QDate(2026, 12, 1), QTime(8, 0)),
                                     u"Cari iscritti,\nbuone feste."_s, id);
    return id;
}

// Adds to the subscribers already there, so calls with different values of abilitato build a mixed
// list, as invioSingoloAUnDisabilitato does. Addresses are stored as written, the malformed ones
// included: discarding them is the send's job.
void TestInvio::iscritti(const QStringList& indirizzi, int abilitato)
{
    for (const QString& i : indirizzi)
        m_db->aggiungi({{i, u"2005-01-01 00:00:00"_s, abilitato}});
}

void TestInvio::percentuale_data()
{
    QTest::addColumn<int>("posizione");
    QTest::addColumn<int>("righe");
    QTest::addColumn<int>("attesa");
    // An exact half goes to the even neighbour: 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and
    // gives 38, 1 of 40 is 2.5 and gives 2. Rounding halves up would break the first and the last
    // of these.
    QTest::newRow("1 di 8: 12.5 al pari") << 1 << 8 << 12;
    QTest::newRow("3 di 8: 37.5 al pari") << 3 << 8 << 38;
    QTest::newRow("1 di 3") << 1 << 3 << 33;
    QTest::newRow("2 di 3") << 2 << 3 << 67;
    QTest::newRow("1 di 40: 2.5 al pari") << 1 << 40 << 2;
    // The last row must give exactly 100, whatever the number of rows.
    QTest::newRow("tutte") << 7 << 7 << 100;
}

void TestInvio::percentuale()
{
    QFETCH(int, posizione);
    QFETCH(int, righe);
    QFETCH(int, attesa);
    QCOMPARE(PercentualeInvio(posizione, righe), attesa);
}

// The plain case from start to end: five addresses in groups of two leave as 2, 2 and 1, and the
// progress is 2/5, 4/5 and 5/5, that is 40, 80 and 100.
void TestInvio::cinqueRigheInTreGruppi()
{
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s});
    const int id = messaggio();
    m_invio->ProceduraInvio(id);
    // Checked before the event loop runs: the start call has returned with the first group handed
    // over, the progress window open and the main window disabled.
    QVERIFY(m_finestre->aperta);
    QVERIFY(!m_finestre->principaleAbilitata);
    attendiFine();

    QCOMPARE(m_motore->gruppi(), QStringList({u"a@x.it;b@x.it"_s, u"c@x.it;d@x.it"_s, u"e@x.it"_s}));
    const auto& prima = m_motore->chiamate().first();
    QCOMPARE(prima.oggetto, Oggetto);
    QCOMPARE(prima.testo, u"Cari iscritti,\nbuone feste."_s);
    QCOMPARE(prima.server, u"smtp.esempio.it"_s);
    QCOMPARE(prima.mittente, u"lista@esempio.it"_s);
    QCOMPARE(prima.password, u"segreta"_s);
    // The recipients travel in the bcc only; the visible recipient stays empty, so subscribers do
    // not see each other's addresses.
    QVERIFY(prima.destinatario.isEmpty());
    QCOMPARE(m_finestre->percentuali, QList<int>({40, 80, 100}));
    QCOMPARE(m_db->logInvio().count(u"Inizio invio successivo... \r\n"_s), 2); // the timer was armed twice
    QCOMPARE(m_interazione->titoliETesti(),
             QStringList({u"Invio | Operazione di invio completato. Invio effettuato a n. 5 email."_s,
                          u"Log operazioni | Vuoi visionare il file di log?"_s}));
    QCOMPARE(m_interazione->richieste().first().icona, Icona::Informazione);
    QCOMPARE(m_db->inviato(id), 1);
    QVERIFY(!m_finestre->aperta);
    QVERIFY(m_finestre->principaleAbilitata);
    QVERIFY(!m_invio->stato().Attivo());
}

// Compares the complete log, so any change of wording, line ending or order of entries fails here.
// The bad address in the middle puts a discard entry inside the group, and a3 takes the place left
// free.
void TestInvio::logDiUnInvioTipico()
{
    impostazioni(u"2002"_s, u"utente"_s);
    iscritti({u"a1@x.it"_s, u"a2.x.it"_s, u"a3@x.it"_s}); // the list comes in address order
    m_invio->ProceduraInvio(messaggio());
    attendiFine();
    QCOMPARE(m_db->logInvio(),
             logInvioTipico(u"Notizie\r\n di dicembre"_s, u"03/12/2026 09:05:07"_s, u"smtp.esempio.it"_s));
}

void TestInvio::scartoNelPrimoGruppo()
{
    iscritti({u"a@x.it"_s, u"b-senza-chiocciola"_s, u"c @x.it"_s});
    const int id = messaggio();
    m_invio->ProceduraInvio(id);
    attendiFine();
    QCOMPARE(m_motore->gruppi(), QStringList{u"a@x.it;c@x.it"_s}); // the blanks are gone
    QCOMPARE(m_invio->stato().Scartati, 1);
    QCOMPARE(m_interazione->richieste().first().testo,
             u"Operazione di invio completato. Invio effettuato a n. 2 email."_s);
    QCOMPARE(m_finestre->percentuali, QList<int>{100});
}

// A group is filled with valid addresses, not with rows. With groups of three the send reads a,
// discards b@x and goes on to c and d: position 4, three in the group, one discarded, and e left
// for the next group.
void TestInvio::preparaGruppoSaltaGliScartati()
{
    impostazioni(u"2003"_s);
    iscritti({u"a@x.it"_s, u"b@x"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s});
    // The silent engine freezes the send with its first group in flight, so the state can be read
    // right after the start call.
    m_motore->prossimo(MotoreProva::Esito::Silenzio);
    m_invio->ProceduraInvio(messaggio());
    QCOMPARE(m_motore->bcc(), u"a@x.it;c@x.it;d@x.it"_s);
    QCOMPARE(m_invio->stato().Scartati, 1);
    QCOMPARE(m_invio->stato().Posizione, 4);
    QCOMPARE(m_invio->stato().NumeroNelGruppo, qint16(3));
    QVERIFY(m_db->logInvio().contains(u"EMAIL NON VALIDA! Scartata: b@x\r\n"_s));
    // No report will come for this group, so the send is dropped explicitly instead of being left
    // in progress for cleanup.
    m_invio->Abbandona();
}

void TestInvio::erroreSulSecondoGruppo_data()
{
    QTest::addColumn<bool>("continua");
    QTest::newRow("si") << true;
    QTest::newRow("no") << false;
}

// Six addresses make three groups and the second is refused. With Yes the third still leaves: 4
// e-mails sent, 2 refused, message marked as sent. With No the send stops after two engine calls
// and the message stays unsent.
void TestInvio::erroreSulSecondoGruppo()
{
    QFETCH(bool, continua);
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s, u"f@x.it"_s});
    const int id = messaggio();
    m_motore->prossimo(MotoreProva::Esito::Inviata);
    m_motore->prossimo(MotoreProva::Esito::Errore, 550, u"Destinatario rifiutato"_s);
    // Answers are taken in the order of the boxes: first the Ok that closes the error, then the
    // answer to the question about going on.
    m_interazione->rispondi(Risposta::Ok);
    m_interazione->rispondi(continua ? Risposta::Si : Risposta::No);
    m_invio->ProceduraInvio(id);
    attendiFine();

    const QString log = m_db->logInvio();
    const QString voceErrore = u"#### MotorePosta_Errore(): 550: Destinatario rifiutato\r\n\r\n"_s;
    QVERIFY(log.contains(voceErrore));
    QCOMPARE(m_invio->stato().UltimoErrore, u"550: Destinatario rifiutato"_s);
    QStringList attese = {u"Errore | 550: Destinatario rifiutato"_s, u"Conferma | Si desidera continuare l'invio?"_s};
    if (continua) {
        QCOMPARE(m_motore->gruppi().size(), 3);
        // One "email inviata." for each group that left, none for the failed one.
        QCOMPARE(log.count(u"email inviata."_s), 2);
        // section(voceErrore, 1) is the text after the error's entry. It must not open with "email
        // inviata.", or the failed group would look delivered.
        QVERIFY(!log.section(voceErrore, 1).startsWith(u"email inviata."_s));
        attese
            << u"Invio | Operazione di invio completato. Invio effettuato a n. 4 email.\nRifiutati dal server: 2. Dettagli in File → Esito invii."_s;
        QCOMPARE(m_finestre->aperture, 2); // a fresh progress window after Yes
        QCOMPARE(m_db->inviato(id), 1);
    } else {
        QCOMPARE(m_motore->gruppi().size(), 2);
        QVERIFY(log.endsWith(voceErrore));
        QCOMPARE(m_db->inviato(id), 0);
        QVERIFY(!m_invio->stato().Attivo());
    }
    attese << u"Log operazioni | Vuoi visionare il file di log?"_s;
    QCOMPARE(m_interazione->titoliETesti(), attese);
    QCOMPARE(m_interazione->richieste().first().icona, Icona::Errore);
    QVERIFY(!m_finestre->aperta);
    QVERIFY(m_finestre->principaleAbilitata);
}

// A cancel does not call back a group the engine already has. The send stays in progress until the
// report arrives, counts those 2 e-mails and then closes without sending to the third address. A
// cancelled message is not marked as sent.
void TestInvio::annullaConGruppoInVolo()
{
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s});
    const int id = messaggio();
    m_motore->prossimo(MotoreProva::Esito::Silenzio);
    m_invio->ProceduraInvio(id);
    m_finestre->annulla(*m_invio);
    QVERIFY(m_invio->InCorso());
    m_motore->emettiInviata();
    attendiFine();
    QCOMPARE(m_motore->gruppi().size(), 1);
    QCOMPARE(m_interazione->titoliETesti(),
             QStringList({u"Annullamento | Operazione di invio annullato. Invio già effettuato a n. 2 email."_s,
                          u"Log operazioni | Vuoi visionare il file di log?"_s}));
    QVERIFY(
        m_db->logInvio().endsWith(u"Operazione di invio annullato. Invio già effettuato a n. 2 email.\r\n\r\n\r\n"_s));
    QCOMPARE(m_db->inviato(id), 0);
}

// The cancel falls between two groups. The first has left and the second leaves in spite of it,
// which makes 4 e-mails; the fifth address is not reached.
void TestInvio::annullaDuranteLaPausa()
{
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s});
    const int id = messaggio();
    // Long enough for the polling below to find the timer active; with the interval set by init
    // the pause could be over before it looks.
    m_invio->setIntervallo(200);
    m_invio->ProceduraInvio(id);
    QTRY_VERIFY(m_invio->tmrInvio().isActive());
    m_finestre->annulla(*m_invio);
    attendiFine();
    QCOMPARE(m_motore->gruppi().size(), 2); // the group whose pause was running still left
    QCOMPARE(m_interazione->richieste().first().testo,
             u"Operazione di invio annullato. Invio già effettuato a n. 4 email."_s);
    QCOMPARE(m_db->inviato(id), 0);
}

// When the group in flight fails after a cancel, the error is shown but the question about going
// on is not, since the user has already chosen to stop. The log gets both entries, the error
// first, and the count of e-mails sent is 0.
void TestInvio::erroreDopoAnnullo()
{
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s});
    const int id = messaggio();
    m_motore->prossimo(MotoreProva::Esito::Silenzio);
    m_invio->ProceduraInvio(id);
    m_finestre->annulla(*m_invio);
    m_motore->emettiErrore(554, u"Servizio non disponibile"_s);
    attendiFine();
    QCOMPARE(m_interazione->titoliETesti(), QStringList({u"Errore | 554: Servizio non disponibile"_s,
                                                         u"Log operazioni | Vuoi visionare il file di log?"_s}));
    QVERIFY(
        m_db->logInvio().endsWith(u"#### MotorePosta_Errore(): 554: Servizio non disponibile\r\n\r\n"
                                  u"Operazione di invio annullato. Invio già effettuato a n. 0 email.\r\n\r\n\r\n"_s));
    QCOMPARE(m_db->inviato(id), 0);
    QVERIFY(m_finestre->principaleAbilitata);
}

// A later group with no valid address ends the send normally, without calling the engine again.
// When no address of the first group is valid the outcome differs: tuttiGliIndirizziNonValidi
// expects an exception.
void TestInvio::gruppoSuccessivoSenzaIndirizziValidi()
{
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x"_s, u"d"_s});
    const int id = messaggio();
    m_invio->ProceduraInvio(id);
    attendiFine();
    QCOMPARE(m_motore->gruppi(), QStringList{u"a@x.it;b@x.it"_s});
    const QString log = m_db->logInvio();
    QVERIFY(log.contains(u"gruppo successivo: \r\n\r\n"
                         u"EMAIL NON VALIDA! Scartata: c@x\r\n\r\n"
                         u"EMAIL NON VALIDA! Scartata: d\r\n\r\n"
                         u"Impossibile procedere con l'invio del gruppo. Nessun indirizzo valido.\r\n\r\n"
                         u"Operazione di invio completato. Invio effettuato a n. 2 email.\r\n\r\n\r\n"_s));
    QCOMPARE(log.count(u"email inviata."_s), 1);
    // Progress moves to the end even though the last two rows were discarded: 2 of 4 is 50, 4 of 4
    // is 100.
    QCOMPARE(m_finestre->percentuali, QList<int>({50, 100}));
    QCOMPARE(m_db->inviato(id), 1);
}

// The same Invio object must start clean each time. The first send loses a group and reports 2
// e-mails; the second must report 4, with nothing carried over from the counters or the log of the
// first.
void TestInvio::dueInviiDiSeguito()
{
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s});
    // Only the first group is scripted to fail; the second group and the whole second send use the
    // engine's default, accepted.
    m_motore->prossimo(MotoreProva::Esito::Errore, 554, u"Rifiutato"_s);
    m_interazione->rispondi(Risposta::Ok);
    m_interazione->rispondi(Risposta::Si);
    m_invio->ProceduraInvio(messaggio());
    attendiFine();
    // Index 2 is the closing box: the error and the question come before it.
    QVERIFY(m_interazione->richieste().at(2).testo.endsWith(
        u"n. 2 email.\nRifiutati dal server: 2. Dettagli in File → Esito invii."_s));

    m_invio->ProceduraInvio(messaggio());
    attendiFine();
    const QString log = m_db->logInvio();
    QVERIFY(log.startsWith(u"Lettura impostazioni..."_s)); // only the second send
    QCOMPARE(log.count(u"email inviata."_s), 2);
    QVERIFY(log.contains(u"Invio effettuato a n. 4 email."_s));
}

// With nobody enabled the send ends inside the start call, so there is nothing to wait for. It
// shows a notice and not an error, opens no progress window, never disables the main window and
// leaves the message unsent.
void TestInvio::nessunIscrittoAbilitato()
{
    impostazioni(u"2002"_s, u" utente "_s);
    iscritti({u"a@x.it"_s}, 0);
    const int id = messaggio();
    m_invio->ProceduraInvio(id);
    QCOMPARE(m_db->logInvio(),
             intestazioneLogInvio(u"Notizie\r\n di dicembre"_s, u"03/12/2026 09:05:07"_s, u"smtp.esempio.it"_s) +
                 u"Nessuna email abilitata. Messaggio non inviato.\r\n\r\n"_s);
    QCOMPARE(m_interazione->titoliETesti(), QStringList({u"Invio | Nessuna email abilitata. Messaggio non inviato."_s,
                                                         u"Log operazioni | Vuoi visionare il file di log?"_s}));
    QCOMPARE(m_interazione->richieste().first().icona, Icona::Informazione);
    QCOMPARE(m_finestre->aperture, 0);
    QCOMPARE(m_finestre->disabilitazioni, 0);
    QVERIFY(m_motore->chiamate().isEmpty());
    QVERIFY(!m_invio->InCorso());
    QCOMPARE(m_db->inviato(id), 0);
}

// Here the failure comes out of the start call as an exception, after the progress window was
// opened. The send must therefore undo its own set-up: window closed, main window enabled again,
// state inactive.
void TestInvio::tuttiGliIndirizziNonValidi()
{
    iscritti({u"uno"_s, u"d ue@x"_s});
    const int id = messaggio();
    try {
        m_invio->ProceduraInvio(id);
        // Reached only if the start call returns normally, which would mean the exception was not
        // thrown.
        QFAIL("no error");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), 8763);
        QCOMPARE(e.sorgente(), u"Nembrola"_s);
        QCOMPARE(e.descrizione(), u"Impossibile procedere con l'invio. Nessun indirizzo valido."_s);
    }
    // The discarded address is logged in its cleaned form, "due@x" for "d ue@x": the blanks are
    // removed before the check, and it is still refused for its domain.
    QVERIFY(m_db->logInvio().endsWith(u"1° gruppo\r\n\r\n"
                                      u"EMAIL NON VALIDA! Scartata: due@x\r\n\r\n"
                                      u"EMAIL NON VALIDA! Scartata: uno\r\n\r\n"
                                      u"#### ProceduraInvio(): Errore n.8763 - Nembrola - "
                                      u"Impossibile procedere con l'invio. Nessun indirizzo valido.\r\n\r\n"_s));
    QCOMPARE(m_finestre->aperture, 1);
    QVERIFY(!m_finestre->aperta);
    QVERIFY(m_finestre->principaleAbilitata);
    QVERIFY(!m_invio->stato().Attivo());
    QVERIFY(m_motore->chiamate().isEmpty());
    QVERIFY(m_interazione->richieste().isEmpty()); // the command reports it
    QCOMPARE(m_db->inviato(id), 0);
}

// The message vanishes between the choice and the send. The log stops at the reading of the
// message, no window is opened, and the state holds no message id.
void TestInvio::messaggioCancellato()
{
    iscritti({u"a@x.it"_s});
    const int id = messaggio();
    modDataBase::CancellaMessaggio(m_db->percorso, id);
    QVERIFY_THROWS_EXCEPTION(Errore, m_invio->ProceduraInvio(id));
    QCOMPARE(m_db->logInvio(), u"Lettura impostazioni...\r\n\r\n"
                               u"fine lettura impostazioni.\r\n\r\n"
                               u"Lettura messaggio...\r\n\r\n"
                               u"#### ProceduraInvio(): Errore n.8332 - Nembrola - Il messaggio non è più presente. "
                               u"Potrebbe essere stato cancellato da un altro utente.\r\n\r\n"_s);
    QCOMPARE(m_invio->stato().IdMessaggioInvio, -1);
    QCOMPARE(m_finestre->aperture, 0);
}

// The heading names the attachments and the engine gets the body built once; a blocked type or a total above the
// limit stops the send before anything is recorded or sent.
void TestInvio::allegatiNelLogERifiuti()
{
    // One subscriber is enough, since the refusals below concern the message and not its
    // recipients.
    iscritti({u"a@x.it"_s});
    const int id = messaggio();
    modDataBase::SalvaFormato(m_db->percorso, id, FormatoTesto::Formattato);
    modDataBase::AggiungiAllegato(m_db->percorso, id, {u"Città.pdf"_s, u"application/pdf"_s, "%PDF-1.4\n"});
    m_invio->ProceduraInvio(id);
    attendiFine();
    // The attachment's content is 9 bytes: the eight characters of "%PDF-1.4" and the line feed.
    // The accented file name must reach the log intact.
    QVERIFY2(m_db->logInvio().contains(u"Invio Messaggio:Notizie\r\n di dicembre\r\n\r\n"
                                       u"Allegati:Città.pdf (9 byte)\r\n\r\nData ora invio:"_s),
             qPrintable(m_db->logInvio()));
    QVERIFY(m_motore->contenuto().startsWith("Content-Type: multipart/mixed"));

    const int vietato = messaggio();
    modDataBase::AggiungiAllegato(m_db->percorso, vietato, {u"setup.exe"_s, u"application/octet-stream"_s, "MZ"});
    // One byte above 10 MB (10485761 bytes), so the limit is tested right at its edge.
    const int grande = messaggio();
    modDataBase::AggiungiAllegato(
        m_db->percorso, grande,
        {u"grande.bin"_s, u"application/octet-stream"_s, QByteArray(10 * 1024 * 1024 + 1, 'x')});
    // The accepted send above has already called the engine, so the refusals are measured against
    // this count and not against zero.
    const qsizetype chiamate = m_motore->chiamate().size();
    for (const auto& [rifiutato, testo] : {std::pair{vietato, u"\"setup.exe\" non può essere allegato"_s},
                                           std::pair{grande, u"oltre il limite di 10 MB"_s}}) {
        try {
            m_invio->ProceduraInvio(rifiutato);
            QFAIL("a refused message was sent");
        } catch (const Errore& e) {
            QCOMPARE(e.numero(), NumeroErrore::AllegatoRifiutato);
            QVERIFY2(e.descrizione().contains(testo) && e.descrizione().endsWith(u"Messaggio non inviato."_s),
                     qPrintable(e.descrizione()));
        }
        QCOMPARE(m_db->inviato(rifiutato), 0);
    }
    QCOMPARE(m_motore->chiamate().size(), chiamate);
    // The one row belongs to the accepted send: a refused message leaves no trace in INVII.
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM INVII"_s)[0][0].toInt(), 1);
    QVERIFY(!m_invio->stato().Attivo());
}

// A placeholder in the subject or the body stops a send to groups before anything is recorded or sent, to all as to
// one address: it would reach every recipient as written.
void TestInvio::segnapostoRifiutati()
{
    iscritti({u"a@x.it"_s});
    // {Nome} differs from the known {nome} by its capital letter alone, so this case also fixes
    // that placeholder names are case sensitive.
    int sconosciuto = -1;
    modDataBase::SalvaNuovoMessaggio(m_db->percorso, u"Ciao {Nome}"_s, QDateTime(QDate(2026, 12, 1), QTime(8, 0)),
                                     u"Testo"_s, sconosciuto);
    // A valid placeholder is refused too, with another text, because one copy goes to the whole
    // group and cannot hold each subscriber's name.
    int conosciuto = -1;
    modDataBase::SalvaNuovoMessaggio(m_db->percorso, Oggetto, QDateTime(QDate(2026, 12, 1), QTime(8, 0)),
                                     u"Gentile {nome|iscritto},\nbuone feste."_s, conosciuto);
    for (const auto& [id, testo] : {std::pair{sconosciuto, u"Segnaposto sconosciuto nel messaggio: {Nome}."_s},
                                    std::pair{conosciuto, u"Il messaggio contiene {nome|iscritto}"_s}}) {
        // Both ways to start a send have to refuse the message, so each is tried on each of the
        // two messages.
        for (const bool singolo : {false, true}) {
            try {
                if (singolo)
                    m_invio->ProceduraInvioSingolo(id, u"a@x.it"_s);
                else
                    m_invio->ProceduraInvio(id);
                QFAIL("a message with a placeholder was sent");
            } catch (const Errore& e) {
                QCOMPARE(e.numero(), NumeroErrore::SegnapostoNonValido);
                QVERIFY2(e.descrizione().startsWith(testo) && e.descrizione().endsWith(u"Messaggio non inviato."_s),
                         qPrintable(e.descrizione()));
            }
            QCOMPARE(m_db->inviato(id), 0);
        }
    }
    QVERIFY(m_motore->chiamate().isEmpty());
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM INVII"_s)[0][0].toInt(), 0);
    QVERIFY(!m_invio->stato().Attivo());
}

// A personal message goes in batches of the group size, one e-mail each with its own subject, text, leave token and
// Message-ID, each recorded as a group of one; the unknown placeholder is refused as in the group mode.
void TestInvio::unMessaggioPerIscritto()
{
    // Three subscribers cover three cases: a name with an accent and an apostrophe, no name at
    // all, which falls back to the text after the bar, and a name in Greek letters.
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s});
    // The doubled apostrophe is SQL's way to write one inside a string: the stored name is Zoë
    // D'Amico.
    m_db->sql(u"UPDATE UTENTI SET nome = 'Zoë D''Amico' WHERE email = 'a@x.it'"_s);
    m_db->sql(u"UPDATE UTENTI SET nome = 'Αλέξης' WHERE email = 'c@x.it'"_s);
    int id = -1;
    const FormatoEAllegati personale{FormatoTesto::Semplice, {}, ModoMessaggio::Personale};
    modDataBase::SalvaNuovoMessaggio(m_db->percorso, u"Per {nome|te}"_s, QDateTime(QDate(2026, 12, 1), QTime(8, 0)),
                                     u"Gentile {nome|iscritto}, il tuo indirizzo è {email}."_s, id, &personale);
    m_invio->ProceduraInvio(id);
    attendiFine();

    QCOMPARE(m_motore->chiamate().size(), 2); // the group size is 2: two batches
    // The batches are joined into one list, because the checks below concern single e-mails,
    // wherever the split fell.
    QList<MailPersonale> mail;
    for (const auto& chiamata : m_motore->chiamate())
        mail += chiamata.lotto;
    QCOMPARE(mail.size(), 3);
    QStringList oggetti;
    for (const MailPersonale& m : mail)
        oggetti << m.destinatario + u": "_s + m.oggetto;
    QCOMPARE(oggetti, QStringList({u"a@x.it: Per Zoë D'Amico"_s, u"b@x.it: Per te"_s, u"c@x.it: Per Αλέξης"_s}));
    // The body is compared in its quoted-printable form, where the è of the text is its two UTF-8
    // bytes, =C3=A8.
    QVERIFY(mail[1].contenuto.contains("Gentile iscritto, il tuo indirizzo =C3=A8 b@x.it."));
    // The test opens its own connection to the same database, to check the leave tokens against
    // what the send stored there.
    Connessione c(m_db->percorso);
    for (const MailPersonale& m : mail) {
        // Its own leave address, whose token names its subscriber.
        const std::optional<QString> token =
            TokenUscita::NelTesto(QUrl::fromPercentEncoding(m.uscita.section(u"subject="_s, 1).toLatin1()));
        QVERIFY(token);
        const std::optional<TokenUscita::Titolare> titolare = TokenUscita::Verifica(c, *token);
        QVERIFY(titolare);
        QCOMPARE(titolare->email, m.destinatario);
        QVERIFY(m.contenuto.contains("Per non ricevere pi=C3=B9 questi messaggi: mailto:lista@esempio.it?subject="));
        // The join goes from the Message-ID to its group and on to the recipients. Exactly one row
        // proves that the identifier belongs to one subscriber alone, and personale is 1.
        const QList<QVariantList> registrata = m_db->sql(
            u"SELECT email, personale FROM MAILINVIATE JOIN RECAPITI USING (IdInvio, gruppo) WHERE messageId = '"_s +
            m.messageId + u"'"_s);
        QCOMPARE(registrata, (QList<QVariantList>{{m.destinatario, 1}}));
    }
    // Three different groups for three delivered rows: each e-mail has a group number of its own,
    // although the engine received them in two batches.
    QCOMPARE(m_db->sql(u"SELECT count(DISTINCT gruppo), count(*) FROM RECAPITI WHERE esito = 2"_s),
             (QList<QVariantList>{{3, 3}}));
    QCOMPARE(m_interazione->titoliETesti().first(),
             u"Invio | Operazione di invio completato. Invio effettuato a n. 3 email."_s);

    // The placeholders known to a personal send: another is refused before anything goes.
    const FormatoEAllegati conErrore{FormatoTesto::Semplice, {}, ModoMessaggio::Personale};
    modDataBase::SalvaNuovoMessaggio(m_db->percorso, u"Ciao"_s, QDateTime(QDate(2026, 12, 1), QTime(8, 0)),
                                     u"{cognome}"_s, id, &conErrore);
    QVERIFY_THROWS_EXCEPTION(Errore, m_invio->ProceduraInvio(id));
    // Still the two batches of the first send: the message with the unknown placeholder never
    // reached the engine.
    QCOMPARE(m_motore->chiamate().size(), 2);
}

// A send to one address ignores the enabled flag and leaves the other subscribers alone. Its log
// has neither the extraction of addresses nor a group heading, yet the message is marked as sent.
void TestInvio::invioSingoloAUnDisabilitato()
{
    iscritti({u"a@x.it"_s, u"b@x.it"_s});
    iscritti({u"spento@x.it"_s}, 0);
    const int id = messaggio();
    m_invio->ProceduraInvioSingolo(id, u"spento@x.it"_s);
    attendiFine();
    QCOMPARE(m_motore->gruppi(), QStringList{u"spento@x.it"_s});
    const QString log = m_db->logInvio();
    QVERIFY(!log.contains(u"Estrazione indirizzi email..."_s));
    QVERIFY(!log.contains(u"1° gruppo"_s));
    QVERIFY(log.contains(u"Mittente:lista@esempio.it\r\n\r\n"
                         u"Totale utenti a cui inviare il messaggio : 1\r\n\r\n"
                         u"BCC:\r\n\r\n"
                         u"spento@x.it\r\n"
                         u"\r\n\r\n"
                         u"Invio email...\r\n\r\n"
                         u"email inviata.\r\n\r\n\r\n"_s));
    QCOMPARE(m_interazione->richieste().first().testo,
             u"Operazione di invio completato. Invio effettuato a n. 1 email."_s);
    QCOMPARE(m_db->inviato(id), 1);
}

// An address that is not in the archive is a notice, not an exception, and the send is over when
// the call returns. The question about the log is asked all the same.
void TestInvio::invioSingoloAIndirizzoAssente()
{
    const int id = messaggio();
    m_invio->ProceduraInvioSingolo(id, u"via@x.it"_s);
    QCOMPARE(m_interazione->titoliETesti(),
             QStringList({u"Invio | Indirizzo email non presente in archivio. Messaggio non inviato."_s,
                          u"Log operazioni | Vuoi visionare il file di log?"_s}));
    QVERIFY(m_db->logInvio().endsWith(u"Indirizzo email non presente in archivio. Messaggio non inviato.\r\n\r\n"_s));
}

// The report arrives before invia has returned to the send. The log must still read in the natural
// order, "Invio email..." and then "email inviata.", and the send must end normally.
void TestInvio::eventoSubitoDentroInvia()
{
    iscritti({u"a@x.it"_s});
    m_motore->prossimo(MotoreProva::Esito::InviataSubito);
    m_invio->ProceduraInvio(messaggio());
    attendiFine();
    QVERIFY(m_db->logInvio().contains(u"Invio email...\r\n\r\nemail inviata.\r\n\r\n\r\n"_s));
    QVERIFY(m_interazione->richieste().first().testo.endsWith(u"n. 1 email."_s));
}

// A report carries nothing that names its send, so the send has to know that one is still owed to
// the cancelled group. The first report after the restart must be ignored; only the second counts
// for the new group.
void TestInvio::eventoTardivoDiUnInvioAnnullato()
{
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s});
    m_motore->prossimo(MotoreProva::Esito::Silenzio);
    m_invio->ProceduraInvio(messaggio());
    m_finestre->annulla(*m_invio);

    // A new send starts before the engine reports the cancelled send's group.
    m_motore->prossimo(MotoreProva::Esito::Silenzio);
    const int secondo = messaggio();
    m_invio->ProceduraInvio(secondo);
    m_motore->emettiInviata(); // the old group's report
    // Any wrong reaction to the old report gets its chance to happen here, before the checks that
    // nothing changed.
    AttendiEventiInCoda();
    QVERIFY(m_invio->InCorso());
    QVERIFY(m_interazione->richieste().isEmpty());
    // The new send is still on its first group, a and b.
    QCOMPARE(m_invio->stato().Posizione, 2);

    m_motore->emettiInviata(); // the new group's report
    // Either sign shows that the new group was counted: the pause is running, or it is already
    // over and the third call (one old, two new) was made. The short pause makes both possible
    // when the condition is polled.
    QTRY_VERIFY(m_invio->tmrInvio().isActive() || m_motore->chiamate().size() == 3);
    attendiFine();
    QCOMPARE(m_interazione->richieste().first().testo,
             u"Operazione di invio completato. Invio effettuato a n. 3 email."_s);
    QCOMPARE(m_db->inviato(secondo), 1);
}

// Ages count back from 3 December 2026: 20 November is 13 days before and passes, 20 October is 44
// days before and is over the limit of 30. The row for another server has a recent date, so only
// the change of server can cause its line.
void TestInvio::verificaDelMittenteNelLog_data()
{
    QTest::addColumn<QString>("quando"); // of the last check; empty: none
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("aUno");
    QTest::addColumn<QString>("riga"); // empty: no line
    QTest::newRow("mai") << QString() << u"smtp.esempio.it"_s << false << u"Verifica del mittente mai eseguita"_s;
    QTest::newRow("recente") << u"2026-11-20T10:00:00"_s << u"smtp.esempio.it"_s << false << QString();
    QTest::newRow("vecchia") << u"2026-10-20T10:00:00"_s << u"smtp.esempio.it"_s << false
                             << u"Verifica del mittente da ripetere: l'ultima (del 20/10/2026, esito: ok) ha più di 30 "
                                u"giorni."_s;
    QTest::newRow("altro server") << u"2026-11-20T10:00:00"_s << u"smtp.vecchio.it"_s << false
                                  << u"Verifica del mittente da ripetere: il mittente o il server di posta sono "
                                     u"cambiati dall'ultima (del 20/11/2026, esito: ok)."_s;
    // Never checked, as in the first row, but sent to one address only: the line is for sends to
    // the list.
    QTest::newRow("a un indirizzo solo") << QString() << u"smtp.esempio.it"_s << true << QString();
}

// Before a send to the whole list, one line when the sender was never checked, or not lately, or for another
// sender or server; no question, and the send goes on.
void TestInvio::verificaDelMittenteNelLog()
{
    QFETCH(QString, quando);
    QFETCH(QString, server);
    QFETCH(bool, aUno);
    QFETCH(QString, riga);
    // Without a date no check is recorded, which is the "never done" case. Otherwise the sender is
    // the one in use, so the date and the server are what varies.
    if (!quando.isEmpty())
        RegistraUltimaVerifica(*m_archivio,
                               {QDateTime::fromString(quando, Qt::ISODate), u"lista@esempio.it"_s, server, u"ok"_s});
    iscritti({u"a@x.it"_s});
    if (aUno)
        m_invio->ProceduraInvioSingolo(messaggio(), u"a@x.it"_s);
    else
        m_invio->ProceduraInvio(messaggio());
    attendiFine();
    QCOMPARE(m_motore->gruppi(), QStringList{u"a@x.it"_s});
    const QString log = m_db->logInvio();
    // The line has a fixed place, between the sender and the total of the users. Cutting out that
    // stretch checks its position as well as its text.
    const qsizetype mittente = log.indexOf(u"Mittente:lista@esempio.it\r\n\r\n"_s);
    const qsizetype totale = log.indexOf(u"Totale utenti"_s);
    // indexOf gives -1 for a missing text, so this also proves that both entries exist before mid
    // uses their positions.
    QVERIFY(mittente > 0 && totale > mittente);
    const QString tra = log.mid(mittente, totale - mittente);
    if (riga.isEmpty())
        QVERIFY2(!log.contains(u"Verifica del mittente"_s), qPrintable(tra));
    else
        QVERIFY2(tra.contains(u"\r\n\r\n"_s + riga), qPrintable(tra));
    QVERIFY(m_interazione->richieste().size() == 2); // the outcome and the log: no question
}

// The guiless main gives the tests an event loop, needed for queued calls and timers, without a
// display. The .moc include after it is required because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestInvio)
#include "test_sending_invio.moc"
