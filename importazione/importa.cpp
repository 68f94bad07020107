#include "importazione/importa.h"

#include "importazione/formatoimportazione.h"
#include "log/modlog.h"
#include "store/moddatabase.h"
#include "store/schema.h"
#include "util/errore.h"
#include "util/filesistema.h"
#include "util/testo.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// Writes are committed in batches: far faster than one commit a row, and what was written before a
// failing record is committed before the error is reported. New addresses land all over the
// address index, so every commit rewrites (and journals) most of its pages: with small batches on a
// large list that rewriting, not the inserts, takes most of the time.
constexpr int RigheTransazione = 50000;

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
    const int numero = ApriInLettura(file, percorsoFile);
    if (numero == 0)
        return;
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

std::vector<RigaImportata> LeggiFileImportazione(const QString& percorsoFile, const OpzioniImportazione& opzioni)
{
    try {
        QString testo;
        {
            // The bytes go before the records are made: a large file is held once, not twice.
            QFile file;
            ApriFileImportazione(file, percorsoFile);
            ControllaDimensioneImportazione(percorsoFile, file.size());
            const QByteArray contenuto = file.readAll();
            if (file.error() != QFileDevice::NoError)
                throw ErroreLetturaImportazione(percorsoFile, errno);
            ControllaTestoImportazione(percorsoFile, contenuto);
            testo = testoDelFile(contenuto);
        }
        return LeggiRigheConOpzioni(testo, opzioni);
    } catch (const std::bad_alloc&) {
        // Nothing has been written yet: a file too large for memory is an error like any other.
        throw Errore(NumeroErrore::MemoriaInsufficiente,
                     u"Memoria insufficiente per leggere il file "_s + percorsoFile + u'.');
    }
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
                                    TestoVisibile(r.email, 60),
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
