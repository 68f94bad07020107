#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include "util/errore.h"

// Everything that waits on the user or hands something to the desktop goes through this
// interface: message boxes, questions, input boxes, the open-file dialog, the busy pointer and
// opening a file or address with its associated program. The windows use the Qt implementation;
// tests answer from a script and record what was asked.

enum class Icona { Nessuna, Informazione, Attenzione, Errore, Domanda };
enum class Pulsanti { Ok, SiNo };
enum class Risposta { Ok, Si, No, Annulla };

struct RichiestaApriFile
{
    QString titolo;
    QString filtro;   // Qt filter text, e.g. "File di testo (*.txt);;Tutti i file (*)"
    QString cartella; // initial folder
    bool soloLettura = true;
    bool salva = false; // the dialog that names a file to write, which may not exist yet
};

class Interazione
{
public:
    virtual ~Interazione() = default;

    // A message box; returns the button pressed.
    virtual Risposta messaggio(const QString& testo, Icona icona, Pulsanti pulsanti, const QString& titolo) = 0;
    // A question with buttons of its own: the first is the default, the last is what Esc and closing the box give.
    // Returns the index of the button pressed.
    virtual int scegli(const QString& testo, Icona icona, const QStringList& pulsanti, const QString& titolo) = 0;
    // An input box; cancelling it gives empty text.
    virtual QString chiediTesto(const QString& prompt, const QString& titolo, const QString& predefinito) = 0;
    // The open-file dialog; empty text when the user cancels.
    virtual QString apriFile(const RichiestaApriFile& richiesta) = 0;
    // The busy pointer for the whole screen, on or off.
    virtual void cursoreOccupato(bool occupato) = 0;
    // Opens a file or address with its associated program; false when the desktop refused.
    virtual bool apriRisorsa(const QUrl& risorsa) = 0;
    // The system beep.
    virtual void segnaleAcustico() = 0;

    // The standard error report of the handlers: description, error icon, "Errore: " and the number.
    void mostraErrore(int numero, const QString& descrizione)
    {
        messaggio(descrizione, Icona::Errore, Pulsanti::Ok, QStringLiteral("Errore: ") + QString::number(numero));
    }
    void mostraErrore(const Errore& errore) { mostraErrore(errore.numero(), errore.descrizione()); }
    // The variant of the address dialogs and the add command: "Errore n. " and the number.
    void mostraErroreN(const Errore& errore)
    {
        messaggio(errore.descrizione(), Icona::Errore, Pulsanti::Ok,
                  QStringLiteral("Errore n. ") + QString::number(errore.numero()));
    }
};

// Keeps the busy pointer on for the life of a scope, so that it is restored on success and on error.
class CursoreOccupato
{
public:
    explicit CursoreOccupato(Interazione& interazione) : m_interazione(interazione)
    {
        m_interazione.cursoreOccupato(true);
    }
    ~CursoreOccupato() { m_interazione.cursoreOccupato(false); }
    CursoreOccupato(const CursoreOccupato&) = delete;
    CursoreOccupato& operator=(const CursoreOccupato&) = delete;

private:
    Interazione& m_interazione;
};
