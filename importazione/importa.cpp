#include "importazione/importa.h"

#include "importazione/formatoimportazione.h"
#include "importazione/lettorerighe.h"
#include "log/modlog.h"
#include "store/consensi.h"
#include "store/moddatabase.h"
#include "store/schema.h"
#include "util/errore.h"
#include "util/testo.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <map>
#include <new>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Writes are committed in batches: far faster than one commit a row, and what was written before a
// failing record is committed before the error is reported. New addresses land all over the
// address index, so every commit rewrites (and journals) most of its pages: with small batches on a
// large list that rewriting, not the inserts, takes most of the time.
constexpr int RigheTransazione = 50000;

// The page cache of the import's connection, in KiB. Looked up in the address index, a large list wants
// the index's pages at hand (a page evicted in the middle of a batch also costs an extra sync of the
// journal). Appending to an empty list touches few pages, and with a small cache the sort that builds
// the index at the end runs in pieces that fit the processor's cache, faster than in one large piece.
constexpr auto CacheConIndice = "PRAGMA cache_size = -49152";
constexpr auto CacheSenzaIndice = "PRAGMA cache_size = -4096";

Errore memoriaInsufficiente(const QString& percorsoFile)
{
    return Errore(NumeroErrore::MemoriaInsufficiente,
                  u"Memoria insufficiente per leggere il file "_s + percorsoFile + u'.');
}

} // namespace

std::vector<RigaImportata> LeggiFileImportazione(const QString& percorsoFile, const OpzioniImportazione& opzioni)
{
    try {
        LettoreRighe lettore(percorsoFile, LettoreRighe::Letture::Una);
        std::vector<RigaImportata> righe;
        PerOgniRecord(lettore, opzioni, [&righe](qint64, RigaImportata r) { righe.push_back(std::move(r)); });
        return righe;
    } catch (const std::bad_alloc&) {
        throw memoriaInsufficiente(percorsoFile);
    }
}

namespace {

// The addresses of a file that come more than once, found by the first reading in memory that does not
// grow with the file, each with the date and flag of its last line: the writing puts such an address
// down once, at its first line, with its last line's values, and passes over its other lines, where an
// update of a row written long before would cost a page read and journaled. A filter of fingerprints
// (two bits of one word an address, a bit for three bytes of file, at most 8 MiB) tells an address that
// may have come before; only those are kept, by two independent 64-bit fingerprints, the second from a
// seed of this run, so that no file can be made to match it: two addresses taken for one have odds of
// 2^-128. The records' addresses are in small letters, so the store's NOCASE equality is plain
// equality here.
class IndirizziRipetuti
{
public:
    class Posto
    {
    public:
        bool scritto() const { return m_ultima & Scritto; }
        // Marks the address written and gives its last line's date and flag to `r`.
        void scrivi(RigaImportata& r)
        {
            m_ultima |= Scritto;
            r.abilitato = m_ultima & Abilitato;
            r.data = m_ultima & Valida ? QDateTime::fromMSecsSinceEpoch(qint64(m_ultima >> 3) - Spostamento, Qt::UTC)
                                       : QDateTime();
        }

    private:
        friend class IndirizziRipetuti;
        static constexpr quint64 Scritto = 1, Abilitato = 2, Valida = 4;
        static constexpr qint64 Spostamento = qint64(1) << 58; // dates before 1970 are negative

        void ricorda(const RigaImportata& r)
        {
            m_ultima = (r.abilitato ? Abilitato : 0) |
                       (r.data.isValid() ? Valida | (quint64(r.data.toMSecsSinceEpoch() + Spostamento) << 3) : 0);
        }

        quint64 m_prima = 0; // 0: free
        quint64 m_seconda = 0;
        quint64 m_ultima = 0;
    };

    explicit IndirizziRipetuti(qint64 dimensioneFile) : m_seme(QRandomGenerator::system()->generate64())
    {
        size_t bit = BitMinimi;
        while (bit < size_t(dimensioneFile / 3) && bit < BitMassimi)
            bit *= 2;
        m_filtro.assign(bit / 64, 0);
    }

    // First reading: one more record to write, in file order.
    void vedi(const RigaImportata& r)
    {
        if (!m_completo)
            return;
        const quint64 prima = nonZero(ImprontaIndirizzo(r.email));
        quint64& parola = m_filtro[prima & (m_filtro.size() - 1)];
        const quint64 bit = (quint64(1) << ((prima >> 40) & 63)) | (quint64(1) << ((prima >> 46) & 63));
        const bool forse = (parola & bit) == bit;
        parola |= bit;
        if (!forse)
            return;
        if (m_usati == MassimoRipetuti) {
            // Beyond this the writing looks addresses up in the index instead.
            m_completo = false;
            m_posti = {};
            return;
        }
        if ((m_usati + 1) * 2 > m_posti.size())
            cresci();
        const quint64 seconda = qHash(QStringView(r.email), m_seme);
        Posto& posto = cerca(prima, seconda);
        if (posto.m_prima == 0) {
            posto.m_prima = prima;
            posto.m_seconda = seconda;
            ++m_usati;
        }
        posto.ricorda(r);
        if (!r.nome.isNull())
            ricordaNome(prima, seconda, r.nome);
    }

    // Second reading, at the line that writes the address of `posto`: marks it written and gives `r` the date
    // and flag of its last line, and the name of its last line that has one.
    void scrivi(Posto& posto, RigaImportata& r)
    {
        posto.scrivi(r);
        if (m_nomi.empty())
            return;
        const auto nome = m_nomi.find({posto.m_prima, posto.m_seconda});
        if (nome != m_nomi.end())
            r.nome = nome->second;
    }

    // The end of the first reading: the filter is no longer needed.
    void fineLettura() { m_filtro = {}; }

    // Whether every repeated address is known: false when too many of them repeat.
    bool completo() const { return m_completo; }

    // The writing keeps the address index after all (a list not empty, another program writing): the
    // places' memory goes back.
    void lascia()
    {
        m_posti = {};
        m_nomi = {};
        m_completo = false;
    }

    // Second reading: the place of `email`; nullptr for an address the file holds once.
    Posto* posto(QStringView email)
    {
        if (m_posti.empty())
            return nullptr;
        Posto& posto = cerca(nonZero(ImprontaIndirizzo(email)), qHash(email, m_seme));
        return posto.m_prima == 0 ? nullptr : &posto;
    }

private:
    static constexpr size_t BitMinimi = size_t(1) << 16;
    static constexpr size_t BitMassimi = size_t(1) << 26;      // 8 MiB
    static constexpr size_t MassimoRipetuti = size_t(1) << 20; // 48 MiB of places
    static constexpr size_t MassimoNomi = size_t(16) << 20;
    static constexpr size_t CostoNome = 64; // a map node and an empty QString, about

    static quint64 nonZero(quint64 impronta) { return impronta == 0 ? 1 : impronta; }

    // A name given to an address that may come again: the row goes down at the address's first line, before the
    // later line whose name wins is read. Only these names are kept, within MassimoNomi bytes.
    void ricordaNome(quint64 prima, quint64 seconda, const QString& nome)
    {
        auto [posto, nuovo] = m_nomi.try_emplace({prima, seconda});
        m_byteNomi += size_t(nome.size()) * sizeof(QChar) + (nuovo ? CostoNome : 0) -
                      size_t(posto->second.size()) * sizeof(QChar);
        posto->second = nome;
        if (m_byteNomi > MassimoNomi)
            lascia();
    }

    Posto& cerca(quint64 prima, quint64 seconda)
    {
        const size_t maschera = m_posti.size() - 1;
        size_t i = prima & maschera;
        while (m_posti[i].m_prima != 0 && (m_posti[i].m_prima != prima || m_posti[i].m_seconda != seconda))
            i = (i + 1) & maschera;
        return m_posti[i];
    }

    void cresci()
    {
        std::vector<Posto> vecchi(m_posti.empty() ? 1024 : m_posti.size() * 2);
        vecchi.swap(m_posti);
        for (const Posto& p : vecchi) {
            if (p.m_prima != 0)
                cerca(p.m_prima, p.m_seconda) = p;
        }
    }

    const size_t m_seme;
    std::vector<quint64> m_filtro;
    std::vector<Posto> m_posti;                            // open addressing, at most half full
    std::map<std::pair<quint64, quint64>, QString> m_nomi; // by the place's fingerprints
    size_t m_byteNomi = 0;
    size_t m_usati = 0;
    bool m_completo = true;
};

// A number that changes when another connection commits to the file, never for this one's commits.
qint64 versioneDati(Connessione& connessione)
{
    Istruzione versione = connessione.prepara("PRAGMA data_version");
    return versione.passo() ? versione.valore(0).toLongLong() : 0;
}

// The error of a statement with the line that made it fail.
Errore erroreDellaRiga(const Errore& e, qint64 numero, const QString& email)
{
    return Errore(e.numero(),
                  e.descrizione() + u"\n\nRiga "_s + QString::number(numero) + u": "_s + TestoVisibile(email, 60),
                  e.sorgente());
}

// Writes the records in batches. Into an empty list the address index goes with the first batch and
// comes back after the last one: built once from all rows it costs a fraction of a million scattered
// inserts. There an address that repeats is written at its first line with its last line's values (see
// IndirizziRipetuti), and the addresses go in IscrittiInsieme at a time. When another connection writes
// between two batches, or too many addresses repeat, the index stays and every line looks its address
// up and updates or adds it. A failing statement's error names its line.
class Scrittura
{
public:
    Scrittura(Connessione& connessione, IndirizziRipetuti& ripetuti, const QString& nomeFile)
        : m_connessione(connessione), m_ripetuti(ripetuti), m_nomeFile(nomeFile), m_dimenticati(connessione)
    {}

    // The consent record gets one row for the run; a row added keeps the run and its line, and a change of the
    // flag of a row already there is a line naming them. An address forgotten on request is left out.
    void scrivi(qint64 numero, RigaImportata&& r)
    {
        if (m_dimenticati.contiene(r.email))
            return;
        if (!m_transazione)
            apri();
        if (!m_senzaIndice) {
            allaRiga(numero, r.email, [&] {
                const std::optional<bool> prima = modDataBase::AbilitatoDi(m_connessione, r.email);
                if (prima) {
                    modDataBase::AggiornaSePresente(m_connessione, r.email, r.dominio, r.data, r.abilitato, r.nome);
                    if (*prima != r.abilitato)
                        Consensi::Registra(m_connessione, r.email,
                                           r.abilitato ? Consensi::Azione::Abilitato : Consensi::Azione::Disabilitato,
                                           Consensi::Importazione(m_importazione, numero));
                } else {
                    modDataBase::AggiungiRecord(m_connessione, r.email, r.dominio, r.data, r.abilitato, r.nome,
                                                m_importazione, numero);
                }
            });
        } else if (IndirizziRipetuti::Posto* posto = m_ripetuti.posto(r.email); !posto || !posto->scritto()) {
            if (posto)
                m_ripetuti.scrivi(*posto, r);
            m_nuovi.push_back({std::move(r.email), std::move(r.dominio), std::move(r.data), r.abilitato,
                               std::move(r.nome), m_importazione, numero});
            m_righeNuovi.push_back(numero);
            if (m_nuovi.size() == size_t(modDataBase::IscrittiInsieme))
                svuota();
        }
        if (++m_inTransazione == RigheTransazione)
            conferma();
    }

    // Commits what is written. After a failed statement, which changed nothing, the records before it
    // stay written.
    void conferma()
    {
        svuota();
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
        if (!m_senzaIndice)
            return;
        m_senzaIndice = false;
        Transazione indice(m_connessione);
        modDataBase::CreaIndiceEmail(m_connessione);
        indice.conferma();
    }

private:
    template <typename F> static void allaRiga(qint64 numero, const QString& email, F scrittura)
    {
        try {
            scrittura();
        } catch (const Errore& e) {
            throw erroreDellaRiga(e, numero, email);
        }
    }

    // Writes the new addresses waiting. When one of them fails, the statement wrote none: one at a time
    // they write those before the failing one, which reports its line; the rest are dropped.
    void svuota()
    {
        std::vector<modDataBase::NuovoIscritto> nuovi;
        std::vector<qint64> righe;
        nuovi.swap(m_nuovi);
        righe.swap(m_righeNuovi);
        if (nuovi.size() == size_t(modDataBase::IscrittiInsieme)) {
            try {
                modDataBase::AggiungiInsieme(m_connessione, nuovi);
                return;
            } catch (const Errore&) {
                // Found below, row by row.
            }
        }
        for (size_t i = 0; i < nuovi.size(); ++i) {
            const modDataBase::NuovoIscritto& r = nuovi[i];
            allaRiga(righe[i], r.email, [&] {
                modDataBase::AggiungiRecord(m_connessione, r.email, r.dominio, r.data, r.abilitato, r.nome,
                                            r.importazione, r.riga);
            });
        }
    }

    void apri()
    {
        m_transazione.emplace(m_connessione);
        // With the first rows, so that a run that writes nothing leaves no row.
        if (m_importazione == 0)
            m_importazione = Consensi::NuovaImportazione(m_connessione, m_nomeFile);
        if (m_prima) {
            m_prima = false;
            if (m_ripetuti.completo() && modDataBase::ListaVuota(m_connessione)) {
                modDataBase::TogliIndiceEmail(m_connessione);
                m_connessione.esegui(CacheSenzaIndice);
                m_senzaIndice = true;
            } else {
                // An import cut short may have left a full list without it: each lookup would read
                // the whole table.
                modDataBase::CreaIndiceEmail(m_connessione);
                m_ripetuti.lascia();
            }
        } else if (m_senzaIndice && versioneDati(m_connessione) != m_versione) {
            modDataBase::CreaIndiceEmail(m_connessione);
            m_connessione.esegui(CacheConIndice);
            m_senzaIndice = false;
            m_ripetuti.lascia();
        }
        m_versione = versioneDati(m_connessione);
    }

    Connessione& m_connessione;
    IndirizziRipetuti& m_ripetuti;
    const QString m_nomeFile;
    Consensi::Dimenticati m_dimenticati;
    qint64 m_importazione = 0; // the run's row, made with the first transaction
    std::optional<Transazione> m_transazione;
    std::vector<modDataBase::NuovoIscritto> m_nuovi; // new addresses not yet written
    std::vector<qint64> m_righeNuovi;                // their lines
    int m_inTransazione = 0;
    bool m_prima = true;
    bool m_senzaIndice = false;
    qint64 m_versione = 0;
};

// The first reading: every line checked, nothing written. Returns how many records will be written. The
// repeated addresses are noted only up to the first record the store refuses, an address (and so a
// domain) over LunghezzaMassimaIndirizzo characters: the writing stops there, and no later line may lend
// its values to a row written before it.
qint64 verifica(LettoreRighe& lettore, const OpzioniImportazione& opzioni, IndirizziRipetuti& ripetuti)
{
    qint64 validi = 0;
    bool siFerma = false;
    PerOgniRecord(lettore, opzioni, [&](qint64, RigaImportata r) {
        if (PreparaIndirizzo(r) != EsitoIndirizzo::Valido)
            return;
        ++validi;
        siFerma = siFerma || Caratteri(r.email) > LunghezzaMassimaIndirizzo;
        if (!siFerma)
            ripetuti.vedi(r);
    });
    ripetuti.fineLettura();
    return validi;
}

} // namespace

void ImportaFile(const QString& percorsoDatabase, const QString& percorsoFile, const OpzioniImportazione& opzioni)
{
    std::optional<LettoreRighe> lettore;
    std::optional<IndirizziRipetuti> ripetuti;
    try {
        lettore.emplace(percorsoFile);
        ripetuti.emplace(lettore->dimensione());
        // A date that cannot be converted stops the import before anything is written.
        if (verifica(*lettore, opzioni, *ripetuti) == 0)
            return;
    } catch (const std::bad_alloc&) {
        throw memoriaInsufficiente(percorsoFile);
    }

    Connessione connessione(percorsoDatabase);
    connessione.esegui(CacheConIndice);
    Scrittura scrittura(connessione, *ripetuti, QFileInfo(percorsoFile).fileName());
    qint64 ultima = 0; // the last line handed to the writing
    lettore->riavvolgi();
    try {
        PerOgniRecord(*lettore, opzioni, [&](qint64 numero, RigaImportata r) {
            ultima = numero;
            if (PreparaIndirizzo(r) == EsitoIndirizzo::Valido)
                scrittura.scrivi(numero, std::move(r));
        });
        scrittura.conferma();
    } catch (const Errore& e) {
        // A statement's error names its line. A file changed, or that could not be read, after the first
        // reading stops the writing there, with the lines before it written.
        Errore errore = e.sorgente() != u"SQLite"_s && e.numero() == NumeroErrore::ErroreLetturaFile
                            ? Errore(e.numero(),
                                     e.descrizione() + u" Sono state importate le righe fino alla "_s +
                                         QString::number(ultima) + u"; importare di nuovo il file per le altre."_s,
                                     e.sorgente())
                            : e;
        try {
            scrittura.conferma();
        } catch (const Errore& prima) {
            errore = prima; // a new address waiting failed before the error above
        }
        try {
            scrittura.ripristinaIndice();
        } catch (const Errore&) {
            // The first error is the one to report; the next start builds the index.
        }
        throw errore;
    }
    scrittura.ripristinaIndice();
}
