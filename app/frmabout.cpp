/*
 * Builds the about box in its constructor and then reacts to two things: a click on the site
 * label, caught by an event filter, and the system-information button. Both may have to report a
 * problem, so the dialog keeps a reference to the Interazione it was given, which must outlive it.
 */
#include "app/frmabout.h"

#include "util/icona.h"
#include "util/interazione.h"
#include "util/programma.h"
#include "util/qvutilita.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>

using namespace Qt::StringLiterals;

namespace {

// The parent given here owns the label, so callers never delete it; the object name lets it be
// found from outside.
QLabel* etichetta(QWidget* padre, const QString& nome, const QString& testo)
{
    auto* l = new QLabel(testo, padre);
    l->setObjectName(nome);
    return l;
}

} // namespace

frmAbout::frmAbout(Interazione& interazione, QWidget* parent) : QDialog(parent), m_interazione(interazione)
{
    setObjectName(u"frmAbout"_s);
    setWindowTitle(u"Informazioni su"_s + u' ' + TitoloProgramma());
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    const double scala = logicalDpiX() / 96.0;
    // The design size is in twips, 15 to a pixel at 96 dpi: 5655 by 4095 gives 377 by 273 pixels,
    // and at 120 dpi, with a scale of 1.25, 471 by 341.
    setFixedSize(qRound(5655 / 15.0 * scala), qRound(4095 / 15.0 * scala));

    auto* cornice = new QFrame(this);
    cornice->setFrameShape(QFrame::StyledPanel);
    auto* griglia = new QGridLayout(cornice);

    QLabel* lblTitle = etichetta(cornice, u"lblTitle"_s, TitoloProgramma());
    QFont carattere = lblTitle->font();
    // The floating-point setter is needed for the half point; setPointSize takes whole numbers
    // only.
    carattere.setPointSizeF(13.5);
    carattere.setBold(true);
    lblTitle->setFont(carattere);
    QLabel* picIcon = etichetta(cornice, u"picIcon"_s, QString());
    picIcon->setPixmap(IconaProgramma().pixmap(32, 32));
    QLabel* lblVersion = etichetta(cornice, u"lblVersion"_s, u"Versione"_s + u' ' + VersioneProgramma());
    QLabel* lblProdotto = etichetta(cornice, u"lblProdotto"_s, u"Prodotto da:"_s);
    QLabel* produttore = etichetta(cornice, u"lblProduttore"_s, u"Nembrola Software"_s);
    QFont grassetto = produttore->font();
    grassetto.setPointSize(12);
    grassetto.setBold(true);
    produttore->setFont(grassetto);
    QLabel* riga1 = etichetta(cornice, u"lblContatto1"_s, u"Programmi per piccole liste di distribuzione"_s);
    QLabel* riga2 = etichetta(cornice, u"lblContatto2"_s, u"Assistenza: "_s + ContattoProgramma());
    QLabel* riga3 = etichetta(cornice, u"lblContatto3"_s, u"Aggiornamenti e guida in linea sul sito:"_s);
    m_lblSito = etichetta(cornice, u"lblSito"_s, SitoProgramma());
    QFont collegamento = m_lblSito->font();
    collegamento.setBold(true);
    collegamento.setUnderline(true);
    m_lblSito->setFont(collegamento);
    m_lblSito->setStyleSheet(u"color: blue"_s);
    m_lblSito->setCursor(Qt::PointingHandCursor);
    // Keeps the label as large as its text, so the hand cursor and the click do not cover the rest
    // of the grid row.
    m_lblSito->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A QLabel has no clicked signal, so its mouse events are watched in eventFilter, which
    // recognizes the label by comparing it with m_lblSito.
    m_lblSito->installEventFilter(this);

    griglia->addWidget(lblTitle, 0, 0);
    griglia->addWidget(picIcon, 0, 1, Qt::AlignRight | Qt::AlignTop);
    griglia->addWidget(lblVersion, 1, 0, 1, 2);
    griglia->addWidget(lblProdotto, 2, 0, 1, 2);
    griglia->addWidget(produttore, 3, 0, 1, 2);
    griglia->addWidget(riga1, 4, 0, 1, 2);
    griglia->addWidget(riga2, 5, 0, 1, 2);
    griglia->addWidget(riga3, 6, 0, 1, 2);
    griglia->addWidget(m_lblSito, 7, 0, 1, 2);

    auto* cmdOK = new QPushButton(u"OK"_s, this);
    cmdOK->setObjectName(u"cmdOK"_s);
    // Enter presses this button unless another one has the focus.
    cmdOK->setDefault(true);
    auto* cmdSysInfo = new QPushButton(u"&System Info..."_s, this);
    cmdSysInfo->setObjectName(u"cmdSysInfo"_s);
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdSysInfo, &QPushButton::clicked, this, &frmAbout::StartSysInfo);

    auto* pulsanti = new QHBoxLayout;
    pulsanti->addStretch();
    pulsanti->addWidget(cmdSysInfo);
    pulsanti->addWidget(cmdOK);
    auto* principale = new QVBoxLayout(this);
    principale->addWidget(cornice);
    principale->addLayout(pulsanti);
}

bool frmAbout::eventFilter(QObject* oggetto, QEvent* evento)
{
    // The type is tested before the cast, because only a mouse event may be read as QMouseEvent.
    // Right and middle buttons fall through to the base class.
    if (oggetto == m_lblSito && evento->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(evento)->button() == Qt::LeftButton) {
        // The address opened is the label's own text, so what is shown and what is opened cannot
        // differ.
        qvUtilita(m_interazione).EseguiEx(m_lblSito->text(), false);
        return true;
    }
    return QDialog::eventFilter(oggetto, evento);
}

void frmAbout::StartSysInfo()
{
    // There is no registry to ask: look for the desktop's own system-information programs.
    for (const QString& programma : {u"hardinfo"_s, u"kinfocenter"_s}) {
        // The programs are tried in order. One that is missing, or is found but does not start,
        // passes the turn to the next, and the message appears only when neither has started.
        const QString percorso = QStandardPaths::findExecutable(programma);
        if (!percorso.isEmpty() && QProcess::startDetached(percorso, {}))
            return;
    }
    m_interazione.messaggio(u"Le informazioni sul sistema non sono attualmente disponibili."_s, Icona::Informazione,
                            Pulsanti::Ok, u"Attenzione"_s);
}
