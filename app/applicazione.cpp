#include "app/applicazione.h"

#include "util/errore.h"
#include "util/icona.h"
#include "util/interazione.h"
#include "util/traduzioni.h"

Applicazione::Applicazione(int& argc, char** argv) : QApplication(argc, argv)
{
    setOrganizationName(QStringLiteral("Nembrola"));
    setApplicationName(QStringLiteral("Nembrola"));
    // The desktop entry's name: the desktop matches the windows to it, and to its icon.
    setDesktopFileName(QStringLiteral("example.nembrola.Nembrola"));
    setWindowIcon(IconaProgramma());
    CaricaTraduzioniQt(*this);
}

bool Applicazione::notify(QObject* destinatario, QEvent* evento)
{
    if (!m_interazione)
        return QApplication::notify(destinatario, evento);
    try {
        return QApplication::notify(destinatario, evento);
    } catch (...) {
        const Errore errore = ErroreDaEccezione(std::current_exception());
        try {
            m_interazione->mostraErrore(errore);
        } catch (...) {
            // Without memory even for the box there is nothing left to show.
        }
        return false;
    }
}
