#include "sending/contenuto.h"

#include "messages/formattazione.h"
#include "net/rete.h"
#include "sending/qvmailstmp.h"
#include "store/tokenuscita.h"

#include <QUrl>
#include <QUuid>

#include <gmime/gmime.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

struct LiberaOggetto
{
    void operator()(gpointer oggetto) const { g_object_unref(oggetto); }
};
template <typename T> using Possesso = std::unique_ptr<T, LiberaOggetto>;

void iniziaGMime()
{
    static std::once_flag fatto;
    std::call_once(fatto, [] { g_mime_init(); });
}

void metti(GMimePart* parte, const QByteArray& byte)
{
    Possesso<GMimeStream> flusso(g_mime_stream_mem_new_with_buffer(byte.constData(), gsize(byte.size())));
    Possesso<GMimeDataWrapper> dati(g_mime_data_wrapper_new_with_stream(flusso.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(parte, dati.get());
}

// Always UTF-8, as the plain message says (GMime's own setter would pick Latin-1 for a text that fits it). Lines
// end in LF here, the last one too; the writer turns them into CRLF.
Possesso<GMimeObject> parteTesto(const char* sottotipo, const QString& testo)
{
    QString normale = testo;
    normale.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n")).replace(u'\r', u'\n');
    if (!normale.endsWith(u'\n'))
        normale += u'\n';
    Possesso<GMimeTextPart> parte(g_mime_text_part_new_with_subtype(sottotipo));
    g_mime_text_part_set_charset(parte.get(), "UTF-8");
    metti(GMIME_PART(parte.get()), normale.toUtf8());
    g_mime_part_set_content_encoding(GMIME_PART(parte.get()), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    return Possesso<GMimeObject>(GMIME_OBJECT(parte.release()));
}

Possesso<GMimeObject> parteAllegato(const Allegato& allegato)
{
    Possesso<GMimePart> parte(g_mime_part_new());
    Possesso<GMimeContentType> tipo(g_mime_content_type_parse(nullptr, allegato.tipo.toUtf8().constData()));
    if (tipo)
        g_mime_object_set_content_type(GMIME_OBJECT(parte.get()), tipo.get());
    g_mime_object_set_disposition(GMIME_OBJECT(parte.get()), GMIME_DISPOSITION_ATTACHMENT);
    g_mime_part_set_filename(parte.get(), allegato.nome.toUtf8().constData());
    metti(parte.get(), allegato.contenuto);
    g_mime_part_set_content_encoding(parte.get(), GMIME_CONTENT_ENCODING_BASE64);
    return Possesso<GMimeObject>(GMIME_OBJECT(parte.release()));
}

Possesso<GMimeObject> multiparte(const char* sottotipo, std::initializer_list<GMimeObject*> parti)
{
    Possesso<GMimeMultipart> insieme(g_mime_multipart_new_with_subtype(sottotipo));
    for (GMimeObject* parte : parti)
        g_mime_multipart_add(insieme.get(), parte);
    return Possesso<GMimeObject>(GMIME_OBJECT(insieme.release()));
}

using Opzioni = std::unique_ptr<GMimeFormatOptions, decltype(&g_mime_format_options_free)>;

// CRLF, as the wire wants it.
Opzioni opzioniScrittura()
{
    Opzioni opzioni(g_mime_format_options_clone(g_mime_format_options_get_default()), &g_mime_format_options_free);
    g_mime_format_options_set_newline_format(opzioni.get(), GMIME_NEWLINE_FORMAT_DOS);
    return opzioni;
}

QByteArray scritto(GMimeObject* oggetto)
{
    Possesso<GMimeStream> uscita(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(oggetto, opzioniScrittura().get(), uscita.get());
    GByteArray* byte = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(uscita.get()));
    return QByteArray(reinterpret_cast<const char*>(byte->data), qsizetype(byte->len));
}

// The domain of the sender's address in ASCII, or a name that can never be anyone's.
QByteArray dominioMittente(const QString& mittente)
{
    const QString pulito = mittente.trimmed();
    QByteArray dominio = QUrl::toAce(pulito.mid(pulito.lastIndexOf(u'@') + 1));
    return NomeHostValido(dominio) ? dominio : QByteArray("nembrola.invalid");
}

// RFC 2919: the list's own name, made of the sender's address ("lista@esempio.it": "<lista.esempio.it>"), so that
// filters and providers can tell this list's mail from any other's.
QByteArray listId(const QString& mittente)
{
    const QString pulito = mittente.trimmed();
    QByteArray nome;
    for (const QChar c : pulito.left(std::max<qsizetype>(0, pulito.lastIndexOf(u'@'))))
        nome += c.isLetterOrNumber() && c.unicode() < 0x80 ? char(c.toLower().unicode()) : '-';
    if (nome.isEmpty())
        nome = "lista";
    return '<' + nome + '.' + dominioMittente(mittente) + '>';
}

// The subject as it stands when it is short printable ASCII; otherwise UTF-8 encoded words (RFC 2047) of at most
// 64 characters, a character never split between two, which GMime folds between words. GMime's own encoder is not
// used: it writes words longer than the 75 characters RFC 2047 allows, and leaves a subject that looks like an
// encoded word as it is, so that the reader would see another subject.
QByteArray oggettoCodificato(const QString& oggetto)
{
    QString valore = oggetto;
    valore.replace(u'\r', u' ').replace(u'\n', u' ');
    const bool semplice =
        valore.size() <= 66 && !valore.contains(QLatin1StringView("=?")) && !valore.startsWith(u' ') &&
        !valore.endsWith(u' ') &&
        std::all_of(valore.cbegin(), valore.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
    if (semplice)
        return valore.toLatin1();
    const QByteArray utf8 = valore.toUtf8();
    QByteArray uscita;
    qsizetype inizio = 0;
    while (inizio < utf8.size()) {
        qsizetype fine = std::min(inizio + 39, utf8.size());
        while (fine < utf8.size() && fine > inizio && (static_cast<uchar>(utf8.at(fine)) & 0xC0) == 0x80)
            --fine;
        if (!uscita.isEmpty())
            uscita += ' ';
        uscita += "=?UTF-8?B?" + utf8.mid(inizio, fine - inizio).toBase64() + "?=";
        inizio = fine;
    }
    return uscita;
}

// A header written exactly as given, for the structured ones GMime would take for text and encode.
void intestazioneGrezza(GMimeObject* oggetto, const char* nome, const QByteArray& valore)
{
    g_mime_object_set_header(oggetto, nome, "", nullptr);
    GMimeHeader* intestazione = g_mime_header_list_get_header(g_mime_object_get_header_list(oggetto), nome);
    const QByteArray grezzo = ' ' + valore + '\n';
    g_mime_header_set_raw_value(intestazione, grezzo.constData());
}

std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> dataGlib(const QDateTime& data)
{
    const QDateTime valida = data.isValid() ? data : QDateTime::currentDateTime();
    GTimeZone* zona = g_time_zone_new_offset(valida.offsetFromUtc());
    const QDate giorno = valida.date();
    const QTime ora = valida.time();
    GDateTime* risultato =
        g_date_time_new(zona, giorno.year(), giorno.month(), giorno.day(), ora.hour(), ora.minute(), ora.second());
    g_time_zone_unref(zona);
    return {risultato, &g_date_time_unref};
}

} // namespace

QString NuovoMessageId(const QString& mittente)
{
    return QString::fromLatin1(QUuid::createUuid().toByteArray(QUuid::Id128) + '@' + dominioMittente(mittente));
}

QByteArray ComposizioneMessaggio::componi() const
{
    iniziaGMime();
    Possesso<GMimeMessage> mail(g_mime_message_new(TRUE));
    g_mime_message_set_date(mail.get(), dataGlib(data).get());
    g_mime_message_add_mailbox(mail.get(), GMIME_ADDRESS_TYPE_FROM, nullptr, mittente.trimmed().toUtf8().constData());
    if (destinatario.isEmpty()) {
        Possesso<InternetAddress> gruppo(internet_address_group_new("undisclosed-recipients"));
        internet_address_list_add(g_mime_message_get_to(mail.get()), gruppo.get());
    } else {
        g_mime_message_add_mailbox(mail.get(), GMIME_ADDRESS_TYPE_TO, nullptr, destinatario.toUtf8().constData());
    }
    GMimeObject* intestazioni = GMIME_OBJECT(mail.get());
    g_mime_object_set_header(intestazioni, "Subject", oggettoCodificato(oggetto).constData(), nullptr);
    g_mime_message_set_message_id(mail.get(),
                                  (messageId.isEmpty() ? NuovoMessageId(mittente) : messageId).toLatin1().constData());
    g_mime_object_set_header(intestazioni, "MIME-Version", "1.0", nullptr);
    if (!programma.trimmed().isEmpty())
        g_mime_object_set_header(intestazioni, "X-Mailer", programma.trimmed().toUtf8().constData(), "UTF-8");
    // Lets mail providers offer a one-click unsubscribe instead of marking bulk mail as spam; a list that names
    // itself is one that says how to leave it.
    intestazioneGrezza(intestazioni, "List-Id", listId(mittente));
    intestazioneGrezza(intestazioni, "List-Unsubscribe",
                       '<' + (uscita.isEmpty() ? TokenUscita::LinkUscita(mittente, QString()) : uscita).toUtf8() + '>');

    std::unique_ptr<char, decltype(&g_free)> testata(g_mime_object_get_headers(intestazioni, opzioniScrittura().get()),
                                                     &g_free);
    QByteArray m(testata.get());
    const QByteArray corpo = contenuto.isEmpty() ? ContenutoMime(testo, FormatoTesto::Semplice, {}) : QByteArray();
    const QByteArray& resto = contenuto.isEmpty() ? corpo : contenuto;
    m.reserve(m.size() + resto.size());
    m += resto;
    return m;
}

QByteArray ContenutoMime(const QString& testo, FormatoTesto formato, const QList<Allegato>& allegati,
                         const QString& markdown)
{
    iniziaGMime();
    Possesso<GMimeObject> corpo = parteTesto("plain", testo);
    if (formato == FormatoTesto::Formattato) {
        Possesso<GMimeObject> html = parteTesto("html", HtmlDaMarkdown(markdown.isNull() ? testo : markdown));
        corpo = multiparte("alternative", {corpo.get(), html.get()});
    }
    if (!allegati.isEmpty()) {
        Possesso<GMimeMultipart> misto(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(misto.get(), corpo.get());
        for (const Allegato& allegato : allegati)
            g_mime_multipart_add(misto.get(), parteAllegato(allegato).get());
        corpo.reset(GMIME_OBJECT(misto.release()));
    }
    return scritto(corpo.get());
}
