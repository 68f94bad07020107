#include "app/applicazione.h"
#include "app/avvio.h"
#include "app/frmmain.h"
#include "settings/impostazioni.h"
#include "subscribers/listaemail.h"

#include "interazionescriptata.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <new>

using namespace Qt::StringLiterals;

namespace {

// Answers everything as the scripted interaction does, but runs out of memory when asked for text.
class InterazioneSenzaMemoria : public InterazioneScriptata
{
public:
    QString chiediTesto(const QString&, const QString&, const QString&) override { throw std::bad_alloc(); }
};

QStringList testiAzioni(const QMenu& menu)
{
    QStringList testi;
    for (const QAction* a : menu.actions()) {
        if (!a->isSeparator())
            testi << a->text().section(u'\t', 0, 0);
    }
    return testi;
}

} // namespace

// The window program's application object, as main() makes it: Qt's own texts in Italian whatever the
// locale (the tests run under C.UTF-8), the program's icon, and the error box for an exception that
// escaped a handler.
class TestApplicazione : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void testiDiQtInItaliano();
    void iconaDelProgramma();
    void eccezioneInUnComando();
};

void TestApplicazione::testiDiQtInItaliano()
{
    QInputDialog domanda;
    domanda.show(); // the buttons are made when it is first laid out
    const auto* pulsanti = domanda.findChild<QDialogButtonBox*>();
    QVERIFY(pulsanti);
    QCOMPARE(pulsanti->button(QDialogButtonBox::Ok)->text(), u"OK"_s);
    QCOMPARE(pulsanti->button(QDialogButtonBox::Cancel)->text(), u"Annulla"_s);

    QLineEdit campo;
    std::unique_ptr<QMenu> menu(campo.createStandardContextMenu());
    const QStringList voci = testiAzioni(*menu);
    QVERIFY2(voci.contains(u"Ann&ulla"_s) && voci.contains(u"&Copia"_s) && voci.contains(u"&Incolla"_s),
             qPrintable(voci.join(u", "_s)));

    QFileDialog dialogo;
    dialogo.setOption(QFileDialog::DontUseNativeDialog);
    QStringList etichette;
    for (const QLabel* l : dialogo.findChildren<QLabel*>())
        etichette << l->text();
    QVERIFY2(etichette.contains(u"Cerca in:"_s) && etichette.contains(u"&Nome del file:"_s),
             qPrintable(etichette.join(u", "_s)));
}

void TestApplicazione::iconaDelProgramma()
{
    const QIcon icona = QApplication::windowIcon();
    QVERIFY(!icona.isNull());
    // Drawn from the SVG at any size.
    QCOMPARE(icona.pixmap(256, 256).size(), QSize(256, 256));
    QWidget finestra;
    QCOMPARE(finestra.windowIcon().cacheKey(), icona.cacheKey());
}

void TestApplicazione::eccezioneInUnComando()
{
    QTemporaryDir cartella;
    InterazioneSenzaMemoria interazione;
    auto* app = static_cast<Applicazione*>(QCoreApplication::instance());
    app->setInterazione(&interazione);
    Ambiente ambiente;
    ambiente.cartellaDati = cartella.filePath(u"dati"_s);
    ambiente.fileImpostazioni = cartella.filePath(u"Nembrola.conf"_s);
    ambiente.interazione = &interazione;
    ArchivioImpostazioni(ambiente.fileImpostazioni).scrivi(u"STMP"_s, u"smtp.example.org"_s);
    const auto finestra = Avvia(ambiente);
    QVERIFY(finestra);

    // F3 in the list asks for the address to find: the handler runs out of memory.
    auto* lista = finestra->findChild<ListaEmail*>(u"ListaEmail"_s);
    QTest::keyClick(lista, Qt::Key_F3);
    QCOMPARE(interazione.richieste().size(), 1);
    const auto box = interazione.ultima();
    QCOMPARE(box.titolo, u"Errore: 7"_s);
    QCOMPARE(box.testo, u"Memoria insufficiente"_s);
    QCOMPARE(box.icona, Icona::Errore);
    // The program goes on.
    QVERIFY(finestra->isVisible());
    QTest::keyClick(lista, Qt::Key_F3);
    QCOMPARE(interazione.richieste().size(), 2);
    app->setInterazione(nullptr);
}

int main(int argc, char* argv[])
{
    Applicazione app(argc, argv);
    TestApplicazione test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_app_applicazione.moc"
