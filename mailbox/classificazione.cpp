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

// The part of a bounce's text before the copy of the original mail, which holds the list's own addresses.
QString diagnosi(const QString& testo)
{
    static const QRegularExpression inizioCopia(
        u"^(-+ ?(original message|this is a copy|below this line)|------ This is a copy|Received: |"
        u"Return-Path: )"_s,
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = inizioCopia.match(testo);
    return m.hasMatch() ? testo.left(m.capturedStart()) : testo;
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

Classificazione Classifica(const MailLetta& mail, const QString& indirizzoLista)
{
    Classificazione c;
    if (mail.rapportoConsegna) {
        c.genere = Genere::Rimbalzo;
        for (const CampiRapporto& r : mail.rapporto)
            c.indirizzi.push_back({r.destinatario, TipoDaRapporto(r.azione, r.stato), r.stato});
        return c;
    }
    if (sembraRimbalzo(mail)) {
        const QString parte = diagnosi(mail.testo);
        const QString stato = StatoDaTesto(parte);
        if (!stato.isEmpty()) {
            c.genere = Genere::Rimbalzo;
            const Tipo tipo = TipoDaRapporto(u"failed"_s, stato);
            for (const QString& email : indirizziNelTesto(parte))
                if (email.compare(indirizzoLista, Qt::CaseInsensitive) != 0 &&
                    email.compare(mail.mittente, Qt::CaseInsensitive) != 0)
                    c.indirizzi.push_back({email, tipo, stato});
            return c;
        }
    }
    if (mail.automatica || oggettoAutomatico(mail.oggetto)) {
        c.genere = Genere::RispostaAutomatica;
        c.indirizzi.push_back({mail.mittente, Tipo::RispostaAutomatica, {}});
        return c;
    }
    if (perLaLista(mail, indirizzoLista) && !mail.mittente.isEmpty() &&
        (RichiestaCancellazione(mail.oggetto) || RichiestaCancellazione(primaRiga(mail.testo)))) {
        c.genere = Genere::Cancellazione;
        c.indirizzi.push_back({mail.mittente, Tipo::Cancellazione, {}});
    }
    return c;
}
