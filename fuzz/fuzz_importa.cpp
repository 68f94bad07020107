// The import reader, on a whole file's bytes.
//
// Properties:
// - reading never fails but with error 13 (a date that is not a date), whose message names the first
//   line with such a date and holds no control characters but its own two line breaks;
// - the text is cut into lines at CR LF, CR and LF, and each line into fields at its tabs, exactly as
//   splitting the text at its breaks and then at its tabs does: one record a line, "REMOVE " taken off
//   the front, the address in small letters before the first tab, the date between the first two;
// - no address holds a line break, a tab or half a surrogate pair, the domain is what follows its
//   first "@", every date is one the store can write and read back;
// - a file without a UTF-16 or UTF-32 mark reads as the same text decoded from UTF-8 (a UTF-8 mark
//   dropped) when it is valid UTF-8, and from Windows-1252 byte by byte when it is not;
// - a file whose first lines make a CSV header is read by the CSV rules instead: the properties of
//   the records hold, and error 321 (no address column) joins error 13;
// - a file with a NUL in its first MiB and no UTF-16 or UTF-32 mark is binary: error 321, nothing read.

#include "verifica.h"

#include "importazione/formatoimportazione.h"
#include "importazione/importa.h"
#include "importazione/lettorerighe.h"
#include "store/connessione.h"
#include "util/errore.h"
#include "util/testo.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <functional>
#include <sys/mman.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct Esito
{
    std::vector<RigaImportata> righe;
    int rigaErrata = 0; // the line error 13 names, 0 when the reading succeeded
};

// The line number in an error 13 message, after checking the message's shape.
int RigaDelMessaggio(const Errore& e)
{
    const QString& d = e.descrizione();
    VERIFICA(e.numero() == NumeroErrore::TipoNonCorrispondente, u"errore "_s + QString::number(e.numero()) + d);
    const QString inizio = u"Tipo non corrispondente\n\nRiga "_s;
    VERIFICA(d.startsWith(inizio), d);
    qsizetype fine = inizio.size();
    while (fine < d.size() && d.at(fine).isDigit())
        ++fine;
    bool ok = false;
    const int riga = QStringView(d).sliced(inizio.size(), fine - inizio.size()).toInt(&ok);
    VERIFICA(ok && riga > 0, d);
    qsizetype controllo = 0;
    for (const QChar c : d)
        controllo += c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0);
    VERIFICA(controllo == 2, d);
    // The field is cut short in the message: never inside a surrogate pair.
    VERIFICA(QString::fromUtf8(d.toUtf8()) == d, d);
    return riga;
}

Esito Leggi(const std::function<std::vector<RigaImportata>()>& lettura, bool csv = false)
{
    Esito esito;
    try {
        esito.righe = lettura();
    } catch (const Errore& e) {
        if (!csv || e.numero() != NumeroErrore::FormatoFileNonValido)
            esito.rigaErrata = RigaDelMessaggio(e);
    } catch (const std::exception& e) {
        Violata("no exception but Errore 13", __FILE__, __LINE__, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Violata("no exception but Errore 13", __FILE__, __LINE__, QString());
    }
    for (const RigaImportata& r : esito.righe) {
        VERIFICA(!r.email.contains(u'\r') && !r.email.contains(u'\n') && !r.email.contains(u'\t'), r.email);
        VERIFICA(r.dominio == (r.email.contains(u'@') ? r.email.section(u'@', 1) : QString()),
                 r.email + u" | "_s + r.dominio);
        VERIFICA(r.email == r.email.toLower(), r.email);
        // What the store keeps is what was read: UTF-8 has no place for half a surrogate pair.
        VERIFICA(QStringView(r.email).isValidUtf16(), r.email);
        const QString scritta = TestoData(r.data);
        VERIFICA(r.data.isValid() && scritta.size() == 19 && LeggiData(scritta) == r.data, scritta);
    }
    return esito;
}

// The lines of the text, found by rewriting every break as LF and splitting there. A break ends a
// line: the last one does not begin an empty line after it.
QStringList Righe(const QString& testo)
{
    if (testo.isEmpty())
        return {};
    QString t = testo;
    t.replace(u"\r\n"_s, u"\n"_s);
    t.replace(u'\r', u'\n');
    if (t.endsWith(u'\n'))
        t.chop(1);
    return t.split(u'\n');
}

// What reading `testo` must give, worked out line by line from the text split at breaks and tabs.
Esito Atteso(const QString& testo)
{
    Esito esito;
    const QStringList righe = Righe(testo);
    for (qsizetype i = 0; i < righe.size(); ++i) {
        QString riga = righe.at(i);
        RigaImportata r;
        r.data = DataZero();
        if (riga.startsWith("REMOVE "_L1)) {
            r.abilitato = false;
            riga.remove(0, 7);
        }
        const QStringList campi = riga.split(u'\t');
        if (campi.size() >= 2) {
            r.email = campi.at(0).toLower();
            r.dominio = r.email.contains(u'@') ? r.email.section(u'@', 1) : QString();
        }
        if (campi.size() >= 3) {
            const std::optional<QDateTime> data = ConvertiData(campi.at(1));
            if (!data) {
                esito.rigaErrata = int(i + 1);
                esito.righe.clear();
                return esito;
            }
            r.data = *data;
        }
        esito.righe.push_back(r);
    }
    return esito;
}

void Confronta(const Esito& letto, const Esito& atteso, const QString& testo)
{
    VERIFICA(letto.rigaErrata == atteso.rigaErrata, u"error on line "_s + QString::number(letto.rigaErrata) +
                                                        u", expected on "_s + QString::number(atteso.rigaErrata) +
                                                        u": "_s + testo);
    VERIFICA(letto.righe.size() == atteso.righe.size(), u"records "_s + QString::number(letto.righe.size()) +
                                                            u", lines "_s + QString::number(atteso.righe.size()) +
                                                            u": "_s + testo);
    for (size_t i = 0; i < letto.righe.size(); ++i) {
        const RigaImportata& a = letto.righe[i];
        const RigaImportata& b = atteso.righe[i];
        VERIFICA(a.email == b.email && a.dominio == b.dominio && a.data == b.data && a.abilitato == b.abilitato,
                 u"line "_s + QString::number(i + 1) + u": "_s + a.email + u" | "_s + TestoData(a.data) + u" | "_s +
                     QString::number(a.abilitato) + u" instead of "_s + b.email + u" | "_s + TestoData(b.data) +
                     u" | "_s + QString::number(b.abilitato));
    }
}

// The reader opens a path: a file in memory, rewritten for every input, keeps the disk out of it.
struct FileInMemoria
{
    FileInMemoria() : fd(memfd_create("elenco.txt", 0)), percorso(u"/proc/self/fd/"_s + QString::number(fd))
    {
        if (fd < 0)
            std::abort();
    }

    void scrivi(const uint8_t* dati, size_t dimensione) const
    {
        if (ftruncate(fd, 0) != 0)
            std::abort();
        size_t scritti = 0;
        while (scritti < dimensione) {
            const ssize_t n = pwrite(fd, dati + scritti, dimensione - scritti, off_t(scritti));
            if (n <= 0)
                std::abort();
            scritti += size_t(n);
        }
    }

    const int fd;
    const QString percorso;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t dimensione)
{
    // The reader on text: the same bytes taken as UTF-8.
    const QString testo = TestoDa(dati, dimensione);
    Confronta(Leggi([&testo] { return LeggiRigheImportazione(testo); }), Atteso(testo), testo);

    // The reader on the file, which first finds the encoding.
    static const FileInMemoria file;
    file.scrivi(dati, dimensione);
    const auto leggiFile = [] { return LeggiFileImportazione(file.percorso); };

    QByteArrayView byte(reinterpret_cast<const char*>(dati), qsizetype(dimensione));
    const bool segnoUtf16 = byte.startsWith("\xFF\xFE") || byte.startsWith("\xFE\xFF") ||
                            (byte.size() > 3 && byte.startsWith(QByteArrayView("\0\0\xFE\xFF", 4)));
    if (!segnoUtf16 && byte.first(std::min(byte.size(), InizioControllato)).contains('\0')) {
        try {
            leggiFile();
            Violata("a binary file is refused", __FILE__, __LINE__, TestoDa(dati, dimensione));
        } catch (const Errore& e) {
            VERIFICA(e.numero() == NumeroErrore::FormatoFileNonValido, e.descrizione());
        }
        return 0;
    }
    // A second UTF-8 mark is a zero-width no-break space that may or may not count as text: no rule.
    if (segnoUtf16 || byte.startsWith("\xEF\xBB\xBF\xEF\xBB\xBF")) {
        Leggi(leggiFile, true);
        return 0;
    }
    if (byte.startsWith("\xEF\xBB\xBF"))
        byte = byte.sliced(3);
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decodificato = utf8.decode(byte);
    if (utf8.hasError()) {
        decodificato.clear();
        for (const char b : byte)
            decodificato += CarattereWindows1252(static_cast<unsigned char>(b));
    }
    qsizetype inizio = 0;
    const QStringView prima = ProssimaRiga(decodificato, inizio);
    const bool csv = RiconosciFormato(prima, ProssimaRiga(decodificato, inizio)).tipo == TipoFormato::Csv;
    const Esito letto = Leggi(leggiFile, csv);
    if (!csv)
        Confronta(letto, Atteso(decodificato), decodificato);
    return 0;
}
