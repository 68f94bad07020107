/*
 * Drives the main window the way a user would, by triggering its menu actions and clicking in the
 * real dialogs, then checks the rows in a test database and the questions the program asked. A
 * modal dialog holds up the action that opened it, so each test first queues what to do in the
 * dialog, and any answer it will need, and only then triggers the action. By the time the trigger
 * returns the dialogs are closed, and the assertions can read what they left. Window, recorded
 * interaction and database are made anew for each test, so rows and answers do not carry over.
 */
#include "app/frmmain.h"
#include "settings/impostazioni.h"
#include "store/invii/registro.h"
#include "subscribers/listaemail.h"

#include "contestoprova.h"
#include "databaseprova.h"
#include "interazionecheguarda.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

// "Componi nuovo messaggio" and "Archivio messaggi" through the main window and the real dialogs.
class TestMessaggiDaMain : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void nuovoMessaggioSalvato();
    void archivioRiapreIlMessaggio();
    void archivioAnnullato();
    void invioATuttiRifiutatoAllaDomanda_data();
    void invioATuttiRifiutatoAllaDomanda();
    void messaggioCancellatoNelFrattempo();
    void esitoInviiDisabilitaERicaricaLaLista();
    void postaInArrivoSenzaServer();

private:
    // Runs `azione` on the modal dialog named `nome` as soon as it is up.
    void quandoModale(const QString& nome, std::function<void(QWidget*)> azione);
    // `pulsante` is the button's object name, not its caption, so a change of caption does not
    // affect the tests.
    void clic(QWidget* dialogo, const char* pulsante)
    {
        QTest::mouseClick(dialogo->findChild<QAbstractButton*>(QString::fromLatin1(pulsante)), Qt::LeftButton);
    }
    // trigger() runs the connected slots before it returns, nested dialog loops included. Handlers
    // and answers must therefore be in place before this call; anything after it sees the dialogs
    // already closed.
    void attiva(const char* voce) { m_finestra->findChild<QAction*>(QString::fromLatin1(voce))->trigger(); }

    // The window is declared last because it is built on the other two: members are destroyed in
    // reverse order, so it goes first, as in cleanup().
    std::unique_ptr<DatabaseProva> m_db;
    std::unique_ptr<InterazioneCheGuarda> m_interazione;
    std::unique_ptr<FrmMain> m_finestra;
    // Names of the dialogs quandoModale() has handled, in the order they came up. Comparing the
    // whole list also proves that no other awaited dialog appeared.
    QStringList m_visti;
};

void TestMessaggiDaMain::init()
{
    m_db = std::make_unique<DatabaseProva>();
    m_interazione = std::make_unique<InterazioneCheGuarda>();
    m_visti.clear();
    m_finestra = std::make_unique<FrmMain>(ContestoProva(*m_db, *m_interazione), ImpostazioniPosta{});
    m_finestra->Carica();
}

void TestMessaggiDaMain::cleanup()
{
    QVERIFY(!QApplication::activeModalWidget());
    // The window goes before the interaction and the database it was built on.
    m_finestra.reset();
    m_interazione.reset();
    m_db.reset();
}

void TestMessaggiDaMain::quandoModale(const QString& nome, std::function<void(QWidget*)> azione)
{
    // A zero timer fires on the next pass of whichever event loop is running, including the one
    // the dialog starts. Until the active modal widget has the right name the function queues
    // itself again, so handlers for successive dialogs can be queued together, each waiting for
    // its own. `nome` and `azione` are captured by value because this call returns long before the
    // timer fires.
    QTimer::singleShot(0, this, [this, nome, azione] {
        QWidget* modale = QApplication::activeModalWidget();
        if (!modale || modale->objectName() != nome) {
            quandoModale(nome, azione);
            return;
        }
        // Noted before the action runs, so a dialog opened by the action is listed after this one.
        m_visti << nome;
        azione(modale);
    });
}

void TestMessaggiDaMain::nuovoMessaggioSalvato()
{
    quandoModale(u"FrmMessaggio"_s, [this](QWidget* d) {
        // The spaces at both ends are deliberate: the row read back below must hold the subject
        // without them.
        d->findChild<QLineEdit*>(u"txtOggetto"_s)->setText(u"  Novità di dicembre "_s);
        d->findChild<QPlainTextEdit*>(u"txtMessaggio"_s)->setPlainText(u"Buongiorno a tutti."_s);
        clic(d, "cmdSalva");
    });
    attiva("mnnew");
    QCOMPARE(m_visti, QStringList{u"FrmMessaggio"_s});
    const auto righe = m_db->sql(u"SELECT oggetto, corpo, inviato FROM MAIL"_s);
    QCOMPARE(righe.size(), 1);
    QCOMPARE(righe[0], QVariantList({u"Novità di dicembre"_s, u"Buongiorno a tutti."_s, 0}));
    QCOMPARE(m_finestra->findChild<QAction*>(u"mnnew"_s)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
}

void TestMessaggiDaMain::archivioRiapreIlMessaggio()
{
    const QString oggi = AdessoProva.date().toString(u"yyyy-MM-dd"_s);
    m_db->sql(u"INSERT INTO MAIL (oggetto, data, corpo) VALUES ('Circolare', '"_s + oggi + u" 10:00:00', 'Testo')"_s);
    QString oggetto, pulsanteInvio;
    // OK is clicked without choosing a row, so the archive must open with its only message already
    // selected.
    quandoModale(u"frmCercaMail"_s, [this](QWidget* d) { clic(d, "OKButton"); });
    // The texts are copied out while the composer exists and compared once it is closed. Capturing
    // the locals by reference works because the handler runs inside attiva().
    quandoModale(u"FrmMessaggio"_s, [&, this](QWidget* d) {
        oggetto = d->findChild<QLineEdit*>(u"txtOggetto"_s)->text();
        pulsanteInvio = d->findChild<QAbstractButton*>(u"cmdInvia"_s)->text();
        clic(d, "cmdAnnulla");
    });
    attiva("mnArchivio");
    QCOMPARE(m_visti, QStringList({u"frmCercaMail"_s, u"FrmMessaggio"_s}));
    QCOMPARE(oggetto, u"Circolare"_s);
    QCOMPARE(pulsanteInvio, u"Invia"_s);
    QVERIFY(m_interazione->richieste().isEmpty());
}

void TestMessaggiDaMain::archivioAnnullato()
{
    quandoModale(u"frmCercaMail"_s, [this](QWidget* d) { clic(d, "CancelButton"); });
    attiva("mnArchivio");
    QCOMPARE(m_visti, QStringList{u"frmCercaMail"_s}); // no composer
}

void TestMessaggiDaMain::invioATuttiRifiutatoAllaDomanda_data()
{
    QTest::addColumn<int>("abilitati");
    QTest::addColumn<QString>("domanda");
    QTest::newRow("due") << 2 << u"Invio | Inviare il messaggio «Avviso» a 2 iscritti abilitati?"_s;
    QTest::newRow("uno") << 1 << u"Invio | Inviare il messaggio «Avviso» a 1 iscritto abilitato?"_s;
}

// "Salva e Invia" in a new message asks before the whole list gets it; No leaves the message saved and unsent,
// and starts nothing: no progress window, no log.
void TestMessaggiDaMain::invioATuttiRifiutatoAllaDomanda()
{
    QFETCH(int, abilitati);
    QFETCH(QString, domanda);
    // The second address has 0 as its enabled flag and must not be counted: "uno" has two rows and
    // asks about 1, "due" has three and asks about 2.
    m_db->aggiungi({{u"a@x.it"_s}, {u"spento@x.it"_s, u"2005-01-01 00:00:00"_s, 0}});
    if (abilitati == 2)
        m_db->aggiungi({{u"b@x.it"_s}});
    quandoModale(u"FrmMessaggio"_s, [this](QWidget* d) {
        d->findChild<QLineEdit*>(u"txtOggetto"_s)->setText(u"Avviso"_s);
        d->findChild<QPlainTextEdit*>(u"txtMessaggio"_s)->setPlainText(u"Domani chiuso."_s);
        clic(d, "cmdInvia");
    });
    m_interazione->rispondi(Risposta::No);
    attiva("mnnew");
    QCOMPARE(m_interazione->titoliETesti(), QStringList{domanda});
    const QList<QVariantList> salvato = {{u"Avviso"_s, 0}};
    QCOMPARE(m_db->sql(u"SELECT oggetto, inviato FROM MAIL"_s), salvato);
    QVERIFY(m_finestra->isEnabled());
    QVERIFY(!m_finestra->stato().AttesaAperta());
    QVERIFY(!QFileInfo::exists(m_db->file(u"invio.txt"_s)));
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM INVII"_s)[0][0].toInt(), 0);
}

void TestMessaggiDaMain::messaggioCancellatoNelFrattempo()
{
    const QString oggi = AdessoProva.date().toString(u"yyyy-MM-dd"_s);
    m_db->sql(u"INSERT INTO MAIL (oggetto, data, corpo) VALUES ('Circolare', '"_s + oggi + u" 10:00:00', 'Testo')"_s);
    quandoModale(u"frmCercaMail"_s, [this](QWidget* d) {
        // The archive has already read its list, so OK still asks for a message whose row is gone.
        m_db->sql(u"DELETE FROM MAIL"_s); // another program deletes it while the archive is open
        clic(d, "OKButton");
    });
    attiva("mnArchivio");
    QCOMPARE(m_visti, QStringList{u"frmCercaMail"_s}); // the composer was not shown
    const auto richieste = m_interazione->richieste();
    QCOMPARE(richieste.size(), 2);
    QCOMPARE(richieste[0].titolo, u"Errore: 8332"_s);
    QCOMPARE(richieste[0].testo,
             u"Il messaggio non è più presente. Potrebbe essere stato cancellato da un altro utente."_s);
    QCOMPARE(richieste[1].testo, u"Vuoi visionare il file di log?"_s);
}

// Addresses disabled from "Esito invii" leave the main window's list at once.
void TestMessaggiDaMain::esitoInviiDisabilitaERicaricaLaLista()
{
    using namespace RegistroInvii;
    m_db->aggiungi({{u"a@x.it"_s}, {u"b@x.it"_s}});
    // The rows were added behind the window's back, so its list must be reloaded before it can
    // count 2.
    m_finestra->Carica();
    const QDateTime ora(QDate(2026, 5, 10), QTime(9, 0));
    const qint64 invio = NuovoInvio(m_db->percorso, 1, ora, 10);
    Connessione registro(m_db->percorso);
    // 1 and 2 are the ids of the two addresses just added, the first rows of a new database.
    // Below, 1 is accepted with 250 and 2 refused with 550, so only the second is up for disabling
    // and the list goes from 2 rows to 1.
    SegnaGruppo(registro, invio, {}, {}, {1, 2}, 1, ora);
    Chiudi(registro, invio, Stato::Completato, ora,
           {{1, Esito::Accettato, 250, {}, ora}, {2, Esito::Rifiutato, 550, u"5.1.1 User unknown"_s, ora}});
    auto* lista = m_finestra->findChild<ListaEmail*>(u"ListaEmail"_s);
    QCOMPARE(lista->righe(), 2);

    m_interazione->rispondi(Risposta::Si);
    quandoModale(u"FrmEsitoInvii"_s, [this](QWidget* d) {
        clic(d, "cmdDisabilita");
        clic(d, "cmdChiudi");
    });
    attiva("mnEsito");
    QCOMPARE(m_visti, QStringList{u"FrmEsitoInvii"_s});
    QCOMPARE(lista->righe(), 1);
}

// "Elabora posta in arrivo" with no incoming server: the review window opens, the error comes above it, and no
// busy box is made that could open over the error.
void TestMessaggiDaMain::postaInArrivoSenzaServer()
{
    // quandoModale() would act as soon as the window is up; this also waits until a message has
    // been recorded, so the window is not closed before the error arrives. The function captures
    // itself by reference to queue itself again, which requires attiva() to stay blocked until the
    // closing click.
    std::function<void()> chiudi = [this, &chiudi] {
        QWidget* modale = QApplication::activeModalWidget();
        if (!modale || modale->objectName() != u"FrmPostaInArrivo"_s || m_interazione->richieste().isEmpty()) {
            QTimer::singleShot(0, this, chiudi);
            return;
        }
        clic(modale, "cmdChiudi");
    };
    QTimer::singleShot(0, this, chiudi);
    attiva("mnPosta");
    QCOMPARE(m_interazione->finestre, QStringList{u"FrmPostaInArrivo"_s});
    QCOMPARE(m_interazione->ultima().titolo, u"Errore: 10201"_s);
}

QTEST_MAIN(TestMessaggiDaMain)
#include "test_app_messaggi.moc"
