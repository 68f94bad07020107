#pragma once

#include <QApplication>

class Interazione;

// The window program's application object: the program's names, its icon for every window, Qt's own
// texts in Italian. An exception that no handler caught (a lack of memory on a huge list, say) would
// end the program inside Qt's event loop: it is shown instead as the handlers show their own errors,
// "Errore: " and its number, and the program goes on.
class Applicazione : public QApplication
{
public:
    Applicazione(int& argc, char** argv);

    // Where the error box goes; until it is set, an exception is left to end the program.
    void setInterazione(Interazione* interazione) { m_interazione = interazione; }

    bool notify(QObject* destinatario, QEvent* evento) override;

private:
    Interazione* m_interazione = nullptr;
};
