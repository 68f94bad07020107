#include "messages/composizione.h"
#include "messages/frmmessaggio.h"

#include "databaseprova.h"
#include "interazionescriptata.h"
#include "store/messaggi.h"
#include "util/disposizione.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The default date of messages stored beforehand. It differs from the clock's day, so a loaded
// date cannot be mistaken for the one a new message gets.
const QDateTime Marzo(QDate(2005, 3, 15), QTime(0, 0), Qt::UTC);

} // namespace

// The message composer, with real widgets on a real database file.
// The day the clock of these tests gives: a new message is dated with it.
const QDate Oggi(2026, 12, 3);
// Always answers the same instant, which lets the tests compare dates exactly whatever day they
// run.
Orologio orologio()
{
    // One second before midnight, so a slip of the day would show: converted to UTC in a zone west
    // of Greenwich, this time would fall on 4 December. The stored rows are expected to hold 3
    // December at 00:00:00.
    return Orologio([] { return QDateTime(Oggi, QTime(23, 59, 59)); });
}

// Qt Test runs the private slots as tests, in the order declared here, and feeds each one from the
// slot of the same name ending in _data where there is one. The helpers stay under plain private
// so that they are not run as tests.
class TestFrmMessaggio : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Called before each test and again before each row of a data table, with cleanup() after it,
    // so no row sees the messages or boxes of another.
    void init();
    void cleanup();

    void aspetto();
    void tastiInvioEdEscNonChiudono();
    void validazione_data();
    void validazione();
    void didascaliaNuovoECaricato();
    void didascaliaDopoUnaModifica_data();
    void didascaliaDopoUnaModifica();
    void tab_data();
    void tab();
    void tabDallOggettoAlCorpo();
    void carattere_data();
    void carattere();
    void salvataggi_data();
    void salvataggi();
    void annulla_data();
    void annulla();
    void erroreDelDatabase_data();
    void erroreDelDatabase();
    void caricaDatiMancante();
    void caricaDatiDataConOra();
    void corpiParticolari_data();
    void corpiParticolari();
    void ridimensiona();
    void formattatoConAnteprima();
    void allegati();
    void personaleConAnteprimaPerIscritto();

private:
    std::unique_ptr<FrmMessaggio> apri(int id = -1);
    // A stored message (inviato 1 when `inviato`); returns its identifier.
    int memorizza(const QString& oggetto, const QString& corpo, bool inviato = false,
                  const QDateTime& data = Marzo) const;
    // One entry per stored message, in the order identifier, subject, date, body, sent flag. Tests
    // rely on these positions, as in at(1) for the subject.
    QList<QVariantList> righe() const;
    // The body as stored for `id`.
    QString corpoMemorizzato(int id) const;

    // Searches all descendants by type and object name, which makes the dialog's object names
    // something these tests depend on. Renaming a control there means renaming it here; the
    // warning tells which one was not found.
    template <typename T> static T* trova(QWidget* d, const QString& nome)
    {
        T* w = d->findChild<T*>(nome);
        if (!w)
            qWarning("missing control %s", qPrintable(nome));
        return w;
    }
    static QPushButton* cmd(QWidget* d, const QString& nome) { return trova<QPushButton>(d, nome); }
    static QLineEdit* oggetto(QWidget* d) { return trova<QLineEdit>(d, u"txtOggetto"_s); }
    static QPlainTextEdit* corpo(QWidget* d) { return trova<QPlainTextEdit>(d, u"txtMessaggio"_s); }
    static QDateEdit* data(QWidget* d) { return trova<QDateEdit>(d, u"txtData"_s); }
    static void premi(QWidget* d, const QString& nome) { QTest::mouseClick(cmd(d, nome), Qt::LeftButton); }
    // The body's text with every character as it is (toPlainText would turn U+00A0 into a space).
    static QString testoCorpo(QWidget* d)
    {
        // The raw text marks the end of a paragraph with U+2029, turned here into the line feed
        // the stored body uses. U+2028 is left alone, because a body may really contain it.
        return corpo(d)->document()->toRawText().replace(QChar::ParagraphSeparator, u'\n');
    }

    std::unique_ptr<DatabaseProva> m_db;
    std::unique_ptr<InterazioneScriptata> m_interazione;
};

void TestFrmMessaggio::init()
{
    m_db = std::make_unique<DatabaseProva>();
    m_interazione = std::make_unique<InterazioneScriptata>();
}

void TestFrmMessaggio::cleanup()
{
    // The order matters little to the dialogs, which are local to the tests and already destroyed
    // by now; they borrow the interaction object by reference and must not outlive it.
    m_interazione.reset();
    m_db.reset();
}

// Opens the dialog without blocking, so the test goes on and can work its controls. Returns null
// if the window does not appear in time: QVERIFY cannot be used in a function that returns a
// value, so callers check the pointer themselves.
std::unique_ptr<FrmMessaggio> TestFrmMessaggio::apri(int id)
{
    auto d = std::make_unique<FrmMessaggio>(*m_interazione, orologio(), m_db->percorso);
    // For -1 the load is skipped altogether, which is how a new message is opened;
    // didascaliaNuovoECaricato() covers the explicit CaricaDati(-1).
    if (id != -1)
        d->CaricaDati(id);
    d->show();
    if (!QTest::qWaitForWindowExposed(d.get()))
        return nullptr;
    return d;
}

int TestFrmMessaggio::memorizza(const QString& oggetto, const QString& corpo, bool inviato, const QDateTime& data) const
{
    // Filled in by the save with the identifier of the new row.
    int id = -1;
    modDataBase::SalvaNuovoMessaggio(m_db->percorso, oggetto, data, corpo, id);
    // A new row starts as not sent, so the flag needs this second step.
    if (inviato)
        modDataBase::SegnaInviato(m_db->percorso, id);
    return id;
}

QList<QVariantList> TestFrmMessaggio::righe() const
{
    // Sorting by identifier lets tests take first() as the oldest message and last() as the
    // newest.
    return m_db->sql(u"SELECT IdRec, oggetto, data, corpo, inviato FROM MAIL ORDER BY IdRec"_s);
}

QString TestFrmMessaggio::corpoMemorizzato(int id) const
{
    QDateTime quando;
    QString testoOggetto, testoCorpo;
    // The read also yields date and subject, which are dropped here.
    modDataBase::LeggiMessaggio(m_db->percorso, id, quando, testoOggetto, testoCorpo);
    return testoCorpo;
}

void TestFrmMessaggio::aspetto()
{
    auto d = apri();
    QVERIFY(d);
    QCOMPARE(d->objectName(), u"FrmMessaggio"_s);
    QCOMPARE(d->windowTitle(), u"Messaggio"_s);
    // The program's icon, like every window's.
    QCOMPARE(d->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    const double dpi = d->logicalDpiX();
    // The expected size is given in twips, 1440 to the inch. At 96 dpi a pixel is 15 twips, so
    // 9510 by 8085 becomes 634 by 539 pixels; using the window's own dpi keeps the check valid on
    // scaled screens.
    QCOMPARE(d->size(), QSize(TwipsInPixel(9510, dpi), TwipsInPixel(8085, dpi)));
    // This and the next check say the window can be resized: no fixed-size hint, and a width with
    // room on both sides of its present value.
    QVERIFY(!(d->windowFlags() & Qt::MSWindowsFixedSizeDialogHint));
    QVERIFY(d->minimumSize().width() < d->width() && d->maximumSize().width() > d->width());
    // The identifier stays -1 until a save gives the message a row.
    QCOMPARE(d->IdMessaggio(), -1);
    QVERIFY(!d->Invia());

    const QList<std::pair<QString, QString>> testi = {{u"cmdSalva"_s, u"Salva"_s},
                                                      {u"cmdInvia"_s, u"Salva e Invia"_s},
                                                      {u"cmdAnnulla"_s, u"Annulla"_s},
                                                      {u"cmdTab"_s, u"TAB"_s}};
    for (const auto& [nome, testo] : testi)
        QCOMPARE(cmd(d.get(), nome)->text(), testo);
    // No button answers Enter.
    for (QPushButton* pulsante : d->findChildren<QPushButton*>())
        QVERIFY2(!pulsante->autoDefault() && !pulsante->isDefault(), qPrintable(pulsante->objectName()));
    QCOMPARE(cmd(d.get(), u"cmdTab"_s)->palette().color(QPalette::Button), QColor(Qt::yellow));
    const QList<std::pair<QString, QString>> etichette = {
        {u"Label3"_s, u"Data e-mail"_s}, {u"Label1"_s, u"Oggetto:"_s}, {u"Label2"_s, u"Messaggio:"_s}};
    for (const auto& [nome, testo] : etichette)
        QCOMPARE(trova<QLabel>(d.get(), nome)->text(), testo);
    QCOMPARE(trova<QLabel>(d.get(), u"Image1"_s)->pixmap().size(), QSize(32, 32));

    QDateEdit* txtData = data(d.get());
    QCOMPARE(txtData->displayFormat(), u"dd/MM/yyyy"_s);
    QVERIFY(txtData->calendarPopup());
    // The limit for a new message. An older date in a loaded message has to be accepted all the
    // same, as caricaDatiDataConOra() checks.
    QCOMPARE(txtData->minimumDate(), QDate(1601, 1, 1));
    QCOMPARE(txtData->date(), Oggi);

    QVERIFY(oggetto(d.get())->text().isEmpty());
    // QLineEdit stops at 32767 characters by default and cuts longer text silently, so the dialog
    // has to raise the limit for this to hold.
    QVERIFY(oggetto(d.get())->maxLength() > 1000000);

    QPlainTextEdit* txtMessaggio = corpo(d.get());
    QVERIFY(txtMessaggio->toPlainText().isEmpty());
    QCOMPARE(txtMessaggio->font().family(), u"Courier New"_s);
    QCOMPARE(txtMessaggio->font().pointSizeF(), 9.75);
    QCOMPARE(txtMessaggio->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(txtMessaggio->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(txtMessaggio->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // With this set the Tab key leaves the editor, which is why a tab character needs the cmdTab
    // button.
    QVERIFY(txtMessaggio->tabChangesFocus());
    QCOMPARE(txtMessaggio->y(), TwipsInPixel(1920, dpi));

    // The index is the number at the end of the option's name. The middle entry, 9.75, is the one
    // checked at the start and agrees with the editor's font verified above.
    const double punti[] = {12, 9.75, 8.25};
    // Starts below any valid position so the first option passes; after that each must lie
    // strictly to the right of the one before.
    int sinistra = -1;
    for (int i = 0; i < 3; ++i) {
        auto* opzione = trova<QRadioButton>(d.get(), u"optCar"_s + QString::number(i));
        QCOMPARE(opzione->text(), u"Abc"_s);
        QCOMPARE(opzione->font().family(), u"Courier New"_s);
        QCOMPARE(opzione->font().pointSizeF(), punti[i]);
        QCOMPARE(opzione->isChecked(), i == 1);
        QVERIFY(opzione->x() > sinistra);
        sinistra = opzione->x();
    }
}

void TestFrmMessaggio::tastiInvioEdEscNonChiudono()
{
    auto d = apri();
    QVERIFY(d);
    d->activateWindow();
    // Focus and key handling depend on the window being active, so the test waits for that before
    // touching the keyboard.
    QVERIFY(QTest::qWaitForWindowActive(d.get()));
    // Both fields are filled so that an unwanted save would succeed and leave a row. With empty
    // fields the validation would stop it and the cause would be less clear.
    oggetto(d.get())->setText(u"Oggetto"_s);
    corpo(d.get())->setPlainText(u"Corpo"_s);

    // Enter types nothing that saves: not in the subject, not in the date, not on a focused button.
    for (QWidget* w :
         {static_cast<QWidget*>(oggetto(d.get())), static_cast<QWidget*>(data(d.get())),
          static_cast<QWidget*>(cmd(d.get(), u"cmdSalva"_s)), static_cast<QWidget*>(cmd(d.get(), u"cmdInvia"_s))}) {
        w->setFocus();
        QTRY_VERIFY(w->hasFocus());
        // Return and the keypad's Enter are two different key codes, and a dialog reacts to both.
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_Enter);
        // A save or a cancel would have hidden the window, so being visible shows that neither
        // took place.
        QVERIFY2(d->isVisible(), qPrintable(w->objectName()));
    }
    QVERIFY(righe().isEmpty());
    QVERIFY(m_interazione->richieste().isEmpty());

    // Esc does nothing either, wherever the focus is: what was typed stays, unsaved, in the open window.
    for (QWidget* w : {static_cast<QWidget*>(oggetto(d.get())), static_cast<QWidget*>(corpo(d.get())),
                       static_cast<QWidget*>(cmd(d.get(), u"cmdAnnulla"_s))}) {
        w->setFocus();
        QTRY_VERIFY(w->hasFocus());
        // QDialog rejects on Esc by default, so the composer has to suppress it for the window to
        // stay open.
        QTest::keyClick(w, Qt::Key_Escape);
        QVERIFY2(d->isVisible(), qPrintable(w->objectName()));
    }
    QCOMPARE(oggetto(d.get())->text(), u"Oggetto"_s);
    QCOMPARE(corpo(d.get())->toPlainText(), u"Corpo"_s);
    QVERIFY(righe().isEmpty());
    QVERIFY(!d->Invia());
}

// A row is the button pressed and the two texts typed, then the error number expected in the box
// title, or 0 with the texts that should be stored. The two saved texts are left empty in the
// error rows, where they are not read.
void TestFrmMessaggio::validazione_data()
{
    QTest::addColumn<QString>("pulsante");
    QTest::addColumn<QString>("testoOggetto");
    QTest::addColumn<QString>("testoCorpo");
    QTest::addColumn<int>("numero"); // 0: saved
    QTest::addColumn<QString>("oggettoSalvato");
    QTest::addColumn<QString>("corpoSalvato");

    // The subject is checked first: 4500 is its error and 4501 the body's, and with both empty
    // just 4500 appears.
    QTest::newRow("empty subject") << u"cmdInvia"_s << QString() << u"Corpo"_s << 4500 << QString() << QString();
    QTest::newRow("subject of spaces") << u"cmdSalva"_s << u"    "_s << u"Corpo"_s << 4500 << QString() << QString();
    QTest::newRow("both empty: only the subject's box")
        << u"cmdInvia"_s << QString() << QString() << 4500 << QString() << QString();
    QTest::newRow("empty body") << u"cmdSalva"_s << u"Oggetto"_s << QString() << 4501 << QString() << QString();
    QTest::newRow("body of spaces") << u"cmdInvia"_s << u"Oggetto"_s << u"      "_s << 4501 << QString() << QString();
    // Line breaks are not spaces for this check, so a body made of two of them counts as filled
    // and is stored whole.
    QTest::newRow("body of line breaks") << u"cmdInvia"_s << u"Oggetto"_s << u"\n\n"_s << 0 << u"Oggetto"_s
                                         << u"\n\n"_s;
    // Two spaces go from each end and the line feed between them remains, which is enough for the
    // body to be accepted.
    QTest::newRow("spaces and line breaks")
        << u"cmdSalva"_s << u"Oggetto"_s << u"  \n  "_s << 0 << u"Oggetto"_s << u"\n"_s;
    // Trimming takes away the space character alone and stops at the first other one. In the body
    // the outer two spaces go, while the tabs at both ends stay, as does the space before the last
    // tab; double spaces inside the subject are kept too.
    QTest::newRow("only spaces around are removed")
        << u"cmdSalva"_s << u"  Notizie  di   marzo   "_s << u"  \tRiga 1\n Riga 2 \t  "_s << 0
        << u"Notizie  di   marzo"_s << u"\tRiga 1\n Riga 2 \t"_s;
}

void TestFrmMessaggio::validazione()
{
    QFETCH(QString, pulsante);
    QFETCH(QString, testoOggetto);
    QFETCH(QString, testoCorpo);
    QFETCH(int, numero);

    auto d = apri();
    QVERIFY(d);
    oggetto(d.get())->setText(testoOggetto);
    corpo(d.get())->setPlainText(testoCorpo);
    premi(d.get(), pulsante);

    // The saved case: the window closes, no box is shown and the first row of a fresh database
    // gets identifier 1.
    if (numero == 0) {
        QVERIFY(!d->isVisible());
        QCOMPARE(d->IdMessaggio(), 1);
        QVERIFY(m_interazione->richieste().isEmpty());
        QFETCH(QString, oggettoSalvato);
        QFETCH(QString, corpoSalvato);
        // Dates are stored as text with the time at midnight, so the clock's 23:59:59 must not
        // reach the row.
        const QString oggi = Oggi.toString(u"yyyy-MM-dd"_s) + u" 00:00:00"_s;
        // The last value, the sent flag, is 0 even in the row that presses cmdInvia: the dialog
        // records the wish and does not mark the message.
        QCOMPARE(righe(), QList<QVariantList>({{1LL, oggettoSalvato, oggi, corpoSalvato, 0LL}}));
        return;
    }
    QCOMPARE(m_interazione->richieste().size(), 1);
    const auto box = m_interazione->ultima();
    QCOMPARE(box.testo,
             numero == 4500 ? u"E' obbligatorio indicare l'oggetto."_s : u"E' obbligatorio indicare il messaggio."_s);
    QCOMPARE(box.titolo, u"Errore: "_s + QString::number(numero));
    QCOMPARE(box.icona, Icona::Errore);
    QCOMPARE(box.pulsanti, Pulsanti::Ok);
    QVERIFY(d->isVisible());
    // The typed spaces are still in the fields after a refusal: trimming concerns what is checked
    // and stored, not what the user sees.
    QCOMPARE(oggetto(d.get())->text(), testoOggetto);
    QCOMPARE(corpo(d.get())->toPlainText(), testoCorpo);
    // Even when cmdInvia was pressed, a refused message must not ask to be sent, nor obtain an
    // identifier.
    QVERIFY(!d->Invia());
    QCOMPARE(d->IdMessaggio(), -1);
    QVERIFY(righe().isEmpty());
}

void TestFrmMessaggio::didascaliaNuovoECaricato()
{
    auto nuovo = apri();
    QVERIFY(nuovo);
    QCOMPARE(cmd(nuovo.get(), u"cmdInvia"_s)->text(), u"Salva e Invia"_s);

    // Loading writes the body, which must not count as an edit.
    const int id = memorizza(u"Archiviato"_s, u"Testo archiviato"_s);
    auto caricato = apri(id);
    QVERIFY(caricato);
    // The shorter caption belongs to a loaded message whose body has not been touched, as there is
    // nothing in it to save first.
    QCOMPARE(cmd(caricato.get(), u"cmdInvia"_s)->text(), u"Invia"_s);
    QCOMPARE(caricato->IdMessaggio(), id);
    // The stored date wins over the clock's day.
    QCOMPARE(data(caricato.get())->date(), Marzo.date());
    QCOMPARE(oggetto(caricato.get())->text(), u"Archiviato"_s);
    QCOMPARE(corpo(caricato.get())->toPlainText(), u"Testo archiviato"_s);

    // CaricaDati(-1) is a new message.
    FrmMessaggio vuoto(*m_interazione, orologio(), m_db->percorso);
    // Called directly, because apri() skips the load for -1.
    vuoto.CaricaDati(-1);
    vuoto.show();
    QCOMPARE(vuoto.IdMessaggio(), -1);
    QCOMPARE(cmd(&vuoto, u"cmdInvia"_s)->text(), u"Salva e Invia"_s);
    QCOMPARE(data(&vuoto)->date(), Oggi);
}

// Each row carries an edit to perform on the open window and the caption expected afterwards.
// Edits to subject, date and font leave "Invia"; a change to the body brings back "Salva e Invia".
void TestFrmMessaggio::didascaliaDopoUnaModifica_data()
{
    using Modifica = std::function<void(QWidget*)>;
    QTest::addColumn<Modifica>("modifica");
    QTest::addColumn<QString>("didascalia");

    QTest::newRow("subject typed") << Modifica([](QWidget* d) { QTest::keyClicks(oggetto(d), u"x"_s); }) << u"Invia"_s;
    QTest::newRow("date changed") << Modifica([](QWidget* d) { data(d)->setDate(QDate(2010, 1, 1)); }) << u"Invia"_s;
    // The font is a matter of display, so although it acts on the body's editor it does not count
    // as a change to the text.
    QTest::newRow("font changed") << Modifica([](QWidget* d) {
        QTest::mouseClick(trova<QRadioButton>(d, u"optCar0"_s), Qt::LeftButton);
    }) << u"Invia"_s;
    QTest::newRow("one character typed in the body")
        << Modifica([](QWidget* d) { QTest::keyClicks(corpo(d), u"x"_s); }) << u"Salva e Invia"_s;
    // After loading, the caret is at the start, so Delete removes the first letter.
    QTest::newRow("one character deleted from the body")
        << Modifica([](QWidget* d) { QTest::keyClick(corpo(d), Qt::Key_Delete); }) << u"Salva e Invia"_s;
    QTest::newRow("tab inserted with the button")
        << Modifica([](QWidget* d) { premi(d, u"cmdTab"_s); }) << u"Salva e Invia"_s;
}

void TestFrmMessaggio::didascaliaDopoUnaModifica()
{
    using Modifica = std::function<void(QWidget*)>;
    QFETCH(Modifica, modifica);
    // A loaded message is needed here, since a new one shows "Salva e Invia" from the start and no
    // change could be seen.
    auto d = apri(memorizza(u"Archiviato"_s, u"Testo"_s));
    QVERIFY(d);
    QCOMPARE(cmd(d.get(), u"cmdInvia"_s)->text(), u"Invia"_s);
    modifica(d.get());
    // QTEST fetches the column named here and compares it with the caption.
    QTEST(cmd(d.get(), u"cmdInvia"_s)->text(), "didascalia");
    // The caption does not change what the button does: it saves, then asks for the send.
    premi(d.get(), u"cmdInvia"_s);
    QVERIFY(!d->isVisible());
    QVERIFY(d->Invia());
    // Still one row: saving a loaded message overwrites it instead of adding another.
    QCOMPARE(righe().size(), 1);
}

// Positions count characters from 0, a line break being one. The tab goes in at the start of the
// selection, the selected text is kept, and the caret ends just after the tab.
void TestFrmMessaggio::tab_data()
{
    QTest::addColumn<QString>("testo");
    QTest::addColumn<int>("ancora"); // where the selection begins (the anchor)
    QTest::addColumn<int>("cursore");
    QTest::addColumn<QString>("risultato");
    QTest::addColumn<int>("nuovoCursore");

    QTest::newRow("empty body") << QString() << 0 << 0 << u"\t"_s << 1;
    QTest::newRow("caret at the start") << u"abc"_s << 0 << 0 << u"\tabc"_s << 1;
    QTest::newRow("caret at the end") << u"abc"_s << 3 << 3 << u"abc\t"_s << 4;
    QTest::newRow("caret in the middle") << u"abc"_s << 1 << 1 << u"a\tbc"_s << 2;
    // Position 4 lies between "c" and "d": two letters and the line break make 3, then "c". The
    // caret then moves to 5.
    QTest::newRow("second line") << u"ab\ncd\nef"_s << 4 << 4 << u"ab\nc\td\nef"_s << 5;
    // Characters 4 to 7 are "due"; they are not replaced, unlike what typing over a selection
    // does.
    QTest::newRow("selection") << u"uno due tre"_s << 4 << 7 << u"uno \tdue tre"_s << 5;
    // The same range with the caret at its left end has to give the same text, so the insertion
    // depends on the lower end and not on which end holds the caret.
    QTest::newRow("selection made backwards") << u"uno due tre"_s << 7 << 4 << u"uno \tdue tre"_s << 5;
    QTest::newRow("selection over a line break") << u"ab\ncd"_s << 1 << 4 << u"a\tb\ncd"_s << 2;
    QTest::newRow("everything selected") << u"abc"_s << 0 << 3 << u"\tabc"_s << 1;
}

void TestFrmMessaggio::tab()
{
    QFETCH(QString, testo);
    QFETCH(int, ancora);
    QFETCH(int, cursore);
    QFETCH(QString, risultato);
    QFETCH(int, nuovoCursore);

    auto d = apri();
    QVERIFY(d);
    d->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(d.get()));
    QPlainTextEdit* txtMessaggio = corpo(d.get());
    txtMessaggio->setPlainText(testo);
    QTextCursor c = txtMessaggio->textCursor();
    // The first call moves both ends of the selection and the second moves the caret alone, so
    // anchor and caret can be in either order.
    c.setPosition(ancora);
    c.setPosition(cursore, QTextCursor::KeepAnchor);
    txtMessaggio->setTextCursor(c);
    // Focus is put elsewhere on purpose, so that the later check proves the button hands it to the
    // body.
    oggetto(d.get())->setFocus();

    premi(d.get(), u"cmdTab"_s);
    QCOMPARE(txtMessaggio->toPlainText(), risultato);
    QCOMPARE(txtMessaggio->textCursor().position(), nuovoCursore);
    QVERIFY(!txtMessaggio->textCursor().hasSelection());
    QTRY_VERIFY(txtMessaggio->hasFocus());
    // The same edit as the rule on the whole text.
    const TestoECursore regola = InserisciTab(testo, std::min(ancora, cursore));
    // InserisciTab works on a plain string from the lower end of the selection. Comparing it with
    // the same expected values keeps the editor and the text rule in step.
    QCOMPARE(regola.testo, risultato);
    QCOMPARE(regola.cursore, qsizetype(nuovoCursore));
    // The Tab key itself moves on instead of typing.
    QTest::keyClick(txtMessaggio, Qt::Key_Tab);
    QCOMPARE(txtMessaggio->toPlainText(), risultato);
}

void TestFrmMessaggio::tabDallOggettoAlCorpo()
{
    auto d = apri();
    QVERIFY(d);
    d->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(d.get()));
    QLineEdit* txtOggetto = oggetto(d.get());
    QPlainTextEdit* txtMessaggio = corpo(d.get());
    txtOggetto->setFocus();
    QTRY_VERIFY(txtOggetto->hasFocus());
    // As a user writes a message: the subject, Tab, the body. The TAB button, which the keyboard never reaches,
    // takes neither the letters nor the space bar.
    QTest::keyClicks(txtOggetto, u"Auguri"_s);
    // Keys go to whichever widget has the focus, not to a named one, so a wrong tab order would
    // send the following letters to the wrong place and be noticed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), txtMessaggio);
    QTest::keyClicks(QApplication::focusWidget(), u"Cari iscritti"_s);
    QCOMPARE(txtMessaggio->toPlainText(), u"Cari iscritti"_s);
    // This policy is what keeps the button out of the Tab chain in both directions.
    QCOMPARE(cmd(d.get(), u"cmdTab"_s)->focusPolicy(), Qt::NoFocus);
    QTest::keyClick(txtMessaggio, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), txtOggetto);
    QCOMPARE(txtOggetto->text(), u"Auguri"_s);
}

void TestFrmMessaggio::carattere_data()
{
    QTest::addColumn<int>("indice");
    QTest::addColumn<double>("punti");
    QTest::newRow("optCar0") << 0 << 12.0;
    QTest::newRow("optCar1") << 1 << 9.75;
    QTest::newRow("optCar2") << 2 << 8.25;
}

// Row 0 starts from option 1, row 1 from option 2 and row 2 from option 0. Without that, the
// optCar1 row would begin with its option already checked and its click would change nothing.
void TestFrmMessaggio::carattere()
{
    QFETCH(int, indice);
    QFETCH(double, punti);
    auto d = apri();
    QVERIFY(d);
    // Start from another option, so that every row makes a change.
    trova<QRadioButton>(d.get(), u"optCar"_s + QString::number((indice + 1) % 3))->click();
    corpo(d.get())->setPlainText(u"Testo\tcon tab"_s);
    QTest::mouseClick(trova<QRadioButton>(d.get(), u"optCar"_s + QString::number(indice)), Qt::LeftButton);
    QCOMPARE(corpo(d.get())->font().family(), u"Courier New"_s);
    QCOMPARE(corpo(d.get())->font().pointSizeF(), punti);
    // A change of font must leave the text alone, tab included.
    QCOMPARE(corpo(d.get())->toPlainText(), u"Testo\tcon tab"_s);
}

// Crosses the kind of message with the button used. The last column is what Invia() should answer;
// it depends on the button and not on whether the message was sent before.
void TestFrmMessaggio::salvataggi_data()
{
    QTest::addColumn<bool>("caricato");
    QTest::addColumn<bool>("giaInviato");
    QTest::addColumn<QString>("pulsante");
    QTest::addColumn<bool>("invia");

    QTest::newRow("Salva, new message") << false << false << u"cmdSalva"_s << false;
    QTest::newRow("Salva e Invia, new message") << false << false << u"cmdInvia"_s << true;
    QTest::newRow("Salva, loaded message") << true << false << u"cmdSalva"_s << false;
    QTest::newRow("Salva, loaded message already sent") << true << true << u"cmdSalva"_s << false;
    QTest::newRow("Invia, loaded message already sent") << true << true << u"cmdInvia"_s << true;
}

void TestFrmMessaggio::salvataggi()
{
    QFETCH(bool, caricato);
    QFETCH(bool, giaInviato);
    QFETCH(QString, pulsante);
    QFETCH(bool, invia);

    // A second message, already sent, stands by in the table. It shows whether a save touches rows
    // other than its own.
    const int altro = memorizza(u"Altro"_s, u"Non si tocca"_s, true);
    const int id = caricato ? memorizza(u"Vecchio"_s, u"Vecchio corpo"_s, giaInviato) : -1;
    // Kept aside before the dialog opens, to be compared with the same row after the save.
    const QList<QVariant> rigaAltro = righe().first();

    auto d = apri(id);
    QVERIFY(d);
    data(d.get())->setDate(QDate(2004, 12, 31));
    oggetto(d.get())->setText(u"Nuovo oggetto"_s);
    corpo(d.get())->setPlainText(u"Nuovo corpo"_s);
    premi(d.get(), pulsante);

    QVERIFY(m_interazione->richieste().isEmpty());
    QVERIFY(!d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QCOMPARE(d->Invia(), invia);
    // A loaded message keeps its identifier and a new one takes the next after the bystander's.
    const int atteso = caricato ? id : altro + 1;
    QCOMPARE(d->IdMessaggio(), atteso);
    const auto tabella = righe();
    // Two rows in both cases: the bystander plus either the overwritten message or the newly added
    // one.
    QCOMPARE(tabella.size(), 2);
    QCOMPARE(tabella.first(), rigaAltro);
    // The sent flag is expected as it was before: saving neither sets nor clears it, even through
    // cmdInvia.
    QCOMPARE(tabella.last(), QVariantList({qlonglong(atteso), u"Nuovo oggetto"_s, u"2004-12-31 00:00:00"_s,
                                           u"Nuovo corpo"_s, giaInviato ? 1LL : 0LL}));
}

void TestFrmMessaggio::annulla_data()
{
    using Chiudi = std::function<void(QDialog*)>;
    QTest::addColumn<bool>("caricato");
    QTest::addColumn<Chiudi>("chiudi");

    const Chiudi pulsante = [](QDialog* d) { premi(d, u"cmdAnnulla"_s); };
    // Closing a QDialog by its frame goes through reject(), so both ways out should end alike.
    const Chiudi riquadro = [](QDialog* d) { d->close(); };
    QTest::newRow("Annulla, new message") << false << pulsante;
    QTest::newRow("Annulla, loaded message") << true << pulsante;
    QTest::newRow("close box, new message") << false << riquadro;
    QTest::newRow("close box, loaded message") << true << riquadro;
}

void TestFrmMessaggio::annulla()
{
    using Chiudi = std::function<void(QDialog*)>;
    QFETCH(bool, caricato);
    QFETCH(Chiudi, chiudi);

    const int id = caricato ? memorizza(u"Vecchio"_s, u"Vecchio corpo"_s) : -1;
    const auto prima = righe();
    auto d = apri(id);
    QVERIFY(d);
    // Unsaved changes are made before closing; the test expects them to be dropped without a
    // question, as the empty list of requests confirms.
    oggetto(d.get())->setText(u"Cambiato"_s);
    corpo(d.get())->setPlainText(u"Cambiato"_s);
    chiudi(d.get());

    QVERIFY(!d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Rejected));
    QVERIFY(!d->Invia());
    // Cancelling does not alter the identifier: -1 for a new message, its own for a loaded one.
    QCOMPARE(d->IdMessaggio(), id);
    QCOMPARE(righe(), prima);
    QVERIFY(m_interazione->richieste().isEmpty());
}

// Failures that arise in the database layer and not in the dialog's own validation. The number
// expected in the title is the SQLite result code.
void TestFrmMessaggio::erroreDelDatabase_data()
{
    QTest::addColumn<bool>("caricato");
    QTest::addColumn<QString>("testoOggetto");
    QTest::addColumn<bool>("senzaFile");
    QTest::addColumn<int>("numero");
    QTest::addColumn<QString>("inizioTesto");

    // "Oggetto" has 7 letters, and 7 plus 122 makes 129, one more than the 128 allowed.
    const QString lungo = u"Oggetto"_s + QString(122, u'x'); // 129 characters
    const QString troppoLungo = u"Il valore supera la lunghezza massima consentita (128 caratteri)."_s;
    QTest::newRow("new, subject of 129") << false << lungo << false << int(SQLITE_CONSTRAINT_CHECK) << troppoLungo;
    QTest::newRow("loaded, subject of 129") << true << lungo << false << int(SQLITE_CONSTRAINT_CHECK) << troppoLungo;
    QTest::newRow("database file gone") << false << u"Oggetto"_s << true << int(SQLITE_CANTOPEN)
                                        << u"Impossibile aprire il database"_s;
}

void TestFrmMessaggio::erroreDelDatabase()
{
    QFETCH(bool, caricato);
    QFETCH(QString, testoOggetto);
    QFETCH(bool, senzaFile);
    QFETCH(int, numero);
    QFETCH(QString, inizioTesto);

    const int id = caricato ? memorizza(u"Vecchio"_s, u"Vecchio corpo"_s) : -1;
    // Read before the file is moved away, as a later query would find no database.
    const auto prima = righe();
    auto d = apri(id);
    QVERIFY(d);
    oggetto(d.get())->setText(testoOggetto);
    corpo(d.get())->setPlainText(u"Corpo scritto"_s);
    // Renaming keeps the rows, so the file can be put back and its content compared.
    if (senzaFile)
        QVERIFY(QFile::rename(m_db->percorso, m_db->percorso + u".via"_s));
    premi(d.get(), u"cmdInvia"_s);

    QCOMPARE(m_interazione->richieste().size(), 1);
    const auto box = m_interazione->ultima();
    QCOMPARE(box.titolo, u"Errore: "_s + QString::number(numero));
    // Just the beginning is compared, which leaves room for further detail after it.
    QVERIFY2(box.testo.startsWith(inizioTesto), qPrintable(box.testo));
    QCOMPARE(box.icona, Icona::Errore);
    QVERIFY(d->isVisible());
    // The button pressed was cmdInvia, yet the wish to send may be recorded only once the save has
    // succeeded.
    QVERIFY(!d->Invia());
    QCOMPARE(d->IdMessaggio(), id);
    QCOMPARE(oggetto(d.get())->text(), testoOggetto);
    QCOMPARE(corpo(d.get())->toPlainText(), u"Corpo scritto"_s);
    if (senzaFile) {
        // SQLite can create a missing file when it opens one. This check makes sure the failed
        // save left no empty database in its place.
        QVERIFY(!QFile::exists(m_db->percorso));
        // Must come before righe(), which reads from the original path.
        QVERIFY(QFile::rename(m_db->percorso + u".via"_s, m_db->percorso));
    }
    QCOMPARE(righe(), prima);

    // Once the cause is gone the same window saves.
    oggetto(d.get())->setText(u"Oggetto corretto"_s);
    premi(d.get(), u"cmdInvia"_s);
    QVERIFY(!d->isVisible());
    QVERIFY(d->Invia());
    QCOMPARE(righe().last().at(1), QVariant(u"Oggetto corretto"_s));
}

void TestFrmMessaggio::caricaDatiMancante()
{
    const int id = memorizza(u"Cancellato"_s, u"Corpo"_s);
    // Stands for a deletion by someone else between choosing a message and opening it.
    modDataBase::CancellaMessaggio(m_db->percorso, id);

    // Built by hand instead of through apri(), so that the exception can be caught around the load
    // alone.
    FrmMessaggio d(*m_interazione, orologio(), m_db->percorso);
    try {
        d.CaricaDati(id);
        // Reached when the load does not throw; QFAIL then ends the test.
        QFAIL("no error for a deleted message");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), 8332);
        QCOMPARE(e.descrizione(),
                 u"Il messaggio non è più presente. Potrebbe essere stato cancellato da un altro utente."_s);
    }
    QCOMPARE(d.IdMessaggio(), -1);
    QVERIFY(!d.Invia());
    QVERIFY(oggetto(&d)->text().isEmpty());
    QVERIFY(corpo(&d)->toPlainText().isEmpty());
    // The error travels to the caller as an exception and the dialog shows no box of its own, so
    // the caller is the one to report it.
    QVERIFY(m_interazione->richieste().isEmpty());
    // Shown anyway, it is a new message: it can never save over the vanished identifier.
    d.show();
    QCOMPARE(cmd(&d, u"cmdInvia"_s)->text(), u"Salva e Invia"_s);
    QCOMPARE(data(&d)->date(), Oggi);
}

void TestFrmMessaggio::caricaDatiDataConOra()
{
    // A date with a time of day shows its day; the zero date of a damaged row and a date older than
    // the picker's usual minimum are shown as they are, so that saving keeps the day.
    const QList<QDateTime> date = {QDateTime(QDate(2004, 12, 31), QTime(23, 59), Qt::UTC),
                                   QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC),
                                   QDateTime(QDate(1500, 6, 1), QTime(0, 0), Qt::UTC)};
    // The window opens and saves without any edit, so what changes in the row comes from loading
    // and saving alone. For the first date, 2004-12-31 23:59 becomes 2004-12-31 00:00:00. The year
    // 1500 lies below the picker's usual minimum of 1601 and would be pushed up to it if loading
    // did not make room.
    for (const QDateTime& quando : date) {
        const int id = memorizza(u"Oggetto"_s, u"Corpo"_s, false, quando);
        auto d = apri(id);
        QVERIFY(d);
        QCOMPARE(data(d.get())->date(), quando.date());
        premi(d.get(), u"cmdSalva"_s);
        QVERIFY(!d->isVisible());
        // Messages pile up during the loop, so the row is picked by its identifier.
        QCOMPARE(m_db->sql(u"SELECT data FROM MAIL WHERE IdRec = "_s + QString::number(id)).first().first(),
                 QVariant(quando.date().toString(u"yyyy-MM-dd"_s) + u" 00:00:00"_s));
    }
}

void TestFrmMessaggio::corpiParticolari_data()
{
    QTest::addColumn<QString>("testo");

    QString grande;
    const QString riga = u"Una riga del messaggio, abbastanza lunga da somigliare a un testo vero; àèìòù.\n"_s;
    // The size is counted in UTF-16 units, and lines are added until it reaches at least 5242880.
    // The accented letters take more than one byte in UTF-8, so the stored text is larger still.
    while (grande.size() < 5 * 1024 * 1024)
        grande += riga;
    QTest::newRow("5 MB") << grande;
    // The literal knows its own length, so the text does not end at the first NUL; one of the two
    // NULs is the very last character.
    QTest::newRow("NUL characters") << u"prima\0dopo\n\0"_s;
    // Reading the editor through toPlainText() would turn these into plain spaces and line feeds.
    QTest::newRow("non-breaking spaces and line separators") << u"a\u00a0b\u2028c\u00a0"_s;
    // U+FFFC is the mark Qt's text documents use for embedded objects, and U+1F600 takes two
    // UTF-16 units. Both have to come back as ordinary text.
    QTest::newRow("control and replacement characters") << u"\u0001\u000b\u000c\uFFFD\uFFFC\U0001F600 fine"_s;
}

void TestFrmMessaggio::corpiParticolari()
{
    QFETCH(QString, testo);
    QElapsedTimer tempo;

    // Written in a new window and saved.
    auto d = apri();
    QVERIFY(d);
    oggetto(d.get())->setText(u"Corpo particolare"_s);
    // The measured time covers filling the editor as well as the save.
    tempo.start();
    corpo(d.get())->setPlainText(testo);
    premi(d.get(), u"cmdSalva"_s);
    QVERIFY(!d->isVisible());
    const qint64 salvataggio = tempo.elapsed();
    const int id = d->IdMessaggio();
    QVERIFY2(corpoMemorizzato(id) == testo, "the stored body differs from the one typed");

    // Opened again, shown unchanged and saved again unchanged.
    tempo.restart();
    auto riaperto = apri(id);
    QVERIFY(riaperto);
    // Lets pending layout and painting run before the clock is read, so their cost is part of the
    // loading time.
    QCoreApplication::processEvents();
    const qint64 caricamento = tempo.elapsed();
    // Compared through the raw text, since toPlainText() would hide differences in special spaces.
    QVERIFY2(testoCorpo(riaperto.get()) == testo, "the body shown differs from the one stored");
    // Had loading altered the text or counted as an edit, the caption would be the longer one.
    QCOMPARE(cmd(riaperto.get(), u"cmdInvia"_s)->text(), u"Invia"_s);
    premi(riaperto.get(), u"cmdInvia"_s);
    QVERIFY(riaperto->Invia());
    QVERIFY2(corpoMemorizzato(id) == testo, "saving again changed the body");

    // A long body may take a moment, never a freeze (generous bounds: the machine may be busy).
    QVERIFY2(salvataggio < 10000, qPrintable(QString::number(salvataggio)));
    QVERIFY2(caricamento < 10000, qPrintable(QString::number(caricamento)));
}

void TestFrmMessaggio::ridimensiona()
{
    auto d = apri();
    QVERIFY(d);
    const double dpi = d->logicalDpiX();
    QPlainTextEdit* txtMessaggio = corpo(d.get());
    // Positions of two controls before any resize, compared at the end to show that the body alone
    // follows the window.
    const QRect salva = cmd(d.get(), u"cmdSalva"_s)->geometry();
    const QRect campoOggetto = oggetto(d.get())->geometry();

    auto atteso = [dpi](const Riquadro& r) {
        return QRect(TwipsInPixel(r.left, dpi), TwipsInPixel(r.top, dpi), TwipsInPixel(r.width, dpi),
                     TwipsInPixel(r.height, dpi));
    };
    // The window system may apply a new size later, so the size is awaited before any geometry is
    // read.
    auto ridimensiona = [&d](int larghezza, int altezza) {
        d->resize(larghezza, altezza);
        QTRY_COMPARE(d->size(), QSize(larghezza, altezza));
    };

    ridimensiona(800, 600);
    // The expected rectangle comes from the same sizing rule the program offers, worked in twips;
    // at 96 dpi 800 by 600 pixels is 12000 by 9000.
    const Riquadro grande = RidimensionaCorpo(CorpoIniziale, PixelInTwips(800, dpi), PixelInTwips(600, dpi));
    QCOMPARE(txtMessaggio->geometry(), atteso(grande));
    QCOMPARE(txtMessaggio->x(), TwipsInPixel(50, dpi));
    QCOMPARE(txtMessaggio->y(), TwipsInPixel(1920, dpi));

    // Narrower than the two margins and lower than the top: width and height are kept.
    ridimensiona(TwipsInPixel(90, dpi), TwipsInPixel(1500, dpi));
    QCOMPARE(txtMessaggio->geometry(), atteso(grande));

    // Only the width can apply.
    ridimensiona(500, TwipsInPixel(1500, dpi));
    Riquadro stretto = grande;
    // Window width less a margin of 50 twips on each side: at 96 dpi, 500 pixels is 7500 twips and
    // the body gets 7400. The height is still the one from the 800 by 600 step.
    stretto.width = PixelInTwips(500, dpi) - 100;
    QCOMPARE(txtMessaggio->geometry(), atteso(stretto));

    // Nothing else moves.
    QCOMPARE(cmd(d.get(), u"cmdSalva"_s)->geometry(), salva);
    QCOMPARE(oggetto(d.get())->geometry(), campoOggetto);
}

// The formatted text: its preview follows the typing, and the format is saved with the message.
void TestFrmMessaggio::formattatoConAnteprima()
{
    auto d = apri();
    QVERIFY(d);
    auto* anteprima = trova<QTextBrowser>(d.get(), u"txtAnteprima"_s);
    QVERIFY(!anteprima->isVisible());
    // The body's place in plain text mode, to compare with once the preview has taken part of its
    // room.
    const QRect semplice = corpo(d.get())->geometry();
    // Entry 1 is the formatted text, as the value read back after the save confirms.
    trova<QComboBox>(d.get(), u"cboFormato"_s)->setCurrentIndex(1);
    QVERIFY(anteprima->isVisible());
    QVERIFY(trova<QLabel>(d.get(), u"lblAiuto"_s)->isVisible());
    QVERIFY(corpo(d.get())->width() < semplice.width());
    QVERIFY(!anteprima->geometry().intersects(corpo(d.get())->geometry()));

    oggetto(d.get())->setText(u"Festa"_s);
    corpo(d.get())->insertPlainText(u"# Festa\n\n"_s);
    QTest::keyClicks(corpo(d.get()), u"**sabato** <b>no</b>"_s);
    // The wait allows the preview to be refreshed some time after the last key.
    QTRY_VERIFY(anteprima->toHtml().contains(u"font-weight:700"_s));
    // HTML tags typed by the user appear as written in the preview and are not interpreted.
    QVERIFY(anteprima->toPlainText().contains(u"<b>no</b>"_s));
    premi(d.get(), u"cmdSalva"_s);
    QCOMPARE(modDataBase::LeggiFormato(m_db->percorso, d->IdMessaggio()), FormatoTesto::Formattato);

    auto riaperto = apri(d->IdMessaggio());
    QCOMPARE(trova<QComboBox>(riaperto.get(), u"cboFormato"_s)->currentIndex(), 1);
    QTRY_VERIFY(trova<QTextBrowser>(riaperto.get(), u"txtAnteprima"_s)->toPlainText().contains(u"sabato"_s));
}

// A personal message: its preview shows the e-mail of the chosen subscriber, name, address and leave line filled, and
// the mode is saved with the message.
void TestFrmMessaggio::personaleConAnteprimaPerIscritto()
{
    m_db->aggiungi({{u"anna@esempio.it"_s}, {u"zoe@esempio.it"_s}});
    // The doubled apostrophe is SQL's way of writing one. The name mixes markup and an apostrophe
    // so that both can be followed into the preview as literal characters.
    m_db->sql(u"UPDATE UTENTI SET nome = 'Zoë <b>D''Amico</b>' WHERE email = 'zoe@esempio.it'"_s);
    auto d = apri();
    QVERIFY(d);
    // This address turns up in the leave line of the preview, checked further down as a mailto
    // link.
    d->setMittente(u"lista@esempio.it"_s);
    auto* anteprima = trova<QTextBrowser>(d.get(), u"txtAnteprima"_s);
    auto* per = trova<QComboBox>(d.get(), u"cboAnteprimaPer"_s);
    QVERIFY(!per->isVisible());
    // Entry 1 is the personal mode; choosing it brings up the preview and the list of subscribers,
    // even for plain text.
    trova<QComboBox>(d.get(), u"cboModo"_s)->setCurrentIndex(1);
    QVERIFY(anteprima->isVisible() && per->isVisible());
    QCOMPARE(per->count(), 2);
    // A field may carry a fallback after the bar: the subscriber's name is used where there is
    // one, otherwise the word that follows.
    oggetto(d.get())->setText(u"Per {nome|te}"_s);
    corpo(d.get())->setPlainText(u"Gentile {nome|iscritto}, scrivi a {email}."_s);
    per->setCurrentText(u"zoe@esempio.it"_s);
    // The preview begins with the filled subject, then a blank line, then the filled body.
    QTRY_VERIFY(anteprima->toPlainText().startsWith(u"Per Zoë <b>D'Amico</b>\n\nGentile Zoë <b>D'Amico</b>, scrivi a "
                                                    u"zoe@esempio.it."_s));
    QVERIFY(anteprima->toPlainText().contains(u"Per non ricevere più questi messaggi: mailto:lista@esempio.it?"_s));
    // Formatted, the name stays text: no bold comes of it.
    trova<QComboBox>(d.get(), u"cboFormato"_s)->setCurrentIndex(1);
    QTRY_VERIFY(anteprima->toPlainText().contains(u"Gentile Zoë <b>D'Amico</b>"_s));
    // An address that is not among the two subscribers can be entered as well. It has no name, so
    // the fallback "iscritto" appears, while the e-mail field takes the address itself.
    per->setCurrentText(u"nessuno@altrove.it"_s);
    QTRY_VERIFY(anteprima->toPlainText().contains(u"Gentile iscritto, scrivi a nessuno@altrove.it."_s));
    premi(d.get(), u"cmdSalva"_s);
    QCOMPARE(modDataBase::LeggiModo(m_db->percorso, d->IdMessaggio()), ModoMessaggio::Personale);
    auto riaperto = apri(d->IdMessaggio());
    QCOMPARE(trova<QComboBox>(riaperto.get(), u"cboModo"_s)->currentIndex(), 1);
}

// Attachments come by the button and by a drop, are refused with a message, and are saved with the message.
void TestFrmMessaggio::allegati()
{
    // Removes itself and its files when the test ends.
    QTemporaryDir cartella;
    // Creates a file with the given bytes and returns its full path. The file is closed on leaving
    // the lambda, so its content is on disk before the dialog reads it.
    auto scrivi = [&](const QString& nome, const QByteArray& byte) {
        QFile f(cartella.filePath(nome));
        f.open(QIODevice::WriteOnly);
        f.write(byte);
        return f.fileName();
    };
    const QString pdf = scrivi(u"Città.pdf"_s, "%PDF-1.4\n%%EOF\n");
    const QString note = scrivi(u"note.txt"_s, "Portare una torta.\n");
    const QString programma = scrivi(u"setup.exe"_s, "MZ");

    auto d = apri();
    QVERIFY(d);
    auto* lista = trova<QTreeWidget>(d.get(), u"lstAllegati"_s);
    QVERIFY(!lista->isVisible());
    // The answer has to be ready before the click, as the file is asked for while the click is
    // being handled.
    m_interazione->rispondiFile(pdf);
    premi(d.get(), u"cmdAllega"_s);
    QVERIFY(lista->isVisible());
    QCOMPARE(lista->topLevelItem(0)->text(0), u"Città.pdf"_s);
    QCOMPARE(lista->topLevelItem(0)->text(1), u"application/pdf"_s);
    // The PDF written above has 9 bytes in its first line and 6 in its second, line feeds
    // included.
    QCOMPARE(lista->topLevelItem(0)->text(2), u"15 byte"_s);
    QVERIFY(!lista->geometry().intersects(corpo(d.get())->geometry()));

    // A drop on the body attaches the files and types nothing.
    QMimeData dati;
    // One accepted and one refused file in the same drop: the refusal of the second must not cost
    // the first its place.
    dati.setUrls({QUrl::fromLocalFile(note), QUrl::fromLocalFile(programma)});
    // Qt delivers the drop to the widget that took the drag's entry.
    QDragEnterEvent entrata(QPoint(10, 10), Qt::CopyAction, &dati, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(corpo(d.get())->viewport(), &entrata);
    // A real drag offers no drop to a widget that has not accepted its entry.
    QVERIFY(entrata.isAccepted());
    QDropEvent rilascio(QPointF(10, 10), Qt::CopyAction, &dati, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(corpo(d.get())->viewport(), &rilascio);
    // A text editor would normally insert the dropped addresses as text, so an empty body shows
    // that the dialog took the drop over.
    QCOMPARE(testoCorpo(d.get()), QString());
    // The PDF from the button and the note from the drop; the program is not counted.
    QCOMPARE(lista->topLevelItemCount(), 2);
    QVERIFY2(m_interazione->ultima().testo.contains(u"\"setup.exe\" non può essere allegato"_s),
             qPrintable(m_interazione->ultima().testo));

    // The remove button acts on the current item, so the PDF is made current first. The note then
    // moves up to index 0.
    lista->setCurrentItem(lista->topLevelItem(0));
    premi(d.get(), u"cmdTogliAllegato"_s);
    QCOMPARE(lista->topLevelItem(0)->text(0), u"note.txt"_s);

    d->setLimiteAllegatiMB(1);
    // The files go straight to the method, without the button or a drop. With the note still in
    // the list, these 1048576 bytes go past the limit of 1 MB.
    d->AggiungiAllegati({scrivi(u"grande.bin"_s, QByteArray(1024 * 1024, 'x'))});
    QVERIFY2(m_interazione->ultima().testo.contains(u"oltre il limite di 1 MB"_s),
             qPrintable(m_interazione->ultima().testo));

    oggetto(d.get())->setText(u"Con allegato"_s);
    corpo(d.get())->setPlainText(u"Testo"_s);
    premi(d.get(), u"cmdSalva"_s);
    const QList<VoceAllegato> salvati = modDataBase::ElencoAllegati(m_db->percorso, d->IdMessaggio());
    // The removed PDF and the two refused files have left nothing in the database.
    QCOMPARE(salvati.size(), 1);
    QCOMPARE(salvati[0].nome, u"note.txt"_s);
    QCOMPARE(modDataBase::LeggiFormato(m_db->percorso, d->IdMessaggio()), FormatoTesto::Semplice);
}

// Provides main() with the QApplication that widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestFrmMessaggio)
#include "test_messages_frmmessaggio.moc"
