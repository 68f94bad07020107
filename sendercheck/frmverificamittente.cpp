/*
 * Shows a sender check while it runs and its results when it ends. The constructor builds one row
 * per name of NomiControlli(), then creates the check and connects its signals; avvia() must
 * follow, since nothing runs before it. The signals then drive the window: the mail sent shows the
 * bar, each tick moves it, and the end fills the rows, records the outcome and enables the copy.
 * Rows and results are paired by position alone.
 */
#include "sendercheck/frmverificamittente.h"

#include "settings/impostazioni.h"
#include "settings/ultimaverifica.h"
#include "util/interazione.h"
#include "util/tabelle.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString Titolo = u"Verifica del mittente"_s;

QIcon iconaVerdetto(const QStyle* stile, Verdetto verdetto)
{
    // The critical icon is returned after the switch, so that the function has a value on every
    // path.
    switch (verdetto) {
    case Verdetto::Ok:
        return QIcon::fromTheme(u"emblem-ok-symbolic"_s, stile->standardIcon(QStyle::SP_DialogApplyButton));
    case Verdetto::Attenzione:
        return stile->standardIcon(QStyle::SP_MessageBoxWarning);
    case Verdetto::Errore:
        break;
    }
    return stile->standardIcon(QStyle::SP_MessageBoxCritical);
}

} // namespace

FrmVerificaMittente::FrmVerificaMittente(ParametriVerifica parametri, std::unique_ptr<qvMailSTMP> motore,
                                         ArchivioImpostazioni& archivio, Interazione& interazione, Orologio orologio,
                                         QWidget* parent)
    : QDialog(parent), m_archivio(archivio), m_interazione(interazione)
{
    setObjectName(u"FrmVerificaMittente"_s);
    setWindowTitle(Titolo);
    setModal(true);

    // The parameters are read here because they are moved into the check further down.
    auto* intestazione = new QLabel(
        u"Mittente: "_s + TogliSpazi(parametri.mittente) + u"    Server: "_s + TogliSpazi(parametri.server), this);
    intestazione->setObjectName(u"lblIntestazione"_s);
    intestazione->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Kept as a member too, because adattaAltezza() must invalidate it when the texts change.
    auto* griglia = m_griglia = new QGridLayout;
    griglia->setColumnStretch(2, 1);
    griglia->setHorizontalSpacing(10);
    griglia->setVerticalSpacing(8);
    const int latoIcona = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    for (const QString& nome : NomiControlli()) {
        Riga riga;
        riga.icona = new QLabel(this);
        riga.icona->setObjectName(u"ico"_s + nome);
        // The fixed size reserves the icon's room, so the texts do not shift when the verdict
        // arrives.
        riga.icona->setFixedSize(latoIcona, latoIcona);
        auto* etichetta = new QLabel(u"<b>"_s + nome + u"</b>"_s, this);
        riga.testo = new QLabel(u"in corso..."_s, this);
        riga.testo->setObjectName(u"lbl"_s + nome);
        riga.testo->setWordWrap(true);
        // The sentences may carry text from outside the program: plain text keeps any markup in
        // them from being interpreted.
        riga.testo->setTextFormat(Qt::PlainText);
        riga.testo->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The count before the new row is added is the row's index in the grid, starting from 0.
        const int r = int(m_righe.size());
        griglia->addWidget(riga.icona, r, 0, Qt::AlignTop);
        griglia->addWidget(etichetta, r, 1, Qt::AlignTop);
        griglia->addWidget(riga.testo, r, 2, Qt::AlignTop);
        m_righe.push_back(riga);
    }

    m_stato = new QLabel(u"Verifica in corso..."_s, this);
    m_stato->setObjectName(u"lblStato"_s);
    m_stato->setWordWrap(true);
    m_attesa = new QProgressBar(this);
    m_attesa->setObjectName(u"prgAttesa"_s);
    // The bar counts seconds, so its format reads as the seconds passed out of the whole wait.
    m_attesa->setRange(0, VerificaMittente::SecondiAttesa);
    m_attesa->setFormat(u"%v s su %m"_s);
    // Hidden until the mail is sent: the steps before that have no measured wait.
    m_attesa->hide();
    m_annulla = CreaPulsante("cmdAnnulla", u"Annulla"_s, this);
    m_annulla->setToolTip(u"Smette di aspettare la mail di prova"_s);
    m_copia = CreaPulsante("cmdCopia", u"Copia rapporto"_s, this);
    m_copia->setEnabled(false);
    auto* chiudi = CreaPulsante("cmdChiudi", u"Chiudi"_s, this);

    // The bar shows during the wait only, Annulla while the check runs, on the right.
    auto* attesa = new QHBoxLayout;
    attesa->addWidget(m_attesa, 1);
    attesa->addStretch(0);
    attesa->addWidget(m_annulla);
    auto* pulsanti = new QHBoxLayout;
    pulsanti->addWidget(m_copia);
    pulsanti->addStretch();
    pulsanti->addWidget(chiudi);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intestazione);
    layout->addSpacing(6);
    layout->addLayout(griglia);
    layout->addSpacing(6);
    layout->addWidget(m_stato);
    layout->addLayout(attesa);
    layout->addStretch();
    layout->addLayout(pulsanti);
    // Wide enough for the sentences to wrap on a few lines; the height follows them.
    resize(qRound(760 * logicalDpiX() / 96.0), 0);
    // Comes after the width is set, because the height is computed from it; the 0 given as height
    // gives way to the measured one.
    adattaAltezza();

    // The check must exist before the connections below, and avvia() is left to the caller so that
    // no signal is missed.
    m_verifica = std::make_unique<VerificaMittente>(std::move(parametri), std::move(motore), std::move(orologio));
    connect(m_verifica.get(), &VerificaMittente::inviata, this, [this](const QString& cartella) {
        m_stato->setText(u"Mail di prova inviata: attesa del suo arrivo nella cartella "_s + cartella + u"..."_s);
        m_attesa->show();
    });
    connect(m_verifica.get(), &VerificaMittente::attesa, this,
            [this](int secondi, int) { m_attesa->setValue(secondi); });
    connect(m_verifica.get(), &VerificaMittente::finita, this, &FrmVerificaMittente::mostraRisultati);
    connect(m_annulla, &QPushButton::clicked, m_verifica.get(), &VerificaMittente::annulla);
    connect(m_copia, &QPushButton::clicked, this, &FrmVerificaMittente::copia);
    connect(chiudi, &QPushButton::clicked, this, &FrmVerificaMittente::accept);
}

FrmVerificaMittente::~FrmVerificaMittente() = default;

bool FrmVerificaMittente::avvia()
{
    // A check that cannot start throws Errore: it is shown here and turned into false, so the
    // caller needs no handler.
    try {
        m_verifica->avvia();
    } catch (const Errore& e) {
        m_interazione.mostraErrore(e);
        return false;
    }
    return true;
}

void FrmVerificaMittente::reject()
{
    // The check is stopped before the dialog closes, while the window is still there to receive
    // its signals.
    m_verifica->annulla();
    QDialog::reject();
}

void FrmVerificaMittente::mostraRisultati()
{
    const RapportoVerifica& rapporto = m_verifica->rapporto();
    // All the icons have the same fixed size, so the first row gives it; at least one row must
    // exist.
    const int latoIcona = m_righe.front().icona->width();
    // The shorter of the two lists sets the limit, so a report with fewer checks leaves the last
    // rows as they were.
    for (size_t i = 0; i < m_righe.size() && i < rapporto.controlli.size(); ++i) {
        const Controllo& c = rapporto.controlli[i];
        // The pixmap is asked for at the screen's pixel ratio: a 16-pixel icon at ratio 2 gets 32
        // real pixels and stays sharp.
        m_righe[i].icona->setPixmap(
            iconaVerdetto(style(), c.verdetto).pixmap(QSize(latoIcona, latoIcona), devicePixelRatioF()));
        m_righe[i].icona->setToolTip(ParolaVerdetto(c.verdetto));
        m_righe[i].testo->setText(ParolaVerdetto(c.verdetto) + u" — "_s + c.frase);
    }
    m_attesa->hide();
    m_annulla->hide();
    m_copia->setEnabled(true);
    m_riepilogo = u"Esito: "_s + TestoRiepilogoVerifica(rapporto) + u'.';
    // A cancelled check is not recorded, so the last completed one stays in the settings. A
    // failure to record is shown, and the results still appear.
    if (!rapporto.annullata) {
        try {
            RegistraUltimaVerifica(
                m_archivio, {rapporto.quando, rapporto.mittente, rapporto.server, ParolaVerdetto(rapporto.esito())});
        } catch (const Errore& e) {
            m_interazione.mostraErrore(e);
        }
    }
    // The text is set before the height is measured, because a longer summary may wrap on more
    // lines.
    m_stato->setText(m_riepilogo);
    adattaAltezza();
}

void FrmVerificaMittente::adattaAltezza()
{
    // The rows' layout keeps the heights it measured for the old texts until told otherwise.
    m_griglia->invalidate();
    // The larger height wins, so the window grows for longer texts but does not shrink one the
    // user enlarged.
    resize(width(), std::max(height(), layout()->totalHeightForWidth(width())));
}

void FrmVerificaMittente::copia()
{
    QApplication::clipboard()->setText(TestoRapporto(m_verifica->rapporto()));
    // Built again from the summary, so that a second click does not append the notice twice.
    m_stato->setText(m_riepilogo + u" Rapporto copiato negli appunti."_s);
}
