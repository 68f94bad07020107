#include "sendercheck/spf.h"

#include "sendercheck/dns.h"
#include "sendercheck/dominio.h"

#include <QRegularExpression>
#include <QSet>

#include <cstring>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <netdb.h>

// libspf2's headers test macros of its own build and are not written for C++.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wundef"
#pragma GCC diagnostic ignored "-Wpedantic"
extern "C" {
#include <spf2/spf.h>
#include <spf2/spf_record.h>
}
#pragma GCC diagnostic pop

using namespace Qt::StringLiterals;

namespace {

// libspf2 writes its warnings and notes to standard error: the check says what matters in its own words.
void silenziaLibreria()
{
    static std::once_flag fatto;
    std::call_once(fatto, [] {
        SPF_warning_handler = nullptr;
        SPF_info_handler = nullptr;
        SPF_debug_handler = nullptr;
    });
}

// libspf2's DNS layer on our resolver: every query of the evaluation goes where the user's DNS goes
// (NEMBROLA_DNS included), with its time limits. `hook` points to the Strato.
struct Strato
{
    SPF_dns_server_t server{};
    RisolutoreDns* risolutore = nullptr;
    QString ultimoErrore; // the last failed query, for the message of a temperror
};

// One answer of the resolver as libspf2 wants it; nullptr when memory runs out.
SPF_dns_rr_t* risposta(SPF_dns_server_t* server, const char* dominio, ns_type tipo)
{
    auto* strato = static_cast<Strato*>(server->hook);
    // The SPF record type (99) is obsolete (RFC 7208, 3.1): only TXT is asked, as receivers do today.
    if (tipo == ns_t_spf)
        return SPF_dns_rr_new_init(server, dominio, tipo, 0, NO_DATA);
    const RispostaDns<QByteArray> grezza = strato->risolutore->interroga(QString::fromUtf8(dominio), tipo);
    switch (grezza.stato) {
    case StatoDns::DominioInesistente:
        return SPF_dns_rr_new_init(server, dominio, tipo, 0, HOST_NOT_FOUND);
    case StatoDns::NessunDato:
        return SPF_dns_rr_new_init(server, dominio, tipo, 0, NO_DATA);
    case StatoDns::Errore:
        strato->ultimoErrore = grezza.errore;
        return SPF_dns_rr_new_init(server, dominio, tipo, 0, TRY_AGAIN);
    case StatoDns::Trovato:
        break;
    }
    QList<QByteArray> valori;
    std::vector<in6_addr> indirizzi;
    const int famiglia = tipo == ns_t_aaaa ? AF_INET6 : AF_INET;
    std::optional<QStringList> testi;
    switch (tipo) {
    case ns_t_txt:
        testi = TestiDaRisposta(grezza.dati);
        break;
    case ns_t_mx:
        if (const auto mx = ScambiatoriDaRisposta(grezza.dati)) {
            testi = QStringList();
            for (const Scambiatore& s : *mx)
                *testi << s.host;
        }
        break;
    case ns_t_ptr:
        testi = NomiDaRisposta(grezza.dati);
        break;
    case ns_t_a:
    case ns_t_aaaa:
        if (const auto trovati = IndirizziDaRisposta(grezza.dati, tipo)) {
            for (const QString& t : *trovati) {
                in6_addr a{};
                if (inet_pton(famiglia, t.toLatin1().constData(), &a) == 1)
                    indirizzi.push_back(a);
            }
        }
        break;
    default:
        break;
    }
    if (testi) {
        for (const QString& t : *testi)
            valori << (tipo == ns_t_txt ? t.toUtf8() : t.toLatin1());
    }
    const int quanti = int(tipo == ns_t_a || tipo == ns_t_aaaa ? indirizzi.size() : size_t(valori.size()));
    SPF_dns_rr_t* rr = SPF_dns_rr_new_init(server, dominio, tipo, 0, quanti == 0 ? NO_DATA : NETDB_SUCCESS);
    if (rr == nullptr)
        return nullptr;
    for (int i = 0; i < quanti; ++i) {
        if (tipo == ns_t_a || tipo == ns_t_aaaa) {
            if (SPF_dns_rr_buf_realloc(rr, i, sizeof(in6_addr)) != SPF_E_SUCCESS)
                break;
            if (tipo == ns_t_a)
                std::memcpy(&rr->rr[i]->a, &indirizzi[size_t(i)], sizeof(in_addr));
            else
                rr->rr[i]->aaaa = indirizzi[size_t(i)];
        } else {
            const QByteArray& v = valori.at(i);
            if (SPF_dns_rr_buf_realloc(rr, i, size_t(v.size()) + 1) != SPF_E_SUCCESS)
                break;
            std::memcpy(rr->rr[i]->txt, v.constData(), size_t(v.size()) + 1);
        }
        rr->num_rr = i + 1;
    }
    return rr;
}

SPF_dns_rr_t* cerca(SPF_dns_server_t* server, const char* dominio, ns_type tipo, int)
{
    SPF_dns_rr_t* rr = risposta(server, dominio, tipo);
    // libspf2 cannot take "no answer" from a layer: an empty temporary failure stands for a lack of memory.
    return rr ? rr : SPF_dns_rr_new_init(server, dominio, tipo, 0, TRY_AGAIN);
}

struct LiberaServer
{
    void operator()(SPF_server_t* s) const { SPF_server_free(s); }
};
struct LiberaRichiesta
{
    void operator()(SPF_request_t* r) const { SPF_request_free(r); }
};
struct LiberaRisposta
{
    void operator()(SPF_response_t* r) const { SPF_response_free(r); }
};
struct LiberaRecord
{
    void operator()(SPF_record_t* r) const { SPF_record_free(r); }
};

EsitoSpf esitoDi(SPF_result_t r)
{
    switch (r) {
    case SPF_RESULT_PASS:
        return EsitoSpf::Pass;
    case SPF_RESULT_FAIL:
        return EsitoSpf::Fail;
    case SPF_RESULT_SOFTFAIL:
        return EsitoSpf::SoftFail;
    case SPF_RESULT_NEUTRAL:
        return EsitoSpf::Neutral;
    case SPF_RESULT_NONE:
        return EsitoSpf::None;
    case SPF_RESULT_TEMPERROR:
        return EsitoSpf::TempError;
    case SPF_RESULT_PERMERROR:
    case SPF_RESULT_INVALID:
        break;
    }
    return EsitoSpf::PermError;
}

// How bad an outcome is for the sender: the worst address decides.
int gravita(EsitoSpf e)
{
    switch (e) {
    case EsitoSpf::Pass:
        return 0;
    case EsitoSpf::Neutral:
        return 1;
    case EsitoSpf::SoftFail:
        return 2;
    case EsitoSpf::None:
        return 3;
    case EsitoSpf::Fail:
        return 4;
    case EsitoSpf::TempError:
        return 5;
    case EsitoSpf::PermError:
        break;
    }
    return 6;
}

// The first message libspf2 left in a response, in its own (English) words.
QString messaggioLibreria(SPF_response_t* r)
{
    for (int i = 0; r && i < SPF_response_messages(r); ++i) {
        SPF_error_t* e = SPF_response_message(r, i);
        if (SPF_error_errorp(e) && SPF_error_message(e))
            return QString::fromUtf8(SPF_error_message(e));
    }
    return QString();
}

// The SPF records among the TXT records of a name.
QStringList recordSpf(const QStringList& testi)
{
    static const QRegularExpression versione(u"^v=spf1( |$)"_s, QRegularExpression::CaseInsensitiveOption);
    QStringList trovati;
    for (const QString& t : testi) {
        if (versione.match(t).hasMatch())
            trovati << t;
    }
    return trovati;
}

// The lookups of a record, its includes and redirects followed; stops as soon as the limit is passed.
int contaRicerche(RisolutoreDns& risolutore, const QString& record, QSet<QString>& visti, int gia)
{
    int n = gia;
    for (const TermineSpf& t : TerminiConRicerca(record)) {
        if (++n > MassimoRicercheSpf)
            return n;
        const QString dominio = t.dominio.toLower();
        if (dominio.isEmpty() || visti.contains(dominio))
            continue;
        visti.insert(dominio);
        const RispostaDns<QStringList> testi = risolutore.testi(dominio);
        const QStringList trovati = recordSpf(testi.dati);
        if (trovati.size() == 1)
            n = contaRicerche(risolutore, trovati.first(), visti, n);
    }
    return n;
}

} // namespace

QString ParolaSpf(EsitoSpf esito)
{
    switch (esito) {
    case EsitoSpf::Pass:
        return u"pass"_s;
    case EsitoSpf::Fail:
        return u"fail"_s;
    case EsitoSpf::SoftFail:
        return u"softfail"_s;
    case EsitoSpf::Neutral:
        return u"neutral"_s;
    case EsitoSpf::None:
        return u"none"_s;
    case EsitoSpf::TempError:
        return u"temperror"_s;
    case EsitoSpf::PermError:
        break;
    }
    return u"permerror"_s;
}

QList<TermineSpf> TerminiConRicerca(const QString& record)
{
    QList<TermineSpf> termini;
    const QStringList parti = record.split(u' ', Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < parti.size(); ++i) {
        QString t = parti.at(i);
        const QString originale = t;
        if (!t.isEmpty() && QStringView(u"+-~?").contains(t.at(0)))
            t.remove(0, 1);
        const QString minuscolo = t.toLower();
        const auto dominioDopo = [&t](qsizetype da) {
            QString d = t.mid(da);
            if (const qsizetype barra = d.indexOf(u'/'); barra >= 0)
                d.truncate(barra);
            return d.contains(u'%') ? QString() : d;
        };
        if (minuscolo.startsWith(u"include:"_s)) {
            termini.append({originale, dominioDopo(8), true});
        } else if (minuscolo.startsWith(u"redirect="_s)) {
            termini.append({originale, dominioDopo(9), false});
        } else if (minuscolo == u"a"_s || minuscolo.startsWith(u"a:"_s) || minuscolo.startsWith(u"a/"_s) ||
                   minuscolo == u"mx"_s || minuscolo.startsWith(u"mx:"_s) || minuscolo.startsWith(u"mx/"_s) ||
                   minuscolo == u"ptr"_s || minuscolo.startsWith(u"ptr:"_s) || minuscolo.startsWith(u"exists:"_s)) {
            termini.append({originale, QString(), false});
        }
    }
    // A redirect is followed only when nothing else matched, but its lookups count all the same.
    return termini;
}

ValutazioneSpf ValutaSpf(RisolutoreDns& risolutore, const QString& dominio, const QString& mittente,
                         const QString& hostServer)
{
    silenziaLibreria();
    ValutazioneSpf v;
    const RispostaDns<QStringList> indirizzi = risolutore.indirizzi(hostServer);
    if (!indirizzi.trovato()) {
        v.esito = EsitoSpf::TempError;
        v.problema = indirizzi.stato == StatoDns::Errore
                         ? indirizzi.errore
                         : u"Il server di posta "_s + hostServer + u" non ha un indirizzo nel DNS."_s;
        return v;
    }
    v.indirizzi = indirizzi.dati;
    v.indirizzo = v.indirizzi.first();

    const RispostaDns<QStringList> testi = risolutore.testi(dominio);
    if (testi.stato == StatoDns::Errore) {
        v.esito = EsitoSpf::TempError;
        v.problema = testi.errore;
        return v;
    }
    const QStringList trovati = recordSpf(testi.dati);
    if (trovati.isEmpty()) {
        v.esito = EsitoSpf::None;
        v.problema = testi.stato == StatoDns::DominioInesistente
                         ? u"Il dominio "_s + dominio + u" non esiste nel DNS."_s
                         : u"Il dominio "_s + dominio + u" non ha un record SPF."_s;
        return v;
    }
    if (trovati.size() > 1) {
        v.esito = EsitoSpf::PermError;
        v.problema = u"Il dominio "_s + dominio + u" ha "_s + QString::number(trovati.size()) +
                     u" record SPF: deve averne uno solo, che li riunisca."_s;
        return v;
    }
    v.record = trovati.first();
    const QString organizzativoServer = DominioOrganizzativo(hostServer);
    for (const TermineSpf& t : TerminiConRicerca(v.record)) {
        if (t.include && !IndirizzoIp(hostServer) &&
            DominioOrganizzativo(t.dominio).compare(organizzativoServer, Qt::CaseInsensitive) == 0)
            v.includeFornitore = true;
    }
    QSet<QString> visti{dominio.toLower()};
    v.ricerche = contaRicerche(risolutore, v.record, visti, 0);

    Strato strato;
    strato.risolutore = &risolutore;
    strato.server.lookup = cerca;
    strato.server.name = "nembrola";
    strato.server.hook = &strato;
    // No destroy function: the layer is ours, and the server leaves it alone when it goes.
    const std::unique_ptr<SPF_server_t, LiberaServer> server(SPF_server_new_dns(&strato.server, 0));
    if (!server)
        throw std::bad_alloc();
    SPF_server_set_rec_dom(server.get(), "nembrola.invalid");

    const QByteArray testoRecord = v.record.toUtf8();
    const std::unique_ptr<SPF_request_t, LiberaRichiesta> compilazione(SPF_request_new(server.get()));
    const std::unique_ptr<SPF_response_t, LiberaRisposta> erroriCompilazione(SPF_response_new(compilazione.get()));
    SPF_record_t* compilato = nullptr;
    if (SPF_record_compile(server.get(), erroriCompilazione.get(), &compilato, testoRecord.constData()) !=
        SPF_E_SUCCESS) {
        if (compilato)
            SPF_record_free(compilato);
        v.esito = EsitoSpf::PermError;
        v.problema = u"Il record SPF di "_s + dominio + u" contiene un errore di sintassi"_s;
        if (const QString dettaglio = messaggioLibreria(erroriCompilazione.get()); !dettaglio.isEmpty())
            v.problema += u" ("_s + dettaglio + u')';
        v.problema += u'.';
        return v;
    }
    const std::unique_ptr<SPF_record_t, LiberaRecord> record(compilato);

    const QByteArray envelope = mittente.toUtf8();
    int peggiore = -1;
    for (const QString& indirizzo : std::as_const(v.indirizzi)) {
        const std::unique_ptr<SPF_request_t, LiberaRichiesta> richiesta(SPF_request_new(server.get()));
        const QByteArray ip = indirizzo.toLatin1();
        if (indirizzo.contains(u':'))
            SPF_request_set_ipv6_str(richiesta.get(), ip.constData());
        else
            SPF_request_set_ipv4_str(richiesta.get(), ip.constData());
        SPF_request_set_env_from(richiesta.get(), envelope.constData());
        // As SPF_request_query_mailfrom does, without its free pass for the loopback.
        richiesta->cur_dom = richiesta->env_from_dp;
        const std::unique_ptr<SPF_response_t, LiberaRisposta> esito(SPF_response_new(richiesta.get()));
        esito->spf_record_exp = record.get();
        SPF_record_interpret(record.get(), richiesta.get(), esito.get(), 0);
        const EsitoSpf e = esitoDi(SPF_response_result(esito.get()));
        if (gravita(e) > peggiore) {
            peggiore = gravita(e);
            v.esito = e;
            v.indirizzo = indirizzo;
            if (e == EsitoSpf::TempError)
                v.problema = strato.ultimoErrore;
            else if (e == EsitoSpf::PermError)
                v.problema = u"Il record SPF di "_s + dominio + u" non si può valutare ("_s +
                             QString::fromUtf8(SPF_strerror(SPF_response_errcode(esito.get()))) + u")."_s;
        }
    }
    return v;
}
