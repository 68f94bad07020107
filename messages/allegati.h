#pragma once

#include "store/messaggi.h"

#include <QList>
#include <QString>

#include <optional>

// The attachments' rules, shared by the composer, the command line and the send.

// A file that becomes an attachment: its name without the folder, its type from its content (and its name when
// the content says nothing more). An unreadable file raises 75 and names it; a type providers block raises 8341.
Allegato LeggiFileAllegato(const QString& percorsoFile);

// Why a message with these attachments may not go: a type mail providers block (programs and scripts, .exe, .bat,
// .js, ...), or a total above the limit in MB; nothing when it may. The text is Italian and names the file or the
// sizes.
std::optional<QString> RifiutoAllegati(const QList<VoceAllegato>& allegati, int limiteMB);
// The same for one more file, before it is added to those already there.
std::optional<QString> RifiutoNuovoAllegato(const QList<VoceAllegato>& presenti, const VoceAllegato& nuovo,
                                            int limiteMB);

// "1,5 MB", "12 KB", "800 byte": a size as the lists show it.
QString TestoDimensione(qint64 byte);
