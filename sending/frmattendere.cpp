#include "sending/frmattendere.h"

#include "sending/invio.h"
#include "util/disposizione.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString testoPercentuale(int percentuale)
{
    return QString::number(percentuale) + u" % completato"_s;
}

// The height of the lines under the button, in twips.
constexpr double AltezzaRighe = 900;

} // namespace

FrmAttendere::FrmAttendere(Invio& invio, QWidget* principale)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool), m_invio(invio), m_principale(principale)
{
    setObjectName(u"FrmAttendere"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    const double dpi = logicalDpiX();
    auto posa = [dpi](QWidget* w, double left, double top, double width, double height) {
        w->setGeometry(TwipsInPixel(left, dpi), TwipsInPixel(top, dpi), TwipsInPixel(width, dpi),
                       TwipsInPixel(height, dpi));
    };
    // Taller than the classic window by the two lines under the button: the estimated end and the wait.
    setFixedSize(TwipsInPixel(4680, dpi), TwipsInPixel(2010 + AltezzaRighe, dpi));

    auto* frame1 = new QFrame(this);
    frame1->setObjectName(u"Frame1"_s);
    frame1->setFrameShape(QFrame::Box);
    posa(frame1, 120, 0, 4455, 1935 + AltezzaRighe);

    // The children sit in the frame; their design positions are relative to the window.
    auto* label1 = new QLabel(u"Attendere... invio in corso"_s, frame1);
    label1->setObjectName(u"Label1"_s);
    label1->setAlignment(Qt::AlignCenter);
    QFont carattere(u"MS Sans Serif"_s);
    carattere.setPointSizeF(9.75);
    label1->setFont(carattere);
    posa(label1, 240 - 120, 360, 3975, 495);

    m_lblTot = new QLabel(testoPercentuale(0), frame1);
    m_lblTot->setObjectName(u"lblTot"_s);
    m_lblTot->setAlignment(Qt::AlignCenter);
    posa(m_lblTot, 1080 - 120, 840, 2175, 375);

    m_cmdAnnulla = new QPushButton(u"&Annulla"_s, frame1);
    m_cmdAnnulla->setObjectName(u"cmdAnnulla"_s);
    posa(m_cmdAnnulla, 1560 - 120, 1320, 1215, 375);
    m_cmdAnnulla->setFocus();
    connect(m_cmdAnnulla, &QPushButton::clicked, this, &FrmAttendere::annulla);

    m_lblFine = new QLabel(frame1);
    m_lblFine->setObjectName(u"lblFine"_s);
    m_lblFine->setAlignment(Qt::AlignCenter);
    posa(m_lblFine, 240 - 120, 1800, 4215, 300);

    m_lblAvviso = new QLabel(frame1);
    m_lblAvviso->setObjectName(u"lblAvviso"_s);
    m_lblAvviso->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_lblAvviso->setWordWrap(true);
    posa(m_lblAvviso, 240 - 120, 2100, 4215, 660);

    if (const QScreen* schermo = QGuiApplication::primaryScreen())
        move(schermo->availableGeometry().center() - rect().center());

    // Kept above the main window by the window manager, whatever the user clicks: the main window owns
    // it as a transient. Not its child widget, which the disabled main window would disable too.
    if (principale) {
        QWidget* finestra = principale->window();
        finestra->winId();
        winId();
        windowHandle()->setTransientParent(finestra->windowHandle());
    }
}

FrmAttendere::~FrmAttendere()
{
    scarica();
}

void FrmAttendere::ImpostaPercentuale(int percentuale)
{
    percentuale = std::clamp(percentuale, 0, 100);
    if (percentuale == m_percentuale)
        return;
    m_lblTot->setText(testoPercentuale(percentuale));
    // The send goes on working without returning to the event loop.
    m_lblTot->repaint();
    m_percentuale = percentuale;
}

void FrmAttendere::ImpostaFinePrevista(const QDateTime& fine)
{
    m_lblFine->setText(fine.isValid() ? u"Fine prevista: "_s + fine.toString(u"dd/MM/yyyy hh:mm"_s) : QString());
}

void FrmAttendere::ImpostaAvviso(const QString& testo)
{
    m_lblAvviso->setText(testo);
}

void FrmAttendere::annulla()
{
    m_invio.setInvioAnnullato(true);
    close();
}

void FrmAttendere::scarica()
{
    if (m_scaricata)
        return;
    m_scaricata = true;
    if (m_principale)
        m_principale->setEnabled(true);
}

void FrmAttendere::closeEvent(QCloseEvent* evento)
{
    scarica();
    QWidget::closeEvent(evento);
}

void FrmAttendere::keyPressEvent(QKeyEvent* evento)
{
    if (evento->key() == Qt::Key_Escape && evento->modifiers() == Qt::NoModifier) {
        m_cmdAnnulla->click();
        return;
    }
    QWidget::keyPressEvent(evento);
}
