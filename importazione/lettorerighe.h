#pragma once

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <limits>
#include <optional>
#include <vector>

// Reads an import file line by line with bounded memory: a byte-order mark decides the encoding first;
// otherwise UTF-8 when the whole file is valid UTF-8, Windows-1252 when it is not (found by a first pass
// over the file). Lines end at CR LF, CR or LF; of a line longer than the reader's limit only the first
// characters are kept. The file stays open until the reader goes, so that it can be read again from the
// start (riavvolgi) and be found the same.
class LettoreRighe
{
public:
    // Opens the file with the import's errors; a binary or too large file is error 321.
    explicit LettoreRighe(const QString& percorso, qsizetype lunghezzaMassima = std::numeric_limits<qsizetype>::max());

    // The next line; false after the last.
    bool prossima(QString& riga);

    // Back to the first line. Every block read again is compared with what the first reading found: a file
    // changed in between is error 57 as its changed block is reached, before any of its lines is given.
    void riavvolgi();

    // Text in the file's own encoding, its byte-order mark first when the file has one.
    QByteArray codifica(const QString& testo);

    qint64 dimensione() const { return m_file.size(); }

private:
    QByteArray leggi(qint64 quanti);
    QByteArray bloccoSuccessivo();
    bool validoUtf8();
    bool pronto();
    void dallInizio();

    QString m_percorso;
    qsizetype m_lunghezzaMassima;
    QFile m_file;
    std::optional<QStringConverter::Encoding> m_altra; // UTF-16 or UTF-32, from the byte-order mark
    bool m_bomUtf8 = false;
    bool m_utf8 = true;
    QStringDecoder m_decodifica;
    QStringEncoder m_codificatore;
    QByteArray m_resto; // the bytes of a character cut by the end of a block
    QString m_testo;    // decoded text of the current block
    qsizetype m_pos = 0;
    bool m_saltaLf = false;
    std::vector<size_t> m_impronte; // of each block, from the first reading
    size_t m_blocco = 0;            // blocks read in this reading
    bool m_rilettura = false;
    bool m_finito = false;
};
