// The password scrambler and the stored form of a password.
//
// Properties:
// - the scrambled text has the same length, and scrambling it again gives the text back, whatever it
//   holds;
// - a character of Windows-1252 always changes, into another character of the set; any other
//   character passes unchanged; the scrambler works character by character;
// - the scrambled password survives the settings file: what the dialog saves for a password it reads
//   back unchanged, and the dialog then shows the password as it was typed, blanks around it removed.

#include "verifica.h"

#include "settings/impostazioni.h"
#include "util/testo.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

bool InWindows1252(QChar c)
{
    const int codice = CodiceWindows1252(c);
    VERIFICA(codice < 0 || (codice <= 0xFF && CarattereWindows1252(codice) == c), QString(c));
    return codice >= 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t dimensione)
{
    const QString testo = TestoDa(dati, dimensione);
    const QString codificato = Codifica(testo);
    VERIFICA(codificato.size() == testo.size(), testo);
    VERIFICA(Codifica(codificato) == testo, testo + u" -> "_s + codificato);
    for (qsizetype i = 0; i < testo.size(); ++i) {
        const QChar c = testo.at(i);
        const QChar d = codificato.at(i);
        if (InWindows1252(c))
            VERIFICA(d != c && InWindows1252(d), testo);
        else
            VERIFICA(d == c, testo);
        VERIFICA(Codifica(QString(c)) == QString(d), testo);
    }

    // Through the settings file, the way the dialog saves and loads it. Every save syncs the file to
    // disk: in memory, when the system offers it, the fuzzer runs a hundred times faster.
    static QTemporaryDir cartella(QFileInfo(u"/dev/shm"_s).isWritable()
                                      ? u"/dev/shm/nembrola-fuzz-XXXXXX"_s
                                      : QDir::tempPath() + u"/nembrola-fuzz-XXXXXX"_s);
    const QString file = cartella.filePath(u"Nembrola.conf"_s);
    const QString salvato = Codifica(TogliSpazi(testo));
    {
        ArchivioImpostazioni archivio(file);
        archivio.scrivi(ChiaviPosta::Password, salvato);
    }
    const ArchivioImpostazioni archivio(file);
    const QString letto = archivio.leggi(ChiaviPosta::Password, QString());
    VERIFICA(letto == salvato, testo + u" saved as "_s + salvato + u", read as "_s + letto);
    VERIFICA(Codifica(letto) == TogliSpazi(testo), testo);
    return 0;
}
