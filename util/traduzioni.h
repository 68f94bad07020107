#pragma once

class QCoreApplication;

// Qt's own texts (the buttons of the standard boxes, the file dialog, the context menu of text fields)
// in Italian, like the program's, whatever the user's locale. False when Qt's Italian catalogue is
// not installed: those texts then stay in English.
bool CaricaTraduzioniQt(QCoreApplication& applicazione);
