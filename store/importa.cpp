#include "store/importa.h"

#include "log/modlog.h"
#include "store/formatoimportazione.h"
#include "store/moddatabase.h"
#include "util/errore.h"
#include "util/testo.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Writes are committed in batches: far faster than one commit a row, and what was written before a
// failing record is committed before the error is reported. New addresses land all over the
// address index, so every commit rewrites (and journals) most of its pages: with small batches on a
// large list that rewriting, not the inserts, takes most of the time.
constexpr int RigheTransazione = 50000;

// Reads a run of 1 to `massimo` digits at `pos`; -1 when there is none or when more digits follow.
int leggiNumero(QStringView t, qsizetype& pos, int massimo)
{
    int valore = 0;
    int cifre = 0;
    while (pos < t.size() && cifre < massimo && t.at(pos).isDigit() && t.at(pos).unicode() < 128) {
        valore = valore * 10 + (t.at(pos).unicode() - u'0');
        ++pos;
        ++cifre;
    }
    const bool altreCifre = pos < t.size() && t.at(pos).isDigit();
    return cifre == 0 || altreCifre ? -1 : valore;
}

bool separatoreData(QChar c)
{
    return c == u'/' || c == u'-' || c == u'.';
}

// The field as the user can read it in a message box: short, and without control characters (a NUL
// would cut the text short).
QString testoVisibile(QStringView testo, qsizetype lunghezza)
{
    QString visibile = testo.left(lunghezza).toString();
    if (!visibile.isEmpty() && visibile.back().isHighSurrogate())
        visibile.chop(1);
    for (QChar& c : visibile) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0))
            c = u'?';
    }
    return visibile;
}

} // namespace

Errore ErroreDataImportazione(qint64 riga, QStringView testo)
{
    return Errore(NumeroErrore::TipoNonCorrispondente,
                  u"Tipo non corrispondente"_s + u"\n\nRiga "_s + QString::number(riga) + u": \""_s +
                      testoVisibile(testo, 40) + u"\" non è una data valida (giorno/mese/anno)."_s);
}

namespace {

QString dominioDi(const QString& email)
{
    const qsizetype chiocciola = email.indexOf(u'@');
    return chiocciola < 0 ? QString() : email.mid(chiocciola + 1);
}

} // namespace

void SostituisciSurrogatiSpaiati(QString& testo)
{
    if (QStringView(testo).isValidUtf16())
        return;
    for (qsizetype i = 0; i < testo.size(); ++i) {
        if (testo.at(i).isHighSurrogate() && i + 1 < testo.size() && testo.at(i + 1).isLowSurrogate())
            ++i;
        else if (testo.at(i).isSurrogate())
            testo[i] = QChar::ReplacementCharacter;
    }
}

namespace {

// The file's bytes as text. A byte-order mark decides first: Windows editors save "Unicode" text
// as UTF-16 with a mark, and read byte by byte that would be addresses full of NULs.
QString testoDelFile(const QByteArray& contenuto)
{
    const std::optional<QStringConverter::Encoding> codifica = QStringConverter::encodingForData(contenuto);
    if (codifica && *codifica != QStringConverter::Utf8) {
        QStringDecoder decodifica(*codifica);
        QString testo = decodifica.decode(contenuto);
        if (!decodifica.hasError()) {
            SostituisciSurrogatiSpaiati(testo);
            return testo;
        }
    }
    QByteArrayView byte(contenuto);
    // The UTF-8 mark is never part of the first address, even when the rest is not valid UTF-8.
    if (byte.startsWith("\xEF\xBB\xBF"))
        byte = byte.sliced(3);
    return DecodificaTesto(byte);
}

} // namespace

void ApriFileImportazione(QFile& file, const QString& percorsoFile)
{
    const int fd = ::open(QFile::encodeName(percorsoFile).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int numero = errno;
        if (numero == ENOENT || numero == ENOTDIR)
            throw Errore(NumeroErrore::FileNonTrovato, u"Impossibile trovare il file "_s + percorsoFile + u'.');
        if (numero == EACCES || numero == EPERM)
            throw Errore(NumeroErrore::AccessoNegato,
                         u"Impossibile leggere il file "_s + percorsoFile + u": accesso negato."_s);
        throw Errore(NumeroErrore::AccessoFile, u"Impossibile aprire il file "_s + percorsoFile + u" ("_s +
                                                    QString::fromLocal8Bit(std::strerror(numero)) + u")."_s);
    }
    struct stat info = {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw Errore(NumeroErrore::AccessoFile,
                     u"Impossibile leggere "_s + percorsoFile + u": è una cartella, non un file."_s);
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Errore(NumeroErrore::AccessoFile,
                     u"Impossibile aprire il file "_s + percorsoFile + u" ("_s + file.errorString() + u")."_s);
    }
}

std::optional<QDateTime> ConvertiData(QStringView testo)
{
    const QStringView t = QStringView(testo).trimmed();
    qsizetype pos = 0;
    const int primo = leggiNumero(t, pos, 4);
    const qsizetype cifrePrimo = pos;
    // Three digits are neither a day nor a year: a mistyped year, not a date to store.
    if (primo < 0 || cifrePrimo == 3 || pos >= t.size() || !separatoreData(t.at(pos)))
        return std::nullopt;
    const QChar separatore = t.at(pos++);
    const int secondo = leggiNumero(t, pos, 2);
    if (secondo < 0 || pos >= t.size() || t.at(pos) != separatore)
        return std::nullopt;
    ++pos;
    const qsizetype inizioTerzo = pos;
    const int terzo = leggiNumero(t, pos, 4);
    const qsizetype cifreTerzo = pos - inizioTerzo;
    if (terzo < 0)
        return std::nullopt;

    int giorno = primo, mese = secondo, anno = terzo;
    if (cifrePrimo == 4) { // year-month-day
        if (cifreTerzo > 2)
            return std::nullopt;
        anno = primo;
        giorno = terzo;
    } else if (cifreTerzo <= 2) {
        anno += anno < 30 ? 2000 : 1900;
    } else if (cifreTerzo != 4) {
        return std::nullopt;
    }
    const QDate data(anno, mese, giorno);
    if (!data.isValid() || anno < 100)
        return std::nullopt;

    QTime ora(0, 0);
    if (pos < t.size()) {
        if (!t.at(pos).isSpace())
            return std::nullopt;
        while (pos < t.size() && t.at(pos).isSpace())
            ++pos;
        const int h = leggiNumero(t, pos, 2);
        if (h < 0 || pos >= t.size() || t.at(pos) != u':')
            return std::nullopt;
        ++pos;
        const int m = leggiNumero(t, pos, 2);
        int s = 0;
        if (m >= 0 && pos < t.size() && t.at(pos) == u':') {
            ++pos;
            s = leggiNumero(t, pos, 2);
        }
        if (m < 0 || s < 0 || pos != t.size() || !QTime::isValid(h, m, s))
            return std::nullopt;
        ora = QTime(h, m, s);
    }
    return QDateTime(data, ora, Qt::UTC);
}

QStringView ProssimaRiga(QStringView testo, qsizetype& inizio)
{
    qsizetype fine = inizio;
    while (fine < testo.size() && testo.at(fine) != u'\r' && testo.at(fine) != u'\n')
        ++fine;
    const QStringView riga = testo.mid(inizio, fine - inizio);
    inizio = fine + 1;
    if (fine < testo.size() && testo.at(fine) == u'\r' && inizio < testo.size() && testo.at(inizio) == u'\n')
        ++inizio;
    return riga;
}

RigaTabulata LeggiRigaTabulata(QStringView riga)
{
    RigaTabulata letta;
    RigaImportata& r = letta.riga;
    if (riga.startsWith(PrefissoRimozione)) {
        r.abilitato = false;
        riga = riga.mid(PrefissoRimozione.size());
    }
    r.data = DataZero();
    const qsizetype tab = riga.indexOf(u'\t');
    if (tab < 0)
        return letta; // no address: skipped when written
    r.email = riga.left(tab).toString().toLower();
    r.dominio = dominioDi(r.email);
    const QStringView resto = riga.mid(tab + 1);
    const qsizetype tab2 = resto.indexOf(u'\t');
    if (tab2 >= 0) {
        const std::optional<QDateTime> data = ConvertiData(resto.left(tab2));
        if (data)
            r.data = *data;
        else
            letta.dataNonValida = resto.left(tab2);
    }
    return letta;
}

std::vector<RigaImportata> LeggiRigheImportazione(const QString& testo)
{
    std::vector<RigaImportata> righe;
    const QStringView tutto(testo);
    qsizetype inizio = 0;
    int numero = 0;
    while (inizio < tutto.size()) {
        const QStringView riga = ProssimaRiga(tutto, inizio);
        ++numero;

        RigaTabulata letta = LeggiRigaTabulata(riga);
        if (letta.dataNonValida)
            throw ErroreDataImportazione(numero, *letta.dataNonValida);
        righe.push_back(std::move(letta.riga));
    }
    return righe;
}

std::vector<RigaImportata> LeggiFileImportazione(const QString& percorsoFile, const OpzioniImportazione& opzioni)
{
    try {
        QString testo;
        {
            // The bytes go before the records are made: a large file is held once, not twice.
            QFile file;
            ApriFileImportazione(file, percorsoFile);
            const QByteArray contenuto = file.readAll();
            if (file.error() != QFileDevice::NoError)
                throw Errore(NumeroErrore::ErroreLetturaFile,
                             u"Errore di lettura del file "_s + percorsoFile + u": "_s + file.errorString());
            testo = testoDelFile(contenuto);
        }
        return LeggiRigheConOpzioni(testo, opzioni);
    } catch (const std::bad_alloc&) {
        // Nothing has been written yet: a file too large for memory is an error like any other.
        throw Errore(NumeroErrore::MemoriaInsufficiente,
                     u"Memoria insufficiente per leggere il file "_s + percorsoFile + u'.');
    }
}

EsitoIndirizzo PreparaIndirizzo(RigaImportata& r)
{
    const qsizetype lunghezzaLetta = r.email.size();
    if (TogliSpazi(r.email).isEmpty())
        return EsitoIndirizzo::Vuoto;
    // SQLite's NOCASE comparison stops at a NUL, so such an address would match other ones: it
    // cannot be held faithfully, and no mail server takes it either.
    if (!EmailValida(r.email) || r.email.contains(QChar(u'\0')))
        return EsitoIndirizzo::NonValido;
    // The domain follows the address as stored, without the blanks the check removed.
    if (r.email.size() != lunghezzaLetta)
        r.dominio = dominioDi(r.email);
    return EsitoIndirizzo::Valido;
}

namespace {

// The addresses an import into an empty list has written, each with its row, found without the
// address index (which such an import builds only at its end). Addresses match as in the index:
// NOCASE folds the ASCII letters only.
class IndirizziScritti
{
public:
    explicit IndirizziScritti(const std::vector<RigaImportata>& righe) : m_righe(righe), m_id(righe.size(), 0)
    {
        size_t posti = 16;
        while (posti < righe.size() * 2)
            posti *= 2;
        m_posti.assign(posti, Libero);
    }

    // The IdRec of the row already written for the address of record `i`; 0 when there is none,
    // and then record `i` is the one that writes it, its row given by scritta().
    qint64 cerca(size_t i)
    {
        const QStringView email = m_righe[i].email;
        for (size_t p = impronta(email) & (m_posti.size() - 1);; p = (p + 1) & (m_posti.size() - 1)) {
            const quint32 altra = m_posti[p];
            if (altra == Libero) {
                m_posti[p] = quint32(i);
                return 0;
            }
            if (uguali(m_righe[altra].email, email))
                return m_id[altra];
        }
    }
    void scritta(size_t i, qint64 id) { m_id[i] = id; }

private:
    static constexpr quint32 Libero = 0xffffffffu;

    static char16_t piegata(QChar c)
    {
        const char16_t u = c.unicode();
        return u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u;
    }
    static size_t impronta(QStringView email)
    {
        quint64 h = 14695981039346656037ull; // FNV-1a
        for (const QChar c : email)
            h = (h ^ piegata(c)) * 1099511628211ull;
        return size_t(h ^ (h >> 32));
    }
    static bool uguali(QStringView a, QStringView b)
    {
        if (a.size() != b.size())
            return false;
        for (qsizetype k = 0; k < a.size(); ++k) {
            if (piegata(a[k]) != piegata(b[k]))
                return false;
        }
        return true;
    }

    const std::vector<RigaImportata>& m_righe;
    std::vector<qint64> m_id;     // per record
    std::vector<quint32> m_posti; // open addressing, record numbers
};

// A number that changes when another connection commits to the file, never for this one's commits.
qint64 versioneDati(Connessione& connessione)
{
    Istruzione versione = connessione.prepara("PRAGMA data_version");
    return versione.passo() ? versione.valore(0).toLongLong() : 0;
}

// Writes the records in batches. Into an empty list the address index goes with the first batch and
// comes back after the last one: built once from all rows it costs a fraction of a million scattered
// inserts, and the lines that repeat an address find it in memory. When another connection writes
// between two batches, the index comes back at once and the lookups go back to it.
class Scrittura
{
public:
    Scrittura(Connessione& connessione, const std::vector<RigaImportata>& righe)
        : m_connessione(connessione), m_righe(righe)
    {}

    void scrivi(size_t i)
    {
        if (!m_transazione)
            apri();
        const RigaImportata& r = m_righe[i];
        if (!m_scritti) {
            if (!modDataBase::AggiornaSePresente(m_connessione, r.email, r.dominio, r.data, r.abilitato))
                modDataBase::AggiungiRecord(m_connessione, r.email, r.dominio, r.data, r.abilitato);
        } else if (const qint64 id = m_scritti->cerca(i)) {
            modDataBase::AggiornaRiga(m_connessione, id, r.dominio, r.data, r.abilitato);
        } else {
            m_scritti->scritta(i, modDataBase::AggiungiRecord(m_connessione, r.email, r.dominio, r.data, r.abilitato));
        }
        if (++m_inTransazione == RigheTransazione)
            conferma();
    }

    // Commits what is written. After a failed statement, which changed nothing, the records before it
    // stay written.
    void conferma()
    {
        if (m_transazione && m_transazione->aperta()) {
            modDataBase::SegnaModificaIscritti(m_connessione);
            m_transazione->conferma();
        }
        m_transazione.reset();
        m_inTransazione = 0;
    }

    // Builds the address index again when it was dropped, in a transaction of its own: the rows are
    // committed before it, and a kill in between leaves them for the start-up to index.
    void ripristinaIndice()
    {
        if (!m_scritti)
            return;
        m_scritti.reset();
        // Building it is one large sort, which SQLite can share with a helper thread.
        m_connessione.esegui("PRAGMA threads = 2");
        Transazione indice(m_connessione);
        modDataBase::CreaIndiceEmail(m_connessione);
        indice.conferma();
    }

private:
    void apri()
    {
        m_transazione.emplace(m_connessione);
        if (m_prima) {
            m_prima = false;
            if (modDataBase::ListaVuota(m_connessione)) {
                modDataBase::TogliIndiceEmail(m_connessione);
                m_scritti.emplace(m_righe);
            } else {
                // An import cut short may have left a full list without it: each lookup would read
                // the whole table.
                modDataBase::CreaIndiceEmail(m_connessione);
            }
        } else if (m_scritti && versioneDati(m_connessione) != m_versione) {
            modDataBase::CreaIndiceEmail(m_connessione);
            m_scritti.reset();
        }
        m_versione = versioneDati(m_connessione);
    }

    Connessione& m_connessione;
    const std::vector<RigaImportata>& m_righe;
    std::optional<Transazione> m_transazione;
    std::optional<IndirizziScritti> m_scritti; // while the index is away
    int m_inTransazione = 0;
    bool m_prima = true;
    qint64 m_versione = 0;
};

} // namespace

void ImportaFile(const QString& percorsoDatabase, const QString& percorsoFile, const OpzioniImportazione& opzioni)
{
    std::vector<RigaImportata> righe = LeggiFileImportazione(percorsoFile, opzioni);
    if (righe.empty())
        return;

    Connessione connessione(percorsoDatabase);
    connessione.esegui(CacheImportazione);
    Scrittura scrittura(connessione, righe);
    for (size_t i = 0; i < righe.size(); ++i) {
        RigaImportata& r = righe[i];
        if (PreparaIndirizzo(r) != EsitoIndirizzo::Valido)
            continue;
        try {
            scrittura.scrivi(i);
        } catch (const Errore& e) {
            const Errore errore(e.numero(),
                                e.descrizione() + u"\n\nRiga "_s + QString::number(i + 1) + u": "_s +
                                    testoVisibile(r.email, 60),
                                e.sorgente());
            scrittura.conferma();
            try {
                scrittura.ripristinaIndice();
            } catch (const Errore&) {
                // The line's error is the one to report; the next start builds the index.
            }
            throw errore;
        }
    }
    scrittura.conferma();
    scrittura.ripristinaIndice();
}
