/*
 * Runs the archive dialog around one piece of shared state, the grid's current row: the handlers
 * turn it into an identifier through idRigaCorrente and take that to the store, to the sends
 * window or back to the caller. CaricaGriglia refills the model for the date in the year field and
 * selects the first row, at opening, after a change of year and after a deletion. A new current
 * row or a model reset leads to mostraAllegati, which rebuilds m_allegati, the list SalvaAllegato
 * later picks from. CaricaGriglia and idRigaCorrente let their errors through, and their callers
 * catch them.
 */
#include "messages/frmcercamail.h"

#include "messages/allegati.h"

#include "messages/frmesitoinvii.h"

#include "store/messaggi.h"
#include "util/disposizione.h"
#include "util/errore.h"
#include "util/interazione.h"
#include "util/qvutilita.h"
#include "util/scrivifile.h"
#include "util/testo.h"

#include <QDateEdit>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolBar>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The window's layout in twips: left, top, width, height.
namespace Posto {
// Only the width and height are used: the constructor fixes the size with them and then centres
// the window on the screen.
constexpr Riquadro Finestra{0, 0, 8160, 6000};
constexpr Riquadro Image1{120, 120, 480, 480};
constexpr Riquadro Label1{720, 210, 600, 255};
constexpr Riquadro TxtAnno{1320, 150, 1215, 330};
constexpr Riquadro Toolbar1{120, 690, 1500, 480};
constexpr Riquadro Griglia{120, 1260, 6600, 4620};
// The right-hand column advances by 480 twips: a button 375 high, then a gap of 105. The gap is 7
// pixels at 96 dpi, which is all the room a button has to grow when colloca makes it taller than
// its box.
constexpr Riquadro OKButton{6840, 1260, 1215, 375};
constexpr Riquadro CancelButton{6840, 1740, 1215, 375};
constexpr Riquadro CmdEsito{6840, 2220, 1215, 375};
// The format and attachments of the current message, and the button that saves one of them to a file.
constexpr Riquadro CmdSalvaAllegato{6840, 2700, 1215, 375};
// Ends at 3180 + 2700 = 5880, level with the bottom of the grid (1260 + 4620).
constexpr Riquadro LblAllegati{6840, 3180, 1215, 2700};
} // namespace Posto
// Date and sent columns; the subject takes the rest of the visible width, so that the identifier
// column lies just beyond it.
constexpr double LarghezzaColonnaBreve = 1300;

// The number idRigaCorrente raises for an identifier that does not fit an int.
constexpr int ErroreOverflow = 6;

// The box's height is a minimum: a style that needs more gets its size hint, so text is not
// clipped. At 96 dpi 375 twips are 25 pixels, and a button whose hint is 30 becomes 30 high. The
// hint depends on the content, so call this after the caption, display format or toolbar actions
// are set.
void colloca(QWidget* controllo, const Riquadro& r, double dpi)
{
    QRect posto = RiquadroInPixel(r, dpi);
    posto.setHeight(std::max(posto.height(), controllo->sizeHint().height()));
    controllo->setGeometry(posto);
}

// The style's standard icon steps in where the desktop theme has no icon of that name, or where
// there is no theme.
QIcon icona(const QWidget* w, const QString& tema, QStyle::StandardPixmap riserva)
{
    return QIcon::fromTheme(tema, w->style()->standardIcon(riserva));
}

} // namespace

// The base class goes first, so that the current row is already the new one when the signal goes
// out. Arrow keys carry no text and send no signal; the base class has moved the selection for
// them.
void GrigliaArchivio::keyPressEvent(QKeyEvent* evento)
{
    QTableView::keyPressEvent(evento);
    if (!evento->text().isEmpty())
        Q_EMIT rigaDaRiselezionare();
}

// Sent after the base class has finished with the click, so the row highlighted again is the one
// the click left current. A Ctrl+click that took the highlight away is undone this way.
void GrigliaArchivio::mouseReleaseEvent(QMouseEvent* evento)
{
    QTableView::mouseReleaseEvent(evento);
    Q_EMIT rigaDaRiselezionare();
}

// The signal carries no position: accept, connected to it, reads the current row, which the base
// class must have dealt with first.
void GrigliaArchivio::mouseDoubleClickEvent(QMouseEvent* evento)
{
    QTableView::mouseDoubleClickEvent(evento);
    Q_EMIT doppioClic();
}

frmCercaMail::frmCercaMail(Interazione& interazione, Orologio orologio, QString percorsoDatabase, QWidget* parent)
    : QDialog(parent), m_interazione(interazione), m_orologio(std::move(orologio)),
      m_percorsoDatabase(std::move(percorsoDatabase))
{
    setObjectName(u"frmCercaMail"_s);
    setWindowTitle(u"Archivio Messaggi"_s);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    const double dpi = logicalDpiX();
    setFixedSize(TwipsInPixel(Posto::Finestra.width, dpi), TwipsInPixel(Posto::Finestra.height, dpi));

    auto* immagine = new QLabel(this);
    immagine->setObjectName(u"Image1"_s);
    const int lato = TwipsInPixel(Posto::Image1.width, dpi);
    immagine->setPixmap(icona(this, u"mail-message"_s, QStyle::SP_FileDialogDetailedView).pixmap(lato, lato));
    colloca(immagine, Posto::Image1, dpi);

    m_txtAnno = new QDateEdit(this);
    m_txtAnno->setObjectName(u"txtAnno"_s);
    m_txtAnno->setDisplayFormat(u"yyyy"_s);
    m_txtAnno->setMinimumDate(QDate(1601, 1, 1));
    colloca(m_txtAnno, Posto::TxtAnno, dpi);

    auto* etichetta = new QLabel(u"Anno:"_s, this);
    etichetta->setObjectName(u"Label1"_s);
    etichetta->setBuddy(m_txtAnno);
    colloca(etichetta, Posto::Label1, dpi);

    auto* barra = new QToolBar(this);
    barra->setObjectName(u"Toolbar1"_s);
    auto* cancella = barra->addAction(icona(this, u"edit-delete"_s, QStyle::SP_TrashIcon), QString());
    cancella->setObjectName(u"del"_s);
    cancella->setToolTip(u"Cancella il messaggio selezionato"_s);
    auto* cerca = barra->addAction(icona(this, u"edit-find"_s, QStyle::SP_FileDialogContentsView), QString());
    cerca->setObjectName(u"find"_s);
    cerca->setToolTip(u"Cerca"_s);
    colloca(barra, Posto::Toolbar1, dpi);

    m_griglia = new GrigliaArchivio(this);
    m_griglia->setObjectName(u"Griglia"_s);
    m_griglia->setModel(&m_modello);
    m_griglia->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_griglia->setSelectionMode(QAbstractItemView::SingleSelection);
    m_griglia->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab then leaves the grid for the next control instead of walking through its cells.
    m_griglia->setTabKeyNavigation(false);
    m_griglia->setWordWrap(false);
    m_griglia->setCornerButtonEnabled(false);
    m_griglia->verticalHeader()->hide();
    // A click on a header would otherwise select a column, while the handlers here work on one
    // current row.
    m_griglia->horizontalHeader()->setSectionsClickable(false);
    m_griglia->horizontalHeader()->setStretchLastSection(false);
    // Always there, so that the visible width the columns are fitted to does not depend on the rows.
    m_griglia->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    colloca(m_griglia, Posto::Griglia, dpi);

    auto* ok = new QPushButton(u"OK"_s, this);
    ok->setObjectName(u"OKButton"_s);
    ok->setDefault(true);
    colloca(ok, Posto::OKButton, dpi);
    auto* annulla = new QPushButton(u"Annulla"_s, this);
    annulla->setObjectName(u"CancelButton"_s);
    // Enter runs OK wherever the focus is.
    annulla->setAutoDefault(false);
    colloca(annulla, Posto::CancelButton, dpi);
    auto* esito = new QPushButton(u"Esito invii..."_s, this);
    esito->setObjectName(u"cmdEsito"_s);
    esito->setAutoDefault(false);
    esito->setToolTip(u"Gli invii del messaggio selezionato e i destinatari rifiutati"_s);
    colloca(esito, Posto::CmdEsito, dpi);

    // A short caption: the button is as narrow as the ones above it.
    m_cmdSalvaAllegato = new QPushButton(u"Allegato..."_s, this);
    m_cmdSalvaAllegato->setObjectName(u"cmdSalvaAllegato"_s);
    m_cmdSalvaAllegato->setToolTip(u"Salva in un file un allegato del messaggio selezionato"_s);
    m_cmdSalvaAllegato->setAutoDefault(false);
    // Stays disabled until mostraAllegati finds an attachment on the current row.
    m_cmdSalvaAllegato->setEnabled(false);
    colloca(m_cmdSalvaAllegato, Posto::CmdSalvaAllegato, dpi);
    m_lblAllegati = new QLabel(this);
    m_lblAllegati->setObjectName(u"lblAllegati"_s);
    m_lblAllegati->setTextFormat(Qt::PlainText);
    m_lblAllegati->setWordWrap(true);
    m_lblAllegati->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    colloca(m_lblAllegati, Posto::LblAllegati, dpi);

    connect(m_cmdSalvaAllegato, &QPushButton::clicked, this, &frmCercaMail::SalvaAllegato);
    // setModel gives the view a new selection model, so this connection has to come after it. The
    // signal fires only when the row changes: reselecting the same row does not read the store
    // again.
    connect(m_griglia->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &frmCercaMail::mostraAllegati);
    // A reset drops the current row without a currentRowChanged, so without this link the label
    // and the button would go on describing the row that was current before the reset.
    connect(&m_modello, &QAbstractItemModel::modelReset, this, &frmCercaMail::mostraAllegati);
    connect(ok, &QPushButton::clicked, this, &frmCercaMail::accept);
    connect(annulla, &QPushButton::clicked, this, &QDialog::reject);
    connect(esito, &QPushButton::clicked, this, &frmCercaMail::EsitoInvii);
    connect(cancella, &QAction::triggered, this, &frmCercaMail::CancellaSelezionato);
    connect(cerca, &QAction::triggered, this, &frmCercaMail::CercaTesto);
    connect(m_griglia, &GrigliaArchivio::doppioClic, this, &frmCercaMail::accept);
    // Row 0 means that nothing is current, as in an empty grid, and there is then nothing to
    // highlight.
    connect(m_griglia, &GrigliaArchivio::rigaDaRiselezionare, this, [this] {
        if (const int riga = rigaCorrente(); riga > 0)
            SelezionaRiga(riga);
    });

    if (const QScreen* schermo = screen())
        move(schermo->availableGeometry().center() - rect().center());
    m_griglia->setFocus();

    // The first fill is called directly. If it fails the error is shown and the window still opens
    // with the year field connected, so the user can try another year.
    m_txtAnno->setDate(m_orologio.oggi());
    try {
        CaricaGriglia();
    } catch (const Errore& e) {
        m_interazione.mostraErrore(e);
    }
    // Connected only now: setting the first date is part of the opening, not a change.
    connect(m_txtAnno, &QDateEdit::dateChanged, this, &frmCercaMail::cambioAnno);
}

// The result is stored before the base class closes the dialog, so that it is in place for whoever
// reacts to the closing. A row without a message, or an identifier that raises an error, leaves
// the window open and the result as it was.
void frmCercaMail::accept()
{
    try {
        const std::optional<int> id = idRigaCorrente();
        if (!id) {
            m_interazione.segnaleAcustico();
            return;
        }
        m_idSelezionato = *id;
        m_annulla = false;
        QDialog::accept();
    } catch (const Errore& e) {
        m_interazione.mostraErrore(e);
    }
}

// The sends of the selected message; all of them on a row without one.
void frmCercaMail::EsitoInvii()
{
    // An empty identifier means the sends of all messages, so an identifier that cannot be read
    // must end here: going on would open the full list as if the row held no message.
    std::optional<int> id;
    try {
        id = idRigaCorrente();
    } catch (const Errore& e) {
        m_interazione.mostraErrore(e);
        return;
    }
    FrmEsitoInvii esito(m_interazione, m_percorsoDatabase, id, this);
    connect(&esito, &FrmEsitoInvii::iscrittiCambiati, this, &frmCercaMail::iscrittiCambiati);
    // The sends window has already closed itself when this arrives, though its exec() has not
    // returned yet. Rejecting first means both windows are closed when the caller gets the
    // request, and Annulla stays true, so that a resend is not taken for a confirmed message.
    connect(&esito, &FrmEsitoInvii::reinvioRichiesto, this, [this](int idMessaggio) {
        reject();
        Q_EMIT reinvioRichiesto(idMessaggio);
    });
    esito.exec();
}

// The subject gets what the two narrow columns leave: with 420 visible pixels and 87 for each of
// them, 420 - 174 = 246. The lower limit of 0 covers a grid narrower than the two, since a section
// cannot have a negative width.
void frmCercaMail::impostaLarghezzeColonne()
{
    const double dpi = logicalDpiX();
    const int breve = TwipsInPixel(LarghezzaColonnaBreve, dpi);
    QHeaderView* intestazione = m_griglia->horizontalHeader();
    intestazione->resizeSection(ModelloArchivio::ColData, breve);
    intestazione->resizeSection(ModelloArchivio::ColOggetto,
                                std::max(0, m_griglia->maximumViewportSize().width() - 2 * breve));
    intestazione->resizeSection(ModelloArchivio::ColInviato, breve);
    intestazione->resizeSection(ModelloArchivio::ColId, intestazione->defaultSectionSize());
}

// Refills the grid and makes its first row current, so a caller that wants to keep its place must
// note the row and the scroll position beforehand, as CancellaSelezionato does. Errors from the
// model pass to the caller, and the selection is then not made.
void frmCercaMail::CaricaGriglia()
{
    impostaLarghezzeColonne();
    // On an error the grid keeps only its header until the next fill that succeeds.
    m_modello.CaricaGriglia(m_percorsoDatabase, m_txtAnno->date());
    SelezionaRiga(1);
}

// Makes a row current and highlights all of it. A row the model does not have, such as the first
// one of an empty year, is ignored. A row at least partly in view is not moved to the top; one out
// of view is.
void frmCercaMail::SelezionaRiga(int riga)
{
    // The current column stays, so that reselecting never scrolls the grid sideways.
    const QModelIndex attuale = m_griglia->currentIndex();
    const QModelIndex indice =
        m_modello.index(ModelloArchivio::RigaVista(riga), attuale.isValid() ? attuale.column() : 0);
    if (!indice.isValid())
        return;
    // Measured before the row becomes current, because the view can scroll to a new current row by
    // itself and the answer would then be yes every time.
    const QRect area = m_griglia->visualRect(indice);
    const bool visibile = area.isValid() && area.intersects(m_griglia->viewport()->rect());
    m_griglia->selectionModel()->setCurrentIndex(indice,
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!visibile)
        m_griglia->scrollTo(indice, QAbstractItemView::PositionAtTop);
}

void frmCercaMail::cambioAnno()
{
    // The error is held until the inner block ends, so that the message box does not open while
    // the busy cursor is still in force.
    std::optional<Errore> errore;
    {
        CursoreOccupato cursore(m_interazione);
        try {
            CaricaGriglia();
        } catch (const Errore& e) {
            errore = e;
        }
    }
    if (errore)
        m_interazione.mostraErrore(*errore);
}

void frmCercaMail::CercaTesto()
{
    // An empty answer, or one made only of spaces, ends the search without a message.
    const QString testo = TogliSpazi(m_interazione.chiediTesto(u"testo da ricercare:"_s, u"Ricerca"_s, QString()));
    if (testo.isEmpty())
        return;
    // Rows with content count from 1, so any result above 0 is a match and anything else means not
    // found.
    const int riga = m_modello.TrovaRiga(testo);
    if (riga > 0)
        SelezionaRiga(riga);
    else
        m_interazione.messaggio(u"Nessun messaggio contiene il testo da ricercare."_s, Icona::Informazione,
                                Pulsanti::Ok, u"Ricerca"_s);
}

// The identifier is read before the question and used after it, so the message deleted is the one
// that was selected when the user was asked. Once the store has deleted it, an error in the reload
// is reported in place of the confirmation, but the deletion stands.
void frmCercaMail::CancellaSelezionato()
{
    try {
        const std::optional<int> id = idRigaCorrente();
        if (!id) {
            m_interazione.segnaleAcustico();
            return;
        }
        if (m_interazione.messaggio(u"Si desidera realmente cancellare il messaggio selezionato?"_s, Icona::Domanda,
                                    Pulsanti::SiNo, u"Conferma"_s) != Risposta::Si)
            return;
        modDataBase::CancellaMessaggio(m_percorsoDatabase, *id);
        // Both positions are taken before the reload, which makes row 1 current.
        const int riga = rigaCorrente();
        const int inAlto = rigaInAlto();
        {
            CursoreOccupato cursore(m_interazione);
            CaricaGriglia();
        }
        // The old scroll position comes back first, then the row above the deleted one is
        // selected: deleting row 5 selects row 4, deleting row 1 gives max(0, 1) = 1. With row 3
        // at the top and row 3 deleted, row 2 is out of view and SelezionaRiga brings it to the
        // top.
        mettiInAlto(inAlto);
        SelezionaRiga(std::max(riga - 1, 1));
        m_interazione.messaggio(u"Messaggio cancellato correttamente."_s, Icona::Informazione, Pulsanti::Ok,
                                u"Cancellazione"_s);
    } catch (const Errore& e) {
        qvUtilita(m_interazione).PrintErrore(e);
    }
}

int frmCercaMail::rigaCorrente() const
{
    const QModelIndex indice = m_griglia->currentIndex();
    return indice.isValid() ? ModelloArchivio::RigaGriglia(indice.row()) : 0;
}

// Asks for the row at the upper edge of the visible area; with no row there it answers 1, the
// first.
int frmCercaMail::rigaInAlto() const
{
    const int vista = m_griglia->rowAt(0);
    return vista < 0 ? 1 : ModelloArchivio::RigaGriglia(vista);
}

// After a deletion the grid may have fewer rows than when the number was noted; a row that is gone
// leaves the scroll position alone.
void frmCercaMail::mettiInAlto(int riga)
{
    const QModelIndex indice = m_modello.index(ModelloArchivio::RigaVista(riga), 0);
    if (indice.isValid())
        m_griglia->scrollTo(indice, QAbstractItemView::PositionAtTop);
}

// Turns the current row into the int the store's functions take. An empty result is a normal
// answer that callers must handle; an error means there is an identifier but int cannot hold it,
// as with 2147483648, one above the maximum.
std::optional<int> frmCercaMail::idRigaCorrente() const
{
    const std::optional<qint64> id = m_modello.Identificativo(rigaCorrente());
    if (!id)
        return std::nullopt;
    // Cutting a wider identifier down would name another message.
    if (*id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max())
        throw Errore(ErroreOverflow, u"Overflow"_s);
    return int(*id);
}

// Rebuilds the label and m_allegati together for the current row. The list is emptied before
// anything is read, so after an error it cannot hold another message's attachments and the button
// goes off. Errors open no message box here, since this runs on each move from row to row.
void frmCercaMail::mostraAllegati()
{
    QStringList righe;
    m_allegati.clear();
    try {
        if (const std::optional<int> id = idRigaCorrente()) {
            if (modDataBase::LeggiFormato(m_percorsoDatabase, *id) == FormatoTesto::Formattato)
                righe.append(u"Testo formattato"_s);
            m_allegati = modDataBase::ElencoAllegati(m_percorsoDatabase, *id);
            for (const VoceAllegato& voce : std::as_const(m_allegati))
                righe.append(voce.nome % u" ("_s % TestoDimensione(voce.dimensione) % u')');
        }
    } catch (const Errore&) {
        // A row whose message went meanwhile shows nothing; the grid says so at its next load.
    }
    m_lblAllegati->setText(righe.join(u'\n'));
    m_cmdSalvaAllegato->setEnabled(!m_allegati.isEmpty());
}

// Works from the list mostraAllegati left for the current row, which has names and sizes; the
// content is read only once a destination is chosen. A single attachment is taken without asking.
void frmCercaMail::SalvaAllegato()
{
    try {
        const std::optional<int> id = idRigaCorrente();
        if (!id || m_allegati.isEmpty())
            return;
        int scelta = 0;
        if (m_allegati.size() > 1) {
            QStringList nomi;
            for (const VoceAllegato& voce : std::as_const(m_allegati))
                nomi.append(voce.nome);
            nomi.append(u"Annulla"_s);
            // The choices are numbered like the attachments, with "Annulla" after them: with three
            // attachments they are 0 to 2 and "Annulla" is 3, which the check on the size turns
            // away together with a negative answer.
            scelta = m_interazione.scegli(u"Quale allegato salvare?"_s, Icona::Domanda, nomi, u"Salva allegato"_s);
            if (scelta < 0 || scelta >= m_allegati.size())
                return;
        }
        const QString nome = m_allegati.at(scelta).nome;
        const QString percorso =
            m_interazione.apriFile({u"Salva allegato"_s, u"Tutti i file (*)"_s, nome, false, true});
        if (percorso.isEmpty())
            return;
        // The attachment is looked up again by name, because it may have been removed since the
        // list was read. That case becomes an error, and the chosen file is not written.
        const std::optional<Allegato> allegato = modDataBase::LeggiAllegato(m_percorsoDatabase, *id, nome);
        if (!allegato)
            throw Errore(NumeroErrore::MessaggioNonPresente, u"L'allegato \""_s % nome % u"\" non è più presente."_s);
        ScriviFileIntero(percorso, allegato->contenuto);
    } catch (const Errore& e) {
        m_interazione.mostraErrore(e);
    }
}
