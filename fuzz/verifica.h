#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The checks of the fuzz targets. A broken property aborts: libFuzzer takes the abort for a crash,
// stops and keeps the input that caused it.

// The text with everything that is not printable ASCII written as \uXXXX, so that the report shows
// exactly which characters were involved.
inline QByteArray Leggibile(const QString& testo)
{
    QByteArray risultato;
    for (const QChar c : testo) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'\\') {
            risultato += char(c.unicode());
        } else {
            char codice[8];
            std::snprintf(codice, sizeof codice, "\\u%04X", unsigned(c.unicode()));
            risultato += codice;
        }
    }
    return risultato;
}

[[noreturn]] inline void Violata(const char* proprieta, const char* file, int riga, const QString& dettaglio)
{
    std::fprintf(stderr, "\n*** %s:%d: property broken: %s\n    %s\n", file, riga, proprieta,
                 Leggibile(dettaglio).constData());
    std::abort();
}

#define VERIFICA(condizione, dettaglio)                                                                                \
    do {                                                                                                               \
        if (!(condizione))                                                                                             \
            Violata(#condizione, __FILE__, __LINE__, (dettaglio));                                                     \
    } while (false)

// The fuzzer's bytes as text, the way a file or a settings value would give it: UTF-8, with invalid
// sequences replaced.
inline QString TestoDa(const uint8_t* dati, size_t dimensione)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(dati), qsizetype(dimensione));
}
