/*
 * Lists the processed mail in a table, runs a new reading of the folder and undoes a disabling.
 * Carica is where every path ends: it loads the rows of the chosen kind into m_righe and fills the
 * table in the same order, so a table row number is also an index into m_righe. Elabora and
 * Annulla change the database, then call Carica to show what is really stored. The reading runs on
 * the window's own thread, and the window stays responsive because the cancellation callback
 * handles pending events.
 */
#include "mailbox/frmpostainarrivo.h"

#include "mailbox/postainarrivo.h"
#include "settings/impostazioni.h"
#include "util/errore.h"
#include "util/interazione.h"
#include "util/orologio.h"
#include "util/tabelle.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace PostaElaborata;

namespace {

const QString Titolo = u"Posta in arrivo elaborata"_s;

// The order here is the order of the filter's entries, after "Tutti". A kind left out cannot be
// chosen alone, but its mail still shows under "Tutti".
constexpr Tipo Tipi[] = {Tipo::RimbalzoPermanente, Tipo::RimbalzoTemporaneo, Tipo::Cancellazione,      Tipo::Iscrizione,
                         Tipo::Conferma,           Tipo::SegnalazioneSpam,   Tipo::RispostaAutomatica, Tipo::Rapporto};

} // namespace

// The order matters: the filter is filled before its signal is connected, so adding entries does
// not start a load, and Carica runs once m_cmdAnnulla exists, because it sets that button's state.
// The width is computed last, from the rows just loaded.
FrmPostaInArrivo::FrmPostaInArrivo(Interazione& interazione, const Orologio& orologio, QString percorsoDatabase,
                                   ArchivioImpostazioni& impostazioni, QWidget* parent)
    : QDialog(parent), m_interazione(interazione), m_orologio(orologio),
      m_percorsoDatabase(std::move(percorsoDatabase)), m_impostazioni(impostazioni)
{
    setObjectName(u"FrmPostaInArrivo"_s);
    setWindowTitle(Titolo);

    m_tblPosta = CreaTabella("tblPosta", IntestazioneDecisioni(), this);
    // Every column as wide as its contents, whatever the window's size; the send, the last, takes what is left.
    for (int c = 0; c + 1 < m_tblPosta->columnCount(); ++c)
        m_tblPosta->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    m_tblPosta->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tblPosta->setSelectionMode(QAbstractItemView::SingleSelection);
    m_cboTipo = new QComboBox(this);
    m_cboTipo->setObjectName(u"cboTipo"_s);
    // Zero stands for no filter in Carica, so no kind may have the value 0.
    m_cboTipo->addItem(u"Tutti"_s, 0);
    for (Tipo tipo : Tipi)
        m_cboTipo->addItem(TestoTipo(tipo), int(tipo));
    auto* lblTipo = new QLabel(u"Tipo:"_s, this);
    lblTipo->setBuddy(m_cboTipo);

    auto* cmdElabora = CreaPulsante("cmdElabora", u"Elabora posta in arrivo"_s, this);
    m_cmdAnnulla = CreaPulsante("cmdAnnulla", u"Annulla"_s, this);
    m_cmdAnnulla->setToolTip(u"Abilita di nuovo l'iscritto che questo messaggio ha disabilitato"_s);
    auto* cmdChiudi = CreaPulsante("cmdChiudi", u"Chiudi"_s, this);

    auto* filtro = new QHBoxLayout;
    filtro->addWidget(lblTipo);
    filtro->addWidget(m_cboTipo);
    filtro->addStretch();
    auto* pulsanti = new QHBoxLayout;
    pulsanti->addWidget(cmdElabora);
    pulsanti->addWidget(m_cmdAnnulla);
    pulsanti->addStretch();
    pulsanti->addWidget(cmdChiudi);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filtro);
    layout->addWidget(m_tblPosta, 1);
    layout->addLayout(pulsanti);

    connect(m_cboTipo, &QComboBox::currentIndexChanged, this, &FrmPostaInArrivo::Carica);
    connect(m_tblPosta, &QTableWidget::itemSelectionChanged, this, &FrmPostaInArrivo::abilitaPulsanti);
    connect(cmdElabora, &QPushButton::clicked, this, &FrmPostaInArrivo::Elabora);
    connect(m_cmdAnnulla, &QPushButton::clicked, this, &FrmPostaInArrivo::Annulla);
    connect(cmdChiudi, &QPushButton::clicked, this, &QDialog::accept);
    Carica();
    adattaAlloSchermo();
}

void FrmPostaInArrivo::adattaAlloSchermo()
{
    // Wide enough for every column, when the screen has room for them.
    const QAbstractItemView* vista = m_tblPosta;
    // Starts from what surrounds the columns: the frame on both sides and the vertical scroll bar,
    // counted even when it is hidden. The columns are measured through the base class because
    // QTableView makes sizeHintForColumn protected.
    int larghezza = 2 * m_tblPosta->frameWidth() + m_tblPosta->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < m_tblPosta->columnCount(); ++c)
        larghezza += std::max(vista->sizeHintForColumn(c), m_tblPosta->horizontalHeader()->sectionSizeHint(c));
    const QMargins margini = layout()->contentsMargins();
    larghezza += margini.left() + margini.right();
    const QRect schermo = screen()->availableGeometry();
    // The screen's limit wins over the minimum of 900. On a screen 1920 wide the limit is 1728:
    // columns needing 700 give 900, and columns needing 2000 give 1728. On one 800 wide the result
    // is 720. The height is 500, or nine tenths of a lower screen.
    resize(std::min(std::max(larghezza, 900), schermo.width() * 9 / 10), std::min(500, schermo.height() * 9 / 10));
}

// Replaces m_righe and the table together, since the other methods use the table's row number to
// find the record. If the database cannot be read, both end up empty and the error is shown.
void FrmPostaInArrivo::Carica()
{
    const int tipo = m_cboTipo->currentData().toInt();
    try {
        m_righe = Elenco(m_percorsoDatabase, tipo == 0 ? std::nullopt : std::optional<Tipo>(Tipo(tipo)));
    } catch (const Errore& e) {
        m_righe.clear();
        m_interazione.mostraErrore(e);
    }
    QList<QStringList> righe;
    for (const Riga& r : m_righe)
        righe << CelleDecisione(r);
    RiempiTabella(m_tblPosta, righe);
    // The button depends on m_righe as well as on the selection, so it is worked out again here
    // even if the table signals no change.
    abilitaPulsanti();
}

// Annulla is offered just for a mail that disabled a subscriber and has not been undone yet. The
// table can have a current row with nothing selected, so both are checked, and the range test
// comes first because the index is used right after it.
void FrmPostaInArrivo::abilitaPulsanti()
{
    const int riga = m_tblPosta->currentRow();
    const bool selezionata = !m_tblPosta->selectedItems().isEmpty() && riga >= 0 && riga < int(m_righe.size());
    m_cmdAnnulla->setEnabled(selezionata && !m_righe[size_t(riga)].annullata &&
                             m_righe[size_t(riga)].azione == Azione::Disabilitato);
}

// Asks first, then undoes the disabling. The list is loaded again even when nothing changed or the
// call failed, so a row altered elsewhere shows its present state.
void FrmPostaInArrivo::Annulla()
{
    const int riga = m_tblPosta->currentRow();
    if (riga < 0 || riga >= int(m_righe.size()))
        return;
    // This refers into m_righe, which Carica replaces: it must not be used after that call.
    const Riga& r = m_righe[size_t(riga)];
    if (m_interazione.messaggio(u"Abilitare di nuovo "_s + r.email + u" ?"_s, Icona::Domanda, Pulsanti::SiNo, Titolo) !=
        Risposta::Si)
        return;
    try {
        // The namespace is needed, as the plain name would find this class's own method. The
        // signal goes out only if the call reports a change.
        if (PostaElaborata::Annulla(m_percorsoDatabase, r.id))
            Q_EMIT iscrittiCambiati();
    } catch (const Errore& e) {
        m_interazione.mostraErrore(e);
    }
    Carica();
}

// Settings errors and errors of the run end in the same esito, so the steps after the try block
// serve success, failure and cancellation alike. A cancelled run returns true, with a message of
// its own.
bool FrmPostaInArrivo::Elabora()
{
    // Made once the settings are known to name a server: no busy box may open over their error.
    std::optional<QProgressDialog> avanzamento;
    const auto annullata = [&avanzamento] {
        // The window stays alive while the server is awaited, and its Annulla is heard then too.
        QCoreApplication::processEvents();
        return avanzamento && avanzamento->wasCanceled();
    };
    EsitoPostaInArrivo esito;
    try {
        const PostaInArrivo posta = LeggiPostaInArrivo(m_impostazioni);
        if (posta.imap.server.isEmpty())
            throw Errore(NumeroErrore::PostaInArrivo,
                         u"Manca il server della posta in arrivo: indicarlo in Impostazioni, scheda \"Posta in "
                         u"arrivo\"."_s);
        // A range from 0 to 0 makes the bar a busy indicator until the first progress call gives
        // the real total.
        avanzamento.emplace(u"Lettura della posta in arrivo..."_s, u"Annulla"_s, 0, 0, this);
        avanzamento->setObjectName(u"dlgAvanzamento"_s);
        avanzamento->setWindowTitle(Titolo);
        avanzamento->setWindowModality(Qt::WindowModal);
        avanzamento->setMinimumDuration(500);
        OsservatorePosta osservatore;
        osservatore.avanzamento = [&avanzamento](int fatti, int totale) {
            // The maximum goes first, so that the value falls within the new range: the bar cannot
            // show 3 of 12 while its range is still 0 to 0.
            avanzamento->setMaximum(totale);
            avanzamento->setValue(fatti);
            avanzamento->setLabelText(u"Messaggi elaborati: "_s + QString::number(fatti) + u" di "_s +
                                      QString::number(totale));
        };
        osservatore.annullata = annullata;
        // Lives until the try block is left, so it is gone before any message opens.
        const CursoreOccupato occupato(m_interazione);
        esito = ElaboraPostaInArrivo(posta, m_percorsoDatabase, m_orologio, osservatore);
    } catch (const Errore& e) {
        esito.errore = e;
    }
    // Read before the reset, which destroys the dialog and its cancelled flag with it. The dialog
    // goes before any message box opens.
    const bool annullato = avanzamento && avanzamento->wasCanceled();
    avanzamento.reset();
    Carica();
    // A summary can come along with an error or a cancellation, and the caller's list may then be
    // out of date too.
    if (esito.riepilogo)
        Q_EMIT iscrittiCambiati();
    // Annulla in the middle of a message ends the session at once: that is no error.
    if (esito.errore && !annullato) {
        m_interazione.mostraErrore(*esito.errore);
        return false;
    }
    // A run stopped before it made a summary is reported with that of an empty RiepilogoPosta.
    QString testo = TestoRiepilogo(esito.riepilogo.value_or(RiepilogoPosta()));
    if (annullato)
        testo = u"Elaborazione annullata: i messaggi già elaborati restano elaborati.\n"_s + testo;
    m_interazione.messaggio(testo, Icona::Informazione, Pulsanti::Ok, Titolo);
    return true;
}
