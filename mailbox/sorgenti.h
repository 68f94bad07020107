#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Hands each mail of a saved file to `perOgni`, one at a time, so that a large mbox never sits whole in memory:
// a file that begins with an mbox "From " line is an mbox of many mails ("From " lines escaped as ">From " are
// given back), anything else one mail (.eml). `perOgni` gets the mail and its place ("F", or "F n. 3"), and
// returns false to stop. Throws Errore when the file cannot be read.
void LeggiMailDaFile(const QString& percorso, const std::function<bool(const QByteArray&, const QString&)>& perOgni);
