#pragma once

#include <QString>
#include <QStringList>

// The data folder holds dati.mdb and invio.txt: the folder given with --data-dir; otherwise the
// executable's folder when it is writable and the program is not installed (the portable layout);
// otherwise the per-user data folder. An installed program (its read-me in the installed data folder)
// always takes the per-user folder: root can write to /usr/bin, which must not get a database.
QString CartellaDati(const QString& opzioneDataDir, const QString& cartellaEseguibile);

// A file of a folder: the folder, "/" unless it already ends so, then the name; the name alone for an
// empty folder. The folder is taken as it is: blanks at its ends are part of its name.
QString FileNellaCartella(const QString& cartella, const QString& nome);

// Reads "--data-dir DIR" or "--data-dir=DIR" from the arguments; empty text when absent.
QString OpzioneDataDir(const QStringList& argomenti);
