#pragma once

#include "util/interazione.h"

#include <QString>

#include <cstdio>

// Shows nothing and answers every box at once, so that no benchmark waits for a click; errors go to
// stderr. The end of a send is the question about the log.
class InterazioneMuta : public Interazione
{
public:
    Risposta risposta = Risposta::Ok;
    QString testoCercato;
    bool finito = false;

    Risposta messaggio(const QString& testo, Icona icona, Pulsanti, const QString& titolo) override
    {
        if (icona == Icona::Errore)
            std::fprintf(stderr, "%s: %s\n", qPrintable(titolo), qPrintable(testo));
        if (titolo == QLatin1String("Log operazioni"))
            finito = true;
        return risposta;
    }
    int scegli(const QString&, Icona, const QStringList&, const QString&) override { return 0; }
    QString chiediTesto(const QString&, const QString&, const QString&) override { return testoCercato; }
    QString apriFile(const RichiestaApriFile&) override { return {}; }
    void cursoreOccupato(bool) override {}
    bool apriRisorsa(const QUrl&) override { return false; }
    void segnaleAcustico() override {}
};
