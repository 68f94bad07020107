#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

class ArchivioImpostazioni;

// The last check of the sender, remembered in the settings file in a group of its own ("VERIFICA"): when, for
// which sender and mail server, and its outcome (the worst verdict: "ok", "attenzione" or "errore").
struct UltimaVerifica
{
    QDateTime quando;
    QString mittente;
    QString server;
    QString esito;
};

// Nothing when no check was ever remembered, or the file holds no readable date. Throws Errore when the file
// cannot be read.
std::optional<UltimaVerifica> LeggiUltimaVerifica(const ArchivioImpostazioni& archivio);
// Throws Errore when the file cannot be written.
void RegistraUltimaVerifica(ArchivioImpostazioni& archivio, const UltimaVerifica& verifica);

// How old a check may be before a send to the whole list recalls it.
inline constexpr int GiorniValiditaVerifica = 30;

// The line of the send's log before a send to the whole list, when the last check is older than 30 days, or was
// made for another sender or server, or was never made; empty otherwise. Never throws: a file that cannot be read
// gives no line.
QString AvvisoVerificaMittente(const ArchivioImpostazioni& archivio, const QString& mittente, const QString& server,
                               const QDateTime& adesso);
