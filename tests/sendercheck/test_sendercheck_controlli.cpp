/*
 * Builds DNS findings and test-mail outcomes in memory, hands them to the functions that judge
 * them, and compares verdicts and Italian sentences. Most DNS rows start from dns(), a set of
 * findings that passes, and change just the fields their case is about; arrivata() does the same
 * for a delivered mail by parsing a header value. colonne() and confronta() give the SPF, DMARC
 * and MX tests one table layout and one comparison. The tests of the remembered check write real
 * INI files, each in its own temporary directory, so no test depends on another.
 */
#include "sendercheck/autenticazione.h"
#include "sendercheck/controlli.h"
#include "sendercheck/dominio.h"
#include "sendercheck/verifica.h"
#include "settings/impostazioni.h"
#include "settings/ultimaverifica.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <ares.h>

using namespace Qt::StringLiterals;

namespace {

// Also written out inside the expected sentences and the header literals below, so changing it
// here alone breaks those rows.
const QString Dominio = u"esempio.it"_s;

// What the DNS found for a sender of esempio.it and the server smtp.fornitore.it at 192.0.2.10, with a DMARC
// record and a reachable MX unless a row changes them.
RisultatiDns dns(EsitoSpf esito = EsitoSpf::Pass)
{
    RisultatiDns r;
    r.dominio = Dominio;
    r.hostServer = u"smtp.fornitore.it"_s;
    r.spf.esito = esito;
    r.spf.record = u"v=spf1 include:_spf.fornitore.it -all"_s;
    r.spf.indirizzi = {u"192.0.2.10"_s};
    r.spf.indirizzo = u"192.0.2.10"_s;
    // Well under the limit of 10 lookups, so that a row fails for the reason it sets and not for
    // this one.
    r.spf.ricerche = 1;
    r.dmarc.stato = RicercaDmarc::Stato::Trovato;
    r.dmarc.organizzativo = Dominio;
    QString problema;
    // Parsed by the real reader, so the rows judge what a published record would give. The next
    // line dereferences the result unchecked: the text must remain one that LeggiRecordDmarc
    // accepts.
    r.dmarc.record = LeggiRecordDmarc(u"v=DMARC1; p=reject; rua=mailto:dmarc@esempio.it"_s, problema);
    r.dmarc.record->dominio = Dominio;
    r.mx.stato = StatoDns::Trovato;
    r.mx.scambiatori = {{10, u"mx.esempio.it"_s}};
    // Names one of the exchangers listed above. Rows that want no usable MX must clear this field,
    // since emptying or changing the list does not touch it.
    r.mx.raggiungibile = u"mx.esempio.it"_s;
    return r;
}

// A test mail that arrived with this Authentication-Results value.
EsitoRitorno arrivata(const QByteArray& autenticazione)
{
    // With an empty value autenticazione stays unset, which stands for a mail that arrived without
    // the header; that differs from a header that was read and holds no results.
    EsitoRitorno r{EsitoRitorno::Stato::Arrivata};
    if (!autenticazione.isEmpty())
        r.autenticazione = LeggiAuthenticationResults(autenticazione);
    return r;
}

// Flattens a parsed header into one comparable line: server first, then method=result(domain) in
// header order, for example "mx.example dkim=fail(esempio.it)". A result that names no domain
// keeps its empty parentheses, as in "dkim=none()".
QString riassunto(const AuthenticationResults& ar)
{
    QStringList parti{ar.server};
    for (const RisultatoAutenticazione& r : ar.risultati)
        parti << r.metodo + u'=' + r.esito + u'(' + r.dominio() + u')';
    return parti.join(u' ');
}

} // namespace

// Lets QTest carry these types in table columns, which store values as QVariant. The macro has to
// stand at global scope, hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(RisultatiDns)
Q_DECLARE_METATYPE(EsitoRitorno)
Q_DECLARE_METATYPE(Verdetto)

// The pieces of the sender check that need no network: reading Authentication-Results, the verdict and sentence
// of each check from what was found, the report, the organisational domain, NEMBROLA_DNS, the DNS errors, and the
// last check remembered in the settings with the send log's line.
class TestControlli : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void authenticationResults_data();
    void authenticationResults();
    void intestazioneInCima();
    void spf_data();
    void spf();
    void dmarc_data();
    void dmarc();
    void mx_data();
    void mx();
    void ritorno_data();
    void ritorno();
    void cancellazione();
    void rapporto();
    void dominioOrganizzativo_data();
    void dominioOrganizzativo();
    void serverDns_data();
    void serverDns();
    void erroriDns_data();
    void erroriDns();
    void avvisoPrimaDellInvio_data();
    void avvisoPrimaDellInvio();
    void ultimaVerificaNelFile();

private:
    // The columns of the checks of the DNS: what was found (and what became of the test mail), the verdict, a part
    // of the sentence.
    static void colonne(bool ritorno = false)
    {
        // Rows are filled by position, so each chain of << must follow this order; with ritorno
        // the mail's outcome goes second, between the findings and the verdict.
        QTest::addColumn<RisultatiDns>("trovati");
        if (ritorno)
            QTest::addColumn<EsitoRitorno>("ritorno");
        QTest::addColumn<Verdetto>("verdetto");
        QTest::addColumn<QString>("frase");
    }
    // The check against the row's verdict and sentence.
    static void confronta(const Controllo& c, const QString& nome)
    {
        // A failed comparison returns from this helper alone, not from the test that called it.
        // The callers therefore make it their last statement.
        QCOMPARE(c.nome, nome);
        QTEST(c.verdetto, "verdetto");
        QFETCH(QString, frase);
        QVERIFY2(c.frase.contains(frase), qPrintable(c.frase));
    }
};

void TestControlli::authenticationResults_data()
{
    QTest::addColumn<QByteArray>("valore");
    QTest::addColumn<QString>("atteso"); // empty: not a header that can be read

    // The domain comes from a different property for each method: header.i with its leading @
    // dropped, the part after the @ of smtp.mailfrom, and header.from. Comments in parentheses and
    // the signature details leave no trace in the summary.
    QTest::newRow("gmail") << QByteArray("mx.google.com;\r\n       dkim=pass header.i=@esempio.it header.s=s1 "
                                         "header.b=AbC;\r\n       spf=pass (google.com: domain of lista@esempio.it "
                                         "designates 192.0.2.10 as permitted sender) smtp.mailfrom=lista@esempio.it;"
                                         "\r\n       dmarc=pass (p=REJECT sp=REJECT dis=NONE) header.from=esempio.it")
                           << u"mx.google.com dkim=pass(esempio.it) spf=pass(esempio.it) dmarc=pass(esempio.it)"_s;
    // The "1" after the server name is a version and is not part of the name. Methods, results and
    // domains come out in lower case, both signatures are kept in order, and smtp.helo supplies
    // the domain when there is no smtp.mailfrom.
    QTest::newRow("versione, maiuscole, due firme")
        << QByteArray("mx.esempio.net 1; DKIM=Fail header.d=fornitore.net; dkim=pass header.d=Esempio.IT; "
                      "spf=softfail smtp.helo=smtp.fornitore.net")
        << u"mx.esempio.net dkim=fail(fornitore.net) dkim=pass(esempio.it) spf=softfail(smtp.fornitore.net)"_s;
    // Semicolons inside a nested comment or a quoted local part must not end a result. Splitting
    // at each one would cut the spf entry before its smtp.mailfrom and lose the domain.
    QTest::newRow("virgolette e commenti annidati")
        << QByteArray("ricevente.example; spf=pass (commento (annidato; con punto e virgola)) "
                      "smtp.mailfrom=\"strano;nome\"@esempio.it; dkim=none")
        << u"ricevente.example spf=pass(esempio.it) dkim=none()"_s;
    // A lone "none" is a readable header with no results, so the server name still comes back,
    // unlike the two rows below, which give nothing at all.
    QTest::newRow("nessuna autenticazione") << QByteArray("mx.esempio.net; none") << u"mx.esempio.net"_s;
    QTest::newRow("non è un'intestazione valida") << QByteArray("mx.esempio.net; questo non va") << QString();
    QTest::newRow("vuota") << QByteArray("  ") << QString();
}

void TestControlli::authenticationResults()
{
    QFETCH(QByteArray, valore);
    QFETCH(QString, atteso);
    // Read as a receiving server writes it, folded over several lines.
    const QByteArray mail = "Authentication-Results: " + valore + "\r\nSubject: x\r\n\r\ncorpo\r\n";
    // Looked up in lower case while the mail writes it capitalised, so this also checks that
    // header names are matched without regard to case.
    const QList<QByteArray> valori = ValoriIntestazione(mail, "authentication-results");
    // Holds for the blank value too: a header that is present but empty is still one entry. The
    // early return on failure also protects first() below.
    QCOMPARE(valori.size(), 1);
    const std::optional<AuthenticationResults> letti = LeggiAuthenticationResults(valori.first());
    QCOMPARE(letti ? riassunto(*letti) : QString(), atteso);
}

// Only the trusted server's header counts, its topmost one; a header in another name (the sender could have
// written it, above or below) or in the body counts for nothing.
void TestControlli::intestazioneInCima()
{
    const QByteArray mail = "Authentication-Results: falso.example; dkim=pass header.d=esempio.it\r\n"
                            "Authentication-Results: MX.example; dkim=fail header.d=esempio.it\r\n"
                            "Received: from x\r\n"
                            "Authentication-Results: mx.example; dkim=pass header.d=esempio.it\r\n"
                            "\r\n"
                            "Authentication-Results: mx.example; dkim=pass header.d=esempio.it\r\n";
    // Skips falso.example, then stops at MX.example, which matches although its case differs. Its
    // dkim=fail must win over the dkim=pass further down that carries the same server name.
    const std::optional<AuthenticationResults> letti = AutenticazioneRicevuta(mail, u"mx.example"_s);
    QVERIFY(letti);
    QCOMPARE(riassunto(*letti), u"MX.example dkim=fail(esempio.it)"_s);
    // Four such lines are in the text, but the last follows the blank line and belongs to the
    // body, so three are counted.
    QCOMPARE(ValoriIntestazione(mail, "Authentication-Results").size(), 3);
    QVERIFY(!AutenticazioneRicevuta(mail, u"altro.example"_s));
    // An unknown server name must match nothing, rather than act as a wildcard that accepts the
    // topmost header.
    QVERIFY(!AutenticazioneRicevuta(mail, QString()));
    QVERIFY(!AutenticazioneRicevuta("Subject: nessuna\r\n\r\n", u"mx.example"_s));
}

void TestControlli::spf_data()
{
    colonne(true);

    // No test mail was sent, so the verdict of these rows rests on the DNS findings alone.
    const EsitoRitorno senzaProva{EsitoRitorno::Stato::Esclusa};
    const EsitoRitorno spfPassato = arrivata("mx.example; spf=pass smtp.mailfrom=lista@esempio.it");
    QTest::newRow("pass") << dns() << senzaProva << Verdetto::Ok
                          << u"il server smtp.fornitore.it (192.0.2.10) può inviare per esempio.it"_s;
    RisultatiDns perIndirizzo = dns();
    perIndirizzo.hostServer = u"127.0.0.1"_s;
    perIndirizzo.spf.indirizzo = u"127.0.0.1"_s;
    QTest::newRow("pass, server dato per indirizzo")
        << perIndirizzo << senzaProva << Verdetto::Ok << u"il server 127.0.0.1 può inviare per esempio.it"_s;
    RisultatiDns troppe = dns();
    // One above the limit while the result is still Pass: the count has to be judged before the
    // result, since receivers may answer permerror to a record that needs more than 10 lookups.
    troppe.spf.ricerche = 11;
    QTest::newRow("più di 10 ricerche, anche se passa")
        << troppe << senzaProva << Verdetto::Errore << u"richiede più di 10 ricerche DNS"_s;
    RisultatiDns nessuno = dns(EsitoSpf::None);
    nessuno.spf.problema = u"Il dominio esempio.it non ha un record SPF."_s;
    // Without a record there is nothing to extend, so the sentence proposes a whole new one, built
    // from the server's address and closed by ~all.
    nessuno.spf.record.clear();
    QTest::newRow("nessun record") << nessuno << senzaProva << Verdetto::Errore
                                   << u"non ha un record SPF. I fornitori trattano la posta come non autenticata: "
                                      u"chiedere al gestore DNS un record TXT per esempio.it che autorizzi il server "
                                      u"di invio, per esempio \"v=spf1 ip4:192.0.2.10 ~all\""_s;
    // The server goes into the user's record, before its "all": nothing it authorises today is lost.
    QTest::newRow("fail, l'esempio è il record con il server")
        << dns(EsitoSpf::Fail) << senzaProva << Verdetto::Errore
        << u"(\"v=spf1 include:_spf.fornitore.it ip4:192.0.2.10 -all\")"_s;
    RisultatiDns conRedirect = dns(EsitoSpf::Fail);
    // No "all" here, so the new ip4 goes before redirect=, which takes effect when no mechanism
    // has matched. The double space is deliberate: the record is split into terms and joined again
    // with single spaces.
    conRedirect.spf.record = u"v=spf1 ip4:198.51.100.0/24  redirect=_spf.esempio.it"_s;
    QTest::newRow("fail, prima del redirect")
        << conRedirect << senzaProva << Verdetto::Errore
        << u"(\"v=spf1 ip4:198.51.100.0/24 ip4:192.0.2.10 redirect=_spf.esempio.it\")"_s;
    RisultatiDns sintassi = dns(EsitoSpf::PermError);
    sintassi.spf.problema = u"Il record SPF di esempio.it contiene un errore di sintassi."_s;
    QTest::newRow("sintassi") << sintassi << senzaProva << Verdetto::Errore << u"errore di sintassi"_s;
    RisultatiDns escape = dns(EsitoSpf::PermError);
    // U+001B and U+009B can start terminal escape sequences. Both must show as "?", while the
    // harmless rest of the record is quoted as it is.
    escape.spf.record = u"v=spf1 \u001b[2J\u009b31m -all"_s;
    QTest::newRow("caratteri di controllo nel record")
        << escape << senzaProva << Verdetto::Errore << u"(oggi: \"v=spf1 ?[2J?31m -all\")"_s;
    RisultatiDns temporaneo = dns(EsitoSpf::TempError);
    // The problem is a complete sentence, but it is quoted after a colon, so the expected text has
    // its first letter in lower case.
    temporaneo.spf.problema = u"Il server DNS 127.0.0.1:53 non risponde."_s;
    QTest::newRow("errore DNS") << temporaneo << senzaProva << Verdetto::Errore
                                << u"impossibile verificare: il server DNS 127.0.0.1:53 non risponde."_s;
    QTest::newRow("softfail") << dns(EsitoSpf::SoftFail) << senzaProva << Verdetto::Attenzione << u"~all"_s;
    QTest::newRow("neutral") << dns(EsitoSpf::Neutral) << senzaProva << Verdetto::Attenzione << u"neutral"_s;
    // The mail arrived with spf=pass, yet the verdict stays an error: without includeFornitore the
    // arrival does not soften a fail.
    QTest::newRow("fail") << dns(EsitoSpf::Fail) << spfPassato << Verdetto::Errore
                          << u"non autorizza il server smtp.fornitore.it (192.0.2.10) (fail)"_s;
    // A provider's submission server hands the mail to other machines: what counts is how it arrived.
    RisultatiDns fornitore = dns(EsitoSpf::Fail);
    // Together with a mail that arrived with spf=pass, this lowers a fail to a warning. The two
    // rows after the first take the second half away, by no mail or by spf=fail, and the error
    // returns.
    fornitore.spf.includeFornitore = true;
    QTest::newRow("fail, include del fornitore, arrivata con spf=pass")
        << fornitore << spfPassato << Verdetto::Attenzione << u"ma include il fornitore del server"_s;
    QTest::newRow("fail, include del fornitore, senza prova")
        << fornitore << senzaProva << Verdetto::Errore << u"basta l'include del fornitore"_s;
    QTest::newRow("fail, include del fornitore, arrivata con spf=fail")
        << fornitore << arrivata("mx.example; spf=fail smtp.mailfrom=lista@esempio.it") << Verdetto::Errore
        << u"(fail)"_s;
}

void TestControlli::spf()
{
    QFETCH(RisultatiDns, trovati);
    QFETCH(EsitoRitorno, ritorno);
    confronta(ControlloSpf(trovati, ritorno), u"SPF"_s);
}

void TestControlli::dmarc_data()
{
    colonne();

    QTest::newRow("reject") << dns() << Verdetto::Ok << u"criterio reject per esempio.it."_s;
    RisultatiDns none = dns();
    QString problema;
    // One record for three remarks: p=none is still Ok but brings advice to tighten it, pct=50
    // adds the 50% clause, and the missing rua= adds the one on reports.
    none.dmarc.record = LeggiRecordDmarc(u"v=DMARC1;p=none;pct=50"_s, problema);
    none.dmarc.record->dominio = Dominio;
    QTest::newRow("none, senza rapporti")
        << none << Verdetto::Ok
        << u"criterio none per esempio.it: basta ai fornitori, ma chi usa il dominio senza permesso non viene "
           u"respinto; dopo qualche settimana di rapporti senza sorprese passare a quarantine o reject; applicato "
           u"solo al 50% della posta (pct); senza rua= non arrivano i rapporti dei fornitori: aggiungere "
           u"rua=mailto:indirizzo."_s;
    RisultatiDns organizzativo = dns();
    // Only the sender's domain moves; the record keeps esempio.it as its own. That difference is
    // what makes the sentence say where the policy was found.
    organizzativo.dominio = u"posta.esempio.it"_s;
    QTest::newRow("dal dominio organizzativo")
        << organizzativo << Verdetto::Ok << u"criterio reject per posta.esempio.it (dal record di esempio.it)."_s;
    RisultatiDns assente = dns();
    assente.dominio = u"posta.esempio.it"_s;
    assente.dmarc.stato = RicercaDmarc::Stato::Assente;
    // The state alone would leave the record from dns() in place, a combination that contradicts
    // "absent". The sentence names both domains that were asked, the sender's and the
    // organisational one.
    assente.dmarc.record.reset();
    QTest::newRow("assente") << assente << Verdetto::Errore
                             << u"nessun record DMARC per posta.esempio.it né per esempio.it: i grandi fornitori"_s;
    RisultatiDns nonValido = dns();
    nonValido.dmarc.stato = RicercaDmarc::Stato::NonValido;
    // The reader writes its complaint straight into the findings, so the sentence under test
    // contains the parser's own words. Here p= has a value that DMARC does not define; the next
    // case leaves p= out.
    nonValido.dmarc.record = LeggiRecordDmarc(u"v=DMARC1; p=forse"_s, nonValido.dmarc.problema);
    QTest::newRow("non valido")
        << nonValido << Verdetto::Errore
        << u"il record DMARC contiene un valore non valido: i fornitori non applicano DMARC, come se "
           u"il record mancasse (RFC 7489, 6.6.3; con un rua= valido lo tratterebbero come "
           u"p=none)"_s;
    RisultatiDns senzaCriterio = dns();
    senzaCriterio.dmarc.stato = RicercaDmarc::Stato::NonValido;
    senzaCriterio.dmarc.record = LeggiRecordDmarc(u"v=DMARC1; rua=mailto:a@esempio.it"_s, senzaCriterio.dmarc.problema);
    QTest::newRow("senza criterio") << senzaCriterio << Verdetto::Errore << u"non indica il criterio"_s;
    RisultatiDns errore = dns();
    // A failed lookup says nothing about the record, so the sentence must read "could not check"
    // and not "no record", even though the record from dns() is still filled in.
    errore.dmarc.stato = RicercaDmarc::Stato::Errore;
    errore.dmarc.problema = u"Il DNS di sistema non risponde."_s;
    QTest::newRow("errore DNS") << errore << Verdetto::Errore << u"impossibile verificare: il DNS di sistema"_s;
}

void TestControlli::dmarc()
{
    QFETCH(RisultatiDns, trovati);
    confronta(ControlloDmarc(trovati), u"DMARC"_s);
}

void TestControlli::mx_data()
{
    colonne();

    RisultatiDns due = dns();
    // The reachable exchanger is still mx.esempio.it, second in the list. The sentence must take
    // the priority of that one, 10 and not 5, and count the other as "altri 1".
    due.mx.scambiatori = {{5, u"spento.esempio.it"_s}, {10, u"mx.esempio.it"_s}};
    QTest::newRow("il secondo risponde")
        << due << Verdetto::Ok
        << u"esempio.it riceve la posta su mx.esempio.it (priorità 10) e su altri 1 server: rimbalzi e risposte "
           u"possono tornare."_s;
    RisultatiDns nullo = dns();
    // A single exchanger named "." is the standard way to declare that a domain takes no mail. It
    // needs its own sentence, because a missing address would otherwise look like a mistake in the
    // DNS.
    nullo.mx.scambiatori = {{0, u"."_s}};
    nullo.mx.raggiungibile.clear();
    QTest::newRow("MX nullo") << nullo << Verdetto::Errore << u"dichiara di non ricevere posta (MX nullo)"_s;
    RisultatiDns senzaIndirizzo = dns();
    // The list stays filled, so the sentence can name the exchangers that lead nowhere.
    senzaIndirizzo.mx.raggiungibile.clear();
    QTest::newRow("nessun MX ha un indirizzo")
        << senzaIndirizzo << Verdetto::Errore << u"(mx.esempio.it) non hanno un indirizzo nel DNS"_s;
    RisultatiDns implicito = dns();
    // Filled by position, so the order of the members matters. The fourth value is what separates
    // this row from the next: without MX records mail falls back to the domain's own address,
    // which gives a warning if there is one and an error if not.
    implicito.mx = {StatoDns::NessunDato, {}, {}, true, {}, {}};
    QTest::newRow("senza MX, con indirizzo") << implicito << Verdetto::Attenzione << u"non ha record MX: la posta"_s;
    RisultatiDns nulla = dns();
    nulla.mx = {StatoDns::NessunDato, {}, {}, false, {}, {}};
    QTest::newRow("senza MX né indirizzo") << nulla << Verdetto::Errore << u"non ha record MX né un indirizzo"_s;
    RisultatiDns inesistente = dns();
    // Same empty lists as the row above; the state by itself must change the sentence to a domain
    // that does not exist.
    inesistente.mx = {StatoDns::DominioInesistente, {}, {}, false, {}, {}};
    QTest::newRow("dominio inesistente") << inesistente << Verdetto::Errore << u"non esiste nel DNS"_s;
}

void TestControlli::mx()
{
    QFETCH(RisultatiDns, trovati);
    confronta(ControlloMx(trovati), u"MX"_s);
}

void TestControlli::ritorno_data()
{
    // One outcome feeds two checks, so this table has a verdict column for each instead of using
    // colonne(). The sentence is compared for the alignment alone.
    QTest::addColumn<EsitoRitorno>("esito");
    QTest::addColumn<QString>("dmarc");
    QTest::addColumn<Verdetto>("dkim");
    QTest::addColumn<Verdetto>("allineamento");
    QTest::addColumn<QString>("frase"); // of the alignment

    // Neither adkim nor aspf is given, and DMARC then takes both as relaxed: sharing the
    // organisational domain is enough.
    const QString rilassato = u"v=DMARC1; p=reject"_s;
    using Stato = EsitoRitorno::Stato;
    // Nothing was learned about the signature in this row or the next two, so both checks warn
    // instead of reporting an error.
    QTest::newRow("esclusa") << EsitoRitorno{Stato::Esclusa} << rilassato << Verdetto::Attenzione
                             << Verdetto::Attenzione << u"non verificato: la mail di prova non è stata inviata"_s;
    QTest::newRow("senza IMAP") << EsitoRitorno{Stato::SenzaImap} << rilassato << Verdetto::Attenzione
                                << Verdetto::Attenzione << u"serve la posta in arrivo (IMAP)"_s;
    QTest::newRow("annullata") << EsitoRitorno{Stato::Annullata} << rilassato << Verdetto::Attenzione
                               << Verdetto::Attenzione << u"attesa della mail di prova annullata"_s;
    EsitoRitorno fallito{Stato::InvioFallito};
    // The detail ends up inside the parentheses of the sentence, so the user sees the server's
    // reason. A failed send is an error, whereas a send that was left out is a warning.
    fallito.dettaglio = u"Errore 535: autenticazione rifiutata"_s;
    QTest::newRow("invio fallito") << fallito << rilassato << Verdetto::Errore << Verdetto::Errore
                                   << u"la mail di prova non è partita (Errore 535: autenticazione rifiutata)"_s;
    EsitoRitorno imap{Stato::ImapFallita};
    imap.dettaglio = u"Il server IMAP x ha rifiutato l'utente"_s;
    QTest::newRow("IMAP fallita") << imap << rilassato << Verdetto::Errore << Verdetto::Errore
                                  << u"impossibile leggere la posta in arrivo (Il server IMAP x"_s;
    // A warning, since a late mail proves nothing about the sender. The row sets just the state,
    // so the folder and the 60 seconds in the sentence are not supplied by it.
    QTest::newRow("non arrivata") << EsitoRitorno{Stato::NonArrivata} << rilassato << Verdetto::Attenzione
                                  << Verdetto::Attenzione << u"non è arrivata nella cartella INBOX entro 60 secondi"_s;
    // The empty value makes arrivata() leave the results unset: the mail came, but the receiving
    // server said nothing that could be judged.
    QTest::newRow("senza Authentication-Results")
        << arrivata({}) << rilassato << Verdetto::Attenzione << Verdetto::Attenzione
        << u"non ha aggiunto Authentication-Results"_s;
    QTest::newRow("tutto allineato")
        << arrivata("mx.example; spf=pass smtp.mailfrom=lista@esempio.it; dkim=pass header.d=esempio.it; "
                    "dmarc=pass header.from=esempio.it")
        << rilassato << Verdetto::Ok << Verdetto::Ok
        << u"DKIM (dkim=pass, d=esempio.it) e SPF (spf=pass, esempio.it) sono allineati con esempio.it: DMARC passa. "
           u"Il server di ricezione dice dmarc=pass."_s;
    // SPF fails, but DMARC needs only one aligned pass: posta.esempio.it and esempio.it share the
    // organisational domain, so the signature is enough.
    QTest::newRow("firma di un sottodominio, rilassato")
        << arrivata("mx.example; spf=fail smtp.mailfrom=lista@esempio.it; dkim=pass header.d=posta.esempio.it")
        << rilassato << Verdetto::Ok << Verdetto::Ok << u"è allineato con esempio.it: DMARC passa; SPF"_s;
    // The same mail as above under adkim=s, which wants identical domains. The signature itself
    // remains Ok and just the alignment turns into an error, so the two verdicts must be worked
    // out separately.
    QTest::newRow("firma di un sottodominio, stretto")
        << arrivata("mx.example; spf=fail smtp.mailfrom=lista@esempio.it; dkim=pass header.d=posta.esempio.it")
        << u"v=DMARC1; p=reject; adkim=s"_s << Verdetto::Ok << Verdetto::Errore << u"né DKIM"_s;
    // A valid signature of another domain is Ok for DKIM but does not align. With SPF alone the
    // alignment is a warning, because forwarding changes the sending server and SPF then fails.
    QTest::newRow("firma del fornitore, SPF allineato")
        << arrivata("mx.example; spf=pass smtp.mailfrom=lista@esempio.it; dkim=pass header.d=fornitore.net")
        << rilassato << Verdetto::Ok << Verdetto::Attenzione
        << u"solo SPF (spf=pass, esempio.it) è allineato con esempio.it: DMARC passa, ma un inoltro lo rompe"_s;
    // The domain matches but the signature does not verify, so it cannot count as aligned; SPF
    // still carries DMARC, hence an error for one check and a warning for the other.
    QTest::newRow("firma non valida")
        << arrivata("mx.example; spf=pass smtp.mailfrom=lista@esempio.it; dkim=fail header.d=esempio.it") << rilassato
        << Verdetto::Errore << Verdetto::Attenzione << u"DKIM (dkim=fail, d=esempio.it) non lo è"_s;
    // spf=pass concerns the envelope domain fornitore.net, not the visible sender. A pass for an
    // unrelated domain counts for nothing, and with no signature DMARC has no support left.
    QTest::newRow("nessuna firma, SPF del fornitore")
        << arrivata("mx.example; spf=pass smtp.mailfrom=rimbalzi@fornitore.net; dkim=none") << rilassato
        << Verdetto::Errore << Verdetto::Errore
        << u"né DKIM (dkim=none) né SPF (spf=pass, fornitore.net) sono allineati"_s;
    // A temporary failure may pass at the next try, so DKIM warns, but the alignment finds no pass
    // and is an error. The header has no spf entry at all, which the sentence shows as "nessun
    // esito".
    QTest::newRow("verifica DKIM temporanea") << arrivata("mx.example; dkim=temperror header.d=esempio.it") << rilassato
                                              << Verdetto::Attenzione << Verdetto::Errore << u"SPF (nessun esito)"_s;
}

void TestControlli::ritorno()
{
    QFETCH(EsitoRitorno, esito);
    QFETCH(QString, dmarc);
    RicercaDmarc ricerca;
    ricerca.stato = RicercaDmarc::Stato::Trovato;
    QString problema;
    // The policy text is parsed afresh for each row, since its alignment mode decides the verdict
    // of ControlloAllineamento; ControlloDkim is not given it.
    ricerca.record = LeggiRecordDmarc(dmarc, problema);
    const Controllo dkim = ControlloDkim(esito, Dominio);
    const Controllo allineamento = ControlloAllineamento(esito, Dominio, ricerca);
    QCOMPARE(dkim.nome, u"DKIM"_s);
    QCOMPARE(allineamento.nome, u"Allineamento"_s);
    QTEST(dkim.verdetto, "dkim");
    QTEST(allineamento.verdetto, "allineamento");
    QFETCH(QString, frase);
    QVERIFY2(allineamento.frase.contains(frase), qPrintable(allineamento.frase));
}

// The unsubscribe header of the mail the program sends today is a mailto only; one-click needs a web address.
void TestControlli::cancellazione()
{
    const QByteArray inviate = IntestazioniInviate(u"lista@esempio.it"_s, Orologio());
    QVERIFY(inviate.contains("List-Unsubscribe: <mailto:lista@esempio.it?subject=unsubscribe>"));
    // A blank line would end the headers, so its absence shows that this is a header block without
    // a body, the form ControlloCancellazione is given here.
    QVERIFY(!inviate.contains("\r\n\r\n"));
    const Controllo oggi = ControlloCancellazione(inviate);
    QCOMPARE(oggi.nome, u"Cancellazione"_s);
    QCOMPARE(oggi.verdetto, Verdetto::Attenzione);
    QVERIFY(oggi.frase.startsWith(u"List-Unsubscribe con il solo indirizzo mailto"_s));
    QVERIFY(oggi.frase.contains(u"cancellazione con un clic (RFC 8058) chiede un indirizzo web"_s));
    // Both halves of one-click are present: an https address and the List-Unsubscribe-Post header.
    // The mailto next to it does no harm.
    QCOMPARE(ControlloCancellazione("List-Unsubscribe: <https://esempio.it/via?x=1>, <mailto:l@esempio.it>\r\n"
                                    "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n")
                 .verdetto,
             Verdetto::Ok);
    QCOMPARE(ControlloCancellazione("Subject: x\r\n").verdetto, Verdetto::Errore);
}

void TestControlli::rapporto()
{
    RapportoVerifica r;
    r.quando = QDateTime(QDate(2026, 12, 16), QTime(14, 32));
    r.mittente = u"lista@esempio.it"_s;
    r.server = u"127.0.0.1"_s;
    RisultatiDns trovati = dns();
    trovati.hostServer = u"127.0.0.1"_s;
    // Chosen to mix the verdicts: the DNS findings give three Ok, the missing IMAP makes DKIM and
    // alignment warn, and headers without List-Unsubscribe are an error. That is the "1 errore, 2
    // avvisi" expected below.
    r.controlli = Controlli(trovati, EsitoRitorno{EsitoRitorno::Stato::SenzaImap}, "Subject: x\r\n");
    QStringList nomi;
    for (const Controllo& c : r.controlli)
        nomi << c.nome;
    // The names in the report and the separate list of names must agree in number and order, so
    // adding or moving a check means changing both.
    QCOMPARE(nomi, NomiControlli());
    QCOMPARE(NomiControlli(),
             QStringList({u"SPF"_s, u"DMARC"_s, u"MX"_s, u"DKIM"_s, u"Allineamento"_s, u"Cancellazione"_s}));
    QCOMPARE(RigaControllo(r.controlli.front()), u"SPF: ok — il server 127.0.0.1 può inviare per esempio.it"_s);
    // The report as a whole takes the worst verdict among its checks, here the single error.
    QCOMPARE(r.esito(), Verdetto::Errore);
    QCOMPARE(TestoRiepilogoVerifica(r), u"1 errore, 2 avvisi"_s);
    const QStringList righe = TestoRapporto(r).split(u'\n', Qt::SkipEmptyParts);
    // A title line and one line for each of the six checks; index 4 below is therefore DKIM, the
    // fourth check.
    QCOMPARE(righe.size(), 7);
    QCOMPARE(righe.first(),
             u"Verifica del mittente lista@esempio.it (server 127.0.0.1), 16/12/2026 14:32: 1 errore, 2 avvisi"_s);
    QVERIFY(righe.at(4).startsWith(u"DKIM: attenzione — non verificato: "_s));
    // Keeps SPF, DMARC and MX, which are Ok, as if the run had stopped there. The summary must
    // then add that it was cancelled, or the missing checks would pass for good ones.
    r.controlli.resize(3);
    r.annullata = true;
    QCOMPARE(TestoRiepilogoVerifica(r), u"nessun problema (verifica annullata)"_s);
}

void TestControlli::dominioOrganizzativo_data()
{
    QTest::addColumn<QString>("dominio");
    QTest::addColumn<QString>("organizzativo");
    QTest::newRow("sottodominio") << u"posta.Esempio.it"_s << u"esempio.it"_s;
    // "co.uk" is a public suffix, so the organisational domain is one label longer than that:
    // esempio.co.uk. Taking the last two labels would make every domain under it look like one
    // owner.
    QTest::newRow("suffisso di due parti") << u"a.esempio.co.uk"_s << u"esempio.co.uk"_s;
    QTest::newRow("già organizzativo") << u"esempio.it"_s << u"esempio.it"_s;
    // There is no label left to put before the suffix, so the name comes back unchanged instead of
    // empty.
    QTest::newRow("suffisso pubblico") << u"co.uk"_s << u"co.uk"_s;
    QTest::newRow("dominio di prova") << u"posta.buono.test"_s << u"buono.test"_s;
    // The result keeps its accents rather than turning into the xn-- form, so it can be shown to
    // the user as it is.
    QTest::newRow("accenti") << u"posta.perché.it"_s << u"perché.it"_s;
}

void TestControlli::dominioOrganizzativo()
{
    QFETCH(QString, dominio);
    QTEST(DominioOrganizzativo(dominio), "organizzativo");
    // In relaxed mode a name must align with its own organisational domain, whatever the row, the
    // bare suffix included. The comparisons from DominioDi on use fixed names and give the same
    // answer in each row.
    QVERIFY(Allineati(dominio, DominioOrganizzativo(dominio), false));
    QCOMPARE(Allineati(dominio, u"altro.it"_s, false), false);
    QCOMPARE(DominioDi(u" Lista@Posta.Esempio.IT "_s), u"posta.esempio.it"_s);
    // The last argument asks for strict alignment: a subdomain no longer matches its parent, while
    // a difference in case alone still does.
    QVERIFY(!Allineati(u"posta.esempio.it"_s, u"esempio.it"_s, true));
    QVERIFY(Allineati(u"Esempio.it"_s, u"esempio.IT"_s, true));
    // xn--perch-fsa is the ASCII form of perché. DNS and mail headers may carry either, so the two
    // spellings have to count as the same domain.
    QVERIFY(Allineati(u"posta.xn--perch-fsa.it"_s, u"perché.it"_s, false));
}

void TestControlli::serverDns_data()
{
    QTest::addColumn<QString>("testo");
    QTest::addColumn<QString>("atteso"); // "address port", or empty when not readable
    QTest::newRow("indirizzo e porta") << u"127.0.0.1:5353"_s << u"127.0.0.1 5353"_s;
    // Surrounding spaces are dropped, and port 53, the standard one for DNS, is filled in.
    QTest::newRow("senza porta") << u" 192.0.2.1 "_s << u"192.0.2.1 53"_s;
    QTest::newRow("IPv6 tra parentesi") << u"[::1]:5353"_s << u"::1 5353"_s;
    // Without brackets the last colon cannot be told from one of the address, so the whole text is
    // the address and the port is the default. A port after an IPv6 address needs the bracketed
    // form above.
    QTest::newRow("IPv6 senza porta") << u"2001:db8::53"_s << u"2001:db8::53 53"_s;
    // A name would itself need a DNS server to be resolved, so numeric addresses are what is
    // accepted. This and the rows below give no server at all rather than a partial one.
    QTest::newRow("nome") << u"dns.esempio.it:53"_s << QString();
    // Ports end at 65535; cutting 70000 down to 16 bits would silently give 4464.
    QTest::newRow("porta fuori intervallo") << u"127.0.0.1:70000"_s << QString();
    QTest::newRow("porta non numerica") << u"127.0.0.1:dns"_s << QString();
    QTest::newRow("parentesi aperta") << u"[::1:53"_s << QString();
}

void TestControlli::serverDns()
{
    QFETCH(QString, testo);
    const std::optional<ServerDns> server = ServerDns::leggi(testo);
    QTEST(server ? server->indirizzo + u' ' + QString::number(server->porta) : QString(), "atteso");
}

void TestControlli::erroriDns_data()
{
    QTest::addColumn<int>("codice");
    QTest::addColumn<bool>("sistema");
    QTest::addColumn<QString>("atteso");
    // The same code has two texts: one for a server set through NEMBROLA_DNS, which names its
    // address and the variable to check, and one for the system's DNS, which must not mention a
    // variable the user never set.
    QTest::newRow("tempo scaduto, NEMBROLA_DNS")
        << ARES_ETIMEOUT << false
        << u"Il server DNS 127.0.0.1:5353 (NEMBROLA_DNS) non risponde (nessuna risposta in 6 secondi per "
           u"esempio.it): controllare la connessione alla rete e il valore di NEMBROLA_DNS."_s;
    QTest::newRow("tempo scaduto, sistema")
        << ARES_ETIMEOUT << true
        << u"Il DNS di sistema non risponde (nessuna risposta in 6 secondi per esempio.it): controllare la "
           u"connessione alla rete."_s;
    QTest::newRow("irraggiungibile") << ARES_ECONNREFUSED << false
                                     << u"Il server DNS 127.0.0.1:5353 (NEMBROLA_DNS) non ha dato risposta per "
                                        u"esempio.it: rifiuta la richiesta o non è raggiungibile."_s;
    QTest::newRow("SERVFAIL") << ARES_ESERVFAIL << true
                              << u"Il DNS di sistema non è riuscito a rispondere per esempio.it (SERVFAIL): il DNS "
                                 u"del dominio ha un problema, o è temporaneo; riprovare più tardi."_s;
    // Cancelling is the user's choice, so the text blames no server and offers no remedy.
    QTest::newRow("annullata") << ARES_ECANCELLED << true << u"Ricerca DNS di esempio.it annullata."_s;
}

void TestControlli::erroriDns()
{
    QFETCH(int, codice);
    QFETCH(bool, sistema);
    // A default ServerDns stands for the system's own DNS. The other is dereferenced unchecked,
    // which relies on the address being readable, as serverDns() verifies for this same text.
    const ServerDns server = sistema ? ServerDns() : *ServerDns::leggi(u"127.0.0.1:5353"_s);
    // The timeout is passed in just for the wording: the rows expect "in 6 secondi", and nothing
    // waits.
    QTEST(TestoErroreDns(codice, u"esempio.it"_s, server, std::chrono::seconds(6)), "atteso");
}

void TestControlli::avvisoPrimaDellInvio_data()
{
    QTest::addColumn<QString>("quando"); // ISO date of the last check; empty: none
    QTest::addColumn<QString>("mittente");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("atteso"); // the beginning of the line; empty: no line

    const QString adesso = u"2026-12-16T09:00:00"_s;
    QTest::newRow("mai") << QString() << u"lista@esempio.it"_s << u"smtp.esempio.it"_s
                         << u"Verifica del mittente mai eseguita: senza SPF, DKIM e DMARC"_s;
    QTest::newRow("recente") << u"2026-11-20T10:00:00"_s << u"lista@esempio.it"_s << u"smtp.esempio.it"_s << QString();
    // Sender and server are compared without regard to case or outer spaces; otherwise retyping
    // the same settings would ask for a new check.
    QTest::newRow("recente, maiuscole e spazi")
        << u"2026-11-20T10:00:00"_s << u" Lista@Esempio.it"_s << u"SMTP.esempio.it "_s << QString();
    // The limit is inclusive: from 16 November 9:00 to 16 December 9:00 is exactly 30 days and
    // gives no line. The next row is one minute older and does.
    QTest::newRow("30 giorni esatti") << u"2026-11-16T09:00:00"_s << u"lista@esempio.it"_s << u"smtp.esempio.it"_s
                                      << QString();
    QTest::newRow("più di 30 giorni")
        << u"2026-11-16T08:59:00"_s << u"lista@esempio.it"_s << u"smtp.esempio.it"_s
        << u"Verifica del mittente da ripetere: l'ultima (del 16/11/2026, esito: attenzione) ha più di 30 giorni. "
           u"Ripeterla da Impostazioni, Verifica mittente..., o con nembrola-cli check."_s;
    // Checked a day earlier, so age cannot be the cause. The line still reports the date and
    // outcome of the stored check, which belonged to the other sender.
    QTest::newRow("altro mittente")
        << u"2026-12-15T10:00:00"_s << u"notizie@esempio.it"_s << u"smtp.esempio.it"_s
        << u"Verifica del mittente da ripetere: il mittente o il server di posta sono cambiati dall'ultima (del "
           u"15/12/2026, esito: attenzione)."_s;
    QTest::newRow("altro server") << u"2026-12-15T10:00:00"_s << u"lista@esempio.it"_s << u"smtps://altro.it"_s
                                  << u"Verifica del mittente da ripetere: il mittente o il server"_s;
}

void TestControlli::avvisoPrimaDellInvio()
{
    QFETCH(QString, quando);
    QFETCH(QString, mittente);
    QFETCH(QString, server);
    QFETCH(QString, atteso);
    QTemporaryDir cartella;
    ArchivioImpostazioni archivio(cartella.filePath(u"impostazioni.ini"_s));
    // What is stored keeps the same sender and server in each row; the row's own values are the
    // current settings it is compared with. Without a date nothing is written, which is the
    // "never" case.
    if (!quando.isEmpty())
        RegistraUltimaVerifica(archivio, {QDateTime::fromString(quando, Qt::ISODate), u"lista@esempio.it"_s,
                                          u"smtp.esempio.it"_s, u"attenzione"_s});
    // The current time is an argument, so the 30 days are counted from a fixed moment and the rows
    // do not age with the real clock.
    const QString riga =
        AvvisoVerificaMittente(archivio, mittente, server, QDateTime(QDate(2026, 12, 16), QTime(9, 0)));
    // An empty expectation has to be tested apart: every string starts with an empty one, so
    // startsWith() alone would accept an unwanted line.
    QVERIFY2(atteso.isEmpty() ? riga.isEmpty() : riga.startsWith(atteso), qPrintable(riga));
    // The log makes a line break of every semicolon.
    QVERIFY(!riga.contains(u';'));
}

// The check goes to a group of its own; a file written before it was remembered reads as "never", and one that
// cannot be read gives no line instead of stopping the send.
void TestControlli::ultimaVerificaNelFile()
{
    QTemporaryDir cartella;
    const QString file = cartella.filePath(u"impostazioni.ini"_s);
    {
        // The inner block matters: QSettings writes its pending values when destroyed, so the file
        // is complete before the archive opens it.
        QSettings vecchio(file, QSettings::IniFormat);
        vecchio.setValue(u"SETUP/STMP"_s, u"smtp.esempio.it"_s);
        vecchio.setValue(u"SETUP/FROM"_s, u"lista@esempio.it"_s);
    }
    ArchivioImpostazioni archivio(file);
    QVERIFY(!LeggiUltimaVerifica(archivio));
    const QDateTime quando(QDate(2026, 12, 16), QTime(14, 32, 5));
    RegistraUltimaVerifica(archivio, {quando, u"lista@esempio.it"_s, u"smtp.esempio.it"_s, u"errore"_s});
    // Read through a second archive on the same path, so the values must have reached the file and
    // not just the memory of the first.
    const std::optional<UltimaVerifica> letta = LeggiUltimaVerifica(ArchivioImpostazioni(file));
    QVERIFY(letta);
    QCOMPARE(letta->quando, quando);
    QCOMPARE(letta->esito, u"errore"_s);
    // Reads the file directly to pin the group, the key names and the date format. A change there
    // would make checks already stored by users unreadable, even if writing and reading still
    // agreed with each other.
    const QSettings scritto(file, QSettings::IniFormat);
    QCOMPARE(scritto.value(u"VERIFICA/QUANDO"_s).toString(), u"2026-12-16T14:32:05"_s);
    QCOMPARE(scritto.value(u"VERIFICA/MITTENTE"_s).toString(), u"lista@esempio.it"_s);
    // Recording a check must leave the existing settings as they were, both in the raw file and
    // through LeggiImpostazioni below.
    QCOMPARE(scritto.value(u"SETUP/STMP"_s).toString(), u"smtp.esempio.it"_s);
    QCOMPARE(LeggiImpostazioni(archivio).Server, u"smtp.esempio.it"_s);

    // Takes away the read permission to produce a file that exists but cannot be opened.
    // Permissions do not stop root, so the test then skips the rest instead of failing.
    QFile::setPermissions(file, QFileDevice::WriteOwner);
    if (QFile(file).open(QIODevice::ReadOnly))
        QSKIP("The file stays readable (run as root)");
    // Sixty days after the stored check a readable file would give the "da ripetere" line, so an
    // empty answer here can come only from the failed read.
    QVERIFY(AvvisoVerificaMittente(ArchivioImpostazioni(file), u"lista@esempio.it"_s, u"smtp.esempio.it"_s,
                                   quando.addDays(60))
                .isEmpty());
}

// Starts a QCoreApplication without a GUI, so the tests also run where there is no display.
QTEST_GUILESS_MAIN(TestControlli)
#include "test_sendercheck_controlli.moc"
