#pragma once

#include <QString>

// The HTML alternative of a formatted body, written in Markdown (CommonMark with tables and autolinks): a whole
// document with a small fixed style that leaves the colours to the reader's client, so that it reads in dark mode
// too. Raw HTML in the text is shown as text; an image becomes a link to it, and a link that is not http, https or
// mailto loses its target, so the mail loads nothing and runs nothing.
QString HtmlDaMarkdown(const QString& testo);
