/*
 * Decides what may be attached, by file type and by total size, and words the refusals. Reading a
 * file determines its type from name and content and throws if the type is blocked; the list
 * checks work on entries that already carry name, type and size, and return the refusal as text
 * instead. Both paths share one type test and one message, so a file gets the same answer
 * whichever way it comes.
 */
#include "messages/allegati.h"

#include "util/errore.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>

using namespace Qt::StringLiterals;

namespace {

// The extensions the large providers refuse in any mail (their published lists agree on these).
constexpr QLatin1StringView EstensioniBloccate[] = {
    "ade"_L1, "adp"_L1, "apk"_L1, "appx"_L1, "appxbundle"_L1, "bat"_L1, "cab"_L1, "chm"_L1, "cmd"_L1,  "com"_L1,
    "cpl"_L1, "dll"_L1, "dmg"_L1, "ex"_L1,   "ex_"_L1,        "exe"_L1, "hta"_L1, "ins"_L1, "isp"_L1,  "iso"_L1,
    "jar"_L1, "js"_L1,  "jse"_L1, "lib"_L1,  "lnk"_L1,        "mde"_L1, "msc"_L1, "msi"_L1, "msix"_L1, "msixbundle"_L1,
    "msp"_L1, "mst"_L1, "nsh"_L1, "pif"_L1,  "ps1"_L1,        "scr"_L1, "sct"_L1, "shb"_L1, "sys"_L1,  "vb"_L1,
    "vbe"_L1, "vbs"_L1, "vxd"_L1, "wsc"_L1,  "wsf"_L1,        "wsh"_L1,
};

// A program hidden under another name is refused by its content as the providers do.
constexpr QLatin1StringView TipiBloccati[] = {
    "application/x-msdownload"_L1,  "application/x-ms-dos-executable"_L1, "application/x-msi"_L1,
    "application/x-ms-shortcut"_L1, "application/javascript"_L1,          "application/x-executable"_L1,
    "application/x-sharedlib"_L1,
};

// 64-bit, so that multiplying the int limit by it cannot overflow an int.
constexpr qint64 MB = 1024 * 1024;

// Either test is enough to block. The extension is what follows the last dot, in lower case:
// "Foto.jpg.EXE" gives "exe" and is blocked by name, while a program renamed "foto.jpg" can still
// be caught by its type.
bool tipoBloccato(const VoceAllegato& voce)
{
    const QString estensione = voce.nome.mid(voce.nome.lastIndexOf(u'.') + 1).toLower();
    // Without a dot lastIndexOf gives -1 and the whole name would pass for the extension, so a
    // file called just "com" would be blocked.
    const bool perNome = voce.nome.contains(u'.') &&
                         std::find(std::begin(EstensioniBloccate), std::end(EstensioniBloccate), estensione) !=
                             std::end(EstensioniBloccate);
    return perNome || std::find(std::begin(TipiBloccati), std::end(TipiBloccati), voce.tipo) != std::end(TipiBloccati);
}

QString testoBloccato(const QString& nome)
{
    return u"Il file \""_s % nome %
           u"\" non può essere allegato: i fornitori di posta rifiutano i messaggi con programmi o script "
           u"(.exe, .bat, .js, ...). Inviarlo compresso non basta: va messo a disposizione con un collegamento."_s;
}

} // namespace

QString TestoDimensione(qint64 byte)
{
    const QLocale italiano(QLocale::Italian, QLocale::Italy);
    if (byte >= MB)
        return italiano.toString(double(byte) / MB, 'f', 1) + u" MB"_s;
    // KB are rounded up, so 1025 bytes show as "2 KB"; MB are rounded to one decimal, so 1572864
    // bytes show as "1,5 MB".
    if (byte >= 1024)
        return italiano.toString((byte + 1023) / 1024) + u" KB"_s;
    return italiano.toString(byte) + u" byte"_s;
}

Allegato LeggiFileAllegato(const QString& percorsoFile)
{
    QFile file(percorsoFile);
    const QString nome = QFileInfo(percorsoFile).fileName();
    // A folder has a name too, so isFile rules it out before the opening.
    if (!QFileInfo(percorsoFile).isFile() || !file.open(QIODevice::ReadOnly))
        throw Errore(NumeroErrore::AccessoFile, u"Il file \""_s % percorsoFile % u"\" non può essere letto."_s);
    Allegato allegato{nome, {}, file.readAll()};
    // A read that fails midway still returns the bytes it got; without this check a truncated file
    // would be attached.
    if (file.error() != QFileDevice::NoError)
        throw Errore(NumeroErrore::AccessoFile, u"Il file \""_s % percorsoFile % u"\" non può essere letto."_s);
    allegato.tipo = QMimeDatabase().mimeTypeForFileNameAndData(nome, allegato.contenuto).name();
    if (tipoBloccato({allegato.nome, allegato.tipo, allegato.contenuto.size()}))
        throw Errore(NumeroErrore::AllegatoRifiutato, testoBloccato(nome));
    return allegato;
}

std::optional<QString> RifiutoAllegati(const QList<VoceAllegato>& allegati, int limiteMB)
{
    // Sizes are summed as they are in the file, before any encoding for the mail. A blocked type
    // is reported at once, even if the total is also too large.
    qint64 totale = 0;
    for (const VoceAllegato& voce : allegati) {
        if (tipoBloccato(voce))
            return testoBloccato(voce.nome);
        totale += voce.dimensione;
    }
    // A total exactly at the limit passes: with 10 MB, 10485760 bytes are accepted and one more is
    // refused.
    if (totale > limiteMB * MB)
        return u"Gli allegati sono "_s % TestoDimensione(totale) % u" in tutto, oltre il limite di "_s %
               QString::number(limiteMB) %
               u" MB indicato nelle impostazioni: molti fornitori di posta rifiutano messaggi più grandi. "
               u"Togliere qualche allegato o alzare il limite."_s;
    return std::nullopt;
}

std::optional<QString> RifiutoNuovoAllegato(const QList<VoceAllegato>& presenti, const VoceAllegato& nuovo,
                                            int limiteMB)
{
    // The check runs on a copy, so the caller's list is unchanged whatever the answer.
    QList<VoceAllegato> tutti = presenti;
    tutti.append(nuovo);
    return RifiutoAllegati(tutti, limiteMB);
}
