#pragma once

#include "util/interazione.h"

// The real modal interaction: Qt message boxes, input box and open-file dialog parented to the topmost modal
// window, else the active one, the application's override cursor and the desktop's URL handlers.
class InterazioneQt : public Interazione
{
public:
    InterazioneQt() = default;
    ~InterazioneQt() override;
    InterazioneQt(const InterazioneQt&) = delete;
    InterazioneQt& operator=(const InterazioneQt&) = delete;

    Risposta messaggio(const QString& testo, Icona icona, Pulsanti pulsanti, const QString& titolo) override;
    int scegli(const QString& testo, Icona icona, const QStringList& pulsanti, const QString& titolo) override;
    QString chiediTesto(const QString& prompt, const QString& titolo, const QString& predefinito) override;
    QString apriFile(const RichiestaApriFile& richiesta) override;
    void cursoreOccupato(bool occupato) override;
    bool apriRisorsa(const QUrl& risorsa) override;
    void segnaleAcustico() override;

private:
    // Override cursors pushed by this object and not yet restored: an extra "off" must not pop a cursor
    // that someone else set.
    int m_cursoriAttivi = 0;
};
