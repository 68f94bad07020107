/*
 * Exercises ControllaEmail as a plain function and the add and edit address dialogs as real
 * windows that write to a real database file. A dialog test seeds rows through m_db, opens a
 * dialog, fills its boxes, and clicks OK or presses a key. It then compares three results that
 * must agree: the dialog's state (isVisible, Annulla, key), the boxes recorded by the scripted
 * interaction, and the rows read back with SQL. The database and the interaction are made anew for
 * each run of a test and shared by all its dialogs, so recorded boxes add up within a run.
 */
#include "subscribers/controllaemail.h"
#include "subscribers/frmemail.h"

#include "databaseprova.h"
#include "interazionescriptata.h"
#include "util/testo.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

// The address check and the two address dialogs on their own, on a real database file.
class TestDialoghi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void controllaEmail_data();
    void controllaEmail();
    void aspetto();
    void aggiungiAccettato_data();
    void aggiungiAccettato();
    void aggiungiRifiutato_data();
    void aggiungiRifiutato();
    void aggiungiEsistenteAltreMaiuscole();
    void aggiungiSenzaDatabase();
    void tastiera_data();
    void tastiera();
    void caricaDati();
    void modifica_data();
    void modifica();
    void modificaIndirizzoAltrui_data();
    void modificaIndirizzoAltrui();
    void modificaIndirizzoNonValido();
    void modificaRigaSparita();
    void nomi();
    void nomeRifiutato();

private:
    // The add dialog dates its rows from the clock; the edit dialog has none.
    template <typename D> static std::unique_ptr<D> crea(Interazione& interazione, const QString& percorso)
    {
        // The two constructors take different arguments. With if constexpr the branch not chosen
        // is dropped for that D, so a call that does not fit the type never has to compile.
        if constexpr (std::is_same_v<D, FrmAddEmail>)
            return std::make_unique<D>(interazione, Orologio([] { return Adesso; }), percorso);
        else
            return std::make_unique<D>(interazione, percorso);
    }
    // Gives null when the window does not appear in time. QVERIFY cannot be used here because it
    // returns without a value, so callers check the pointer themselves before using it. The dialog
    // is built on *m_interazione, which cleanup destroys, so keep the returned pointer local to
    // the test.
    template <typename D> std::unique_ptr<D> apri()
    {
        auto dialogo = crea<D>(*m_interazione, m_db->percorso);
        dialogo->show();
        if (!QTest::qWaitForWindowExposed(dialogo.get()))
            return nullptr;
        return dialogo;
    }
    // The lookup goes by object name and type and gives null when nothing matches. Renaming the
    // widget in the dialog therefore breaks these tests at run time, not at compile time.
    static QLineEdit* txtEmail(QDialog* d) { return d->findChild<QLineEdit*>(u"txtEmail"_s); }
    static QLineEdit* txtNome(QDialog* d) { return d->findChild<QLineEdit*>(u"txtNome"_s); }
    // Every stored row as email | nome, by IdRec.
    QStringList righeNomi() const
    {
        QStringList testi;
        for (const QVariantList& r : m_db->sql(u"SELECT email || ' | ' || nome FROM UTENTI ORDER BY IdRec"_s))
            testi << r.at(0).toString();
        return testi;
    }
    // Sends a real press and release to the button. The events are delivered before the call
    // returns, so callers check the outcome on the next line without waiting.
    static void ok(QDialog* d) { QTest::mouseClick(d->findChild<QPushButton*>(u"OKButton"_s), Qt::LeftButton); }
    // Every stored row as email | dominio | data | abilitato, by IdRec.
    QStringList righe() const;
    // The subscriber row as stored today by the add dialog.
    static inline const QDateTime Adesso{QDate(2026, 12, 3), QTime(23, 59, 58)};
    // Same day as Adesso but at midnight: the clock says 23:59:58 and the stored text must be
    // "2026-12-03 00:00:00". A time so late in the day would show up if the time were kept or the
    // date rounded up to the 4th.
    static QString oggi() { return u"2026-12-03 00:00:00"_s; }
    // Checks the box of a refused OK and that the dialog is still open with the text as typed.
    void verificaRifiuto(FrmIndirizzo* d, const QString& digitato, int numero, const QString& testo);

    // Members are destroyed in reverse order, so the interaction goes before the database here
    // too, the same order as in cleanup.
    std::unique_ptr<DatabaseProva> m_db;
    std::unique_ptr<InterazioneScriptata> m_interazione;
};

// Qt Test calls this before each test function and again before each data row, so no row sees what
// an earlier one stored or which boxes it caused.
void TestDialoghi::init()
{
    m_db = std::make_unique<DatabaseProva>();
    m_interazione = std::make_unique<InterazioneScriptata>();
}

void TestDialoghi::cleanup()
{
    m_interazione.reset();
    m_db.reset();
}

QStringList TestDialoghi::righe() const
{
    QStringList testi;
    // The order by IdRec makes the result independent of address order, so expected lists follow
    // the order in which rows were added. A cell that is NULL turns into an empty string between
    // the separators.
    const auto tabella = m_db->sql(u"SELECT email, dominio, data, abilitato FROM UTENTI ORDER BY IdRec"_s);
    for (const QVariantList& r : tabella) {
        QStringList celle;
        for (const QVariant& c : r)
            celle << c.toString();
        testi << celle.join(u" | "_s);
    }
    return testi;
}

// Expects exactly one box since the test began, so call it after the first refusal and before any
// other action that could raise a box. An empty testo skips the check of the text and leaves the
// number in the title as the proof. A failed check returns from this helper only, and the calling
// test runs on.
void TestDialoghi::verificaRifiuto(FrmIndirizzo* d, const QString& digitato, int numero, const QString& testo)
{
    QCOMPARE(m_interazione->richieste().size(), 1);
    const auto box = m_interazione->ultima();
    QCOMPARE(box.titolo, u"Errore n. "_s + QString::number(numero));
    // The store's errors add SQLite's own message after the Italian text.
    if (numero == SQLITE_CONSTRAINT_CHECK)
        QVERIFY2(box.testo.startsWith(testo), qPrintable(box.testo));
    else if (!testo.isEmpty())
        QCOMPARE(box.testo, testo);
    QCOMPARE(box.icona, Icona::Errore);
    QCOMPARE(box.pulsanti, Pulsanti::Ok);
    QVERIFY(d->isVisible());
    QCOMPARE(txtEmail(d)->text(), digitato);
    // A refused OK must leave the dialog as if nothing had been confirmed: Annulla() stays true
    // and key() stays empty, even though the text box holds what was typed.
    QVERIFY(d->Annulla());
    QCOMPARE(d->key(), QString());
}

void TestDialoghi::controllaEmail_data()
{
    QTest::addColumn<QString>("testo");
    QTest::addColumn<int>("numero");        // 0: accepted
    // One column serves both outcomes: with numero 0 it holds the domain that must be returned,
    // otherwise the description of the error that must be thrown.
    QTest::addColumn<QString>("risultato"); // the domain, or the error's text

    const QString vuota = u"E' necessario inserire un e-mail."_s;
    const QString nonValida = u"E' necessario inserire un e-mail valida."_s;
    const QString dominioNonValido = u"E' necessario inserire nome di dominio valido."_s;
    const QString senzaPunto = u"Il nome di dominio non è accettato."_s;

    QTest::newRow("empty") << QString() << 9334 << vuota;
    // Blanks are removed before the test for emptiness, so four blanks give the same 9334 as no
    // text at all.
    QTest::newRow("only blanks") << u"    "_s << 9334 << vuota;
    QTest::newRow("no @") << u"mario.rossi.it"_s << 9335 << nonValida;
    QTest::newRow("ends in @") << u"mario@"_s << 9337 << dominioNonValido;
    // Trimming turns this into "mario@", which leaves nothing after the @ and gives 9337. Without
    // trimming, the domain would be three blanks with no dot in it.
    QTest::newRow("ends in @ then blanks") << u"mario@   "_s << 9337 << dominioNonValido;
    QTest::newRow("domain without a dot") << u"mario@localhost"_s << 9336 << senzaPunto;
    // The first dot of the domain decides. In "esempio." it is also the last character, so the
    // address is refused with 9337; in "b.it." below, the first dot has text after it and the
    // final one does no harm.
    QTest::newRow("only dot is the last character") << u"mario@esempio."_s << 9337 << dominioNonValido;

    QTest::newRow("begins with @") << u"@esempio.it"_s << 0 << u"esempio.it"_s;
    QTest::newRow("domain begins with a dot") << u"mario@.it"_s << 0 << u".it"_s;
    QTest::newRow("two @: the second is in the domain") << u"a@b@c.it"_s << 0 << u"b@c.it"_s;
    QTest::newRow("domain ends in a dot after its first one") << u"a@b.it."_s << 0 << u"b.it."_s;
    QTest::newRow("blanks around are not part of it") << u"  a@b.it  "_s << 0 << u"b.it"_s;
    QTest::newRow("a blank inside stays") << u"a b@c d.it"_s << 0 << u"c d.it"_s;

    // Characters that would split or corrupt a recipient list.
    QTest::newRow("semicolon") << u"a@b.it;c@d.it"_s << 9335 << nonValida;
    QTest::newRow("comma") << u"a,c@b.it"_s << 9335 << nonValida;
    QTest::newRow("quote") << u"\"a\"@b.it"_s << 9335 << nonValida;
    QTest::newRow("angle brackets") << u"<a@b.it>"_s << 9335 << nonValida;
    // Trimming takes off blanks but not tabs, so the tab is still there when the characters are
    // checked and is refused as a control character.
    QTest::newRow("tab is not trimmed") << u"a@b.it\t"_s << 9335 << nonValida;
    QTest::newRow("control character") << u"a\u0001@b.it"_s << 9335 << nonValida;
    QTest::newRow("line feed") << u"a@b.it\nc@d.it"_s << 9335 << nonValida;
    // The shape checks come first and keep their own numbers.
    QTest::newRow("semicolon, domain without a dot") << u"a;b@localhost"_s << 9336 << senzaPunto;
    // Both faults are present, a quote and an empty domain. The answer is 9337 and not 9335, which
    // fixes the order of the checks.
    QTest::newRow("quote, nothing after @") << u"\"a\"@"_s << 9337 << dominioNonValido;
}

void TestDialoghi::controllaEmail()
{
    QFETCH(QString, testo);
    QFETCH(int, numero);
    QFETCH(QString, risultato);
    // Either path can fail the test. If an address that should be refused is accepted, numero is
    // not 0 and the first comparison fails; if a good one throws, the error's number is compared
    // with 0.
    try {
        const QString dominio = ControllaEmail(testo);
        QCOMPARE(numero, 0);
        QCOMPARE(dominio, risultato);
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), numero);
        QCOMPARE(e.descrizione(), risultato);
        QCOMPARE(e.sorgente(), Errore::sorgenteProgramma());
    }
}

void TestDialoghi::aspetto()
{
    // The dialogs are neither shown nor confirmed here, so a default Orologio is enough: no row
    // gets dated.
    FrmAddEmail aggiungi(*m_interazione, Orologio(), m_db->percorso);
    FrmEditEmail modifica(*m_interazione, m_db->percorso);
    QCOMPARE(aggiungi.windowTitle(), u"Aggiungi Email"_s);
    QCOMPARE(modifica.windowTitle(), u"Edit Email"_s);
    // The casts give both list elements one type. A range-for over a braced list cannot deduce its
    // type from two different pointer types.
    for (FrmIndirizzo* d : {static_cast<FrmIndirizzo*>(&aggiungi), static_cast<FrmIndirizzo*>(&modifica)}) {
        QCOMPARE(d->findChild<QLabel*>(u"Label1"_s)->text(), u"E-Mail:"_s);
        QCOMPARE(d->findChild<QPushButton*>(u"OKButton"_s)->text(), u"OK"_s);
        QCOMPARE(d->findChild<QPushButton*>(u"CancelButton"_s)->text(), u"Annulla"_s);
        QVERIFY(txtEmail(d)->text().isEmpty());
        // A new dialog counts as cancelled until an OK succeeds, so a caller that reads Annulla()
        // too early sees no change to act on.
        QVERIFY(d->Annulla());
        QCOMPARE(d->key(), QString());
        QCOMPARE(d->minimumSize(), d->maximumSize()); // no resizing
        QVERIFY(!(d->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(d->windowFlags() & Qt::WindowMinimizeButtonHint));
    }
}

void TestDialoghi::aggiungiAccettato_data()
{
    QTest::addColumn<QString>("digitato");
    QTest::addColumn<QString>("indirizzo");
    QTest::addColumn<QString>("dominio");
    // 124 letters plus the 5 characters of "@b.it" make 129. The data row uses mid(1), which drops
    // one letter and leaves 128, the longest address that is accepted.
    const QString lungo = QString(124, u'a') + u"@b.it"_s; // 129 characters
    QTest::newRow("plain") << u"mario@esempio.it"_s << u"mario@esempio.it"_s << u"esempio.it"_s;
    QTest::newRow("blanks around removed, inner blank stays")
        << u"  mario rossi@esempio.it   "_s << u"mario rossi@esempio.it"_s << u"esempio.it"_s;
    QTest::newRow("begins with @") << u"@esempio.it"_s << u"@esempio.it"_s << u"esempio.it"_s;
    QTest::newRow("domain begins with a dot") << u"a@.it"_s << u"a@.it"_s << u".it"_s;
    QTest::newRow("two @") << u"a@b@c.it"_s << u"a@b@c.it"_s << u"b@c.it"_s;
    QTest::newRow("128 characters") << lungo.mid(1) << lungo.mid(1) << u"b.it"_s;
}

void TestDialoghi::aggiungiAccettato()
{
    QFETCH(QString, digitato);
    QFETCH(QString, indirizzo);
    QFETCH(QString, dominio);
    auto d = apri<FrmAddEmail>();
    QVERIFY(d);
    // The text is typed as key events, so it passes through the text box as a user's input would.
    // The comparison of key() below then shows that the blanks were removed by the dialog and not
    // by the test.
    QTest::keyClicks(txtEmail(d.get()), digitato);
    ok(d.get());
    QVERIFY(m_interazione->richieste().isEmpty());
    QVERIFY(!d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QVERIFY(!d->Annulla());
    QCOMPARE(d->key(), indirizzo);
    // The whole table is compared, not just the new row, so a second row stored by mistake would
    // fail too. The final 1 is the enabled flag.
    QCOMPARE(righe(), QStringList({indirizzo + u" | "_s + dominio + u" | "_s + oggi() + u" | 1"_s}));
}

void TestDialoghi::aggiungiRifiutato_data()
{
    QTest::addColumn<QString>("digitato");
    QTest::addColumn<int>("numero");
    QTest::addColumn<QString>("testo");
    QTest::newRow("only blanks") << u"   "_s << 9334 << u"E' necessario inserire un e-mail."_s;
    QTest::newRow("no @") << u"mario"_s << 9335 << u"E' necessario inserire un e-mail valida."_s;
    QTest::newRow("ends in @") << u"mario@"_s << 9337 << u"E' necessario inserire nome di dominio valido."_s;
    QTest::newRow("domain without a dot") << u"mario@esempio"_s << 9336 << u"Il nome di dominio non è accettato."_s;
    QTest::newRow("only dot last") << u"mario@esempio."_s << 9337
                                   << u"E' necessario inserire nome di dominio valido."_s;
    QTest::newRow("two addresses") << u"a@b.it; c@d.it"_s << 9335 << u"E' necessario inserire un e-mail valida."_s;
    QTest::newRow("display name") << u"\"Mario\" <m@b.it>"_s << 9335 << u"E' necessario inserire un e-mail valida."_s;
    // Too long for the store: its length error, with SQLite's number.
    QTest::newRow("129 characters") << QString(124, u'a') + u"@b.it"_s << int(SQLITE_CONSTRAINT_CHECK)
                                    << u"Il valore supera la lunghezza massima consentita (128 caratteri)."_s;
    // 195 letters plus 5 make 200. The address is well formed, so ControllaEmail has no objection
    // and the refusal comes from the store. The text box must not cut it short either, as
    // verificaRifiuto compares it with all that was typed.
    QTest::newRow("200 characters") << QString(195, u'a') + u"@b.it"_s << int(SQLITE_CONSTRAINT_CHECK)
                                    << u"Il valore supera la lunghezza massima consentita (128 caratteri)."_s;
}

void TestDialoghi::aggiungiRifiutato()
{
    QFETCH(QString, digitato);
    QFETCH(int, numero);
    QFETCH(QString, testo);
    auto d = apri<FrmAddEmail>();
    QVERIFY(d);
    QTest::keyClicks(txtEmail(d.get()), digitato);
    ok(d.get());
    verificaRifiuto(d.get(), digitato, numero, testo);
    QCOMPARE(righe(), QStringList());

    // The user can correct the address and go on.
    txtEmail(d.get())->setText(u"giusto@esempio.it"_s);
    // The same dialog is used again after its refusal, so this shows that a failed OK leaves
    // nothing behind that would block the next one.
    ok(d.get());
    QVERIFY(!d->isVisible());
    QVERIFY(!d->Annulla());
    QCOMPARE(righe().size(), 1);
}

void TestDialoghi::aggiungiEsistenteAltreMaiuscole()
{
    // An entry is address, date and flag. The first gets an old date and flag 0 so that both
    // visibly change; the second relies on the defaults, which read back as 2005-01-01 00:00:00
    // and 1.
    m_db->aggiungi({{u"Mario@Esempio.IT"_s, u"2001-02-03 10:20:30"_s, 0}, {u"altro@esempio.it"_s}});
    auto d = apri<FrmAddEmail>();
    QVERIFY(d);
    QTest::keyClicks(txtEmail(d.get()), u" mario@esempio.it "_s);
    ok(d.get());
    QVERIFY(!d->Annulla());
    QCOMPARE(d->key(), u"mario@esempio.it"_s);
    // No second row: the stored one keeps its text, takes the typed domain, today's date and the flag.
    QCOMPARE(righe(), QStringList({u"Mario@Esempio.IT | esempio.it | "_s + oggi() + u" | 1"_s,
                                   u"altro@esempio.it | esempio.it | 2005-01-01 00:00:00 | 1"_s}));
}

void TestDialoghi::aggiungiSenzaDatabase()
{
    // The file goes before the dialog is opened, so the dialog must be able to appear without a
    // database and fail only at OK.
    QFile::remove(m_db->percorso);
    auto d = apri<FrmAddEmail>();
    QVERIFY(d);
    QTest::keyClicks(txtEmail(d.get()), u"a@b.it"_s);
    ok(d.get());
    QCOMPARE(m_interazione->richieste().size(), 1);
    // Only the start of the title is compared, so the test does not depend on which error number a
    // missing file gives.
    QVERIFY(m_interazione->ultima().titolo.startsWith(u"Errore n. "_s));
    QVERIFY(d->isVisible());
    QVERIFY(d->Annulla());
    QVERIFY(!QFile::exists(m_db->percorso)); // no empty database made on the way
}

void TestDialoghi::tastiera_data()
{
    QTest::addColumn<QString>("fuoco"); // object name of the widget that has the focus
    QTest::addColumn<int>("tasto");
    QTest::addColumn<bool>("salvato");
    QTest::newRow("Enter in the text box") << u"txtEmail"_s << int(Qt::Key_Return) << true;
    QTest::newRow("Enter of the keypad") << u"txtEmail"_s << int(Qt::Key_Enter) << true;
    QTest::newRow("Enter on OK") << u"OKButton"_s << int(Qt::Key_Return) << true;
    // Return is tied to OK wherever the focus is, even on the cancel button. Space is different:
    // it presses the button that has the focus, so on Annulla it cancels.
    QTest::newRow("Enter on Annulla still runs OK") << u"CancelButton"_s << int(Qt::Key_Return) << true;
    QTest::newRow("Esc") << u"txtEmail"_s << int(Qt::Key_Escape) << false;
    QTest::newRow("Space on Annulla") << u"CancelButton"_s << int(Qt::Key_Space) << false;
}

void TestDialoghi::tastiera()
{
    QFETCH(QString, fuoco);
    QFETCH(int, tasto);
    QFETCH(bool, salvato);
    auto d = apri<FrmAddEmail>();
    QVERIFY(d);
    // A widget has the focus only while its window is active, so without this the wait for
    // hasFocus() below could run out.
    d->activateWindow();
    txtEmail(d.get())->setText(u"a@b.it"_s);
    auto* widget = d->findChild<QWidget*>(fuoco);
    widget->setFocus();
    // Activation and focus can arrive with later events, so this polls. A key sent too soon would
    // not test the widget named in the row.
    QTRY_VERIFY(widget->hasFocus());
    QTest::keyClick(widget, Qt::Key(tasto));
    QTRY_VERIFY(!d->isVisible());
    QCOMPARE(d->Annulla(), !salvato);
    QCOMPARE(d->key(), salvato ? u"a@b.it"_s : QString());
    QCOMPARE(righe().size(), salvato ? 1 : 0);
    QVERIFY(m_interazione->richieste().isEmpty());
}

void TestDialoghi::caricaDati()
{
    m_db->aggiungi({{u"Mario@Esempio.it"_s}});
    // This dialog is never shown, which proves that CaricaDati fills the text box before the
    // window appears. Loading alone does not confirm anything, so Annulla() is still true.
    FrmEditEmail trovato(*m_interazione, m_db->percorso);
    QVERIFY(trovato.CaricaDati(u"Mario@Esempio.it"_s));
    QCOMPARE(txtEmail(&trovato)->text(), u"Mario@Esempio.it"_s);
    QVERIFY(trovato.Annulla());

    // Not stored any longer: false, and the text box is filled all the same.
    auto d = apri<FrmEditEmail>();
    QVERIFY(d);
    QVERIFY(!d->CaricaDati(u"sparito@esempio.it"_s));
    QCOMPARE(txtEmail(d.get())->text(), u"sparito@esempio.it"_s);
    // With no row to edit, OK changes nothing and says so.
    ok(d.get());
    QCOMPARE(m_interazione->richieste().size(), 1);
    // 3021 is the number shown when there is no row to edit, here because the loading found none.
    // The same number appears in modificaRigaSparita, where the row is deleted after loading.
    QCOMPARE(m_interazione->ultima().titolo, u"Errore n. 3021"_s);
    QVERIFY(d->isVisible());
    QCOMPARE(righe(), QStringList({u"Mario@Esempio.it | Esempio.it | 2005-01-01 00:00:00 | 1"_s}));
}

void TestDialoghi::modifica_data()
{
    QTest::addColumn<QString>("digitato");
    QTest::addColumn<QString>("riga"); // the edited row afterwards
    QTest::newRow("new address, blanks trimmed")
        << u"  nuovo@altro.org "_s << u"nuovo@altro.org | altro.org | 2003-04-05 06:07:08 | 0"_s;
    QTest::newRow("same text: the domain is written again")
        << u"mario@esempio.it"_s << u"mario@esempio.it | esempio.it | 2003-04-05 06:07:08 | 0"_s;
    QTest::newRow("same address in other case")
        << u"MARIO@Esempio.IT"_s << u"MARIO@Esempio.IT | Esempio.IT | 2003-04-05 06:07:08 | 0"_s;
}

void TestDialoghi::modifica()
{
    QFETCH(QString, digitato);
    QFETCH(QString, riga);
    // The edited row gets its own date and flag 0, both unlike the defaults, so an edit that reset
    // them would show. The other row stands first by IdRec and must come back unchanged.
    m_db->aggiungi({{u"altro@esempio.it"_s}, {u"mario@esempio.it"_s, u"2003-04-05 06:07:08"_s, 0}});
    // Spoils the stored domain on purpose. When the same address is saved again, "esempio.it" can
    // appear in the row only if the edit writes the domain even though the address did not change.
    m_db->sql(u"UPDATE UTENTI SET dominio = 'vecchio' WHERE email = 'mario@esempio.it'"_s);
    auto d = apri<FrmEditEmail>();
    QVERIFY(d);
    QVERIFY(d->CaricaDati(u"mario@esempio.it"_s));
    txtEmail(d.get())->setText(digitato);
    ok(d.get());
    QVERIFY(m_interazione->richieste().isEmpty());
    QVERIFY(!d->isVisible());
    QVERIFY(!d->Annulla());
    QCOMPARE(d->key(), TogliSpazi(digitato));
    // Date and flag stay; the other row is untouched.
    QCOMPARE(righe(), QStringList({u"altro@esempio.it | esempio.it | 2005-01-01 00:00:00 | 1"_s, riga}));
}

void TestDialoghi::modificaIndirizzoAltrui_data()
{
    QTest::addColumn<QString>("digitato");
    QTest::newRow("same case") << u"altro@esempio.it"_s;
    QTest::newRow("other case, blanks around") << u" ALTRO@Esempio.It "_s;
}

void TestDialoghi::modificaIndirizzoAltrui()
{
    QFETCH(QString, digitato);
    // The address typed belongs to the first row while the second is being edited. Comparing it
    // with the row's own address in another case, which modifica accepts, shows that only a
    // different row counts as a clash.
    m_db->aggiungi({{u"altro@esempio.it"_s}, {u"mario@esempio.it"_s}});
    const QStringList prima = righe();
    auto d = apri<FrmEditEmail>();
    QVERIFY(d);
    QVERIFY(d->CaricaDati(u"mario@esempio.it"_s));
    txtEmail(d.get())->setText(digitato);
    ok(d.get());
    // The text box keeps the address as typed, blanks and capitals included, although the clash
    // was found by ignoring both.
    verificaRifiuto(d.get(), digitato, 4543, u"EMail già presente. Modifica non effettuata."_s);
    QCOMPARE(righe(), prima);
}

void TestDialoghi::modificaIndirizzoNonValido()
{
    m_db->aggiungi({{u"mario@esempio.it"_s}});
    const QStringList prima = righe();
    auto d = apri<FrmEditEmail>();
    QVERIFY(d);
    QVERIFY(d->CaricaDati(u"mario@esempio.it"_s));
    txtEmail(d.get())->setText(u"mario@esempio"_s);
    ok(d.get());
    verificaRifiuto(d.get(), u"mario@esempio"_s, 9336, u"Il nome di dominio non è accettato."_s);
    QCOMPARE(righe(), prima);
    // Cancelling after a refused OK must close the dialog, still report a cancel and leave the
    // table as it was before the first click.
    QTest::mouseClick(d->findChild<QPushButton*>(u"CancelButton"_s), Qt::LeftButton);
    QVERIFY(!d->isVisible());
    QVERIFY(d->Annulla());
    QCOMPARE(righe(), prima);
}

void TestDialoghi::modificaRigaSparita()
{
    // Another program deletes the row while the dialog is open.
    m_db->aggiungi({{u"mario@esempio.it"_s}});
    auto d = apri<FrmEditEmail>();
    QVERIFY(d);
    QVERIFY(d->CaricaDati(u"mario@esempio.it"_s));
    // The deletion comes after CaricaDati has succeeded, so OK must notice for itself that the row
    // is gone. It must neither report success nor store the new address as a new row.
    m_db->sql(u"DELETE FROM UTENTI"_s);
    txtEmail(d.get())->setText(u"nuovo@esempio.it"_s);
    ok(d.get());
    // The empty text makes the helper check the number but not the wording.
    verificaRifiuto(d.get(), u"nuovo@esempio.it"_s, 3021, QString());
    QCOMPARE(righe(), QStringList());
}

// A name of any script goes in through either dialog; the add dialog's empty box keeps a stored name, the edit
// dialog shows it and an empty box there removes it.
void TestDialoghi::nomi()
{
    auto aggiungi = apri<FrmAddEmail>();
    QVERIFY(aggiungi);
    QCOMPARE(aggiungi->findChild<QLabel*>(u"Label2"_s)->text(), u"Nome:"_s);
    txtEmail(aggiungi.get())->setText(u"zoe@esempio.it"_s);
    // Only the outer blanks go. The apostrophe would break an SQL statement built by pasting the
    // text in, and the markup must be stored as plain characters.
    txtNome(aggiungi.get())->setText(u"  Zoë O'Brien <b> "_s);
    ok(aggiungi.get());
    QVERIFY(m_interazione->richieste().isEmpty());
    QCOMPARE(righeNomi(), QStringList({u"zoe@esempio.it | Zoë O'Brien <b>"_s}));

    auto ancora = apri<FrmAddEmail>();
    QVERIFY(ancora);
    // Capitals in the address still find the stored row, so no second one appears. The name box is
    // left empty, and the stored name and the spelling "zoe" must both survive.
    txtEmail(ancora.get())->setText(u"ZOE@esempio.it"_s);
    ok(ancora.get());
    QCOMPARE(righeNomi(), QStringList({u"zoe@esempio.it | Zoë O'Brien <b>"_s}));

    auto modifica = apri<FrmEditEmail>();
    QVERIFY(modifica);
    QVERIFY(modifica->CaricaDati(u"zoe@esempio.it"_s));
    QCOMPARE(txtNome(modifica.get())->text(), u"Zoë O'Brien <b>"_s);
    txtNome(modifica.get())->setText(u"张伟"_s);
    ok(modifica.get());
    QCOMPARE(righeNomi(), QStringList({u"zoe@esempio.it | 张伟"_s}));

    auto svuota = apri<FrmEditEmail>();
    QVERIFY(svuota);
    QVERIFY(svuota->CaricaDati(u"zoe@esempio.it"_s));
    txtNome(svuota.get())->clear();
    ok(svuota.get());
    QCOMPARE(righeNomi(), QStringList({u"zoe@esempio.it | "_s}));
    // No box is cleared between the dialogs, so this one check covers all four OK clicks in this
    // test.
    QVERIFY(m_interazione->richieste().isEmpty());
}

void TestDialoghi::nomeRifiutato()
{
    auto d = apri<FrmAddEmail>();
    QVERIFY(d);
    txtEmail(d.get())->setText(u"anna@esempio.it"_s);
    // The tab is put in with setText because a typed Tab key would move the focus to the next
    // widget and never reach the text. It stands inside the name, where trimming cannot remove it.
    txtNome(d.get())->setText(u"Anna\tRossi"_s);
    ok(d.get());
    verificaRifiuto(d.get(), u"anna@esempio.it"_s, NumeroErrore::NomeNonValido,
                    u"Il nome non è accettato: può avere al massimo 128 caratteri e nessun carattere di controllo "
                    u"(tabulazioni, a capo)."_s);
    // The helper checks only the address box, so the name box is checked here: it too must keep
    // the refused text for the user to correct.
    QCOMPARE(txtNome(d.get())->text(), u"Anna\tRossi"_s);
    QVERIFY(righe().isEmpty());
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included after it
// because a class with Q_OBJECT in a .cpp file needs its generated code in the same file.
QTEST_MAIN(TestDialoghi)
#include "test_subscribers_dialoghi.moc"
