/*
 * Chooses the folder for the program's data and builds file paths in it. The text found by
 * OpzioneDataDir is meant for CartellaDati, where empty text means that no folder was asked for.
 */
#include "util/cartelladati.h"

#include "util/versione.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

QString CartellaDati(const QString& opzioneDataDir, const QString& cartellaEseguibile)
{
    // A relative folder is resolved against the current directory; whether it exists is not
    // checked here.
    if (!opzioneDataDir.isEmpty())
        return QDir(opzioneDataDir).absolutePath();
    const QFileInfo eseguibile(cartellaEseguibile);
    const bool installato =
        QFileInfo::exists(FileNellaCartella(cartellaEseguibile, QString::fromUtf8(Versione::LeggimiInstallato)));
    if (eseguibile.isDir() && eseguibile.isWritable() && !installato)
        return eseguibile.absoluteFilePath();
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString FileNellaCartella(const QString& cartella, const QString& nome)
{
    // Without this case the result would be "/" plus the name, a file in the root folder.
    if (cartella.isEmpty())
        return nome;
    if (cartella.endsWith(u'/'))
        return cartella + nome;
    return cartella + u'/' + nome;
}

QString OpzioneDataDir(const QStringList& argomenti)
{
    // Starts at 1 because argument 0 is the program's name. The first match wins, and a final
    // "--data-dir" without a value is ignored.
    for (qsizetype i = 1; i < argomenti.size(); ++i) {
        const QString& a = argomenti.at(i);
        if (a == "--data-dir"_L1 && i + 1 < argomenti.size())
            return argomenti.at(i + 1);
        // The prefix is 11 characters long; nothing after it gives empty text, the same as no
        // option.
        if (a.startsWith("--data-dir="_L1))
            return a.mid(11);
    }
    return {};
}
