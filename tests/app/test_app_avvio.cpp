/*
 * Calls Avvia with an environment confined to a temporary folder and checks what start-up leaves
 * behind: a window or a null result, the boxes shown, the files on disk and the state of a send.
 * init makes a new folder and a new scripted interaction for each test, and ambiente() ties the
 * environment to them. Unless a server is stored first, a start that gets past its checks opens
 * the settings dialog modally, so a test must either call salvaServer or arm chiudiDialogoModale
 * before Avvia. The remaining tests go on to use the window: its layout, the waiting window,
 * closing and the log command.
 */
#include "app/avvio.h"
#include "app/frmmain.h"
#include "sending/frmattendere.h"
#include "settings/impostazioni.h"
#include "store/connessione.h"
#include "store/invii/bloccoinvio.h"
#include "store/invii/registro.h"
#include "store/manutenzione.h"
#include "store/messaggi.h"
#include "subscribers/listaemail.h"

#include "databaseprova.h"
#include "interazionescriptata.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace Qt::StringLiterals;

// Start-up and the main window's own behaviour, with the real windows.
class TestAvvio : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void primoAvvioInCartellaVuota();
    void serverMemorizzato_data();
    void serverMemorizzato();
    void componentiMancanti();
    void fileNonDatabase();
    void recuperoCompattazione();
    void disposizioneAlRidimensionamento();
    void attesaSopraLaPrincipale();
    void eccezioneAllAvvio_data();
    void eccezioneAllAvvio();
    void chiusuraChiudeLeAltreFinestre();
    void invioInterrottoOfferto();
    void logOperazioni_data();
    void logOperazioni();

private:
    Ambiente ambiente() const;
    void salvaServer(const QString& server) const;
    // Closes the modal dialog that start-up opens and records its object name.
    void chiudiDialogoModale();

    std::unique_ptr<QTemporaryDir> m_cartella;
    std::unique_ptr<InterazioneScriptata> m_interazione;
    QStringList m_dialoghiAperti;
    bool m_principaleVisibileColDialogo = false;
};

void TestAvvio::init()
{
    m_cartella = std::make_unique<QTemporaryDir>();
    m_interazione = std::make_unique<InterazioneScriptata>();
    m_dialoghiAperti.clear();
}

void TestAvvio::cleanup()
{
    m_interazione.reset();
    m_cartella.reset();
}

Ambiente TestAvvio::ambiente() const
{
    Ambiente a;
    // Only named here, not created: the tests that put a file in it call mkpath first.
    a.cartellaDati = m_cartella->filePath(u"dati"_s);
    a.fileImpostazioni = m_cartella->filePath(u"Nembrola.conf"_s);
    a.interazione = m_interazione.get();
    return a;
}

// With a server stored, start-up does not open the settings dialog, so tests about other things
// call this before Avvia.
void TestAvvio::salvaServer(const QString& server) const
{
    ArchivioImpostazioni archivio(ambiente().fileImpostazioni);
    archivio.scrivi(u"STMP"_s, server);
}

void TestAvvio::chiudiDialogoModale()
{
    // Must be armed before Avvia, which blocks while the dialog is open: the timer then fires from
    // the dialog's own event loop.
    QTimer::singleShot(0, this, [this] {
        QWidget* modale = QApplication::activeModalWidget();
        if (!modale) {
            chiudiDialogoModale(); // not shown yet: look again
            return;
        }
        m_dialoghiAperti << modale->objectName();
        // Accumulated over the top-level widgets, so a single visible main window is enough to set
        // the flag.
        for (QWidget* w : QApplication::topLevelWidgets())
            m_principaleVisibileColDialogo |= w->objectName() == u"FrmMain"_s && w->isVisible();
        // The cast relies on the modal widget being a QDialog. Rejecting it saves nothing, yet
        // start-up goes on and still returns a window.
        static_cast<QDialog*>(modale)->reject();
    });
}

void TestAvvio::primoAvvioInCartellaVuota()
{
    chiudiDialogoModale();
    const auto finestra = Avvia(ambiente());
    QVERIFY(finestra);
    QVERIFY(QFileInfo::exists(ambiente().cartellaDati + u"/dati.mdb"_s));
    // The settings dialog came first, before the main window was shown.
    QCOMPARE(m_dialoghiAperti, QStringList{u"FrmSetup"_s});
    QVERIFY(!m_principaleVisibileColDialogo);
    QCOMPARE(finestra->windowTitle(), u"Nembrola v1.0.4"_s);
    // The window state is a set of flags, so the maximized bit is tested and not the whole value.
    QVERIFY(finestra->windowState() & Qt::WindowMaximized);
    QCOMPARE(finestra->findChild<QLabel*>(u"lblTotale"_s)->text(), u"Totale iscritti: 0"_s);
    QVERIFY(finestra->findChild<ListaEmail*>(u"ListaEmail"_s)->allColumnsShowFocus());
    QVERIFY(m_interazione->richieste().isEmpty());
}

void TestAvvio::serverMemorizzato_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("dialogo");
    // Start-up judges the trimmed value: three blanks bring up the dialog, while a server name
    // with a blank on each side does not.
    QTest::newRow("blanks only count as empty") << u"   "_s << true;
    QTest::newRow("a server is stored") << u" smtp.example.org "_s << false;
}

void TestAvvio::serverMemorizzato()
{
    QFETCH(QString, server);
    QFETCH(bool, dialogo);
    salvaServer(server);
    // Armed only when a dialog is expected: with none to find, the timer would keep re-arming
    // itself.
    if (dialogo)
        chiudiDialogoModale();
    const auto finestra = Avvia(ambiente());
    QVERIFY(finestra);
    QCOMPARE(m_dialoghiAperti.size(), dialogo ? 1 : 0);
}

void TestAvvio::componentiMancanti()
{
    Ambiente a = ambiente();
    // The check is a function inside the environment, so the test can make it fail without
    // touching the machine.
    a.verificaStore = [] { return false; };
    QVERIFY(!Avvia(a));
    const auto box = m_interazione->ultima();
    QCOMPARE(box.titolo, u"Errore: 10101"_s);
    QCOMPARE(box.icona, Icona::Errore);
    QVERIFY(box.testo.startsWith(u"Impossibile accedere alla fonte dati. Sul sistema non è presente"_s));
    QVERIFY(box.testo.endsWith(u"Dopo l'installazione del componente il programma funzionerà correttamente."_s));
    QVERIFY(!QFileInfo::exists(a.cartellaDati + u"/dati.mdb"_s)); // stopped before the database
}

void TestAvvio::fileNonDatabase()
{
    salvaServer(u"smtp.example.org"_s);
    QDir().mkpath(ambiente().cartellaDati);
    const QString percorso = ambiente().cartellaDati + u"/dati.mdb"_s;
    // The text takes 26 bytes in UTF-8 because of the accented letter, so 200 copies make a file
    // of 5200 bytes.
    const QByteArray contenuto = QByteArray("questo non è un database\n").repeated(200);
    {
        // The inner block closes the file, so its content is written out before Avvia opens it.
        QFile f(percorso);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contenuto);
    }
    QVERIFY(!Avvia(ambiente()));
    QCOMPARE(m_interazione->richieste().size(), 1);
    QVERIFY(m_interazione->ultima().titolo.startsWith(u"Errore: "_s));
    QVERIFY(m_interazione->ultima().testo.contains(u"non è un database"_s));
    QFile f(percorso);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // A start that refuses the file must also leave it byte for byte as it was, neither emptied
    // nor replaced by a new database.
    QCOMPARE(f.readAll(), contenuto);
}

// The data folder holds only the compacted copy and no dati.mdb. Start-up has to take the copy as
// the database: the window counts its two subscribers and the .compact file is gone afterwards.
void TestAvvio::recuperoCompattazione()
{
    salvaServer(u"smtp.example.org"_s);
    {
        DatabaseProva db;
        db.aggiungi({{u"a@x.it"_s}, {u"b@x.it"_s}});
        QDir().mkpath(ambiente().cartellaDati);
        QVERIFY(QFile::copy(db.percorso, ambiente().cartellaDati + u"/dati.mdb.compact"_s));
    }
    const auto finestra = Avvia(ambiente());
    QVERIFY(finestra);
    QCOMPARE(finestra->findChild<QLabel*>(u"lblTotale"_s)->text(), u"Totale iscritti: 2"_s);
    QVERIFY(!QFileInfo::exists(ambiente().cartellaDati + u"/dati.mdb.compact"_s));
}

void TestAvvio::disposizioneAlRidimensionamento()
{
    salvaServer(u"smtp.example.org"_s);
    {
        // More subscribers than the list shows at once: it gets its vertical scroll bar.
        DatabaseProva db;
        // The number is padded to three digits, giving addresses from iscritto000 to iscritto099.
        for (int i = 0; i < 100; ++i)
            db.aggiungi({{u"iscritto%1@esempio.it"_s.arg(i, 3, 10, QChar(u'0'))}});
        QDir().mkpath(ambiente().cartellaDati);
        QVERIFY(QFile::copy(db.percorso, ambiente().cartellaDati + u"/dati.mdb"_s));
    }
    const auto finestra = Avvia(ambiente());
    QVERIFY(finestra);
    // Start-up leaves the window maximized, so it goes back to normal before a size is asked for.
    finestra->showNormal();
    finestra->resize(700, 500);
    QVERIFY(QTest::qWaitForWindowExposed(finestra.get()));
    QWidget* area = finestra->centralWidget();
    // The new size arrives through the window system, so the test waits for it before measuring
    // anything.
    QTRY_COMPARE(area->width(), 700);
    auto* lista = finestra->findChild<ListaEmail*>(u"ListaEmail"_s);
    // A twip is 1/1440 of an inch, hence 15 to a pixel at 96 dpi. At that density the list starts
    // at 50 / 15 = 3.33, rounded to 3, and is about 700 - 6.67 = 693.33 wide, which the one-pixel
    // tolerance below allows for.
    const double scala = finestra->logicalDpiX() / 96.0;
    // 50 twips from the left, as wide as the window less 100 twips; columns share the width.
    QCOMPARE(lista->x(), qRound(50 / 15.0 * scala));
    QVERIFY(std::abs(lista->width() - (700 - 100 / 15.0 * scala)) <= 1);
    // The columns fill the visible width, beside the vertical scroll bar: no horizontal one.
    QVERIFY(lista->verticalScrollBar()->isVisible());
    int somma = 0;
    for (int c = 0; c < lista->model()->columnCount(); ++c)
        somma += lista->columnWidth(c);
    // No tolerance here: the viewport already excludes the vertical bar, and columns even one
    // pixel wider would call for the horizontal one.
    QCOMPARE(somma, lista->viewport()->width());
    QVERIFY(!lista->horizontalScrollBar()->isVisible());
    auto* totale = finestra->findChild<QLabel*>(u"lblTotale"_s);
    // right() is the last pixel inside the rectangle, so one is added to get the edge.
    QVERIFY(std::abs(totale->geometry().right() + 1 - (700 - 100 / 15.0 * scala)) <= 1);
}

void TestAvvio::attesaSopraLaPrincipale()
{
    salvaServer(u"smtp.example.org"_s);
    const auto finestra = Avvia(ambiente());
    QVERIFY(finestra);
    QVERIFY(QTest::qWaitForWindowExposed(finestra.get()));
    finestra->mostraAttesa();
    finestra->abilitaPrincipale(false);
    QWidget* attesa = finestra->stato().finestraAttesa;
    QVERIFY(attesa && attesa->isVisible());
    // A transient of the main window: the window manager keeps it above, whatever is clicked.
    QCOMPARE(attesa->windowHandle()->transientParent(), finestra->windowHandle());
    QVERIFY(attesa->isEnabled()); // "Annulla" can be pressed while the main window is disabled
    // Closing the waiting window also enables the main window again; the test does not call
    // abilitaPrincipale(true) itself.
    finestra->chiudiAttesa();
    QVERIFY(finestra->isEnabled());
}

void TestAvvio::eccezioneAllAvvio_data()
{
    QTest::addColumn<int>("numero");
    QTest::addColumn<QString>("testo");
    QTest::newRow("memoria esaurita") << 7 << u"Memoria insufficiente"_s;
    // Running out of memory has its own number and words; this other exception comes out as 51,
    // with its what() text, "guasto", after the prefix.
    QTest::newRow("altra eccezione") << 51 << u"Errore interno: guasto"_s;
}

// Not only the program's own errors: whatever stops the start-up gets the error box.
void TestAvvio::eccezioneAllAvvio()
{
    QFETCH(int, numero);
    Ambiente a = ambiente();
    // The return type is spelled out because the body only throws: it would otherwise be deduced
    // as void and not fit a check that returns bool.
    a.verificaStore = [numero]() -> bool {
        if (numero == 7)
            throw std::bad_alloc();
        throw std::runtime_error("guasto");
    };
    QVERIFY(!Avvia(a));
    QCOMPARE(m_interazione->richieste().size(), 1);
    const auto box = m_interazione->ultima();
    QCOMPARE(box.titolo, u"Errore: "_s + QString::number(numero));
    QTEST(box.testo, "testo");
    QCOMPARE(box.icona, Icona::Errore);
}

// A send left "in corso" by a program that was killed is offered at the next start; declined, it is
// recorded as interrupted and not offered again.
void TestAvvio::invioInterrottoOfferto()
{
    salvaServer(u"smtp.example.org"_s);
    // Prepares the database without starting the program, so that the interrupted send can be
    // written into it first.
    const QString percorso = modDataBase::PreparaDati(ambiente().cartellaDati);
    ArchivioImpostazioni(ambiente().fileImpostazioni).scrivi(u"FROM"_s, u"lista@esempio.it"_s);
    {
        Connessione c(percorso);
        // The two rows go into a new database, and the register calls below refer to them as
        // recipients 1 and 2.
        c.esegui("INSERT INTO UTENTI (email, dominio, data) VALUES ('a@x.it', 'x.it', '2005-01-01'),"
                 " ('b@x.it', 'x.it', '2005-01-01')");
    }
    int id = -1;
    modDataBase::SalvaNuovoMessaggio(percorso, u"Notizie"_s, QDateTime(QDate(2026, 12, 1), QTime(8, 0)), u"Ciao"_s, id);
    const qint64 invio = RegistroInvii::NuovoInvio(percorso, id, QDateTime(QDate(2026, 12, 2), QTime(9, 30)), 1);
    const QDateTime ora(QDate(2026, 12, 2), QTime(9, 31));
    Connessione registro(percorso);
    // The first recipient served, the second's group with the server when the program died.
    RegistroInvii::SegnaGruppo(registro, invio, {{1, RegistroInvii::Esito::Accettato, 0, QString(), ora}}, {}, {2}, 2,
                               ora);
    {
        // While another copy of the program carries it on, it is neither offered nor marked.
        const BloccoInvio altraCopia(percorso, invio);
        // The lock lasts until the end of this block, so this start finds the send taken and the
        // one after the block finds it free. The returned window is destroyed at the end of the
        // statement.
        QVERIFY(Avvia(ambiente()));
        QVERIFY(m_interazione->titoliETesti().isEmpty());
        QCOMPARE(RegistroInvii::Leggi(percorso, invio)->stato, RegistroInvii::Stato::InCorso);
    }

    // Choices count from 0, so 2 is the third, after resuming and sending again to all. The answer
    // is set before Avvia because the question comes up during start-up.
    m_interazione->rispondiScelta(2); // Annulla
    auto finestra = Avvia(ambiente());
    QVERIFY(finestra);
    // Recipient 1 was accepted, hence 1 served out of 2; recipient 2 was with the server and has
    // no outcome, hence the 1 that is uncertain.
    QCOMPARE(
        m_interazione->titoliETesti(),
        QStringList{
            u"Riprendi invio | L'invio del messaggio \"Notizie\" iniziato il 02/12/2026 09:30 non è "
            u"stato completato: serviti 1 destinatari su 2, esito incerto per 1.\n\nRiprendi: l'invio prosegue con i "
            u"destinatari non ancora serviti.\nInvia di nuovo a tutti: un nuovo invio a tutti gli "
            u"iscritti abilitati; i destinatari già serviti (1) riceveranno il messaggio una seconda "
            u"volta."_s});
    QCOMPARE(RegistroInvii::Leggi(percorso, invio)->stato, RegistroInvii::Stato::Interrotto);
    QVERIFY(!finestra->invio().InCorso());

    finestra.reset();
    // Forgets the question of the previous start, so that an empty list below can only mean that
    // this start asked nothing.
    m_interazione->azzera();
    QVERIFY(Avvia(ambiente()));
    QVERIFY(m_interazione->titoliETesti().isEmpty());
}

void TestAvvio::chiusuraChiudeLeAltreFinestre()
{
    salvaServer(u"smtp.example.org"_s);
    const auto finestra = Avvia(ambiente());
    QVERIFY(finestra);
    QWidget visibile, nascosta;
    visibile.show();
    QSignalSpy chiusura(&nascosta, &QObject::destroyed);
    nascosta.setAttribute(Qt::WA_DeleteOnClose, false);
    // The widget called visibile has no parent, so Qt does not hide it along with the main window:
    // the closing itself has to reach it.
    finestra->close();
    QVERIFY(!finestra->isVisible());
    QVERIFY(!visibile.isVisible());
    QVERIFY(!nascosta.isVisible());
}

void TestAvvio::logOperazioni_data()
{
    QTest::addColumn<Risposta>("risposta");
    QTest::addColumn<bool>("aperto");
    QTest::newRow("Yes opens the log") << Risposta::Si << true;
    QTest::newRow("No does nothing") << Risposta::No << false;
}

void TestAvvio::logOperazioni()
{
    QFETCH(Risposta, risposta);
    QFETCH(bool, aperto);
    salvaServer(u"smtp.example.org"_s);
    const auto finestra = Avvia(ambiente());
    QVERIFY(finestra);
    // An empty file is enough, because the test checks only that its path is handed to the
    // desktop.
    QFile log(ambiente().cartellaDati + u"/invio.txt"_s);
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.close();
    // A shortcut works in the active window, so F2 is sent only once the window has become active.
    finestra->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(finestra.get()));
    // Set before the key is pressed, because the question is asked and answered within keyClick.
    m_interazione->rispondi(risposta);
    QAction* mnLog = finestra->findChild<QAction*>(u"mnLog"_s);
    QCOMPARE(mnLog->shortcut(), QKeySequence(Qt::Key_F2));
    QTest::keyClick(finestra.get(), Qt::Key_F2);
    const auto domanda = m_interazione->ultima();
    QCOMPARE(domanda.testo, u"Vuoi visionare il file di log?"_s);
    QCOMPARE(domanda.titolo, u"Log operazioni"_s);
    QCOMPARE(domanda.icona, Icona::Domanda);
    QCOMPARE(domanda.pulsanti, Pulsanti::SiNo);
    QCOMPARE(m_interazione->risorseAperte().size(), aperto ? 1 : 0);
    if (aperto)
        QCOMPARE(m_interazione->risorseAperte().first().toLocalFile(), log.fileName());
}

QTEST_MAIN(TestAvvio)
#include "test_app_avvio.moc"
