#include "settings/portachiavi.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <functional>
#include <optional>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace {

// Requests that outlived their wait. QtKeychain runs one request at a time, so while one of them
// hangs every later one would wait behind it: until it ends, the store counts as not answering.
int s_inSospeso = 0;

Portachiavi::Esito NonRaggiungibile(const QString& errore)
{
    return {Portachiavi::Stato::NonRaggiungibile, QString(), errore, QString()};
}

// libsecret keeps its connection to the store, and the session it opened there, for the life of the
// program: once the store has gone or restarted, every request would fail on that stale session. After a
// failure it is dropped, so that the next request connects afresh. Only when QtKeychain has loaded
// libsecret: with other stores there is nothing to drop.
void DimenticaConnessione()
{
    void* libreria = ::dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (libreria == nullptr)
        return;
    if (auto* disconnetti = reinterpret_cast<void (*)()>(::dlsym(libreria, "secret_service_disconnect")))
        disconnetti();
    ::dlclose(libreria);
}

// Starts the job and waits for its end, at most `attesa`. `fine` reads the job's outcome while the
// job is still alive: QtKeychain deletes it once it has finished.
Portachiavi::Esito Esegui(QKeychain::Job* job, std::chrono::milliseconds attesa,
                          const std::function<Portachiavi::Esito(QKeychain::Job*)>& fine)
{
    // Plain text in a QSettings is exactly what the store is there to avoid.
    job->setInsecureFallback(false);
    job->setAutoDelete(true);

    QEventLoop ciclo;
    std::optional<Portachiavi::Esito> esito;
    QObject::connect(job, &QKeychain::Job::finished, &ciclo, [&](QKeychain::Job* finito) {
        esito = fine(finito);
        ciclo.quit();
    });
    QTimer::singleShot(attesa, &ciclo, &QEventLoop::quit);
    job->start();
    // Clicks and keys wait: the window that asked must not be used again before the answer.
    ciclo.exec(QEventLoop::ExcludeUserInputEvents);
    if (esito) {
        if (esito->stato == Portachiavi::Stato::NonRaggiungibile)
            DimenticaConnessione();
        return *esito;
    }

    // Left running: the store may still answer (or ask the user for its password). Once it has,
    // the store is used again.
    ++s_inSospeso;
    QObject::connect(job, &QKeychain::Job::finished, job, [] { --s_inSospeso; });
    const qint64 secondi = qMax<qint64>(1, (attesa.count() + 999) / 1000);
    return NonRaggiungibile(u"Il portachiavi del desktop non ha risposto entro "_s + QString::number(secondi) +
                            (secondi == 1 ? u" secondo."_s : u" secondi."_s));
}

// Why a request cannot be made now, or an empty text.
QString Impedimento()
{
    const QCoreApplication* applicazione = QCoreApplication::instance();
    // QtKeychain answers through the event loop of the thread that started it.
    if (applicazione == nullptr || QThread::currentThread() != applicazione->thread())
        return u"Il portachiavi del desktop si usa solo dal ciclo degli eventi del programma."_s;
    if (s_inSospeso > 0)
        return u"Il portachiavi del desktop non ha ancora risposto a una richiesta precedente."_s;
    return QString();
}

// The store's own words are in its library's language: they go to the log, the user reads ours.
Portachiavi::Esito NonDisponibile(const QKeychain::Job* job)
{
    QString motivo = job->errorString().trimmed();
    if (motivo.isEmpty())
        motivo = u"errore "_s + QString::number(int(job->error()));
    return {Portachiavi::Stato::NonRaggiungibile, QString(), u"Il portachiavi del desktop non è disponibile."_s,
            motivo};
}

} // namespace

Portachiavi::Portachiavi(QString chiave, std::chrono::milliseconds attesa)
    : m_chiave(std::move(chiave)), m_attesa(attesa)
{}

QString Portachiavi::servizio()
{
    return u"Nembrola"_s;
}

Portachiavi::Esito Portachiavi::leggi() const
{
    if (const QString impedimento = Impedimento(); !impedimento.isEmpty())
        return NonRaggiungibile(impedimento);
    auto* job = new QKeychain::ReadPasswordJob(servizio());
    job->setKey(m_chiave);
    return Esegui(job, m_attesa, [](QKeychain::Job* finito) -> Esito {
        switch (finito->error()) {
        case QKeychain::NoError:
            return {Stato::Ok, static_cast<QKeychain::ReadPasswordJob*>(finito)->textData(), QString(), QString()};
        case QKeychain::EntryNotFound:
            return {Stato::Assente, QString(), QString(), QString()};
        default:
            return NonDisponibile(finito);
        }
    });
}

Portachiavi::Esito Portachiavi::scrivi(const QString& valore) const
{
    if (const QString impedimento = Impedimento(); !impedimento.isEmpty())
        return NonRaggiungibile(impedimento);
    auto* job = new QKeychain::WritePasswordJob(servizio());
    job->setKey(m_chiave);
    job->setTextData(valore);
    return Esegui(job, m_attesa, [&valore](QKeychain::Job* finito) -> Esito {
        if (finito->error() == QKeychain::NoError)
            return {Stato::Ok, QString(), QString(), QString()};
        Esito esito = NonDisponibile(finito);
        // The store's own text is not ours: make sure it cannot carry the secret further.
        if (!valore.isEmpty())
            esito.dettaglio.replace(valore, u"********"_s);
        return esito;
    });
}

Portachiavi::Esito Portachiavi::cancella() const
{
    if (const QString impedimento = Impedimento(); !impedimento.isEmpty())
        return NonRaggiungibile(impedimento);
    auto* job = new QKeychain::DeletePasswordJob(servizio());
    job->setKey(m_chiave);
    return Esegui(job, m_attesa, [](QKeychain::Job* finito) -> Esito {
        if (finito->error() == QKeychain::NoError || finito->error() == QKeychain::EntryNotFound)
            return {Stato::Ok, QString(), QString(), QString()};
        return NonDisponibile(finito);
    });
}
