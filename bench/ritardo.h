#pragma once

#include <QProcess>
#include <QString>

// Starts bench/ritardo.py in front of the server at `verso` ("host:port"), delaying every byte `ms` each way, and
// returns the port to connect to; the proxy lives as long as `distanza`. Needs NEMBROLA_RITARDO, the script's path.
inline quint16 avviaRitardo(QProcess& distanza, const QString& verso, int ms)
{
    distanza.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(NEMBROLA_RITARDO), QStringLiteral("--verso"),
                                                        verso, QStringLiteral("--ms"), QString::number(ms)});
    if (!distanza.waitForReadyRead(10000))
        qFatal("il proxy con ritardo non parte");
    return quint16(distanza.readLine().trimmed().toUInt());
}
