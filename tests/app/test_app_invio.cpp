/*
 * Drives sends from the main window's menu down to an SMTP server on the loopback, then compares
 * what the boxes said, what the log and the database recorded and what the server received. init()
 * gives every test a new database, window and server. Clicks on modal dialogs are queued before
 * the menu action that opens them, because the action blocks while they are up. A send goes on
 * through the event loop after the action returns, so most tests then wait for finito(), which
 * looks for the question about the log that closes a send.
 */
#include "app/frmmain.h"
#include "mailbox/impostazioniimap.h"
#include "sending/frmattendere.h"
#include "sending/qvmailstmp.h"
#include "settings/impostazioni.h"
#include "store/messaggi.h"
#include "subscribers/listaemail.h"

#include "util/interazioneqt.h"

#include "certificatoprova.h"
#include "codaeventi.h"
#include "contestoprova.h"
#include "databaseprova.h"
#include "dovecotprova.h"
#include "interazionescriptata.h"
#include "loginvio.h"
#include "matriceinvio.h"
#include "serversmtp.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// The main window, recording what the progress window showed after each percentage.
class FrmMainProva : public FrmMain
{
public:
    using FrmMain::FrmMain;
    // Grows only while the progress window is open, so it holds the texts a user would have seen,
    // in order.
    QStringList percentuali;
    void impostaPercentuale(int percentuale) override
    {
        // The base class goes first, because the label is read back after it has been updated. The
        // pointer is tested before use, as there may be no progress window.
        FrmMain::impostaPercentuale(percentuale);
        if (QWidget* attesa = stato().finestraAttesa.data(); attesa && stato().AttesaAperta())
            percentuali << attesa->findChild<QLabel*>(u"lblTot"_s)->text();
    }
};

// Also notes whether the main window was enabled when each box came up.
class InterazioneProva : public InterazioneScriptata
{
public:
    QWidget* principale = nullptr;
    QList<bool> principaleAbilitata;
    // The question before a send to all is answered Yes, unrecorded, unless a test asks it itself.
    bool confermaInvioATutti = true;
    Risposta messaggio(const QString& testo, Icona icona, Pulsanti pulsanti, const QString& titolo) override
    {
        // Returned without reaching the base class, so this question is missing from richieste()
        // and takes no answer queued with rispondi(). That is why tests can count the error or
        // closing box as the first one.
        if (confermaInvioATutti && testo.startsWith(u"Inviare il messaggio «"_s))
            return Risposta::Si;
        // Noted before the base class answers, at the moment the box would be on screen. Without a
        // main window set, the entry is false.
        principaleAbilitata << (principale && principale->isEnabled());
        return InterazioneScriptata::messaggio(testo, icona, pulsanti, titolo);
    }
};

// The real message boxes, each closed with Esc (No to a question) as soon as it is up, and noted.
class InterazioneVera : public InterazioneQt
{
public:
    QStringList titoliETesti;
    Risposta messaggio(const QString& testo, Icona icona, Pulsanti pulsanti, const QString& titolo) override
    {
        titoliETesti << titolo + u" | "_s + testo;
        // Has to be scheduled before the base call, which blocks in the event loop of the box: the
        // timer must already be pending to fire inside it.
        chiudiQuandoAperta();
        return InterazioneQt::messaggio(testo, icona, pulsanti, titolo);
    }

private:
    static void chiudiQuandoAperta()
    {
        // Looks again every 10 ms until the active modal widget is a message box; with none up, or
        // a modal widget of another kind, the cast gives null and the wait goes on.
        QTimer::singleShot(10, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                chiudiQuandoAperta();
                return;
            }
            QTest::keyClick(box, Qt::Key_Escape);
        });
    }
};

// This question comes last after a completed, failed or cancelled send, which makes it the mark of
// the end for finito().
const QString DomandaLog = u"Log operazioni | Vuoi visionare il file di log?"_s;
// An upper limit in milliseconds and not a delay: the QTRY macros go on as soon as their condition
// holds.
constexpr int Attesa = 20000;

} // namespace

// Whole sends through the main window's commands, the real composer and archive, the real mail
// engine and a real SMTP server on the loopback.
class TestInvioDaMain : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void cinqueIndirizziInTreGruppi();
    void domandaPrimaDellInvioATutti();
    void logDiUnInvioTipico();
    void gruppoSuccessivoTuttoNonValido();
    void nessunIndirizzoValido_data();
    void nessunIndirizzoValido();
    void nessunIscrittoAbilitato();
    void invioAUnIndirizzoDisabilitato();
    void gruppoRifiutato_data();
    void gruppoRifiutato();
    void connessioneRifiutata();
    void annullaConGruppoAlServer();
    void annullaDuranteLaPausa();
    void ripresaDallArchivio_data();
    void ripresaDallArchivio();
    void annullaDuranteUnAttesa();
    void gruppiDistantiAlmenoDueSecondi();
    void chiusuraDuranteUnInvio();
    void reinvioDallEsitoInvii();
    void guastoDiSessione_data();
    void guastoDiSessione();
    void postaInArrivoDopoLInvio();
    void matrice_data() { MatriceInvio::righe(); }
    void matrice();
    void annullaUnAttesaConIVeriMessaggi_data();
    void annullaUnAttesaConIVeriMessaggi();
    void modificheDaUnAltroProgramma();

private:
    // NUM is 2000 plus the number of addresses in a group, as matrice() builds it, so the default
    // 2002 means groups of two. An empty utente means a send without login.
    void impostazioni(const QString& server, const QString& num = u"2002"_s, const QString& utente = {});
    void iscritti(const QStringList& indirizzi, int abilitato = 1);
    int messaggio(const QString& oggetto = u"Notizie"_s);
    // "Archivio messaggi" (or "Invia messaggio a questo indirizzo"): confirms the first message of
    // the year, then "Invia" in the composer.
    void inviaDallArchivio(const char* voce = "mnArchivio");
    // Runs `azione` on the modal dialog named `nome` as soon as it is up.
    void quandoModale(const QString& nome, std::function<void(QWidget*)> azione);
    void clic(QWidget* dialogo, const char* pulsante)
    {
        QTest::mouseClick(dialogo->findChild<QAbstractButton*>(QString::fromLatin1(pulsante)), Qt::LeftButton);
    }
    void attiva(const char* voce) { m_finestra->findChild<QAction*>(QString::fromLatin1(voce))->trigger(); }
    // A new send does not empty the record of boxes. A second wait in the same test needs azzera()
    // first, or this is true at once because of the send before.
    bool finito() const { return m_interazione->titoliETesti().endsWith(DomandaLog); }
    // Null before a send opens the progress window and again once that window is deleted. Being
    // closed comes earlier than being deleted, so tests that care only about the first ask
    // AttesaAperta().
    QWidget* attesa() const { return m_finestra->stato().finestraAttesa.data(); }
    void premiAnnulla()
    {
        // A failure here leaves this helper only: the test is marked as failed, but the caller
        // goes on with its next line.
        QVERIFY(attesa());
        QTest::mouseClick(attesa()->findChild<QAbstractButton*>(u"cmdAnnulla"_s), Qt::LeftButton);
    }

    std::unique_ptr<DatabaseProva> m_db;
    std::unique_ptr<InterazioneProva> m_interazione;
    std::unique_ptr<ArchivioImpostazioni> m_archivio;
    std::unique_ptr<FrmMainProva> m_finestra;
    std::unique_ptr<ServerSmtp> m_server; // a fresh mail folder for every test
    CertificatoProva m_certificato;
};

void TestInvioDaMain::init()
{
    m_db = std::make_unique<DatabaseProva>();
    m_interazione = std::make_unique<InterazioneProva>();
    m_archivio = std::make_unique<ArchivioImpostazioni>(m_db->file(u"impostazioni.ini"_s));
    m_finestra = std::make_unique<FrmMainProva>(ContestoProva(*m_db, *m_interazione), ImpostazioniPosta{});
    // Set afterwards because the window is built from the interaction and so cannot exist before
    // it.
    m_interazione->principale = m_finestra.get();
    // 10 ms between groups in place of the product's 2000, to keep sends of several groups quick.
    // Tests that must act during a pause raise it.
    m_finestra->invio().setIntervallo(10);
    m_server = std::make_unique<ServerSmtp>();
    QVERIFY(m_server->start());
    // Written after start(), from the address the running server reports. A test that puts another
    // server in place has to call impostazioni() again, or the send goes to the old address.
    impostazioni(m_server->indirizzo());
}

void TestInvioDaMain::cleanup()
{
    // A dialog still open here means that a queued click never closed it; this is noticed before
    // the window is torn down.
    QVERIFY(!QApplication::activeModalWidget());
    // The window goes first, since it was built on the database and the interaction, which must
    // outlive it.
    m_finestra.reset();
    m_server.reset();
    m_archivio.reset();
    m_interazione.reset();
    m_db.reset();
}

void TestInvioDaMain::impostazioni(const QString& server, const QString& num, const QString& utente)
{
    m_archivio->scrivi(u"STMP"_s, server);
    m_archivio->scrivi(u"FROM"_s, u"lista@esempio.it"_s);
    m_archivio->scrivi(u"USR"_s, utente);
    // PSW holds the encoded form. It is written even when USR is empty: the tests turn login on
    // and off with the user name alone.
    m_archivio->scrivi(u"PSW"_s, Codifica(u"segreta"_s));
    m_archivio->scrivi(u"NUM"_s, num);
}

void TestInvioDaMain::iscritti(const QStringList& indirizzi, int abilitato)
{
    for (const QString& i : indirizzi)
        m_db->aggiungi({{i, u"2005-01-01 00:00:00"_s, abilitato}});
    // The rows go straight into the database, behind the window's back. Reloading here brings the
    // list up to date without waiting for it to notice the change.
    m_finestra->Carica();
}

int TestInvioDaMain::messaggio(const QString& oggetto)
{
    // The id comes back through the last argument of the save; -1 is what remains if none is set.
    int id = -1;
    modDataBase::SalvaNuovoMessaggio(m_db->percorso, oggetto, AdessoProva, u"Cari iscritti,\nbuone feste."_s, id);
    return id;
}

void TestInvioDaMain::quandoModale(const QString& nome, std::function<void(QWidget*)> azione)
{
    // Tries again at each turn of the event loop until the named dialog is the active modal one,
    // then runs the action once. A timer also fires inside the loop of a modal dialog, and that is
    // how a click gets to a dialog whose opening blocks the test. Several calls may be pending
    // together, since each waits for its own name.
    QTimer::singleShot(0, this, [this, nome, azione] {
        QWidget* modale = QApplication::activeModalWidget();
        if (!modale || modale->objectName() != nome) {
            quandoModale(nome, azione);
            return;
        }
        azione(modale);
    });
}

void TestInvioDaMain::inviaDallArchivio(const char* voce)
{
    // Both clicks are queued before the action, which does not return until the dialogs are
    // closed. The order of these two lines does not matter: the composer's click keeps waiting
    // while the archive is the active dialog.
    quandoModale(u"frmCercaMail"_s, [this](QWidget* d) { clic(d, "OKButton"); });
    quandoModale(u"FrmMessaggio"_s, [this](QWidget* d) { clic(d, "cmdInvia"); });
    attiva(voce);
}

void TestInvioDaMain::cinqueIndirizziInTreGruppi()
{
    const QStringList indirizzi = {u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s};
    iscritti(indirizzi);
    const int id = messaggio();
    inviaDallArchivio();
    // The action has returned with the send still under way: the dialogs are gone, and the
    // progress window keeps the main one disabled.
    QVERIFY(attesa());
    QVERIFY(!m_finestra->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);

    const auto posta = m_server->messaggi();
    QCOMPARE(posta.size(), 3);
    QCOMPARE(posta[0].destinatari, QStringList({u"a@x.it"_s, u"b@x.it"_s}));
    QCOMPARE(posta[1].destinatari, QStringList({u"c@x.it"_s, u"d@x.it"_s}));
    QCOMPARE(posta[2].destinatari, QStringList{u"e@x.it"_s});
    for (const auto& m : posta) {
        QCOMPARE(m.mittente, u"lista@esempio.it"_s);
        // Recipients travel in the envelope alone; an address in the headers would show one
        // subscriber to the others.
        for (const QString& i : indirizzi)
            QVERIFY2(!m.intestazioni().contains(i.toUtf8()), m.intestazioni().constData());
    }
    // Five addresses in groups of two leave as 2, 2 and 1, so the totals are 2/5 = 40 %, 4/5 = 80
    // % and 5/5 = 100 %.
    QCOMPARE(m_finestra->percentuali, QStringList({u"40 % completato"_s, u"80 % completato"_s, u"100 % completato"_s}));
    QCOMPARE(m_interazione->titoliETesti(),
             QStringList({u"Invio | Operazione di invio completato. Invio effettuato a n. 5 email."_s, DomandaLog}));
    // One entry for each recorded box: the main window is enabled again before the closing box
    // comes up, not after it is answered.
    QCOMPARE(m_interazione->principaleAbilitata, QList<bool>({true, true}));
    QVERIFY(!m_finestra->stato().AttesaAperta());
    QCOMPARE(m_db->inviato(id), 1);
}

// The user confirms a send to the whole list, told the message and how many will get it; the disabled ones
// do not count.
void TestInvioDaMain::domandaPrimaDellInvioATutti()
{
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s});
    iscritti({u"spento@x.it"_s}, 0);
    const int id = messaggio(u"Auguri"_s);
    // Turns off the automatic Yes, so that the question is recorded and takes the answer queued on
    // the next line.
    m_interazione->confermaInvioATutti = false;
    m_interazione->rispondi(Risposta::Si);
    inviaDallArchivio();
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    const auto domanda = m_interazione->richieste().first();
    QCOMPARE(domanda.titolo + u" | "_s + domanda.testo,
             u"Invio | Inviare il messaggio «Auguri» a 3 iscritti abilitati?"_s);
    QCOMPARE(domanda.icona, Icona::Domanda);
    QCOMPARE(domanda.pulsanti, Pulsanti::SiNo);
    // Three enabled subscribers in groups of two make two messages, a with b and then c.
    QCOMPARE(m_server->messaggi().size(), 2);
    QCOMPARE(m_db->inviato(id), 1);
}

void TestInvioDaMain::logDiUnInvioTipico()
{
    m_server->stop();
    QVERIFY(m_server->start({u"--auth"_s, u"utente:segreta"_s}));
    impostazioni(m_server->indirizzo(), u"2002"_s, u"utente"_s);
    iscritti({u"a1@x.it"_s, u"a2.x.it"_s, u"a3@x.it"_s});
    messaggio(u"Circolare"_s);
    inviaDallArchivio();
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);

    QStringList righe = m_db->logInvio().split(u"\r\n"_s);
    // The date line changes at every run, so it is found as the fourth line above the sender and
    // cut down to its label before the comparison. With no sender line the index is -1 - 4 = -5,
    // for which value() gives an empty string, and the check stops the test before righe[data] is
    // written.
    const qsizetype data = righe.indexOf(u"Mittente:lista@esempio.it"_s) - 4;
    QVERIFY(righe.value(data).startsWith(u"Data ora invio:"_s));
    righe[data] = u"Data ora invio:"_s;
    QCOMPARE(righe.join(u"\r\n"_s), logInvioTipico(u"Circolare"_s, QString(), m_server->indirizzo()));
    QCOMPARE(m_server->messaggi().size(), 1);
    // a2.x.it has no @ and takes no place in the group of two: a3 fills it, so one message serves
    // both valid addresses.
    QCOMPARE(m_server->messaggi()[0].destinatari, QStringList({u"a1@x.it"_s, u"a3@x.it"_s}));
}

void TestInvioDaMain::gruppoSuccessivoTuttoNonValido()
{
    // a and b fill the first group, which leaves c@x and d for the second. With nothing valid in
    // it that group is passed over, and the send still counts as completed, with 2 addresses.
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x"_s, u"d"_s});
    const int id = messaggio();
    inviaDallArchivio();
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    QCOMPARE(m_server->messaggi().size(), 1);
    QVERIFY(m_db->logInvio().contains(u"Impossibile procedere con l'invio del gruppo. Nessun indirizzo valido.\r\n\r\n"
                                      u"Operazione di invio completato. Invio effettuato a n. 2 email."_s));
    QCOMPARE(m_db->inviato(id), 1);
}

void TestInvioDaMain::nessunIndirizzoValido_data()
{
    QTest::addColumn<bool>("nuovo");
    QTest::addColumn<QString>("titolo");
    QTest::newRow("nuovo messaggio") << true << u"Errore n. 8763"_s;
    QTest::newRow("archivio") << false << u"Errore: 8763"_s;
}

void TestInvioDaMain::nessunIndirizzoValido()
{
    QFETCH(bool, nuovo);
    QFETCH(QString, titolo);
    iscritti({u"uno"_s, u"due@x"_s});
    // The same failure is reached from a new message and from the archive, as the title of the
    // error box depends on the command that started the send.
    if (nuovo) {
        quandoModale(u"FrmMessaggio"_s, [this](QWidget* d) {
            d->findChild<QLineEdit*>(u"txtOggetto"_s)->setText(u"Avviso"_s);
            d->findChild<QPlainTextEdit*>(u"txtMessaggio"_s)->setPlainText(u"Testo"_s);
            clic(d, "cmdInvia");
        });
        attiva("mnnew");
    } else {
        messaggio();
        inviaDallArchivio();
    }
    // No wait is needed: with no valid address to start from, the send ends before the menu action
    // returns.
    QCOMPARE(m_interazione->titoliETesti(),
             QStringList({titolo + u" | Impossibile procedere con l'invio. Nessun indirizzo valido."_s, DomandaLog}));
    QCOMPARE(m_interazione->richieste().first().icona, Icona::Errore);
    QVERIFY(m_finestra->isEnabled());
    QVERIFY(!m_finestra->stato().AttesaAperta());
    QVERIFY(m_db->logInvio().endsWith(u"#### ProceduraInvio(): Errore n.8763 - Nembrola - "
                                      u"Impossibile procedere con l'invio. Nessun indirizzo valido.\r\n\r\n"_s));
    QCOMPARE(m_db->sql(u"SELECT inviato FROM MAIL"_s), QList<QVariantList>{{0}});
    // The group goes to the engine only after its BCC line in the log: none went.
    QVERIFY(!m_db->logInvio().contains(u"BCC:"_s));
}

void TestInvioDaMain::nessunIscrittoAbilitato()
{
    iscritti({u"a@x.it"_s}, 0);
    const int id = messaggio();
    inviaDallArchivio();
    // This send also ends inside the action, before any progress window is made, so the boxes can
    // be read at once.
    QCOMPARE(m_interazione->titoliETesti(),
             QStringList({u"Invio | Nessuna email abilitata. Messaggio non inviato."_s, DomandaLog}));
    QCOMPARE(m_interazione->principaleAbilitata, QList<bool>({true, true}));
    QVERIFY(!attesa());
    QCOMPARE(m_db->inviato(id), 0);
}

void TestInvioDaMain::invioAUnIndirizzoDisabilitato()
{
    iscritti({u"a@x.it"_s});
    iscritti({u"spento@x.it"_s}, 0);
    const int id = messaggio();
    // The list leaves disabled subscribers out until this box is ticked, and an address that is
    // not listed could not be selected.
    QTest::mouseClick(m_finestra->findChild<QCheckBox*>(u"chkDisabilitati"_s), Qt::LeftButton);
    QVERIFY(m_finestra->findChild<ListaEmail*>()->SelezionaEmail(u"spento@x.it"_s));
    // The menu is never opened on screen, so its signal is emitted by hand to let the window
    // update the menu's actions for the selected address.
    Q_EMIT m_finestra->findChild<QMenu*>(u"mnNascosto"_s)->aboutToShow();
    QVERIFY(m_finestra->findChild<QAction*>(u"mninvsing"_s)->isEnabled());
    inviaDallArchivio("mninvsing");
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    QCOMPARE(m_server->messaggi().size(), 1);
    QCOMPARE(m_server->messaggi()[0].destinatari, QStringList{u"spento@x.it"_s});
    QCOMPARE(m_interazione->titoliETesti().first(),
             u"Invio | Operazione di invio completato. Invio effettuato a n. 1 email."_s);
    QVERIFY(m_db->logInvio().contains(u"Totale utenti a cui inviare il messaggio : 1\r\n"_s));
    QCOMPARE(m_db->inviato(id), 1);
}

void TestInvioDaMain::gruppoRifiutato_data()
{
    QTest::addColumn<bool>("continua");
    QTest::newRow("si") << true;
    QTest::newRow("no") << false;
}

void TestInvioDaMain::gruppoRifiutato()
{
    QFETCH(bool, continua);
    m_server->stop();
    // c and d are the whole second group. Both must be refused for the group to fail: with one
    // refused, as in reinvioDallEsitoInvii(), the other still gets the message.
    QVERIFY(m_server->start({u"--rifiuta-rcpt"_s, u"c@x.it"_s, u"--rifiuta-rcpt"_s, u"d@x.it"_s}));
    impostazioni(m_server->indirizzo());
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s});
    const int id = messaggio();
    // Answers are used in the order of the boxes: Ok closes the error, the next one says whether
    // to go on.
    m_interazione->rispondi(Risposta::Ok);
    m_interazione->rispondi(continua ? Risposta::Si : Risposta::No);
    inviaDallArchivio();
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);

    const QStringList chieste = m_interazione->titoliETesti();
    QCOMPARE(m_interazione->richieste().first().titolo, u"Errore"_s);
    QVERIFY2(chieste.first().contains(u"550"_s), qPrintable(chieste.first()));
    QCOMPARE(chieste.at(1), u"Conferma | Si desidera continuare l'invio?"_s);
    QVERIFY(m_db->logInvio().contains(u"#### MotorePosta_Errore(): "_s + m_finestra->invio().stato().UltimoErrore));
    const auto posta = m_server->messaggi();
    if (continua) {
        QCOMPARE(posta.size(), 2);
        QCOMPARE(posta[1].destinatari, QStringList{u"e@x.it"_s});
        // The 3 are a, b and e, the 2 refused are c and d. Refused addresses do not keep the
        // message from being marked as sent.
        QCOMPARE(
            chieste.at(2),
            u"Invio | Operazione di invio completato. Invio effettuato a n. 3 email.\nRifiutati dal server: 2. Dettagli in File → Esito invii."_s);
        QCOMPARE(m_db->inviato(id), 1);
    } else {
        QCOMPARE(posta.size(), 1);
        QCOMPARE(chieste.size(), 3);
        QCOMPARE(m_db->inviato(id), 0);
    }
    QVERIFY(m_finestra->isEnabled());
    QVERIFY(!m_finestra->stato().AttesaAperta());
}

void TestInvioDaMain::connessioneRifiutata()
{
    // Read before stop(), so that the settings point to a port that was just in use and is now
    // closed.
    const QString indirizzo = m_server->indirizzo();
    m_server->stop(); // nobody listens there now
    impostazioni(indirizzo);
    iscritti({u"a@x.it"_s});
    const int id = messaggio();
    inviaDallArchivio();
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    QCOMPARE(m_interazione->richieste().first().titolo, u"Errore"_s);
    QCOMPARE(m_interazione->titoliETesti().at(1), u"Conferma | Si desidera continuare l'invio?"_s); // answered No
    QVERIFY(m_db->logInvio().contains(u"#### MotorePosta_Errore(): "_s));
    QCOMPARE(m_db->inviato(id), 0);
    QVERIFY(m_finestra->isEnabled());
}

void TestInvioDaMain::annullaConGruppoAlServer()
{
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s});
    const int id = messaggio();
    inviaDallArchivio();
    // The engine reports through the event loop, which has not run since the group was handed over.
    premiAnnulla();
    // The main window is given back by the click itself, without waiting for the engine's report
    // on the group it holds.
    QVERIFY(m_finestra->isEnabled());
    QVERIFY(!m_finestra->stato().AttesaAperta());
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    // A cancel does not call back the group already handed over: a and b are delivered and
    // counted, c is not sent, and the message stays marked as not sent.
    QCOMPARE(m_interazione->titoliETesti().first(),
             u"Annullamento | Operazione di invio annullato. Invio già effettuato a n. 2 email."_s);
    QCOMPARE(m_server->messaggi().size(), 1);
    QCOMPARE(m_db->inviato(id), 0);
    // A cancel leaves the server at once, without the goodbye.
    QTRY_COMPARE(m_server->sessioni().size(), 1);
    QVERIFY(!m_server->sessioni().first().quit);
}

void TestInvioDaMain::annullaDuranteLaPausa()
{
    // Half a second between groups leaves time to press Annulla while the timer is running.
    m_finestra->invio().setIntervallo(500);
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s});
    const int id = messaggio();
    inviaDallArchivio();
    QTRY_VERIFY_WITH_TIMEOUT(m_finestra->invio().tmrInvio().isActive(), Attesa);
    premiAnnulla();
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    QCOMPARE(m_server->messaggi().size(), 2); // the group whose pause was running still left
    QCOMPARE(m_interazione->titoliETesti().first(),
             u"Annullamento | Operazione di invio annullato. Invio già effettuato a n. 4 email."_s);
    QCOMPARE(m_db->inviato(id), 0);
}

void TestInvioDaMain::ripresaDallArchivio_data()
{
    QTest::addColumn<int>("scelta"); // 0 "Riprendi", 1 "Invia di nuovo a tutti", 2 "Annulla"
    QTest::newRow("Riprendi") << 0;
    QTest::newRow("Invia di nuovo a tutti") << 1;
    QTest::newRow("Annulla") << 2;
}

// Cancelled after two groups, the message sent again from the archive asks how to go on: taken up it
// reaches the one left, sent again everyone (the four served twice, as the question said), cancelled nobody.
void TestInvioDaMain::ripresaDallArchivio()
{
    QFETCH(int, scelta);
    m_finestra->invio().setIntervallo(500);
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s});
    const int id = messaggio();
    inviaDallArchivio();
    // As in any pause, the group whose pause was running still leaves.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->messaggi().size() == 1 && m_finestra->invio().tmrInvio().isActive(), Attesa);
    premiAnnulla();
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    QCOMPARE(m_server->messaggi().size(), 2);

    // Besides the old boxes this removes the old closing question, without which finito() would be
    // true before the second send begins.
    m_interazione->azzera();
    m_interazione->rispondiScelta(scelta);
    m_finestra->invio().setIntervallo(10);
    inviaDallArchivio();
    // Read without waiting, since the question is asked inside the action, before a send starts.
    const InterazioneScriptata::Richiesta domanda = m_interazione->richieste().constFirst();
    QCOMPARE(domanda.tipo, InterazioneScriptata::Tipo::Scelta);
    QCOMPARE(domanda.titolo, u"Riprendi invio"_s);
    QVERIFY2(domanda.testo.contains(u"serviti 4 destinatari su 5"_s), qPrintable(domanda.testo));
    QCOMPARE(domanda.scelte.at(1), u"Invia di nuovo a tutti (già serviti: 4)"_s);
    // Annulla starts no send, so no log question will come, and waiting for finito() would run to
    // its limit.
    if (scelta == 2) {
        QCOMPARE(m_interazione->richieste().size(), 1);
        QVERIFY(!m_finestra->invio().InCorso());
        QVERIFY(m_finestra->isEnabled());
        QCOMPARE(m_server->messaggi().size(), 2);
        QCOMPARE(m_db->inviato(id), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    QStringList ricevuti;
    for (const ServerSmtp::Messaggio& m : m_server->messaggi())
        ricevuti << m.destinatari;
    ricevuti.sort();
    QStringList attesi{u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s};
    // The server still holds the mail of the first send. Taken up, the second adds e alone and
    // makes five deliveries; sent to all again, it adds five to the earlier four, so a, b, c and d
    // appear twice.
    if (scelta == 1)
        attesi << u"a@x.it"_s << u"b@x.it"_s << u"c@x.it"_s << u"d@x.it"_s;
    attesi.sort();
    QCOMPARE(ricevuti, attesi);
    // The question on how to go on is at 0, so the closing box is at 1. Its total is 5 in both
    // cases: a send taken up adds the four served before to the one it reaches.
    QCOMPARE(m_interazione->titoliETesti().at(1),
             u"Invio | Operazione di invio completato. Invio effettuato a n. 5 email."_s);
    QCOMPARE(m_db->inviato(id), 1);
}

// The server puts the mail off: the progress window says until when, and its Annulla ends the send at once.
void TestInvioDaMain::annullaDuranteUnAttesa()
{
    m_server = std::make_unique<ServerSmtp>();
    QVERIFY(m_server->start({u"--rinvia-messaggi"_s, u"100"_s}));
    impostazioni(m_server->indirizzo());
    iscritti({u"a@x.it"_s, u"b@x.it"_s});
    const int id = messaggio();
    inviaDallArchivio();
    QTRY_VERIFY_WITH_TIMEOUT(m_finestra->invio().InAttesa(), Attesa);
    const auto* avviso = attesa()->findChild<QLabel*>(u"lblAvviso"_s);
    QVERIFY2(avviso->text().startsWith(u"Il server limita gli invii (451 4.3.0 Riprovare piu' tardi). Nuovo "
                                       u"tentativo alle "_s),
             qPrintable(avviso->text()));
    QVERIFY(attesa()->findChild<QLabel*>(u"lblFine"_s)->text().startsWith(u"Fine prevista: "_s));
    premiAnnulla();
    // The limit is far shorter than elsewhere, because the cancel must end the wait itself and not
    // let it run until the next attempt.
    QTRY_VERIFY_WITH_TIMEOUT(finito(), 2000);
    QCOMPARE(m_interazione->titoliETesti().first(),
             u"Annullamento | Operazione di invio annullato. Invio già effettuato a n. 0 email."_s);
    QTRY_VERIFY(!attesa()); // deleted once, after its own close
    QVERIFY(!m_finestra->invio().InCorso());
    QCOMPARE(m_db->inviato(id), 0);
}

void TestInvioDaMain::gruppiDistantiAlmenoDueSecondi()
{
    m_finestra->invio().setIntervallo(2000); // the product's pacing
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s});
    messaggio();
    QElapsedTimer orologio;
    QList<qint64> consegne;
    // The lambda refers to locals of this function, so the send has to be over before the function
    // returns; the wait for finito() sees to that.
    connect(&m_finestra->MotorePosta(), &qvMailSTMP::MailInviata, this, [&] { consegne << orologio.elapsed(); });
    orologio.start();
    inviaDallArchivio();
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    QCOMPARE(consegne.size(), 2);
    // The second group leaves 2000 ms after the first was reported, so its report comes later still.
    QVERIFY2(consegne[1] - consegne[0] >= 2000, qPrintable(QString::number(consegne[1] - consegne[0])));
    QCOMPARE(m_server->messaggi().size(), 2);
}

void TestInvioDaMain::chiusuraDuranteUnInvio()
{
    m_finestra->invio().setIntervallo(300);
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s});
    messaggio();
    // The spy hears the engine directly, so the test knows when the report has come even though
    // the window no longer acts on it.
    QSignalSpy rapporti(&m_finestra->MotorePosta(), &qvMailSTMP::MailInviata);
    inviaDallArchivio();
    // The event loop has not run since the dialogs closed, so the first group is with the engine
    // and its report is still to come.
    m_finestra->close();
    // Either will do: a window that is closed may be deleted only later, from the event loop.
    QVERIFY(!attesa() || !attesa()->isVisible());
    // The engine's report of the group it had comes, and is dropped: no next tick, no box.
    QTRY_COMPARE_WITH_TIMEOUT(rapporti.size(), 1, Attesa);
    // Runs what the report may have queued; otherwise the checks that nothing followed would be
    // made too early to mean anything.
    AttendiEventiInCoda();
    QVERIFY(!m_finestra->invio().tmrInvio().isActive());
    QVERIFY(!m_finestra->invio().InCorso());
    QVERIFY(m_interazione->richieste().isEmpty());
    QCOMPARE(m_server->messaggi().size() <= 1, true);
}

// "Reinvia ai non serviti" of the "Esito invii" window, from the archive and from the menu: each time a new
// send reaches the recipients the latest one did not serve, and them only.
void TestInvioDaMain::reinvioDallEsitoInvii()
{
    // A fresh server, with its own mail folder, for each send.
    const auto riavvia = [this](const QStringList& rifiutati) {
        QStringList opzioni;
        for (const QString& r : rifiutati)
            opzioni << u"--rifiuta-rcpt"_s << r;
        m_server = std::make_unique<ServerSmtp>();
        QVERIFY(m_server->start(opzioni));
        impostazioni(m_server->indirizzo());
        m_interazione->azzera();
    };
    // Who the send just ended reached.
    const auto raggiunti = [this] {
        QStringList r;
        for (const auto& m : m_server->messaggi())
            r << m.destinatari;
        return r;
    };
    riavvia({u"b@x.it"_s, u"c@x.it"_s});
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s});
    const int id = messaggio();
    inviaDallArchivio();
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    // The groups are a with b and c with d. Each loses one address to a refusal and is delivered
    // to the other, so there are two messages of one recipient.
    QCOMPARE(raggiunti(), QStringList({u"a@x.it"_s, u"d@x.it"_s}));

    riavvia({u"c@x.it"_s});
    // From the archive two dialogs are open at once, the results over the list of messages. Each
    // click waits until its own dialog is the active one.
    quandoModale(u"frmCercaMail"_s, [this](QWidget* d) { clic(d, "cmdEsito"); });
    quandoModale(u"FrmEsitoInvii"_s, [this](QWidget* d) { clic(d, "cmdReinvia"); });
    attiva("mnArchivio");
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    QCOMPARE(raggiunti(), QStringList({u"b@x.it"_s}));

    riavvia({});
    // From the menu the results open directly, so one queued click is enough.
    quandoModale(u"FrmEsitoInvii"_s, [this](QWidget* d) { clic(d, "cmdReinvia"); });
    attiva("mnEsito");
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    QCOMPARE(raggiunti(), QStringList({u"c@x.it"_s}));
    // A resend is a row of its own, and its total is what the row before left unserved: 4 - 2 = 2,
    // then 2 - 1 = 1.
    QCOMPARE(m_db->sql(u"SELECT IdMessaggio, totale, accettati FROM INVII ORDER BY IdRec"_s),
             QList<QVariantList>({{id, 4, 2}, {id, 2, 1}, {id, 1, 1}}));
}

void TestInvioDaMain::guastoDiSessione_data()
{
    QTest::addColumn<bool>("passwordErrata"); // otherwise nobody listens on the port
    QTest::addColumn<bool>("continua");       // the answer to "Si desidera continuare l'invio?"
    for (const bool password : {true, false})
        for (const bool continua : {true, false})
            QTest::addRow("%s, %s", password ? "password errata" : "porta chiusa", continua ? "Sì" : "No")
                << password << continua;
}

// Through the window: a session that fails refuses nobody. Gone on with "Sì", the closing box counts those left and
// "Reinvia ai non serviti" reaches them; stopped with "No", the archive's send offers to take it up. Once the fault
// is repaired every subscriber has the message exactly once.
void TestInvioDaMain::guastoDiSessione()
{
    QFETCH(bool, passwordErrata);
    QFETCH(bool, continua);
    m_server = std::make_unique<ServerSmtp>();
    QVERIFY(m_server->start({u"--auth"_s, u"lista@esempio.it:segreta"_s}));
    // Kept so that the server can come back on the same port. The address in the settings then
    // stays valid, and the repair changes nothing but the fault.
    const quint16 porta = m_server->port();
    impostazioni(m_server->indirizzo(), u"2002"_s, u"lista@esempio.it"_s);
    if (passwordErrata)
        m_archivio->scrivi(u"PSW"_s, Codifica(u"sbagliata"_s));
    else
        m_server->stop();
    // Three addresses in groups of two make two groups, hence two rounds of error and question
    // when the send goes on.
    const QStringList tutti{u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s};
    iscritti(tutti);
    const int id = messaggio();
    // Each group fails: the error box and the question for each one while the send goes on, once when it stops.
    for (int gruppo = 0; gruppo < (continua ? 2 : 1); ++gruppo) {
        m_interazione->rispondi(Risposta::Ok);
        m_interazione->rispondi(continua ? Risposta::Si : Risposta::No);
    }
    inviaDallArchivio();
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    QVERIFY(m_server->messaggi().isEmpty());
    QVERIFY(!m_db->logInvio().contains(u"EMAIL RIFIUTATA"_s));
    // One row for each address, all three still at 0: a login or connection that fails says
    // nothing about the addresses themselves.
    QCOMPARE(m_db->sql(u"SELECT esito, count(*) FROM RECAPITI GROUP BY esito"_s), (QList<QVariantList>{{0, 3}}));
    // The two rounds of error and question fill places 0 to 3, so the closing box is at 4.
    if (continua)
        QCOMPARE(m_interazione->titoliETesti().at(4),
                 u"Invio | Operazione di invio completato. Invio effettuato a n. 0 "
                 u"email.\nNon inviati: 3. Dettagli in File → Esito invii."_s);

    // Repaired: the right password, or the server back on its port.
    if (passwordErrata)
        m_archivio->scrivi(u"PSW"_s, Codifica(u"segreta"_s));
    else
        QVERIFY(m_server->start({u"--auth"_s, u"lista@esempio.it:segreta"_s}, porta));
    m_interazione->azzera();
    if (continua) {
        quandoModale(u"FrmEsitoInvii"_s, [this](QWidget* d) { clic(d, "cmdReinvia"); });
        attiva("mnEsito");
    } else {
        m_interazione->rispondiScelta(0); // Riprendi
        inviaDallArchivio();
    }
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    QStringList ricevuti;
    for (const ServerSmtp::Messaggio& m : m_server->messaggi())
        ricevuti << m.destinatari;
    ricevuti.sort();
    // Nothing had arrived before the repair, so equality with the full list also shows that nobody
    // was served twice.
    QCOMPARE(ricevuti, tutti);
    // Looked for anywhere in the record, since its place depends on the route: taking up the send
    // puts a question before it, the resend does not.
    QVERIFY(m_interazione->titoliETesti().contains(
        u"Invio | Operazione di invio completato. Invio effettuato a n. 3 email."_s));
    QCOMPARE(m_db->inviato(id), 1);
}

// With IMAPDOPO set, the incoming mail is read alone that many minutes after a send (a minute lasts 100 ms on
// this window's clock): the bounce of the send disables its address, the list and the log say so; a wrong
// password is a line of the log and changes nothing.
void TestInvioDaMain::postaInArrivoDopoLInvio()
{
    DovecotProva dovecot;
    QVERIFY(dovecot.avvia());
    // Set before the first connection, so that the test server's certificate is checked against
    // its own authority.
    qputenv("SSL_CERT_FILE", dovecot.autorita().toUtf8());
    dovecot.aggiungi(u"lista"_s, u"INBOX"_s,
                     "From: MAILER-DAEMON@mx.x.it\r\nTo: lista@esempio.it\r\nSubject: Undelivered Mail\r\n"
                     "Message-ID: <r1@mx.x.it>\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/report; report-type=delivery-status; boundary=B\r\n\r\n"
                     "--B\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.x.it\r\n\r\n"
                     "Final-Recipient: rfc822; a@x.it\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n--B--\r\n");
    CampiImap campi;
    campi.imap.server = dovecot.imaps();
    campi.imap.utente = u"lista"_s;
    campi.imap.password = DovecotProva::Password;
    campi.minutiDopoInvio = 1;
    QVERIFY(!SalvaCampiImap(*m_archivio, campi));
    Contesto contesto = ContestoProva(*m_db, *m_interazione);
    // At 600 times the normal speed a minute of 60000 ms passes in 100. The date starts from a
    // fixed value, so the log line can be compared with its time in it.
    contesto.orologio = Orologio([] { return AdessoProva; }, 600);
    // The clock enters with the context at construction, so the window made by init() has to be
    // replaced. The interaction's pointer and the short interval belonged to the old one and are
    // set again.
    m_finestra = std::make_unique<FrmMainProva>(std::move(contesto), ImpostazioniPosta{});
    m_interazione->principale = m_finestra.get();
    m_finestra->invio().setIntervallo(10);
    iscritti({u"a@x.it"_s, u"b@x.it"_s});
    messaggio();
    inviaDallArchivio();
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);

    const QString fatto = u"03/12/2026 09:05:07 Elaborazione automatica della posta in arrivo: Messaggi letti: 1, "
                          u"elaborati: 1, già elaborati: 0, lasciati com'erano: 0."_s;
    // A second wait, because the end of the send only starts the count of minutes; the mail is
    // read later, on a timer.
    QTRY_VERIFY_WITH_TIMEOUT(m_db->logInvio().contains(fatto), Attesa);
    QCOMPARE(m_db->sql(u"SELECT email FROM UTENTI WHERE abilitato = 1"_s), QList<QVariantList>{{u"b@x.it"_s}});
    // The list has lost the disabled address without a call to Carica() from the test.
    QCOMPARE(m_finestra->findChild<ListaEmail*>()->righe(), 1);
    QCOMPARE(dovecot.messaggi(u"lista"_s, u"Nembrola/Elaborati"_s).size(), 1);

    campi.imap.password = u"sbagliata"_s;
    QVERIFY(!SalvaCampiImap(*m_archivio, campi));
    // finito() is no use here, as the record still ends with the question of the first send. The
    // wait is for a log line that only the refused login can write.
    inviaDallArchivio();
    QTRY_VERIFY_WITH_TIMEOUT(m_db->logInvio().contains(u"Elaborazione automatica della posta in arrivo non riuscita. "
                                                       u"Errore 10201: Il server IMAP 127.0.0.1 ha rifiutato"_s),
                             Attesa);
    // The one row is from the first reading; the failed one added none.
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM POSTA"_s)[0][0].toInt(), 1);
}

// Every configuration of server and login, one group or many, a connection closed in the middle: through the
// window, as through the command line.
void TestInvioDaMain::matrice()
{
    QFETCH(QString, tls);
    QFETCH(QString, schema);
    QFETCH(bool, accesso);
    QFETCH(int, numero);
    QFETCH(int, gruppo);
    QFETCH(QString, limite);
    QFETCH(bool, pipelining);
    // The certificate is made at the first row that uses TLS and kept by the test object, so later
    // rows find the file and reuse it.
    if (!tls.isEmpty() && !QFileInfo::exists(m_certificato.certificato()))
        QVERIFY(m_certificato.crea());
    qputenv("SSL_CERT_FILE", m_certificato.certificato().toUtf8());
    m_server = std::make_unique<ServerSmtp>();
    QVERIFY(m_server->start(MatriceInvio::opzioniServer(tls, accesso, limite, pipelining, m_certificato.certificato(),
                                                        m_certificato.chiave())));
    // The schema goes in front of the server's address, and an empty user name turns login off for
    // the rows without it.
    impostazioni(schema + m_server->indirizzo(), QString::number(2000 + gruppo),
                 accesso ? MatriceInvio::Mittente : QString());
    iscritti(MatriceInvio::indirizzi(numero));
    const int id = messaggio();
    inviaDallArchivio();
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    // Removed as soon as the send is over, so that later tests do not inherit this authority.
    qunsetenv("SSL_CERT_FILE");
    QCOMPARE(m_interazione->titoliETesti().first(),
             u"Invio | Operazione di invio completato. Invio effettuato a n. "_s + QString::number(numero) +
                 u" email."_s);
    MatriceInvio::verifica(*m_server, m_db->percorso, numero, gruppo, accesso, limite, pipelining);
    QCOMPARE(m_db->inviato(id), 1);
}

void TestInvioDaMain::annullaUnAttesaConIVeriMessaggi_data()
{
    QTest::addColumn<QStringList>("opzioniServer");
    QTest::addColumn<QString>("limite");
    QTest::addColumn<QString>("avviso");
    QTest::newRow("il server rinvia") << QStringList{u"--rinvia-messaggi"_s, u"100"_s} << QString()
                                      << u"Il server limita gli invii"_s;
    QTest::newRow("limite al minuto") << QStringList() << u"1"_s
                                      << u"Raggiunto un limite di invii del fornitore di posta"_s;
}

// Annulla while the send waits, with the real message boxes: the window of the wait goes, the box of the cancel
// comes up over the main window and closes, and the program goes on.
void TestInvioDaMain::annullaUnAttesaConIVeriMessaggi()
{
    QFETCH(QStringList, opzioniServer);
    QFETCH(QString, limite);
    QFETCH(QString, avviso);
    m_server = std::make_unique<ServerSmtp>();
    QVERIFY(m_server->start(opzioniServer));
    impostazioni(m_server->indirizzo());
    // This row makes the send wait by its own count, with a server that puts nothing off; the
    // other row leaves MAXMINUTO alone and lets the server cause the wait.
    if (!limite.isEmpty())
        m_archivio->scrivi(u"MAXMINUTO"_s, limite);
    iscritti({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s});
    const int id = messaggio();

    InterazioneVera vera;
    // Replaces the window made by init(), whose boxes are scripted. The new one starts with
    // neither the short interval nor the subscribers added above, hence the calls that follow.
    m_finestra = std::make_unique<FrmMainProva>(ContestoProva(*m_db, vera), ImpostazioniPosta{});
    m_finestra->invio().setIntervallo(10);
    m_finestra->show();
    m_finestra->Carica();
    // Called directly and not through the menu, so the boxes of the cancel are the only ones. The
    // question before a send to all would be closed with Esc, which answers No.
    m_finestra->invio().ProceduraInvio(id);
    QTRY_VERIFY_WITH_TIMEOUT(m_finestra->invio().InAttesa(), Attesa);
    QVERIFY(attesa()->findChild<QLabel*>(u"lblAvviso"_s)->text().startsWith(avviso));
    // As for a user, who clicks in it: the progress window is the active one when its Annulla is pressed.
    attesa()->activateWindow();
    // Activation is granted by the window system at a later moment, so the click has to wait for
    // it.
    QVERIFY(QTest::qWaitForWindowActive(attesa()));
    premiAnnulla();
    // The real boxes are noted in vera, which finito() does not look at, so the end is told by
    // their number: the cancel and the question about the log.
    QTRY_VERIFY_WITH_TIMEOUT(vera.titoliETesti.size() == 2, Attesa);
    QVERIFY2(vera.titoliETesti.first().startsWith(u"Annullamento | Operazione di invio annullato."_s),
             qPrintable(vera.titoliETesti.first()));
    QCOMPARE(vera.titoliETesti.last(), DomandaLog);
    QTRY_VERIFY(!attesa());
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY(m_finestra->isEnabled());
    QCOMPARE(m_db->sql(u"SELECT stato FROM INVII"_s), QList<QVariantList>{{u"annullato"_s}});
    QCOMPARE(m_db->inviato(id), 0);
    // Alive and well: the window still answers.
    m_finestra->Carica();
    QCOMPARE(m_finestra->findChild<ListaEmail*>()->righe(), 4);
    // The window was built on the local vera and must go before it leaves scope; cleanup() would
    // come too late.
    m_finestra.reset();
}

// Another program changes the settings file and the database while the window is open: the next send goes to
// the new server, the settings dialog shows the new value, and the list shows the new subscriber.
void TestInvioDaMain::modificheDaUnAltroProgramma()
{
    iscritti({u"a@x.it"_s});
    m_finestra->show();
    const int id = messaggio();
    inviaDallArchivio();
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    QCOMPARE(m_server->messaggi().size(), 1);

    // The first server keeps running beside this one, so mail sent to the old address would be
    // seen there and not lost.
    ServerSmtp nuovo;
    QVERIFY(nuovo.start());
    const auto altroProgramma = [this](const QStringList& comando) {
        QProcess cli;
        // The command line gets the window's own data folder and settings file, so two processes
        // work on the same files.
        cli.start(QStringLiteral(NEMBROLA_CLI),
                  QStringList{u"--data-dir"_s, m_db->cartella(), u"--settings"_s, m_db->file(u"impostazioni.ini"_s)} +
                      comando);
        // False when the program is not done within 30 seconds or ends with an error. The wait
        // blocks this process, so the window can react only when the test returns to the event
        // loop.
        return cli.waitForFinished(30000) && cli.exitCode() == 0;
    };
    QVERIFY(altroProgramma({u"settings"_s, u"set"_s, u"STMP"_s, nuovo.indirizzo()}));
    QVERIFY(altroProgramma({u"add"_s, u"nuovo@x.it"_s}));
    auto* lista = m_finestra->findChild<ListaEmail*>();
    // Selected before the event loop runs again, so the refresh still to come has a selection to
    // keep.
    QVERIFY(lista->SelezionaEmail(u"a@x.it"_s));
    // The list follows on its own, keeping the selected address.
    QTRY_COMPARE_WITH_TIMEOUT(lista->righe(), 2, Attesa);
    QCOMPARE(lista->EmailSelezionata(), u"a@x.it"_s);
    QVERIFY(m_finestra->findChild<QLabel*>(u"lblTotale"_s)->text().contains(u'2'));

    QString mostrato;
    // The lambda writes to a local, which is allowed because attiva() returns only after the
    // dialog has closed. Rejecting it leaves the settings as the other program wrote them.
    quandoModale(u"FrmSetup"_s, [&mostrato](QWidget* d) {
        mostrato = d->findChild<QLineEdit*>(u"txtSTMP"_s)->text();
        static_cast<QDialog*>(d)->reject();
    });
    attiva("mnsetup");
    QCOMPARE(mostrato, nuovo.indirizzo());

    m_interazione->azzera();
    inviaDallArchivio();
    QTRY_VERIFY_WITH_TIMEOUT(finito(), Attesa);
    // Still the one message of the first send: nothing more went to the old address.
    QCOMPARE(m_server->messaggi().size(), 1);
    QCOMPARE(nuovo.messaggi().size(), 1);
    QCOMPARE(nuovo.messaggi()[0].destinatari, QStringList({u"a@x.it"_s, u"nuovo@x.it"_s}));
    QCOMPARE(m_db->inviato(id), 1);
}

QTEST_MAIN(TestInvioDaMain)
#include "test_app_invio.moc"
