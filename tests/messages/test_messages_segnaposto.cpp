/*
 * Feeds literal texts to the placeholder scanner, to the two checks that throw and to the
 * substitution, and compares what comes back. In the table-driven tests a _data() slot fills the
 * rows and the slot of the same name runs once per row, fetching columns by name, so the names in
 * both must agree. Refusals are seen as an Errore exception whose number and opening words are
 * compared. Nothing is shared between tests, so their order does not matter.
 */
#include "messages/segnaposto.h"
#include "util/errore.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The placeholders found in a text, and the check a send to groups makes of subject and body.
class TestSegnaposto : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trova_data();
    void trova();
    void perGruppi_data();
    void perGruppi();
    void sostituisci_data();
    void sostituisci();
    void personaliRifiutaSoloSconosciuti();
};

void TestSegnaposto::trova_data()
{
    QTest::addColumn<QString>("testo");
    QTest::addColumn<QStringList>("trovati"); // as written, "!" after an unknown one
    QTest::addColumn<QList<qsizetype>>("inizi");
    QTest::newRow("nessuno") << u"Cari iscritti, {{ } {a:b} { nome} {1a} {nome"_s << QStringList()
                             << QList<qsizetype>();
    // Offsets count QChars from 0: "Gentile " takes 8, the 15 of {nome|iscritto} and the 11 of ",
    // scrivi a " lead to 34, then {email} and ". " to 43.
    QTest::newRow("conosciuti") << u"Gentile {nome|iscritto}, scrivi a {email}. {nome}"_s
                                << QStringList{u"{nome|iscritto}"_s, u"{email}"_s, u"{nome}"_s}
                                << QList<qsizetype>{8, 34, 43};
    QTest::newRow("riserva vuota o con spazi e accenti")
        << u"{nome|} {nome|Gentile iscritto, caro è}"_s
        << QStringList{u"{nome|}"_s, u"{nome|Gentile iscritto, caro è}"_s} << QList<qsizetype>{0, 8};
    QTest::newRow("sconosciuti: maiuscole, errori, riserva su email")
        << u"{Nome} {nom} {email|x} {cognome}"_s
        << QStringList{u"{Nome}!"_s, u"{nom}!"_s, u"{email|x}!"_s, u"{cognome}!"_s} << QList<qsizetype>{0, 7, 13, 23};
    // A fallback ends at its line and holds no brace: what follows is read again.
    QTest::newRow("riserva interrotta") << u"{nome|a\n} {nome|x{email}}"_s << QStringList{u"{email}"_s}
                                        << QList<qsizetype>{17};
}

void TestSegnaposto::trova()
{
    QFETCH(QString, testo);
    QFETCH(QList<qsizetype>, inizi);
    QStringList trovati;
    QList<qsizetype> posti;
    for (const Segnaposto& s : TrovaSegnaposto(testo)) {
        // The mark packs text and known-or-not into one string, so a single list comparison covers
        // both: {nom} becomes "{nom}!", {email} stays as it is.
        trovati << s.testo() + (s.conosciuto() ? QString() : u"!"_s);
        posti << s.inizio;
        // Position and length must cut exactly the placeholder's own text out of the source, or a
        // replacement based on them would eat neighbouring characters.
        QCOMPARE(testo.mid(s.inizio, s.lunghezza), s.testo());
    }
    QTEST(trovati, "trovati");
    QCOMPARE(posti, inizi);
}

void TestSegnaposto::perGruppi_data()
{
    QTest::addColumn<QString>("oggetto");
    QTest::addColumn<QString>("corpo");
    QTest::addColumn<QString>("errore"); // empty: accepted
    QTest::newRow("nessuno") << u"Notizie di dicembre {"_s << u"Cari iscritti, { } {a:b} {1}"_s << QString();
    QTest::newRow("sconosciuto nell'oggetto")
        << u"Ciao {Nome}"_s << u"Testo {nome}"_s
        << u"Segnaposto sconosciuto nel messaggio: {Nome}. Si possono usare {nome}, {email}, {nome|testo da usare "
           u"quando manca il nome} e {uscita}. Messaggio non inviato."_s;
    // Names come in order of first appearance, subject before body: {x} then {y}, and the second
    // {x} adds nothing. The expected text stops early because the comparison is on the beginning.
    QTest::newRow("sconosciuti, ognuno una volta")
        << u"{x}"_s << u"{y} {x}"_s << u"Segnaposto sconosciuti nel messaggio: {x}, {y}. Si possono usare"_s;
    QTest::newRow("conosciuti, che ai gruppi arriverebbero come sono")
        << u"Notizie"_s << u"Gentile {nome|iscritto}, il tuo indirizzo è {email}."_s
        << u"Il messaggio contiene {nome|iscritto}, {email}: i segnaposto si sostituiscono solo inviando un messaggio "
           u"per iscritto, e nell'invio a gruppi in BCC arriverebbero così come sono scritti. Messaggio non inviato."_s;
}

void TestSegnaposto::perGruppi()
{
    QFETCH(QString, oggetto);
    QFETCH(QString, corpo);
    QFETCH(QString, errore);
    try {
        ControllaSegnapostoPerGruppi(oggetto, corpo);
        // Reached when nothing was thrown, so a row that expects an error fails here instead of
        // passing unnoticed.
        QVERIFY2(errore.isEmpty(), "accepted");
    } catch (const Errore& e) {
        // Needed before startsWith() below, which is true for an empty prefix: a row meant to be
        // accepted would otherwise pass with any description.
        QVERIFY2(!errore.isEmpty(), qPrintable(e.descrizione()));
        QCOMPARE(e.numero(), NumeroErrore::SegnapostoNonValido);
        QVERIFY2(e.descrizione().startsWith(errore), qPrintable(e.descrizione()));
    }
}

void TestSegnaposto::sostituisci_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<int>("inserimento");
    QTest::addColumn<QString>("atteso");
    // The enum travels through the table as an int and is cast back in sostituisci().
    const int testo = int(Inserimento::Testo);
    const int markdown = int(Inserimento::Markdown);
    QTest::newRow("nome") << u"Zoë"_s << testo << u"Gentile Zoë, a@b.it <mailto:x> {x} {nome"_s;
    QTest::newRow("senza nome: la riserva, o niente")
        << QString() << testo << u"Gentile iscritto, a@b.it <mailto:x> {x} {nome"_s;
    QTest::newRow("scrittura non latina")
        << u"Αλέξης 李"_s << testo << u"Gentile Αλέξης 李, a@b.it <mailto:x> {x} {nome"_s;
    // A name is data: in Markdown every mark of it is escaped, and shows as written.
    QTest::newRow("markdown") << u"*D'Amico* <b>"_s << markdown
                              << u"Gentile \\*D\\'Amico\\* \\<b\\>, a\\@b\\.it <mailto:x> {x} {nome"_s;
}

// Each known placeholder takes the recipient's value; an unknown one and a brace that opens none stay as written.
void TestSegnaposto::sostituisci()
{
    QFETCH(QString, nome);
    QFETCH(int, inserimento);
    QFETCH(QString, atteso);
    const DatiDestinatario d{nome, u"a@b.it"_s, u"mailto:x"_s};
    QString testo = u"Gentile {nome|iscritto}, {email} {uscita} {x} {nome"_s;
    // The Markdown row expects <mailto:x> from a bare {uscita}, so there the substitution adds the
    // angle brackets. Plain text gets none, and the template writes them itself to let both kinds
    // share the same ending.
    if (Inserimento(inserimento) == Inserimento::Testo)
        testo.replace(u"{uscita}"_s, u"<{uscita}>"_s);
    QCOMPARE(SostituisciSegnaposto(testo, d, Inserimento(inserimento)), atteso);
}

void TestSegnaposto::personaliRifiutaSoloSconosciuti()
{
    // Passes by returning: an exception here would fail the test. The same three names that the
    // group check refuses or merely lists are accepted when each recipient gets a message.
    ControllaSegnapostoPersonali(u"Per {nome}"_s, u"{email} {uscita} {nome|amico}"_s);
    QVERIFY_THROWS_EXCEPTION(Errore, ControllaSegnapostoPersonali(u"Per {nome}"_s, u"{cognome}"_s));
}

QTEST_APPLESS_MAIN(TestSegnaposto)
#include "test_messages_segnaposto.moc"
