/*
 * Shows the recorded sends and, below them, the refused recipients of the selected one. A
 * selection in the upper table makes MostraRifiutati read the refusals into m_rifiutati; Filtra
 * then fills the lower table with those the search box lets through and abilitaPulsanti sets the
 * buttons. Each row of the upper table stands for the element of m_invii at the same position, so
 * the two must be filled together and keep the same order. A resend is only requested here: the
 * window closes and signals the message's identifier.
 */
#include "messages/frmesitoinvii.h"

#include "store/invii/rapportoinvii.h"
#include "store/invii/ripresa.h"
#include "store/moddatabase.h"
#include "util/errore.h"
#include "util/interazione.h"
#include "util/scrivifile.h"
#include "util/tabelle.h"
#include "util/testo.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace RegistroInvii;

namespace {

// The cells follow the order of the captions given to tblInvii in the constructor: eight of each,
// with the counts in columns 2 to 6. A column added or moved in one place must be changed in the
// other.
QStringList celleInvio(const InvioRegistrato& i)
{
    const Conteggi& c = i.conteggi;
    return {TestoOra(i.inizio),
            TestoOggetto(i.oggetto),
            QString::number(c.accettati),
            QString::number(c.rifiutati),
            QString::number(c.temporanei),
            QString::number(c.daInviare),
            QString::number(c.inCorso),
            i.stato};
}

} // namespace

FrmEsitoInvii::FrmEsitoInvii(Interazione& interazione, QString percorsoDatabase, std::optional<int> idMessaggio,
                             QWidget* parent)
    : QDialog(parent), m_interazione(interazione), m_percorsoDatabase(std::move(percorsoDatabase)),
      m_idMessaggio(idMessaggio)
{
    setObjectName(u"FrmEsitoInvii"_s);
    setWindowTitle(u"Esito invii"_s);

    m_tblInvii = CreaTabella("tblInvii",
                             {u"Data"_s, u"Oggetto"_s, u"Serviti"_s, u"Rifiutati"_s, u"Rifiutati temporaneamente"_s,
                              u"Non inviati"_s, u"Incerti"_s, u"Stato"_s},
                             this, {2, 3, 4, 5, 6});
    // A long subject is cut rather than the state pushed out of sight.
    ColonnaElastica(m_tblInvii, 1);
    // With whole rows and one at a time, all the selected cells share one row, which is why
    // invioSelezionato can look at the first of them alone.
    m_tblInvii->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tblInvii->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tblRifiutati = CreaTabella("tblRifiutati", IntestazioneRifiutati(), this, {ColonnaCodiceRifiutati});
    m_tblRifiutati->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_txtCerca = new QLineEdit(this);
    m_txtCerca->setObjectName(u"txtCerca"_s);
    m_txtCerca->setPlaceholderText(u"parte dell'indirizzo"_s);
    m_txtCerca->setClearButtonEnabled(true);
    auto* lblCerca = new QLabel(u"Cerca:"_s, this);
    lblCerca->setBuddy(m_txtCerca);

    m_cmdEsporta = CreaPulsante("cmdEsporta", u"Esporta CSV..."_s, this);
    m_cmdDisabilita = CreaPulsante("cmdDisabilita", u"Disabilita gli indirizzi rifiutati definitivamente"_s, this);
    m_cmdReinvia = CreaPulsante("cmdReinvia", u"Reinvia ai non serviti"_s, this);
    auto* cmdChiudi = CreaPulsante("cmdChiudi", u"Chiudi"_s, this);

    auto* cerca = new QHBoxLayout;
    cerca->addWidget(lblCerca);
    cerca->addWidget(m_txtCerca, 1);
    auto* pulsanti = new QHBoxLayout;
    pulsanti->addWidget(m_cmdEsporta);
    pulsanti->addWidget(m_cmdDisabilita);
    pulsanti->addStretch();
    pulsanti->addWidget(m_cmdReinvia);
    pulsanti->addWidget(cmdChiudi);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(u"Invii, dal più recente:"_s, this));
    layout->addWidget(m_tblInvii, 2);
    layout->addWidget(new QLabel(u"Destinatari rifiutati dell'invio selezionato:"_s, this));
    layout->addLayout(cerca);
    layout->addWidget(m_tblRifiutati, 3);
    layout->addLayout(pulsanti);

    // Connected before CaricaInvii, whose selectRow then loads the refusals of the first send
    // through this same path.
    connect(m_tblInvii, &QTableWidget::itemSelectionChanged, this, &FrmEsitoInvii::MostraRifiutati);
    connect(m_txtCerca, &QLineEdit::textChanged, this, &FrmEsitoInvii::Filtra);
    connect(m_cmdEsporta, &QPushButton::clicked, this, &FrmEsitoInvii::EsportaCsv);
    connect(m_cmdDisabilita, &QPushButton::clicked, this, &FrmEsitoInvii::DisabilitaInesistenti);
    connect(m_cmdReinvia, &QPushButton::clicked, this, &FrmEsitoInvii::ReinviaNonServiti);
    connect(cmdChiudi, &QPushButton::clicked, this, &QDialog::reject);
    DimensionaFinestra(this, QSize(860, 600));

    try {
        CaricaInvii();
    } catch (const Errore& e) {
        m_interazione.mostraErrore(e);
    }
    // With no sends, or after an error, no row gets selected and Filtra may not have run, so the
    // buttons are set here as well.
    abilitaPulsanti();
}

// The list is cut down to the requested message before the table is filled, never after: row n of
// the table must stay element n of m_invii. The list still has all the recorded sends of that
// message, which abilitaPulsanti needs when it compares the selected send with the others.
void FrmEsitoInvii::CaricaInvii()
{
    m_invii = Elenco(m_percorsoDatabase);
    if (m_idMessaggio)
        std::erase_if(m_invii, [this](const InvioRegistrato& i) { return i.idMessaggio != *m_idMessaggio; });
    QList<QStringList> righe;
    for (const InvioRegistrato& i : m_invii)
        righe.append(celleInvio(i));
    RiempiTabella(m_tblInvii, righe);
    if (!m_invii.empty())
        m_tblInvii->selectRow(0);
}

// The pointer leads into m_invii and is good only until that list is filled again, so it is
// fetched at each use and not stored.
const InvioRegistrato* FrmEsitoInvii::invioSelezionato() const
{
    const QList<QTableWidgetItem*> scelti = m_tblInvii->selectedItems();
    if (scelti.isEmpty())
        return nullptr;
    return &m_invii.at(size_t(scelti.first()->row()));
}

// Emptied first, so that a failed read leaves an empty table and not the refusals of the send
// selected before. Filtra runs in either case and brings the table and buttons into line.
void FrmEsitoInvii::MostraRifiutati()
{
    m_rifiutati.clear();
    try {
        if (const InvioRegistrato* invio = invioSelezionato())
            m_rifiutati = Rifiutati(m_percorsoDatabase, invio->id);
    } catch (const Errore& e) {
        m_interazione.mostraErrore(e);
    }
    Filtra();
}

// Picks from m_rifiutati without changing it, so clearing or shortening the search needs no new
// read of the database. The table and the CSV both take their rows from here and so agree.
std::vector<RigaRecapito> FrmEsitoInvii::rifiutatiMostrati() const
{
    return FiltraIndirizzo(m_rifiutati, TogliSpazi(m_txtCerca->text()));
}

// The buttons come after the table, because the export button depends on how many rows it now has.
void FrmEsitoInvii::Filtra()
{
    QList<QStringList> righe;
    for (const RigaRecapito& r : rifiutatiMostrati())
        righe.append(CelleRifiutato(r));
    RiempiTabella(m_tblRifiutati, righe);
    abilitaPulsanti();
}

// Export follows the rows on view, while disabling follows all the refusals of the send. A search
// that matches nothing turns export off but can leave the other button on.
void FrmEsitoInvii::abilitaPulsanti()
{
    const InvioRegistrato* invio = invioSelezionato();
    m_cmdEsporta->setEnabled(m_tblRifiutati->rowCount() > 0);
    m_cmdDisabilita->setEnabled(!IndirizziInesistenti(m_rifiutati).isEmpty());
    m_cmdReinvia->setEnabled(invio && ReinvioDopo(m_invii, *invio) == Reinvio::Possibile);
}

void FrmEsitoInvii::EsportaCsv()
{
    const InvioRegistrato* invio = invioSelezionato();
    if (!invio)
        return;
    RichiestaApriFile richiesta;
    richiesta.titolo = u"Esporta CSV..."_s;
    richiesta.filtro = u"File CSV (*.csv);;Tutti i file (*.*)"_s;
    // Proposes a name beside the database: for send 12, "rifiutati invio 12.csv".
    richiesta.cartella = QDir(QFileInfo(m_percorsoDatabase).path())
                             .filePath(u"rifiutati invio "_s + QString::number(invio->id) + u".csv"_s);
    richiesta.soloLettura = false;
    richiesta.salva = true;
    const QString destinazione = m_interazione.apriFile(richiesta);
    if (destinazione.isEmpty())
        return;
    try {
        // Declared inside the try block, so the busy cursor is gone before the handler opens its
        // message box.
        CursoreOccupato occupato(m_interazione);
        ScriviFileIntero(destinazione, CsvRifiutati(rifiutatiMostrati()));
    } catch (const Errore& e) {
        m_interazione.mostraErrore(e);
    }
}

// Takes the addresses from all the refusals of the send, including those the search box hides; the
// question states how many. The closing message gives the count the store returned, and the signal
// goes out only if that is above 0.
void FrmEsitoInvii::DisabilitaInesistenti()
{
    const QStringList indirizzi = IndirizziInesistenti(m_rifiutati);
    if (indirizzi.isEmpty())
        return;
    if (m_interazione.messaggio(u"Indirizzi rifiutati definitivamente perché la casella o il dominio non esiste: "_s +
                                    QString::number(indirizzi.size()) + u".\nSi desidera disabilitarli?"_s,
                                Icona::Domanda, Pulsanti::SiNo, u"Conferma"_s) != Risposta::Si)
        return;
    int disabilitati = 0;
    try {
        CursoreOccupato occupato(m_interazione);
        disabilitati = modDataBase::DisabilitaIndirizzi(m_percorsoDatabase, indirizzi, Consensi::RifiutoAllInvio());
    } catch (const Errore& e) {
        m_interazione.mostraErrore(e);
        return;
    }
    if (disabilitati > 0)
        Q_EMIT iscrittiCambiati();
    m_interazione.messaggio(u"E-Mail disabilitate: "_s + QString::number(disabilitati), Icona::Informazione,
                            Pulsanti::Ok, u"Esito invii"_s);
}

void FrmEsitoInvii::ReinviaNonServiti()
{
    const InvioRegistrato* invio = invioSelezionato();
    if (!invio)
        return;
    // Copied before the window closes, so nothing read through the pointer is needed afterwards.
    // The signal comes last because its receivers count on this window being closed already.
    const int idMessaggio = invio->idMessaggio;
    accept();
    Q_EMIT reinvioRichiesto(idMessaggio);
}
