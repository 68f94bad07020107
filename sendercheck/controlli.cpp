/*
 * Turns the DNS findings, the outcome of a test mail and the headers sent into six verdicts, each
 * with an Italian sentence for the user, and then into the text of a report. Controlli runs the
 * checks in a fixed order, and each one works from its arguments alone. The DKIM and alignment
 * checks first go through nonVerificato, which settles the cases where there is no authentication
 * to read; SPF consults the test mail only to soften a fail. Every check builds its result with
 * controllo(), which cleans the sentence, and the report functions count the verdicts and join the
 * sentences.
 */
#include "sendercheck/controlli.h"

#include "net/rete.h"
#include "sendercheck/dominio.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A sentence goes on after "nome: verdetto — ": a plain word that opens it in capitals is written small; an
// acronym (DKIM) or a header's name (List-Unsubscribe) stays as it is.
QString minuscola(QString frase)
{
    const QString parola = frase.section(u' ', 0, 0);
    // The first letter may be a capital, but a second one marks an acronym, and a character that
    // is not a letter marks a name: "Il" becomes "il", while "DKIM", "List-Unsubscribe" and
    // "esempio.it" stay. A word of one letter is left alone too.
    const bool semplice = std::all_of(parola.cbegin(), parola.cend(), [](QChar c) { return c.isLetter(); }) &&
                          std::none_of(parola.cbegin() + 1, parola.cend(), [](QChar c) { return c.isUpper(); });
    if (parola.size() > 1 && semplice)
        frase[0] = frase.at(0).toLower();
    return frase;
}

// Records, headers and names from the network reach the sentences: a control character among them (an escape
// sequence for the terminal the command line writes to) is shown as "?".
Controllo controllo(const QString& nome, Verdetto verdetto, const QString& frase)
{
    // The cleaning works on the finished sentence, so a check can join network data into its text
    // without treating each piece. A check that built a Controllo by itself would skip it.
    QString pulita = minuscola(frase);
    for (QChar& c : pulita) {
        if (c.category() == QChar::Other_Control)
            c = u'?';
    }
    return Controllo{nome, verdetto, pulita};
}

// Whether mail from this address reaches the Internet as it is: not from the loopback nor a private network,
// where a relay hands it on from an address of its own.
bool indirizzoPubblico(const QString& ip)
{
    // The match is on the start of the text, so the address must be in its plain form, without
    // brackets. An empty address passes as public, which is why callers test for an empty one
    // first.
    static const QStringList locali{u"127."_s, u"10."_s, u"192.168."_s, u"169.254."_s,
                                    u"::1"_s,  u"fc"_s,  u"fd"_s,       u"fe80:"_s};
    for (const QString& l : locali) {
        if (ip.startsWith(l, Qt::CaseInsensitive))
            return false;
    }
    const QStringList parti = ip.split(u'.');
    if (parti.size() == 4 && parti.at(0) == u"172"_s) {
        const int secondo = parti.at(1).toInt();
        return secondo < 16 || secondo > 31;
    }
    return true;
}

// "il server smtp.esempio.it (192.0.2.1)", or "il server 127.0.0.1" when the server is given by its address.
QString server(const RisultatiDns& dns)
{
    const QString& host = dns.hostServer;
    // Without an address there is nothing to put in brackets, and a host that is already an
    // address would be shown twice.
    if (IndirizzoIp(host) || dns.spf.indirizzo.isEmpty())
        return u"il server "_s + host;
    return u"il server "_s + host + u" ("_s + dns.spf.indirizzo + u')';
}

// The record to propose for a server: the user's own record with the server added before its "all" or
// "redirect=", so that nothing it authorises today is lost; a new record when there is none. The server is its own
// address when mail leaves from there, else the provider's include.
QString esempioSpf(const RisultatiDns& dns)
{
    const QString& ip = dns.spf.indirizzo;
    // An address that is unknown or private would be useless in a public record, so the text then
    // holds a placeholder for the provider's include. A colon tells ip6: from ip4:.
    const QString termine = ip.isEmpty() || !indirizzoPubblico(ip) ? u"include:<dominio indicato dal fornitore>"_s
                                                                   : (ip.contains(u':') ? u"ip6:"_s : u"ip4:"_s) + ip;
    if (dns.spf.record.isEmpty())
        return u"v=spf1 "_s + termine + u" ~all"_s;
    // Anchored at both ends, so that only a whole term counts: "-all" matches,
    // "include:all.esempio.it" does not.
    static const QRegularExpression fine(u"^([+~?-]?all|redirect=.*)$"_s, QRegularExpression::CaseInsensitiveOption);
    QStringList termini = dns.spf.record.split(u' ', Qt::SkipEmptyParts);
    qsizetype dove = 1;
    while (dove < termini.size() && !fine.match(termini.at(dove)).hasMatch())
        ++dove;
    termini.insert(dove, termine);
    return termini.join(u' ');
}

// The check of the round trip when it could not be read: why, with its verdict; nothing when it arrived.
std::optional<Controllo> nonVerificato(const QString& nome, const EsitoRitorno& r)
{
    using Stato = EsitoRitorno::Stato;
    const QString inizio = u"non verificato: "_s;
    // A step that failed, sending or reading, is an Errore; a step that was skipped, cancelled or
    // still waiting for the mail is an Attenzione, because it says nothing against the sender's
    // settings.
    switch (r.stato) {
    case Stato::Esclusa:
        return controllo(nome, Verdetto::Attenzione, inizio + u"la mail di prova non è stata inviata (--no-mail)."_s);
    case Stato::SenzaImap:
        return controllo(nome, Verdetto::Attenzione,
                         inizio + u"per leggere la mail di prova serve la posta in arrivo (IMAP); indicarla nelle "
                                  u"impostazioni (scheda \"Posta in arrivo\", o nembrola-cli settings set IMAP)."_s);
    case Stato::Annullata:
        return controllo(nome, Verdetto::Attenzione, inizio + u"attesa della mail di prova annullata."_s);
    case Stato::InvioFallito:
        return controllo(nome, Verdetto::Errore,
                         inizio + u"la mail di prova non è partita ("_s + r.dettaglio + u")."_s);
    case Stato::ImapFallita:
        return controllo(nome, Verdetto::Errore,
                         inizio + u"impossibile leggere la posta in arrivo ("_s + r.dettaglio + u")."_s);
    case Stato::NonArrivata:
        return controllo(nome, Verdetto::Attenzione,
                         inizio + u"la mail di prova non è arrivata nella cartella "_s + r.cartella + u" entro "_s +
                             QString::number(r.secondiAttesa) +
                             u" secondi; può essere nella posta indesiderata o in ritardo: ripetere la verifica."_s);
    case Stato::Arrivata:
        break;
    }
    // Reached only for a mail that arrived. An empty return therefore promises that autenticazione
    // holds a value, and the checks that call this dereference it on that promise.
    if (!r.autenticazione)
        return controllo(nome, Verdetto::Attenzione,
                         u"la mail di prova è arrivata, ma il server della posta in arrivo non ha aggiunto "
                         u"Authentication-Results e non dice se SPF e DKIM sono validi; per saperlo, ripetere la "
                         u"verifica con una casella di un grande fornitore."_s);
    return std::nullopt;
}

// "dkim=fail, d=esempio.it": the first result and the domains the results name.
QString esitiDkim(const QList<RisultatoAutenticazione>& risultati)
{
    // The list must not be empty, because first() is read without a test; callers pass a result
    // they have found or check the list beforehand.
    QStringList elenco{u"dkim="_s + risultati.first().esito};
    for (const RisultatoAutenticazione& r : risultati) {
        if (const QString d = r.dominio(); !d.isEmpty())
            elenco << u"d="_s + d;
    }
    // Several signatures of one domain would repeat the same "d=" entry. Results fail for a.it,
    // pass for b.it and pass for a.it give "dkim=fail, d=a.it, d=b.it".
    elenco.removeDuplicates();
    return elenco.join(u", "_s);
}

// The outcome is compared in small letters, the form in which LeggiAuthenticationResults stores
// it.
bool passa(const RisultatoAutenticazione& r)
{
    return r.esito == u"pass"_s;
}

} // namespace

QString ParolaVerdetto(Verdetto verdetto)
{
    switch (verdetto) {
    case Verdetto::Ok:
        return u"ok"_s;
    case Verdetto::Attenzione:
        return u"attenzione"_s;
    case Verdetto::Errore:
        break;
    }
    return u"errore"_s;
}

// The order is the one in which Controlli returns its results; a check added to one must be added
// to the other at the same place. The list is built once, so the reference stays valid.
const QStringList& NomiControlli()
{
    static const QStringList nomi{NomeControllo::Spf,  NomeControllo::Dmarc,        NomeControllo::Mx,
                                  NomeControllo::Dkim, NomeControllo::Allineamento, NomeControllo::Cancellazione};
    return nomi;
}

// The verdict follows the outcome computed from DNS. The test mail counts in a single case, a
// fail, where the address examined may not be the one the provider sends from.
Controllo ControlloSpf(const RisultatiDns& dns, const EsitoRitorno& ritorno)
{
    const QString& nome = NomeControllo::Spf;
    const ValutazioneSpf& spf = dns.spf;
    const QString& d = dns.dominio;
    // Comes before the outcome: a record over the limit is an Errore even when the evaluation
    // reached a pass, since receivers would stop with a permerror.
    if (spf.ricerche > MassimoRicercheSpf)
        return controllo(nome, Verdetto::Errore,
                         u"il record SPF di "_s + d + u" richiede più di "_s + QString::number(MassimoRicercheSpf) +
                             u" ricerche DNS (include, a, mx, ptr, exists, redirect, contando quelle degli include): "
                             u"i fornitori lo considerano non valido (permerror). Ridurre gli include, o sostituirne "
                             u"alcuni con gli indirizzi ip4:/ip6: indicati dal fornitore."_s);
    switch (spf.esito) {
    case EsitoSpf::Pass:
        return controllo(nome, Verdetto::Ok, server(dns) + u" può inviare per "_s + d);
    case EsitoSpf::None:
        return controllo(nome, Verdetto::Errore,
                         spf.problema +
                             u" I fornitori trattano la posta come non autenticata: chiedere al gestore "
                             u"DNS un record TXT per "_s +
                             d + u" che autorizzi il server di invio, per esempio \""_s + esempioSpf(dns) +
                             u"\", o quello indicato dal fornitore di posta."_s);
    case EsitoSpf::PermError:
        // The record is quoted when there is one to show; otherwise the sentence just closes with
        // a full stop.
        return controllo(nome, Verdetto::Errore,
                         spf.problema + u" I fornitori lo considerano non valido (permerror): correggerlo"_s +
                             (spf.record.isEmpty() ? u"."_s : u" (oggi: \""_s + spf.record + u"\")."_s));
    case EsitoSpf::TempError:
        // The problem follows a colon here, so its first word is made small; controllo() looks
        // only at the first word of the whole sentence.
        return controllo(nome, Verdetto::Errore, u"impossibile verificare: "_s + minuscola(spf.problema));
    case EsitoSpf::Neutral:
        return controllo(nome, Verdetto::Attenzione,
                         u"il record SPF di "_s + d + u" non si pronuncia su "_s + server(dns) +
                             u" (neutral): i fornitori trattano la posta come non autenticata da SPF. Aggiungere al "
                             u"record il server, o l'include indicato dal fornitore."_s);
    case EsitoSpf::SoftFail:
        return controllo(nome, Verdetto::Attenzione,
                         u"il record SPF di "_s + d + u" non autorizza "_s + server(dns) +
                             u" (softfail, ~all): i fornitori accettano la posta ma la considerano sospetta. "
                             u"Aggiungere al record il server, o l'include indicato dal fornitore."_s);
    case EsitoSpf::Fail:
        break;
    }
    // One spf=pass among the results is enough, whichever identity it speaks for. The test on
    // autenticazione is needed because a mail can arrive without that header.
    const bool passataAllArrivo =
        ritorno.stato == EsitoRitorno::Stato::Arrivata && ritorno.autenticazione &&
        std::any_of(ritorno.autenticazione->risultati.cbegin(), ritorno.autenticazione->risultati.cend(),
                    [](const RisultatoAutenticazione& r) { return r.metodo == u"spf"_s && passa(r); });
    const QString nonAutorizza = u"il record SPF di "_s + d + u" non autorizza "_s + server(dns) + u" (fail)"_s;
    // Both conditions are required. The include alone does not show that the real sending address
    // is covered, and a pass on arrival alone does not tie it to the provider of this server.
    if (spf.includeFornitore && passataAllArrivo)
        return controllo(nome, Verdetto::Attenzione,
                         nonAutorizza + u", ma include il fornitore del server e la mail di prova è arrivata con "
                                        u"spf=pass: il server di invio del fornitore fa partire la posta da altri "
                                        u"indirizzi, che il record autorizza."_s);
    // Explains a fail that comes from examining a local address, such as 192.168.1.10. It is empty
    // for a public or unknown address, and the sentence below then reads on without it.
    const QString locale = spf.indirizzo.isEmpty() || indirizzoPubblico(spf.indirizzo)
                               ? QString()
                               : u" "_s + spf.indirizzo +
                                     u" è un indirizzo della rete locale: la posta esce verso Internet da un altro "
                                     u"indirizzo, ed è quello che il record deve autorizzare."_s;
    return controllo(nome, Verdetto::Errore,
                     nonAutorizza + u": i fornitori rifiutano questa posta o la mettono nella posta indesiderata."_s +
                         locale + u" Aggiungere al record il server (\""_s + esempioSpf(dns) +
                         u"\") o l'include indicato dal fornitore. Un server di invio di un fornitore può far "
                         u"partire la posta da altri indirizzi: allora basta l'include del fornitore, e la prova di "
                         u"invio con la posta in arrivo lo conferma."_s);
}

// A domain without a usable record is an Errore in each of its forms. A record that was found
// gives Ok whatever its policy, and its limits are told in the sentence rather than in the
// verdict.
Controllo ControlloDmarc(const RisultatiDns& dns)
{
    const QString& nome = NomeControllo::Dmarc;
    const RicercaDmarc& dmarc = dns.dmarc;
    const QString& d = dns.dominio;
    switch (dmarc.stato) {
    case RicercaDmarc::Stato::Errore:
        return controllo(nome, Verdetto::Errore, u"impossibile verificare: "_s + minuscola(dmarc.problema));
    case RicercaDmarc::Stato::NonValido:
        return controllo(nome, Verdetto::Errore,
                         dmarc.problema +
                             (dmarc.comeNone
                                  ? u": i fornitori lo trattano come p=none (RFC 7489, 6.6.3), e chi usa il dominio "
                                    u"senza permesso non viene respinto. Correggerlo."_s
                                  : u": i fornitori non applicano DMARC, come se il record mancasse (RFC 7489, 6.6.3; "
                                    u"con un rua= valido lo tratterebbero come p=none). Correggerlo."_s));
    case RicercaDmarc::Stato::Assente: {
        // Both names are shown when they differ: for news.esempio.it the sentence says
        // "news.esempio.it né per esempio.it". The record is proposed on the organisational
        // domain, where it also covers the subdomains.
        const QString dove =
            dmarc.organizzativo.compare(d, Qt::CaseInsensitive) == 0 ? d : d + u" né per "_s + dmarc.organizzativo;
        return controllo(nome, Verdetto::Errore,
                         u"nessun record DMARC per "_s + dove +
                             u": i grandi fornitori (Gmail, Yahoo, Outlook) lo chiedono a chi invia molte email. "
                             u"Chiedere al gestore DNS un record TXT _dmarc."_s +
                             dmarc.organizzativo + u" con \"v=DMARC1; p=none; rua=mailto:"_s +
                             (d.isEmpty() ? QString() : u"postmaster@"_s + d) + u"\" per cominciare."_s);
    }
    case RicercaDmarc::Stato::Trovato:
        break;
    }
    // The state Trovato must come with a record: from here on it is read without a test.
    const RecordDmarc& r = *dmarc.record;
    // A record found on the organisational domain speaks for its subdomains with sp=, when it has one.
    const bool ereditato = r.dominio.compare(d, Qt::CaseInsensitive) != 0;
    // With p=reject and sp=none on esempio.it, the policy for news.esempio.it is none, while that
    // for esempio.it is reject. Without sp= the subdomain takes p=.
    const QString criterio = ereditato && !r.criterioSottodomini.isEmpty() ? r.criterioSottodomini : r.criterio;
    QString frase = u"criterio "_s + criterio + u" per "_s + d;
    if (ereditato)
        frase += u" (dal record di "_s + r.dominio + u')';
    if (criterio == u"none"_s)
        frase += u": basta ai fornitori, ma chi usa il dominio senza permesso non viene respinto; dopo qualche "
                 u"settimana di rapporti senza sorprese passare a quarantine o reject"_s;
    // The remarks are added one after the other, each with its own separator, and the full stop
    // comes at the end. A pct of 50 adds that the policy applies to 50% of the mail; 100 adds
    // nothing.
    if (r.percentuale < 100)
        frase += u"; applicato solo al "_s + QString::number(r.percentuale) + u"% della posta (pct)"_s;
    if (!r.rapporti)
        frase += u"; senza rua= non arrivano i rapporti dei fornitori: aggiungere rua=mailto:indirizzo"_s;
    return controllo(nome, Verdetto::Ok, frase + u'.');
}

// Decides whether bounces and replies can come back to the domain. The cases go from no answer at
// all to a working exchanger, and each return lets the code below count on what it has excluded.
Controllo ControlloMx(const RisultatiDns& dns)
{
    const QString& nome = NomeControllo::Mx;
    const RicercaMx& mx = dns.mx;
    const QString& d = dns.dominio;
    const QString nonTornano = u"rimbalzi e risposte non possono tornare"_s;
    switch (mx.stato) {
    case StatoDns::Errore:
        return controllo(nome, Verdetto::Errore, u"impossibile verificare: "_s + minuscola(mx.errore));
    case StatoDns::DominioInesistente:
        return controllo(nome, Verdetto::Errore, u"il dominio "_s + d + u" non esiste nel DNS: "_s + nonTornano + u'.');
    case StatoDns::NessunDato:
        // Without an MX, mail goes to the address of the domain itself (RFC 5321), so a domain
        // that has one may still receive: Attenzione rather than Errore.
        if (mx.dominioConIndirizzo)
            return controllo(nome, Verdetto::Attenzione,
                             d + u" non ha record MX: la posta per "_s + d +
                                 u" va all'indirizzo del dominio stesso, se lì risponde un server di posta. Chiedere "
                                 u"al gestore DNS un record MX verso il server della casella del mittente."_s);
        return controllo(nome, Verdetto::Errore,
                         d + u" non ha record MX né un indirizzo: "_s + nonTornano +
                             u". Chiedere al gestore DNS un record MX verso il server della casella del mittente."_s);
    case StatoDns::Trovato:
        break;
    }
    // A single exchanger named "." is the null MX of RFC 7505, a declared refusal of mail. It is
    // tested before the addresses, so that it is not reported as a server without one.
    if (mx.scambiatori.size() == 1 && mx.scambiatori.front().host == u"."_s)
        return controllo(nome, Verdetto::Errore,
                         d + u" dichiara di non ricevere posta (MX nullo): "_s + nonTornano +
                             u". Chiedere al gestore DNS un record MX verso il server della casella del mittente."_s);
    if (mx.raggiungibile.isEmpty()) {
        QStringList host;
        for (const Scambiatore& s : mx.scambiatori)
            host << s.host;
        return controllo(nome, Verdetto::Errore,
                         u"i server di posta di "_s + d + u" ("_s + host.join(u", "_s) +
                             u") non hanno un indirizzo nel DNS: "_s + nonTornano + u'.');
    }
    // raggiungibile must be spelled exactly like one of the hosts in scambiatori, because the
    // priority is read below through this iterator.
    const auto primo = std::find_if(mx.scambiatori.cbegin(), mx.scambiatori.cend(),
                                    [&mx](const Scambiatore& s) { return s.host == mx.raggiungibile; });
    // The server can be reached, so an alias is an Attenzione. It comes before the Ok sentence,
    // which would otherwise hide it.
    if (!mx.canonico.isEmpty())
        return controllo(
            nome, Verdetto::Attenzione,
            u"il record MX di "_s + d + u" indica "_s + mx.raggiungibile + u", che è un alias (CNAME) di "_s +
                mx.canonico +
                u": un MX deve indicare il nome vero del server (RFC 2181, 10.3; RFC 5321, 5.1), e "
                u"alcuni server di posta non consegnano a un alias. Chiedere al gestore DNS di indicare "_s +
                mx.canonico + u" nel record MX."_s);
    QString frase =
        d + u" riceve la posta su "_s + mx.raggiungibile + u" (priorità "_s + QString::number(primo->priorita) + u')';
    // The exchanger already named is taken off the count: with three of them the sentence speaks
    // of 2 others.
    if (mx.scambiatori.size() > 1)
        frase += u" e su altri "_s + QString::number(mx.scambiatori.size() - 1) + u" server"_s;
    return controllo(nome, Verdetto::Ok, frase + u": rimbalzi e risposte possono tornare."_s);
}

// Looks at whether a signature is valid, not at whose it is: a valid one from the provider's
// domain is Ok here, and ControlloAllineamento judges the domain.
Controllo ControlloDkim(const EsitoRitorno& ritorno, const QString& dominio)
{
    const QString& nome = NomeControllo::Dkim;
    if (std::optional<Controllo> c = nonVerificato(nome, ritorno))
        return *c;
    const AuthenticationResults& ar = *ritorno.autenticazione;
    const QList<RisultatoAutenticazione> dkim = ar.di(u"dkim"_s);
    // A mail may carry several signatures, and one that passes is enough, even when another fails.
    // That is why the search for a pass comes before the search for failures.
    const auto valida = std::find_if(dkim.cbegin(), dkim.cend(), passa);
    if (valida != dkim.cend())
        return controllo(nome, Verdetto::Ok,
                         u"firma DKIM valida di "_s + valida->dominio() + u" (verificata da "_s + ar.server + u")."_s);
    // Finds the first result whose outcome is among those given. The iterator points into dkim,
    // which does not change, so it can be compared with its end and used after the call.
    const auto con = [&dkim](const QStringList& esiti) {
        return std::find_if(dkim.cbegin(), dkim.cend(),
                            [&esiti](const RisultatoAutenticazione& r) { return esiti.contains(r.esito); });
    };
    // A definite failure comes before an uncertain one: with temperror and fail together, the user
    // reads about the fail. The sentence describes just the result found.
    if (const auto guasta = con({u"fail"_s, u"permerror"_s}); guasta != dkim.cend())
        return controllo(
            nome, Verdetto::Errore,
            u"firma DKIM non valida ("_s + esitiDkim({*guasta}) +
                u"): la chiave pubblicata nel DNS non corrisponde a quella con cui il fornitore firma, o "
                u"il messaggio è stato alterato. Chiedere al fornitore il record DKIM da pubblicare per "_s +
                dominio + u'.');
    if (const auto dubbia = con({u"temperror"_s, u"neutral"_s, u"policy"_s}); dubbia != dkim.cend())
        return controllo(nome, Verdetto::Attenzione,
                         u"la firma DKIM non si è potuta verificare ("_s + esitiDkim({*dubbia}) +
                             u"): ripetere la verifica."_s);
    // Left for a header with no dkim result, or with outcomes named in none of the groups above,
    // such as none.
    return controllo(nome, Verdetto::Errore,
                     u"la mail di prova non è firmata con DKIM: chiedere al fornitore di posta di attivare la firma "
                     u"DKIM per "_s +
                         dominio + u" e pubblicare nel DNS la chiave che indica."_s);
}

// DMARC asks for a pass from SPF or DKIM on a domain aligned with the sender's. Both are worked
// out before the verdict, so that the sentence can tell the state of each.
Controllo ControlloAllineamento(const EsitoRitorno& ritorno, const QString& dominio, const RicercaDmarc& dmarc)
{
    const QString& nome = NomeControllo::Allineamento;
    if (std::optional<Controllo> c = nonVerificato(nome, ritorno))
        return *c;
    const AuthenticationResults& ar = *ritorno.autenticazione;
    // Without a DMARC record both flags are false, so alignment is judged in the relaxed form,
    // which is the default of DMARC.
    const bool dkimStretto = dmarc.record && dmarc.record->dkimStretto;
    const bool spfStretto = dmarc.record && dmarc.record->spfStretto;
    const QList<RisultatoAutenticazione> dkim = ar.di(u"dkim"_s);
    const QList<RisultatoAutenticazione> spf = ar.di(u"spf"_s);
    const auto dkimAllineata = std::find_if(dkim.cbegin(), dkim.cend(), [&](const RisultatoAutenticazione& r) {
        // Both conditions must hold for the same result: a valid signature of one domain and a
        // failed one of the sender's do not add up to an aligned pass.
        return passa(r) && Allineati(r.dominio(), dominio, dkimStretto);
    });
    // The envelope sender of the test mail is the sender itself, when the header does not name it.
    const auto dominioSpf = [&dominio](const RisultatoAutenticazione& r) {
        return r.dominio().isEmpty() ? dominio : r.dominio();
    };
    const auto spfAllineato = std::find_if(spf.cbegin(), spf.cend(), [&](const RisultatoAutenticazione& r) {
        return passa(r) && Allineati(dominioSpf(r), dominio, spfStretto);
    });
    const bool conDkim = dkimAllineata != dkim.cend();
    const bool conSpf = spfAllineato != spf.cend();
    // The text shows the first outcome and the domains of all the signatures, not just the aligned
    // one. The empty list is handled here because esitiDkim needs at least one result.
    const QString testoDkim = u"DKIM ("_s + (dkim.isEmpty() ? u"nessuna firma"_s : esitiDkim(dkim)) + u')';
    const QString testoSpf =
        u"SPF ("_s +
        (spf.isEmpty() ? u"nessun esito"_s : u"spf="_s + spf.first().esito + u", "_s + dominioSpf(spf.first())) + u')';
    QString dettaglioServer;
    // What the receiving server says about DMARC is added for information and does not change the
    // verdict, which comes from the two tests above.
    if (const QList<RisultatoAutenticazione> d = ar.di(u"dmarc"_s); !d.isEmpty())
        dettaglioServer = u" Il server di ricezione dice dmarc="_s + d.first().esito + u'.';
    if (conDkim && conSpf)
        return controllo(nome, Verdetto::Ok,
                         testoDkim + u" e "_s + testoSpf + u" sono allineati con "_s + dominio + u": DMARC passa."_s +
                             dettaglioServer);
    // DKIM alone is enough for Ok, while SPF alone gives an Attenzione below: a forwarder sends
    // from its own address, which breaks SPF, but a signature survives if the message is not
    // altered.
    if (conDkim)
        return controllo(nome, Verdetto::Ok,
                         testoDkim + u" è allineato con "_s + dominio + u": DMARC passa; "_s + testoSpf +
                             u" non lo è, ma non serve."_s + dettaglioServer);
    if (conSpf)
        return controllo(nome, Verdetto::Attenzione,
                         u"solo "_s + testoSpf + u" è allineato con "_s + dominio +
                             u": DMARC passa, ma un "
                             u"inoltro lo rompe; "_s +
                             testoDkim + u" non lo è. Chiedere al fornitore una firma DKIM con il dominio "_s +
                             dominio + u'.' + dettaglioServer);
    return controllo(nome, Verdetto::Errore,
                     u"né "_s + testoDkim + u" né "_s + testoSpf + u" sono allineati con "_s + dominio +
                         u": DMARC fallisce e i fornitori rifiutano la posta o la mettono nella posta indesiderata. "
                         u"Chiedere al fornitore una firma DKIM con il dominio "_s +
                         dominio + u'.' + dettaglioServer);
}

// Works on the headers as sent, so it needs neither DNS nor the test mail. Reading stops at the
// first empty line, as in ValoriIntestazione.
Controllo ControlloCancellazione(const QByteArray& intestazioni)
{
    const QString& nome = NomeControllo::Cancellazione;
    const QList<QByteArray> elenco = ValoriIntestazione(intestazioni, "List-Unsubscribe");
    if (elenco.isEmpty())
        return controllo(nome, Verdetto::Errore,
                         u"le email non portano l'intestazione List-Unsubscribe: i fornitori chiedono un modo "
                         u"semplice per cancellarsi a chi invia molte email."_s);
    const QByteArray valore = elenco.first().toLower();
    const bool web = valore.contains("<https://");
    // contains() on the list compares whole values, capitals included: the header must hold
    // exactly this text.
    const bool unClic = ValoriIntestazione(intestazioni, "List-Unsubscribe-Post")
                            .contains(QByteArrayLiteral("List-Unsubscribe=One-Click"));
    // One click needs both parts: the web address says where to send the request, and the Post
    // header says that a single request is enough. With either missing the verdict is Attenzione.
    if (web && unClic)
        return controllo(nome, Verdetto::Ok,
                         u"le email offrono la cancellazione con un clic (RFC 8058) in List-Unsubscribe."_s);
    return controllo(nome, Verdetto::Attenzione,
                     u"List-Unsubscribe con il solo indirizzo mailto soddisfa i fornitori solo in parte: la "
                     u"cancellazione con un clic (RFC 8058) chiede un indirizzo web (https) e l'intestazione "
                     u"List-Unsubscribe-Post, che Nembrola non offre; Gmail e Yahoo possono non mostrare il pulsante "
                     u"per annullare l'iscrizione, e alcuni lettori segnaleranno le email come spam."_s);
}

// The order of the list is the order of the lines in the report and matches NomiControlli. All six
// checks run even when some fail, so the user sees the problems together.
std::vector<Controllo> Controlli(const RisultatiDns& dns, const EsitoRitorno& ritorno,
                                 const QByteArray& intestazioniInviate)
{
    return {ControlloSpf(dns, ritorno),
            ControlloDmarc(dns),
            ControlloMx(dns),
            ControlloDkim(ritorno, dns.dominio),
            ControlloAllineamento(ritorno, dns.dominio, dns.dmarc),
            ControlloCancellazione(intestazioniInviate)};
}

// The worst verdict counts, by the order of the enum's values: they must go from Ok through
// Attenzione to Errore. A report without checks gives Ok, and annullata plays no part here.
Verdetto RapportoVerifica::esito() const
{
    Verdetto peggiore = Verdetto::Ok;
    for (const Controllo& c : controlli)
        peggiore = std::max(peggiore, c.verdetto);
    return peggiore;
}

int RapportoVerifica::quanti(Verdetto verdetto) const
{
    return int(std::count_if(controlli.cbegin(), controlli.cend(),
                             [verdetto](const Controllo& c) { return c.verdetto == verdetto; }));
}

// This is the frame that minuscola prepares for: the sentence follows the dash, as in "SPF: ok —
// il server ...", where the name is the one stored in the check.
QString RigaControllo(const Controllo& controllo)
{
    return controllo.nome + u": "_s + ParolaVerdetto(controllo.verdetto) + u" — "_s + controllo.frase;
}

// One line for the summary and one for each check, all ended by a newline, so the text can be
// written out as it is.
QString TestoRapporto(const RapportoVerifica& rapporto)
{
    QString testo = u"Verifica del mittente "_s + rapporto.mittente + u" (server "_s + rapporto.server + u"), "_s +
                    rapporto.quando.toString(u"dd/MM/yyyy hh:mm"_s) + u": "_s + TestoRiepilogoVerifica(rapporto) +
                    u'\n';
    for (const Controllo& c : rapporto.controlli)
        testo += RigaControllo(c) + u'\n';
    return testo;
}

// Checks that are Ok are not counted: two errors and one warning give "2 errori, 1 avviso", and
// none of either gives "nessun problema".
QString TestoRiepilogoVerifica(const RapportoVerifica& rapporto)
{
    const int errori = rapporto.quanti(Verdetto::Errore);
    const int avvisi = rapporto.quanti(Verdetto::Attenzione);
    QStringList parti;
    if (errori > 0)
        parti << QString::number(errori) + (errori == 1 ? u" errore"_s : u" errori"_s);
    if (avvisi > 0)
        parti << QString::number(avvisi) + (avvisi == 1 ? u" avviso"_s : u" avvisi"_s);
    QString testo = parti.isEmpty() ? u"nessun problema"_s : parti.join(u", "_s);
    // Added even to "nessun problema", so that a cancelled verification is not read as a complete
    // one.
    if (rapporto.annullata)
        testo += u" (verifica annullata)"_s;
    return testo;
}
