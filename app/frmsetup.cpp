/*
 * Builds the mail settings dialog and moves values between its widgets and the settings store. The
 * constructor makes the engine for test sends, then costruisci lays out the widgets and fills them
 * through mostra. Reading back goes through campi, which saving, the test send and the sender
 * check share, so the last two work on what is typed rather than on what is stored. Pages added
 * through aggiungiPagina are saved by accept after the dialog's own fields. The outcome of a test
 * send returns as engine signals, handled by the two lambdas of the constructor.
 */
#include "app/frmsetup.h"
#include "sendercheck/frmverificamittente.h"
#include "sending/provainvio.h"
#include "sending/qvmailstmp.h"
#include "store/invii/rapportoinvii.h"
#include "util/interazione.h"

#include "app/selettoregruppo.h"
#include "settings/riquadrolimiti.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Layout sizes are given in twips: 1440 to the inch, so 15 to the pixel at 96 dpi.
int Pixel(const QWidget* widget, int twips)
{
    // Dividing by 1440.0 keeps the fraction for qRound: 6030 twips give 402 pixels at 96 dpi and
    // 804 at 192, while 100 twips at 96 dpi give 6.67, rounded to 7.
    return qRound(twips * widget->logicalDpiX() / 1440.0);
}

// The parent owns the widget in both helpers, so callers may keep the bare pointer as long as the
// parent lives.
QLabel* Etichetta(QWidget* padre, const QString& nome, const QString& testo)
{
    auto* etichetta = new QLabel(testo, padre);
    etichetta->setObjectName(nome);
    etichetta->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return etichetta;
}

QLineEdit* Campo(QWidget* padre, const QString& nome)
{
    auto* campo = new QLineEdit(padre);
    campo->setObjectName(nome);
    return campo;
}

} // namespace

FrmSetup::FrmSetup(ArchivioImpostazioni& archivio, Interazione& interazione, ModLog log, QWidget* parent,
                   const FabbricaMotore& fabbricaMotore)
    : QDialog(parent), m_archivio(archivio), m_interazione(interazione), m_log(std::move(log)),
      m_fabbricaMotore(fabbricaMotore)
{
    // An empty factory tests false and the program's engine is made instead. The factory is kept
    // as well, because verificaMittente needs a further engine for its own window.
    m_motore = fabbricaMotore ? fabbricaMotore() : CreaMotorePosta(Orologio());
    m_motore->setObjectName(u"qvMailSTMP1"_s);
    // The boxes of the outcome are shown from the event loop, never from inside invia.
    // A test is one mail: the connection ends with it, with the goodbye the server expects.
    connect(m_motore.get(), &qvMailSTMP::MailInviata, this, [this] {
        // Closing comes before the box, which waits for the user's answer: the connection would
        // otherwise stay open for as long as the box does.
        m_motore->chiudiConnessione(FineConnessione::Congedo);
        m_interazione.messaggio(TestoProvaInviata(), Icona::Informazione, Pulsanti::Ok, u"Invio"_s);
    });
    connect(m_motore.get(), &qvMailSTMP::Errore, this, [this](int codice, const QString& descrizione) {
        m_motore->chiudiConnessione(FineConnessione::Congedo);
        m_interazione.messaggio(QString::number(codice) + u':' + descrizione, Icona::Errore, Pulsanti::Ok, u"Errore"_s);
    });
    costruisci();
}

FrmSetup::~FrmSetup() = default;

void FrmSetup::costruisci()
{
    setObjectName(u"FrmSetup"_s);
    setWindowTitle(u"Impostazione Server di posta"_s);
    // Flags given here replace the whole default set, so the title bar gets only the title, the
    // system menu and the close button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    QIcon icona = QIcon::fromTheme(u"mail-send"_s, QApplication::windowIcon());
    // The application's icon already stands in when the theme has no "mail-send"; the style's icon
    // is needed only when both are missing.
    if (icona.isNull())
        icona = style()->standardIcon(QStyle::SP_DriveNetIcon);

    m_immagine = new QLabel(this);
    m_immagine->setObjectName(u"Image1"_s);
    m_immagine->setFixedSize(32, 32);
    m_immagine->setPixmap(icona.pixmap(32, 32));

    auto* label1 = Etichetta(this, u"Label1"_s, u"Server STMP:"_s);
    auto* label2 = Etichetta(this, u"Label2"_s, u"Indirizzo Mittente:"_s);
    auto* label3 = Etichetta(this, u"Label3"_s, u"Username:"_s);
    auto* label4 = Etichetta(this, u"Label4"_s, u"Password:"_s);
    auto* label5 = Etichetta(this, u"Label5"_s, u"Num. destinatari in BCC per email:"_s);
    label5->setWordWrap(true);

    m_server = Campo(this, u"txtSTMP"_s);
    m_mittente = Campo(this, u"txtMittente"_s);
    m_utente = Campo(this, u"txtUser"_s);
    m_password = Campo(this, u"txtPassword"_s);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setStyleSheet(u"lineedit-password-character: 42;"_s); // drawn as "*"
    m_gruppo = new SelettoreGruppo(this);
    m_gruppo->setObjectName(u"txtNum"_s);
    m_conservazione = new QLabel(this);
    m_conservazione->setObjectName(u"lblConservazione"_s);
    m_conservazione->setWordWrap(true);
    m_conservazione->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // No label text has a mnemonic, so the buddies serve accessibility tools, which learn from
    // them which field a label names.
    label1->setBuddy(m_server);
    label2->setBuddy(m_mittente);
    label3->setBuddy(m_utente);
    label4->setBuddy(m_password);
    label5->setBuddy(m_gruppo);

    m_test = new QPushButton(u"Test Invio"_s, this);
    m_test->setObjectName(u"cmdTest"_s);
    m_verifica = new QPushButton(u"Verifica mittente..."_s, this);
    m_verifica->setObjectName(u"cmdVerifica"_s);
    m_ok = new QPushButton(u"OK"_s, this);
    m_ok->setObjectName(u"OKButton"_s);
    m_ok->setDefault(true);
    m_annulla = new QPushButton(u"Annulla"_s, this);
    m_annulla->setObjectName(u"CancelButton"_s);

    auto* griglia = new QGridLayout;
    griglia->addWidget(m_immagine, 0, 0, 6, 1, Qt::AlignTop);
    griglia->addWidget(label1, 0, 1);
    griglia->addWidget(m_server, 0, 2);
    griglia->addWidget(label2, 1, 1);
    griglia->addWidget(m_mittente, 1, 2);
    griglia->addWidget(label3, 2, 1);
    griglia->addWidget(m_utente, 2, 2);
    griglia->addWidget(label4, 3, 1);
    griglia->addWidget(m_password, 3, 2);
    griglia->addWidget(m_conservazione, 4, 1, 1, 2);
    griglia->addWidget(label5, 5, 1);
    griglia->addWidget(m_gruppo, 5, 2, Qt::AlignLeft);
    griglia->setColumnStretch(1, 2);
    griglia->setColumnStretch(2, 3);

    // The mail server's fields and the provider's limits in two tabs, further pages beside them: in one pane they
    // were taller than a screen of 1000 pixels at 200 %.
    m_schede = new QTabWidget(this);
    m_schede->setObjectName(u"tabImpostazioni"_s);
    auto* server = new QWidget(m_schede);
    server->setObjectName(u"tabServer"_s);
    auto* strati = new QVBoxLayout(server);
    strati->addLayout(griglia);
    // All tabs share one fixed height, so a taller page leaves spare room here; the stretch takes
    // it and keeps the fields together at the top.
    strati->addStretch();
    // Must stay the first tab added: the currentChanged handler shows "Test Invio" for index 0
    // only.
    m_schede->addTab(server, u"Server di posta"_s);
    m_limiti = new RiquadroLimiti(m_schede);
    // The tab says what the box is: it needs neither a frame nor a title of its own.
    m_limiti->setTitle(QString());
    m_limiti->setFlat(true);
    m_schede->addTab(m_limiti, u"Limiti del fornitore"_s);
    // "Test Invio" tries the mail server's fields: it belongs to their tab alone.
    connect(m_schede, &QTabWidget::currentChanged, m_test, [this](int scheda) { m_test->setVisible(scheda == 0); });

    auto* pulsanti = new QHBoxLayout;
    pulsanti->addWidget(m_test);
    pulsanti->addWidget(m_verifica);
    pulsanti->addStretch();
    pulsanti->addWidget(m_ok);
    pulsanti->addWidget(m_annulla);

    auto* principale = m_principale = new QVBoxLayout(this);
    principale->addWidget(m_schede);
    principale->addLayout(pulsanti);

    // Each call places its second widget right after its first, so every pair starts where the
    // previous one ended. The limits box gives its first and last fields, which keeps its inner
    // order between the group selector and the buttons.
    setTabOrder(m_server, m_mittente);
    setTabOrder(m_mittente, m_utente);
    setTabOrder(m_utente, m_password);
    setTabOrder(m_password, m_gruppo);
    setTabOrder(m_gruppo, m_limiti->primo());
    setTabOrder(m_limiti->ultimo(), m_test);
    setTabOrder(m_test, m_verifica);
    setTabOrder(m_verifica, m_ok);
    setTabOrder(m_ok, m_annulla);

    connect(m_ok, &QPushButton::clicked, this, &FrmSetup::accept);
    connect(m_annulla, &QPushButton::clicked, this, &FrmSetup::reject);
    connect(m_test, &QPushButton::clicked, this, &FrmSetup::provaInvio);
    connect(m_verifica, &QPushButton::clicked, this, &FrmSetup::verificaMittente);

    // Loading waits until all the widgets exist, since mostra writes into them, and comes before
    // the height is measured, since the wrapped line about the password can change it.
    CampiImpostazioni campi;
    CaricaCampi(m_archivio, campi);
    mostra(campi);

    // The width has to be fixed before adattaAltezza, which asks the layout for the height at the
    // current width.
    setFixedWidth(Pixel(this, 6030));
    adattaAltezza();
    // Centring needs the final size. On an available area of 1920 x 1040 at the origin, with a
    // dialog of 402 x 246, the centres are (959, 519) and (200, 122), so the corner goes to (759,
    // 397).
    if (const QScreen* schermo = screen())
        move(schermo->availableGeometry().center() - rect().center());
    m_server->setFocus();
}

void FrmSetup::aggiungiPagina(PaginaImpostazioni* pagina, const QString& titolo)
{
    // The tab widget takes ownership of the page, so m_pagine holds bare pointers and must not
    // delete them.
    pagina->setParent(m_schede);
    m_schede->addTab(pagina, titolo);
    // The order of insertion is the order in which accept saves the pages.
    m_pagine.push_back(pagina);
    adattaAltezza();
}

void FrmSetup::adattaAltezza()
{
    // The tabs' item in the layout remembers the height it found for this width before the last page came: it
    // must measure again. The line on where the password is kept may need more height than the classic window had.
    m_schede->updateGeometry();
    m_principale->invalidate();
    // 3690 twips, 246 pixels at 96 dpi, are the minimum: a layout needing 200 pixels still gets
    // 246, one needing 300 gets 300.
    setFixedHeight(qMax(Pixel(this, 3690), m_principale->totalHeightForWidth(width())));
}

void FrmSetup::mostra(const CampiImpostazioni& campi)
{
    m_server->setText(campi.server);
    m_mittente->setText(campi.mittente);
    m_utente->setText(campi.utente);
    m_password->setText(campi.password);
    m_gruppo->setData(campi.gruppo);
    m_limiti->mostra(campi.limiti);
    // Stays as loaded until mostra runs again; accept compares it with the place the save reports.
    m_dovePassword = campi.conservazione;
    mostraConservazione(campi.conservazione);
}

void FrmSetup::mostraConservazione(DovePassword dove)
{
    QString testo = TestoDovePassword(dove, m_archivio.percorsoFile());
    if (dove == DovePassword::PortachiaviNonRaggiungibile)
        testo += u" Se il campo resta vuoto, la password non cambia."_s;
    m_conservazione->setText(testo);
}

CampiImpostazioni FrmSetup::campi() const
{
    CampiImpostazioni campi;
    campi.server = m_server->text();
    campi.mittente = m_mittente->text();
    campi.utente = m_utente->text();
    campi.password = m_password->text();
    campi.gruppo = m_gruppo->data();
    campi.limiti = m_limiti->limiti();
    // Not read from a widget: it is the place found at load, passed along so that an empty
    // password can be told from one the keyring could not deliver.
    campi.conservazione = m_dovePassword;
    return campi;
}

void FrmSetup::accept()
{
    SalvataggioPassword password;
    // Both results live outside the block, because the busy cursor must end with it, before any
    // box below is shown.
    std::optional<Errore> errore;
    {
        // The secret store may take a while, or ask for its own password.
        CursoreOccupato occupato(m_interazione);
        errore = SalvaCampi(m_archivio, campi(), &password);
        // The first error stops the saving: if the second of three pages fails, the first stays
        // saved and the third is not called. If SalvaCampi fails, no page is saved. The next OK
        // starts again from the fields.
        for (PaginaImpostazioni* pagina : m_pagine) {
            if (!errore)
                errore = pagina->salva();
        }
    }
    // Logged before the error is examined, so that the secret store's words are kept even when the
    // save fails. An empty line means there is nothing to log.
    if (const QString riga = TestoLogPortachiavi(password); !riga.isEmpty())
        m_log.AggiungiLog(RegistroInvii::TestoOra(Orologio().adesso()) + u' ' + riga);
    if (errore) {
        m_interazione.mostraErrore(*errore);
        return;
    }
    // The line under the field said where the password was: say it when that has changed.
    if (password.dove != m_dovePassword && password.dove != DovePassword::Nessuna) {
        // m_dovePassword is not updated by a failed attempt, so a later OK still compares with the
        // place at load and the user is still told of the change.
        m_interazione.messaggio(TestoSalvataggioPassword(password, m_archivio.percorsoFile()), Icona::Informazione,
                                Pulsanti::Ok, windowTitle());
    }
    // The qualified name calls the base class, which closes the dialog; a plain accept() would
    // enter this override again.
    QDialog::accept();
}

void FrmSetup::provaInvio()
{
    if (m_interazione.messaggio(u"Verrà inviata una email all'indirizzo del mittente. Si desidera continuare?"_s,
                                Icona::Domanda, Pulsanti::SiNo, u"Invio Email di test"_s) != Risposta::Si)
        return;
    try {
        // A failure can come in two ways: as an Errore thrown before this call returns, caught
        // below, or later as the engine's signal.
        InviaProva(*m_motore, campi());
    } catch (const Errore& errore) {
        m_interazione.mostraErrore(errore);
    }
}

void FrmSetup::verificaMittente()
{
    // The optional lets the window be built inside the try and used after it, so the catch covers
    // only the construction: reading the parameters, making the engine and the window's
    // constructor.
    std::optional<FrmVerificaMittente> finestra;
    try {
        // The window gets an engine of its own, so its signals do not reach the handlers the
        // constructor tied to m_motore.
        finestra.emplace(ParametriDalleImpostazioni(campi(), m_archivio),
                         m_fabbricaMotore ? m_fabbricaMotore() : CreaMotorePosta(Orologio()), m_archivio, m_interazione,
                         Orologio(), this);
    } catch (const Errore& errore) {
        m_interazione.mostraErrore(errore);
        return;
    }
    // When avvia returns false the window is never run, and the optional destroys it on return.
    if (finestra->avvia())
        finestra->exec();
}
