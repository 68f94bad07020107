/*
 * Turns the bytes of an import file into lines of text, holding one block at a time. The
 * constructor checks the file and settles its encoding once: UTF-16 or UTF-32 by byte-order mark,
 * UTF-8 when all its bytes are valid, Windows-1252 otherwise. From there prossima() takes
 * characters from m_testo at m_pos, and pronto() refills it through bloccoSuccessivo() and
 * leggi(). When two readings are asked for, the first leaves a hash of each block, and after
 * riavvolgi() the second must find the same ones.
 */
#include "importazione/lettorerighe.h"

#include "util/filesistema.h"
#include "util/testo.h"

#include <QHash>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 Blocco = 1 << 20;
constexpr QByteArrayView BomUtf8("\xEF\xBB\xBF");

// The length of the longest start of `byte` that ends where a UTF-8 character ends.
qsizetype confineUtf8(QByteArrayView byte)
{
    qsizetype i = byte.size();
    while (i > 0 && byte.size() - i < 3 && (byte[i - 1] & 0xC0) == 0x80)
        --i;
    // The end is ASCII or malformed: the whole is returned, so that bad bytes reach the validity
    // check instead of waiting for more.
    if (i == 0 || (byte[i - 1] & 0xC0) != 0xC0)
        return byte.size();
    const unsigned char guida = static_cast<unsigned char>(byte[i - 1]);
    const qsizetype lunghezza = guida >= 0xF0 ? 4 : guida >= 0xE0 ? 3 : 2;
    // With 61 E2 82, E2 announces three bytes and two are there: the result is 1, and E2 82 wait
    // for the next block. Once AC follows, all four bytes are taken.
    return byte.size() - (i - 1) < lunghezza ? i - 1 : byte.size();
}

} // namespace

void SostituisciSurrogatiSpaiati(QString& testo)
{
    if (QStringView(testo).isValidUtf16())
        return;
    for (qsizetype i = 0; i < testo.size(); ++i) {
        // A proper pair is stepped over whole; a half alone becomes U+FFFD, so the length does not
        // change.
        if (testo.at(i).isHighSurrogate() && i + 1 < testo.size() && testo.at(i + 1).isLowSurrogate())
            ++i;
        else if (testo.at(i).isSurrogate())
            testo[i] = QChar::ReplacementCharacter;
    }
}

void ApriFileImportazione(QFile& file, const QString& percorsoFile)
{
    const int numero = ApriInLettura(file, percorsoFile);
    if (numero == 0)
        return;
    // ENOTDIR means that a folder in the path is really a file, so the path leads nowhere: the
    // same error as a missing file.
    if (numero == ENOENT || numero == ENOTDIR)
        throw Errore(NumeroErrore::FileNonTrovato, u"Impossibile trovare il file "_s + percorsoFile + u'.');
    throw Errore(numero == EACCES || numero == EPERM ? NumeroErrore::AccessoNegato : NumeroErrore::AccessoFile,
                 u"Impossibile leggere il file "_s + percorsoFile + u": "_s + TestoErroreFile(numero) + u'.');
}

Errore ErroreLetturaImportazione(const QString& percorsoFile, int numeroErrno)
{
    return Errore(NumeroErrore::ErroreLetturaFile,
                  u"Errore di lettura del file "_s + percorsoFile + u": "_s + TestoErroreFile(numeroErrno) + u'.');
}

void ControllaDimensioneImportazione(const QString& percorsoFile, qint64 dimensione)
{
    if (dimensione > DimensioneMassimaImportazione)
        throw Errore(NumeroErrore::FormatoFileNonValido, u"Il file "_s + percorsoFile +
                                                             u" è troppo grande per essere importato ("_s +
                                                             QString::number(dimensione >> 20) + u" MB; al massimo "_s +
                                                             QString::number(DimensioneMassimaImportazione >> 20) +
                                                             u" MB). Dividerlo in file più piccoli."_s);
}

void ControllaTestoImportazione(const QString& percorsoFile, QByteArrayView inizio)
{
    inizio = inizio.first(std::min(inizio.size(), InizioControllato));
    const std::optional<QStringConverter::Encoding> codifica = QStringConverter::encodingForData(inizio);
    // UTF-16 and UTF-32 text is full of NULs; their byte-order mark says so.
    if ((!codifica || *codifica == QStringConverter::Utf8) && inizio.contains('\0'))
        throw Errore(NumeroErrore::FormatoFileNonValido,
                     u"Il file "_s + percorsoFile + u" non è un file di testo: non può essere importato."_s);
}

LettoreRighe::LettoreRighe(const QString& percorso, Letture letture, qsizetype lunghezzaMassima)
    : m_percorso(percorso), m_lunghezzaMassima(lunghezzaMassima), m_confronta(letture == Letture::Due)
{
    ApriFileImportazione(m_file, percorso);
    ControllaDimensioneImportazione(percorso, m_file.size());
    const QByteArray inizio = leggi(Blocco);
    ControllaTestoImportazione(percorso, inizio);
    const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(inizio);
    if (bom && *bom != QStringConverter::Utf8) {
        m_altra = bom;
    } else {
        m_bomUtf8 = QByteArrayView(inizio).startsWith(BomUtf8);
        // The check starts after the mark and reads to the end of the file. One invalid byte
        // anywhere makes the whole file Windows-1252.
        m_file.seek(m_bomUtf8 ? BomUtf8.size() : 0);
        m_utf8 = validoUtf8();
    }
    dallInizio();
}

void LettoreRighe::dallInizio()
{
    // A UTF-16 or UTF-32 mark is left for the decoder to consume; the UTF-8 one is skipped here,
    // because ConvertInitialBom would turn it into a character of the first line.
    m_file.seek(!m_altra && m_bomUtf8 ? BomUtf8.size() : 0);
    if (m_altra)
        m_decodifica = QStringDecoder(*m_altra);
    else
        m_decodifica = QStringDecoder(QStringConverter::Utf8,
                                      QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    m_resto.clear();
    m_testo.clear();
    m_pos = 0;
    m_saltaLf = false;
    m_blocco = 0;
    m_finito = false;
}

// The first reading must have reached the end of the file: a block it did not hash would be
// reported as a change.
void LettoreRighe::riavvolgi()
{
    Q_ASSERT(m_confronta);
    m_rilettura = true;
    dallInizio();
}

bool LettoreRighe::prossima(QString& riga)
{
    riga.clear();
    if (!pronto())
        return false;
    // The LF of a CR LF is dropped at the next call, since it may be in the next block. If nothing
    // follows it, the file ends without an extra empty line.
    if (m_saltaLf && m_testo.at(m_pos) == u'\n') {
        ++m_pos;
        if (!pronto())
            return false;
    }
    m_saltaLf = false;
    while (true) {
        qsizetype fine = m_pos;
        while (fine < m_testo.size() && m_testo.at(fine) != u'\r' && m_testo.at(fine) != u'\n')
            ++fine;
        // A line over the limit is cut but still read to its end. With a limit of 10, 7 characters
        // in one block leave room for 3 from the next; the others are passed over.
        const qsizetype spazio = m_lunghezzaMassima - riga.size();
        riga += QStringView(m_testo).mid(m_pos, std::min(fine - m_pos, spazio));
        if (fine < m_testo.size()) {
            m_saltaLf = m_testo.at(fine) == u'\r';
            m_pos = fine + 1;
            break;
        }
        m_pos = fine;
        // At the end of the file the last line is returned even without a line ending.
        if (!pronto())
            break;
    }
    // Done on the joined line: a pair split between two blocks would look like two lone halves.
    if (m_altra)
        SostituisciSurrogatiSpaiati(riga);
    return true;
}

QByteArray LettoreRighe::codifica(const QString& testo)
{
    if (m_altra || m_utf8) {
        // The encoder is kept between calls, so the byte-order mark goes out only with the first
        // text.
        if (!m_codificatore.isValid())
            m_codificatore = QStringEncoder(m_altra.value_or(QStringConverter::Utf8),
                                            m_altra || m_bomUtf8 ? QStringConverter::Flag::WriteBom
                                                                 : QStringConverter::Flag::Default);
        return m_codificatore.encode(testo);
    }
    QByteArray byte;
    byte.reserve(testo.size());
    for (const QChar c : testo)
        byte += char(CodiceWindows1252(c));
    return byte;
}

QByteArray LettoreRighe::leggi(qint64 quanti)
{
    QByteArray byte = m_file.read(quanti);
    // An empty result means either the end or a failure; only error() tells them apart.
    if (m_file.error() != QFileDevice::NoError)
        throw ErroreLetturaImportazione(m_percorso, errno);
    return byte;
}

// The next block of text, the same as the first reading found when the file is read again. A block
// that ends the file counts too (empty), so that a file that grew is found.
QByteArray LettoreRighe::bloccoSuccessivo()
{
    QByteArray blocco = leggi(Blocco);
    if (!m_confronta)
        return blocco;
    const size_t impronta = qHash(QByteArrayView(blocco), size_t(m_blocco));
    // A file of 2.5 MiB leaves four hashes, the last for the empty block at its end. If it grows,
    // that block no longer matches.
    if (!m_rilettura)
        m_impronte.push_back(impronta);
    else if (m_blocco >= m_impronte.size() || m_impronte[m_blocco] != impronta)
        throw Errore(NumeroErrore::ErroreLetturaFile,
                     u"Il file "_s + m_percorso + u" è stato modificato durante l'importazione."_s);
    ++m_blocco;
    return blocco;
}

bool LettoreRighe::validoUtf8()
{
    QByteArray resto;
    while (true) {
        const QByteArray blocco = leggi(Blocco);
        // Bytes still waiting at the end are a character cut short, so the file is not UTF-8.
        if (blocco.isEmpty())
            return resto.isEmpty();
        resto += blocco;
        const qsizetype confine = confineUtf8(resto);
        if (!QByteArrayView(resto).first(confine).isValidUtf8())
            return false;
        resto.remove(0, confine);
    }
}

// Some text is waiting at m_pos; false at the end of the file.
bool LettoreRighe::pronto()
{
    // A loop, because a block may give no characters, such as one holding just a byte-order mark.
    while (m_pos >= m_testo.size()) {
        if (m_finito)
            return false;
        const QByteArray blocco = bloccoSuccessivo();
        if (blocco.isEmpty() && m_resto.isEmpty()) {
            // Later calls stop here without reading: another empty block would have no hash to
            // match in the second reading.
            m_finito = true;
            return false;
        }
        m_pos = 0;
        if (m_altra) {
            m_testo = m_decodifica.decode(blocco);
        } else if (m_utf8) {
            m_resto += blocco;
            // At the end the leftover bytes are decoded as they are; held back again, they would
            // keep a first reading looping.
            const qsizetype confine = blocco.isEmpty() ? m_resto.size() : confineUtf8(m_resto);
            m_testo = m_decodifica.decode(QByteArrayView(m_resto).first(confine));
            m_resto.remove(0, confine);
        } else {
            m_testo.resize(blocco.size());
            for (qsizetype i = 0; i < blocco.size(); ++i)
                m_testo[i] = CarattereWindows1252(static_cast<unsigned char>(blocco[i]));
        }
    }
    return true;
}
