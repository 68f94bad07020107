#include "subscribers/frmanteprima.h"

#include "databaseprova.h"
#include "interazionescriptata.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>

using namespace Qt::StringLiterals;

// The import preview window on the offscreen platform, on real files and a real database.
class TestAnteprima : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void numeriEPulsanti();
    void fileSenzaProblemi();
    void riepilogoIntero();
    void salvaRigheScartate();
    void sceltaDellaColonna();
    void sceltaDellaColonnaDeiNomi();

private:
    // Previews `contenuto` and opens the window on it.
    void apri(const QByteArray& contenuto);
    // The label must match in full, with the leading spaces that set the reasons for discarded
    // lines under their total.
    QString valore(const QString& voce) const;
    QStringList righeTabella(const char* nome) const;
    // `nome` must be the widget's object name and T its type or a base of it; otherwise findChild
    // gives null, and the callers use the result without a check.
    template <typename T> T* figlio(const char* nome) const
    {
        return m_finestra->findChild<T*>(QString::fromLatin1(nome));
    }

    // The window is built on the two objects above it, and members are destroyed in reverse order
    // of declaration, so it goes first even when cleanup() has not emptied them.
    std::unique_ptr<DatabaseProva> m_db;
    std::unique_ptr<InterazioneScriptata> m_interazione;
    std::unique_ptr<FrmAnteprima> m_finestra;
    QString m_file;
};

void TestAnteprima::init()
{
    m_db = std::make_unique<DatabaseProva>();
    // The one stored subscriber, which lets a file line for this address count as already present
    // instead of new.
    m_db->aggiungi({{u"a@x.it"_s}});
    m_interazione = std::make_unique<InterazioneScriptata>();
}

void TestAnteprima::cleanup()
{
    // The window goes before the interaction object it was given, and before the cursor count, so
    // that a busy pointer still set after its destruction would be noticed.
    m_finestra.reset();
    QCOMPARE(m_interazione->cursoriOccupati(), 0);
    m_interazione.reset();
    m_db.reset();
}

void TestAnteprima::apri(const QByteArray& contenuto)
{
    m_file = m_db->file(u"elenco.txt"_s);
    DatabaseProva::Scrivi(m_file, contenuto);
    m_finestra = std::make_unique<FrmAnteprima>(*m_interazione, m_db->percorso, m_file,
                                                CalcolaAnteprima(m_db->percorso, m_file));
    // A child widget's isVisible() is true only while its window is shown too, so the checks on
    // hidden and visible widgets depend on this call.
    m_finestra->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_finestra.get()));
}

QString TestAnteprima::valore(const QString& voce) const
{
    auto* t = figlio<QTableWidget>("tblRiepilogo");
    for (int r = 0; r < t->rowCount(); ++r) {
        if (t->item(r, 0)->text() == voce)
            return t->item(r, 1)->text();
    }
    // A missing label comes back as a readable text, so the failing QCOMPARE names the label
    // instead of showing an empty value.
    return u"(nessuna voce "_s + voce + u')';
}

QStringList TestAnteprima::righeTabella(const char* nome) const
{
    auto* t = figlio<QTableWidget>(nome);
    QStringList righe;
    // One string per row, cells joined in column order; each cell must have an item, even an empty
    // one, since item() gives null otherwise.
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList celle;
        for (int c = 0; c < t->columnCount(); ++c)
            celle << t->item(r, c)->text();
        righe << celle.join(u" | "_s);
    }
    return righe;
}

void TestAnteprima::numeriEPulsanti()
{
    apri("A@x.it\t01/02/2005\t\nnuovo@y.it\t\nREMOVE nuovo@y.it\t\nREMOVE c@z.it\t07/03/2006 18:30\t\nsenza tab\n"
         "d@x.it\tboh\t\n");
    QCOMPARE(valore(u"Righe lette"_s), u"6"_s);
    QCOMPARE(valore(u"Indirizzi nuovi"_s), u"2"_s);
    QCOMPARE(valore(u"Indirizzi già presenti (data e stato aggiornati)"_s), u"1"_s);
    QCOMPARE(valore(u"Righe \"REMOVE \""_s), u"2, di cui senza iscritto: 2"_s);
    QCOMPARE(valore(u"Indirizzi ripetuti nel file (vale l'ultima riga)"_s), u"1"_s);
    QCOMPARE(valore(u"Righe scartate"_s), u"2"_s);
    QCOMPARE(valore(u"    senza tabulazione"_s), u"1"_s);
    QCOMPARE(valore(u"    data non valida"_s), u"1"_s);
    // The day alone, unless the file gives a time of day.
    QCOMPARE(righeTabella("tblPrime"), QStringList({u"a@x.it | x.it | 01/02/2005 | ABILITATO | "_s,
                                                    u"nuovo@y.it | y.it | 30/12/1899 | ABILITATO | "_s,
                                                    u"nuovo@y.it | y.it | 30/12/1899 | DISABILITATO | "_s,
                                                    u"c@z.it | z.it | 07/03/2006 18:30:00 | DISABILITATO | "_s}));
    // The lines as read, their tabs shown.
    QCOMPARE(righeTabella("tblScartate"),
             QStringList({u"5 | senza tabulazione | senza tab"_s, u"6 | data non valida | d@x.it\\tboh\\t"_s}));
    auto* avviso = figlio<QLabel>("lblAvviso");
    QVERIFY(avviso->isVisible());
    QVERIFY(avviso->text().startsWith(u"La riga 6 ha una data non valida"_s));
    QVERIFY(!figlio<QComboBox>("cmbColonnaEmail")->isVisible());
    QVERIFY(figlio<QPushButton>("cmdImporta")->isEnabled());
    QVERIFY(figlio<QPushButton>("cmdSalvaScartate")->isEnabled());
    auto* saltando = figlio<QPushButton>("cmdImportaSaltando");
    QVERIFY(saltando->isVisible());
    QCOMPARE(saltando->text(), u"Importa saltando le righe non valide"_s);

    QTest::mouseClick(saltando, Qt::LeftButton);
    QCOMPARE(m_finestra->result(), int(QDialog::Accepted));
    QCOMPARE(m_finestra->scelta(), FrmAnteprima::Scelta::ImportaSaltando);
    QVERIFY(m_finestra->opzioni().saltaNonValide);
}

void TestAnteprima::fileSenzaProblemi()
{
    apri("b@x.it\t01/02/2005\t\n");
    QVERIFY(!figlio<QLabel>("lblAvviso")->isVisible());
    QVERIFY(!figlio<QPushButton>("cmdImportaSaltando")->isVisible());
    QVERIFY(!figlio<QPushButton>("cmdSalvaScartate")->isEnabled());
    QTest::mouseClick(figlio<QPushButton>("cmdImporta"), Qt::LeftButton);
    QCOMPARE(m_finestra->scelta(), FrmAnteprima::Scelta::Importa);
    QVERIFY(!m_finestra->opzioni().saltaNonValide);

    // A second window, because the click on "Importa" has closed the first; the same file is
    // written again.
    apri("b@x.it\t01/02/2005\t\n");
    QTest::mouseClick(figlio<QPushButton>("cmdAnnulla"), Qt::LeftButton);
    QCOMPARE(m_finestra->result(), int(QDialog::Rejected));
    QCOMPARE(m_finestra->scelta(), FrmAnteprima::Scelta::Annulla);
}

// Every line of the summary in sight, the window within its screen, and room for the other tables' rows: also at
// 200 % on a screen of 1920 × 1200 (test_subscribers_anteprima_200).
void TestAnteprima::riepilogoIntero()
{
    apri("A@x.it\t01/02/2005\t\nREMOVE c@z.it\t\nsenza tab\nd@x.it\tboh\t\nA@x.it\t\n");
    auto* riepilogo = figlio<QTableWidget>("tblRiepilogo");
    const int ultima = riepilogo->rowCount() - 1;
    // Rows count from 0, so this asks for at least eight summary lines; with fewer, the height
    // check below would prove little.
    QVERIFY(ultima >= 7);
    QVERIFY(riepilogo->rowViewportPosition(ultima) + riepilogo->rowHeight(ultima) <= riepilogo->viewport()->height());
    // The second column must end exactly at the viewport's edge: further right would cut its text,
    // further left would leave a gap.
    QCOMPARE(riepilogo->columnViewportPosition(1) + riepilogo->columnWidth(1), riepilogo->viewport()->width());
    const QSize schermo = m_finestra->screen()->availableGeometry().size();
    QVERIFY(m_finestra->width() <= schermo.width() && m_finestra->height() <= schermo.height());
    for (const char* tabella : {"tblPrime", "tblScartate"}) {
        auto* t = figlio<QTableWidget>(tabella);
        QVERIFY2(t->viewport()->height() >= 2 * t->rowHeight(0), tabella);
    }
}

void TestAnteprima::salvaRigheScartate()
{
    apri("Forl\xec\t\nb@x.it\t\n\n");
    const QString destinazione = m_db->file(u"scartate.txt"_s);
    m_interazione->rispondiFile(destinazione);
    QTest::mouseClick(figlio<QPushButton>("cmdSalvaScartate"), Qt::LeftButton);
    QCOMPARE(m_interazione->ultima().titolo, u"Salva righe scartate..."_s);
    QVERIFY(m_finestra->isVisible()); // the window stays open
    QCOMPARE(DatabaseProva::Contenuto(destinazione), "1\tindirizzo non valido\tForl\xec\t\n3\triga vuota\t\n"_ba);

    // Cancelling the dialog writes nothing.
    QFile::remove(destinazione);
    // The one scripted file answer was used by the first click, so this request gets none and
    // counts as cancelled.
    QTest::mouseClick(figlio<QPushButton>("cmdSalvaScartate"), Qt::LeftButton);
    QVERIFY(!QFile::exists(destinazione));
}

void TestAnteprima::sceltaDellaColonna()
{
    // The heading "contatto" is not recognised as an address column, while "nome" is taken for the
    // names by itself; the import therefore waits for a choice.
    apri("nome;contatto\nMario;m@x.it\nLuigi;a@x.it\n");
    auto* colonna = figlio<QComboBox>("cmbColonnaEmail");
    QVERIFY(colonna->isVisible());
    QCOMPARE(colonna->currentText(), u"(scegliere la colonna)"_s);
    QCOMPARE(valore(u"Colonna indirizzi"_s), u"non trovata"_s);
    QCOMPARE(figlio<QComboBox>("cmbColonnaNome")->currentText(), u"nome"_s);
    QVERIFY(!figlio<QPushButton>("cmdImporta")->isEnabled());
    QVERIFY(figlio<QLabel>("lblAvviso")->text().contains(u"sceglierla"_s));

    colonna->setFocus();
    QTest::keyClick(colonna, Qt::Key_Down); // "nome"
    QTest::keyClick(colonna, Qt::Key_Down); // "contatto"
    QCOMPARE(colonna->currentText(), u"contatto"_s);
    QCOMPARE(valore(u"Colonna indirizzi"_s), u"contatto"_s);
    QCOMPARE(valore(u"Indirizzi nuovi"_s), u"1"_s);
    QCOMPARE(valore(u"Indirizzi già presenti (data e stato aggiornati)"_s), u"1"_s);
    QVERIFY(figlio<QPushButton>("cmdImporta")->isEnabled());
    // On the way the addresses were looked for in the names' column, which gave up its choice.
    QCOMPARE(figlio<QComboBox>("cmbColonnaNome")->currentText(), u"(nessuna)"_s);
    QVERIFY(m_interazione->richieste().isEmpty());
    auto* nomi = figlio<QComboBox>("cmbColonnaNome");
    nomi->setFocus();
    QTest::keyClick(nomi, Qt::Key_Down); // "nome"
    // Entry 0 is "(nessuna)" and entry 1 the file's first column, so one key press is enough to
    // pick "nome" again.
    QCOMPARE(valore(u"Colonna nomi"_s), u"nome"_s);
    QCOMPARE(righeTabella("tblPrime").first(), u"m@x.it | x.it | 30/12/1899 | ABILITATO | Mario"_s);
    QTest::mouseClick(figlio<QPushButton>("cmdImporta"), Qt::LeftButton);
    // The options count the file's columns from 0, without the placeholder entry of the box:
    // "contatto" is entry 2 in the box but column 1 here.
    QCOMPARE(m_finestra->opzioni().colonnaEmail, 1);
    QCOMPARE(m_finestra->opzioni().colonnaNome, 0);
}

// In the tab-separated format the names are read only from a column the user picks; a name the store would
// not take leaves its line out.
void TestAnteprima::sceltaDellaColonnaDeiNomi()
{
    // The first name is the UTF-8 form of Σωκράτης; the second ends in the control character \x01,
    // which makes it unacceptable as a name.
    apri("b@x.it\t01/02/2005\t\xce\xa3\xcf\x89\xce\xba\xcf\x81\xce\xac\xcf\x84\xce\xb7\xcf\x82\n"
         "c@x.it\t01/02/2005\tAnna\x01\n");
    auto* nomi = figlio<QComboBox>("cmbColonnaNome");
    QVERIFY(nomi->isVisible());
    QCOMPARE(nomi->currentText(), u"(nessuna)"_s);
    QCOMPARE(righeTabella("tblPrime").first(), u"b@x.it | x.it | 01/02/2005 | ABILITATO | "_s);
    // Until a name column is chosen the control character does no harm, and both lines are good;
    // after the choice below, the second is discarded.
    QCOMPARE(valore(u"Righe scartate"_s), u"0"_s);

    nomi->setFocus();
    QTest::keyClick(nomi, Qt::Key_Down);
    QCOMPARE(nomi->currentText(), u"colonna 3"_s);
    QCOMPARE(valore(u"Colonna nomi"_s), u"3"_s);
    QCOMPARE(righeTabella("tblPrime"), QStringList({u"b@x.it | x.it | 01/02/2005 | ABILITATO | Σωκράτης"_s}));
    QCOMPARE(valore(u"    nome non valido"_s), u"1"_s);
    QVERIFY(m_interazione->richieste().isEmpty());
    QTest::mouseClick(figlio<QPushButton>("cmdImporta"), Qt::LeftButton);
    // The box and the summary count columns from 1, the options from 0, so "colonna 3" comes back
    // as 2.
    QCOMPARE(m_finestra->opzioni().colonnaNome, 2);
}

// Provides main() with the application object that widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in this .cpp and must be known by then.
QTEST_MAIN(TestAnteprima)
#include "test_subscribers_anteprima.moc"
