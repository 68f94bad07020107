/*
 * Checks what the main window's subscriber list shows for given database contents: filter,
 * sorting, search, selection and menu state. Tests normally add rows first and then open the
 * window, because the list is filled at loading; rows changed later show up only after
 * AggiornaLista or a click on the check box. Results are read from the model in the order shown,
 * from the total label and from EmailSelezionata, while questions and error boxes are answered and
 * recorded by the scripted interaction. The store's own order and the list's sort order are
 * separate, and several tests depend on the difference.
 */
#include "app/frmmain.h"
#include "settings/impostazioni.h"
#include "subscribers/listaemail.h"

#include "contestoprova.h"
#include "databaseprova.h"
#include "interazionescriptata.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTest>

using namespace Qt::StringLiterals;

// The subscriber list of the main window, driven through the real widgets.
class TestLista : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void filtroDisabilitati();
    void testiDelleColonne();
    void ordinamento_data();
    void ordinamento();
    void ordinamentoSopravviveAlRicaricamento();
    void ricerca_data();
    void ricerca();
    void ricercaSuListaVuota();
    void f3ConModificatori_data();
    void f3ConModificatori();
    void aggiornaListaRiseleziona();
    void abilitazioneMenu();
    void clicDestroSelezionaEApreMenu();
    void indirizzoDoppioMostratoUnaVolta();
    void lettereNonAscii();
    void byteNonUtf8();
    void erroreDelloStore();

private:
    // Rows added before this call are in the first fill. A failed wait in here returns from the
    // helper only, so the test would go on with a window that has not appeared.
    void apri();
    QStringList colonna(int c) const;
    QString testo(int riga, int c) const { return lista()->modello().testo(riga, c); }
    ListaEmail* lista() const { return m_finestra->findChild<ListaEmail*>(u"ListaEmail"_s); }
    QString totale() const { return m_finestra->findChild<QLabel*>(u"lblTotale"_s)->text(); }
    void clicIntestazione(int sezione);

    std::unique_ptr<DatabaseProva> m_db;
    std::unique_ptr<InterazioneScriptata> m_interazione;
    std::unique_ptr<FrmMain> m_finestra;
};

void TestLista::init()
{
    m_db = std::make_unique<DatabaseProva>();
    m_interazione = std::make_unique<InterazioneScriptata>();
}

void TestLista::cleanup()
{
    // The window goes first because it was built on the other two objects and could still reach
    // them while it is being destroyed.
    m_finestra.reset();
    m_interazione.reset();
    m_db.reset();
}

void TestLista::apri()
{
    m_finestra = std::make_unique<FrmMain>(ContestoProva(*m_db, *m_interazione), ImpostazioniPosta{});
    m_finestra->Carica();
    // Header and row clicks are sent to real positions on the screen, so the window gets a fixed
    // size and does not depend on the platform's default.
    m_finestra->resize(900, 600);
    m_finestra->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_finestra.get()));
}

QStringList TestLista::colonna(int c) const
{
    QStringList testi;
    // Reads rows as they stand now, so the same call before and after a click on a header shows
    // the effect of the sort.
    for (int r = 0; r < lista()->righe(); ++r)
        testi << testo(r, c);
    return testi;
}

void TestLista::clicIntestazione(int sezione)
{
    QHeaderView* intestazione = lista()->header();
    // Aims at the middle of the section, since a press near an edge would start a resize and not a
    // sort. A section that starts at 200 and is 100 wide is clicked at 250.
    const QPoint centro(intestazione->sectionViewportPosition(sezione) + intestazione->sectionSize(sezione) / 2,
                        intestazione->height() / 2);
    QTest::mouseClick(intestazione->viewport(), Qt::LeftButton, {}, centro);
}

void TestLista::filtroDisabilitati()
{
    // The third value is the flag: left out it means enabled, and an empty one stores NULL. Only a
    // and c are therefore enabled, which gives 2 rows with the check box clear and 5 with it set.
    m_db->aggiungi({{u"a@x.it"_s}, {u"b@x.it"_s, {}, 0}, {u"c@x.it"_s}, {u"d@x.it"_s, {}, 2}, {u"e@x.it"_s, {}, {}}});
    apri();
    QCOMPARE(colonna(0), QStringList({u"a@x.it"_s, u"c@x.it"_s}));
    QCOMPARE(totale(), u"Totale iscritti: 2"_s);
    QCOMPARE(m_finestra->EmailSelezionata(), u"a@x.it"_s);

    auto* chk = m_finestra->findChild<QCheckBox*>(u"chkDisabilitati"_s);
    QVERIFY(!chk->isChecked());
    QTest::mouseClick(chk, Qt::LeftButton);
    QCOMPARE(lista()->righe(), 5);
    QCOMPARE(totale(), u"Totale iscritti: 5"_s);
    // A flag of 0, 2 or NULL all read as disabled.
    QCOMPARE(colonna(3),
             QStringList({u"ABILITATO"_s, u"DISABILITATO"_s, u"ABILITATO"_s, u"DISABILITATO"_s, u"DISABILITATO"_s}));
    QCOMPARE(m_interazione->cursoriOccupati(), 0); // the busy pointer was restored
}

void TestLista::testiDelleColonne()
{
    m_db->aggiungi({{u"Mario.Rossi@Esempio.IT"_s, u"2005-05-19 14:30:00"_s}});
    // The name is set with SQL after the row is added. It mixes Greek letters and markup to show
    // that the list passes on the text as it is stored.
    m_db->sql(u"UPDATE UTENTI SET nome = 'Σωκράτης <i>Papadopoulos</i>'"_s);
    apri();
    QCOMPARE(testo(0, 0), u"Mario.Rossi@Esempio.IT"_s);
    QCOMPARE(testo(0, 1), u"Esempio.IT"_s);
    // Only the date part is shown; the stored 14:30:00 is dropped.
    QCOMPARE(testo(0, 2), u"2005-05-19"_s);
    QCOMPARE(testo(0, 3), u"ABILITATO"_s);
    QCOMPARE(testo(0, 4), u"Σωκράτης <i>Papadopoulos</i>"_s);
    QCOMPARE(lista()->model()->headerData(0, Qt::Horizontal).toString(), u"E-Mail"_s);
    QCOMPARE(lista()->model()->headerData(3, Qt::Horizontal).toString(), u"Abilitato"_s);
    QCOMPARE(lista()->model()->headerData(4, Qt::Horizontal).toString(), u"Nome"_s);
}

void TestLista::ordinamento_data()
{
    // Each number is a header section to click, in order. A click on the column already sorted
    // turns the direction round, and a click on another column keeps it. The list starts as E-Mail
    // ascending, so {0} gives descending, while {3} and {4} sort their columns ascending at once.
    QTest::addColumn<QList<int>>("clic");
    QTest::addColumn<int>("colonna");
    QTest::addColumn<QStringList>("attesi");

    // Addresses c, B, a with dates 2003, 2001, 2002 and domains z, y, w.
    QTest::newRow("first click on E-Mail: descending")
        << QList<int>{0} << 0 << QStringList{u"c@z.it"_s, u"B@y.it"_s, u"a@w.it"_s};
    QTest::newRow("E-Mail twice: ascending")
        << QList<int>{0, 0} << 0 << QStringList{u"a@w.it"_s, u"B@y.it"_s, u"c@z.it"_s};
    QTest::newRow("then Data: ascending")
        << QList<int>{0, 0, 2} << 2 << QStringList{u"2001-01-01"_s, u"2002-01-01"_s, u"2003-01-01"_s};
    QTest::newRow("Data again: descending")
        << QList<int>{0, 0, 2, 2} << 2 << QStringList{u"2003-01-01"_s, u"2002-01-01"_s, u"2001-01-01"_s};
    QTest::newRow("then Dominio: the direction stays")
        << QList<int>{0, 0, 2, 2, 1} << 1 << QStringList{u"z.it"_s, u"y.it"_s, u"w.it"_s};
    QTest::newRow("Abilitato: ABILITATO first")
        << QList<int>{3} << 3 << QStringList{u"ABILITATO"_s, u"ABILITATO"_s, u"DISABILITATO"_s};
    // By character codes "Carla" would come before "bruno", since capitals have lower codes. The
    // expected order shows that case is ignored and that an empty name counts as the smallest
    // value.
    QTest::newRow("Nome: ignoring case, a missing name first")
        << QList<int>{4} << 4 << QStringList{QString(), u"bruno"_s, u"Carla"_s};
    QTest::newRow("Nome twice: descending") << QList<int>{4, 4} << 4 << QStringList{u"Carla"_s, u"bruno"_s, QString()};
}

void TestLista::ordinamento()
{
    QFETCH(QList<int>, clic);
    // This local variable hides the method of the same name, so the calls below need this-> to
    // reach it.
    QFETCH(int, colonna);
    m_db->aggiungi({{u"c@z.it"_s, u"2003-01-01 00:00:00"_s, 0},
                    {u"B@y.it"_s, u"2001-01-01 00:00:00"_s},
                    {u"a@w.it"_s, u"2002-01-01 00:00:00"_s}});
    m_db->sql(
        u"UPDATE UTENTI SET nome = CASE email WHEN 'c@z.it' THEN 'bruno' WHEN 'a@w.it' THEN 'Carla' ELSE '' END"_s);
    apri();
    QTest::mouseClick(m_finestra->findChild<QCheckBox*>(u"chkDisabilitati"_s), Qt::LeftButton);
    // Before any click the rows stand in the store's order: by address, ignoring case.
    QCOMPARE(this->colonna(0), QStringList({u"a@w.it"_s, u"B@y.it"_s, u"c@z.it"_s}));
    for (int c : clic)
        clicIntestazione(c);
    // QTEST compares with the "attesi" column of the current data row, so that value needs no
    // QFETCH.
    QTEST(this->colonna(colonna), "attesi");
    QVERIFY(lista()->header()->isSortIndicatorShown());
}

void TestLista::ordinamentoSopravviveAlRicaricamento()
{
    m_db->aggiungi({{u"a@x.it"_s}, {u"b@x.it"_s, {}, 0}, {u"c@x.it"_s}});
    apri();
    clicIntestazione(0); // descending
    QCOMPARE(colonna(0), QStringList({u"c@x.it"_s, u"a@x.it"_s}));
    // Ticking the box fills the list again with b added. The new row must land between c and a, so
    // the descending order is applied to the new rows and not lost with the old ones.
    QTest::mouseClick(m_finestra->findChild<QCheckBox*>(u"chkDisabilitati"_s), Qt::LeftButton);
    QCOMPARE(colonna(0), QStringList({u"c@x.it"_s, u"b@x.it"_s, u"a@x.it"_s}));
    // The row the fill added first stays the selected one, wherever the sort put it.
    QCOMPARE(m_finestra->EmailSelezionata(), u"a@x.it"_s);
}

void TestLista::ricerca_data()
{
    QTest::addColumn<QString>("risposta");
    QTest::addColumn<QString>("selezionato"); // empty: "E-Mail non trovata"
    QTest::newRow("prefix in other case, blanks around") << u"  ABC "_s << u"abcd@x.it"_s;
    QTest::newRow("whole address") << u"zeta@y.it"_s << u"zeta@y.it"_s;
    QTest::newRow("text in the middle") << u"bcd"_s << QString();
    QTest::newRow("text at the end") << u"y.it"_s << QString();
}

void TestLista::ricerca()
{
    QFETCH(QString, risposta);
    QFETCH(QString, selezionato);
    // Both abcd and ABCE begin with the searched "ABC" when case is ignored. The list is in
    // ascending order, so the first match from the top is abcd.
    m_db->aggiungi({{u"aaa@x.it"_s}, {u"abcd@x.it"_s}, {u"ABCE@x.it"_s}, {u"zeta@y.it"_s}});
    apri();
    // The answer must be queued before CercaEmail, which asks for the text and carries on with it
    // in the same call.
    m_interazione->rispondiTesto(risposta);
    m_finestra->CercaEmail();
    const auto richieste = m_interazione->richieste();
    QCOMPARE(richieste.first().tipo, InterazioneScriptata::Tipo::ChiediTesto);
    QCOMPARE(richieste.first().testo, u"Immettere l'indirizzo da ricercare"_s);
    QCOMPARE(richieste.first().titolo, u"Ricerca"_s);
    if (selezionato.isEmpty()) {
        QCOMPARE(richieste.size(), 2);
        QCOMPARE(richieste.last().testo, u"E-Mail non trovata"_s);
        QCOMPARE(richieste.last().titolo, u"Ricerca"_s);
        QCOMPARE(richieste.last().icona, Icona::Informazione);
        // The first row was selected when the list was filled, and a search that finds nothing
        // must not move the selection.
        QCOMPARE(m_finestra->EmailSelezionata(), u"aaa@x.it"_s); // selection unchanged
    } else {
        QCOMPARE(richieste.size(), 1);
        QCOMPARE(m_finestra->EmailSelezionata(), selezionato);
    }
}

void TestLista::ricercaSuListaVuota()
{
    apri();
    QCOMPARE(totale(), u"Totale iscritti: 0"_s);
    QCOMPARE(m_finestra->EmailSelezionata(), QString());
    // The answer is real text, so the silence that follows is due to the empty list and not to a
    // cancelled question. With rows present, the same search would end in "E-Mail non trovata".
    m_interazione->rispondiTesto(u"qualcosa"_s);
    QTest::keyClick(lista(), Qt::Key_F3);
    // The input box is shown, and nothing after it.
    QCOMPARE(m_interazione->richieste().size(), 1);
    QCOMPARE(m_interazione->ultima().tipo, InterazioneScriptata::Tipo::ChiediTesto);
}

void TestLista::f3ConModificatori_data()
{
    QTest::addColumn<int>("modificatori");
    QTest::newRow("F3") << int(Qt::NoModifier);
    QTest::newRow("Shift+F3") << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+F3") << int(Qt::ControlModifier);
}

void TestLista::f3ConModificatori()
{
    QFETCH(int, modificatori);
    m_db->aggiungi({{u"a@x.it"_s}, {u"b@x.it"_s}});
    apri();
    m_interazione->rispondiTesto(u"b"_s);
    QTest::keyClick(lista(), Qt::Key_F3, Qt::KeyboardModifiers(modificatori));
    // Selecting b proves that the key started a search, because a fresh list has its first row, a,
    // selected.
    QCOMPARE(m_finestra->EmailSelezionata(), u"b@x.it"_s);
    // Other keys do nothing.
    QTest::keyClick(lista(), Qt::Key_F5);
    // The single request is the one from F3. The list of requests is never cleared, so a question
    // raised by F5 would make it 2.
    QCOMPARE(m_interazione->richieste().size(), 1);
}

void TestLista::aggiornaListaRiseleziona()
{
    m_db->aggiungi({{u"mario@x.it"_s}, {u"mario@x.it.uk"_s}, {u"zeno@x.it"_s}});
    apri();
    clicIntestazione(0); // descending: the longer address comes first
    m_finestra->AggiornaLista(u"mario@x.it"_s);
    QCOMPARE(m_finestra->EmailSelezionata(), u"mario@x.it.uk"_s);
    // When nothing matches, the selection falls back to the row that was added first in the
    // store's order, which is the last one on the screen here.
    m_finestra->AggiornaLista(u"nessuno"_s);
    QCOMPARE(m_finestra->EmailSelezionata(), u"mario@x.it"_s); // the row the fill added first
    QCOMPARE(m_interazione->cursoriOccupati(), 0);
}

void TestLista::abilitazioneMenu()
{
    apri();
    auto* mnFile = m_finestra->findChild<QMenu*>(u"mnFile"_s);
    auto* mnCerca = m_finestra->findChild<QAction*>(u"mnCerca"_s);
    auto* mnCancella = m_finestra->findChild<QAction*>(u"mnCancella"_s);
    QVERIFY(mnCerca->isEnabled()); // recomputed only when a menu opens
    // The signal is emitted by hand, which runs the code that sets the menu items without opening
    // a real menu.
    Q_EMIT mnFile->aboutToShow();
    QVERIFY(!mnCerca->isEnabled());

    m_db->aggiungi({{u"a@x.it"_s}});
    m_finestra->AggiornaLista(QString());
    Q_EMIT mnFile->aboutToShow();
    QVERIFY(mnCerca->isEnabled());
    QVERIFY(mnCancella->isEnabled());
    QVERIFY(m_finestra->findChild<QAction*>(u"mninvsing"_s)->isEnabled());

    // Only disabled subscribers and the box clear: the list is empty again.
    m_db->aggiungi({{u"b@x.it"_s, {}, 0}});
    Connessione(m_db->percorso).esegui("UPDATE UTENTI SET abilitato = 0");
    m_finestra->AggiornaLista(QString());
    // This time the signal comes from the context menu, so both menus must bring the state of the
    // same actions up to date.
    Q_EMIT m_finestra->findChild<QMenu*>(u"mnNascosto"_s)->aboutToShow();
    QVERIFY(!mnCerca->isEnabled());
    QVERIFY(!mnCancella->isEnabled());
    // The log and the settings do not need a subscriber, so they stay enabled with an empty list.
    QVERIFY(m_finestra->findChild<QAction*>(u"mnLog"_s)->isEnabled());
    QVERIFY(m_finestra->findChild<QAction*>(u"mnsetup"_s)->isEnabled());
}

void TestLista::clicDestroSelezionaEApreMenu()
{
    m_db->aggiungi({{u"a@x.it"_s}, {u"b@x.it"_s}, {u"c@x.it"_s}});
    apri();
    auto* menu = m_finestra->findChild<QMenu*>(u"mnNascosto"_s);
    QCOMPARE(menu->defaultAction()->objectName(), u"mnmodifica"_s);
    const QRect riga = lista()->visualRect(lista()->model()->index(2, 0));
    QTest::mousePress(lista()->viewport(), Qt::RightButton, {}, riga.center());
    // Checked between press and release: the press alone must select the row, so that the menu
    // opens for the row under the pointer.
    QCOMPARE(m_finestra->EmailSelezionata(), u"c@x.it"_s);
    QTest::mouseRelease(lista()->viewport(), Qt::RightButton, {}, riga.center());
    // The menu may appear only after further events, so this polls. It is closed at the end so
    // that no popup is still open when cleanup destroys the window.
    QTRY_VERIFY(menu->isVisible());
    menu->close();
}

void TestLista::indirizzoDoppioMostratoUnaVolta()
{
    // Two rows with exactly the same address, as only an outside edit can leave them.
    m_db->aggiungi({{u"a@x.it"_s}, {u"A@x.it"_s}, {u"a@x.it"_s}, {u"b@x.it"_s}});
    apri();
    QCOMPARE(colonna(0), QStringList({u"a@x.it"_s, u"A@x.it"_s, u"b@x.it"_s}));
    QCOMPARE(totale(), u"Totale iscritti: 3"_s);
}

void TestLista::lettereNonAscii()
{
    // The store's order folds ASCII letters only (by their bytes "Ébz" comes before "éba"); the list
    // folds every letter, in its sort and in the search.
    m_db->aggiungi({{u"éba@àx.it"_s}, {u"Ébz@Ày.it"_s}, {u"abc@x.it"_s}});
    apri();
    QCOMPARE(colonna(0), QStringList({u"abc@x.it"_s, u"Ébz@Ày.it"_s, u"éba@àx.it"_s}));
    // Two clicks return to ascending, but now by the list's own sort. With case folded the É and é
    // are equal, so the third letter decides and éba comes before Ébz, the reverse of the store's
    // order.
    clicIntestazione(0);
    clicIntestazione(0); // ascending
    QCOMPARE(colonna(0), QStringList({u"abc@x.it"_s, u"éba@àx.it"_s, u"Ébz@Ày.it"_s}));
    clicIntestazione(1);
    QCOMPARE(colonna(1), QStringList({u"x.it"_s, u"àx.it"_s, u"Ày.it"_s}));
    QVERIFY(lista()->SelezionaEmail(u"ÉBA"_s));
    QCOMPARE(m_finestra->EmailSelezionata(), u"éba@àx.it"_s);
    // The search text differs in case from the stored "Ébz@À" in both the plain and the accented
    // letters, and it still matches as a prefix.
    QVERIFY(lista()->SelezionaEmail(u"éBz@à"_s));
    QCOMPARE(m_finestra->EmailSelezionata(), u"Ébz@Ày.it"_s);
    QVERIFY(!lista()->SelezionaEmail(u"ébaz"_s));
}

void TestLista::byteNonUtf8()
{
    // Bytes that are not UTF-8, as only an outside edit can store them, read as U+FFFD: two addresses
    // that differ only there become the same one, shown once.
    for (const char* byte : {"61FF40782E6974", "61FE40782E6974"})
        m_db->sql(u"INSERT INTO UTENTI (email, dominio, data) VALUES (CAST(X'"_s + QLatin1StringView(byte) +
                  u"' AS TEXT), 'x.it', '2005-01-01 00:00:00')"_s);
    apri();
    QCOMPARE(colonna(0), QStringList({u"a\uFFFD@x.it"_s}));
    QCOMPARE(m_finestra->EmailSelezionata(), u"a\uFFFD@x.it"_s);
}

void TestLista::erroreDelloStore()
{
    m_db->aggiungi({{u"a@x.it"_s}});
    apri();
    // The file disappears after a successful fill, so it is the reload caused by the check box
    // that fails.
    QFile::remove(m_db->percorso);
    QTest::mouseClick(m_finestra->findChild<QCheckBox*>(u"chkDisabilitati"_s), Qt::LeftButton);
    // The standard error box; the list was emptied first, the label stays as it was.
    QVERIFY(m_interazione->ultima().titolo.startsWith(u"Errore: "_s));
    QCOMPARE(m_interazione->ultima().icona, Icona::Errore);
    QCOMPARE(lista()->righe(), 0);
    // The rows are gone while the label still says 1, so after an error the label can disagree
    // with the list. The busy pointer must be restored on this path as well.
    QCOMPARE(totale(), u"Totale iscritti: 1"_s);
    QCOMPARE(m_interazione->cursoriOccupati(), 0);
}

QTEST_MAIN(TestLista)
#include "test_subscribers_lista.moc"
