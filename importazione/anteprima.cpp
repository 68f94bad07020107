/*
 * Counts what an import would change, reading the file one line at a time and only querying the
 * database. calcola() recognises the format from the first two lines, then hands the data lines to
 * Conteggio, which interprets each one and looks its address up first in an in-memory table and,
 * on the first meeting only, in the database. Rejected lines go to the counters, the samples and
 * the optional report, and never reach the address table. The filled Anteprima is then turned into
 * labels and sentences by RiepilogoAnteprima() and AvvisoArresto().
 */
#include "importazione/anteprima.h"

#include "importazione/lettorerighe.h"
#include "store/connessione.h"
#include "store/moddatabase.h"
#include "util/scrivifile.h"
#include "util/testo.h"

#include <QFileInfo>

#include <new>

using namespace Qt::StringLiterals;

namespace {

// Page cache of the preview's connection, in KiB: the lookups of a large file land on random pages of the
// address index.
constexpr auto CacheAnteprima = "PRAGMA cache_size = -65536";

// The addresses met so far, as 64-bit fingerprints with whether each is stored: a million
// addresses in 16 MiB, where a set of strings would take ten times as much. Two addresses with the
// same fingerprint (odds about 1 in 10^13 for a million) would count as one.
class IndirizziVisti
{
public:
    // The slot of `email`; *slot is 0 when it is not there yet.
    quint64* trova(const QString& email)
    {
        // Growing comes before the search, so the returned pointer stays valid for inserisci().
        // The table is kept at most half full, so the probe below always meets a zero slot and
        // ends: with 1024 slots and 512 used, 513 * 2 = 1026 makes it grow to 2048. An empty table
        // grows here too.
        if ((m_usati + 1) * 2 > qint64(m_slot.size()))
            cresci();
        const quint64 impronta = improntaDi(email);
        // The size is a power of two, so the mask works as a modulo.
        size_t i = impronta & (m_slot.size() - 1);
        while (m_slot[i] != 0 && (m_slot[i] & ~Presente) != impronta)
            i = (i + 1) & (m_slot.size() - 1);
        // Kept for inserisci(), which has no address of its own: it must follow the trova() that
        // gave the slot, with no other trova() in between.
        m_ultima = impronta;
        return &m_slot[i];
    }
    void inserisci(quint64* slot, bool presente)
    {
        *slot = m_ultima | (presente ? Presente : 0);
        ++m_usati;
    }
    // The top bit of a slot holds the flag, so it is masked off before fingerprints are compared.
    static constexpr quint64 Presente = quint64(1) << 63;

private:
    static quint64 improntaDi(const QString& email)
    {
        const quint64 h = ImprontaIndirizzo(email) & ~Presente;
        // Zero marks a free slot, so a fingerprint of zero is stored as 1.
        return h == 0 ? 1 : h;
    }
    void cresci()
    {
        // After the swap m_slot is the new zeroed table and `vecchie` holds the old entries. Each
        // is placed again because its position depends on the size; no comparison is needed, as
        // the entries are already distinct, and m_usati does not change.
        std::vector<quint64> vecchie(m_slot.empty() ? 1024 : m_slot.size() * 2, 0);
        vecchie.swap(m_slot);
        for (const quint64 v : vecchie) {
            if (v == 0)
                continue;
            size_t i = (v & ~Presente) & (m_slot.size() - 1);
            while (m_slot[i] != 0)
                i = (i + 1) & (m_slot.size() - 1);
            m_slot[i] = v;
        }
    }

    std::vector<quint64> m_slot;
    qint64 m_usati = 0;
    quint64 m_ultima = 0;
};

// The report of the lines left out, written whole or not at all.
class RigheScartate
{
public:
    // Keeps a reference to the reader, which must outlive this object: CalcolaAnteprima() declares
    // the reader first.
    RigheScartate(const QString& percorso, ScritturaFile::Accesso accesso, LettoreRighe& lettore)
        : m_file(percorso, accesso), m_lettore(lettore)
    {}
    void aggiungi(qint64 numero, Motivo motivo, const QString& riga)
    {
        m_file.scrivi(m_lettore.codifica(QString::number(numero) + u'\t' + TestoMotivo(motivo) + u'\t' + riga + u'\n'));
    }
    void chiudi() { m_file.conferma(); }

private:
    ScritturaFile m_file;
    LettoreRighe& m_lettore;
};

// Compares canonical paths, so a folder reached through a link or ".." still matches. A folder
// that does not exist has an empty canonical path, and the first test keeps two missing folders
// from counting as the same.
bool nellaStessaCartella(const QString& file, const QString& altro)
{
    const QString cartella = QFileInfo(QFileInfo(file).absolutePath()).canonicalFilePath();
    return !cartella.isEmpty() && cartella == QFileInfo(QFileInfo(altro).absolutePath()).canonicalFilePath();
}

// What one line, not the header, adds to the counts.
class Conteggio
{
public:
    Conteggio(Anteprima& a, Connessione& connessione, RigheScartate* scartate)
        : m_a(a), m_connessione(connessione), m_scartate(scartate), m_dimenticati(connessione)
    {}

    void esamina(qint64 numero, const QString& riga)
    {
        Anteprima& a = m_a;
        EsitoRiga esito = InterpretaRiga(riga, a.formato);
        if (esito.motivo != Motivo::Nessuno) {
            ++a.scartate[size_t(esito.motivo)];
            if (a.esempiScartate.size() < EsempiScartate)
                a.esempiScartate.push_back({numero, riga.left(200), esito.motivo});
            if (m_scartate)
                m_scartate->aggiungi(numero, esito.motivo, riga);
            // Lines are numbered from 1, so 0 means none recorded yet and only the first such line
            // is kept.
            if (esito.motivo == Motivo::DataNonValida && a.dataNonValida.riga == 0)
                a.dataNonValida = {numero, esito.campoData, 0, 0};
            // Takes the counts as they stand at this line, while counting goes on after it: with 3
            // new and 2 stored addresses so far, the warning reports 3 and 2 whatever follows.
            if (esito.motivo == Motivo::IndirizzoTroppoLungo && a.indirizzoTroppoLungo.riga == 0)
                a.indirizzoTroppoLungo = {numero, esito.riga.email.left(60), a.nuovi, a.presenti};
            return;
        }
        const RigaImportata& r = esito.riga;
        quint64* slot = m_visti.trova(r.email);
        bool presente = false;
        // The flag tells what the database held, not what earlier lines would add. A new address
        // on one line and disabled on the next gives one new, one repeated and one removal with no
        // subscriber.
        if (*slot != 0) {
            ++a.ripetute;
            presente = (*slot & IndirizziVisti::Presente) != 0;
        } else {
            presente = modDataBase::EsisteEmail(m_connessione, r.email);
            m_visti.inserisci(slot, presente);
            // The forgotten list is asked only about addresses that are not stored, so each
            // distinct address falls in exactly one of the three counts.
            if (!presente && m_dimenticati.contiene(r.email))
                ++a.dimenticati;
            else
                ++(presente ? a.presenti : a.nuovi);
        }
        if (!r.abilitato) {
            ++a.rimozioni;
            a.rimozioniSenzaIscritto += presente ? 0 : 1;
        }
        if (a.prime.size() < PrimeRigheAnteprima)
            a.prime.push_back(r);
    }

private:
    Anteprima& m_a;
    Connessione& m_connessione;
    // Null when no report was asked for.
    RigheScartate* m_scartate;
    Consensi::Dimenticati m_dimenticati; // the import leaves these out
    IndirizziVisti m_visti;
};

void calcola(Anteprima& a, Connessione& connessione, LettoreRighe& lettore, const OpzioniImportazione& opzioni,
             RigheScartate* scartate)
{
    QString riga;
    QString seguente;
    if (!lettore.prossima(riga))
        return;
    // Read ahead because recognising the format needs both lines; the loop below then starts from
    // this one.
    bool altra = lettore.prossima(seguente);
    a.righeLette = altra ? 2 : 1;
    a.formato = RiconosciFormato(riga, altra ? QStringView(seguente) : QStringView(), opzioni.colonnaEmail,
                                 opzioni.colonnaNome);
    if (a.formato.tipo == TipoFormato::Csv && a.formato.colonnaEmail < 0)
        return; // nothing to count until the address column is known
    if (std::optional<Errore> errore = ErroreColonnaNome(a.formato, opzioni.colonnaNome))
        throw *errore;
    Conteggio conteggio(a, connessione, scartate);
    // In the tab-separated format the first line is already a record; in CSV it is the header and
    // is not counted.
    if (a.formato.tipo == TipoFormato::Tabulato)
        conteggio.esamina(1, riga);
    while (altra) {
        conteggio.esamina(a.righeLette, seguente);
        altra = lettore.prossima(seguente);
        // The total is also the number of the line about to be examined, so it grows only when a
        // line was really read: a file of two lines starts at 2 and stays there.
        a.righeLette += altra ? 1 : 0;
    }
}

} // namespace

qint64 Anteprima::totaleScartate() const
{
    qint64 totale = 0;
    for (const qint64 n : scartate)
        totale += n;
    return totale;
}

Anteprima CalcolaAnteprima(const QString& percorsoDatabase, const QString& percorsoFile,
                           const OpzioniImportazione& opzioni, const QString& fileScartate)
{
    try {
        // Of a longer line only as much is kept as tells it is too long.
        LettoreRighe lettore(percorsoFile, LettoreRighe::Letture::Una, LunghezzaMassimaRiga + 1);
        std::optional<RigheScartate> scartate;
        if (!fileScartate.isEmpty())
            scartate.emplace(fileScartate,
                             nellaStessaCartella(fileScartate, percorsoDatabase) ? ScritturaFile::Accesso::Privato
                                                                                 : ScritturaFile::Accesso::Predefinito,
                             lettore);
        Anteprima a;
        Connessione connessione(percorsoDatabase);
        connessione.esegui(CacheAnteprima);
        // One read transaction: every lookup sees the same list, and no lock is taken per line.
        Transazione lettura(connessione, Transazione::Tipo::Lettura);
        // An exception in here skips both confirmations below, so the report is confirmed only
        // after the whole file has been counted.
        calcola(a, connessione, lettore, opzioni, scartate ? &*scartate : nullptr);
        lettura.conferma();
        if (scartate)
            scartate->chiudi();
        return a;
    } catch (const std::bad_alloc&) {
        throw Errore(NumeroErrore::MemoriaInsufficiente,
                     u"Memoria insufficiente per leggere il file "_s + percorsoFile + u'.');
    }
}

QList<std::pair<QString, QString>> RiepilogoAnteprima(const Anteprima& a)
{
    const auto n = [](qint64 v) { return QString::number(v); };
    QList<std::pair<QString, QString>> righe;
    const FormatoImportazione& f = a.formato;
    if (f.tipo == TipoFormato::Tabulato) {
        righe.append({u"Formato"_s, u"testo, campi separati da tabulazioni"_s});
    } else {
        const QString separatore = f.separatore == u'\t' ? u"tabulazione"_s : u"\""_s + f.separatore + u'"';
        righe.append({u"Formato"_s, u"CSV con intestazione, separatore "_s + separatore});
        righe.append({u"Colonne"_s, TestoColonne(f.colonne, u" | "_s)});
        righe.append({u"Colonna indirizzi"_s,
                      f.colonnaEmail >= 0 ? TestoVisibile(f.colonne.at(f.colonnaEmail), 60) : u"non trovata"_s});
    }
    // The tab-separated format has no header to take a name from, so the column number is shown,
    // counted from 1. The bound is also needed for CSV: calcola() returns before checking the
    // requested name column when the address column is missing, so the index may lie past the
    // header.
    if (f.colonnaNome >= 0)
        righe.append({u"Colonna nomi"_s, f.tipo == TipoFormato::Csv && f.colonnaNome < f.colonne.size()
                                             ? TestoVisibile(f.colonne.at(f.colonnaNome), 60)
                                             : QString::number(f.colonnaNome + 1)});
    righe.append({u"Righe lette"_s, n(a.righeLette)});
    righe.append({u"Indirizzi nuovi"_s, n(a.nuovi)});
    righe.append({u"Indirizzi già presenti (data e stato aggiornati)"_s, n(a.presenti)});
    if (a.dimenticati > 0)
        righe.append({u"Indirizzi cancellati su richiesta (non importati)"_s, n(a.dimenticati)});
    righe.append({f.tipo == TipoFormato::Tabulato ? u"Righe \"REMOVE \""_s : u"Righe che disabilitano"_s,
                  n(a.rimozioni) + u", di cui senza iscritto: "_s + n(a.rimozioniSenzaIscritto)});
    righe.append({u"Indirizzi ripetuti nel file (vale l'ultima riga)"_s, n(a.ripetute)});
    righe.append({u"Righe scartate"_s, n(a.totaleScartate())});
    // Slot 0 is passed over, and a reason with no lines gets no row.
    for (int m = 1; m < NumeroMotivi; ++m) {
        if (a.scartate[size_t(m)] > 0)
            righe.append({u"    "_s + TestoMotivo(Motivo(m)), n(a.scartate[size_t(m)])});
    }
    return righe;
}

QString AvvisoArresto(const Anteprima& a)
{
    if (a.dataNonValida.riga > 0)
        return u"La riga "_s + QString::number(a.dataNonValida.riga) + u" ha una data non valida (\""_s +
               TestoVisibile(a.dataNonValida.campo, 40) +
               u"\"): l'importazione si ferma su di essa senza scrivere nulla, nemmeno le righe precedenti."_s;
    if (a.indirizzoTroppoLungo.riga > 0)
        return u"La riga "_s + QString::number(a.indirizzoTroppoLungo.riga) +
               u" ha un indirizzo di oltre 128 caratteri: l'importazione si ferma su di essa dopo aver scritto le "
               u"righe precedenti ("_s +
               QString::number(a.indirizzoTroppoLungo.nuoviPrima) + u" indirizzi nuovi, "_s +
               QString::number(a.indirizzoTroppoLungo.presentiPrima) + u" aggiornati)."_s;
    return {};
}
