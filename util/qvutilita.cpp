/*
 * Opens files and addresses through the interaction object, reports errors in its boxes, and
 * offers two small disk helpers. A file request is first sorted into local path or URL: a local
 * path is checked on disk before the desktop sees it, a URL goes straight there. The home page and
 * the mail are addresses built from the program's texts and handed to GoWeb. Failed openings end
 * in riferisci, which lets no exception out.
 */
#include "util/qvutilita.h"

#include "util/errore.h"
#include "util/interazione.h"
#include "util/programma.h"
#include "util/testo.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <exception>

#include <sys/statvfs.h>

using namespace Qt::StringLiterals;

namespace {

// A text names a local file when it has no URL scheme, or the file scheme. An existing local name
// wins over a look-alike scheme ("a:b.txt" in the current folder).
bool PercorsoLocale(const QString& testo, QString& percorso)
{
    if (QFileInfo::exists(testo)) {
        percorso = testo;
        return true;
    }
    const QUrl url(testo, QUrl::TolerantMode);
    // A name that is missing but has no scheme still counts as local, so that EseguiEx can report
    // it as not found instead of passing it on as an address.
    if (url.scheme().isEmpty()) {
        percorso = testo;
        return true;
    }
    if (url.isLocalFile()) {
        percorso = url.toLocalFile();
        return true;
    }
    return false;
}

} // namespace

bool qvUtilita::EseguiEx(const QString& file, bool muto)
{
    // Doubles as the failure flag: while it stays empty the resource goes to the desktop, and once
    // filled the opening is skipped and the text is what gets reported.
    QString messaggio;
    bool nessunProgramma = false;
    try {
        QString percorso;
        QUrl url;
        if (PercorsoLocale(file, percorso)) {
            const QFileInfo info(percorso);
            if (!info.exists())
                messaggio = file + u": file non trovato!"_s;
            else if (!info.isReadable())
                messaggio = file + u": accesso negato!"_s;
            else
                url = QUrl::fromLocalFile(info.absoluteFilePath());
        } else {
            url = QUrl(file, QUrl::TolerantMode);
        }
        if (messaggio.isEmpty()) {
            if (m_interazione.apriRisorsa(url))
                return true;
            messaggio = file + u": nessun programma associato a questo tipo di file!"_s;
            nessunProgramma = true;
        }
    } catch (const Errore& e) {
        messaggio = e.descrizione();
    } catch (const std::exception& e) {
        messaggio = QString::fromLocal8Bit(e.what());
    }
    // With `muto` on, a caught exception stays silent too; only the desktop's refusal sets
    // nessunProgramma and gets past it.
    if (!muto || nessunProgramma)
        riferisci(messaggio);
    return false;
}

void qvUtilita::GoWeb(const QString& indirizzoWeb)
{
    if (!m_interazione.apriRisorsa(QUrl(indirizzoWeb, QUrl::TolerantMode)))
        riferisci(indirizzoWeb + u": nessun programma associato a questo tipo di indirizzo!"_s);
}

void qvUtilita::riferisci(const QString& messaggio)
{
    try {
        m_interazione.messaggio(messaggio, Icona::Errore, Pulsanti::Ok, u"Errore"_s);
    } catch (...) {
        // Reporting a failure must never become a failure of its own.
    }
}

void qvUtilita::Homepage()
{
    GoWeb(SitoProgramma());
}

void qvUtilita::email()
{
    QString oggetto = TitoloConVersione();
    oggetto.replace(u' ', u"%20"_s);
    GoWeb(u"Mailto:"_s + ContattoProgramma() + u"?subject="_s + oggetto);
}

void qvUtilita::PrintErrore(const Errore& errore)
{
    const int numero = errore.numero();
    // The unreadable-drive number gets a fixed text in place of the description the error carries.
    const QString testo = numero == NumeroErrore::UnitaNonLeggibile ? u"Impossibile leggere l'unità specificata."_s
                                                                    : errore.descrizione();
    // A sign position before the number: a blank for zero and positive numbers, the minus otherwise.
    const QString titolo = u"Errore "_s + (numero >= 0 ? u" "_s : QString()) + QString::number(numero);
    m_interazione.messaggio(testo, Icona::Informazione, Pulsanti::Ok, titolo);
}

QString qvUtilita::GetSerialHD(const QString& radice)
{
    struct statvfs info
    {
    };
    if (::statvfs(QFile::encodeName(radice).constData(), &info) != 0)
        return {};
    // Only the low 32 bits of the identifier are kept and then read as signed: low bits 0xFFFFFFFF
    // give "-1".
    const auto seriale = static_cast<qint32>(static_cast<quint32>(info.f_fsid & 0xFFFFFFFFu));
    return QString::number(seriale);
}

QString qvUtilita::AggiungiSepDir(QString& percorso)
{
    percorso = TogliSpazi(percorso);
    // Blank input stays empty, since adding the separator would turn it into the root folder.
    // Otherwise " /tmp " becomes "/tmp/", and "/" is left alone.
    if (percorso.isEmpty())
        return percorso;
    if (!percorso.endsWith(u'/'))
        percorso += u'/';
    return percorso;
}
