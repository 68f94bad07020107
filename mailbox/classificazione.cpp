#include "mailbox/classificazione.h"

#include "mailbox/iscrizioni.h"
#include "store/tokenuscita.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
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
    Modello{"benutzer unbekannt", "5.1.1"},
    Modello{"empfänger unbekannt", "5.1.1"},
    Modello{"unbekannter empfänger", "5.1.1"},
    Modello{"usuario desconocido", "5.1.1"},
    Modello{"destinatario desconocido", "5.1.1"},
    Modello{"utilisateur inconnu", "5.1.1"},
    Modello{"destinataire inconnu", "5.1.1"},
    Modello{"adresse inconnue", "5.1.1"},
    Modello{"usuário desconhecido", "5.1.1"},
    Modello{"destinatário desconhecido", "5.1.1"},
    Modello{"onbekende gebruiker", "5.1.1"},
    Modello{"host or domain name not found", "5.1.2"},
    Modello{"domain not found", "5.1.2"},
    Modello{"mailbox full", "4.2.2"},
    Modello{"quota exceeded", "4.2.2"},
    Modello{"over quota", "4.2.2"},
    Modello{"casella piena", "4.2.2"},
    Modello{"postfach voll", "4.2.2"},
    Modello{"buzón lleno", "4.2.2"},
    Modello{"boîte pleine", "4.2.2"},
};

// The senders and subjects of the servers' bounces, for a mail with no report part.
bool sembraRimbalzo(const MailLetta& mail)
{
    static const QRegularExpression mittente(u"^(mailer-daemon|postmaster|mail-daemon)@"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression oggetto(
        u"undeliver|delivery (status|failure|has failed)|returned mail|failure notice|mail delivery|delayed mail|"
        u"non recapitabile|mancato recapito|unzustellbar|nicht zustellbar|no entregad|no se pudo entregar|"
        u"non remis|non distribu|échec de (la )?remise|não entregue|falha na entrega|onbestelbaar|niet afgeleverd"_s,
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
        u"messaggio inoltrato|"
        u"(?:ursprüngliche|original) ?nachricht(?: folgt)?|originalnachricht(?: folgt)?|weitergeleitete nachricht|"
        u"(?:dies ist eine )?kopie (?:der|ihrer) (?:ursprünglichen )?nachricht\\b.*|"
        u"kopfzeilen der (?:ursprünglichen|originalen) nachricht|"
        u"(?:copia del |este es el )?mensaje original(?: sigue| a continuación| adjunto)?|mensaje reenviado|"
        u"(?:encabezados|cabeceras) del mensaje original|"
        u"message (?:d'origine|original)(?: ci-dessous| suit)?|message transféré|"
        u"(?:copie|en-têtes) du message (?:d'origine|original)|"
        u"(?:cópia da )?mensagem original(?: abaixo| segue)?|mensagem encaminhada|cabeçalhos da mensagem original|"
        u"oorspronkelijk bericht|origineel bericht|doorgestuurd bericht|"
        u"kopie van het (?:oorspronkelijke|originele) bericht)$"_s,
        QRegularExpression::CaseInsensitiveOption);
    if (riga.size() > 120)
        return false;
    QString nucleo = riga.toString();
    nucleo.remove(decorazione);
    return !nucleo.isEmpty() && frasi.match(nucleo).hasMatch();
}

// The fields of a report's own text, in its words or a delivery-status copied into it: they name the failed
// address and its reason, never the original's headers.
bool campoDelRapporto(const QString& nome)
{
    static const QString nomi =
        u" reporting-mta final-recipient original-recipient action status diagnostic-code remote-mta arrival-date "
        u"last-attempt-date will-retry-until x-actual-recipient x-postfix-queue-id x-postfix-sender "
        u"received-from-mta recipient recipients reason error empfänger grund fehler destinataire destinataires "
        u"raison erreur destinatario destinatarios destinatari destinatário destinatários motivo errore erro "
        u"ontvanger ontvangers reden fout "_s;
    return nomi.contains(u' ' + nome + u' ');
}

// The name of a header-like line ("Word: value", in any language, also "Objet : value" as French writes it), in
// lower case, once any quoting of the line (">", blanks) is off; empty for any other line and for the fields of a
// report's own text.
QString nomeIntestazione(QStringView riga)
{
    // With its value on the line: "Failed:" over an indented list of addresses is the report's own words.
    static const QRegularExpression intestazione(u"^[\\s>]*(\\p{L}[\\p{L}\\p{N}-]{0,40}) ?:[ \\t]+\\S"_s);
    const QRegularExpressionMatch m = intestazione.match(riga);
    const QString nome = m.hasMatch() ? m.captured(1).toLower() : QString();
    return campoDelRapporto(nome) ? QString() : nome;
}

// A header of two or three words ("Enviado el:", "Enviada em:" of Spanish and Portuguese mail programs): it
// does not break a block of headers, and does not start one.
bool intestazioneDiPiuParole(QStringView riga)
{
    static const QRegularExpression intestazione(u"^[\\s>]*\\p{L}+(?: \\p{L}+){1,2} ?:\\s"_s);
    return intestazione.match(riga).hasMatch();
}

// The headers of a mail as mail programs write them in a copy, in English, Italian, German, Spanish, French,
// Portuguese and Dutch.
bool intestazioneDiMail(const QString& nome)
{
    static const QString nomi =
        u" from to cc bcc reply-to subject date message-id sender mime-version content-type list-unsubscribe "
        u"da a oggetto data inviato sent von an kopie betreff datum gesendet de para asunto fecha enviado objet "
        u"envoyé à assunto enviada van aan onderwerp verzonden "_s;
    return nomi.contains(u' ' + nome + u' ');
}

// Whether the original's headers start at line `i`: a run of header-like lines (and their continuations) holding
// two different names, and an address or a header a mail has. A run of the report's own "Word: value" lines
// without any (a reason, a server) is not a copy.
bool inizioIntestazioni(const QList<QStringView>& righe, qsizetype i)
{
    const QString primo = nomeIntestazione(righe.at(i));
    if (primo.isEmpty())
        return false;
    // Received and Return-Path at the start of a line are always the top of a mail.
    if ((primo == u"received"_s || primo == u"return-path"_s) && !righe.at(i).startsWith(u' ') &&
        !righe.at(i).startsWith(u'>'))
        return true;
    QStringList trovati{primo};
    bool diMail = intestazioneDiMail(primo) || righe.at(i).contains(u'@');
    for (qsizetype j = i + 1; j < righe.size() && j < i + 50; ++j) {
        QStringView riga = righe.at(j);
        while (riga.startsWith(u'>'))
            riga = riga.sliced(1);
        if (riga.trimmed().isEmpty())
            break;
        const QString nome = nomeIntestazione(riga);
        if (nome.isEmpty() && !riga.startsWith(u' ') && !riga.startsWith(u'\t') && !intestazioneDiPiuParole(riga))
            break; // neither the continuation of the header above nor a header of more words
        if (!nome.isEmpty() && !trovati.contains(nome))
            trovati << nome;
        diMail = diMail || intestazioneDiMail(nome) || riga.contains(u'@');
        if (trovati.size() >= 2 && diMail)
            return true;
    }
    return false;
}

// Addresses in lower case, in the order of the text; the local part and the domain may hold any letter (RFC 6531).
QStringList indirizziNelTesto(const QString& testo)
{
    static const QRegularExpression indirizzo(
        u"[\\p{L}\\p{N}.!#$%&'*+/=?^_`{|}~-]+@[\\p{L}\\p{N}-]+(\\.[\\p{L}\\p{N}-]+)+"_s);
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

struct StatoLetto
{
    QString stato;
    bool esplicito = false; // an x.y.z code written in the text, not the table's
};

StatoLetto statoNelTesto(const QString& testo)
{
    // Not inside a longer dotted number, such as a program's version.
    static const QRegularExpression codice(u"(?<![\\d.])[45]\\.\\d{1,3}\\.\\d{1,3}(?!\\.?\\d)"_s);
    // A basic reply code as servers write it: "450 ", "550-", "#550", "<<< 450", "said: 450".
    static const QRegularExpression base(u"(?<![\\d.])[45][0-5]\\d(?=[\\s-]|$)"_s);
    if (const QRegularExpressionMatch m = codice.match(testo); m.hasMatch())
        return {m.captured(0), true};
    const QString minuscolo = testo.toLower();
    for (const Modello& modello : Modelli) {
        if (!minuscolo.contains(QString::fromUtf8(modello.testo)))
            continue;
        QString stato = QString::fromLatin1(modello.stato);
        // The server's own reply code says whether the failure is for good, whatever the words: a 4xx is temporary.
        if (base.match(testo).captured(0).startsWith(u'4'))
            stato[0] = u'4';
        return {stato, false};
    }
    return {};
}

// A warning that the mail is delayed and still being tried, in the words servers use.
bool avvisoDiRitardo(const QString& testo)
{
    static const QRegularExpression ritardo(
        u"\\bdelayed\\b|will (?:be )?retr(?:y|ied)|still (?:being )?(?:retried|trying)|not yet (?:been )?delivered|"
        u"verzögert|noch nicht zugestellt|retrasad[oa]|retardé|atrasad[ao]|vertraagd|ritardat[oa]"_s,
        QRegularExpression::CaseInsensitiveOption);
    return ritardo.match(testo).hasMatch();
}

// A line that cannot name a failed address: a header-like line ("An: anna@...", "> De : ...") and the lines that
// continue it.
std::vector<bool> righeIntestazione(const QList<QStringView>& righe)
{
    std::vector<bool> uscita(size_t(righe.size()), false);
    bool dentro = false;
    for (qsizetype i = 0; i < righe.size(); ++i) {
        QStringView riga = righe.at(i);
        while (riga.startsWith(u'>'))
            riga = riga.sliced(1);
        const bool continua = dentro && (riga.startsWith(u' ') || riga.startsWith(u'\t')) && !riga.trimmed().isEmpty();
        dentro = continua || !nomeIntestazione(righe.at(i)).isEmpty();
        uscita[size_t(i)] = dentro;
    }
    return uscita;
}

struct Nominato
{
    QString email;
    StatoLetto stato; // what the words beside it give; empty when they give nothing
};

// The addresses the report's own text names, each with the status of its own entry: its line and the lines
// under it up to a blank line or a line that names another address (the reason qmail, exim and sendmail write
// below the address). Header-like lines name nobody.
std::vector<Nominato> nominatiNelRapporto(const QString& parte)
{
    QList<QStringView> righe = QStringView(parte).split(u'\n');
    for (QStringView& riga : righe)
        if (riga.endsWith(u'\r'))
            riga.chop(1);
    const std::vector<bool> intestazione = righeIntestazione(righe);
    std::vector<Nominato> uscita;
    for (qsizetype i = 0; i < righe.size(); ++i) {
        if (intestazione[size_t(i)])
            continue;
        for (const QString& email : indirizziNelTesto(righe.at(i).toString())) {
            QString voce = righe.at(i).toString();
            for (qsizetype j = i + 1; j < righe.size() && j < i + 10 && !righe.at(j).trimmed().isEmpty(); ++j) {
                const QStringList altri = indirizziNelTesto(righe.at(j).toString());
                if (std::any_of(altri.cbegin(), altri.cend(), [&email](const QString& a) { return a != email; }))
                    break;
                voce += u'\n' + righe.at(j);
            }
            const StatoLetto stato = statoNelTesto(voce);
            auto gia =
                std::find_if(uscita.begin(), uscita.end(), [&email](const Nominato& n) { return n.email == email; });
            if (gia == uscita.end())
                uscita.push_back({email, stato});
            else if (gia->stato.stato.isEmpty())
                gia->stato = stato;
        }
    }
    return uscita;
}

// The first address a request's own words name, other than its writer's and the list's: a request to remove
// someone else. Quoted lines (">") and the copy of a forwarded mail are not its words.
QString altroIndirizzo(const MailLetta& mail, const QString& indirizzoLista)
{
    QString parole = mail.oggetto;
    for (const QString& riga : TestoPrimaDellOriginale(mail.testo).split(u'\n'))
        if (!riga.trimmed().startsWith(u'>'))
            parole += u'\n' + riga;
    for (const QString& email : indirizziNelTesto(parole))
        if (email.compare(mail.mittente, Qt::CaseInsensitive) != 0 &&
            email.compare(indirizzoLista, Qt::CaseInsensitive) != 0)
            return email;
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
    return statoNelTesto(testo).stato;
}

QString AltraFormaDelDominio(const QString& email)
{
    const qsizetype chiocciola = email.lastIndexOf(u'@');
    if (chiocciola < 0)
        return {};
    const QString dominio = email.mid(chiocciola + 1).toLower();
    const bool unicode = std::any_of(dominio.cbegin(), dominio.cend(), [](QChar c) { return c.unicode() > 127; });
    QString altro;
    if (unicode)
        altro = QString::fromLatin1(QUrl::toAce(dominio, QUrl::IgnoreIDNWhitelist));
    else if (dominio.startsWith(u"xn--"_s) || dominio.contains(u".xn--"_s))
        altro = QUrl::fromAce(dominio.toLatin1(), QUrl::IgnoreIDNWhitelist);
    if (altro.isEmpty() || altro.compare(dominio, Qt::CaseInsensitive) == 0)
        return {};
    return email.left(chiocciola + 1) + altro;
}

namespace {

// A request's words alone, after the prefixes of replies and forwards, and with any punctuation around them.
QRegularExpression richiestaDi(const QString& parole)
{
    return QRegularExpression(u"^\\s*((re|r|fwd?|i|aw|sv)\\s*:\\s*)*[\\[(\"']*\\s*("_s + parole +
                                  u")\\s*[\\])\"'.!]*\\s*$"_s,
                              QRegularExpression::CaseInsensitiveOption);
}

} // namespace

bool RichiestaCancellazione(const QString& riga)
{
    static const QRegularExpression richiesta =
        richiestaDi(u"unsubscribe|cancellami|cancellazione|disiscrivi|disiscrivimi"_s);
    return richiesta.match(riga).hasMatch();
}

bool RichiestaIscrizione(const QString& riga)
{
    static const QRegularExpression richiesta =
        richiestaDi(u"subscribe|join|iscrivimi|iscrizione|iscriviti|voglio iscrivermi"_s);
    return richiesta.match(riga).hasMatch();
}

Classificazione Classifica(const MailLetta& mail, const ContestoLista& lista)
{
    const QString& indirizzoLista = lista.indirizzo;
    Classificazione c;
    if (mail.rapportoConsegna) {
        c.genere = Genere::Rimbalzo;
        for (const CampiRapporto& r : mail.rapporto)
            c.indirizzi.push_back({r.destinatario, TipoDaRapporto(r.azione, r.stato), r.stato, r.originale, {}});
        return c;
    }
    if (mail.tipoSegnalazione == u"abuse"_s) {
        c.genere = Genere::Segnalazione;
        for (const QString& email : mail.destinatariSegnalazione)
            c.indirizzi.push_back({email, Tipo::SegnalazioneSpam, {}, {}, {}});
        return c;
    }
    if (sembraRimbalzo(mail)) {
        const QString parte = TestoPrimaDellOriginale(mail.testo);
        const StatoLetto delRapporto = statoNelTesto(parte);
        if (!delRapporto.stato.isEmpty()) {
            c.genere = Genere::Rimbalzo;
            std::vector<Nominato> nominati;
            for (Nominato& n : nominatiNelRapporto(parte))
                if (n.email.compare(indirizzoLista, Qt::CaseInsensitive) != 0 &&
                    n.email.compare(mail.mittente, Qt::CaseInsensitive) != 0)
                    nominati.push_back(std::move(n));
            // The only address of the report stands for the reason written anywhere in it; with more, each needs
            // its own. A report whose text names nobody may name the address in its subject alone.
            if (nominati.empty())
                for (const QString& email : indirizziNelTesto(mail.oggetto))
                    if (email.compare(indirizzoLista, Qt::CaseInsensitive) != 0)
                        nominati.push_back({email, {}});
            if (nominati.size() == 1 && nominati.front().stato.stato.isEmpty())
                nominati.front().stato = delRapporto;
            const bool ritardo = avvisoDiRitardo(mail.oggetto + u'\n' + parte);
            for (Nominato& n : nominati) {
                if (n.stato.stato.isEmpty())
                    continue;
                // A warning that the mail is still being tried is no permanent failure, whatever its table words.
                if (ritardo && !n.stato.esplicito)
                    n.stato.stato[0] = u'4';
                c.indirizzi.push_back({n.email, TipoDaRapporto(u"failed"_s, n.stato.stato), n.stato.stato, {}, {}});
            }
            return c;
        }
    }
    if (mail.automatica || oggettoAutomatico(mail.oggetto)) {
        c.genere = Genere::RispostaAutomatica;
        c.indirizzi.push_back({mail.mittente, Tipo::RispostaAutomatica, {}, {}, {}});
        return c;
    }
    if (!perLaLista(mail, indirizzoLista) || mail.mittente.isEmpty())
        return c;
    // A reply to a confirmation keeps its subject, which may also hold the words of a request.
    std::optional<QString> codice = Iscrizioni::CodiceNelTesto(mail.oggetto);
    if (!codice)
        codice = Iscrizioni::CodiceNelTesto(mail.testo);
    if (codice) {
        c.genere = Genere::Conferma;
        c.codice = *codice;
        c.indirizzi.push_back({mail.mittente, Tipo::Conferma, {}, {}, {}});
        return c;
    }
    // The leave address of a personal e-mail: the token names the subscriber, whoever sends it.
    std::optional<QString> token = TokenUscita::NelTesto(mail.oggetto);
    if (!token)
        token = TokenUscita::NelTesto(primaRiga(mail.testo));
    if (token) {
        c.genere = Genere::Cancellazione;
        c.tokenUscita = std::move(token);
        c.indirizzi.push_back({mail.mittente, Tipo::Cancellazione, {}, {}, {}});
        return c;
    }
    if (RichiestaCancellazione(mail.oggetto) || RichiestaCancellazione(primaRiga(mail.testo))) {
        c.genere = Genere::Cancellazione;
        c.indirizzi.push_back(
            {mail.mittente,
             Tipo::Cancellazione,
             VerdettoAutenticazione(mail.autenticazioni, lista.serverAutenticazione, mail.mittente.section(u'@', -1)),
             {},
             altroIndirizzo(mail, indirizzoLista)});
    } else if (RichiestaIscrizione(mail.oggetto) || RichiestaIscrizione(primaRiga(mail.testo))) {
        c.genere = Genere::Iscrizione;
        c.nome = Iscrizioni::NomeVisibile(mail.nomeMittente);
        c.indirizzi.push_back({mail.mittente, Tipo::Iscrizione, {}, {}, {}});
    }
    return c;
}
