/*
 * Sends the pending confirmations one after another through a single engine, turning its signals
 * into a blocking wait for each mail. The rows come from Iscrizioni::DaInviare, and SegnaInviata
 * takes out of that list those that must not be tried again.
 */
#include "mailbox/invioconferme.h"

#include "mailbox/iscrizioni.h"
#include "sending/qvmailstmp.h"
#include "store/connessione.h"

#include <QEventLoop>

using namespace Qt::StringLiterals;

// With three mails, one taken, one refused and one whose session failed, the result is 1 sent and
// 2 not sent, and just the third is offered again at the next run.
EsitoConferme InviaConferme(const QString& percorsoDatabase, const ImpostazioniPosta& posta, const QString& nomeLista,
                            const Orologio& orologio)
{
    EsitoConferme esito;
    Connessione connessione(percorsoDatabase);
    const std::vector<Iscrizioni::ConfermaDaInviare> daInviare = Iscrizioni::DaInviare(connessione, nomeLista);
    if (daInviare.empty())
        return esito;
    const std::unique_ptr<qvMailSTMP> gestito = CreaMotorePosta(orologio);
    qvMailSTMP& motore = *gestito;
    motore.setServer(posta.Server);
    motore.setMittente(posta.Mittente);
    motore.setUtente(posta.Utente);
    motore.setPassword(posta.Password);
    motore.setBcc(QString());
    for (const Iscrizioni::ConfermaDaInviare& conferma : daInviare) {
        // The same identifier goes to the engine and then to the database, so the row names the
        // mail that really left.
        const QString messageId = NuovoMessageId(posta.Mittente);
        motore.setDestinatario(conferma.email);
        motore.setOggetto(conferma.oggetto);
        motore.setTesto(conferma.testo);
        motore.setMessageId(messageId);
        // A new loop for each mail, which is also the context of both connections: when it is
        // destroyed they go too, and no handler is left pointing at this round's variables.
        QEventLoop attesa;
        bool presa = false, sessioneFallita = false;
        QObject::connect(&motore, &qvMailSTMP::MailInviata, &attesa, [&] {
            presa = true;
            attesa.quit();
        });
        QObject::connect(&motore, &qvMailSTMP::Errore, &attesa, [&](int, const QString& descrizione) {
            sessioneFallita = motore.erroreMail() == ErroreMail::Sessione;
            esito.errore = descrizione;
            attesa.quit();
        });
        motore.invia();
        attesa.exec();
        if (sessioneFallita) {
            ++esito.nonInviate;
            // Skips SegnaInviata, which is what keeps the row pending.
            continue;
        }
        Iscrizioni::SegnaInviata(connessione, conferma.codice, messageId);
        if (presa)
            ++esito.inviate;
        else
            ++esito.nonInviate;
    }
    return esito;
}

QString TestoConferme(const EsitoConferme& esito)
{
    QString testo = u"Conferme di iscrizione inviate: "_s + QString::number(esito.inviate) + u'.';
    if (esito.nonInviate > 0)
        testo += u" Non inviate: "_s + QString::number(esito.nonInviate) + u" ("_s + esito.errore + u")."_s;
    return testo;
}
