/*
 * Joins the subscriber list, the dialogs, the store and the sending of messages in one window.
 * Menu and list signals reach their handlers through protetto, so an exception ends in an error
 * box and not in Qt's event loop. Handlers that change subscribers write to the database first and
 * then read the whole list again; a timer and the window's activation do the same for changes made
 * by other programs. Sends go through m_invio, which is given this window, and the progress window
 * is kept in m_stato. The end of a send sets the timer for the automatic reading of incoming mail.
 */
#include "app/frmmain.h"

#include "app/frmabout.h"
#include "app/indirizziweb.h"

#include "app/frmsetup.h"
#include "importazione/anteprima.h"
#include "importazione/importa.h"
#include "log/modlog.h"
#include "mailbox/elaborazioneautomatica.h"
#include "mailbox/frmpostainarrivo.h"
#include "mailbox/persona.h"
#include "mailbox/schedapostainarrivo.h"
#include "messages/frmcercamail.h"
#include "messages/frmesitoinvii.h"
#include "messages/frmmessaggio.h"
#include "sending/frmattendere.h"
#include "sending/qvmailstmp.h"
#include "settings/impostazioni.h"
#include "store/invii/bloccoinvio.h"
#include "store/invii/rapportoinvii.h"
#include "store/invii/registro.h"
#include "store/invii/ripresa.h"
#include "store/manutenzione.h"
#include "store/messaggi.h"
#include "store/moddatabase.h"
#include "subscribers/caricalista.h"
#include "subscribers/controllaemail.h"
#include "subscribers/frmanteprima.h"
#include "subscribers/frmemail.h"
#include "subscribers/listaemail.h"
#include "util/cartelladati.h"
#include "util/interazione.h"
#include "util/programma.h"
#include "util/qvutilita.h"
#include "util/scrivifile.h"
#include "util/versione.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>

#include <concepts>
#include <functional>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace {

// Design positions and sizes, in twips.
constexpr Riquadro PostoDisabilitati{120, 120, 2655, 255};
// Only the label's vertical place is fixed here; its left edge and width come from the computed
// layout.
constexpr double LblTop = 120, LblHeight = 255;

// The menu owns the action. The default argument is an empty key sequence, which means no
// shortcut.
QAction* aggiungiVoce(QMenu* menu, const char* nome, const QString& testo, const QKeySequence& scorciatoia = {})
{
    QAction* azione = menu->addAction(testo);
    azione->setObjectName(QString::fromLatin1(nome));
    azione->setShortcut(scorciatoia);
    return azione;
}

// A separator is an action too, so it can carry a name like the other entries.
void aggiungiSeparatore(QMenu* menu, const char* nome)
{
    menu->addSeparator()->setObjectName(QString::fromLatin1(nome));
}

// The read-me beside the executable, or in the installed share folder.
QString percorsoLeggimi()
{
    const QString cartella = QCoreApplication::applicationDirPath();
    const QString installato = FileNellaCartella(cartella, QString::fromUtf8(Versione::LeggimiInstallato));
    const QString accanto = FileNellaCartella(cartella, u"leggimi.htm"_s);
    // The copy beside the executable wins when it exists. With neither file present the same path
    // is returned, so the caller gets a path in every case and opening it is what fails.
    return QFileInfo::exists(accanto) || !QFileInfo::exists(installato) ? accanto
                                                                        : QFileInfo(installato).absoluteFilePath();
}

// A send to the whole list cannot be called back: the question names the message and how many get it.
QString domandaInvioATutti(const QString& oggetto, int abilitati)
{
    // Only 1 takes the singular: "a 1 iscritto abilitato?", but "a 25 iscritti abilitati?".
    return u"Inviare il messaggio «"_s + oggetto + u"» a "_s + QString::number(abilitati) +
           (abilitati == 1 ? u" iscritto abilitato?"_s : u" iscritti abilitati?"_s);
}

} // namespace

// Turns a member function or a lambda into a slot that lets no exception out. The requires clause
// tells connect which arguments the handler really accepts: QAction::triggered carries a bool, and
// for a handler without parameters connect must see that the call with the bool is not possible
// and drop it. Without the clause the generic lambda would seem to accept everything and fail to
// compile in its body.
template <typename Gestore> auto FrmMain::protetto(Gestore gestore)
{
    return [ this, gestore ](auto... argomenti) -> void requires(
                                                    std::is_member_function_pointer_v<Gestore>
                                                        ? std::invocable<Gestore, FrmMain*, decltype(argomenti)...>
                                                        : std::invocable<Gestore, decltype(argomenti)...>)
    {
        try {
            if constexpr (std::is_member_function_pointer_v<Gestore>)
                std::invoke(gestore, this, argomenti...);
            else
                std::invoke(gestore, argomenti...);
        } catch (...) {
            mostraEccezione();
        }
    };
}

// Must be called from inside a catch block, because it takes the exception being handled at that
// moment. Its own catch keeps a failure of the error box from leaving the slot.
void FrmMain::mostraEccezione()
{
    try {
        m_contesto.interazione->mostraErrore(ErroreDaEccezione(std::current_exception()));
    } catch (...) {
        // Without memory even for the box there is nothing left to show.
    }
}

// The context is moved into m_contesto, and m_osservatore takes the database path from there and
// not from the emptied parameter. Members are built in the order of their declaration, so
// m_contesto has to be declared before m_osservatore.
FrmMain::FrmMain(Contesto contesto, const ImpostazioniPosta& impostazioni, QWidget* parent)
    : QMainWindow(parent), m_contesto(std::move(contesto)), m_impostazioni(impostazioni),
      m_osservatore(m_contesto.PercorsoDatabase)
{
    setObjectName(u"FrmMain"_s);
    setWindowTitle(u"Nembrola"_s);
    // The engine has to exist before the send object, which receives a reference to it and to this
    // window.
    m_motorePosta = CreaMotorePosta(m_contesto.orologio);
    m_motorePosta->setProgramma(u"Nembrola"_s);
    m_invio = std::make_unique<Invio>(*m_motorePosta, *this, *m_contesto.interazione, m_contesto.orologio,
                                      m_contesto.cartellaDati, m_contesto.PercorsoDatabase, *m_contesto.impostazioni);
    m_postaAutomatica = std::make_unique<ElaborazioneAutomatica>(m_contesto.PercorsoDatabase, m_contesto.orologio);
    connect(m_postaAutomatica.get(), &ElaborazioneAutomatica::finita, this, protetto(&FrmMain::postaElaborataDaSola));
    // Each start gives one run, and starting the timer while it is waiting replaces the earlier
    // appointment.
    m_tmrPosta.setSingleShot(true);
    connect(&m_tmrPosta, &QTimer::timeout, this, protetto(&FrmMain::elaboraPostaDaSola));
    // A look costs one stat and one PRAGMA while nobody writes.
    m_tmrModifiche.setInterval(2000);
    connect(&m_tmrModifiche, &QTimer::timeout, this, protetto(&FrmMain::controllaModificheEsterne));
    m_tmrModifiche.start();
    creaControlli();
    creaMenu();
}

FrmMain::~FrmMain()
{
    // The send is abandoned before the progress window is deleted, while everything the two refer
    // to is still alive. Deleting a null pointer does nothing, so the case without a progress
    // window needs no test.
    m_invio->Abbandona();
    // The progress window is a window of its own, not a child: it refers to this window and to the send.
    delete m_stato.finestraAttesa.data();
}

void FrmMain::creaControlli()
{
    m_area = new QWidget(this);
    m_area->setObjectName(u"area"_s);
    setCentralWidget(m_area);
    // The layout depends on the area left below the menu bar, so the resize of this widget is
    // watched rather than that of the window.
    m_area->installEventFilter(this);

    m_lista = new ListaEmail(m_area);
    m_chkDisabilitati = new QCheckBox(u"Includi disabilitati"_s, m_area);
    m_chkDisabilitati->setObjectName(u"chkDisabilitati"_s);
    m_lblTotale = new QLabel(TestoTotale(0), m_area);
    m_lblTotale->setObjectName(u"lblTotale"_s);
    m_lblTotale->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // clicked reports only the user's own action; a change of the box made by code would not read
    // the list again.
    connect(m_chkDisabilitati, &QCheckBox::clicked, this, protetto(&FrmMain::clicDisabilitati));
    connect(m_lista, &ListaEmail::ricercaRichiesta, this, protetto(&FrmMain::CercaEmail));
    connect(m_lista, &ListaEmail::menuRichiesto, this, protetto(&FrmMain::mostraMenuLista));
    connect(m_lista, &ListaEmail::modificaRichiesta, this, protetto(&FrmMain::EditNominativo));
    // Puts the controls at their design positions until the first resize of the area gives the
    // real ones.
    applicaDisposizione();
}

void FrmMain::creaMenu()
{
    m_mnFile = menuBar()->addMenu(u"File"_s);
    m_mnFile->setObjectName(u"mnFile"_s);
    QAction* mnIns = aggiungiVoce(m_mnFile, "mnIns", u"Inserimento manuale E-Mail"_s, Qt::Key_F4);
    QAction* mnimporta = aggiungiVoce(m_mnFile, "mnimporta", u"Importa email"_s);
    aggiungiSeparatore(m_mnFile, "bar1");
    QAction* mnsetup = aggiungiVoce(m_mnFile, "mnsetup", u"Impostazioni"_s);
    aggiungiSeparatore(m_mnFile, "bar2");
    QAction* mnnew = aggiungiVoce(m_mnFile, "mnnew", u"Componi nuovo messaggio"_s, Qt::CTRL | Qt::Key_N);
    QAction* mnArchivio = aggiungiVoce(m_mnFile, "mnArchivio", u"Archivio messaggi"_s, Qt::CTRL | Qt::Key_A);
    QAction* mnEsito = aggiungiVoce(m_mnFile, "mnEsito", u"Esito invii..."_s);
    m_mnPosta = aggiungiVoce(m_mnFile, "mnPosta", u"Elabora posta in arrivo"_s);
    aggiungiSeparatore(m_mnFile, "bar8");
    QAction* mnLog = aggiungiVoce(m_mnFile, "mnLog", u"Log operazioni"_s, Qt::Key_F2);
    aggiungiSeparatore(m_mnFile, "bar11");
    QAction* mncompatta = aggiungiVoce(m_mnFile, "mncompatta", u"Compatta Database"_s);
    aggiungiSeparatore(m_mnFile, "bar5");
    QAction* mnCancella = aggiungiVoce(m_mnFile, "mnCancella", u"Cancella Tutte le E-Mail in Archivio"_s);

    // The list's pop-up menu: never in the menu bar, so the F3 beside "Cerca" only shows the key
    // that the list itself handles.
    m_mnNascosto = new QMenu(u"mnNascosto"_s, this);
    m_mnNascosto->setObjectName(u"mnNascosto"_s);
    QAction* mnmodifica = aggiungiVoce(m_mnNascosto, "mnmodifica", u"Modifica E-Mail"_s);
    QAction* mnAbilita = aggiungiVoce(m_mnNascosto, "mnAbilita", u"Abilita/Disabilita"_s);
    aggiungiSeparatore(m_mnNascosto, "bar3");
    QAction* mnDelete = aggiungiVoce(m_mnNascosto, "mnDelete", u"Cancella definitivamente"_s);
    aggiungiSeparatore(m_mnNascosto, "bar14");
    QAction* mninvsing = aggiungiVoce(m_mnNascosto, "mninvsing", u"Invia messaggio a questo indirizzo"_s);
    aggiungiSeparatore(m_mnNascosto, "barPersona");
    QAction* mnDatiPersona = aggiungiVoce(m_mnNascosto, "mnDatiPersona", u"Dati della persona..."_s);
    QAction* mnDimentica = aggiungiVoce(m_mnNascosto, "mnDimentica", u"Dimentica..."_s);
    aggiungiSeparatore(m_mnNascosto, "mn5");
    QAction* mnCerca = aggiungiVoce(m_mnNascosto, "mnCerca", u"Cerca"_s, Qt::Key_F3);
    // This only marks the entry in the pop-up. A request to edit that starts in the list itself
    // comes through modificaRichiesta, which leads to the same handler.
    m_mnNascosto->setDefaultAction(mnmodifica);

    QMenu* mnhelp = menuBar()->addMenu(u"&?"_s);
    mnhelp->setObjectName(u"mnhelp"_s);
    QAction* mntxt = aggiungiVoce(mnhelp, "mntxt", u"&Leggimi..."_s, Qt::Key_F1);
    aggiungiSeparatore(mnhelp, "bar4");
    QAction* mnscrivi = aggiungiVoce(mnhelp, "mnscrivi", u"Scrivi all'autore..."_s);
    QAction* mnweb = aggiungiVoce(mnhelp, "mnweb", u"Web Home Page"_s);
    QAction* mnGuideOnLine = aggiungiVoce(mnhelp, "mnGuideOnLine", u"Guide on-line"_s);
    aggiungiSeparatore(mnhelp, "bar6");
    QAction* mnUpgrade = aggiungiVoce(mnhelp, "mnUpgrade", u"Aggiornamento"_s);
    aggiungiSeparatore(mnhelp, "bar22");
    QAction* mnbug = aggiungiVoce(mnhelp, "mnbug", u"Segnala Bug"_s);
    aggiungiSeparatore(mnhelp, "bar21");
    QAction* mninfo = aggiungiVoce(mnhelp, "mninfo", u"Informazioni sul prodotto..."_s);

    connect(mnsetup, &QAction::triggered, this, protetto(&FrmMain::apriImpostazioni));
    connect(mnnew, &QAction::triggered, this, protetto(&FrmMain::ComponiMessaggio));
    connect(mnArchivio, &QAction::triggered, this, protetto(&FrmMain::ArchivioMessaggi));
    connect(mnEsito, &QAction::triggered, this, protetto(&FrmMain::EsitoInvii));
    connect(m_mnPosta, &QAction::triggered, this, protetto(&FrmMain::PostaInArrivo));
    connect(mnIns, &QAction::triggered, this, protetto(&FrmMain::AggiungiNominativo));
    connect(mnimporta, &QAction::triggered, this, protetto(&FrmMain::ImportaEmail));
    connect(mncompatta, &QAction::triggered, this, protetto(&FrmMain::CompattaArchivio));
    connect(mnCancella, &QAction::triggered, this, protetto(&FrmMain::CancellaTutte));
    connect(mnmodifica, &QAction::triggered, this, protetto(&FrmMain::EditNominativo));
    connect(mnAbilita, &QAction::triggered, this, protetto(&FrmMain::AbilitaNominativo));
    connect(mnDelete, &QAction::triggered, this, protetto(&FrmMain::CancellaNominativo));
    connect(mninvsing, &QAction::triggered, this, protetto(&FrmMain::InviaAIndirizzo));
    connect(mnDatiPersona, &QAction::triggered, this, protetto(&FrmMain::DatiPersona));
    connect(mnDimentica, &QAction::triggered, this, protetto(&FrmMain::DimenticaPersona));
    // The lambdas below capture this reference, which stands for the object behind the context's
    // pointer and not for a local variable, so they stay valid after this method returns for as
    // long as that object lives.
    Interazione& interazione = *m_contesto.interazione;
    connect(mntxt, &QAction::triggered, this,
            protetto([&interazione] { qvUtilita(interazione).EseguiEx(percorsoLeggimi(), true); }));
    connect(mnscrivi, &QAction::triggered, this, protetto([&interazione] { qvUtilita(interazione).email(); }));
    connect(mnweb, &QAction::triggered, this, protetto([&interazione] { qvUtilita(interazione).Homepage(); }));
    connect(mnGuideOnLine, &QAction::triggered, this,
            protetto([&interazione] { qvUtilita(interazione).GoWeb(IndirizzoGuida(SitoProgramma())); }));
    connect(mnUpgrade, &QAction::triggered, this, protetto(&FrmMain::Aggiornamento));
    connect(mnbug, &QAction::triggered, this, protetto([&interazione] {
                qvUtilita(interazione).GoWeb(IndirizzoBug(SitoProgramma(), TitoloProgramma(), VersioneProgramma()));
            }));
    connect(mninfo, &QAction::triggered, this, protetto([this] { frmAbout(*m_contesto.interazione, this).exec(); }));
    connect(mnLog, &QAction::triggered, this, protetto(&FrmMain::ChiediVisioneLog));
    connect(mnCerca, &QAction::triggered, this, protetto(&FrmMain::CercaEmail));
    // The entries are enabled or disabled just before either menu opens, so nothing has to update
    // them each time the number of rows changes.
    connect(m_mnFile, &QMenu::aboutToShow, this, protetto(&FrmMain::AbilitaMenu));
    connect(m_mnNascosto, &QMenu::aboutToShow, this, protetto(&FrmMain::AbilitaMenu));

    // The entries that make no sense on an empty list. They belong to two different menus, and
    // AbilitaMenu treats them together.
    m_vociConRighe = {mnCancella, mnAbilita, mnmodifica, mnCerca, mnDelete, mninvsing, mnDatiPersona, mnDimentica};
}

// The first reading leaves disabled addresses out, in line with the check box, which starts
// unchecked. Nothing is caught here: an error goes up to the caller, which at start-up ends the
// start-up.
void FrmMain::Carica()
{
    m_invio->stato().UltimoErrore.clear();
    m_lblTotale->setText(CaricaLista(false));
    m_lista->setAllColumnsShowFocus(true);
}

QString FrmMain::CaricaLista(bool includiDisabilitati)
{
    // Marked before the reading and not after it: a change written by another program while the
    // list is loading then still counts as new at the next check. The cost is at most one extra
    // reading, while the opposite order could miss the change.
    m_osservatore.segnaLetti();
    // The leading :: picks the free function; without it the name would mean this method.
    const QString totale = ::CaricaLista(m_contesto.PercorsoDatabase, m_lista->modello(), includiDisabilitati);
    m_lista->selezionaPrimaAggiunta();
    return totale;
}

void FrmMain::clicDisabilitati()
{
    CursoreOccupato occupato(*m_contesto.interazione);
    try {
        ricaricaLista();
    } catch (const Errore& e) {
        m_contesto.interazione->mostraErrore(e);
    }
}

// Reads the list again and selects the given address; callers with no address to go back to pass
// an empty string. The periodic check comes through here too, so an error box at this point could
// return every two seconds while the database cannot be read. Exceptions other than Errore still
// go up to the caller.
void FrmMain::AggiornaLista(const QString& email)
{
    CursoreOccupato occupato(*m_contesto.interazione);
    try {
        ricaricaLista();
        m_lista->SelezionaEmail(email);
    } catch (const Errore&) {
        // The list stays as the failed step left it; nothing is shown.
    }
}

void FrmMain::CercaEmail()
{
    Interazione& interazione = *m_contesto.interazione;
    const QString cercato =
        TogliSpazi(interazione.chiediTesto(u"Immettere l'indirizzo da ricercare"_s, u"Ricerca"_s, QString()));
    // Empty or blank text ends the search in silence, and so does an empty list, where "not found"
    // would tell the user nothing.
    if (cercato.isEmpty() || m_lista->righe() == 0)
        return;
    if (!m_lista->SelezionaEmail(cercato))
        interazione.messaggio(u"E-Mail non trovata"_s, Icona::Informazione, Pulsanti::Ok, u"Ricerca"_s);
}

QString FrmMain::EmailSelezionata() const
{
    return m_lista->EmailSelezionata();
}

void FrmMain::AbilitaMenu()
{
    // Tested on the rows shown, not on the database: with the disabled addresses left out, a list
    // can be empty here while the archive is not.
    const bool conRighe = m_lista->righe() > 0;
    for (QAction* voce : std::as_const(m_vociConRighe))
        voce->setEnabled(conRighe);
    // Two runs on one folder would fetch and move the same messages.
    m_mnPosta->setEnabled(!m_postaAutomatica->inCorso());
}

// Each reading after the first passes through here, so the choice made in the check box survives
// every change to the list.
void FrmMain::ricaricaLista()
{
    m_lblTotale->setText(CaricaLista(m_chkDisabilitati->checkState() != Qt::Unchecked));
}

void FrmMain::controllaModificheEsterne()
{
    // Not under a dialog of ours nor during a send: the list is read when the window is in use again.
    if (!isVisible() || !isEnabled() || QApplication::activeModalWidget() != nullptr)
        return;
    // The address selected now is handed over, so that a reading the user did not ask for does not
    // move the selection. The disabled state tested above is the one set by abilitaPrincipale.
    if (m_osservatore.cambiati())
        AggiornaLista(m_lista->EmailSelezionata());
}

void FrmMain::AggiungiNominativo()
{
    try {
        FrmAddEmail dialogo(*m_contesto.interazione, m_contesto.orologio, m_contesto.PercorsoDatabase, this);
        dialogo.exec();
        // The dialog is closed but still exists, so its outcome and the address it worked on can
        // be read. After a cancel the list is not touched.
        if (!dialogo.Annulla())
            AggiornaLista(dialogo.key());
    } catch (const Errore& e) {
        m_contesto.interazione->mostraErroreN(e);
    }
}

void FrmMain::EditNominativo()
{
    const QString email = EmailSelezionata();
    if (email.isEmpty())
        return;
    try {
        FrmEditEmail dialogo(*m_contesto.interazione, m_contesto.PercorsoDatabase, this);
        // The row may have gone since the list was read, for example deleted by another program.
        // The error thrown here is shown by the catch below, and the dialog never opens.
        if (!dialogo.CaricaDati(email))
            throw NominativoNonTrovato();
        dialogo.exec();
        if (!dialogo.Annulla())
            AggiornaLista(dialogo.key());
    } catch (const Errore& e) {
        m_contesto.interazione->mostraErrore(e);
    }
}

void FrmMain::AbilitaNominativo()
{
    const QString email = EmailSelezionata();
    if (email.isEmpty())
        return;
    try {
        CursoreOccupato occupato(*m_contesto.interazione);
        modDataBase::AbilitaDisabilita(m_contesto.PercorsoDatabase, email, Consensi::AMano());
        // Reads with the current state of the check box: when disabled addresses are left out, one
        // just disabled disappears from the list. Unlike AggiornaLista, a failure of this reading
        // is shown.
        ricaricaLista();
    } catch (const Errore& e) {
        m_contesto.interazione->mostraErrore(e);
    }
}

void FrmMain::CancellaNominativo()
{
    const QString email = EmailSelezionata();
    if (email.isEmpty())
        return;
    Interazione& interazione = *m_contesto.interazione;
    // Only an explicit yes goes on; any other answer leaves the address where it is. The question
    // comes before the busy cursor is set.
    if (interazione.messaggio(u"Si desidera cancellare l'email "_s + email + u" ?"_s, Icona::Domanda, Pulsanti::SiNo,
                              u"Cancellazione"_s) != Risposta::Si)
        return;
    try {
        CursoreOccupato occupato(interazione);
        modDataBase::CancellaEmail(m_contesto.PercorsoDatabase, email, Consensi::AMano());
        ricaricaLista();
    } catch (const Errore& e) {
        interazione.mostraErrore(e);
    }
}

// Everything the list holds about the selected address, saved where the user says: to hand to the person.
void FrmMain::DatiPersona()
{
    const QString email = EmailSelezionata();
    if (email.isEmpty())
        return;
    Interazione& interazione = *m_contesto.interazione;
    RichiestaApriFile richiesta;
    richiesta.titolo = u"Dati della persona..."_s;
    richiesta.filtro = u"File di testo (*.txt);;File JSON (*.json);;Tutti i file (*.*)"_s;
    // Proposes a file in the database's own folder with the address in its name, such as "dati "
    // followed by the address and ".txt".
    richiesta.cartella = QDir(QFileInfo(m_contesto.PercorsoDatabase).path()).filePath(u"dati "_s + email + u".txt"_s);
    richiesta.soloLettura = false;
    richiesta.salva = true;
    const QString destinazione = interazione.apriFile(richiesta);
    if (destinazione.isEmpty())
        return;
    try {
        CursoreOccupato occupato(interazione);
        const std::vector<Persona::Sezione> dati = Persona::Dati(m_contesto.PercorsoDatabase, email);
        // The format follows the name finally chosen, not the filter picked in the dialog: a name
        // ending in .json or .JSON gives JSON, any other gives UTF-8 text.
        const bool json = destinazione.endsWith(u".json"_s, Qt::CaseInsensitive);
        // Personal data: for the owner of the file alone.
        ScriviFileIntero(destinazione, json ? Persona::Json(email, dati) : Persona::Testo(email, dati).toUtf8(),
                         ScritturaFile::Accesso::Privato);
    } catch (const Errore& e) {
        interazione.mostraErrore(e);
    }
}

void FrmMain::DimenticaPersona()
{
    const QString email = EmailSelezionata();
    if (email.isEmpty())
        return;
    Interazione& interazione = *m_contesto.interazione;
    if (interazione.messaggio(u"Si desidera dimenticare l'indirizzo "_s + email +
                                  u" ?\nL'iscritto, il suo registro dei consensi e ogni traccia dell'indirizzo nei "
                                  u"registri saranno cancellati, e l'indirizzo non potrà più essere aggiunto né "
                                  u"importato, se non da una sua richiesta di iscrizione confermata."_s,
                              Icona::Domanda, Pulsanti::SiNo, u"Dimentica"_s) != Risposta::Si)
        return;
    // Declared outside the try because the closing message needs it after the busy cursor is gone.
    // The message is reached only when both the removal and the new reading of the list have
    // succeeded.
    QDate giorno;
    try {
        CursoreOccupato occupato(interazione);
        giorno = Persona::Dimentica(m_contesto.PercorsoDatabase, email);
        ricaricaLista();
    } catch (const Errore& e) {
        interazione.mostraErrore(e);
        return;
    }
    interazione.messaggio(u"Indirizzo "_s + Consensi::TestoDimenticato(giorno) + u'.', Icona::Informazione,
                          Pulsanti::Ok, u"Dimentica"_s);
}

void FrmMain::CancellaTutte()
{
    Interazione& interazione = *m_contesto.interazione;
    if (interazione.messaggio(u"Attenzione! Procedendo come richiesto verranno cancellate tutte le email in archivio. "
                              u"Si desidera procedere?"_s,
                              Icona::Domanda, Pulsanti::SiNo, u"Attenzione"_s) != Risposta::Si)
        return;
    // Kept outside the try so that the count can be shown at the end; after an error the method
    // returns before showing it.
    int cancellate = 0;
    try {
        CursoreOccupato occupato(interazione);
        cancellate = modDataBase::CancellaTutteLeEmail(m_contesto.PercorsoDatabase);
    } catch (const Errore& e) {
        interazione.mostraErrore(e);
        return;
    }
    // The addresses are already deleted at this point, so a failed reading of the list is passed
    // over and the user still gets the count.
    AggiornaLista(QString());
    interazione.messaggio(u"E-Mail cancellate: "_s + QString::number(cancellate), Icona::Informazione, Pulsanti::Ok,
                          u"Cancellazione"_s);
}

void FrmMain::ImportaEmail()
{
    Interazione& interazione = *m_contesto.interazione;
    try {
        RichiestaApriFile richiesta;
        richiesta.titolo = u"Seleziona file da importare..."_s;
        richiesta.filtro = u"File testo (*.txt);;File CSV (*.csv);;Tutti i file (*)"_s;
        richiesta.cartella = m_ultimoImportato;
        const QString file = interazione.apriFile(richiesta);
        // A cancelled file choice leaves as an error with its own number, which the catch at the
        // end recognizes and does not show. Other errors with the type Errore are shown there.
        if (file.isEmpty())
            throw Errore(NumeroErrore::AperturaFileAnnullata, u"Annullato"_s);
        // Remembered as soon as a file is chosen, even if the preview is then refused: the next
        // import starts from it.
        m_ultimoImportato = file;
        // The whole file is read and shown first; nothing is written until the user confirms.
        std::optional<Anteprima> anteprima;
        {
            // The optional lets the preview be computed inside this block and used outside it, so
            // the busy cursor ends before the preview window opens.
            CursoreOccupato occupato(interazione);
            anteprima = CalcolaAnteprima(m_contesto.PercorsoDatabase, file);
        }
        FrmAnteprima finestra(interazione, m_contesto.PercorsoDatabase, file, std::move(*anteprima), this);
        if (finestra.exec() != QDialog::Accepted)
            return;
        {
            CursoreOccupato occupato(interazione);
            // The import receives the file's path and the options chosen in the preview window,
            // not the preview itself, which has been moved into that window.
            ImportaFile(m_contesto.PercorsoDatabase, file, finestra.opzioni());
            ricaricaLista();
        }
        interazione.messaggio(u"Importazione effettuata correttamente."_s, Icona::Informazione, Pulsanti::Ok,
                              u"Importazione"_s);
    } catch (const Errore& e) {
        if (e.numero() != NumeroErrore::AperturaFileAnnullata)
            interazione.mostraErrore(e);
    }
}

// Goes through the interrupted sends and asks about each until one is accepted. With three of
// them, a no to the first closes it in the register, a yes to the second resumes it and ends the
// loop, and the third is neither asked about nor closed here.
void FrmMain::OffriRipresa()
{
    try {
        for (const RegistroInvii::InvioRegistrato& invio :
             RegistroInvii::InviiInterrotti(m_contesto.PercorsoDatabase)) {
            if (const std::optional<ModoInvio> modo = ChiediRipresa(*m_contesto.interazione, invio)) {
                m_invio->ProceduraInvio(invio.idMessaggio, *modo);
                return;
            }
            // A refused send is closed with the current time, so that it no longer counts as
            // interrupted.
            RegistroInvii::ChiudiInterrotto(m_contesto.PercorsoDatabase, invio.id, m_contesto.orologio.adesso());
        }
    } catch (const Errore& e) {
        m_contesto.interazione->mostraErroreN(e);
    }
}

void FrmMain::CompattaArchivio()
{
    // Has no catch of its own: what this call throws is shown by the wrapper around the menu
    // entry.
    modDataBase::CompattaSeLibero(m_contesto.PercorsoDatabase, *m_contesto.usoCartella, *m_contesto.interazione);
}

void FrmMain::ComponiMessaggio()
{
    try {
        FrmMessaggio composizione(*m_contesto.interazione, m_contesto.orologio, m_contesto.PercorsoDatabase, this);
        // The limit and the sender are read from the settings at each opening, so a change made in
        // the settings dialog applies to the next message without a restart.
        composizione.setLimiteAllegatiMB(LeggiLimiti(*m_contesto.impostazioni).allegatiMB);
        composizione.setMittente(LeggiMittente(*m_contesto.impostazioni));
        composizione.exec();
        // The order of the two tests matters: the question is asked only when the user chose to
        // send. It reads the message from the database by its number, so the message has to be
        // stored there when the composition window closes.
        if (composizione.Invia() && confermaInvioATutti(composizione.IdMessaggio()))
            m_invio->ProceduraInvio(composizione.IdMessaggio());
    } catch (const Errore& e) {
        m_contesto.interazione->mostraErroreN(e);
        ChiediVisioneLog();
    }
}

void FrmMain::ArchivioMessaggi()
{
    inviaDallArchivio(QString());
}

void FrmMain::InviaAIndirizzo()
{
    const QString email = EmailSelezionata();
    if (email.isEmpty())
        return;
    inviaDallArchivio(email);
}

// One path serves both archive commands: an empty address means the whole list, any other means
// that address alone. The user picks a stored message, sees it in the composition window and may
// send it from there. Leaving either window without going on ends the method with nothing sent.
void FrmMain::inviaDallArchivio(const QString& indirizzo)
{
    try {
        frmCercaMail archivio(*m_contesto.interazione, m_contesto.orologio, m_contesto.PercorsoDatabase, this);
        // Connected before the archive window opens, because its signals are emitted while exec is
        // running.
        seguiEsitoInvii(archivio);
        archivio.exec();
        if (archivio.Annulla())
            return;
        FrmMessaggio composizione(*m_contesto.interazione, m_contesto.orologio, m_contesto.PercorsoDatabase, this);
        composizione.setLimiteAllegatiMB(LeggiLimiti(*m_contesto.impostazioni).allegatiMB);
        composizione.setMittente(LeggiMittente(*m_contesto.impostazioni));
        composizione.CaricaDati(archivio.IdSelezionato());
        composizione.exec();
        if (!composizione.Invia())
            return;
        // Only a send to the whole list asks for a confirmation; for a single address the user has
        // already chosen the recipient in the list.
        if (indirizzo.isEmpty()) {
            if (confermaInvioATutti(composizione.IdMessaggio()))
                m_invio->ProceduraInvio(composizione.IdMessaggio());
        } else {
            m_invio->ProceduraInvioSingolo(composizione.IdMessaggio(), indirizzo);
        }
    } catch (const Errore& e) {
        m_contesto.interazione->mostraErrore(e);
        ChiediVisioneLog();
    }
}

bool FrmMain::confermaInvioATutti(int idMessaggio)
{
    QDateTime dataMessaggio;
    QString oggetto, corpo;
    // Only the subject is used in the question; the date and the body are read because the
    // function returns all three.
    modDataBase::LeggiMessaggio(m_contesto.PercorsoDatabase, idMessaggio, dataMessaggio, oggetto, corpo);
    // With no enabled address the result is true without a question, so the send goes ahead and
    // can report it.
    const int abilitati = modDataBase::ContaEmailAbilitate(m_contesto.PercorsoDatabase);
    // With nobody to send to the send itself says so.
    return abilitati == 0 || m_contesto.interazione->messaggio(domandaInvioATutti(oggetto, abilitati), Icona::Domanda,
                                                               Pulsanti::SiNo, u"Invio"_s) == Risposta::Si;
}

// A template because the archive window and the results window both offer these two signals; any
// class with signals of the same names fits, with no base class in common.
template <typename Finestra> void FrmMain::seguiEsitoInvii(Finestra& finestra)
{
    // Connected directly, so the list is already up to date behind the window that is still open.
    connect(&finestra, &Finestra::iscrittiCambiati, this, protetto([this] { AggiornaLista(QString()); }));
    // Queued: the send starts once the windows that asked for it have closed.
    connect(&finestra, &Finestra::reinvioRichiesto, this, protetto(&FrmMain::ReinviaNonServiti), Qt::QueuedConnection);
}

void FrmMain::EsitoInvii()
{
    FrmEsitoInvii esito(*m_contesto.interazione, m_contesto.PercorsoDatabase, std::nullopt, this);
    seguiEsitoInvii(esito);
    esito.exec();
}

void FrmMain::PostaInArrivo()
{
    FrmPostaInArrivo posta(*m_contesto.interazione, m_contesto.orologio, m_contesto.PercorsoDatabase,
                           *m_contesto.impostazioni, this);
    // Reads the list again whenever the window reports changed subscribers, without waiting for it
    // to close.
    connect(&posta, &FrmPostaInArrivo::iscrittiCambiati, this, protetto([this] { AggiornaLista(QString()); }));
    // Read once the window is up: an error then shows above it.
    QTimer::singleShot(0, &posta, &FrmPostaInArrivo::Elabora);
    // exec returns only when the window closes, so the reading has to be scheduled before this
    // line. The timer has the window as its receiver and does nothing if the window no longer
    // exists.
    posta.exec();
}

void FrmMain::invioConcluso()
{
    // Bounces come in the minutes after a send: the folder is read once they have had time to arrive. A later
    // send moves the run after its own end.
    const int minuti = MinutiDopoInvio(*m_contesto.impostazioni);
    // Zero or less turns the automatic reading off. With 15 minutes, 900000 milliseconds go
    // through the clock's conversion before they reach the timer; the 64-bit product keeps the
    // multiplication from overflowing an int.
    if (minuti > 0)
        m_tmrPosta.start(int(m_contesto.orologio.msReali(qint64(minuti) * 60000)));
}

void FrmMain::elaboraPostaDaSola()
{
    // Not during a send (its end sets the timer again), nor while the user is in a window: a minute later.
    if (m_invio->stato().Attivo())
        return;
    if (QApplication::activeModalWidget()) {
        m_tmrPosta.start(int(m_contesto.orologio.msReali(60000)));
        return;
    }
    // The settings are read at the moment of the run, not when the timer was set. The result comes
    // back later through the finita signal, which postaElaborataDaSola receives.
    m_postaAutomatica->avvia(LeggiPostaInArrivo(*m_contesto.impostazioni));
}

// Receives the end of an automatic run. The outcome goes to the log with the time in front and not
// to a message box, since the user did not ask for the run. The list is read again only if
// something changed, and keeps its selection.
void FrmMain::postaElaborataDaSola(const QString& testo, bool modificati)
{
    ModLog(m_contesto.cartellaDati).AggiungiLog(RegistroInvii::TestoOra(m_contesto.orologio.adesso()) + u' ' + testo);
    if (modificati)
        AggiornaLista(m_lista->EmailSelezionata());
}

// Runs from the event loop through the queued connection, after the handler that opened the window
// has moved on. That handler's catch cannot cover it, so it shows its own errors.
void FrmMain::ReinviaNonServiti(int idMessaggio)
{
    try {
        m_invio->ProceduraInvio(idMessaggio, ModoInvio::NonServiti);
    } catch (const Errore& e) {
        m_contesto.interazione->mostraErrore(e);
        ChiediVisioneLog();
    }
}

// Both tests are needed: a window that is closing can still be pointed to while it no longer
// counts as loaded, and it must not receive updates.
bool StatoProgramma::AttesaAperta() const
{
    return finestraAttesa && finestraAttesa->caricata();
}

void FrmMain::mostraAttesa()
{
    // Closes a progress window left from before, so that m_stato refers to one window at a time.
    chiudiAttesa();
    auto* attesa = new FrmAttendere(*m_invio, this);
    m_stato.finestraAttesa = attesa;
    attesa->show();
    attesa->raise();
}

void FrmMain::chiudiAttesa()
{
    FrmAttendere* attesa = m_stato.finestraAttesa.data();
    // Cleared before the window is closed, so that code running during the close already finds no
    // progress window through m_stato.
    m_stato.finestraAttesa = nullptr;
    // A window that closed itself (its Annulla) is already on its way out: closing it again would delete it twice.
    if (attesa && attesa->caricata())
        attesa->close();
}

void FrmMain::impostaPercentuale(int percentuale)
{
    // After a cancel the window is gone: the percentage has nowhere to go, and must not bring it back.
    if (m_stato.AttesaAperta())
        m_stato.finestraAttesa->ImpostaPercentuale(percentuale);
}

void FrmMain::mostraAvviso(const QString& testo)
{
    // The same rule as for the percentage: without an open progress window the text is dropped.
    if (m_stato.AttesaAperta())
        m_stato.finestraAttesa->ImpostaAvviso(testo);
}

void FrmMain::mostraFinePrevista(const QDateTime& fine)
{
    if (m_stato.AttesaAperta())
        m_stato.finestraAttesa->ImpostaFinePrevista(fine);
}

void FrmMain::abilitaPrincipale(bool abilitata)
{
    // Disabling the window blocks the menus and the list, and also stops controllaModificheEsterne
    // from reading the list again.
    setEnabled(abilitata);
}

// Handlers that start a send call this after showing an error, and the menu entry calls it
// directly. The log opens only on an explicit yes.
void FrmMain::ChiediVisioneLog()
{
    Interazione& interazione = *m_contesto.interazione;
    if (interazione.messaggio(u"Vuoi visionare il file di log?"_s, Icona::Domanda, Pulsanti::SiNo,
                              u"Log operazioni"_s) == Risposta::Si)
        ModLog(m_contesto.cartellaDati).VisualizzaLog(interazione);
}

void FrmMain::Aggiornamento()
{
    qvUtilita utilita(*m_contesto.interazione);
    try {
        utilita.GoWeb(IndirizzoAggiornamento(SitoProgramma(), Versione::Maggiore, Versione::Minore, Versione::Revisione,
                                             utilita.GetSerialHD()));
    } catch (const Errore& e) {
        utilita.PrintErrore(e);
    }
}

void FrmMain::apriImpostazioni()
{
    // The lambda builds a mail engine of its own for the dialog, so the one used by m_invio is not
    // touched. It captures this, which is valid because the dialog lives only inside this method.
    FrmSetup dialogo(*m_contesto.impostazioni, *m_contesto.interazione, ModLog(m_contesto.cartellaDati), this,
                     [this] { return CreaMotorePosta(m_contesto.orologio); });
    // The page for incoming mail is added here and not in the dialog shown at start-up. It has to
    // be in place before exec, which blocks until the dialog closes.
    dialogo.aggiungiPagina(new SchedaPostaInArrivo(*m_contesto.impostazioni), u"Posta in arrivo"_s);
    dialogo.exec();
}

void FrmMain::mostraMenuLista(const QPoint& posizione)
{
    // popup takes screen coordinates, so the list has to send the position in that form. It
    // returns at once, and the chosen entry arrives later through its own signal.
    m_mnNascosto->popup(posizione);
}

void FrmMain::RidimensionaControlli()
{
    const double dpi = logicalDpiX();
    // The current layout goes in as the starting point, so a step that is skipped keeps its last
    // good value. The area's size is converted first: 960 pixels are 14400 twips at 96 dpi and
    // 9600 at 144. The leading :: calls the free function and not this method again.
    m_disposizione = ::RidimensionaControlli(m_disposizione, PixelInTwips(m_area->width(), dpi),
                                             PixelInTwips(m_area->height(), dpi));
    applicaDisposizione();
}

void FrmMain::applicaDisposizione()
{
    // Read again at each call, so the same layout in twips gives the right pixels after the
    // window's dpi has changed.
    const double dpi = logicalDpiX();
    const Disposizione& d = m_disposizione;
    // Updates are held back instead of hiding the list, so that the list keeps the keyboard focus.
    m_lista->setUpdatesEnabled(false);
    m_lista->setGeometry(RiquadroInPixel(d.lista, dpi));
    // The check box does not move with the window's size; its fixed place in twips is only
    // converted to pixels.
    m_chkDisabilitati->setGeometry(RiquadroInPixel(PostoDisabilitati, dpi));
    m_lblTotale->setGeometry(RiquadroInPixel({d.lblLeft, LblTop, d.lblWidth, LblHeight}, dpi));
    m_lista->setUpdatesEnabled(true);
    m_lista->update();
}

bool FrmMain::eventFilter(QObject* oggetto, QEvent* evento)
{
    if (oggetto == m_area && evento->type() == QEvent::Resize)
        RidimensionaControlli();
    // The resize is observed and then passed on, not consumed: returning true would keep it from
    // the area itself. The area already has its new size when this event arrives.
    return QMainWindow::eventFilter(oggetto, evento);
}

// The activation event comes both when the window gains the focus and when it loses it, and only
// the gain leads to a check. Qt calls this method directly and not through a signal, so the
// protected wrapper is built and called on the spot to keep an exception from leaving the event
// handler.
void FrmMain::changeEvent(QEvent* evento)
{
    QMainWindow::changeEvent(evento);
    // Back from another program, perhaps the one that changed the list.
    if (evento->type() == QEvent::ActivationChange && isActiveWindow())
        protetto (&FrmMain::controllaModificheEsterne)();
}

void FrmMain::closeEvent(QCloseEvent* evento)
{
    // The program ends: no further group, and a late report of the engine finds nothing to do.
    m_invio->Abbandona();
    // Works on a copy of the list of windows, so closing one during the loop does not disturb it.
    // This window is left out because it is already in the middle of its own close.
    const QWidgetList finestre = QApplication::topLevelWidgets();
    for (QWidget* finestra : finestre) {
        if (finestra != this)
            finestra->close();
    }
    QMainWindow::closeEvent(evento);
    QCoreApplication::quit();
}
