/*
 * Drives the archive window as a user would, with mouse clicks, keys and toolbar actions on real
 * widgets over a real database file. The window gets its surroundings from outside: a clock that
 * stands still, a database path, and a scripted object that answers its questions and records
 * boxes, beeps and the busy pointer. A test stores messages, opens the window, chooses a year if
 * needed and queues the answers before the action that asks for them. It then compares the
 * selection, the cells, the recorded requests and the table itself. Rows are grid rows throughout,
 * with the header as row 0, so the first message row is 1.
 */
#include "messages/frmcercamail.h"

#include "databaseprova.h"
#include "interazionescriptata.h"
#include "store/connessione.h"
#include "store/messaggi.h"
#include "util/disposizione.h"

#include <QAction>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

using namespace Qt::StringLiterals;

// Also records how often the busy pointer was turned on, and whether it was on when each box showed.
class InterazioneProva : public InterazioneScriptata
{
public:
    Risposta messaggio(const QString& testo, Icona icona, Pulsanti pulsanti, const QString& titolo) override
    {
        // Noted before the scripted answer is given, so the entry is the state the user would see
        // when the box appears.
        puntatoreAiBox.append(cursoriOccupati());
        return InterazioneScriptata::messaggio(testo, icona, pulsanti, titolo);
    }
    void cursoreOccupato(bool occupato) override
    {
        // Only switching on is counted. Both directions are passed on, so that cursoriOccupati can
        // return to 0 when on and off calls balance.
        if (occupato)
            ++accensioni;
        InterazioneScriptata::cursoreOccupato(occupato);
    }

    // One entry for each message box, in order; 0 means that the pointer was normal.
    QList<int> puntatoreAiBox;
    int accensioni = 0;
};

// The day the clock of these tests gives: the archive opens on its year.
const QDate Oggi(2026, 12, 3);

// The archive window on a real database file, through its real widgets.
class TestFrmCercaMail : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void aspetto();
    void annoVuoto();
    void numeroRighe_data();
    void numeroRighe();
    void cambioAnno();
    void conferma_data();
    void conferma();
    void chiusura_data();
    void chiusura();
    void riselezioneRiga();
    void cerca_data();
    void cerca();
    void cercaPortaInAlto();
    void cancella_data();
    void cancella();
    void cancellaNo();
    void cancellaMantieneRigaInAlto();
    void cancellaGiaSparito();
    void cancellaErrore();
    void erroreApertura();
    void erroreCambioAnno();
    void identificativoFuoriMisura();
    void allegati();

private:
    // Opens and shows the window on the test's own database unless a path is given. Gives null if
    // the window does not appear in time, so callers check the result first.
    std::unique_ptr<frmCercaMail> apri(const QString& percorso = {});
    // `quanti` messages of `anno`, one a day from 1 January; subject "messaggio N", N the day's number.
    void aggiungiMessaggi(int anno, int quanti) const;
    // With id 0 the database chooses the number; another value is stored as it is.
    void aggiungi(const QString& oggetto, const QString& data, qint64 id = 0) const;
    // IdRec of the stored messages, newest first: the grid's message rows in order.
    QList<qint64> idPerData() const;

    static QTableView* griglia(QDialog* f) { return f->findChild<QTableView*>(u"Griglia"_s); }
    static QDateEdit* txtAnno(QDialog* f) { return f->findChild<QDateEdit*>(u"txtAnno"_s); }
    static QAction* azione(QDialog* f, const QString& chiave) { return f->findChild<QAction*>(chiave); }
    static void premi(QDialog* f, const QString& nome)
    {
        QTest::mouseClick(f->findChild<QPushButton*>(nome), Qt::LeftButton);
    }
    // Takes a grid row and reads through the view's model, so it sees what the view shows. The
    // identifier column can be read this way although it lies outside the visible width.
    static QString cella(QDialog* f, int riga, int colonna)
    {
        QAbstractItemModel* m = griglia(f)->model();
        return m->data(m->index(ModelloArchivio::RigaVista(riga), colonna)).toString();
    }
    // The grid row that is current, when it is also the one row selected whole; 0 when no row is
    // current, -1 when the selection does not match the current row.
    static int selezionata(QDialog* f);
    // The grid row at the top edge of the visible area, which tells whether an action scrolled the
    // grid.
    static int inAlto(QDialog* f) { return ModelloArchivio::RigaGriglia(griglia(f)->rowAt(0)); }
    static void clicRiga(QDialog* f, int riga, Qt::KeyboardModifiers tasti = {});

    std::unique_ptr<DatabaseProva> m_db;
    // The window receives this object by reference, so it must outlive the window. In these tests
    // the window is a local variable, destroyed before cleanup runs.
    std::unique_ptr<InterazioneProva> m_interazione;
};

void TestFrmCercaMail::init()
{
    m_db = std::make_unique<DatabaseProva>();
    m_interazione = std::make_unique<InterazioneProva>();
}

void TestFrmCercaMail::cleanup()
{
    m_interazione.reset();
    m_db.reset();
}

std::unique_ptr<frmCercaMail> TestFrmCercaMail::apri(const QString& percorso)
{
    // The clock always gives noon of the same day, so the year on which the window opens does not
    // depend on when the tests run.
    auto f = std::make_unique<frmCercaMail>(*m_interazione, Orologio([] { return QDateTime(Oggi, QTime(12, 0)); }),
                                            percorso.isEmpty() ? m_db->percorso : percorso);
    f->show();
    // Waits until the window is really on screen: the tests read the size of the visible area and
    // click at positions inside it, and both need a finished layout.
    if (!QTest::qWaitForWindowExposed(f.get()))
        return nullptr;
    return f;
}

void TestFrmCercaMail::aggiungiMessaggi(int anno, int quanti) const
{
    for (int i = 0; i < quanti; ++i)
        aggiungi(u"messaggio "_s + QString::number(i + 1),
                 QDate(anno, 1, 1).addDays(i).toString(u"yyyy-MM-dd"_s) + u" 10:00:00"_s);
}

void TestFrmCercaMail::aggiungi(const QString& oggetto, const QString& data, qint64 id) const
{
    Connessione c(m_db->percorso);
    Istruzione s = c.prepara("INSERT INTO MAIL (IdRec, oggetto, data, corpo, inviato) VALUES (?, ?, ?, 'corpo', 0)");
    // NULL in IdRec makes SQLite assign the next number by itself.
    if (id == 0)
        s.legaNull(1);
    else
        s.lega(1, id);
    s.lega(2, oggetto).lega(3, data);
    s.passo();
}

QList<qint64> TestFrmCercaMail::idPerData() const
{
    QList<qint64> ids;
    // The date order is the grid's own, so entry 0 belongs to grid row 1 and entry r - 1 to row r.
    for (const QVariantList& r : m_db->sql(u"SELECT IdRec FROM MAIL ORDER BY data DESC, IdRec"_s))
        ids.append(r.at(0).toLongLong());
    return ids;
}

int TestFrmCercaMail::selezionata(QDialog* f)
{
    QTableView* g = griglia(f);
    // Qt keeps the current cell apart from the selection: a Ctrl click can deselect a row that
    // stays current. Both are read here, so that a mismatch shows up as -1.
    const QModelIndex corrente = g->currentIndex();
    if (!corrente.isValid())
        return 0;
    // selectedRows returns just the rows selected in every column, so a row with a single selected
    // cell does not count.
    const QModelIndexList righe = g->selectionModel()->selectedRows();
    if (righe.size() != 1 || righe.first().row() != corrente.row())
        return -1;
    return ModelloArchivio::RigaGriglia(corrente.row());
}

void TestFrmCercaMail::clicRiga(QDialog* f, int riga, Qt::KeyboardModifiers tasti)
{
    QTableView* g = griglia(f);
    const QModelIndex indice = g->model()->index(ModelloArchivio::RigaVista(riga), ModelloArchivio::ColOggetto);
    // Must come before visualRect: a row out of sight has a rectangle outside the visible area,
    // and the click would miss it. A row fully in sight is not moved.
    g->scrollTo(indice);
    // The click goes to the viewport, the child widget on which the cells are drawn and whose
    // coordinates visualRect uses.
    QTest::mouseClick(g->viewport(), Qt::LeftButton, tasti, g->visualRect(indice).center());
}

void TestFrmCercaMail::aspetto()
{
    auto f = apri();
    QVERIFY(f);
    QCOMPARE(f->objectName(), u"frmCercaMail"_s);
    QCOMPARE(f->windowTitle(), u"Archivio Messaggi"_s);
    const double dpi = f->logicalDpiX();
    // The size is set in twips, 1440 to the inch, and follows the screen's resolution. At 96 dpi,
    // 8160 x 6000 twips are 544 x 400 pixels.
    QCOMPARE(f->size(), QSize(TwipsInPixel(8160, dpi), TwipsInPixel(6000, dpi)));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(f->minimumSize(), f->maximumSize());
    QVERIFY(!(f->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    // The window counts as cancelled from the start, and only a confirmed message changes that.
    // Whichever way it closes otherwise, the caller finds -1.
    QVERIFY(f->Annulla());
    QCOMPARE(f->IdSelezionato(), -1);

    QVERIFY(!f->findChild<QLabel*>(u"Image1"_s)->pixmap().isNull());
    QCOMPARE(f->findChild<QLabel*>(u"Label1"_s)->text(), u"Anno:"_s);
    QCOMPARE(txtAnno(f.get())->displayFormat(), u"yyyy"_s);
    QCOMPARE(txtAnno(f.get())->minimumDate(), QDate(1601, 1, 1));
    // The field shows the year alone but holds a full date, here the clock's day.
    QCOMPARE(txtAnno(f.get())->date(), Oggi);
    QCOMPARE(azione(f.get(), u"del"_s)->toolTip(), u"Cancella il messaggio selezionato"_s);
    QCOMPARE(azione(f.get(), u"find"_s)->toolTip(), u"Cerca"_s);
    QVERIFY(!azione(f.get(), u"del"_s)->icon().isNull());
    QVERIFY(!azione(f.get(), u"find"_s)->icon().isNull());
    auto* ok = f->findChild<QPushButton*>(u"OKButton"_s);
    QCOMPARE(ok->text(), u"OK"_s);
    QVERIFY(ok->isDefault());
    QCOMPARE(f->findChild<QPushButton*>(u"CancelButton"_s)->text(), u"Annulla"_s);

    QTableView* g = griglia(f.get());
    QVERIFY(g->verticalHeader()->isHidden());
    QCOMPARE(g->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(g->selectionMode(), QAbstractItemView::SingleSelection);
    const QStringList titoli{u"Data"_s, u"Oggetto"_s, u"Inviato"_s, QString()};
    for (int c = 0; c < 4; ++c)
        QCOMPARE(g->model()->headerData(c, Qt::Horizontal).toString(), titoli.at(c));
    // Date and sent 1300 twips, the subject the rest of the visible width: the identifier column
    // begins right where the visible width ends.
    QHeaderView* h = g->horizontalHeader();
    QCOMPARE(h->sectionSize(0), TwipsInPixel(1300, dpi));
    QCOMPARE(h->sectionSize(2), TwipsInPixel(1300, dpi));
    QCOMPARE(h->sectionSize(0) + h->sectionSize(1) + h->sectionSize(2), g->viewport()->width());
    QCOMPARE(h->sectionViewportPosition(3), g->viewport()->width());
    // The identifier column is not hidden: it has a width of its own and merely starts beyond the
    // right edge.
    QVERIFY(h->sectionSize(3) > 0);
}

void TestFrmCercaMail::annoVuoto()
{
    aggiungiMessaggi(2004, 3); // another year
    auto f = apri();
    QVERIFY(f);
    QTableView* g = griglia(f.get());
    QCOMPARE(g->model()->rowCount(), 49);
    // Row 1 is selected on opening even when it is a filler row, so the tests below act on a row
    // without a message.
    QCOMPARE(selezionata(f.get()), 1);
    for (int r = 1; r <= 49; ++r)
        QCOMPARE(cella(f.get(), r, ModelloArchivio::ColId), QString());

    premi(f.get(), u"OKButton"_s);
    // Confirming a filler row gives a beep and leaves the window open. The count is a running
    // total, so the deletion below brings it to 2.
    QCOMPARE(m_interazione->segnaliAcustici(), 1);
    QVERIFY(f->isVisible());
    azione(f.get(), u"del"_s)->trigger();
    QCOMPARE(m_interazione->segnaliAcustici(), 2);
    QVERIFY(m_interazione->richieste().isEmpty()); // no question for a row without a message

    // Queued before the trigger, because the action asks for the text and finishes the search
    // before trigger returns.
    m_interazione->rispondiTesto(u"messaggio"_s);
    azione(f.get(), u"find"_s)->trigger();
    // Two requests: the question for the text and then the box that says nothing was found. The
    // three stored subjects would match, but they belong to 2004 and are not loaded.
    QCOMPARE(m_interazione->richieste().size(), 2);
    const auto domanda = m_interazione->richieste().at(0);
    QCOMPARE(domanda.tipo, InterazioneScriptata::Tipo::ChiediTesto);
    QCOMPARE(domanda.testo, u"testo da ricercare:"_s);
    QCOMPARE(domanda.titolo, u"Ricerca"_s);
    const auto box = m_interazione->ultima();
    QCOMPARE(box.testo, u"Nessun messaggio contiene il testo da ricercare."_s);
    QCOMPARE(box.titolo, u"Ricerca"_s);
    QCOMPARE(box.icona, Icona::Informazione);
    QCOMPARE(box.pulsanti, Pulsanti::Ok);
    QCOMPARE(selezionata(f.get()), 1);
    QVERIFY(f->Annulla());
    QCOMPARE(f->IdSelezionato(), -1);
}

void TestFrmCercaMail::numeroRighe_data()
{
    QTest::addColumn<int>("messaggi");
    QTest::addColumn<int>("righe"); // view rows: the grid without its header

    QTest::newRow("49: 50 grid rows, no filler") << 49 << 49;
    QTest::newRow("60: 61 grid rows") << 60 << 60;
}

void TestFrmCercaMail::numeroRighe()
{
    QFETCH(int, messaggi);
    QFETCH(int, righe);
    aggiungiMessaggi(2004, messaggi);
    auto f = apri();
    QVERIFY(f);
    // The window opened on 2026. Setting another date loads that date's year at once, and the day
    // and month play no part.
    txtAnno(f.get())->setDate(QDate(2004, 3, 3));
    QCOMPARE(griglia(f.get())->model()->rowCount(), righe);
    QCOMPARE(cella(f.get(), 1, ModelloArchivio::ColOggetto), u"messaggio "_s + QString::number(messaggi));
    QCOMPARE(cella(f.get(), righe, ModelloArchivio::ColOggetto), u"messaggio 1"_s);
    // With 49 or more messages the last view row is a message, the oldest, and not filler.
    QCOMPARE(cella(f.get(), righe, ModelloArchivio::ColId), QString::number(idPerData().last()));
    QCOMPARE(selezionata(f.get()), 1);
}

void TestFrmCercaMail::cambioAnno()
{
    aggiungi(u"fine anno"_s, u"2004-12-31 23:59:00"_s);
    aggiungi(u"inizio anno"_s, u"2005-01-01 00:00:00"_s);
    auto f = apri();
    QVERIFY(f);
    // The first fill, done while the window opens, does not turn on the busy pointer. The counts
    // below therefore belong to the year changes alone.
    QCOMPARE(m_interazione->accensioni, 0);

    txtAnno(f.get())->setDate(QDate(2004, 1, 1));
    QCOMPARE(cella(f.get(), 1, ModelloArchivio::ColData), u"31/12/2004"_s);
    QCOMPARE(cella(f.get(), 1, ModelloArchivio::ColOggetto), u"fine anno"_s);
    QCOMPARE(cella(f.get(), 2, ModelloArchivio::ColId), QString());
    QCOMPARE(m_interazione->accensioni, 1);
    QCOMPARE(m_interazione->cursoriOccupati(), 0);

    // Moves the selection away from row 1; otherwise the later check could not tell whether the
    // new year set it back there.
    clicRiga(f.get(), 4);
    txtAnno(f.get())->setDate(QDate(2005, 12, 31));
    // The old rows are replaced: row 1 holds the message of 2005 and row 2, checked below, has no
    // identifier.
    QCOMPARE(cella(f.get(), 1, ModelloArchivio::ColData), u"01/01/2005"_s);
    QCOMPARE(cella(f.get(), 1, ModelloArchivio::ColOggetto), u"inizio anno"_s);
    QCOMPARE(cella(f.get(), 2, ModelloArchivio::ColId), QString());
    QCOMPARE(selezionata(f.get()), 1);
    QCOMPARE(m_interazione->accensioni, 2);
    QCOMPARE(m_interazione->cursoriOccupati(), 0);
    QVERIFY(m_interazione->richieste().isEmpty());
}

void TestFrmCercaMail::conferma_data()
{
    QTest::addColumn<QString>("come");
    QTest::newRow("OK") << u"ok"_s;
    QTest::newRow("double click") << u"doppio"_s;
    QTest::newRow("Enter") << u"invio"_s;
}

void TestFrmCercaMail::conferma()
{
    QFETCH(QString, come);
    // Messages of the current year: the window shows them as it opens.
    aggiungiMessaggi(Oggi.year(), 5);
    auto f = apri();
    QVERIFY(f);
    QTableView* g = griglia(f.get());
    clicRiga(f.get(), 3);
    QCOMPARE(selezionata(f.get()), 3);
    if (come == u"ok"_s) {
        premi(f.get(), u"OKButton"_s);
    } else if (come == u"doppio"_s) {
        // The double click lands on the date column, whereas the selecting click hit the subject:
        // it confirms the row, whatever the cell.
        const QModelIndex indice = g->model()->index(ModelloArchivio::RigaVista(3), ModelloArchivio::ColData);
        QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(indice).center());
    } else {
        // Return is sent to the grid, which has the focus in normal use, and not to the default
        // button. It must confirm the row from there too.
        QTest::keyClick(g, Qt::Key_Return);
    }
    QVERIFY(!f->isVisible());
    QCOMPARE(f->result(), int(QDialog::Accepted));
    QVERIFY(!f->Annulla());
    // Grid row 3 is the third newest message, at index 2.
    QCOMPARE(f->IdSelezionato(), int(idPerData().at(2)));
    QCOMPARE(m_interazione->segnaliAcustici(), 0);
}

void TestFrmCercaMail::chiusura_data()
{
    QTest::addColumn<QString>("come");
    QTest::newRow("Esc") << u"esc"_s;
    QTest::newRow("Annulla") << u"annulla"_s;
    QTest::newRow("close box") << u"chiudi"_s;
}

void TestFrmCercaMail::chiusura()
{
    QFETCH(QString, come);
    aggiungiMessaggi(Oggi.year(), 5);
    auto f = apri();
    QVERIFY(f);
    // A message row is selected before closing, so that the -1 below proves that selecting alone
    // hands nothing to the caller.
    clicRiga(f.get(), 3);
    QCOMPARE(selezionata(f.get()), 3);
    if (come == u"esc"_s)
        QTest::keyClick(griglia(f.get()), Qt::Key_Escape);
    else if (come == u"annulla"_s)
        premi(f.get(), u"CancelButton"_s);
    else
        f->close();
    QVERIFY(!f->isVisible());
    QVERIFY(f->Annulla());
    QCOMPARE(f->IdSelezionato(), -1);
}

void TestFrmCercaMail::riselezioneRiga()
{
    aggiungiMessaggi(Oggi.year(), 5);
    auto f = apri();
    QVERIFY(f);
    clicRiga(f.get(), 3);
    // A click with Ctrl on the selected row takes it out of the selection; the window selects it
    // again whole when the button is released.
    clicRiga(f.get(), 3, Qt::ControlModifier);
    QCOMPARE(selezionata(f.get()), 3);
    // The arrow key moves on from row 3, which shows that the current cell was kept along with the
    // renewed selection.
    QTest::keyClick(griglia(f.get()), Qt::Key_Down);
    QCOMPARE(selezionata(f.get()), 4);
}

void TestFrmCercaMail::cerca_data()
{
    QTest::addColumn<QStringList>("oggetti");  // in grid order, from row 1
    QTest::addColumn<int>("partenza");         // the row clicked before searching
    QTest::addColumn<QStringList>("ricerche"); // texts typed, one search each
    QTest::addColumn<QList<int>>("selezioni"); // the selected row after each search
    QTest::addColumn<int>("nonTrovati");       // "not found" boxes shown

    const QStringList oggetti{u"Notizie di aprile"_s, u"Grande OFFERTA di maggio"_s, u"Seconda offerta"_s, u"Auguri"_s};
    QTest::newRow("small letters, capitals in the middle")
        << oggetti << 4 << QStringList{u"offerta"_s} << QList<int>{2} << 0;
    // The starting row 3 matches as well, yet row 2 is expected: the search begins at the top and
    // not at the selected row.
    QTest::newRow("topmost of several, also from below")
        << oggetti << 3 << QStringList{u"OFFERTA"_s} << QList<int>{2} << 0;
    // Repeating a search does not go on to the next match in row 3; it finds row 2 again.
    QTest::newRow("same row twice") << oggetti << 1 << QStringList{u"offerta"_s, u"offerta"_s} << QList<int>{2, 2} << 0;
    // The text is trimmed before the search, so it finds the subject Auguri in row 4.
    QTest::newRow("blanks around") << oggetti << 1 << QStringList{u"  auguri  "_s} << QList<int>{4} << 0;
    QTest::newRow("not found: selection stays") << oggetti << 3 << QStringList{u"giugno"_s} << QList<int>{3} << 1;
    // The date cells all contain 2004, so a search over every column would have stopped at row 1.
    QTest::newRow("dates are not searched") << oggetti << 3 << QStringList{u"2004"_s} << QList<int>{3} << 1;
    // A null string stands for a cancelled question. Like a text of blanks alone, it ends the
    // search without a box and without moving the selection.
    QTest::newRow("cancelled or only blanks")
        << oggetti << 3 << QStringList{QString(), u"   "_s} << QList<int>{3, 3} << 0;
}

void TestFrmCercaMail::cerca()
{
    QFETCH(QStringList, oggetti);
    QFETCH(int, partenza);
    QFETCH(QStringList, ricerche);
    QFETCH(QList<int>, selezioni);
    QFETCH(int, nonTrovati);
    // Dates go back one day for each subject, so subject i appears on grid row i + 1, as the data
    // rows assume.
    for (int i = 0; i < oggetti.size(); ++i)
        aggiungi(oggetti.at(i), QDate(2004, 12, 1).addDays(-i).toString(u"yyyy-MM-dd"_s) + u" 10:00:00"_s);
    auto f = apri();
    QVERIFY(f);
    txtAnno(f.get())->setDate(QDate(2004, 1, 1));
    clicRiga(f.get(), partenza);
    for (int i = 0; i < ricerche.size(); ++i) {
        m_interazione->rispondiTesto(ricerche.at(i));
        azione(f.get(), u"find"_s)->trigger();
        QCOMPARE(selezionata(f.get()), selezioni.at(i));
    }
    int boxes = 0;
    // The questions for the text are recorded in the same list, so the boxes have to be picked out
    // by their type.
    for (const auto& r : m_interazione->richieste()) {
        if (r.tipo == InterazioneScriptata::Tipo::Messaggio) {
            QCOMPARE(r.testo, u"Nessun messaggio contiene il testo da ricercare."_s);
            ++boxes;
        }
    }
    QCOMPARE(boxes, nonTrovati);
}

void TestFrmCercaMail::cercaPortaInAlto()
{
    // With 60 messages, newest first, row r holds messaggio 61 - r: row 45 holds number 16 and row
    // 46 number 15. No subject contains another one's two-digit number, so each search has a
    // single match.
    aggiungiMessaggi(2004, 60);
    auto f = apri();
    QVERIFY(f);
    txtAnno(f.get())->setDate(QDate(2004, 1, 1));
    QCOMPARE(inAlto(f.get()), 1);
    // Row 45 holds "messaggio 16"; out of sight, it becomes the top visible row.
    m_interazione->rispondiTesto(u"MESSAGGIO 16"_s);
    azione(f.get(), u"find"_s)->trigger();
    QCOMPARE(selezionata(f.get()), 45);
    QCOMPARE(inAlto(f.get()), 45);
    // Row 46 is in sight now: the grid does not scroll.
    m_interazione->rispondiTesto(u"messaggio 15"_s);
    azione(f.get(), u"find"_s)->trigger();
    QCOMPARE(selezionata(f.get()), 46);
    QCOMPARE(inAlto(f.get()), 45);
}

void TestFrmCercaMail::cancella_data()
{
    QTest::addColumn<int>("messaggi");
    QTest::addColumn<int>("riga");
    QTest::addColumn<int>("dopo"); // the row selected after the deletion

    // After a deletion the row above is selected, but never the header: row 5 leads to row 4,
    // while row 1 stays at row 1.
    QTest::newRow("row 1: row 1") << 10 << 1 << 1;
    QTest::newRow("row 5: row 4") << 10 << 5 << 4;
    QTest::newRow("last message row") << 10 << 10 << 9;
    // Nothing is left to select here, so the selection falls on a filler row.
    QTest::newRow("the only message: a filler row 1") << 1 << 1 << 1;
}

void TestFrmCercaMail::cancella()
{
    QFETCH(int, messaggi);
    QFETCH(int, riga);
    QFETCH(int, dopo);
    aggiungiMessaggi(2004, messaggi);
    auto f = apri();
    QVERIFY(f);
    txtAnno(f.get())->setDate(QDate(2004, 1, 1));
    // Read before the deletion: the expected list is this one without the chosen entry.
    const QList<qint64> prima = idPerData();
    clicRiga(f.get(), riga);
    // The year change has already turned the pointer on once. Taking the count here isolates what
    // the deletion adds.
    const int accensioni = m_interazione->accensioni;

    m_interazione->rispondi(Risposta::Si);
    azione(f.get(), u"del"_s)->trigger();

    QList<qint64> attesi = prima;
    attesi.removeAt(riga - 1);
    // Read from the table and not from the grid: the chosen message alone is gone and the others
    // keep their numbers.
    QCOMPARE(idPerData(), attesi);
    QCOMPARE(m_interazione->richieste().size(), 2);
    const auto domanda = m_interazione->richieste().at(0);
    QCOMPARE(domanda.testo, u"Si desidera realmente cancellare il messaggio selezionato?"_s);
    QCOMPARE(domanda.titolo, u"Conferma"_s);
    QCOMPARE(domanda.icona, Icona::Domanda);
    QCOMPARE(domanda.pulsanti, Pulsanti::SiNo);
    const auto esito = m_interazione->ultima();
    QCOMPARE(esito.testo, u"Messaggio cancellato correttamente."_s);
    QCOMPARE(esito.titolo, u"Cancellazione"_s);
    QCOMPARE(esito.icona, Icona::Informazione);
    // Two boxes, the question and the outcome, both shown with the normal pointer. The busy
    // pointer is on only between them, and just once for the whole deletion.
    QCOMPARE(m_interazione->puntatoreAiBox, (QList<int>{0, 0}));
    QCOMPARE(m_interazione->accensioni, accensioni + 1);

    QCOMPARE(selezionata(f.get()), dopo);
    // The rows below the deleted one move up. With 10 messages, rows 1 to 9 now match the
    // remaining numbers and row 10 has become filler.
    for (int r = 1; r < messaggi; ++r)
        QCOMPARE(cella(f.get(), r, ModelloArchivio::ColId), QString::number(attesi.at(r - 1)));
    QCOMPARE(cella(f.get(), messaggi, ModelloArchivio::ColId), QString());
    QVERIFY(f->isVisible());
    // Deleting is not confirming: the window stays open and still counts as cancelled.
    QVERIFY(f->Annulla());
}

void TestFrmCercaMail::cancellaNo()
{
    aggiungiMessaggi(2004, 10);
    auto f = apri();
    QVERIFY(f);
    txtAnno(f.get())->setDate(QDate(2004, 1, 1));
    const QList<qint64> prima = idPerData();
    clicRiga(f.get(), 5);
    m_interazione->rispondi(Risposta::No);
    azione(f.get(), u"del"_s)->trigger();
    QCOMPARE(idPerData(), prima);
    // The question is the sole request: after a No there is no outcome box.
    QCOMPARE(m_interazione->richieste().size(), 1);
    QCOMPARE(selezionata(f.get()), 5);
    QCOMPARE(cella(f.get(), 5, ModelloArchivio::ColId), QString::number(prima.at(4)));
}

void TestFrmCercaMail::cancellaMantieneRigaInAlto()
{
    aggiungiMessaggi(2004, 60);
    auto f = apri();
    QVERIFY(f);
    txtAnno(f.get())->setDate(QDate(2004, 1, 1));
    QTableView* g = griglia(f.get());
    // Row 20 goes to the top edge, so that a reload which jumped back to row 1 could not go
    // unnoticed.
    g->scrollTo(g->model()->index(ModelloArchivio::RigaVista(20), 0), QAbstractItemView::PositionAtTop);
    QCOMPARE(inAlto(f.get()), 20);
    clicRiga(f.get(), 22);
    // Row 22 was already in sight, so clicking it must not have scrolled. Without this check a
    // later difference could be blamed on the deletion.
    QCOMPARE(inAlto(f.get()), 20);

    m_interazione->rispondi(Risposta::Si);
    azione(f.get(), u"del"_s)->trigger();
    QCOMPARE(m_interazione->ultima().testo, u"Messaggio cancellato correttamente."_s);
    // 60 - 1 = 59 messages, still enough to need no filler rows.
    QCOMPARE(g->model()->rowCount(), 59);
    QCOMPARE(inAlto(f.get()), 20);
    QCOMPARE(selezionata(f.get()), 21);
}

void TestFrmCercaMail::cancellaGiaSparito()
{
    aggiungiMessaggi(2004, 5);
    auto f = apri();
    QVERIFY(f);
    txtAnno(f.get())->setDate(QDate(2004, 1, 1));
    // Read before the outside deletion, so index 2 still names the message that the window shows
    // in row 3.
    const QList<qint64> prima = idPerData();
    clicRiga(f.get(), 3);
    // Another connection deletes it meanwhile: deleting it again is no error, the reload drops it.
    m_db->sql(u"DELETE FROM MAIL WHERE IdRec = "_s + QString::number(prima.at(2)));

    m_interazione->rispondi(Risposta::Si);
    azione(f.get(), u"del"_s)->trigger();
    QCOMPARE(m_interazione->ultima().testo, u"Messaggio cancellato correttamente."_s);
    QCOMPARE(m_interazione->ultima().titolo, u"Cancellazione"_s);
    // The reload moves the fourth message up to row 3 and leaves row 5 as filler. The selection
    // goes to row 2, as after an ordinary deletion.
    QCOMPARE(cella(f.get(), 3, ModelloArchivio::ColId), QString::number(prima.at(3)));
    QCOMPARE(cella(f.get(), 5, ModelloArchivio::ColId), QString());
    QCOMPARE(selezionata(f.get()), 2);
    QCOMPARE(idPerData().size(), 4);
}

void TestFrmCercaMail::cancellaErrore()
{
    aggiungiMessaggi(2004, 5);
    auto f = apri();
    QVERIFY(f);
    txtAnno(f.get())->setDate(QDate(2004, 1, 1));
    clicRiga(f.get(), 3);
    // Removed after the rows were loaded, so the question still appears and the failure comes only
    // when the store is opened for the deletion.
    QVERIFY(QFile::remove(m_db->percorso));

    m_interazione->rispondi(Risposta::Si);
    azione(f.get(), u"del"_s)->trigger();
    QCOMPARE(m_interazione->richieste().size(), 2);
    const auto box = m_interazione->ultima();
    // A failed deletion has a title of its own form, Errore and a space without a colon, and the
    // information icon. Failures on opening or changing the year use Errore with a colon and the
    // error icon.
    QVERIFY2(box.titolo.startsWith(u"Errore "_s) && !box.titolo.startsWith(u"Errore:"_s), qPrintable(box.titolo));
    QCOMPARE(box.icona, Icona::Informazione);
    QVERIFY(!box.testo.isEmpty());
    // The busy pointer must be turned off on the error path too, or it would stay on after the
    // box.
    QCOMPARE(m_interazione->cursoriOccupati(), 0);
    QVERIFY(f->isVisible());
    // The deletion failed before any reload, so the old rows and the selection are still there.
    QCOMPARE(selezionata(f.get()), 3);
}

void TestFrmCercaMail::erroreApertura()
{
    // The path names a file that was never created. The window must still open and report the
    // failure in a single box.
    auto f = apri(m_db->file(u"manca.mdb"_s));
    QVERIFY(f);
    QVERIFY(f->isVisible());
    QCOMPARE(m_interazione->richieste().size(), 1);
    const auto box = m_interazione->ultima();
    QVERIFY2(box.titolo.startsWith(u"Errore: "_s), qPrintable(box.titolo));
    QCOMPARE(box.icona, Icona::Errore);
    QCOMPARE(box.pulsanti, Pulsanti::Ok);
    // No filler rows either: these come from a successful fill, so an empty grid differs from a
    // year without messages, which has 49 rows.
    QCOMPARE(griglia(f.get())->model()->rowCount(), 0);
    QCOMPARE(txtAnno(f.get())->date(), Oggi);
    // With no row to confirm, OK gives a beep as it does on a filler row, and the window stays
    // open.
    premi(f.get(), u"OKButton"_s);
    QCOMPARE(m_interazione->segnaliAcustici(), 1);
    QVERIFY(f->isVisible());
}

void TestFrmCercaMail::erroreCambioAnno()
{
    aggiungiMessaggi(2004, 5);
    auto f = apri();
    QVERIFY(f);
    txtAnno(f.get())->setDate(QDate(2004, 1, 1));
    QVERIFY(QFile::remove(m_db->percorso));
    // The first year loaded normally; this second change is the one that fails.
    txtAnno(f.get())->setDate(QDate(2005, 1, 1));
    QCOMPARE(m_interazione->richieste().size(), 1);
    QVERIFY2(m_interazione->ultima().titolo.startsWith(u"Errore: "_s), qPrintable(m_interazione->ultima().titolo));
    QCOMPARE(m_interazione->ultima().icona, Icona::Errore);
    // The normal pointer is back before the box shows.
    QCOMPARE(m_interazione->puntatoreAiBox, QList<int>{0});
    // One for the year that loaded and one for the year that failed.
    QCOMPARE(m_interazione->accensioni, 2);
    // The rows of 2004 are gone: only a successful fill shows rows again.
    QCOMPARE(griglia(f.get())->model()->rowCount(), 0);
    premi(f.get(), u"OKButton"_s);
    QCOMPARE(m_interazione->segnaliAcustici(), 1);
    QVERIFY(f->Annulla());
}

void TestFrmCercaMail::identificativoFuoriMisura()
{
    // 3000000000 does not fit 32 bits; cut down it would read as -1294967296, another message.
    aggiungi(u"fuori misura"_s, u"2004-05-02 10:00:00"_s, 3000000000LL);
    // This message really has the number that the cut-down value would give, as 3000000000 -
    // 4294967296 = -1294967296. A truncated identifier would therefore hit an existing row and not
    // go unnoticed.
    aggiungi(u"vicino"_s, u"2004-05-01 10:00:00"_s, -1294967296LL);
    auto f = apri();
    QVERIFY(f);
    txtAnno(f.get())->setDate(QDate(2004, 1, 1));
    // The message with the large number is one day newer, so it is the one in row 1.
    QCOMPARE(selezionata(f.get()), 1);

    azione(f.get(), u"del"_s)->trigger();
    QCOMPARE(m_interazione->richieste().size(), 1); // stopped before the question
    QCOMPARE(m_interazione->ultima().titolo, u"Errore  6"_s);
    // Neither message was touched, the neighbour included.
    QCOMPARE(idPerData().size(), 2);

    premi(f.get(), u"OKButton"_s);
    // The same error reached through OK has the colon in its title; the one from the deletion
    // above has a second space in its place.
    QCOMPARE(m_interazione->ultima().titolo, u"Errore: 6"_s);
    QVERIFY(f->isVisible());
    QVERIFY(f->Annulla());
    QCOMPARE(f->IdSelezionato(), -1);
}

// The current message's format and attachments are shown, and the one the user picks is saved to a file.
void TestFrmCercaMail::allegati()
{
    // Both dates lie in the year on which the window opens, so no year change is needed. The
    // numbers are fixed because the format and attachments below refer to message 2.
    aggiungi(u"semplice"_s, u"2026-12-02 10:00:00"_s, 1);
    aggiungi(u"con allegati"_s, u"2026-12-01 10:00:00"_s, 2);
    modDataBase::SalvaFormato(m_db->percorso, 2, FormatoTesto::Formattato);
    modDataBase::AggiungiAllegato(m_db->percorso, 2, {u"Città.pdf"_s, u"application/pdf"_s, "%PDF-1.4\n"});
    modDataBase::AggiungiAllegato(m_db->percorso, 2, {u"note.txt"_s, u"text/plain"_s, "torta\n"});
    auto f = apri();
    QVERIFY(f);
    auto* etichetta = f->findChild<QLabel*>(u"lblAllegati"_s);
    auto* salva = f->findChild<QPushButton*>(u"cmdSalvaAllegato"_s);
    clicRiga(f.get(), 1);
    // Without formatting or attachments the description is empty and the save button is disabled,
    // as there is nothing to choose.
    QCOMPARE(etichetta->text(), QString());
    QVERIFY(!salva->isEnabled());
    clicRiga(f.get(), 2);
    // The format comes first, then one line for each attachment with its size: %PDF-1.4 and a line
    // break are 9 bytes, torta and a line break are 6.
    QCOMPARE(etichetta->text(), u"Testo formattato\nCittà.pdf (9 byte)\nnote.txt (6 byte)"_s);

    const QString destinazione = m_db->file(u"salvato.pdf"_s);
    // The save asks twice, first which attachment and then where to put it. Choice 0 is the first
    // one listed, the PDF.
    m_interazione->rispondiScelta(0);
    m_interazione->rispondiFile(destinazione);
    premi(f.get(), u"cmdSalvaAllegato"_s);
    QFile salvato(destinazione);
    QVERIFY(salvato.open(QIODevice::ReadOnly));
    // The file must hold the attachment's bytes unchanged, line break included.
    QCOMPARE(salvato.readAll(), QByteArray("%PDF-1.4\n"));
}

// The window needs a QApplication, which this macro creates; the guiless form used for tests
// without widgets would not do.
QTEST_MAIN(TestFrmCercaMail)
#include "test_messages_frmcercamail.moc"
