#pragma once

#include "interazionescriptata.h"

#include <QApplication>
#include <QProgressDialog>
#include <QWidget>

// For the window tests: a scripted interaction that notes, at each box, the modal window the box opens above (the
// real one parents it there) and whether a busy box is there too, as "FrmPostaInArrivo" or
// "FrmPostaInArrivo + avanzamento".
class InterazioneCheGuarda : public InterazioneScriptata
{
public:
    Risposta messaggio(const QString& testo, Icona icona, Pulsanti pulsanti, const QString& titolo) override
    {
        const QWidget* modale = QApplication::activeModalWidget();
        QString sopra = modale ? modale->objectName() : QStringLiteral("nessuna finestra");
        for (const QWidget* w : QApplication::allWidgets())
            if (qobject_cast<const QProgressDialog*>(w))
                sopra += QStringLiteral(" + avanzamento");
        finestre << sopra;
        return InterazioneScriptata::messaggio(testo, icona, pulsanti, titolo);
    }

    QStringList finestre;
};
