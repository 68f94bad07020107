/*
 * Builds the form, fills it once from the settings store, and turns the fields back into a
 * CampiImap when they are read or saved. The constructor creates the widgets, wires the tick box
 * to the archive field, and only then loads the stored values, so that loading also sets the
 * enabled state. Saving goes through the same snapshot that callers can ask for, and checks the
 * server address before anything is handed to the store. An empty destination folder is the stored
 * form of "only mark as read", translated in both directions here.
 */
#include "mailbox/schedapostainarrivo.h"

#include "settings/riquadrolimiti.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

using namespace Qt::StringLiterals;

namespace {

// Shown when the stored destination is empty, so that clearing the tick box finds a folder name
// already in place.
const QString ArchivioPredefinito = u"Nembrola/Elaborati"_s;

// The parent owns the field, so nothing here deletes it; the object name lets it be found with
// findChild.
QLineEdit* campo(QWidget* padre, const QString& nome)
{
    auto* c = new QLineEdit(padre);
    c->setObjectName(nome);
    return c;
}

} // namespace

// The store is kept by reference and used again by salva(), so it must outlive the page.
SchedaPostaInArrivo::SchedaPostaInArrivo(ArchivioImpostazioni& archivio, QWidget* parent)
    : PaginaImpostazioni(parent), m_archivio(archivio)
{
    setObjectName(u"tabPostaInArrivo"_s);
    // Qt's default tab order follows creation, so the fields are created in the order in which the
    // form shows them.
    m_server = campo(this, u"txtImap"_s);
    m_server->setPlaceholderText(u"imaps://server"_s);
    m_utente = campo(this, u"txtImapUtente"_s);
    m_password = campo(this, u"txtImapPassword"_s);
    m_password->setEchoMode(QLineEdit::Password);
    m_conservazione = new QLabel(this);
    m_conservazione->setObjectName(u"lblImapConservazione"_s);
    m_conservazione->setWordWrap(true);
    m_cartella = campo(this, u"txtImapCartella"_s);
    m_archivioPosta = campo(this, u"txtImapArchivio"_s);
    m_soloLetti = new QCheckBox(u"Segna soltanto come letti, senza spostarli"_s, this);
    m_soloLetti->setObjectName(u"chkSoloLetti"_s);
    m_verifica = campo(this, u"txtImapVerifica"_s);
    m_verifica->setPlaceholderText(u"il nome del server IMAP"_s);
    m_verifica->setToolTip(u"Il nome con cui il server della posta in arrivo firma le intestazioni "
                           u"Authentication-Results (authserv-id), per esempio mx.google.com"_s);
    auto* notaVerifica = new QLabel(u"Una richiesta di cancellazione il cui mittente risulta falso per questo server "
                                    u"(dmarc=fail) resta da verificare, senza disabilitare nessuno."_s,
                                    this);
    notaVerifica->setWordWrap(true);
    m_dopoInvio = CampoNumero(ChiaveDopoInvio, u"spnImapDopo"_s, this);
    m_dopoInvio->setSuffix(u" minuti dopo ogni invio"_s);
    auto* notaDopoInvio = new QLabel(u"I rapporti di mancata consegna arrivano nei minuti successivi all'invio: "
                                     u"l'elaborazione automatica li legge senza fermare il lavoro, e ne scrive "
                                     u"l'esito nel log."_s,
                                     this);
    notaDopoInvio->setWordWrap(true);

    auto* modulo = new QFormLayout(this);
    modulo->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter); // as on the mail server's tab
    modulo->addRow(u"Server IMAP:"_s, m_server);
    modulo->addRow(u"Username:"_s, m_utente);
    modulo->addRow(u"Password:"_s, m_password);
    // A row added without a label spans both columns, which gives the wrapped note the full width.
    modulo->addRow(m_conservazione);
    modulo->addRow(u"Cartella da leggere:"_s, m_cartella);
    modulo->addRow(u"Sposta gli elaborati in:"_s, m_archivioPosta);
    modulo->addRow(m_soloLetti);
    modulo->addRow(u"Verifica dei mittenti:"_s, m_verifica);
    modulo->addRow(notaVerifica);
    modulo->addRow(u"Elabora da solo:"_s, m_dopoInvio);
    modulo->addRow(notaDopoInvio);
    // Connected before the values are loaded: setChecked(true) below then emits toggled and
    // disables the archive field. Connected later, the page would open with the box ticked and the
    // field still editable.
    connect(m_soloLetti, &QCheckBox::toggled, m_archivioPosta, &QWidget::setDisabled);

    const CampiImap campi = LeggiCampiImap(m_archivio);
    m_server->setText(campi.imap.server);
    m_utente->setText(campi.imap.utente);
    m_password->setText(campi.imap.password);
    m_cartella->setText(campi.imap.cartella);
    m_soloLetti->setChecked(campi.imap.destinazione.isEmpty());
    // A ticked box still gets a folder name in the disabled field; campi() ignores it until the
    // box is cleared.
    m_archivioPosta->setText(campi.imap.destinazione.isEmpty() ? ArchivioPredefinito : campi.imap.destinazione);
    m_verifica->setText(campi.serverAutenticazione);
    m_dopoInvio->setValue(campi.minutiDopoInvio);
    // No widget edits this value, so it is kept aside for campi() to give back as it was loaded.
    m_dovePassword = campi.conservazione;
    m_conservazione->setText(TestoDovePassword(campi.conservazione, m_archivio.percorsoFile()));
}

CampiImap SchedaPostaInArrivo::campi() const
{
    CampiImap campi;
    campi.imap.server = m_server->text();
    campi.imap.utente = m_utente->text();
    campi.imap.password = m_password->text();
    campi.imap.cartella = m_cartella->text();
    // The box wins over the text: with "Nembrola/Elaborati" in the field and the box ticked, the
    // destination is empty.
    campi.imap.destinazione = m_soloLetti->isChecked() ? QString() : m_archivioPosta->text();
    campi.conservazione = m_dovePassword;
    campi.serverAutenticazione = m_verifica->text();
    campi.minutiDopoInvio = m_dopoInvio->value();
    return campi;
}

std::optional<Errore> SchedaPostaInArrivo::salva()
{
    const CampiImap c = campi();
    // A blank server passes, so the page can be saved with no incoming mail set up. Any other text
    // must be readable by LeggiServerImap, or the error is returned and nothing is stored.
    if (!c.imap.server.trimmed().isEmpty() && !LeggiServerImap(c.imap.server))
        return Errore(NumeroErrore::PostaInArrivo,
                      u"Il server della posta in arrivo \""_s + c.imap.server.trimmed() +
                          u"\" non è valido: scrivere imaps://server oppure imap://server, con :porta se serve."_s);
    return SalvaCampiImap(m_archivio, c);
}
