#include "sending/contenuto.h"

#include "messages/formattazione.h"

#include <gmime/gmime.h>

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
// end in LF here; the writer turns them into CRLF.
Possesso<GMimeObject> parteTesto(const char* sottotipo, const QString& testo)
{
    QString normale = testo;
    normale.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n")).replace(u'\r', u'\n');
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

} // namespace

QByteArray ContenutoMime(const QString& testo, FormatoTesto formato, const QList<Allegato>& allegati)
{
    if (formato == FormatoTesto::Semplice && allegati.isEmpty())
        return {};
    iniziaGMime();
    Possesso<GMimeObject> corpo = parteTesto("plain", testo);
    if (formato == FormatoTesto::Formattato) {
        Possesso<GMimeObject> html = parteTesto("html", HtmlDaMarkdown(testo));
        corpo = multiparte("alternative", {corpo.get(), html.get()});
    }
    if (!allegati.isEmpty()) {
        Possesso<GMimeMultipart> misto(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(misto.get(), corpo.get());
        for (const Allegato& allegato : allegati)
            g_mime_multipart_add(misto.get(), parteAllegato(allegato).get());
        corpo.reset(GMIME_OBJECT(misto.release()));
    }
    std::unique_ptr<GMimeFormatOptions, decltype(&g_mime_format_options_free)> opzioni(
        g_mime_format_options_clone(g_mime_format_options_get_default()), &g_mime_format_options_free);
    g_mime_format_options_set_newline_format(opzioni.get(), GMIME_NEWLINE_FORMAT_DOS);
    Possesso<GMimeStream> uscita(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(corpo.get(), opzioni.get(), uscita.get());
    GByteArray* byte = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(uscita.get()));
    return QByteArray(reinterpret_cast<const char*>(byte->data), qsizetype(byte->len));
}
