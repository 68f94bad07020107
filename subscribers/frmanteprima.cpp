/*
 * Shows an import preview in three tables and two column choosers, and keeps the preview paired
 * with the options that produced it. The constructor builds the widgets, fills the choosers and
 * calls mostra, which redraws what depends on the preview. A column picked by the user goes
 * through cambiaColonna or cambiaColonnaNome to ricalcola, which reads the file again and replaces
 * preview and options together, or neither. The import itself does not run here: its two buttons
 * record the choice and close the dialog, and the caller then reads scelta() and opzioni().
 */
#include "subscribers/frmanteprima.h"

#include "util/interazione.h"
#include "util/tabelle.h"
#include "util/testo.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The tab-separated format has no header: the name may be in any field after the address and the date.
constexpr int CampiTabulatiPerNome = 6;

// With the time 00:00:00 the text is "14/07/2003"; one second later it is "14/07/2003 00:00:01".
// An invalid date gives empty text.
QString testoDataImportata(const QDateTime& data)
{
    // Most files give the day alone: a time of 00:00:00 on every row would only be noise.
    return data.toString(data.time() == QTime(0, 0) ? u"dd/MM/yyyy"_s : u"dd/MM/yyyy HH:mm:ss"_s);
}

} // namespace

FrmAnteprima::FrmAnteprima(Interazione& interazione, QString percorsoDatabase, QString percorsoFile,
                           Anteprima anteprima, QWidget* parent)
    : QDialog(parent), m_interazione(interazione), m_percorsoDatabase(std::move(percorsoDatabase)),
      m_percorsoFile(std::move(percorsoFile)), m_anteprima(std::move(anteprima))
{
    setObjectName(u"FrmAnteprima"_s);
    setWindowTitle(u"Anteprima dell'importazione"_s);
    // The options start from the columns the preview already uses, so picking one of these again
    // compares equal and costs no new reading.
    m_opzioni.colonnaEmail = m_anteprima.formato.colonnaEmail;
    m_opzioni.colonnaNome = m_anteprima.formato.colonnaNome;

    auto* lblFile = new QLabel(u"File: "_s + QFileInfo(m_percorsoFile).fileName(), this);
    lblFile->setObjectName(u"lblFile"_s);
    m_tblRiepilogo = CreaTabella("tblRiepilogo", {u"Voce"_s, u"Valore"_s}, this);
    ColonnaElastica(m_tblRiepilogo, 1);
    m_cmbColonnaEmail = new QComboBox(this);
    m_cmbColonnaEmail->setObjectName(u"cmbColonnaEmail"_s);
    auto* lblColonna = new QLabel(u"Colonna degli indirizzi email:"_s, this);
    m_cmbColonnaNome = new QComboBox(this);
    m_cmbColonnaNome->setObjectName(u"cmbColonnaNome"_s);
    auto* lblColonnaNome = new QLabel(u"Colonna dei nomi:"_s, this);
    m_lblAvviso = new QLabel(this);
    m_lblAvviso->setObjectName(u"lblAvviso"_s);
    m_lblAvviso->setWordWrap(true);
    m_tblPrime = CreaTabella("tblPrime", {u"E-Mail"_s, u"Dominio"_s, u"Data"_s, u"Stato"_s, u"Nome"_s}, this);
    m_tblScartate = CreaTabella("tblScartate", {u"Riga"_s, u"Motivo"_s, u"Testo"_s}, this, {0});

    m_cmdImporta = CreaPulsante("cmdImporta", u"Importa"_s, this);
    m_cmdImportaSaltando = CreaPulsante("cmdImportaSaltando", u"Importa saltando le righe non valide"_s, this);
    m_cmdSalvaScartate = CreaPulsante("cmdSalvaScartate", u"Salva righe scartate..."_s, this);
    auto* cmdAnnulla = CreaPulsante("cmdAnnulla", u"Annulla"_s, this);

    auto* colonna = new QHBoxLayout;
    colonna->addWidget(lblColonna);
    colonna->addWidget(m_cmbColonnaEmail, 1);
    colonna->addWidget(lblColonnaNome);
    colonna->addWidget(m_cmbColonnaNome, 1);
    auto* pulsanti = new QHBoxLayout;
    pulsanti->addWidget(m_cmdSalvaScartate);
    pulsanti->addStretch();
    pulsanti->addWidget(m_cmdImportaSaltando);
    pulsanti->addWidget(m_cmdImporta);
    pulsanti->addWidget(cmdAnnulla);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblFile);
    layout->addWidget(m_tblRiepilogo);
    layout->addLayout(colonna);
    layout->addWidget(m_lblAvviso);
    layout->addWidget(new QLabel(u"Prime righe come saranno registrate:"_s, this));
    layout->addWidget(m_tblPrime, 2);
    layout->addWidget(new QLabel(u"Righe scartate:"_s, this));
    layout->addWidget(m_tblScartate, 2);
    layout->addLayout(pulsanti);

    const bool csv = m_anteprima.formato.tipo == TipoFormato::Csv;
    lblColonna->setVisible(csv);
    m_cmbColonnaEmail->setVisible(csv);
    if (csv) {
        // The entry for no choice carries -1, the same value the option has then, so findData
        // below selects it. When the header names the column the entry is not added.
        if (m_opzioni.colonnaEmail < 0)
            m_cmbColonnaEmail->addItem(u"(scegliere la colonna)"_s, -1);
        for (int i = 0; i < m_anteprima.formato.colonne.size(); ++i)
            m_cmbColonnaEmail->addItem(m_anteprima.formato.colonne.at(i), i);
        m_cmbColonnaEmail->setCurrentIndex(m_cmbColonnaEmail->findData(m_opzioni.colonnaEmail));
    }
    // Must stay the first entry: wherever this chooser is set, a column that findData does not
    // find (-1) is raised to index 0, which is this one.
    m_cmbColonnaNome->addItem(u"(nessuna)"_s, -1);
    if (csv) {
        for (int i = 0; i < m_anteprima.formato.colonne.size(); ++i)
            m_cmbColonnaNome->addItem(m_anteprima.formato.colonne.at(i), i);
    } else {
        // Fields count from 0 in the data and from 1 in the label: field 2 is "colonna 3", and the
        // last one offered is field 5, "colonna 6".
        for (int i = 2; i < CampiTabulatiPerNome; ++i)
            m_cmbColonnaNome->addItem(u"colonna "_s + QString::number(i + 1), i);
    }
    m_cmbColonnaNome->setCurrentIndex(std::max(0, m_cmbColonnaNome->findData(m_opzioni.colonnaNome)));

    connect(m_cmdImporta, &QPushButton::clicked, this, [this] { scegli(Scelta::Importa); });
    connect(m_cmdImportaSaltando, &QPushButton::clicked, this, [this] { scegli(Scelta::ImportaSaltando); });
    connect(m_cmdSalvaScartate, &QPushButton::clicked, this, &FrmAnteprima::salvaScartate);
    connect(cmdAnnulla, &QPushButton::clicked, this, &QDialog::reject);
    // The activated signal comes from the user's picks alone, not from setCurrentIndex, so
    // ricalcola can put a choice back without starting another calculation.
    connect(m_cmbColonnaEmail, &QComboBox::activated, this, &FrmAnteprima::cambiaColonna);
    connect(m_cmbColonnaNome, &QComboBox::activated, this, &FrmAnteprima::cambiaColonnaNome);
    mostra();
    DimensionaFinestra(this, QSize(720, 640));
}

// The skip flag goes into a copy, so m_opzioni goes on describing the preview on show. It is true
// only after the skipping button.
OpzioniImportazione FrmAnteprima::opzioni() const
{
    OpzioniImportazione o = m_opzioni;
    o.saltaNonValide = m_scelta == Scelta::ImportaSaltando;
    return o;
}

// Runs at construction and after each successful recalculation. It leaves the choosers alone:
// ricalcola brings those into line.
void FrmAnteprima::mostra()
{
    const Anteprima& a = m_anteprima;
    QList<QStringList> riepilogo;
    for (const auto& [etichetta, valore] : RiepilogoAnteprima(a))
        riepilogo.append({etichetta, valore});
    RiempiTabella(m_tblRiepilogo, riepilogo);
    MostraTutteLeRighe(m_tblRiepilogo);

    QList<QStringList> prime;
    for (const RigaImportata& r : a.prime)
        prime.append(
            {r.email, r.dominio, testoDataImportata(r.data), r.abilitato ? u"ABILITATO"_s : u"DISABILITATO"_s, r.nome});
    RiempiTabella(m_tblPrime, prime);

    QList<QStringList> scartate;
    for (const Anteprima::Scartata& s : a.esempiScartate)
        scartate.append({QString::number(s.numero), TestoMotivo(s.motivo), TestoVisibile(s.testo, s.testo.size())});
    RiempiTabella(m_tblScartate, scartate);

    // Only a CSV file can lack the address column. Its notice then takes the place of the one
    // about stopping, and the plain import stays disabled until a column is picked and the preview
    // calculated again.
    const bool senzaColonna = a.formato.tipo == TipoFormato::Csv && a.formato.colonnaEmail < 0;
    m_lblAvviso->setText(senzaColonna ? u"L'intestazione non nomina la colonna degli indirizzi email: sceglierla "
                                        u"qui sopra."_s
                                      : AvvisoArresto(a));
    m_lblAvviso->setVisible(!m_lblAvviso->text().isEmpty());
    m_cmdImporta->setEnabled(!senzaColonna);
    m_cmdImportaSaltando->setVisible(a.siFerma());
    m_cmdSalvaScartate->setEnabled(a.totaleScartate() > 0);
}

// The choice is set before accept() closes the dialog. Annulla and the window's close button go
// through reject() instead and leave m_scelta at its initial Annulla.
void FrmAnteprima::scegli(Scelta scelta)
{
    m_scelta = scelta;
    accept();
}

// Runs the calculation once more with the options on show, this time with a destination for the
// discarded lines. The preview it returns is dropped, so tables and counts stay as they are.
void FrmAnteprima::salvaScartate()
{
    RichiestaApriFile richiesta;
    richiesta.titolo = u"Salva righe scartate..."_s;
    richiesta.filtro = u"File testo (*.txt);;Tutti i file (*.*)"_s;
    // The proposed file stands beside the imported one: for "dati/iscritti.csv" it is "dati/righe
    // scartate.txt".
    richiesta.cartella = QFileInfo(m_percorsoFile).dir().filePath(u"righe scartate.txt"_s);
    richiesta.soloLettura = false;
    richiesta.salva = true;
    const QString destinazione = m_interazione.apriFile(richiesta);
    if (destinazione.isEmpty())
        return;
    try {
        // Declared inside the try block, so it is destroyed before the handler shows the error.
        // The same holds in ricalcola.
        CursoreOccupato occupato(m_interazione);
        CalcolaAnteprima(m_percorsoDatabase, m_percorsoFile, m_opzioni, destinazione);
    } catch (const Errore& e) {
        m_interazione.mostraErrore(e);
    }
}

void FrmAnteprima::cambiaColonna(int indice)
{
    const int colonna = m_cmbColonnaEmail->itemData(indice).toInt();
    // A negative value is the "(scegliere la colonna)" entry, which is no column to calculate
    // with.
    if (colonna < 0 || colonna == m_opzioni.colonnaEmail)
        return;
    // The change is made on a copy because the file may still refuse it. With addresses in column
    // 0 and names in 2, picking 2 for the addresses asks for 2 and -1.
    OpzioniImportazione opzioni = m_opzioni;
    opzioni.colonnaEmail = colonna;
    // The addresses' column holds no names: the names' choice goes.
    if (opzioni.colonnaNome == colonna)
        opzioni.colonnaNome = -1;
    ricalcola(opzioni);
}

void FrmAnteprima::cambiaColonnaNome(int indice)
{
    // Here -1 is a real choice, "(nessuna)", and goes on to the calculation, unlike in
    // cambiaColonna.
    const int colonna = m_cmbColonnaNome->itemData(indice).toInt();
    if (colonna == m_opzioni.colonnaNome)
        return;
    OpzioniImportazione opzioni = m_opzioni;
    opzioni.colonnaNome = colonna;
    ricalcola(opzioni);
}

// The counts again with other columns; when the file refuses them, the choice goes back to the last good one.
void FrmAnteprima::ricalcola(const OpzioniImportazione& opzioni)
{
    try {
        CursoreOccupato occupato(m_interazione);
        // If this throws, neither member has been assigned yet and the tables still match
        // m_opzioni. Assigning m_opzioni first would leave the old counts beside the new columns.
        m_anteprima = CalcolaAnteprima(m_percorsoDatabase, m_percorsoFile, opzioni);
        m_opzioni = opzioni;
        mostra();
    } catch (const Errore& e) {
        m_interazione.mostraErrore(e);
        m_cmbColonnaEmail->setCurrentIndex(m_cmbColonnaEmail->findData(m_opzioni.colonnaEmail));
    }
    // Needed after success too: picking the names' column for the addresses has reset colonnaNome
    // to -1, and the chooser must then show "(nessuna)".
    m_cmbColonnaNome->setCurrentIndex(std::max(0, m_cmbColonnaNome->findData(m_opzioni.colonnaNome)));
}
