#include "mailbox/classificazione.h"

#include <QRegularExpression>

#include <array>

using namespace Qt::StringLiterals;
using PostaElaborata::Tipo;

namespace {

// What servers that write no report put in the body, and the status it stands for. Lower case.
struct Modello
{
    const char* testo;
    const char* stato;
};
constexpr std::array Modelli{
    Modello{"user unknown", "5.1.1"},
    Modello{"unknown user", "5.1.1"},
    Modello{"no such user", "5.1.1"},
    Modello{"mailbox unavailable", "5.1.1"},
    Modello{"mailbox not found", "5.1.1"},
    Modello{"no mailbox here by that name", "5.1.1"},
    Modello{"recipient address rejected", "5.1.1"},
    Modello{"does not exist", "5.1.1"},
    Modello{"utente sconosciuto", "5.1.1"},
    Modello{"host or domain name not found", "5.1.2"},
    Modello{"domain not found", "5.1.2"},
    Modello{"mailbox full", "4.2.2"},
    Modello{"quota exceeded", "4.2.2"},
    Modello{"over quota", "4.2.2"},
    Modello{"casella piena", "4.2.2"},
};

// The senders and subjects of the servers' bounces, for a mail with no report part.
bool sembraRimbalzo(const MailLetta& mail)
{
    static const QRegularExpression mittente(u"^(mailer-daemon|postmaster|mail-daemon)@"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression oggetto(
        u"undeliver|delivery (status|failure|has failed)|returned mail|failure notice|mail delivery|"
        u"non recapitabile|mancato recapito"_s,
        QRegularExpression::CaseInsensitiveOption);
    return mittente.match(mail.mittente).hasMatch() || oggetto.match(mail.oggetto).hasMatch();
}

// The line that introduces a copy of the original, once its dashes, stars and colons are off: "----- Original
// message follows -----", "Original message headers:", "------ This is a copy of the message, including all the
// headers. ------", "--- Below this line is a copy of the message.", "Copia del messaggio originale"...
bool separatore(QStringView riga)
{
    static const QRegularExpression decorazione(u"^[\\s\\-=_*#~<>|:.\\[\\]]+|[\\s\\-=_*#~<>|:.\\[\\]]+$"_s);
    static const QRegularExpression frasi(
        u"^(?:(?:this is a )?copy of (?:the |your )?(?:original )?message\\b.*|"
        u"below this line is a copy of the message\\b.*|"
        u"(?:the )?original message(?: headers?| follows| text| below| is (?:attached|below|following))?|"
        u"(?:returned|undelivered|unsent|rejected|forwarded) message(?: headers?)?(?: follows| below| text)?|"
        u"(?:original |message )?headers? (?:of the original message )?(?:follows?|below)|"
        u"headers of the original message|"
        u"(?:inizio (?:del )?)?(?:copia del )?messaggio originale(?: segue| di seguito)?|"
        u"copia del messaggio(?: originale)?(?: segue| di seguito)?|"
        u"(?:intestazioni|testo) del messaggio originale|"
        u"(?:il )?messaggio originale (?:è |e )?(?:allegato|riportato|di seguito|qui sotto)|"
        u"messaggio inoltrato)$"_s,
        QRegularExpression::CaseInsensitiveOption);
    if (riga.size() > 120)
        return false;
    QString nucleo = riga.toString();
    nucleo.remove(decorazione);
    return !nucleo.isEmpty() && frasi.match(nucleo).hasMatch();
}

// The name of a header line, in lower case, once any quoting of the line (">", blanks) is off; empty for a line
// that is no header.
QString nomeIntestazione(QStringView riga)
{
    static const QRegularExpression intestazione(u"^[\\s>]*([A-Za-z][A-Za-z0-9-]{0,40}):(?:\\s|$)"_s);
    const QRegularExpressionMatch m = intestazione.match(riga);
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

// The headers that, two of them together, make the start of a copy of a mail: in English and as Italian mail
// programs write them in a forward.
bool intestazioneDiMail(const QString& nome)
{
    static const QString nomi =
        u" from to cc reply-to subject date message-id return-path received sender mime-version "
        u"content-type list-unsubscribe da a oggetto data inviato sent "_s;
    return !nome.isEmpty() && nomi.contains(u' ' + nome + u' ');
}

// Whether the original's headers start at line `i`: a run of header lines (and their continuations) holding two
// different headers of a mail.
bool inizioIntestazioni(const QList<QStringView>& righe, qsizetype i)
{
    const QString primo = nomeIntestazione(righe.at(i));
    if (!intestazioneDiMail(primo))
        return false;
    // Received and Return-Path at the start of a line are always the top of a mail.
    if ((primo == u"received"_s || primo == u"return-path"_s) && !righe.at(i).startsWith(u' ') &&
        !righe.at(i).startsWith(u'>'))
        return true;
    QStringList trovati{primo};
    for (qsizetype j = i + 1; j < righe.size() && j < i + 50; ++j) {
        QStringView riga = righe.at(j);
        while (riga.startsWith(u'>'))
            riga = riga.sliced(1);
        if (riga.trimmed().isEmpty())
            break;
        const QString nome = nomeIntestazione(riga);
        if (nome.isEmpty()) {
            if (riga.startsWith(u' ') || riga.startsWith(u'\t'))
                continue; // the continuation of the header above
            break;
        }
        if (intestazioneDiMail(nome) && !trovati.contains(nome))
            trovati << nome;
        if (trovati.size() >= 2)
            return true;
    }
    return false;
}

QStringList indirizziNelTesto(const QString& testo)
{
    static const QRegularExpression indirizzo(u"[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+"_s);
    QStringList uscita;
    for (const QRegularExpressionMatch& m : indirizzo.globalMatch(testo)) {
        const QString a = m.captured(0).toLower();
        if (!uscita.contains(a))
            uscita << a;
    }
    return uscita;
}

// Out-of-office replies from programs that set none of the headers.
bool oggettoAutomatico(const QString& oggetto)
{
    static const QRegularExpression automatico(
        u"^\\s*(auto(matic)? ?(reply|response)|out of (the )?office|risposta automatica|fuori sede|"
        u"assente dall'ufficio|auto:)"_s,
        QRegularExpression::CaseInsensitiveOption);
    return automatico.match(oggetto).hasMatch();
}

// A domain and the domain of a result are the same sender's when one is the other or under it.
bool allineati(const QString& a, const QString& b)
{
    return a == b || a.endsWith(u'.' + b) || b.endsWith(u'.' + a);
}

// The text without its comments in parentheses (which may nest), as RFC 5322 allows them anywhere.
QString senzaCommenti(const QString& testo)
{
    QString uscita;
    int livello = 0;
    bool virgolette = false;
    for (const QChar c : testo) {
        if (c == u'"' && livello == 0)
            virgolette = !virgolette;
        if (!virgolette && c == u'(') {
            ++livello;
            continue;
        }
        if (!virgolette && c == u')' && livello > 0) {
            --livello;
            continue;
        }
        if (livello == 0)
            uscita += c;
    }
    return uscita;
}

bool perLaLista(const MailLetta& mail, const QString& indirizzoLista)
{
    if (indirizzoLista.isEmpty())
        return true;
    for (const QString& d : mail.destinatari)
        if (d.compare(indirizzoLista, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString primaRiga(const QString& testo)
{
    for (const QString& riga : testo.split(u'\n'))
        if (!riga.trimmed().isEmpty())
            return riga;
    return {};
}

} // namespace

Tipo TipoDaRapporto(const QString& azione, const QString& stato)
{
    if (azione == u"failed"_s && !stato.startsWith(u'4'))
        return Tipo::RimbalzoPermanente;
    if (azione == u"delayed"_s || (azione == u"failed"_s && stato.startsWith(u'4')))
        return Tipo::RimbalzoTemporaneo;
    return Tipo::Rapporto;
}

QString TestoPrimaDellOriginale(const QString& testo)
{
    const QList<QStringView> righe = QStringView(testo).split(u'\n');
    for (qsizetype i = 0; i < righe.size(); ++i) {
        QStringView riga = righe.at(i);
        if (riga.endsWith(u'\r'))
            riga.chop(1);
        if (separatore(riga) || inizioIntestazioni(righe, i))
            return testo.left(righe.at(i).data() - testo.data());
    }
    return testo;
}

QString VerdettoAutenticazione(const QStringList& risultati, const QString& serverFidato, const QString& dominio)
{
    if (serverFidato.trimmed().isEmpty() || dominio.isEmpty())
        return {};
    const QString mittente = dominio.toLower();
    bool dmarcFallito = false;
    bool dmarcRiuscito = false;
    bool spfFallito = false;
    bool spfRiuscito = false;
    bool dkimFallito = false;
    bool dkimRiuscito = false;
    for (const QString& valore : risultati) {
        const QStringList parti = senzaCommenti(valore).split(u';');
        QString server = parti.value(0).simplified().section(u' ', 0, 0);
        server.remove(u'"');
        if (server.compare(serverFidato.trimmed(), Qt::CaseInsensitive) != 0)
            continue;
        for (qsizetype i = 1; i < parti.size(); ++i) {
            // "dkim=fail header.d=esempio.it header.s=s1": the method and its result, then the properties.
            const QStringList parole = parti.at(i).simplified().toLower().split(u' ', Qt::SkipEmptyParts);
            if (parole.isEmpty())
                continue;
            const QString metodo = parole.first().section(u'=', 0, 0).section(u'/', 0, 0);
            const QString esito = parole.first().section(u'=', 1);
            QString dominioRisultato;
            for (qsizetype p = 1; p < parole.size(); ++p) {
                const QString chiave = parole.at(p).section(u'=', 0, 0);
                QString v = parole.at(p).section(u'=', 1);
                v.remove(u'"');
                v = v.section(u'@', -1);
                if ((metodo == u"dmarc"_s && chiave == u"header.from"_s) ||
                    (metodo == u"spf"_s && chiave == u"smtp.mailfrom"_s) ||
                    (metodo == u"dkim"_s && (chiave == u"header.d"_s || chiave == u"header.i"_s)))
                    dominioRisultato = v;
            }
            if (!dominioRisultato.isEmpty() && !allineati(dominioRisultato, mittente))
                continue;
            const bool fallito = esito == u"fail"_s;
            const bool riuscito = esito == u"pass"_s;
            if (metodo == u"dmarc"_s) {
                dmarcFallito = dmarcFallito || fallito;
                dmarcRiuscito = dmarcRiuscito || riuscito;
            } else if (metodo == u"spf"_s) {
                spfFallito = spfFallito || fallito;
                spfRiuscito = spfRiuscito || riuscito;
            } else if (metodo == u"dkim"_s) {
                dkimFallito = dkimFallito || fallito;
                dkimRiuscito = dkimRiuscito || riuscito;
            }
        }
    }
    if (dmarcFallito)
        return u"dmarc=fail"_s;
    if (!dmarcRiuscito && spfFallito && !spfRiuscito && dkimFallito && !dkimRiuscito)
        return u"spf=fail, dkim=fail"_s;
    return {};
}

QString StatoDaTesto(const QString& testo)
{
    // Not inside a longer dotted number, such as a program's version.
    static const QRegularExpression codice(u"(?<![\\d.])[45]\\.\\d{1,3}\\.\\d{1,3}(?!\\.?\\d)"_s);
    if (const QRegularExpressionMatch m = codice.match(testo); m.hasMatch())
        return m.captured(0);
    const QString minuscolo = testo.toLower();
    for (const Modello& modello : Modelli)
        if (minuscolo.contains(QLatin1StringView(modello.testo)))
            return QString::fromLatin1(modello.stato);
    return {};
}

bool RichiestaCancellazione(const QString& riga)
{
    // The words alone, after the prefixes of replies and forwards, and with any punctuation around them.
    static const QRegularExpression richiesta(
        u"^\\s*((re|r|fwd?|i|aw|sv)\\s*:\\s*)*[\\[(\"']*\\s*(unsubscribe|cancellami|cancellazione|disiscrivi|"
        u"disiscrivimi)\\s*[\\])\"'.!]*\\s*$"_s,
        QRegularExpression::CaseInsensitiveOption);
    return richiesta.match(riga).hasMatch();
}

Classificazione Classifica(const MailLetta& mail, const ContestoLista& lista)
{
    const QString& indirizzoLista = lista.indirizzo;
    Classificazione c;
    if (mail.rapportoConsegna) {
        c.genere = Genere::Rimbalzo;
        for (const CampiRapporto& r : mail.rapporto)
            c.indirizzi.push_back({r.destinatario, TipoDaRapporto(r.azione, r.stato), r.stato, r.originale});
        return c;
    }
    if (sembraRimbalzo(mail)) {
        const QString parte = TestoPrimaDellOriginale(mail.testo);
        const QString stato = StatoDaTesto(parte);
        if (!stato.isEmpty()) {
            c.genere = Genere::Rimbalzo;
            const Tipo tipo = TipoDaRapporto(u"failed"_s, stato);
            for (const QString& email : indirizziNelTesto(parte))
                if (email.compare(indirizzoLista, Qt::CaseInsensitive) != 0 &&
                    email.compare(mail.mittente, Qt::CaseInsensitive) != 0)
                    c.indirizzi.push_back({email, tipo, stato, {}});
            return c;
        }
    }
    if (mail.automatica || oggettoAutomatico(mail.oggetto)) {
        c.genere = Genere::RispostaAutomatica;
        c.indirizzi.push_back({mail.mittente, Tipo::RispostaAutomatica, {}, {}});
        return c;
    }
    if (perLaLista(mail, indirizzoLista) && !mail.mittente.isEmpty() &&
        (RichiestaCancellazione(mail.oggetto) || RichiestaCancellazione(primaRiga(mail.testo)))) {
        c.genere = Genere::Cancellazione;
        c.indirizzi.push_back(
            {mail.mittente,
             Tipo::Cancellazione,
             VerdettoAutenticazione(mail.autenticazioni, lista.serverAutenticazione, mail.mittente.section(u'@', -1)),
             {}});
    }
    return c;
}
