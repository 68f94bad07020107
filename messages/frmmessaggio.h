#pragma once

#include "util/disposizione.h"

#include "store/messaggi.h"
#include "util/orologio.h"

#include <QDialog>
#include <QList>
#include <QTimer>

class Interazione;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTextBrowser;
class QTreeWidget;

// The message composer: date, subject and body of a new or archived message. It saves the message
// and closes; it never sends. The caller reads Invia and IdMessaggio after it has closed.
class FrmMessaggio : public QDialog
{
    Q_OBJECT
public:
    FrmMessaggio(Interazione& interazione, Orologio orologio, QString percorsoDatabase, QWidget* parent = nullptr);

    // Shows the stored message `id` (-1: a new message, nothing to load). When the message is gone
    // the store's error (8332) goes to the caller and the window is left as it was.
    void CaricaDati(int id);

    // The message's identifier in the table; -1 while it has never been saved.
    int IdMessaggio() const { return m_idMessaggio; }
    // True only after a completed "Salva e Invia" (or "Invia").
    bool Invia() const { return m_invia; }
    // The attachments' total the settings allow, in MB (10 unless told).
    void setLimiteAllegatiMB(int limite) { m_limiteAllegatiMB = limite; }
    // The list's address, for the leave address the preview of a personal message shows.
    void setMittente(const QString& mittente) { m_mittente = mittente.trimmed(); }
    // Adds the files as attachments, as the button and a drop do; each refused one is said and skipped.
    void AggiungiAllegati(const QStringList& percorsi);

protected:
    void showEvent(QShowEvent* evento) override;
    void resizeEvent(QResizeEvent* evento) override;
    void keyPressEvent(QKeyEvent* evento) override;
    bool eventFilter(QObject* oggetto, QEvent* evento) override;

private:
    void creaControlli();
    // Runs once, before the window is first filled or shown.
    void impostaFinestra();
    void salva(bool invia);
    void inserisciTab();
    void scegliCarattere(int indice);
    void corpoCambiato();
    void formatoCambiato();
    void modoCambiato();
    bool personale() const;
    void aggiornaAnteprima();
    void mostraAllegati();
    void scegliAllegati();
    void togliAllegato();
    void RidimensionaControlli();
    // The body as the user sees it: paragraphs joined by "\n", every other character as it is.
    QString testoCorpo() const;

    Interazione& m_interazione;
    Orologio m_orologio;
    QString m_percorsoDatabase;
    int m_idMessaggio = -1;
    bool m_invia = false;
    bool m_messaggioCaricato = false;
    bool m_inCaricamento = false;
    bool m_impostata = false;
    Riquadro m_corpo;
    int m_limiteAllegatiMB = 10;
    QString m_mittente;
    QList<Allegato> m_allegati;
    // The preview follows the typing after a pause, so that a long text stays quick to type in.
    QTimer m_tmrAnteprima;

    QPushButton* m_cmdInvia = nullptr;
    QDateEdit* m_txtData = nullptr;
    QLineEdit* m_txtOggetto = nullptr;
    QPlainTextEdit* m_txtMessaggio = nullptr;
    QRadioButton* m_optCar[3] = {};
    QComboBox* m_cboFormato = nullptr;
    QComboBox* m_cboModo = nullptr;
    // Whose e-mail the preview shows, for a personal message: a subscriber, or any address typed in.
    QComboBox* m_cboAnteprimaPer = nullptr;
    QTextBrowser* m_txtAnteprima = nullptr;
    QLabel* m_lblAiuto = nullptr;
    QTreeWidget* m_lstAllegati = nullptr;
    QPushButton* m_cmdAllega = nullptr;
    QPushButton* m_cmdTogliAllegato = nullptr;
};
