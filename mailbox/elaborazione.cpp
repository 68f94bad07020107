#include "mailbox/elaborazione.h"

#include "mailbox/classificazione.h"
#include "mailbox/lettura.h"

#include "store/invii/rapportoinvii.h"
#include "store/invii/registro.h"
#include "store/tokenuscita.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;
using namespace PostaElaborata;

namespace {

// The cause the consent record gives for a subscriber this mail disables.
Consensi::Causa causaDisabilitazione(Tipo tipo, const QString& chiave)
{
    switch (tipo) {
    case Tipo::Cancellazione:
        return Consensi::RichiestaDiCancellazione(chiave);
    case Tipo::SegnalazioneSpam:
        return Consensi::SegnalazioneSpam(chiave);
    default:
        return Consensi::Rimbalzo(chiave);
    }
}

// What to do for one address, on the transaction's connection. `collegato`: the address was a recipient of the
// send a bounce belongs to. `chiave`: the mail's Message-ID, or the digest of a mail without one.
Azione azione(Connessione& c, const EsitoIndirizzo& e, const QString& email, std::optional<qint64> idInvio,
              bool collegato, const QString& chiave)
{
    if (e.tipo == Tipo::Rapporto || e.tipo == Tipo::RispostaAutomatica)
        return Azione::Nessuna;
    const std::optional<bool> abilitato = StatoIscritto(c, email);
    if (!abilitato)
        return Azione::NonIscritto;
    bool disabilita = false;
    switch (e.tipo) {
    case Tipo::Cancellazione:
        if (!e.stato.isEmpty())
            return Azione::NonAutenticato;
        if (!e.nominato.isEmpty())
            return Azione::AltroIndirizzo;
        disabilita = true;
        break;
    case Tipo::SegnalazioneSpam:
        if (!collegato)
            return Azione::NonCollegato;
        disabilita = true;
        break;
    case Tipo::RimbalzoPermanente:
        if (!collegato)
            return Azione::NonCollegato;
        if (!e.stato.startsWith(RegolePosta::ClasseIndirizzoInesistente))
            return Azione::Registrato;
        disabilita = true;
        break;
    case Tipo::RimbalzoTemporaneo:
        if (!collegato)
            return Azione::NonCollegato;
        disabilita = InviiConFallimentoTemporaneo(c, email, idInvio.value_or(-1)) + (idInvio ? 1 : 0) >=
                     RegolePosta::FallimentiTemporanei;
        if (!disabilita)
            return Azione::Contato;
        break;
    default:
        return Azione::Nessuna;
    }
    if (!*abilitato)
        return Azione::GiaDisabilitato;
    return Disabilita(c, email, causaDisabilitazione(e.tipo, chiave)) > 0 ? Azione::Disabilitato
                                                                          : Azione::GiaDisabilitato;
}

// The address a report's decision is about, in the form the list holds it: its Final-Recipient, else that address
// with its domain in the other form (ACE or Unicode), else the Original-Recipient a forward rewrote (in either
// form); the address as written when none is a subscriber.
QString indirizzoDelRapporto(Connessione& c, const EsitoIndirizzo& e)
{
    for (const QString& a :
         {e.email, AltraFormaDelDominio(e.email), e.alternativo, AltraFormaDelDominio(e.alternativo)})
        if (!a.isEmpty() && StatoIscritto(c, a))
            return a;
    return e.email;
}

// The addresses of a report about an e-mail that went to `destinatario` alone: that address, with the outcome the
// report gives it, or the report's first outcome when the report names others (a forward, an alias, a provider's
// wording); a complaint that names nobody names it.
std::vector<EsitoIndirizzo> unicoDestinatario(const std::vector<EsitoIndirizzo>& indirizzi, const QString& destinatario,
                                              Genere genere)
{
    for (const EsitoIndirizzo& e : indirizzi)
        if (e.email.compare(destinatario, Qt::CaseInsensitive) == 0 ||
            e.alternativo.compare(destinatario, Qt::CaseInsensitive) == 0)
            return {{destinatario, e.tipo, e.stato, {}, {}}};
    if (!indirizzi.empty())
        return {{destinatario, indirizzi.front().tipo, indirizzi.front().stato, {}, {}}};
    if (genere == Genere::Segnalazione)
        return {{destinatario, Tipo::SegnalazioneSpam, {}, {}, {}}};
    return {};
}

bool legataAUnInvio(Tipo tipo)
{
    return tipo == Tipo::RimbalzoPermanente || tipo == Tipo::RimbalzoTemporaneo || tipo == Tipo::SegnalazioneSpam;
}

} // namespace

QString ChiaveMail(const QString& messageId, const QByteArray& mail)
{
    if (!messageId.isEmpty())
        return messageId;
    return u"sha1:"_s + QString::fromLatin1(QCryptographicHash::hash(mail, QCryptographicHash::Sha1).toHex());
}

ElaborazionePosta::ElaborazionePosta(const QString& database, ContestoLista lista, const Orologio& orologio, bool prova,
                                     std::function<void(const EsitoMail&)> registrata, int lotto)
    : m_connessione(database), m_lista(std::move(lista)), m_orologio(orologio), m_prova(prova),
      m_registrata(std::move(registrata)), m_lotto(std::max(1, lotto))
{}

void ElaborazionePosta::conferma()
{
    // A trial makes the same decisions in the same transaction, and lets it roll back.
    if (m_transazione && !m_prova)
        m_transazione->conferma();
    m_transazione.reset();
    for (const EsitoMail& esito : std::exchange(m_inSospeso, {})) {
        m_riepilogo.aggiungi(esito.stato);
        if (m_registrata)
            m_registrata(esito);
    }
}

std::vector<qint64> ElaborazionePosta::daArchiviare(const QString& casella, qint64 validita)
{
    if (m_prova)
        return {};
    return DaArchiviare(m_connessione, casella, validita);
}

void ElaborazionePosta::archiviati(const QString& casella, qint64 validita, const std::vector<qint64>& uid)
{
    if (!m_prova)
        Archiviati(m_connessione, casella, validita, uid);
}

EsitoMail ElaborazionePosta::elabora(const QByteArray& mail, const QString& dove,
                                     const std::optional<PostaElaborata::PostoImap>& posto)
{
    EsitoMail esito;
    esito.dove = dove;
    try {
        decidi(esito, mail, posto);
    } catch (...) {
        // Part of this mail may be written in the transaction: the whole batch goes, none of it shown yet.
        m_transazione.reset();
        m_inSospeso.clear();
        throw;
    }
    m_inSospeso.push_back(esito);
    return esito;
}

void ElaborazionePosta::decidi(EsitoMail& esito, const QByteArray& mail,
                               const std::optional<PostaElaborata::PostoImap>& posto)
{
    const std::optional<MailLetta> letta = LeggiMail(mail);
    if (!letta) {
        esito.stato = EsitoMail::Stato::Illeggibile;
        return;
    }
    const Classificazione classe = Classifica(*letta, m_lista);
    if (classe.genere == Genere::Altro)
        return;

    Riga base;
    base.chiave = ChiaveMail(letta->messageId, mail);
    base.elaborata = m_orologio.adesso();
    base.data = letta->data;
    base.mittente = letta->mittente;
    base.oggetto = letta->oggetto.left(200);

    if (!m_transazione)
        m_transazione.emplace(m_connessione);
    if (posto && !m_prova)
        SegnaDaArchiviare(m_connessione, *posto);
    if (GiaElaborata(m_connessione, base.chiave)) {
        esito.stato = EsitoMail::Stato::GiaElaborata;
        return;
    }
    esito.stato = EsitoMail::Stato::Elaborata;
    // A report that quotes one of our e-mails belongs to its send and group; the others to the latest recent send
    // of the address. Only a recipient of that send is acted on.
    std::optional<RegistroInvii::MailInviata> citata;
    if (classe.genere == Genere::Rimbalzo || classe.genere == Genere::Segnalazione)
        for (qsizetype i = 0; i < letta->citati.size() && !citata; ++i)
            citata = RegistroInvii::InvioDellaMail(m_connessione, letta->citati.at(i));
    std::vector<EsitoIndirizzo> indirizzi = classe.indirizzi;
    // A report quoting a personal e-mail is about its one recipient, whatever addresses its text names; a complaint
    // that hides its recipient names the one recipient of the e-mail it quotes, and an e-mail that went to more
    // names nobody.
    if (citata && (classe.genere == Genere::Segnalazione || classe.genere == Genere::Rimbalzo) &&
        (citata->personale || (classe.genere == Genere::Segnalazione && indirizzi.empty()))) {
        const QStringList gruppo = DestinatariDelGruppo(m_connessione, citata->idInvio, citata->gruppo, 2);
        if (gruppo.size() == 1)
            indirizzi = unicoDestinatario(indirizzi, gruppo.front(), classe.genere);
    }
    // A request with a leave token acts on the subscriber the token names, or is held for review.
    std::optional<TokenUscita::Titolare> titolare;
    if (classe.tokenUscita) {
        titolare = TokenUscita::Verifica(m_connessione, *classe.tokenUscita);
        if (titolare)
            indirizzi = {{titolare->email, Tipo::Cancellazione, {}, {}, {}}};
    }
    const QDateTime recenti = m_orologio.adesso().addDays(-RegistroInvii::GiorniMailInviate);
    if (indirizzi.empty()) {
        Riga r = base;
        r.azione = Azione::SenzaDestinatario;
        esito.righe.push_back(r);
    }
    for (const EsitoIndirizzo& e : indirizzi) {
        const QString email = indirizzoDelRapporto(m_connessione, e);
        const bool doppio = std::any_of(esito.righe.cbegin(), esito.righe.cend(), [&email](const Riga& r) {
            return r.email.compare(email, Qt::CaseInsensitive) == 0;
        });
        if (doppio)
            continue;
        Riga r = base;
        r.tipo = e.tipo;
        r.email = email;
        r.stato = e.stato.isEmpty() ? e.nominato : e.stato;
        bool collegato = true;
        if (legataAUnInvio(e.tipo)) {
            r.idInvio =
                citata ? std::optional<qint64>(citata->idInvio) : UltimoInvioRecente(m_connessione, email, recenti);
            collegato = citata ? DestinatarioDellInvio(m_connessione, email, citata->idInvio, citata->gruppo)
                               : r.idInvio.has_value();
        }
        CompletaInvio(m_connessione, r);
        if (e.tipo == Tipo::Iscrizione)
            r.azione = Iscrizioni::Richiesta(m_connessione, email, classe.nome, base.chiave, m_orologio.adesso(),
                                             m_lista.iscrizioni);
        else if (e.tipo == Tipo::Conferma)
            r.azione = Iscrizioni::Conferma(m_connessione, email, classe.codice, base.chiave, m_orologio.adesso());
        else if (classe.tokenUscita && !titolare)
            r.azione = Azione::TokenNonValido;
        else
            r.azione = azione(m_connessione, e, email, r.idInvio, collegato, base.chiave);
        esito.righe.push_back(r);
    }
    for (const Riga& r : esito.righe)
        Aggiungi(m_connessione, r);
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
