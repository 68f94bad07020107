/*
 * Runs both address dialogs on one sequence: OK reaches FrmIndirizzo::accept, which hands the
 * typed texts to the subclass's salva and closes the dialog only if that returns. The subclasses
 * differ in the store operation they call and in what an empty name box means. The edit dialog
 * needs CaricaDati before its OK, because salva writes to the subscriber id found there.
 */
#include "subscribers/frmemail.h"

#include "store/consensi.h"
#include "store/moddatabase.h"
#include "subscribers/controllaemail.h"
#include "util/interazione.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// Here `nome` is the dialog's object name; in salva the same word is the subscriber's name as
// typed.
FrmIndirizzo::FrmIndirizzo(const QString& titolo, const QString& nome, Interazione& interazione,
                           QString percorsoDatabase, QWidget* parent)
    : QDialog(parent), m_interazione(interazione), m_percorsoDatabase(std::move(percorsoDatabase))
{
    setObjectName(nome);
    setWindowTitle(titolo);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* label = new QLabel(u"E-Mail:"_s, this);
    label->setObjectName(u"Label1"_s);
    m_txtEmail = new QLineEdit(this);
    m_txtEmail->setObjectName(u"txtEmail"_s);
    m_txtEmail->setMinimumWidth(280);
    auto* etichettaNome = new QLabel(u"Nome:"_s, this);
    etichettaNome->setObjectName(u"Label2"_s);
    m_txtNome = new QLineEdit(this);
    m_txtNome->setObjectName(u"txtNome"_s);
    m_txtNome->setMaxLength(int(LunghezzaMassimaNome));
    auto* ok = new QPushButton(u"OK"_s, this);
    ok->setObjectName(u"OKButton"_s);
    ok->setDefault(true);
    auto* annulla = new QPushButton(u"Annulla"_s, this);
    annulla->setObjectName(u"CancelButton"_s);
    // Enter runs OK wherever the focus is, also on this button (Space still presses it).
    annulla->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &FrmIndirizzo::accept);
    connect(annulla, &QPushButton::clicked, this, &QDialog::reject);

    auto* griglia = new QGridLayout(this);
    griglia->addWidget(label, 0, 0);
    griglia->addWidget(m_txtEmail, 1, 0);
    griglia->addWidget(etichettaNome, 2, 0);
    griglia->addWidget(m_txtNome, 3, 0);
    auto* pulsanti = new QVBoxLayout;
    pulsanti->addWidget(ok);
    pulsanti->addWidget(annulla);
    pulsanti->addStretch();
    // The buttons span rows 0 to 4 beside the fields, and row 4 is empty to take the spare height.
    // FrmEditEmail adds its own widgets from row 5 on.
    griglia->addLayout(pulsanti, 0, 1, 5, 1);
    griglia->setRowStretch(4, 1);
    setFixedSize(sizeHint());
}

// Key and flag change only once salva has returned, so after an error Annulla() is still true and
// the dialog stays open for another try.
void FrmIndirizzo::accept()
{
    try {
        m_key = salva(m_txtEmail->text(), m_txtNome->text());
        m_annulla = false;
        QDialog::accept();
    } catch (const Errore& e) {
        m_interazione.mostraErroreN(e);
    }
}

FrmAddEmail::FrmAddEmail(Interazione& interazione, Orologio orologio, QString percorsoDatabase, QWidget* parent)
    : FrmIndirizzo(u"Aggiungi Email"_s, u"FrmAddEmail"_s, interazione, std::move(percorsoDatabase), parent),
      m_orologio(std::move(orologio))
{}

QString FrmAddEmail::salva(const QString& testo, const QString& nome)
{
    // Blanks alone become a null text, which keeps the stored name, where an empty one would
    // remove it: "  " gives null, " Anna " gives "Anna".
    const QString dato = nome.trimmed();
    // The day is asked for at OK, not when the dialog opens.
    return AggiungiIndirizzo(percorsoDatabase(), testo, m_orologio.oggi(), Consensi::AMano(),
                             dato.isEmpty() ? QString() : dato);
}

// Below the address, the subscriber's consent record, read-only.
FrmEditEmail::FrmEditEmail(Interazione& interazione, QString percorsoDatabase, QWidget* parent)
    : FrmIndirizzo(u"Edit Email"_s, u"FrmEditEmail"_s, interazione, std::move(percorsoDatabase), parent)
{
    // Relies on the base constructor having installed a QGridLayout; with another layout type the
    // cast would give null.
    auto* griglia = qobject_cast<QGridLayout*>(layout());
    auto* etichetta = new QLabel(u"Registro dei consensi:"_s, this);
    etichetta->setObjectName(u"lblConsensi"_s);
    m_txtConsensi = new QPlainTextEdit(this);
    m_txtConsensi->setObjectName(u"txtConsensi"_s);
    m_txtConsensi->setReadOnly(true);
    m_txtConsensi->setMinimumSize(480, 120);
    griglia->addWidget(etichetta, 5, 0);
    griglia->addWidget(m_txtConsensi, 6, 0, 1, 2);
    // The base constructor fixed the size before these rows existed, so it has to be fixed again.
    setFixedSize(sizeHint());
}

// The address and its consent record are shown even when no subscriber is found, since the record
// is looked up by address. The name needs the id, so it is read only on success.
bool FrmEditEmail::CaricaDati(const QString& email)
{
    const bool trovato = modDataBase::IdDaEmail(percorsoDatabase(), email, m_idUtente);
    txtEmail()->setText(email);
    if (trovato)
        txtNome()->setText(modDataBase::NomeIscritto(percorsoDatabase(), m_idUtente));
    QStringList righe;
    for (const Consensi::Voce& voce : modDataBase::RegistroConsensi(percorsoDatabase(), email))
        righe << Consensi::TestoVoce(voce);
    m_txtConsensi->setPlainText(righe.join(u'\n'));
    return trovato;
}

// The box was filled with the stored name, so clearing it means removal: a null text is turned
// into an empty one, because null would keep the name.
QString FrmEditEmail::salva(const QString& testo, const QString& nome)
{
    return ModificaIndirizzo(percorsoDatabase(), m_idUtente, testo, Consensi::AMano(), nome.isNull() ? u""_s : nome);
}
