#pragma once

#include <QString>
#include <QStringList>

// The data folder holds dati.mdb and invio.txt: the folder given with --data-dir; otherwise the
// executable's folder when it is writable (the portable layout); otherwise the per-user data folder.
QString CartellaDati(const QString& opzioneDataDir, const QString& cartellaEseguibile);

// Reads "--data-dir DIR" or "--data-dir=DIR" from the arguments; empty text when absent.
QString OpzioneDataDir(const QStringList& argomenti);
