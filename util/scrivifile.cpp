#include "util/scrivifile.h"

#include "util/errore.h"

#include <QSaveFile>

using namespace Qt::StringLiterals;

void ScriviFileIntero(const QString& destinazione, const QByteArray& byte)
{
    QSaveFile file(destinazione);
    if (!file.open(QIODevice::WriteOnly) || file.write(byte) != byte.size() || !file.commit())
        throw Errore(NumeroErrore::AccessoFile,
                     u"Impossibile scrivere il file "_s + destinazione + u" ("_s + file.errorString() + u')');
}
