/*
 * Finds the DMARC record that governs mail from a domain and turns it into a RecordDmarc.
 * CercaDmarc asks for the TXT records of the domain's _dmarc name and then, if it differs, of the
 * organisational domain's; recordDmarc picks the candidates, LeggiRecordDmarc has libopendmarc
 * read a lone one, and valeComeNone judges one it refused. The first name with a candidate or a
 * DNS error ends the search, so a broken record on the domain is not hidden by a good one above
 * it.
 */
#include "sendercheck/dmarc.h"

#include "sendercheck/dns.h"
#include "sendercheck/dominio.h"

#include <QStringList>

#include <memory>
#include <mutex>

#include <opendmarc/dmarc.h>

using namespace Qt::StringLiterals;

namespace {

// Lets unique_ptr release the libopendmarc context on every way out of LeggiRecordDmarc, the parse
// failure included.
struct ChiudiContesto
{
    void operator()(DMARC_POLICY_T* c) const { opendmarc_policy_connect_shutdown(c); }
};

// Any value beyond the three constants gives an empty string, which is how RecordDmarc shows an
// sp= that was not given.
QString criterio(int p)
{
    switch (p) {
    case DMARC_RECORD_P_NONE:
        return u"none"_s;
    case DMARC_RECORD_P_QUARANTINE:
        return u"quarantine"_s;
    case DMARC_RECORD_P_REJECT:
        return u"reject"_s;
    default:
        return QString();
    }
}

// Each text continues "Il record DMARC ", put in front by LeggiRecordDmarc, so it must begin with
// a verb in lower case.
QString problemaDi(int stato)
{
    switch (stato) {
    case DMARC_PARSE_ERROR_BAD_VERSION:
        return u"non comincia con v=DMARC1"_s;
    case DMARC_PARSE_ERROR_BAD_VALUE:
        return u"contiene un valore non valido"_s;
    case DMARC_PARSE_ERROR_NO_REQUIRED_P:
        return u"non indica il criterio (p=none, quarantine o reject)"_s;
    case DMARC_PARSE_ERROR_EMPTY:
        return u"è vuoto"_s;
    default:
        return u"non si può leggere ("_s + QString::fromUtf8(opendmarc_policy_status_to_str(stato)) + u')';
    }
}

// The DMARC records among the TXT records of a name.
QStringList recordDmarc(const QStringList& testi)
{
    QStringList trovati;
    for (const QString& t : testi) {
        // TXT records for other uses may share the name; dropping them here keeps them from
        // counting as a duplicate or as an invalid record.
        if (t.trimmed().startsWith(u"v=DMARC1"_s, Qt::CaseInsensitive))
            trovati << t;
    }
    return trovati;
}

// RFC 7489, 6.6.3: a record whose p= is missing or wrong counts as "p=none" when its rua= holds a valid address
// for the reports; otherwise receivers apply no DMARC at all.
bool valeComeNone(const QString& testo)
{
    bool criterioValido = false;
    bool rapporti = false;
    for (const QString& etichetta : testo.split(u';')) {
        const QString nome = etichetta.section(u'=', 0, 0).trimmed().toLower();
        // Everything after the first "=" is kept, so a value that itself holds "=" stays whole.
        const QString valore = etichetta.section(u'=', 1).trimmed();
        if (nome == u"p"_s)
            criterioValido = QStringList{u"none"_s, u"quarantine"_s, u"reject"_s}.contains(valore.toLower());
        else if (nome == u"rua"_s)
            rapporti = valore.startsWith(u"mailto:"_s, Qt::CaseInsensitive) && valore.contains(u'@');
    }
    // With p=boh and a rua= that starts with "mailto:" and holds an "@", the result is true; with
    // p=reject it is false whatever rua= says.
    return !criterioValido && rapporti;
}

} // namespace

std::optional<RecordDmarc> LeggiRecordDmarc(const QString& testo, QString& problema)
{
    static std::once_flag libreria;
    static OPENDMARC_LIB_T impostazioni{};
    // call_once keeps two threads from initialising the library together, and the static settings
    // outlive the call.
    std::call_once(libreria, [] {
        impostazioni.tld_type = OPENDMARC_TLD_TYPE_NONE; // the organisational domain comes from libpsl
        opendmarc_policy_library_init(&impostazioni);
    });
    // A context is created for a client address; only the record's tags are read from it here, so
    // loopback will do.
    const std::unique_ptr<DMARC_POLICY_T, ChiudiContesto> contesto(opendmarc_policy_connect_init(
        reinterpret_cast<u_char*>(const_cast<char*>("127.0.0.1")), DMARC_POLICY_IP_TYPE_IPV4));
    if (!contesto)
        throw std::bad_alloc();
    // The parser takes pointers to non-const text, hence these local copies.
    QByteArray record = testo.toUtf8();
    QByteArray dominio("dominio.invalid");
    const int stato = opendmarc_policy_parse_dmarc(contesto.get(), reinterpret_cast<u_char*>(dominio.data()),
                                                   reinterpret_cast<u_char*>(record.data()));
    if (stato != DMARC_PARSE_OKAY) {
        problema = u"Il record DMARC "_s + problemaDi(stato);
        return std::nullopt;
    }
    RecordDmarc letto;
    letto.testo = testo;
    // Reset before every fetch, so that a tag the library leaves untouched does not inherit the
    // value of the one before.
    int valore = 0;
    opendmarc_policy_fetch_p(contesto.get(), &valore);
    letto.criterio = criterio(valore);
    valore = 0;
    opendmarc_policy_fetch_sp(contesto.get(), &valore);
    letto.criterioSottodomini = criterio(valore);
    valore = 0;
    opendmarc_policy_fetch_adkim(contesto.get(), &valore);
    letto.dkimStretto = valore == DMARC_RECORD_A_STRICT;
    valore = 0;
    opendmarc_policy_fetch_aspf(contesto.get(), &valore);
    letto.spfStretto = valore == DMARC_RECORD_A_STRICT;
    // Starts from 100, the value of a missing pct=; a negative result also becomes 100, while 0
    // stays 0.
    valore = 100;
    opendmarc_policy_fetch_pct(contesto.get(), &valore);
    letto.percentuale = valore < 0 ? 100 : valore;
    u_char** rua = opendmarc_policy_fetch_rua(contesto.get(), nullptr, 0, 1);
    letto.rapporti = rua != nullptr && rua[0] != nullptr;
    return letto;
}

RicercaDmarc CercaDmarc(RisolutoreDns& risolutore, const QString& dominio)
{
    RicercaDmarc ricerca;
    ricerca.organizzativo = DominioOrganizzativo(dominio);
    // For mail.esempio.it this gives mail.esempio.it and then esempio.it; for esempio.it just the
    // one name, so nothing is asked twice.
    QStringList dove{dominio};
    if (ricerca.organizzativo.compare(dominio, Qt::CaseInsensitive) != 0)
        dove << ricerca.organizzativo;
    for (const QString& d : std::as_const(dove)) {
        const RispostaDns<QStringList> testi = risolutore.testi(u"_dmarc."_s + d);
        // Going on to the organisational domain after an error could report a policy that does not
        // apply, since the domain may have a record of its own.
        if (testi.stato == StatoDns::Errore) {
            ricerca.stato = RicercaDmarc::Stato::Errore;
            ricerca.problema = testi.errore;
            return ricerca;
        }
        const QStringList trovati = recordDmarc(testi.dati);
        if (trovati.isEmpty())
            continue;
        if (trovati.size() > 1) {
            // RFC 7489, 6.6.3: more than one record is as good as none, and receivers ignore them all.
            ricerca.stato = RicercaDmarc::Stato::NonValido;
            ricerca.problema = u"Il nome _dmarc."_s + d + u" ha "_s + QString::number(trovati.size()) +
                               u" record DMARC: i fornitori li ignorano tutti; deve restarne uno solo"_s;
            return ricerca;
        }
        ricerca.record = LeggiRecordDmarc(trovati.first(), ricerca.problema);
        if (!ricerca.record) {
            ricerca.stato = RicercaDmarc::Stato::NonValido;
            ricerca.comeNone = valeComeNone(trovati.first());
            ricerca.problema += u" (_dmarc."_s + d + u": \""_s + trovati.first() + u"\")"_s;
            return ricerca;
        }
        // Set here because the parser sees only the text; it tells a record of the domain itself
        // from an inherited one.
        ricerca.record->dominio = d;
        ricerca.stato = RicercaDmarc::Stato::Trovato;
        return ricerca;
    }
    ricerca.stato = RicercaDmarc::Stato::Assente;
    return ricerca;
}
