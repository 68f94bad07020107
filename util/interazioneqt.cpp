#include "util/interazioneqt.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QMessageBox::Icon iconaQt(Icona icona)
{
    switch (icona) {
    case Icona::Informazione:
        return QMessageBox::Information;
    case Icona::Attenzione:
        return QMessageBox::Warning;
    case Icona::Errore:
        return QMessageBox::Critical;
    case Icona::Domanda:
        return QMessageBox::Question;
    case Icona::Nessuna:
        break;
    }
    return QMessageBox::NoIcon;
}

// A window a dialog can stand over. A window that has been closed may still be the active one until the window
// system says otherwise, and one closed with WA_DeleteOnClose may be deleted while the dialog runs its own event
// loop, taking its children with it; a disabled one would disable the dialog too.
bool puoReggereDialogo(const QWidget* finestra)
{
    return finestra != nullptr && finestra->isVisible() && finestra->isEnabled() &&
           !finestra->testAttribute(Qt::WA_DeleteOnClose);
}

// The window a dialog stands over: the active one when it can, otherwise the program's main window; none, and
// the dialog stands alone, when neither can.
QWidget* finestraSopra()
{
    QWidget* attiva = QApplication::activeModalWidget();
    if (attiva == nullptr)
        attiva = QApplication::activeWindow();
    if (puoReggereDialogo(attiva))
        return attiva;
    const QWidgetList finestre = QApplication::topLevelWidgets();
    const auto principale = std::find_if(finestre.cbegin(), finestre.cend(), [](const QWidget* finestra) {
        return finestra->windowType() == Qt::Window && puoReggereDialogo(finestra);
    });
    return principale == finestre.cend() ? nullptr : *principale;
}

// Keeps a box centred over the window it stands on while the box is up. A window shown maximized just before (the
// main window at start-up, asking whether to resume a send) gets its size from the window manager only after the box
// has been placed over its first one.
class Centratura : public QObject
{
public:
    explicit Centratura(QWidget& box) : m_box(box)
    {
        if (QWidget* sopra = box.parentWidget())
            sopra->installEventFilter(this);
    }

    bool eventFilter(QObject* oggetto, QEvent* evento) override
    {
        if (evento->type() == QEvent::Move || evento->type() == QEvent::Resize) {
            QRect posto = m_box.frameGeometry();
            posto.moveCenter(static_cast<const QWidget*>(oggetto)->frameGeometry().center());
            m_box.move(posto.topLeft());
        }
        return false;
    }

private:
    QWidget& m_box;
};

} // namespace

InterazioneQt::~InterazioneQt()
{
    // A busy pointer left on by an unbalanced caller must not outlive the object that set it.
    if (QGuiApplication::instance() != nullptr) {
        for (; m_cursoriAttivi > 0; --m_cursoriAttivi)
            QGuiApplication::restoreOverrideCursor();
    }
}

Risposta InterazioneQt::messaggio(const QString& testo, Icona icona, Pulsanti pulsanti, const QString& titolo)
{
    QMessageBox box(iconaQt(icona), titolo, testo, QMessageBox::NoButton, finestraSopra());
    const Centratura centratura(box);
    // A path or an address in the text can be copied, to open it by hand.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (pulsanti == Pulsanti::SiNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.button(QMessageBox::Yes)->setText(u"Sì"_s);
        box.button(QMessageBox::No)->setText(u"No"_s);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
    }
    switch (box.exec()) {
    case QMessageBox::Ok:
        return Risposta::Ok;
    case QMessageBox::Yes:
        return Risposta::Si;
    case QMessageBox::No:
        return Risposta::No;
    default:
        return Risposta::Annulla;
    }
}

int InterazioneQt::scegli(const QString& testo, Icona icona, const QStringList& pulsanti, const QString& titolo)
{
    QMessageBox box(iconaQt(icona), titolo, testo, QMessageBox::NoButton, finestraSopra());
    const Centratura centratura(box);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QList<QPushButton*> scelte;
    for (qsizetype i = 0; i < pulsanti.size(); ++i) {
        const bool ultimo = i == pulsanti.size() - 1;
        scelte << box.addButton(pulsanti.at(i), ultimo ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    }
    if (scelte.isEmpty())
        return -1;
    box.setDefaultButton(scelte.constFirst());
    box.setEscapeButton(scelte.constLast());
    box.exec();
    const qsizetype scelta = scelte.indexOf(qobject_cast<QPushButton*>(box.clickedButton()));
    return int(scelta < 0 ? scelte.size() - 1 : scelta);
}

QString InterazioneQt::chiediTesto(const QString& prompt, const QString& titolo, const QString& predefinito)
{
    bool confermato = false;
    const QString testo =
        QInputDialog::getText(finestraSopra(), titolo, prompt, QLineEdit::Normal, predefinito, &confermato);
    return confermato ? testo : QString();
}

QString InterazioneQt::apriFile(const RichiestaApriFile& richiesta)
{
    if (richiesta.salva)
        return QFileDialog::getSaveFileName(finestraSopra(), richiesta.titolo, richiesta.cartella, richiesta.filtro);
    QFileDialog::Options opzioni;
    if (richiesta.soloLettura)
        opzioni |= QFileDialog::ReadOnly;
    return QFileDialog::getOpenFileName(finestraSopra(), richiesta.titolo, richiesta.cartella, richiesta.filtro,
                                        nullptr, opzioni);
}

void InterazioneQt::cursoreOccupato(bool occupato)
{
    if (occupato) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        ++m_cursoriAttivi;
    } else if (m_cursoriAttivi > 0) {
        QGuiApplication::restoreOverrideCursor();
        --m_cursoriAttivi;
    }
}

bool InterazioneQt::apriRisorsa(const QUrl& risorsa)
{
    return QDesktopServices::openUrl(risorsa);
}

void InterazioneQt::segnaleAcustico()
{
    QApplication::beep();
}
