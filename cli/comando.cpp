/*
 * Gives the commands their shared environment and small helpers for output, argument checks and
 * file errors. Ambiente prepares the data folder and the settings on first request and keeps both
 * until it is destroyed.
 */
#include "cli/comando.h"

#include "cli/terminale.h"

#include "settings/impostazioni.h"
#include "store/manutenzione.h"
#include "store/moddatabase.h"
#include "store/usocartella.h"
#include "util/errore.h"
#include "util/filesistema.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

Ambiente::Ambiente() = default;
// Defined here, where UsoCartella and ArchivioImpostazioni are complete types, as their unique_ptr
// members require.
Ambiente::~Ambiente() = default;

const QString& Ambiente::database()
{
    if (m_database.isEmpty()) {
        const QString percorso = modDataBase::PreparaDati(cartellaDati);
        m_uso = std::make_unique<UsoCartella>(percorso);
        // Set last: if the UsoCartella constructor throws, the path stays empty and the next call
        // starts again.
        m_database = percorso;
    }
    return m_database;
}

UsoCartella& Ambiente::uso()
{
    // Called for its effect: it creates m_uso when the folder is not ready yet.
    database();
    return *m_uso;
}

ArchivioImpostazioni& Ambiente::impostazioni()
{
    if (!m_impostazioni)
        m_impostazioni = fileImpostazioni.isEmpty() ? std::make_unique<ArchivioImpostazioni>()
                                                    : std::make_unique<ArchivioImpostazioni>(fileImpostazioni);
    return *m_impostazioni;
}

void scriviUscita(const QString& testo)
{
    Scrivi(stdout, testo);
}

int numeroPositivo(const QString& testo, const QString& cosa)
{
    bool ok = false;
    const int n = testo.toInt(&ok);
    if (!ok || n <= 0)
        throw ErroreUso{cosa + u" non valido: "_s + testo};
    return n;
}

int idMessaggio(const QString& testo)
{
    return numeroPositivo(testo, u"Identificativo del messaggio"_s);
}

Errore erroreLettura(const QString& percorso, int numeroErrno)
{
    return Errore(NumeroErrore::AccessoFile,
                  u"Impossibile leggere il file "_s + percorso + u": "_s + TestoErroreFile(numeroErrno) + u'.');
}

QString fuoriDallaCartellaDati(const QString& file)
{
    return QFileInfo(file).absoluteFilePath();
}
