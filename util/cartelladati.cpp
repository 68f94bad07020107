#include "util/cartelladati.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

QString CartellaDati(const QString& opzioneDataDir, const QString& cartellaEseguibile)
{
    if (!opzioneDataDir.isEmpty())
        return QDir(opzioneDataDir).absolutePath();
    const QFileInfo eseguibile(cartellaEseguibile);
    if (eseguibile.isDir() && eseguibile.isWritable())
        return eseguibile.absoluteFilePath();
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString OpzioneDataDir(const QStringList& argomenti)
{
    for (qsizetype i = 1; i < argomenti.size(); ++i) {
        const QString& a = argomenti.at(i);
        if (a == "--data-dir"_L1 && i + 1 < argomenti.size())
            return argomenti.at(i + 1);
        if (a.startsWith("--data-dir="_L1))
            return a.mid(11);
    }
    return {};
}
