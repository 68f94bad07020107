#include "messages/frmmessaggio.h"

#include "messages/allegati.h"
#include "messages/composizione.h"
#include "messages/formattazione.h"
#include "messages/segnaposto.h"
#include "store/connessione.h"
#include "store/messaggi.h"
#include "store/moddatabase.h"
#include "store/tokenuscita.h"
#include "util/errore.h"
#include "util/interazione.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidget>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Design size of the window and positions of the controls above the body, in twips.
constexpr double LarghezzaFinestra = 9510, AltezzaFinestra = 8085;

constexpr Riquadro PostoImmagine{120, 120, 480, 480};
constexpr Riquadro PostoSalva{720, 150, 1215, 420};
constexpr Riquadro PostoInvia{2055, 150, 1695, 420};
constexpr Riquadro PostoAnnulla{3870, 150, 1215, 420};
constexpr Riquadro PostoLabelData{5325, 210, 1215, 300};
constexpr Riquadro PostoData{6600, 150, 1935, 420};
constexpr Riquadro PostoLabelOggetto{120, 690, 1500, 300};
constexpr Riquadro PostoOggetto{120, 990, 9270, 375};
constexpr Riquadro PostoTab{5565, 1440, 735, 420};
constexpr double OpzioneLeft = 6420, OpzioneTop = 1440, OpzioneWidth = 990, OpzioneHeight = 420;
constexpr Riquadro PostoLabelMessaggio{120, 1620, 1500, 300};
constexpr Riquadro PostoFormato{1700, 1440, 2200, 420};
constexpr Riquadro PostoAllega{4000, 1440, 1400, 420};
constexpr Riquadro PostoModo{3300, 630, 2800, 330};
constexpr Riquadro PostoAnteprimaPer{6200, 630, 3190, 330};
// The subscribers the preview offers first; any other address may be typed in.
constexpr int IscrittiPerAnteprima = 200;
// Below the body, when there are attachments: their list, and beside it the button that removes one.
constexpr double AltezzaAllegati = 1250, LarghezzaTogli = 1400, Spazio = 60;

constexpr QLatin1StringView AiutoMarkdown = "# Titolo   **grassetto**   *corsivo*   [testo](https://indirizzo)   "
                                            "- voce di elenco   | a | b | per le tabelle"_L1;
// The body's three sizes, one per font option, left to right.
constexpr double Punti[3] = {12, 9.75, 8.25};
constexpr int OpzioneIniziale = 1;

QFont caratterePunti(double punti)
{
    QFont carattere(u"Courier New"_s);
    // Where Courier New is not installed, any fixed-width face keeps the columns of the text aligned.
    carattere.setStyleHint(QFont::TypeWriter);
    carattere.setPointSizeF(punti);
    return carattere;
}

} // namespace

FrmMessaggio::FrmMessaggio(Interazione& interazione, Orologio orologio, QString percorsoDatabase, QWidget* parent)
    : QDialog(parent), m_interazione(interazione), m_orologio(std::move(orologio)),
      m_percorsoDatabase(std::move(percorsoDatabase)), m_corpo(CorpoIniziale)
{
    setObjectName(u"FrmMessaggio"_s);
    setWindowTitle(u"Messaggio"_s);
    setSizeGripEnabled(true);
    creaControlli();
    const double dpi = logicalDpiX();
    // A small or much enlarged screen takes a shorter window: the body shrinks, the controls stay in reach.
    int altezza = TwipsInPixel(AltezzaFinestra, dpi);
    if (const QScreen* schermo = screen())
        altezza = std::min(altezza, schermo->availableGeometry().height() - 40);
    resize(TwipsInPixel(LarghezzaFinestra, dpi), altezza);
    RidimensionaControlli();
    m_txtOggetto->setFocus();
}

void FrmMessaggio::creaControlli()
{
    const double dpi = logicalDpiX();
    auto posiziona = [dpi](QWidget* controllo, const Riquadro& p) { controllo->setGeometry(RiquadroInPixel(p, dpi)); };
    auto pulsante = [this, &posiziona](const QString& nome, const QString& testo, const Riquadro& p) {
        auto* cmd = new QPushButton(testo, this);
        cmd->setObjectName(nome);
        // No button answers Enter: a line break typed in the wrong field must not save or close.
        cmd->setAutoDefault(false);
        cmd->setDefault(false);
        posiziona(cmd, p);
        return cmd;
    };
    auto etichetta = [this, &posiziona](const QString& nome, const QString& testo, const Riquadro& p) {
        auto* lbl = new QLabel(testo, this);
        lbl->setObjectName(nome);
        posiziona(lbl, p);
        return lbl;
    };

    // The picture beside the buttons; the window's own icon is the program's, like every window's.
    QIcon icona = QIcon::fromTheme(u"mail-message-new"_s);
    if (icona.isNull())
        icona = style()->standardIcon(QStyle::SP_FileDialogContentsView);
    auto* immagine = new QLabel(this);
    immagine->setObjectName(u"Image1"_s);
    immagine->setPixmap(icona.pixmap(32, 32));
    posiziona(immagine, PostoImmagine);

    // Created in reading order, which is also the order of the Tab key but for the body (see below).
    QPushButton* cmdSalva = pulsante(u"cmdSalva"_s, u"Salva"_s, PostoSalva);
    m_cmdInvia = pulsante(u"cmdInvia"_s, DidascaliaSalvaEInvia.toString(), PostoInvia);
    QPushButton* cmdAnnulla = pulsante(u"cmdAnnulla"_s, u"Annulla"_s, PostoAnnulla);

    etichetta(u"Label3"_s, u"Data e-mail"_s, PostoLabelData);
    m_txtData = new QDateEdit(this);
    m_txtData->setObjectName(u"txtData"_s);
    m_txtData->setDisplayFormat(u"dd/MM/yyyy"_s);
    m_txtData->setCalendarPopup(true);
    m_txtData->setMinimumDate(QDate(1601, 1, 1));
    posiziona(m_txtData, PostoData);

    etichetta(u"Label1"_s, u"Oggetto:"_s, PostoLabelOggetto);
    m_txtOggetto = new QLineEdit(this);
    m_txtOggetto->setObjectName(u"txtOggetto"_s);
    // No limit of the field's own: a subject too long for the table is refused by the store, with
    // its message, instead of being cut short while typing.
    m_txtOggetto->setMaxLength(std::numeric_limits<int>::max());
    posiziona(m_txtOggetto, PostoOggetto);

    QPushButton* cmdTab = pulsante(u"cmdTab"_s, u"TAB"_s, PostoTab);
    // A button for the mouse: the focus stays in the body it types into, and the Tab key never lands on it.
    cmdTab->setFocusPolicy(Qt::NoFocus);
    QPalette tavolozza = cmdTab->palette();
    tavolozza.setColor(QPalette::Button, Qt::yellow);
    tavolozza.setColor(QPalette::ButtonText, Qt::black);
    cmdTab->setPalette(tavolozza);
    cmdTab->setAutoFillBackground(true);

    for (int i = 0; i < 3; ++i) {
        auto* opzione = new QRadioButton(u"Abc"_s, this);
        opzione->setObjectName(u"optCar"_s + QString::number(i));
        opzione->setFont(caratterePunti(Punti[i]));
        posiziona(opzione, {OpzioneLeft + i * OpzioneWidth, OpzioneTop, OpzioneWidth, OpzioneHeight});
        m_optCar[i] = opzione;
    }
    m_optCar[OpzioneIniziale]->setChecked(true);

    etichetta(u"Label2"_s, u"Messaggio:"_s, PostoLabelMessaggio);
    m_txtMessaggio = new QPlainTextEdit(this);
    m_txtMessaggio->setObjectName(u"txtMessaggio"_s);
    m_txtMessaggio->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_txtMessaggio->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_txtMessaggio->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the next control, as in every other field; the TAB button types one.
    m_txtMessaggio->setTabChangesFocus(true);
    // From the subject, Tab goes on to the body; the font options follow it.
    setTabOrder(m_txtOggetto, m_txtMessaggio);

    m_cboFormato = new QComboBox(this);
    m_cboFormato->setObjectName(u"cboFormato"_s);
    m_cboFormato->addItems({u"Testo semplice"_s, u"Testo formattato"_s});
    posiziona(m_cboFormato, PostoFormato);
    m_cboModo = new QComboBox(this);
    m_cboModo->setObjectName(u"cboModo"_s);
    m_cboModo->addItems({u"Gruppi in BCC"_s, u"Un messaggio per iscritto"_s});
    m_cboModo->setToolTip(u"Un messaggio per iscritto: {nome}, {email}, {nome|testo se manca il nome} e {uscita} "
                          u"prendono i valori di ciascun iscritto."_s);
    posiziona(m_cboModo, PostoModo);
    m_cboAnteprimaPer = new QComboBox(this);
    m_cboAnteprimaPer->setObjectName(u"cboAnteprimaPer"_s);
    m_cboAnteprimaPer->setEditable(true);
    m_cboAnteprimaPer->setToolTip(u"L'anteprima mostra il messaggio come lo riceve questo iscritto."_s);
    m_cboAnteprimaPer->hide();
    posiziona(m_cboAnteprimaPer, PostoAnteprimaPer);
    m_cmdAllega = pulsante(u"cmdAllega"_s, u"Allega..."_s, PostoAllega);

    m_txtAnteprima = new QTextBrowser(this);
    m_txtAnteprima->setObjectName(u"txtAnteprima"_s);
    m_txtAnteprima->setOpenLinks(false);
    m_txtAnteprima->setFocusPolicy(Qt::NoFocus);
    m_txtAnteprima->hide();
    m_lblAiuto = new QLabel(AiutoMarkdown, this);
    m_lblAiuto->setObjectName(u"lblAiuto"_s);
    m_lblAiuto->setTextFormat(Qt::PlainText);
    m_lblAiuto->hide();
    m_lstAllegati = new QTreeWidget(this);
    m_lstAllegati->setObjectName(u"lstAllegati"_s);
    m_lstAllegati->setHeaderLabels({u"Allegato"_s, u"Tipo"_s, u"Dimensione"_s});
    m_lstAllegati->setRootIsDecorated(false);
    m_lstAllegati->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_lstAllegati->hide();
    m_cmdTogliAllegato = pulsante(u"cmdTogliAllegato"_s, u"Togli allegato"_s, {});
    m_cmdTogliAllegato->hide();
    // Files dropped on the body or the list become attachments, not their paths typed into the text.
    setAcceptDrops(true);
    m_txtMessaggio->viewport()->installEventFilter(this);
    m_lstAllegati->viewport()->installEventFilter(this);
    m_lstAllegati->viewport()->setAcceptDrops(true);

    m_tmrAnteprima.setSingleShot(true);
    m_tmrAnteprima.setInterval(250);
    connect(&m_tmrAnteprima, &QTimer::timeout, this, &FrmMessaggio::aggiornaAnteprima);
    connect(m_cboFormato, &QComboBox::currentIndexChanged, this, &FrmMessaggio::formatoCambiato);
    connect(m_cboModo, &QComboBox::currentIndexChanged, this, &FrmMessaggio::modoCambiato);
    connect(m_cboAnteprimaPer, &QComboBox::currentTextChanged, this, [this] { m_tmrAnteprima.start(); });
    connect(m_cmdAllega, &QPushButton::clicked, this, &FrmMessaggio::scegliAllegati);
    connect(m_cmdTogliAllegato, &QPushButton::clicked, this, &FrmMessaggio::togliAllegato);
    connect(cmdSalva, &QPushButton::clicked, this, [this] { salva(false); });
    connect(m_cmdInvia, &QPushButton::clicked, this, [this] { salva(true); });
    connect(cmdAnnulla, &QPushButton::clicked, this, &QDialog::reject);
    connect(cmdTab, &QPushButton::clicked, this, &FrmMessaggio::inserisciTab);
    for (int i = 0; i < 3; ++i) {
        connect(m_optCar[i], &QRadioButton::toggled, this, [this, i](bool scelta) {
            if (scelta)
                scegliCarattere(i);
        });
    }
    scegliCarattere(OpzioneIniziale);
    connect(m_txtMessaggio, &QPlainTextEdit::textChanged, this, &FrmMessaggio::corpoCambiato);
}

void FrmMessaggio::impostaFinestra()
{
    if (m_impostata)
        return;
    m_impostata = true;
    m_invia = false;
    if (m_messaggioCaricato) {
        m_cmdInvia->setText(DidascaliaInvia.toString());
    } else {
        m_idMessaggio = -1;
        m_txtData->setDate(m_orologio.oggi());
    }
}

void FrmMessaggio::CaricaDati(int id)
{
    if (id == -1) {
        m_idMessaggio = -1;
        return;
    }
    // Read first: when the message is gone the window keeps its state, so that it could never save
    // over an identifier that no longer has a row.
    QDateTime dataMessaggio;
    QString oggetto, corpo;
    modDataBase::LeggiMessaggio(m_percorsoDatabase, id, dataMessaggio, oggetto, corpo);

    m_idMessaggio = id;
    m_messaggioCaricato = true;
    impostaFinestra();
    const QDate giorno = dataMessaggio.date();
    // The picker reaches below its usual minimum for a stored date older than that, so that saving
    // the message again does not move it.
    if (giorno.isValid() && giorno < m_txtData->minimumDate())
        m_txtData->setMinimumDate(giorno);
    m_txtData->setDate(giorno);
    m_txtOggetto->setText(oggetto);
    m_allegati = modDataBase::LeggiAllegati(m_percorsoDatabase, id);
    m_inCaricamento = true;
    m_txtMessaggio->setPlainText(corpo);
    m_cboFormato->setCurrentIndex(modDataBase::LeggiFormato(m_percorsoDatabase, id) == FormatoTesto::Formattato ? 1
                                                                                                                : 0);
    m_cboModo->setCurrentIndex(modDataBase::LeggiModo(m_percorsoDatabase, id) == ModoMessaggio::Personale ? 1 : 0);
    m_inCaricamento = false;
    mostraAllegati();
}

void FrmMessaggio::showEvent(QShowEvent* evento)
{
    impostaFinestra();
    QDialog::showEvent(evento);
}

void FrmMessaggio::resizeEvent(QResizeEvent* evento)
{
    QDialog::resizeEvent(evento);
    RidimensionaControlli();
}

void FrmMessaggio::keyPressEvent(QKeyEvent* evento)
{
    // Esc has no meaning here: a dialog would close on it and throw the typed message away.
    if (evento->matches(QKeySequence::Cancel)) {
        evento->accept();
        return;
    }
    QDialog::keyPressEvent(evento);
}

bool FrmMessaggio::eventFilter(QObject* oggetto, QEvent* evento)
{
    if (evento->type() == QEvent::DragEnter || evento->type() == QEvent::DragMove || evento->type() == QEvent::Drop) {
        auto* trascinamento = static_cast<QDropEvent*>(evento);
        const QList<QUrl> indirizzi = trascinamento->mimeData()->urls();
        if (!indirizzi.isEmpty() &&
            std::all_of(indirizzi.cbegin(), indirizzi.cend(), [](const QUrl& u) { return u.isLocalFile(); })) {
            trascinamento->acceptProposedAction();
            if (evento->type() == QEvent::Drop) {
                QStringList percorsi;
                for (const QUrl& u : indirizzi)
                    percorsi.append(u.toLocalFile());
                AggiungiAllegati(percorsi);
            }
            return true;
        }
    }
    return QDialog::eventFilter(oggetto, evento);
}
void FrmMessaggio::RidimensionaControlli()
{
    const double dpi = logicalDpiX();
    m_corpo = RidimensionaCorpo(m_corpo, PixelInTwips(width(), dpi), PixelInTwips(height(), dpi));
    // The body's place is shared, when needed, with the attachments below and the preview beside it.
    Riquadro testo = m_corpo;
    if (!m_allegati.isEmpty() && testo.height > 2 * AltezzaAllegati) {
        testo.height -= AltezzaAllegati + Spazio;
        const double sotto = testo.top + testo.height + Spazio;
        m_lstAllegati->setGeometry(
            RiquadroInPixel({testo.left, sotto, testo.width - LarghezzaTogli - Spazio, AltezzaAllegati}, dpi));
        m_cmdTogliAllegato->setGeometry(RiquadroInPixel(
            {testo.left + testo.width - LarghezzaTogli, sotto, LarghezzaTogli, PostoAllega.height}, dpi));
    }
    if (m_cboFormato->currentIndex() == 1) {
        const double riga = PixelInTwips(m_lblAiuto->sizeHint().height(), dpi);
        testo.height -= riga + Spazio;
        m_lblAiuto->setGeometry(
            RiquadroInPixel({testo.left, testo.top + testo.height + Spazio, testo.width, riga}, dpi));
    }
    if (m_cboFormato->currentIndex() == 1 || personale()) {
        const double meta = (testo.width - Spazio) / 2;
        m_txtAnteprima->setGeometry(RiquadroInPixel({testo.left + meta + Spazio, testo.top, meta, testo.height}, dpi));
        testo.width = meta;
    }
    m_txtMessaggio->setGeometry(RiquadroInPixel(testo, dpi));
}

QString FrmMessaggio::testoCorpo() const
{
    // toPlainText would also turn non-breaking spaces into plain ones; the raw text keeps every
    // character and only marks the paragraph breaks with U+2029.
    QString testo = m_txtMessaggio->document()->toRawText();
    testo.replace(QChar::ParagraphSeparator, u'\n');
    return testo;
}

void FrmMessaggio::salva(bool invia)
{
    try {
        int id = m_idMessaggio;
        const FormatoEAllegati extra{m_cboFormato->currentIndex() == 1 ? FormatoTesto::Formattato
                                                                       : FormatoTesto::Semplice,
                                     m_allegati, personale() ? ModoMessaggio::Personale : ModoMessaggio::Gruppi};
        SalvaDati(m_percorsoDatabase, m_txtOggetto->text(), m_txtData->date(), testoCorpo(), id, &extra);
        m_idMessaggio = id;
        m_invia = invia;
        accept();
    } catch (const Errore& e) {
        m_interazione.mostraErrore(e);
    }
}

void FrmMessaggio::inserisciTab()
{
    // The same edit as InserisciTab on the whole text, made in place: the view stays where it is,
    // the edit can be undone and a long body is not laid out again.
    QTextCursor cursore = m_txtMessaggio->textCursor();
    const int p = cursore.selectionStart();
    cursore.setPosition(p);
    cursore.insertText(u"\t"_s);
    m_txtMessaggio->setTextCursor(cursore);
    m_txtMessaggio->setFocus();
}

void FrmMessaggio::scegliCarattere(int indice)
{
    const QFont carattere = caratterePunti(Punti[indice]);
    m_txtMessaggio->setFont(carattere);
    // Tab stops every eight characters, as in a plain-text mail reader.
    m_txtMessaggio->setTabStopDistance(QFontMetricsF(carattere).horizontalAdvance(u' ') * 8);
}

void FrmMessaggio::corpoCambiato()
{
    if (!m_inCaricamento && m_cmdInvia->text() != DidascaliaSalvaEInvia)
        m_cmdInvia->setText(DidascaliaSalvaEInvia.toString());
    if (m_txtAnteprima->isVisible())
        m_tmrAnteprima.start();
}

bool FrmMessaggio::personale() const
{
    return m_cboModo->currentIndex() == 1;
}

void FrmMessaggio::formatoCambiato()
{
    const bool formattato = m_cboFormato->currentIndex() == 1;
    const bool anteprima = formattato || personale();
    m_txtAnteprima->setVisible(anteprima);
    m_lblAiuto->setVisible(formattato);
    if (!m_inCaricamento)
        corpoCambiato();
    if (anteprima)
        aggiornaAnteprima();
    RidimensionaControlli();
}

void FrmMessaggio::modoCambiato()
{
    if (personale() && m_cboAnteprimaPer->count() == 0) {
        try {
            m_cboAnteprimaPer->addItems(modDataBase::IndirizziAbilitati(m_percorsoDatabase, IscrittiPerAnteprima));
        } catch (const Errore& e) {
            m_interazione.mostraErrore(e);
        }
    }
    m_cboAnteprimaPer->setVisible(personale());
    formatoCambiato();
}

void FrmMessaggio::aggiornaAnteprima()
{
    const bool formattato = m_cboFormato->currentIndex() == 1;
    QString testo = testoCorpo();
    QString oggetto;
    if (personale()) {
        // The e-mail as the chosen subscriber gets it: subject and text filled, with its own leave address.
        DatiDestinatario dati{QString(), m_cboAnteprimaPer->currentText().trimmed(), QString()};
        try {
            Connessione connessione(m_percorsoDatabase);
            if (const auto iscritto = modDataBase::IscrittoDaEmail(connessione, dati.email)) {
                dati.nome = iscritto->nome;
                dati.uscita = TokenUscita::LinkUscita(
                    m_mittente, TokenUscita::Generatore(connessione).token(iscritto->id, dati.email));
            }
        } catch (const Errore&) {
            // The preview goes on without the stored name.
        }
        if (dati.uscita.isEmpty())
            dati.uscita = TokenUscita::LinkUscita(m_mittente, QString());
        testo = ConRigaDiUscita(testo);
        oggetto = SostituisciSegnaposto(m_txtOggetto->text(), dati);
        testo = SostituisciSegnaposto(testo, dati, formattato ? Inserimento::Markdown : Inserimento::Testo);
    }
    // The reader's place in a long preview stays where it was.
    const int posizione = m_txtAnteprima->verticalScrollBar()->value();
    if (formattato)
        m_txtAnteprima->setHtml(
            (oggetto.isEmpty() ? QString() : u"<p><b>"_s + oggetto.toHtmlEscaped() + u"</b></p>"_s) +
            HtmlDaMarkdown(testo));
    else
        m_txtAnteprima->setPlainText(oggetto.isEmpty() ? testo : oggetto + u"\n\n"_s + testo);
    m_txtAnteprima->verticalScrollBar()->setValue(posizione);
}

void FrmMessaggio::mostraAllegati()
{
    m_lstAllegati->clear();
    for (const Allegato& allegato : std::as_const(m_allegati))
        m_lstAllegati->addTopLevelItem(
            new QTreeWidgetItem({allegato.nome, allegato.tipo, TestoDimensione(allegato.contenuto.size())}));
    m_lstAllegati->setVisible(!m_allegati.isEmpty());
    m_cmdTogliAllegato->setVisible(!m_allegati.isEmpty());
    RidimensionaControlli();
}

void FrmMessaggio::AggiungiAllegati(const QStringList& percorsi)
{
    for (const QString& percorso : percorsi) {
        try {
            const Allegato allegato = LeggiFileAllegato(percorso);
            QList<VoceAllegato> voci;
            for (const Allegato& a : std::as_const(m_allegati)) {
                if (a.nome == allegato.nome)
                    throw Errore(NumeroErrore::AllegatoGiaPresente,
                                 u"Il messaggio ha già un allegato di nome \""_s % allegato.nome % u"\"."_s);
                voci.append({a.nome, a.tipo, a.contenuto.size()});
            }
            if (const std::optional<QString> rifiuto = RifiutoNuovoAllegato(
                    voci, {allegato.nome, allegato.tipo, allegato.contenuto.size()}, m_limiteAllegatiMB))
                throw Errore(NumeroErrore::AllegatoRifiutato, *rifiuto);
            m_allegati.append(allegato);
            corpoCambiato();
        } catch (const Errore& e) {
            m_interazione.mostraErrore(e);
        }
    }
    mostraAllegati();
}

void FrmMessaggio::scegliAllegati()
{
    const QString percorso = m_interazione.apriFile({u"Allega un file"_s, u"Tutti i file (*)"_s, {}, true, false});
    if (!percorso.isEmpty())
        AggiungiAllegati({percorso});
}

void FrmMessaggio::togliAllegato()
{
    const int riga = m_lstAllegati->indexOfTopLevelItem(m_lstAllegati->currentItem());
    if (riga < 0)
        return;
    m_allegati.removeAt(riga);
    corpoCambiato();
    mostraAllegati();
}
