/*
 * Runs the main window's subscriber commands against a real database file and checks three things
 * after each: the stored rows, the list on screen and the requests recorded by the scripted
 * interaction. A test first fills the database, then calls apri(), then sets up what the user will
 * do with suDialogo(), rispondi() or rispondiFile(), and only then triggers the menu item. The
 * order matters because a command that opens a modal dialog blocks inside it: meanwhile the timer
 * set up in init() finds the dialog, works it and records what it saw in m_vista or
 * m_anteprimeMostrate.
 */
#include "app/frmmain.h"
#include "settings/impostazioni.h"
#include "subscribers/frmanteprima.h"
#include "subscribers/frmemail.h"
#include "subscribers/listaemail.h"

#include "contestoprova.h"
#include "databaseprova.h"
#include "interazionescriptata.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Where each open-file dialog was asked to start.
QStringList cartelleRichieste(const InterazioneScriptata& interazione)
{
    // Cancelled requests are included, in the order they were made, so the position in the list
    // tells which run of the command asked.
    QStringList cartelle;
    for (const auto& r : interazione.richieste()) {
        if (r.tipo == InterazioneScriptata::Tipo::ApriFile)
            cartelle << r.cartella;
    }
    return cartelle;
}

// What the test saw of an address dialog while the command was waiting on it.
struct VistaDialogo
{
    // Also set when a dialog appears that no test action was waiting for, so a test can prove that
    // no dialog came up.
    bool aperto = false;
    QString classe;
    QString titolo;
    QString testo; // txtEmail when the dialog came up
    // True when the dialog refused the input: an accepted OK hides it.
    bool apertoDopoOk = false;
    // Shows whether a refusal left the typed text in place for correction.
    QString testoDopoOk;
};

} // namespace

// The subscriber commands of the main window, run through its menu items and list, with the real
// address dialogs and a real database file.
class TestComandi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void aggiungi();
    void aggiungiEsistenteAltreMaiuscole();
    void aggiungiRifiutato();
    void aggiungiAnnullato();
    void modifica_data();
    void modifica();
    void modificaConDoppioClic();
    void modificaIndirizzoAltrui();
    void modificaIndirizzoSparito();
    void senzaSelezione_data();
    void senzaSelezione();
    void abilitaDisabilita_data();
    void abilitaDisabilita();
    void cancella_data();
    void cancella();
    void cancellaTutte_data();
    void cancellaTutte();
    void cancellaTutteSenzaDatabase();
    void importaAnnullato();
    void importa();
    void importaDataErrata();
    void importaSaltandoRigheNonValide();
    void importaAnnullatoNellAnteprima();
    void importaFileNonImportabile();
    void importaRicordaIlFile();
    void compattaDatabaseInUso();
    void compatta();

private:
    void apri();
    // Looked up at each call, as every test has a window of its own; valid only after apri().
    ListaEmail* lista() const { return m_finestra->findChild<ListaEmail*>(u"ListaEmail"_s); }
    QString totale() const { return m_finestra->findChild<QLabel*>(u"lblTotale"_s)->text(); }
    QStringList colonna(int c) const;
    // Returns only when the command has finished, its modal dialogs included, so the results can
    // be checked on the next line.
    void attiva(const char* voce) { m_finestra->findChild<QAction*>(QString::fromLatin1(voce))->trigger(); }
    void spuntaDisabilitati()
    {
        QTest::mouseClick(m_finestra->findChild<QCheckBox*>(u"chkDisabilitati"_s), Qt::LeftButton);
    }
    // The next address dialog the command opens: record it, type `testo` and press OK; when the dialog
    // stays open after OK, record that and close it with Annulla. A null `testo` presses Annulla at once.
    void suDialogo(const QString& testo);
    // The stored rows as email | dominio | abilitato, by address.
    QStringList righe() const;
    // Writes the file through m_db's own path function and returns the full path, ready for
    // rispondiFile().
    QString scriviFile(const QString& nome, const QByteArray& contenuto) const;

    std::unique_ptr<DatabaseProva> m_db;
    std::unique_ptr<InterazioneScriptata> m_interazione;
    std::unique_ptr<FrmMain> m_finestra;
    // Lives as long as the test object, not as long as one test; hence the stop and disconnect in
    // cleanup().
    QTimer m_pilota;
    // What to do with the next address dialog; null when none is expected. It is used up by one
    // dialog.
    std::function<void(FrmIndirizzo*)> m_azione;
    VistaDialogo m_vista;
    QString m_pulsanteAnteprima;     // the button pressed in the next import preview
    QStringList m_anteprimeMostrate; // the lines read that each preview showed
};

void TestComandi::init()
{
    m_db = std::make_unique<DatabaseProva>();
    m_interazione = std::make_unique<InterazioneScriptata>();
    // The test object is shared by all the tests, so whatever an earlier one recorded or left
    // unused has to be cleared here.
    m_vista = {};
    m_azione = nullptr;
    m_pulsanteAnteprima = u"cmdImporta"_s;
    m_anteprimeMostrate.clear();
    // Watches for the modal dialog of a command: the command waits in exec() while this runs.
    m_pilota.setInterval(5);
    connect(&m_pilota, &QTimer::timeout, this, [this] {
        // The import's preview: the button the test chose, "Importa" when it chose none.
        if (auto* anteprima = qobject_cast<FrmAnteprima*>(QApplication::activeModalWidget())) {
            // Reading the choice also puts "cmdImporta" back, so a test's choice holds for one
            // preview and later ones in the same test are imported.
            const QString nome = std::exchange(m_pulsanteAnteprima, u"cmdImporta"_s);
            // Taken by position, not by label: the second summary row must remain the count of
            // lines read, or every check on m_anteprimeMostrate changes its meaning.
            m_anteprimeMostrate << anteprima->findChild<QTableWidget*>(u"tblRiepilogo"_s)->item(1, 1)->text();
            QTest::mouseClick(anteprima->findChild<QPushButton*>(nome), Qt::LeftButton);
            return;
        }
        // The cast to the common base catches both the add and the edit dialog; m_vista.classe
        // tells them apart.
        auto* dialogo = qobject_cast<FrmIndirizzo*>(QApplication::activeModalWidget());
        if (!dialogo)
            return;
        // Without this way out an unexpected dialog would keep the command waiting in exec() and
        // the test would hang instead of failing.
        if (!m_azione) {
            dialogo->reject(); // not expected: leave it, the test checks m_vista
            m_vista.aperto = true;
            return;
        }
        // Taken out before it runs, so it serves one dialog only; a second dialog in the same test
        // would meet the null case above.
        auto azione = std::exchange(m_azione, nullptr);
        azione(dialogo);
    });
    m_pilota.start();
}

void TestComandi::cleanup()
{
    m_pilota.stop();
    // init() connects the same timer again for the next test; without this, the handlers would
    // pile up and one tick would run several of them.
    m_pilota.disconnect();
    QVERIFY(!QApplication::activeModalWidget());
    // Every command gives the normal pointer back, on success and on error.
    QCOMPARE(m_interazione->cursoriOccupati(), 0);
    // The window was built on a context made from the other two objects, so it is destroyed before
    // them.
    m_finestra.reset();
    m_interazione.reset();
    m_db.reset();
}

void TestComandi::apri()
{
    m_finestra = std::make_unique<FrmMain>(ContestoProva(*m_db, *m_interazione), ImpostazioniPosta{});
    // Called before the window is shown; the tests expect the list to be filled from the database
    // as soon as apri() returns, so rows must be added before it.
    m_finestra->Carica();
    m_finestra->resize(900, 600);
    m_finestra->show();
    m_finestra->activateWindow();
    // A shortcut such as F4 reaches its menu item only in an active window, so being merely
    // visible is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(m_finestra.get()));
}

// Reads the list's model, so rows scrolled out of sight count too. The tests use column 0 for the
// address, 2 for the date and 3 for the status.
QStringList TestComandi::colonna(int c) const
{
    QStringList testi;
    for (int r = 0; r < lista()->righe(); ++r)
        testi << lista()->modello().testo(r, c);
    return testi;
}

void TestComandi::suDialogo(const QString& testo)
{
    // Nothing happens yet: the action is stored and runs later from the timer. `testo` is captured
    // by value because the caller's string may be gone by then.
    m_azione = [this, testo](FrmIndirizzo* d) {
        auto* txtEmail = d->findChild<QLineEdit*>(u"txtEmail"_s);
        m_vista.aperto = true;
        // The meta-object belongs to the object's real class, so this gives FrmAddEmail or
        // FrmEditEmail although the pointer is to their base.
        m_vista.classe = QString::fromLatin1(d->metaObject()->className());
        m_vista.titolo = d->windowTitle();
        m_vista.testo = txtEmail->text();
        auto* annulla = d->findChild<QPushButton*>(u"CancelButton"_s);
        // Null and empty differ here: QString() cancels, while an empty but non-null text would
        // clear the field and press OK.
        if (testo.isNull()) {
            QTest::mouseClick(annulla, Qt::LeftButton);
            return;
        }
        // The edit dialog opens with the address already in the field; selecting it makes the
        // typed text replace it instead of being added to it.
        txtEmail->selectAll();
        QTest::keyClicks(txtEmail, testo);
        QTest::mouseClick(d->findChild<QPushButton*>(u"OKButton"_s), Qt::LeftButton);
        // The action runs inside the dialog's exec(), so the dialog still exists after an accepted
        // OK, only hidden, and can be read.
        m_vista.apertoDopoOk = d->isVisible();
        m_vista.testoDopoOk = txtEmail->text();
        if (d->isVisible())
            QTest::mouseClick(annulla, Qt::LeftButton);
    };
}

QStringList TestComandi::righe() const
{
    QStringList testi;
    const auto tabella = m_db->sql(u"SELECT email, dominio, abilitato FROM UTENTI ORDER BY email COLLATE NOCASE"_s);
    for (const QVariantList& r : tabella)
        testi << r.value(0).toString() + u" | "_s + r.value(1).toString() + u" | "_s + r.value(2).toString();
    return testi;
}

QString TestComandi::scriviFile(const QString& nome, const QByteArray& contenuto) const
{
    const QString file = m_db->file(nome);
    DatabaseProva::Scrivi(file, contenuto);
    return file;
}

void TestComandi::aggiungi()
{
    m_db->aggiungi({{u"b@x.it"_s}, {u"d@x.it"_s}});
    apri();
    suDialogo(u"  c@y.it "_s);
    attiva("mnIns");
    QVERIFY(m_vista.aperto);
    QCOMPARE(m_vista.classe, u"FrmAddEmail"_s);
    QCOMPARE(m_vista.titolo, u"Aggiungi Email"_s);
    QCOMPARE(m_vista.testo, QString());
    QVERIFY(!m_vista.apertoDopoOk);
    QVERIFY(m_interazione->richieste().isEmpty());
    QCOMPARE(colonna(0), QStringList({u"b@x.it"_s, u"c@y.it"_s, u"d@x.it"_s}));
    QCOMPARE(totale(), u"Totale iscritti: 3"_s);
    QCOMPARE(m_finestra->EmailSelezionata(), u"c@y.it"_s);
}

void TestComandi::aggiungiEsistenteAltreMaiuscole()
{
    // The fields are address, date and enabled flag: the second subscriber has an old date and is
    // disabled, so the add has both to change.
    m_db->aggiungi({{u"a@x.it"_s}, {u"Mario@X.it"_s, u"2001-01-01 00:00:00"_s, 0}});
    apri();
    QCOMPARE(colonna(0), QStringList({u"a@x.it"_s})); // disabled, so hidden
    suDialogo(u"MARIO@x.IT"_s);
    attiva("mnIns");
    QVERIFY(!m_vista.apertoDopoOk);
    // Adding a known address in other capitals updates its row instead of making a second one: the
    // address keeps its stored form, the domain takes the typed one (x.IT) and the flag goes from
    // 0 to 1.
    QCOMPARE(righe(), QStringList({u"a@x.it | x.it | 1"_s, u"Mario@X.it | x.IT | 1"_s}));
    QCOMPARE(colonna(0), QStringList({u"a@x.it"_s, u"Mario@X.it"_s}));
    QCOMPARE(lista()->modello().testo(1, 2), AdessoProva.date().toString(u"yyyy-MM-dd"_s));
    QCOMPARE(lista()->modello().testo(1, 3), u"ABILITATO"_s);
    QCOMPARE(m_finestra->EmailSelezionata(), u"Mario@X.it"_s);
}

void TestComandi::aggiungiRifiutato()
{
    m_db->aggiungi({{u"a@x.it"_s}});
    apri();
    // Two addresses in one field are refused as a whole; neither is added.
    suDialogo(u"b@x.it;c@x.it"_s);
    attiva("mnIns");
    QVERIFY(m_vista.apertoDopoOk);
    QCOMPARE(m_vista.testoDopoOk, u"b@x.it;c@x.it"_s);
    // Only the dialog's own box: cancelling afterwards adds nothing.
    QCOMPARE(m_interazione->richieste().size(), 1);
    QCOMPARE(m_interazione->ultima().titolo, u"Errore n. 9335"_s);
    QCOMPARE(m_interazione->ultima().testo, u"E' necessario inserire un e-mail valida."_s);
    QCOMPARE(righe(), QStringList({u"a@x.it | x.it | 1"_s}));
    QCOMPARE(colonna(0), QStringList({u"a@x.it"_s}));
}

void TestComandi::aggiungiAnnullato()
{
    m_db->aggiungi({{u"a@x.it"_s}, {u"b@x.it"_s}});
    apri();
    m_finestra->AggiornaLista(u"b@x.it"_s);
    suDialogo(QString());
    QTest::keyClick(m_finestra.get(), Qt::Key_F4); // the menu item's shortcut
    QVERIFY(m_vista.aperto);
    QVERIFY(m_interazione->richieste().isEmpty());
    QCOMPARE(righe().size(), 2);
    QCOMPARE(m_finestra->EmailSelezionata(), u"b@x.it"_s); // not reloaded
}

void TestComandi::modifica_data()
{
    QTest::addColumn<QString>("digitato");
    QTest::addColumn<QStringList>("attese");
    QTest::addColumn<QString>("selezionata");
    QTest::newRow("new address") << u"z@y.org"_s << QStringList{u"a@x.it | x.it | 1"_s, u"z@y.org | y.org | 1"_s}
                                 << u"z@y.org"_s;
    QTest::newRow("same text") << u"m@x.it"_s << QStringList{u"a@x.it | x.it | 1"_s, u"m@x.it | x.it | 1"_s}
                               << u"m@x.it"_s;
    // Finding its own row under the new spelling must not count as a duplicate. The spaces are
    // trimmed, and both address and domain are stored as typed.
    QTest::newRow("same address in capitals")
        << u" M@X.IT "_s << QStringList{u"a@x.it | x.it | 1"_s, u"M@X.IT | X.IT | 1"_s} << u"M@X.IT"_s;
}

void TestComandi::modifica()
{
    QFETCH(QString, digitato);
    QFETCH(QStringList, attese);
    QFETCH(QString, selezionata);
    m_db->aggiungi({{u"a@x.it"_s}, {u"m@x.it"_s}});
    apri();
    // The second row, so that the first row being selected after the refill cannot pass for a
    // restored selection.
    lista()->SelezionaEmail(u"m@x.it"_s);
    suDialogo(digitato);
    attiva("mnmodifica");
    QCOMPARE(m_vista.classe, u"FrmEditEmail"_s);
    QCOMPARE(m_vista.titolo, u"Edit Email"_s);
    QCOMPARE(m_vista.testo, u"m@x.it"_s);
    QVERIFY(!m_vista.apertoDopoOk);
    QVERIFY(m_interazione->richieste().isEmpty());
    QCOMPARE(righe(), attese);
    // The edited address is reselected, not the row the fill added first.
    QCOMPARE(m_finestra->EmailSelezionata(), selezionata);
}

void TestComandi::modificaConDoppioClic()
{
    m_db->aggiungi({{u"a@x.it"_s}, {u"b@x.it"_s}, {u"c@x.it"_s}});
    apri();
    suDialogo(u"bb@x.it"_s);
    // visualRect() is in viewport coordinates, which is why the mouse events go to viewport() and
    // not to the list itself.
    const QRect riga = lista()->visualRect(lista()->model()->index(1, 0));
    QTest::mouseClick(lista()->viewport(), Qt::LeftButton, {}, riga.center());
    QTest::mouseDClick(lista()->viewport(), Qt::LeftButton, {}, riga.center());
    QCOMPARE(m_vista.classe, u"FrmEditEmail"_s);
    QCOMPARE(m_vista.testo, u"b@x.it"_s);
    QCOMPARE(colonna(0), QStringList({u"a@x.it"_s, u"bb@x.it"_s, u"c@x.it"_s}));
    QCOMPARE(m_finestra->EmailSelezionata(), u"bb@x.it"_s);
}

void TestComandi::modificaIndirizzoAltrui()
{
    m_db->aggiungi({{u"a@x.it"_s}, {u"b@x.it"_s}});
    apri();
    lista()->SelezionaEmail(u"b@x.it"_s);
    suDialogo(u"A@X.IT"_s);
    m_finestra->EditNominativo();
    QVERIFY(m_vista.apertoDopoOk);
    QCOMPARE(m_vista.testoDopoOk, u"A@X.IT"_s);
    QCOMPARE(m_interazione->richieste().size(), 1);
    QCOMPARE(m_interazione->ultima().titolo, u"Errore n. 4543"_s);
    QCOMPARE(m_interazione->ultima().testo, u"EMail già presente. Modifica non effettuata."_s);
    QCOMPARE(m_interazione->ultima().icona, Icona::Errore);
    QCOMPARE(righe(), QStringList({u"a@x.it | x.it | 1"_s, u"b@x.it | x.it | 1"_s}));
    QCOMPARE(m_finestra->EmailSelezionata(), u"b@x.it"_s);
}

void TestComandi::modificaIndirizzoSparito()
{
    m_db->aggiungi({{u"a@x.it"_s}, {u"b@x.it"_s}});
    apri();
    lista()->SelezionaEmail(u"b@x.it"_s);
    // Changes the database without the window knowing, so the list still offers a row that no
    // longer exists; the command has to look it up again before opening the dialog.
    m_db->sql(u"DELETE FROM UTENTI WHERE email = 'b@x.it'"_s); // another program
    attiva("mnmodifica");
    QVERIFY(!m_vista.aperto); // the dialog is not shown
    QCOMPARE(m_interazione->richieste().size(), 1);
    // The same number as in modificaIndirizzoAltrui but another title: "Errore: 4543" comes from
    // the command itself, "Errore n. 4543" appears while the dialog is open.
    QCOMPARE(m_interazione->ultima().titolo, u"Errore: 4543"_s);
    QCOMPARE(m_interazione->ultima().testo, u"Nominativo non trovato. Potrebbe essere stato cancellato."_s);
    QCOMPARE(m_interazione->ultima().icona, Icona::Errore);
    QCOMPARE(colonna(0), QStringList({u"a@x.it"_s, u"b@x.it"_s})); // stale until the next fill
}

void TestComandi::senzaSelezione_data()
{
    QTest::addColumn<QByteArray>("voce");
    QTest::addColumn<bool>("vuota"); // an empty list, or rows with none selected
    // Three commands with two states each give six cases.
    for (const char* voce : {"mnmodifica", "mnAbilita", "mnDelete"}) {
        QTest::addRow("%s, empty list", voce) << QByteArray(voce) << true;
        QTest::addRow("%s, nothing selected", voce) << QByteArray(voce) << false;
    }
}

void TestComandi::senzaSelezione()
{
    QFETCH(QByteArray, voce);
    QFETCH(bool, vuota);
    if (!vuota)
        m_db->aggiungi({{u"a@x.it"_s}, {u"b@x.it"_s}});
    apri();
    lista()->clearSelection();
    QCOMPARE(m_finestra->EmailSelezionata(), QString());
    // A ready "yes" makes the test stricter: if a command did ask for confirmation, it would go
    // ahead and the row counts below would show it.
    m_interazione->rispondi(Risposta::Si);
    attiva(voce.constData());
    QVERIFY(!m_vista.aperto);
    QVERIFY(m_interazione->richieste().isEmpty());
    QCOMPARE(righe().size(), vuota ? 0 : 2);
    if (!vuota)
        QCOMPARE(m_db->sql(u"SELECT count(*) FROM UTENTI WHERE abilitato = 1"_s).value(0).value(0).toInt(), 2);
}

void TestComandi::abilitaDisabilita_data()
{
    QTest::addColumn<bool>("spuntata");
    QTest::addColumn<QString>("scelta");
    QTest::addColumn<QStringList>("mostrate"); // column "Abilitato" afterwards
    QTest::addColumn<QString>("totaleAtteso");
    QTest::addColumn<QString>("flagAtteso");
    QTest::newRow("box clear: the disabled row leaves the list")
        << false << u"b@x.it"_s << QStringList{u"ABILITATO"_s, u"ABILITATO"_s} << u"Totale iscritti: 2"_s << u"0"_s;
    QTest::newRow("box ticked: the row stays, disabled")
        << true << u"b@x.it"_s << QStringList{u"ABILITATO"_s, u"DISABILITATO"_s, u"ABILITATO"_s, u"DISABILITATO"_s}
        << u"Totale iscritti: 4"_s << u"0"_s;
    QTest::newRow("box ticked: a flag of 2 becomes enabled")
        << true << u"d@x.it"_s << QStringList{u"ABILITATO"_s, u"ABILITATO"_s, u"ABILITATO"_s, u"ABILITATO"_s}
        << u"Totale iscritti: 4"_s << u"1"_s;
}

void TestComandi::abilitaDisabilita()
{
    QFETCH(bool, spuntata);
    QFETCH(QString, scelta);
    QFETCH(QString, flagAtteso);
    m_db->aggiungi({{u"a@x.it"_s}, {u"b@x.it"_s}, {u"c@x.it"_s}, {u"d@x.it"_s, {}, 2}});
    apri();
    if (spuntata)
        spuntaDisabilitati();
    lista()->SelezionaEmail(scelta);
    attiva("mnAbilita");
    QVERIFY(m_interazione->richieste().isEmpty()); // no confirmation
    // QTEST compares with the data column of that name, so "mostrate" and "totaleAtteso" need no
    // QFETCH.
    QTEST(colonna(3), "mostrate");
    QTEST(totale(), "totaleAtteso");
    QCOMPARE(
        m_db->sql(u"SELECT abilitato FROM UTENTI WHERE email = '"_s + scelta + u"'"_s).value(0).value(0).toString(),
        flagAtteso);
    // The selection is not restored: the row the fill added first is selected.
    QCOMPARE(m_finestra->EmailSelezionata(), u"a@x.it"_s);
}

void TestComandi::cancella_data()
{
    // The answer travels as an int and is turned back into a Risposta where it is used.
    QTest::addColumn<int>("risposta");
    QTest::addColumn<QStringList>("restanti");
    QTest::newRow("No") << int(Risposta::No) << QStringList{u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s};
    QTest::newRow("Si") << int(Risposta::Si) << QStringList{u"a@x.it"_s, u"c@x.it"_s};
}

void TestComandi::cancella()
{
    QFETCH(int, risposta);
    QFETCH(QStringList, restanti);
    m_db->aggiungi({{u"a@x.it"_s}, {u"b@x.it"_s}, {u"c@x.it"_s}});
    apri();
    lista()->SelezionaEmail(u"b@x.it"_s);
    m_interazione->rispondi(Risposta(risposta));
    attiva("mnDelete");
    QCOMPARE(m_interazione->richieste().size(), 1);
    const auto domanda = m_interazione->ultima();
    QCOMPARE(domanda.testo, u"Si desidera cancellare l'email b@x.it ?"_s);
    QCOMPARE(domanda.titolo, u"Cancellazione"_s);
    QCOMPARE(domanda.icona, Icona::Domanda);
    QCOMPARE(domanda.pulsanti, Pulsanti::SiNo);
    QCOMPARE(colonna(0), restanti);
    QCOMPARE(righe().size(), restanti.size());
    QCOMPARE(totale(), u"Totale iscritti: "_s + QString::number(restanti.size()));
    QCOMPARE(m_finestra->EmailSelezionata(), Risposta(risposta) == Risposta::Si ? u"a@x.it"_s : u"b@x.it"_s);
}

void TestComandi::cancellaTutte_data()
{
    QTest::addColumn<int>("risposta");
    QTest::addColumn<bool>("giaVuota"); // another program emptied the table after the last fill
    QTest::addColumn<QString>("esito"); // empty: no outcome box
    // The count covers stored rows, not visible ones: two enabled and three disabled give 5,
    // although the total on screen was 2.
    QTest::newRow("five stored, three hidden") << int(Risposta::Si) << false << u"E-Mail cancellate: 5"_s;
    // The number comes from what the deletion really removed, not from the list, which still shows
    // two rows at that point.
    QTest::newRow("emptied meanwhile") << int(Risposta::Si) << true << u"E-Mail cancellate: 0"_s;
    QTest::newRow("No") << int(Risposta::No) << false << QString();
}

void TestComandi::cancellaTutte()
{
    QFETCH(int, risposta);
    QFETCH(bool, giaVuota);
    QFETCH(QString, esito);
    m_db->aggiungi({{u"a@x.it"_s}, {u"b@x.it"_s, {}, 0}, {u"c@x.it"_s, {}, 0}, {u"d@x.it"_s}, {u"e@x.it"_s, {}, 0}});
    apri();
    QCOMPARE(totale(), u"Totale iscritti: 2"_s);
    if (giaVuota)
        m_db->sql(u"DELETE FROM UTENTI"_s);
    m_interazione->rispondi(Risposta(risposta));
    attiva("mnCancella");
    const auto richieste = m_interazione->richieste();
    QCOMPARE(richieste.first().testo, u"Attenzione! Procedendo come richiesto verranno cancellate tutte le email in "
                                      u"archivio. Si desidera procedere?"_s);
    QCOMPARE(richieste.first().titolo, u"Attenzione"_s);
    QCOMPARE(richieste.first().icona, Icona::Domanda);
    QCOMPARE(richieste.first().pulsanti, Pulsanti::SiNo);
    // A "No" must end the command after the question: one request, five rows still stored and two
    // still listed.
    if (esito.isEmpty()) {
        QCOMPARE(richieste.size(), 1);
        QCOMPARE(righe().size(), 5);
        QCOMPARE(lista()->righe(), 2);
        return;
    }
    QCOMPARE(richieste.size(), 2);
    QCOMPARE(richieste.last().testo, esito);
    QCOMPARE(richieste.last().titolo, u"Cancellazione"_s);
    QCOMPARE(richieste.last().icona, Icona::Informazione);
    QCOMPARE(righe(), QStringList());
    QCOMPARE(lista()->righe(), 0);
    QCOMPARE(totale(), u"Totale iscritti: 0"_s);
}

void TestComandi::cancellaTutteSenzaDatabase()
{
    m_db->aggiungi({{u"a@x.it"_s}});
    apri();
    // The window is already filled, so the command starts normally and fails only when it turns to
    // the file.
    QFile::remove(m_db->percorso);
    m_interazione->rispondi(Risposta::Si);
    attiva("mnCancella");
    // The confirmation question and the error box; the outcome message must not appear.
    QCOMPARE(m_interazione->richieste().size(), 2);
    QVERIFY(m_interazione->ultima().titolo.startsWith(u"Errore: "_s));
    QCOMPARE(m_interazione->ultima().icona, Icona::Errore);
    QCOMPARE(colonna(0), QStringList({u"a@x.it"_s})); // not reloaded
    // Opening a missing SQLite file can create an empty one, so this checks that the failed
    // command does not leave a blank database behind.
    QVERIFY(!QFile::exists(m_db->percorso));
}

void TestComandi::importaAnnullato()
{
    m_db->aggiungi({{u"a@x.it"_s}});
    apri();
    attiva("mnimporta"); // no file answered: the dialog is cancelled
    QCOMPARE(m_interazione->richieste().size(), 1);
    const auto dialogo = m_interazione->ultima();
    QCOMPARE(dialogo.tipo, InterazioneScriptata::Tipo::ApriFile);
    QCOMPARE(dialogo.titolo, u"Seleziona file da importare..."_s);
    QCOMPARE(dialogo.testo, u"File testo (*.txt);;File CSV (*.csv);;Tutti i file (*)"_s);
    // "Tutti i file" lists every file, those without a dot in the name too.
    const QString tutti = dialogo.testo.section(u";;"_s, -1);
    // From "Tutti i file (*)" the part after the bracket is "*)", and dropping the last character
    // leaves "*". A pattern such as "*.*" would fail on "indirizzi" and "LEGGIMI", which have no
    // dot.
    const QString modello = tutti.section(u'(', 1).chopped(1);
    for (const QString& nome : {u"indirizzi"_s, u"lista.txt"_s, u"LEGGIMI"_s})
        QVERIFY2(QRegularExpression::fromWildcard(modello).match(nome).hasMatch(), qPrintable(nome));
    QCOMPARE(cartelleRichieste(*m_interazione), QStringList({QString()}));
    QCOMPARE(colonna(0), QStringList({u"a@x.it"_s}));
}

void TestComandi::importa()
{
    m_db->aggiungi({{u"a@x.it"_s}, {u"B@x.it"_s}});
    apri();
    m_interazione->rispondiFile(
        scriviFile(u"iscritti.txt"_s, "NUOVO@Y.IT\t15/03/2005\t\r\nREMOVE b@x.it\t01/01/2006\t\r\nsenza tab\r\n"));
    attiva("mnimporta");
    QCOMPARE(m_anteprimeMostrate, QStringList{u"3"_s});
    // The file dialog and the final message. The preview is a real window worked by the timer, so
    // it is not among the recorded requests.
    QCOMPARE(m_interazione->richieste().size(), 2);
    QCOMPARE(m_interazione->ultima().testo, u"Importazione effettuata correttamente."_s);
    QCOMPARE(m_interazione->ultima().titolo, u"Importazione"_s);
    QCOMPARE(m_interazione->ultima().icona, Icona::Informazione);
    // The stored address keeps its capitals; the new one is stored in small letters.
    QCOMPARE(righe(), QStringList({u"a@x.it | x.it | 1"_s, u"B@x.it | x.it | 0"_s, u"nuovo@y.it | y.it | 1"_s}));
    // Refilled with the box clear: the address just disabled is gone, the new one is there.
    QCOMPARE(colonna(0), QStringList({u"a@x.it"_s, u"nuovo@y.it"_s}));
    QCOMPARE(colonna(2), QStringList({u"2005-01-01"_s, u"2005-03-15"_s}));
    QCOMPARE(totale(), u"Totale iscritti: 2"_s);
}

void TestComandi::importaDataErrata()
{
    m_db->aggiungi({{u"a@x.it"_s}});
    apri();
    m_interazione->rispondiFile(
        scriviFile(u"iscritti.txt"_s, "buono@x.it\t01/02/2005\t\r\naltro@x.it\tnon è una data\t\r\n"));
    attiva("mnimporta");
    QCOMPARE(m_interazione->richieste().size(), 2);
    QCOMPARE(m_interazione->ultima().titolo, u"Errore: 13"_s);
    QCOMPARE(m_interazione->ultima().icona, Icona::Errore);
    QCOMPARE(righe(), QStringList({u"a@x.it | x.it | 1"_s})); // not even the good line before it
    QCOMPARE(colonna(0), QStringList({u"a@x.it"_s}));
}

void TestComandi::importaSaltandoRigheNonValide()
{
    m_db->aggiungi({{u"a@x.it"_s}});
    apri();
    m_interazione->rispondiFile(
        scriviFile(u"iscritti.txt"_s, "buono@x.it\t01/02/2005\t\r\naltro@x.it\tnon è una data\t\r\n"));
    // The same file as in importaDataErrata, with the other button: the bad date now costs only
    // its own line.
    m_pulsanteAnteprima = u"cmdImportaSaltando"_s;
    attiva("mnimporta");
    QCOMPARE(m_interazione->ultima().testo, u"Importazione effettuata correttamente."_s);
    QCOMPARE(righe(), QStringList({u"a@x.it | x.it | 1"_s, u"buono@x.it | x.it | 1"_s}));
    QCOMPARE(colonna(0), QStringList({u"a@x.it"_s, u"buono@x.it"_s}));
}

void TestComandi::importaAnnullatoNellAnteprima()
{
    m_db->aggiungi({{u"a@x.it"_s}});
    apri();
    // Read after apri(), so that the comparison covers only the command and not whatever opening
    // the window does to the file.
    const QByteArray prima = DatabaseProva::Contenuto(m_db->percorso);
    m_interazione->rispondiFile(scriviFile(u"iscritti.txt"_s, "nuovo@x.it\t01/02/2005\t\r\n"));
    m_pulsanteAnteprima = u"cmdAnnulla"_s;
    attiva("mnimporta");
    QCOMPARE(m_anteprimeMostrate, QStringList{u"1"_s});
    QCOMPARE(m_interazione->richieste().size(), 1); // the file dialog only: no message
    QCOMPARE(DatabaseProva::Contenuto(m_db->percorso), prima);
    QCOMPARE(colonna(0), QStringList({u"a@x.it"_s}));
}

void TestComandi::importaFileNonImportabile()
{
    apri();
    // The literal is split because a hex escape takes in every hex digit after it, and the E of
    // "ELF" is one. The _ba suffix applies to the joined literal and keeps the zero bytes, at
    // which a plain C string would end.
    m_interazione->rispondiFile(scriviFile(u"binario.dat"_s, "\x7F"
                                                             "ELF\0\0\0a@x.it\t\n"_ba));
    attiva("mnimporta");
    QCOMPARE(m_anteprimeMostrate, QStringList()); // refused before any preview
    QCOMPARE(m_interazione->ultima().titolo, u"Errore: 321"_s);
    QCOMPARE(righe(), QStringList());
}

void TestComandi::importaRicordaIlFile()
{
    apri();
    const QString primo = scriviFile(u"primo.txt"_s, "a@x.it\t01/02/2005\t\r\n");
    m_interazione->rispondiFile(primo);
    attiva("mnimporta");
    attiva("mnimporta"); // cancelled
    m_interazione->rispondiFile(scriviFile(u"secondo.txt"_s, "b@x.it\t01/02/2005\t\r\n"));
    attiva("mnimporta");
    // No folder the first time, then the file chosen last; a cancelled dialog changes nothing.
    QCOMPARE(cartelleRichieste(*m_interazione), QStringList({QString(), primo, primo}));
    QCOMPARE(colonna(0), QStringList({u"a@x.it"_s, u"b@x.it"_s}));
    // A failed import still counts as the file chosen.
    const QString errato = scriviFile(u"errato.txt"_s, "c@x.it\tnon è una data\t\r\n");
    m_interazione->rispondiFile(errato);
    attiva("mnimporta");
    attiva("mnimporta");
    // The fourth request picked errato, whose bad date made the import fail; the fifth, cancelled,
    // still starts from errato. The starting point is the full path of the file, not just its
    // folder.
    QCOMPARE(cartelleRichieste(*m_interazione).last(), errato);
}

void TestComandi::compattaDatabaseInUso()
{
    m_db->aggiungi({{u"a@x.it"_s}});
    apri();
    const QByteArray prima = DatabaseProva::Contenuto(m_db->percorso);
    {
        // A second connection holding an exclusive lock plays the other program. The command must
        // run inside this block, while the lock is held; the end of the block closes the
        // connection before the file is read again.
        Connessione altroProgramma(m_db->percorso);
        altroProgramma.esegui("BEGIN EXCLUSIVE");
        attiva("mncompatta");
        altroProgramma.esegui("ROLLBACK");
    }
    QCOMPARE(m_interazione->richieste().size(), 1);
    const auto box = m_interazione->ultima();
    QCOMPARE(box.testo, u"Per compattare il database è necessario che nessuna applicazione utilizzi il database."_s);
    QCOMPARE(box.titolo, u"Attenzione"_s);
    QCOMPARE(box.icona, Icona::Informazione);
    QCOMPARE(DatabaseProva::Contenuto(m_db->percorso), prima);
    // The refusal must leave no working copy next to the database, and the bytes compared above
    // must be the same as before.
    QVERIFY(!QFile::exists(m_db->percorso + u".compact"_s));
}

void TestComandi::compatta()
{
    m_db->aggiungi({{u"a@x.it"_s}, {u"b@x.it"_s, {}, 0}, {u"c@x.it"_s}});
    // Deleting a row leaves unused room in an SQLite file, so there is something to compact.
    m_db->sql(u"DELETE FROM UTENTI WHERE email = 'c@x.it'"_s);
    apri();
    attiva("mncompatta");
    QCOMPARE(m_interazione->richieste().size(), 1);
    QCOMPARE(m_interazione->ultima().testo, u"Compattazione effettuata con successo."_s);
    QCOMPARE(m_interazione->ultima().titolo, u"Compattazione"_s);
    QCOMPARE(m_interazione->ultima().icona, Icona::Informazione);
    // Compacting must carry over the disabled subscriber too, flag included, and must not bring
    // the deleted one back.
    QCOMPARE(righe(), QStringList({u"a@x.it | x.it | 1"_s, u"b@x.it | x.it | 0"_s}));
    QVERIFY(!QFile::exists(m_db->percorso + u".compact"_s));
}

// Supplies main() with an application object; the moc output for the Q_OBJECT class above has to
// follow the class definition.
QTEST_MAIN(TestComandi)
#include "test_subscribers_comandi.moc"
