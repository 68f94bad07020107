#pragma once

#include "importazione/formatoimportazione.h"
#include "util/errore.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <limits>
#include <optional>
#include <utility>
#include <vector>

// Opens an import file for reading, with the error the user can act on: 53 missing, 70 denied, 75
// anything else.
void ApriFileImportazione(QFile& file, const QString& percorsoFile);
// Error 57 for a file that failed while it was read.
Errore ErroreLetturaImportazione(const QString& percorsoFile, int numeroErrno);

// Files larger than this are refused: the preview keeps a fingerprint of every address, 16 to 32 bytes
// each, and about five million lines fit.
inline constexpr qint64 DimensioneMassimaImportazione = qint64(256) << 20;
// How much of a file's start is searched for a NUL.
inline constexpr qsizetype InizioControllato = qsizetype(1) << 20;
// The files the import and its preview refuse alike, error 321, before reading a record: one larger than
// DimensioneMassimaImportazione, and a binary one, with a NUL in its first InizioControllato bytes (`inizio`)
// that no UTF-16 or UTF-32 byte-order mark explains.
void ControllaDimensioneImportazione(const QString& percorsoFile, qint64 dimensione);
void ControllaTestoImportazione(const QString& percorsoFile, QByteArrayView inizio);

// Qt's UTF-16 and UTF-32 decoders let a surrogate without its pair through. SQLite takes UTF-8, in
// which such a character becomes "?": the address stored would not be the one read, and two broken
// addresses could become one. It becomes U+FFFD instead, as a broken UTF-8 sequence does.
void SostituisciSurrogatiSpaiati(QString& testo);

// Reads an import file line by line with bounded memory: a byte-order mark decides the encoding first;
// otherwise UTF-8 when the whole file is valid UTF-8, Windows-1252 when it is not (found by a first pass
// over the file). Lines end at CR LF, CR or LF; of a line longer than the reader's limit only the first
// characters are kept. The file stays open until the reader goes, so that it can be read again from the
// start (riavvolgi) and be found the same.
class LettoreRighe
{
public:
    // Whether the file will be read again (riavvolgi): only then is a fingerprint of each block kept.
    enum class Letture { Una, Due };

    // Opens the file with the import's errors; a binary or too large file is error 321.
    explicit LettoreRighe(const QString& percorso, Letture letture = Letture::Due,
                          qsizetype lunghezzaMassima = std::numeric_limits<qsizetype>::max());

    // The next line; false after the last.
    bool prossima(QString& riga);

    // Back to the first line, for a reader of two readings. Every block read again is compared with what the first reading found: a file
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
    bool m_confronta;               // keeps the fingerprints below: the file will be read again
    std::vector<size_t> m_impronte; // of each block, from the first reading
    size_t m_blocco = 0;            // blocks read in this reading
    bool m_rilettura = false;
    bool m_finito = false;
};

// Hands each line of the file, from its start, to `azione(numero, record)` (RigaImportata&&), read by the
// file's format (see LetturaImportazione).
template <typename Azione>
void PerOgniRecord(LettoreRighe& lettore, const OpzioniImportazione& opzioni, Azione&& azione)
{
    QString riga;
    QString seguente;
    if (!lettore.prossima(riga))
        return;
    bool altra = lettore.prossima(seguente);
    const LetturaImportazione lettura(riga, altra ? QStringView(seguente) : QStringView(), opzioni);
    azione(qint64(1), lettura.record(1, riga));
    for (qint64 numero = 2; altra; ++numero) {
        azione(numero, lettura.record(numero, seguente));
        altra = lettore.prossima(seguente);
    }
}
