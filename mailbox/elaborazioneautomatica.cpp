#include "mailbox/elaborazioneautomatica.h"

#include "mailbox/cartellaimap.h"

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

bool ElaborazioneAutomatica::avvia(const ImpostazioniImap& imap, const QString& indirizzoLista)
{
    if (inCorso())
        return false;
    m_fermo = false;
    m_thread = std::thread([this, imap, indirizzoLista, percorso = m_percorsoDatabase, orologio = m_orologio] {
        RiepilogoPosta riepilogo;
        std::optional<Errore> errore;
        try {
            ClientImap client(imap);
            ElaborazionePosta elaborazione(percorso, indirizzoLista, orologio, false, RegolePosta::Lotto);
            OsservatorePosta osservatore;
            osservatore.annullata = [this] { return m_fermo.load(); };
            riepilogo = ElaboraCartellaImap(client, elaborazione, false, osservatore);
        } catch (const Errore& e) {
            errore = e;
        } catch (const std::exception& e) {
            errore = Errore(NumeroErrore::PostaInArrivo, QString::fromLocal8Bit(e.what()));
        }
        const QString testo = TestoElaborazioneAutomatica(riepilogo, errore ? &*errore : nullptr);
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
    if (errore)
        return inizio + u" non riuscita. Errore "_s + QString::number(errore->numero()) + u": "_s +
               errore->descrizione();
    // The log turns every ";" into a line break: the counts stay on one line with commas.
    return inizio + u": "_s + TestoRiepilogo(riepilogo).replace(u"; "_s, u", "_s);
}
