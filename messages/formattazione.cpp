#include "messages/formattazione.h"

#include <QRegularExpression>

#include <md4c-html.h>

using namespace Qt::StringLiterals;

namespace {

constexpr unsigned OpzioniMarkdown =
    MD_FLAG_NOHTML | MD_FLAG_TABLES | MD_FLAG_PERMISSIVEAUTOLINKS | MD_FLAG_STRIKETHROUGH;

// No colour and no background: the clients that darken mail invert what they find, and one colour set here would
// clash with the other.
constexpr QLatin1StringView Inizio =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
    "<meta name=\"color-scheme\" content=\"light dark\">\n"
    "<style>table{border-collapse:collapse}th,td{border:1px solid #8888;padding:4px 8px}"
    "blockquote{margin-left:0;padding-left:1em;border-left:3px solid #8888}"
    "pre,code{font-family:monospace}</style>\n"
    "</head><body><div style=\"font-family:Arial,Helvetica,sans-serif;font-size:16px;line-height:1.5;"
    "max-width:40em\">\n"_L1;
constexpr QLatin1StringView Fine = "</div></body></html>\n"_L1;

bool destinazioneSicura(const QString& url)
{
    static const QRegularExpression schema(u"^(https?:|mailto:)"_s, QRegularExpression::CaseInsensitiveOption);
    return schema.match(url).hasMatch();
}

// md4c writes every attribute between double quotes and escapes the user's quotes and angle brackets, so each
// image and link it makes is matched whole here and nothing the user typed can look like one.
QString soloCollegamentiSicuri(QString html)
{
    static const QRegularExpression immagine(u"<img src=\"([^\"]*)\" alt=\"([^\"]*)\"(?: title=\"[^\"]*\")?>"_s);
    static const QRegularExpression collegamento(u"<a href=\"([^\"]*)\""_s);
    QString uscita;
    qsizetype da = 0;
    for (const QRegularExpressionMatch& m : immagine.globalMatch(html)) {
        uscita += QStringView(html).mid(da, m.capturedStart() - da);
        const QString testo = m.captured(2).isEmpty() ? m.captured(1) : m.captured(2);
        uscita += u"<a href=\""_s % m.captured(1) % u"\">"_s % testo % u"</a>"_s;
        da = m.capturedEnd();
    }
    uscita += QStringView(html).mid(da);
    html = std::move(uscita);
    uscita.clear();
    da = 0;
    for (const QRegularExpressionMatch& m : collegamento.globalMatch(html)) {
        uscita += QStringView(html).mid(da, m.capturedStart() - da);
        uscita += destinazioneSicura(m.captured(1)) ? m.captured(0) : u"<a"_s;
        da = m.capturedEnd();
    }
    uscita += QStringView(html).mid(da);
    return uscita;
}

void aggiungi(const MD_CHAR* testo, MD_SIZE lunghezza, void* uscita)
{
    static_cast<QByteArray*>(uscita)->append(testo, qsizetype(lunghezza));
}

} // namespace

QString HtmlDaMarkdown(const QString& testo)
{
    const QByteArray utf8 = testo.toUtf8();
    QByteArray html;
    html.reserve(utf8.size() * 2);
    md_html(utf8.constData(), MD_SIZE(utf8.size()), aggiungi, &html, OpzioniMarkdown, 0);
    return Inizio % soloCollegamentiSicuri(QString::fromUtf8(html)) % Fine;
}
