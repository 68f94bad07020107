/*
 * Exercises the window that lists processed incoming mail, and the settings tab behind it, by
 * driving real widgets looked up by object name. Qt Test runs init() before each test slot, so
 * each one starts from a fresh database and settings file in which two sample messages have been
 * processed. Most tests then open the window with apri(), act on its controls, and check the
 * table, the scripted dialogs and the database rows. The clock is fixed and shared by the
 * processing and the window.
 */
#include "app/frmsetup.h"
#include "mailbox/elaborazione.h"
#include "mailbox/frmpostainarrivo.h"
#include "mailbox/impostazioniimap.h"
#include "mailbox/schedapostainarrivo.h"

#include "databaseprova.h"
#include "dovecotprova.h"
#include "interazionecheguarda.h"
#include "postaprova.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

const QString Titolo = u"Posta in arrivo elaborata"_s;

} // namespace

// The review window: what it lists, its filter, "Annulla" on a row, and a run over the server of the settings.
class TestFrmPostaInArrivo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    void elencoEFiltro();
    void annulla();
    void segnalazioneSpam();
    void elaboraDalServer();
    void elaboraSenzaServer();
    void schedaImpostazioni();

private:
    std::unique_ptr<FrmPostaInArrivo> apri();
    QStringList colonna(int c) const;

    // init() replaces this and the settings for each test. The settings file lives at a path this
    // object hands out, so it has to be created first.
    std::unique_ptr<DatabaseProva> m_db;
    std::unique_ptr<ArchivioImpostazioni> m_impostazioni;
    InterazioneScriptata m_interazione;
    Orologio m_orologio{[] { return QDateTime(QDate(2024, 12, 10), QTime(9, 0)); }};
    // Borrowed from the window apri() returned, which owns it: valid only while that window lives,
    // and colonna() needs it set.
    QTableWidget* m_tabella = nullptr;
};

// Leaves four rows for the tests: one cancellation request from anna, and three addresses from a
// single delivery report. Of those three, only sparito is among the subscribers added here;
// assente is there for the spam and server tests.
void TestFrmPostaInArrivo::init()
{
    m_interazione.azzera();
    m_db = std::make_unique<DatabaseProva>();
    m_db->aggiungi({{u"assente@esempio.it"_s}, {u"sparito@gmail.com"_s}, {u"anna@esempio.it"_s}});
    m_impostazioni = std::make_unique<ArchivioImpostazioni>(m_db->file(u"impostazioni.ini"_s));
    // The list's own address. schedaImpostazioni() expects to read it back through
    // LeggiContestoLista().
    m_impostazioni->scrivi(u"FROM"_s, ListaProva);
    InvioATutti(*m_db);
    ElaborazionePosta elaborazione(m_db->percorso, {ListaProva, {}}, m_orologio, false);
    for (const QString& nome : {u"rapporto-due-destinatari.eml"_s, u"cancellazione-inoltro.eml"_s})
        elaborazione.elabora(MailProva(nome), nome);
    // Comes once, after both messages and before any window is opened on the same database.
    elaborazione.conferma();
}

// The caller must keep the returned window alive for as long as it uses m_tabella. The table is
// found by object name, so renaming it in the window would leave a null pointer here.
std::unique_ptr<FrmPostaInArrivo> TestFrmPostaInArrivo::apri()
{
    auto finestra = std::make_unique<FrmPostaInArrivo>(m_interazione, m_orologio, m_db->percorso, *m_impostazioni);
    m_tabella = finestra->findChild<QTableWidget*>(u"tblPosta"_s);
    return finestra;
}

QStringList TestFrmPostaInArrivo::colonna(int c) const
{
    // Reads the rows in display order, after any filter. Each cell must have an item, since its
    // text is read without a null check.
    QStringList uscita;
    for (int r = 0; r < m_tabella->rowCount(); ++r)
        uscita << m_tabella->item(r, c)->text();
    return uscita;
}

void TestFrmPostaInArrivo::elencoEFiltro()
{
    const auto finestra = apri();
    QCOMPARE(finestra->windowTitle(), Titolo);
    // Newest first: the request, then the report's three addresses.
    QCOMPARE(colonna(3), QStringList({u"anna@esempio.it"_s, u"letto@gmail.com"_s, u"estraneo@gmail.com"_s,
                                      u"sparito@gmail.com"_s}));
    // Row 2 is estraneo, who was never added as a subscriber; column 3 holds the address and
    // column 4 the outcome.
    QCOMPARE(m_tabella->item(2, 4)->text(), u"Non è un iscritto (5.1.1)"_s);
    // Every column shows its contents whole, in a window the screen holds.
    finestra->show();
    // QTableView makes sizeHintForColumn() protected while the base class has it public. Calling
    // through the base pointer compiles and still reaches the table's override.
    const QAbstractItemView* vista = m_tabella;
    for (int c = 0; c < m_tabella->columnCount(); ++c)
        QVERIFY2(m_tabella->columnWidth(c) >= vista->sizeHintForColumn(c), qPrintable(QString::number(c)));
    QVERIFY(finestra->frameGeometry().width() <= finestra->screen()->availableGeometry().width());
    auto* tipo = finestra->findChild<QComboBox*>(u"cboTipo"_s);
    // Items are picked by their visible label; findText() gives -1 for a label that is missing,
    // which would clear the selection.
    tipo->setCurrentIndex(tipo->findText(u"Richiesta di cancellazione"_s));
    QCOMPARE(colonna(3), QStringList{u"anna@esempio.it"_s});
    tipo->setCurrentIndex(tipo->findText(u"Rimbalzo permanente"_s));
    // letto drops out although it came from the same report: addresses of one report can be of
    // different kinds.
    QCOMPARE(colonna(3), QStringList({u"estraneo@gmail.com"_s, u"sparito@gmail.com"_s}));
}

void TestFrmPostaInArrivo::annulla()
{
    const auto finestra = apri();
    auto* cmdAnnulla = finestra->findChild<QPushButton*>(u"cmdAnnulla"_s);
    QSignalSpy cambiati(finestra.get(), &FrmPostaInArrivo::iscrittiCambiati);
    m_tabella->selectRow(2); // not a subscriber: nothing to take back
    QVERIFY(!cmdAnnulla->isEnabled());
    // Row 3 is sparito, a subscriber the report disabled, so here there is something to undo.
    m_tabella->selectRow(3);
    QVERIFY(cmdAnnulla->isEnabled());
    // The answer has to be ready before the click, because the question is asked and answered
    // inside click().
    m_interazione.rispondi(Risposta::Si);
    cmdAnnulla->click();
    QCOMPARE(m_interazione.ultima().testo, u"Abilitare di nuovo sparito@gmail.com ?"_s);
    QCOMPARE(cambiati.size(), 1);
    QCOMPARE(m_db->sql(u"SELECT abilitato FROM UTENTI WHERE email = 'sparito@gmail.com'"_s)[0][0].toInt(), 1);
    // The row keeps its place and its outcome gains a suffix. Selecting it again leaves the button
    // off, so an entry can be undone only once.
    QVERIFY(m_tabella->item(3, 4)->text().endsWith(u", annullato"_s));
    m_tabella->selectRow(3);
    QVERIFY(!cmdAnnulla->isEnabled());
}

// A spam complaint has its own kind in the filter, and "Annulla" enables the complainer again.
void TestFrmPostaInArrivo::segnalazioneSpam()
{
    // A second run over the database init() prepared, confirmed before the window opens so that
    // its row is listed.
    ElaborazionePosta elaborazione(m_db->percorso, {ListaProva, {}}, m_orologio, false);
    elaborazione.elabora(MailProva(u"segnalazione-spam.eml"_s), u"segnalazione"_s);
    elaborazione.conferma();
    const auto finestra = apri();
    auto* tipo = finestra->findChild<QComboBox*>(u"cboTipo"_s);
    tipo->setCurrentIndex(tipo->findText(u"Segnalazione di spam"_s));
    QCOMPARE(colonna(3), QStringList{u"Assente@esempio.it"_s});
    QCOMPARE(colonna(4), QStringList{u"Iscritto disabilitato"_s});
    // With the filter on, the complaint is the only row, hence index 0.
    m_tabella->selectRow(0);
    m_interazione.rispondi(Risposta::Si);
    finestra->findChild<QPushButton*>(u"cmdAnnulla"_s)->click();
    QCOMPARE(m_interazione.ultima().testo, u"Abilitare di nuovo Assente@esempio.it ?"_s);
    // The window shows the address with a capital A while the subscriber was stored in lower case:
    // the match must ignore case.
    QCOMPARE(m_db->sql(u"SELECT abilitato FROM UTENTI WHERE email = 'assente@esempio.it'"_s)[0][0].toInt(), 1);
}

void TestFrmPostaInArrivo::elaboraDalServer()
{
    DovecotProva dovecot;
    QVERIFY(dovecot.avvia());
    // OpenSSL takes its default authorities from this variable, so it must be set before Elabora()
    // connects over TLS.
    qputenv("SSL_CERT_FILE", dovecot.autorita().toUtf8());
    dovecot.aggiungi(u"lista"_s, u"INBOX"_s, MailProva(u"rapporto-postfix.eml"_s));
    CampiImap campi;
    campi.imap.server = dovecot.imaps();
    campi.imap.utente = u"lista"_s;
    campi.imap.password = DovecotProva::Password;
    // The result tests false when the fields were accepted and saved.
    QVERIFY(!SalvaCampiImap(*m_impostazioni, campi));

    const auto finestra = apri();
    QSignalSpy cambiati(finestra.get(), &FrmPostaInArrivo::iscrittiCambiati);
    QVERIFY(finestra->Elabora());
    QCOMPARE(m_interazione.titoliETesti().last(),
             Titolo + u" | Messaggi letti: 1; elaborati: 1; già elaborati: 0; lasciati com'erano: 0."_s);
    // The window was already open with the older rows, so Elabora() has to refill the table
    // itself, with the new entry on top.
    QCOMPARE(colonna(3).first(), u"Assente@Esempio.IT"_s);
    QCOMPARE(cambiati.size(), 1);
}

// Without a server the error comes above the review window, with no busy box made to open over it later.
void TestFrmPostaInArrivo::elaboraSenzaServer()
{
    InterazioneCheGuarda interazione;
    FrmPostaInArrivo finestra(interazione, m_orologio, m_db->percorso, *m_impostazioni);
    // A zero timer fires only once exec() is running its event loop, so Elabora() runs with the
    // window already open. Without accept(), exec() would not return and the test would hang.
    QTimer::singleShot(0, &finestra, [&finestra] {
        finestra.Elabora();
        finestra.accept();
    });
    finestra.exec();
    // No IMAP server is set, as init() writes only the sender address. One entry here means a
    // single dialog was recorded, with the review window beneath it.
    QCOMPARE(interazione.finestre, QStringList{u"FrmPostaInArrivo"_s});
    QCOMPARE(interazione.ultima().icona, Icona::Errore);
    QVERIFY2(interazione.ultima().testo.startsWith(u"Manca il server della posta in arrivo"_s),
             qPrintable(interazione.ultima().testo));
}

// The settings dialog's "Posta in arrivo" tab: saved with OK, the password never in clear in the file, a server
// that is no IMAP URL refused with the dialog left open.
void TestFrmPostaInArrivo::schedaImpostazioni()
{
    FrmSetup dialogo(*m_impostazioni, m_interazione, ModLog(m_db->cartella()));
    dialogo.aggiungiPagina(new SchedaPostaInArrivo(*m_impostazioni), u"Posta in arrivo"_s);
    auto* schede = dialogo.findChild<QTabWidget*>(u"tabImpostazioni"_s);
    // The added page goes last, so it has index 2 below.
    QCOMPARE(schede->count(), 3);
    QCOMPARE(schede->tabText(2), u"Posta in arrivo"_s);
    // "Test Invio" tries the mail server's fields: it shows on their tab alone. Labels stand right, as there.
    dialogo.show();
    auto* test = dialogo.findChild<QPushButton*>(u"cmdTest"_s);
    QVERIFY(test->isVisible());
    schede->setCurrentIndex(2);
    QVERIFY(!test->isVisible());
    auto* modulo = qobject_cast<QFormLayout*>(schede->widget(2)->layout());
    QVERIFY(modulo);
    QCOMPARE(modulo->labelAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    schede->setCurrentIndex(0);
    QVERIFY(test->isVisible());
    // Every tab shows its fields whole: the dialog's fixed height is the tallest page's.
    for (int i = 0; i < schede->count(); ++i) {
        // The page is brought to the front first, then asked what height it needs at the width it
        // really has.
        schede->setCurrentIndex(i);
        const QWidget* pagina = schede->widget(i);
        QVERIFY2(pagina->height() >= pagina->heightForWidth(pagina->width()), qPrintable(schede->tabText(i)));
    }
    // These are the defaults, read before anything is typed.
    QCOMPARE(dialogo.findChild<QLineEdit*>(u"txtImapCartella"_s)->text(), u"INBOX"_s);
    QCOMPARE(dialogo.findChild<QLineEdit*>(u"txtImapArchivio"_s)->text(), u"Nembrola/Elaborati"_s);
    // A bare host name without a scheme, which OK must refuse further down.
    dialogo.findChild<QLineEdit*>(u"txtImap"_s)->setText(u"posta.esempio.it"_s);
    dialogo.findChild<QLineEdit*>(u"txtImapUtente"_s)->setText(u"lista"_s);
    dialogo.findChild<QLineEdit*>(u"txtImapPassword"_s)->setText(u"Segretissima"_s);
    dialogo.findChild<QCheckBox*>(u"chkSoloLetti"_s)->setChecked(true);
    dialogo.findChild<QLineEdit*>(u"txtImapVerifica"_s)->setText(u"mx.esempio.it"_s);
    auto* dopoInvio = dialogo.findChild<QSpinBox*>(u"spnImapDopo"_s);
    QCOMPARE(dopoInvio->text(), u"mai"_s);
    dopoInvio->setValue(30);
    dialogo.show();
    dialogo.findChild<QPushButton*>(u"OKButton"_s)->click();
    QVERIFY(dialogo.isVisible());
    QVERIFY2(m_interazione.ultima().testo.contains(u"non è valido: scrivere imaps://server"_s),
             qPrintable(m_interazione.ultima().testo));

    // Only the server is corrected. The other fields must have survived the refusal, as the values
    // read back below show.
    dialogo.findChild<QLineEdit*>(u"txtImap"_s)->setText(u"imaps://posta.esempio.it"_s);
    dialogo.findChild<QPushButton*>(u"OKButton"_s)->click();
    QVERIFY(!dialogo.isVisible());
    const CampiImap letti = LeggiCampiImap(*m_impostazioni);
    QCOMPARE(letti.imap.server, u"imaps://posta.esempio.it"_s);
    QCOMPARE(letti.imap.password, u"Segretissima"_s);
    // The ticked box wins over the archive folder, which still had its default text.
    QCOMPARE(letti.imap.destinazione, QString()); // only marked as read
    QCOMPARE(letti.minutiDopoInvio, 30);
    QCOMPARE(MinutiDopoInvio(*m_impostazioni), 30);
    QCOMPARE(LeggiContestoLista(*m_impostazioni).serverAutenticazione, u"mx.esempio.it"_s);
    // Empty, the IMAP server's host signs.
    CampiImap senza = letti;
    senza.serverAutenticazione.clear();
    QVERIFY(!SalvaCampiImap(*m_impostazioni, senza));
    QCOMPARE(LeggiContestoLista(*m_impostazioni).serverAutenticazione, u"posta.esempio.it"_s);
    QCOMPARE(LeggiContestoLista(*m_impostazioni).indirizzo, ListaProva);
    // Searches the raw settings file, whereas LeggiCampiImap() above gave the same password back
    // readable.
    QVERIFY(!DatabaseProva::Contenuto(m_impostazioni->percorsoFile()).contains("Segretissima"));
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestFrmPostaInArrivo)
#include "test_mailbox_frmpostainarrivo.moc"
