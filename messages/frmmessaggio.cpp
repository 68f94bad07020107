#include "messages/frmmessaggio.h"

#include "messages/composizione.h"
#include "store/messaggi.h"
#include "util/errore.h"
#include "util/interazione.h"

#include <QDateEdit>
#include <QFontMetricsF>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTextDocument>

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
    resize(TwipsInPixel(LarghezzaFinestra, dpi), TwipsInPixel(AltezzaFinestra, dpi));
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
    m_inCaricamento = true;
    m_txtMessaggio->setPlainText(corpo);
    m_inCaricamento = false;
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

void FrmMessaggio::RidimensionaControlli()
{
    const double dpi = logicalDpiX();
    m_corpo = RidimensionaCorpo(m_corpo, PixelInTwips(width(), dpi), PixelInTwips(height(), dpi));
    m_txtMessaggio->setGeometry(RiquadroInPixel(m_corpo, dpi));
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
        SalvaDati(m_percorsoDatabase, m_txtOggetto->text(), m_txtData->date(), testoCorpo(), id);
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
}
