#include "mailbox/elaborazioneautomatica.h"

using namespace Qt::StringLiterals;

ElaborazioneAutomatica::ElaborazioneAutomatica(QString percorsoDatabase, Orologio orologio, QObject* parent)
    : QObject(parent), m_percorsoDatabase(std::move(percorsoDatabase)), m_orologio(std::move(orologio))
{}

ElaborazioneAutomatica::~ElaborazioneAutomatica()
{
    m_fermo = true;
    if (m_thread.joinable())
        m_thread.join();
}

bool ElaborazioneAutomatica::avvia(const PostaInArrivo& posta)
{
    if (inCorso())
        return false;
    m_fermo = false;
    m_thread = std::thread([this, posta, percorso = m_percorsoDatabase, orologio = m_orologio] {
        // Closing the program stops the run at once, even in the middle of a message: it stays unread.
        OsservatorePosta osservatore;
        osservatore.annullata = [this] { return m_fermo.load(); };
        EsitoPostaInArrivo esito;
        try {
            esito = ElaboraPostaInArrivo(posta, percorso, orologio, osservatore);
        } catch (const std::exception& e) {
            esito.errore = Errore(NumeroErrore::PostaInArrivo, QString::fromLocal8Bit(e.what()));
        }
        // What was committed before an error stays: the list may have changed all the same.
        const RiepilogoPosta riepilogo = esito.riepilogo.value_or(RiepilogoPosta());
        const QString testo = TestoElaborazioneAutomatica(riepilogo, esito.errore ? &*esito.errore : nullptr);
        const bool modificati = riepilogo.elaborate > 0;
        // Queued to this object: dropped if it goes first, and its destructor has joined the thread then.
        QMetaObject::invokeMethod(
            this,
            [this, testo, modificati] {
                m_thread.join();
                Q_EMIT finita(testo, modificati);
            },
            Qt::QueuedConnection);
    });
    return true;
}

QString TestoElaborazioneAutomatica(const RiepilogoPosta& riepilogo, const Errore* errore)
{
    const QString inizio = u"Elaborazione automatica della posta in arrivo"_s;
    // The log turns every ";" into a line break: the counts, and a server's words, stay on one line with commas.
    if (errore)
        return inizio + u" non riuscita. Errore "_s + QString::number(errore->numero()) + u": "_s +
               QString(errore->descrizione()).replace(u';', u',');
    return inizio + u": "_s + TestoRiepilogo(riepilogo).replace(u"; "_s, u", "_s);
}
