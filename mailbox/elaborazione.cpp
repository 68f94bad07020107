#include "mailbox/elaborazione.h"

#include "mailbox/classificazione.h"
#include "mailbox/lettura.h"

#include "store/rapportoinvii.h"
#include "store/registro.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;
using namespace PostaElaborata;

namespace {

// What to do for one address, on the transaction's connection.
Azione decidi(Connessione& c, const EsitoIndirizzo& e, std::optional<qint64> idInvio)
{
    if (e.tipo == Tipo::Rapporto || e.tipo == Tipo::RispostaAutomatica)
        return Azione::Nessuna;
    const std::optional<bool> abilitato = StatoIscritto(c, e.email);
    if (!abilitato)
        return Azione::NonIscritto;
    bool disabilita = false;
    switch (e.tipo) {
    case Tipo::Cancellazione:
        disabilita = true;
        break;
    case Tipo::RimbalzoPermanente:
        if (!e.stato.startsWith(RegolePosta::ClasseIndirizzoInesistente))
            return Azione::Registrato;
        disabilita = true;
        break;
    case Tipo::RimbalzoTemporaneo:
        disabilita = InviiConFallimentoTemporaneo(c, e.email, idInvio.value_or(-1)) + (idInvio ? 1 : 0) >=
                     RegolePosta::FallimentiTemporanei;
        if (!disabilita)
            return Azione::Contato;
        break;
    default:
        return Azione::Nessuna;
    }
    if (!*abilitato)
        return Azione::GiaDisabilitato;
    return Disabilita(c, e.email) > 0 ? Azione::Disabilitato : Azione::GiaDisabilitato;
}

} // namespace

QString ChiaveMail(const QString& messageId, const QByteArray& mail)
{
    if (!messageId.isEmpty())
        return messageId;
    return u"sha1:"_s + QString::fromLatin1(QCryptographicHash::hash(mail, QCryptographicHash::Sha1).toHex());
}

ElaborazionePosta::ElaborazionePosta(const QString& database, QString indirizzoLista, const Orologio& orologio,
                                     bool prova, int lotto)
    : m_connessione(database), m_indirizzoLista(std::move(indirizzoLista)), m_orologio(orologio), m_prova(prova),
      m_lotto(std::max(1, lotto))
{}

void ElaborazionePosta::conferma()
{
    // A trial makes the same decisions in the same transaction, and lets it roll back.
    if (m_transazione && !m_prova)
        m_transazione->conferma();
    m_transazione.reset();
    m_inSospeso = 0;
}

EsitoMail ElaborazionePosta::elabora(const QByteArray& mail)
{
    EsitoMail esito;
    const std::optional<MailLetta> letta = LeggiMail(mail);
    if (!letta) {
        esito.stato = EsitoMail::Stato::Illeggibile;
        return esito;
    }
    const Classificazione classe = Classifica(*letta, m_indirizzoLista);
    if (classe.genere == Genere::Altro)
        return esito;

    Riga base;
    base.chiave = ChiaveMail(letta->messageId, mail);
    base.elaborata = m_orologio.adesso();
    base.data = letta->data;
    base.mittente = letta->mittente;
    base.oggetto = letta->oggetto.left(200);

    if (!m_transazione)
        m_transazione.emplace(m_connessione);
    if (GiaElaborata(m_connessione, base.chiave)) {
        esito.stato = EsitoMail::Stato::GiaElaborata;
        return esito;
    }
    esito.stato = EsitoMail::Stato::Elaborata;
    // A report that quotes one of our e-mails belongs to its send; the others to the address's latest send.
    std::optional<qint64> invioCitato;
    if (classe.genere == Genere::Rimbalzo)
        for (qsizetype i = 0; i < letta->citati.size() && !invioCitato; ++i)
            invioCitato = RegistroInvii::InvioDellaMail(m_connessione, letta->citati.at(i));
    if (classe.indirizzi.empty()) {
        Riga r = base;
        r.azione = Azione::SenzaDestinatario;
        esito.righe.push_back(r);
    }
    for (const EsitoIndirizzo& e : classe.indirizzi) {
        const bool doppio = std::any_of(esito.righe.cbegin(), esito.righe.cend(), [&e](const Riga& r) {
            return r.email.compare(e.email, Qt::CaseInsensitive) == 0;
        });
        if (doppio)
            continue;
        Riga r = base;
        r.tipo = e.tipo;
        r.email = e.email;
        r.stato = e.stato;
        if (e.tipo == Tipo::RimbalzoPermanente || e.tipo == Tipo::RimbalzoTemporaneo)
            r.idInvio = invioCitato ? invioCitato : UltimoInvio(m_connessione, e.email);
        CompletaInvio(m_connessione, r);
        r.azione = decidi(m_connessione, e, r.idInvio);
        esito.righe.push_back(r);
    }
    for (const Riga& r : esito.righe)
        Aggiungi(m_connessione, r);
    if (++m_inSospeso >= m_lotto)
        conferma();
    return esito;
}

void RiepilogoPosta::aggiungi(EsitoMail::Stato stato)
{
    ++lette;
    switch (stato) {
    case EsitoMail::Stato::Elaborata:
        ++elaborate;
        break;
    case EsitoMail::Stato::GiaElaborata:
        ++giaElaborate;
        break;
    case EsitoMail::Stato::NonPertinente:
        ++nonPertinenti;
        break;
    case EsitoMail::Stato::Illeggibile:
        ++illeggibili;
        break;
    }
}

QString TestoRiepilogo(const RiepilogoPosta& r)
{
    QString testo = u"Messaggi letti: "_s + QString::number(r.lette) + u"; elaborati: "_s +
                    QString::number(r.elaborate) + u"; già elaborati: "_s + QString::number(r.giaElaborate) +
                    u"; lasciati com'erano: "_s + QString::number(r.nonPertinenti + r.illeggibili);
    if (r.illeggibili > 0)
        testo += u" (illeggibili: "_s + QString::number(r.illeggibili) + u')';
    return testo + u'.';
}

QStringList IntestazioneDecisioni()
{
    return {u"Data"_s, u"Mittente"_s, u"Tipo"_s, u"Indirizzo"_s, u"Azione"_s, u"Invio"_s};
}

QStringList CelleDecisione(const Riga& riga)
{
    QString azione = TestoAzione(riga.azione);
    if (!riga.stato.isEmpty())
        azione += u" ("_s + riga.stato + u')';
    if (riga.annullata)
        azione += u", annullato"_s;
    // The send as the delivery record's window shows it: its message and when it started.
    const QString invio = riga.inizioInvio.isValid() ? RegistroInvii::TestoOggetto(riga.oggettoInvio) + u" ("_s +
                                                           RegistroInvii::TestoOra(riga.inizioInvio) + u')'
                                                     : QString();
    return {RegistroInvii::TestoOra(riga.data.isValid() ? riga.data : riga.elaborata),
            riga.mittente,
            TestoTipo(riga.tipo),
            riga.email,
            azione,
            invio};
}

QString TestoIlleggibile(const QString& dove)
{
    return u"Il messaggio "_s + dove + u" non è leggibile come email: lasciato com'è."_s;
}
