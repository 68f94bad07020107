/*
 * Turns the raw bytes of one incoming mail into a MailLetta by way of GMime. LeggiMail parses the
 * message and takes the sender, recipients, subject, date and automatic-reply signs from its
 * headers, then lets visita walk the MIME tree and fill in the text, the delivery or feedback
 * report and the quoted Message-IDs. The MailLetta is the one state passed down that walk. Report
 * bodies go through gruppiDiCampi, which splits them into groups of fields, and LeggiCampiRapporto
 * turns those groups into recipients. The walk has to come before the last search for Message-IDs,
 * which reads the text it stored.
 */
#include "mailbox/lettura.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// The body text kept for the patterns: bounces put their reason at the top.
constexpr qsizetype MassimoTesto = 64 * 1024;

// Gives back the one reference that a Gestito holds; unique_ptr does not call it for a null
// pointer, so a failed parse needs no special care.
template <typename T> struct LiberaOggetto
{
    void operator()(T* p) const { g_object_unref(p); }
};
// For GMime calls that hand a reference to the caller (new, parse, construct). What the getters
// return still belongs to its parent object and stays a raw pointer here: wrapping it would
// release it twice.
template <typename T> using Gestito = std::unique_ptr<T, LiberaOggetto<T>>;

// GMime must be initialised before its first use. call_once also makes a second thread wait until
// the first has finished doing so.
void inizializza()
{
    static std::once_flag fatto;
    std::call_once(fatto, [] { g_mime_init(); });
}

// Accepts the null that GMime returns for an absent value, so callers can pass a getter's result
// straight in. Blanks around the value are dropped.
QString testo(const char* c)
{
    return c ? QString::fromUtf8(c).trimmed() : QString();
}

// An absent header and a blank one both come back empty, so callers tell "has a value" by
// isEmpty() alone.
QString intestazione(GMimeObject* oggetto, const char* nome)
{
    return testo(g_mime_object_get_header(oggetto, nome));
}

// The part's content with its transfer encoding undone: a base64 delivery status comes out as
// readable fields. A part with no content gives an empty array.
QByteArray contenuto(GMimePart* parte)
{
    GMimeDataWrapper* dati = g_mime_part_get_content(parte);
    if (!dati)
        return {};
    Gestito<GMimeStream> flusso(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(dati, flusso.get());
    GByteArray* byte = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(flusso.get()));
    // The byte array belongs to the memory stream, so the bytes are copied here, before flusso
    // releases it on return.
    return QByteArray(reinterpret_cast<const char*>(byte->data), qsizetype(byte->len));
}

QStringList indirizzi(InternetAddressList* lista)
{
    QStringList uscita;
    if (!lista)
        return uscita;
    for (int i = 0; i < internet_address_list_length(lista); ++i) {
        InternetAddress* a = internet_address_list_get_address(lista, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(a))
            uscita << testo(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
        else if (INTERNET_ADDRESS_IS_GROUP(a))
            uscita << indirizzi(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)));
    }
    return uscita;
}

// The display name of the first mailbox of a From.
QString nomeDelPrimo(InternetAddressList* lista)
{
    if (!lista || internet_address_list_length(lista) == 0)
        return {};
    InternetAddress* a = internet_address_list_get_address(lista, 0);
    // When the first entry is a group there is no name to give, although indirizzi() still returns
    // the group's members; a mail can thus have a sender address and no sender name.
    return INTERNET_ADDRESS_IS_MAILBOX(a) ? testo(internet_address_get_name(a)) : QString();
}

// Every value of a header that may come more than once.
QStringList valoriIntestazione(GMimeObject* oggetto, const char* nome)
{
    QStringList uscita;
    GMimeHeaderList* intestazioni = g_mime_object_get_header_list(oggetto);
    for (int i = 0; i < g_mime_header_list_get_count(intestazioni); ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(intestazioni, i);
        // Header names are matched without regard to letter case, by ASCII rules that do not
        // depend on the locale.
        if (g_ascii_strcasecmp(g_mime_header_get_name(h), nome) == 0)
            uscita << testo(g_mime_header_get_value(h));
    }
    return uscita;
}

// For address headers that the message object does not offer as a ready list. The header's text is
// parsed here, so the resulting list is owned and released here too.
QStringList indirizziIntestazione(GMimeObject* oggetto, const char* nome)
{
    const char* valore = g_mime_object_get_header(oggetto, nome);
    if (!valore)
        return {};
    Gestito<InternetAddressList> lista(internet_address_list_parse(nullptr, valore));
    return indirizzi(lista.get());
}

QString senzaParentesi(QString id)
{
    id = id.trimmed();
    if (id.startsWith(u'<'))
        id.remove(0, 1);
    if (id.endsWith(u'>'))
        id.chop(1);
    return id;
}

// Something that can be an e-mail address: an "@", no blank nor control character.
bool indirizzoPlausibile(const QString& indirizzo)
{
    // An empty string fails on the missing "@", so callers need no separate check for emptiness.
    return indirizzo.contains(u'@') && indirizzo.size() <= 320 &&
           std::none_of(indirizzo.cbegin(), indirizzo.cend(),
                        [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

// The Message-IDs of a header such as References, in their order.
QStringList identificativi(const QString& valore)
{
    // Only what stands between brackets counts: "<a@x> text <b@y>" gives a@x and b@y, while an
    // identifier without brackets gives nothing. A "<" that is never closed ends the search.
    QStringList uscita;
    qsizetype da = 0;
    while ((da = valore.indexOf(u'<', da)) >= 0) {
        const qsizetype a = valore.indexOf(u'>', da);
        if (a < 0)
            break;
        uscita << valore.mid(da + 1, a - da - 1).trimmed();
        da = a + 1;
    }
    return uscita;
}

// The Message-IDs of the Message-ID headers in a text holding a copy of a mail's headers: also when the header is
// quoted ("> Message-ID: ...") or folded, its value on the next line.
QStringList identificativiNelTesto(const QString& testo)
{
    QStringList uscita;
    // The lines are views into the text, not copies, so they hold only as long as the caller's
    // string does.
    const QList<QStringView> righe = QStringView(testo).split(u'\n');
    // Takes off any depth of quoting, with or without blanks between the marks: "> >> Message-ID:"
    // becomes "Message-ID:".
    const auto senzaCitazione = [](QStringView riga) {
        riga = riga.trimmed();
        while (riga.startsWith(u'>'))
            riga = riga.sliced(1).trimmed();
        return riga;
    };
    for (qsizetype i = 0; i < righe.size(); ++i) {
        const QStringView riga = senzaCitazione(righe.at(i));
        if (!riga.startsWith(u"message-id:"_s, Qt::CaseInsensitive))
            continue;
        // The next line is tried only when the header's own line holds no bracketed identifier,
        // which is the folded case.
        QStringList trovati = identificativi(riga.toString());
        if (trovati.isEmpty() && i + 1 < righe.size())
            trovati = identificativi(senzaCitazione(righe.at(i + 1)).toString());
        uscita << trovati;
    }
    return uscita;
}

// Auto-Submitted counts unless its value starts with "no", so "auto-replied" does and "no" does
// not, even with something after it. The three X- headers count by having any value, Precedence
// only when it is exactly auto_reply.
bool rispostaAutomatica(GMimeObject* m)
{
    const QString auto_ = intestazione(m, "Auto-Submitted").toLower();
    const QString precedenza = intestazione(m, "Precedence").toLower();
    return (!auto_.isEmpty() && !auto_.startsWith(u"no"_s)) || !intestazione(m, "X-Autoreply").isEmpty() ||
           !intestazione(m, "X-Autorespond").isEmpty() || !intestazione(m, "X-Auto-Response-Suppress").isEmpty() ||
           precedenza == u"auto_reply"_s;
}

// The fields of a report's body (a delivery status, a feedback report): groups parted by blank lines, each field's
// name in lower case; a line that starts with a blank continues the field before it.
using GruppoDiCampi = QList<QPair<QString, QString>>;
QList<GruppoDiCampi> gruppiDiCampi(const QByteArray& corpo)
{
    // Starting with one empty group keeps last() valid throughout. A new group is opened only
    // after one that has fields, so leading or repeated blank lines add nothing; a blank line at
    // the end leaves an empty last group, which readers must tolerate.
    QList<GruppoDiCampi> gruppi(1);
    for (QString riga : QString::fromUtf8(corpo).split(u'\n')) {
        if (riga.endsWith(u'\r'))
            riga.chop(1);
        // A line of blanks alone also closes the group. Having skipped it, the code below can read
        // riga.at(0) without a length check.
        if (riga.trimmed().isEmpty()) {
            if (!gruppi.last().isEmpty())
                gruppi.append(GruppoDiCampi());
            continue;
        }
        // A continuation is joined to the value before it by a single blank. With no field yet in
        // the group there is nothing to continue, and the line is read as a field of its own.
        if ((riga.at(0) == u' ' || riga.at(0) == u'\t') && !gruppi.last().isEmpty()) {
            gruppi.last().last().second += u' ' + riga.trimmed();
            continue;
        }
        // Splits at the first colon, so a diagnostic text keeps its later ones. Lines with no
        // colon, or with nothing before it, are dropped.
        const qsizetype due = riga.indexOf(u':');
        if (due > 0)
            gruppi.last().append({riga.left(due).trimmed().toLower(), riga.mid(due + 1).trimmed()});
    }
    return gruppi;
}

// The address after its type ("rfc822; a@b.it"), or alone.
QString indirizzo(const QString& valore)
{
    const qsizetype pv = valore.indexOf(u';');
    return senzaParentesi(pv >= 0 ? valore.mid(pv + 1) : valore);
}

// A feedback report's type and the recipients it names; a field that holds no address names nobody.
void leggiSegnalazione(const QByteArray& corpo, MailLetta& letta)
{
    for (const GruppoDiCampi& gruppo : gruppiDiCampi(corpo))
        for (const auto& [nome, valore] : gruppo) {
            // The first type found stands, and only its first word is kept: "Abuse (x)" gives
            // "abuse".
            if (nome == u"feedback-type"_s && letta.tipoSegnalazione.isEmpty())
                letta.tipoSegnalazione = valore.section(u' ', 0, 0).toLower();
            const QString email = indirizzo(valore);
            if (nome == u"original-rcpt-to"_s && indirizzoPlausibile(email) &&
                !letta.destinatariSegnalazione.contains(email, Qt::CaseInsensitive))
                letta.destinatariSegnalazione << email;
        }
}

// Walks the parts, never into an attached mail, whose own parts are the original's and not the report's.
void visita(GMimeObject* parte, MailLetta& letta, bool inRapporto)
{
    if (GMIME_IS_MULTIPART(parte)) {
        GMimeContentType* tipo = g_mime_object_get_content_type(parte);
        // The flag goes down to the children only, joined with the one received: parts nested
        // deeper inside a report still count as its own, while siblings of the report do not.
        const bool rapporto = g_mime_content_type_is_type(tipo, "multipart", "report");
        GMimeMultipart* multi = GMIME_MULTIPART(parte);
        for (int i = 0; i < g_mime_multipart_get_count(multi); ++i)
            visita(g_mime_multipart_get_part(multi, i), letta, inRapporto || rapporto);
        return;
    }
    if (GMIME_IS_MESSAGE_PART(parte)) {
        GMimeMessage* originale = g_mime_message_part_get_message(GMIME_MESSAGE_PART(parte));
        // Of an attached mail only the Message-ID is taken, which is what can tie this mail to the
        // one it is about.
        if (originale && g_mime_message_get_message_id(originale))
            letta.citati << testo(g_mime_message_get_message_id(originale));
        return;
    }
    if (!GMIME_IS_PART(parte))
        return;
    GMimeContentType* tipo = g_mime_object_get_content_type(parte);
    if (g_mime_content_type_is_type(tipo, "message", "delivery-status") ||
        g_mime_content_type_is_type(tipo, "message", "global-delivery-status")) {
        // A delivery status found outside a multipart/report still yields its recipients below,
        // but does not make the mail count as a delivery report.
        letta.rapportoConsegna = letta.rapportoConsegna || inRapporto;
        for (CampiRapporto& c : LeggiCampiRapporto(contenuto(GMIME_PART(parte))))
            letta.rapporto.push_back(std::move(c));
    } else if (inRapporto && g_mime_content_type_is_type(tipo, "message", "feedback-report")) {
        leggiSegnalazione(contenuto(GMIME_PART(parte)), letta);
    } else if (g_mime_content_type_is_type(tipo, "text", "rfc822-headers")) {
        // The original's headers alone arrive as a plain text part, not as a message object, so
        // its Message-ID has to be searched for in the text.
        letta.citati << identificativiNelTesto(QString::fromUtf8(contenuto(GMIME_PART(parte))));
    } else if (letta.testo.isEmpty() && GMIME_IS_TEXT_PART(parte) &&
               g_mime_content_type_is_type(tipo, "text", "plain")) {
        // GMime returns a newly allocated UTF-8 string, whatever the part's charset, and it must
        // be freed here. An empty text part leaves letta.testo empty, so a later plain text part
        // can still fill it; a mail with only HTML has no text.
        char* t = g_mime_text_part_get_text(GMIME_TEXT_PART(parte));
        letta.testo = QString::fromUtf8(t).left(MassimoTesto);
        g_free(t);
    }
}

} // namespace

std::vector<CampiRapporto> LeggiCampiRapporto(const QByteArray& corpo)
{
    std::vector<CampiRapporto> uscita;
    const QList<GruppoDiCampi> gruppi = gruppiDiCampi(corpo);
    // Starts from 1 because group 0 describes the reporting server. A body with a single group
    // therefore names nobody, and an empty last group is dropped below for want of a recipient.
    for (qsizetype g = 1; g < gruppi.size(); ++g) {
        CampiRapporto c;
        QString originale;
        for (const auto& [nome, valore] : gruppi.at(g)) {
            // The names compared here are in lower case because gruppiDiCampi made them so. A
            // field repeated in one group overwrites the earlier value.
            if (nome == u"final-recipient"_s)
                c.destinatario = indirizzo(valore);
            else if (nome == u"original-recipient"_s)
                originale = indirizzo(valore);
            else if (nome == u"action"_s)
                c.azione = valore.toLower();
            else if (nome == u"status"_s)
                c.stato = valore.section(u' ', 0, 0);
            else if (nome == u"diagnostic-code"_s)
                c.diagnostica = valore;
        }
        // A field that holds no address names nobody.
        if (!indirizzoPlausibile(c.destinatario))
            c.destinatario.clear();
        if (!indirizzoPlausibile(originale))
            originale.clear();
        if (c.destinatario.isEmpty())
            c.destinatario = originale;
        else if (!originale.isEmpty() && originale.compare(c.destinatario, Qt::CaseInsensitive) != 0)
            c.originale = originale;
        if (!c.destinatario.isEmpty())
            uscita.push_back(std::move(c));
    }
    return uscita;
}

std::optional<MailLetta> LeggiMail(const QByteArray& mail)
{
    inizializza();
    Gestito<GMimeStream> flusso(g_mime_stream_mem_new_with_buffer(mail.constData(), size_t(mail.size())));
    Gestito<GMimeParser> analizzatore(g_mime_parser_new_with_stream(flusso.get()));
    Gestito<GMimeMessage> messaggio(g_mime_parser_construct_message(analizzatore.get(), nullptr));
    if (!messaggio)
        return std::nullopt;
    GMimeObject* m = GMIME_OBJECT(messaggio.get());
    // Bytes with no header at all: GMime makes a message of anything, say so here.
    if (!g_mime_object_get_header(m, "From") && !g_mime_object_get_header(m, "Subject") &&
        !g_mime_object_get_header(m, "Message-ID") && !g_mime_object_get_header(m, "Content-Type"))
        return std::nullopt;

    MailLetta letta;
    letta.messageId = testo(g_mime_message_get_message_id(messaggio.get()));
    const QStringList da = indirizzi(g_mime_message_get_from(messaggio.get()));
    // value(0) gives an empty string when the mail has no From address, where at(0) would not be
    // allowed.
    letta.mittente = da.value(0);
    letta.nomeMittente = nomeDelPrimo(g_mime_message_get_from(messaggio.get()));
    // The three sources are joined in this order and not compared, so one address can appear more
    // than once.
    letta.destinatari = indirizzi(g_mime_message_get_to(messaggio.get())) +
                        indirizzi(g_mime_message_get_cc(messaggio.get())) + indirizziIntestazione(m, "Delivered-To");
    letta.oggetto = testo(g_mime_message_get_subject(messaggio.get()));
    // The date keeps its instant but not the sender's time zone. Without a Date header letta.data
    // stays invalid, and whoever stores it must check for that.
    if (GDateTime* data = g_mime_message_get_date(messaggio.get()))
        letta.data = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(data));
    letta.automatica = rispostaAutomatica(m);
    letta.autenticazioni = valoriIntestazione(m, "Authentication-Results");
    // Has to run before the search in letta.testo below, since this walk is what fills it. It also
    // puts the identifiers of an attached original ahead of those from In-Reply-To and References.
    if (GMimeObject* corpo = g_mime_message_get_mime_part(messaggio.get()))
        visita(corpo, letta, false);
    letta.citati << identificativi(intestazione(m, "In-Reply-To")) << identificativi(intestazione(m, "References"));
    // Bounces in plain text (qmail and the like) copy the original's headers into their own text.
    letta.citati << identificativiNelTesto(letta.testo);
    return letta;
}
