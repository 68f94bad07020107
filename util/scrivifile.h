#pragma once

#include <QByteArray>
#include <QString>

// Writes `byte` to the file `destinazione` aside and renames it at the end, so that a failed write leaves
// an older file as it was; error 75 with the system's reason when it cannot.
void ScriviFileIntero(const QString& destinazione, const QByteArray& byte);
