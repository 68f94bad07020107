#include "importazione/anteprima.h"

#include "importazione/importa.h"
#include "store/connessione.h"
#include "store/moddatabase.h"
#include "util/scrivifile.h"
#include "util/testo.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <new>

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
    if (i == 0 || (byte[i - 1] & 0xC0) != 0xC0)
        return byte.size();
    const unsigned char guida = static_cast<unsigned char>(byte[i - 1]);
    const qsizetype lunghezza = guida >= 0xF0 ? 4 : guida >= 0xE0 ? 3 : 2;
    return byte.size() - (i - 1) < lunghezza ? i - 1 : byte.size();
}

// Reads an import file line by line with bounded memory, decoding it as the import does: a
// byte-order mark decides first; otherwise UTF-8 when the whole file is valid UTF-8, Windows-1252
// when it is not (found by a first pass over the file). Lines end at CR LF, CR or LF; of a line
// longer than LunghezzaMassimaRiga only the first LunghezzaMassimaRiga + 1 characters are kept.
class LettoreRighe
{
public:
    explicit LettoreRighe(const QString& percorso) : m_percorso(percorso)
    {
        ApriFileImportazione(m_file, percorso);
        ControllaDimensioneImportazione(percorso, m_file.size());
        const QByteArray inizio = leggi(Blocco);
        ControllaTestoImportazione(percorso, inizio);
        const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(inizio);
        if (bom && *bom != QStringConverter::Utf8) {
            m_altra = bom;
            m_decodifica = QStringDecoder(*bom);
            m_file.seek(0);
        } else {
            m_bomUtf8 = QByteArrayView(inizio).startsWith(BomUtf8);
            m_file.seek(m_bomUtf8 ? BomUtf8.size() : 0);
            m_utf8 = validoUtf8();
            m_file.seek(m_bomUtf8 ? BomUtf8.size() : 0);
            m_decodifica = QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                                      QStringConverter::Flag::ConvertInitialBom);
        }
    }

    // The next line; false after the last.
    bool prossima(QString& riga)
    {
        riga.clear();
        if (!pronto())
            return false;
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
            const qsizetype spazio = LunghezzaMassimaRiga + 1 - riga.size();
            riga += QStringView(m_testo).mid(m_pos, std::min(fine - m_pos, spazio));
            if (fine < m_testo.size()) {
                m_saltaLf = m_testo.at(fine) == u'\r';
                m_pos = fine + 1;
                break;
            }
            m_pos = fine;
            if (!pronto())
                break;
        }
        if (m_altra)
            SostituisciSurrogatiSpaiati(riga);
        return true;
    }

    // Text in the file's own encoding, its byte-order mark first when the file has one.
    QByteArray codifica(const QString& testo)
    {
        if (m_altra || m_utf8) {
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

private:
    QByteArray leggi(qint64 quanti)
    {
        QByteArray byte = m_file.read(quanti);
        if (m_file.error() != QFileDevice::NoError)
            throw ErroreLetturaImportazione(m_percorso, errno);
        return byte;
    }

    bool validoUtf8()
    {
        QByteArray resto;
        while (true) {
            const QByteArray blocco = leggi(Blocco);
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
    bool pronto()
    {
        while (m_pos >= m_testo.size()) {
            const QByteArray blocco = leggi(Blocco);
            if (blocco.isEmpty() && m_resto.isEmpty())
                return false;
            m_pos = 0;
            if (m_altra) {
                m_testo = m_decodifica.decode(blocco);
            } else if (m_utf8) {
                m_resto += blocco;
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

    QString m_percorso;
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
};

// The addresses met so far, as 64-bit fingerprints with whether each is stored: a million
// addresses in 16 MiB, where a set of strings would take ten times as much. Two addresses with the
// same fingerprint (odds about 1 in 10^13 for a million) would count as one.
class IndirizziVisti
{
public:
    // The slot of `email`; *slot is 0 when it is not there yet.
    quint64* trova(const QString& email)
    {
        if ((m_usati + 1) * 2 > qint64(m_slot.size()))
            cresci();
        const quint64 impronta = improntaDi(email);
        size_t i = impronta & (m_slot.size() - 1);
        while (m_slot[i] != 0 && (m_slot[i] & ~Presente) != impronta)
            i = (i + 1) & (m_slot.size() - 1);
        m_ultima = impronta;
        return &m_slot[i];
    }
    void inserisci(quint64* slot, bool presente)
    {
        *slot = m_ultima | (presente ? Presente : 0);
        ++m_usati;
    }
    static constexpr quint64 Presente = quint64(1) << 63;

private:
    static quint64 improntaDi(const QString& email)
    {
        const quint64 h = qHash(QStringView(email), size_t(0x9e3779b97f4a7c15ull)) & ~Presente;
        return h == 0 ? 1 : h;
    }
    void cresci()
    {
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
        : m_a(a), m_connessione(connessione), m_scartate(scartate)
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
            if (esito.motivo == Motivo::DataNonValida && a.dataNonValida.riga == 0)
                a.dataNonValida = {numero, esito.campoData, 0, 0};
            if (esito.motivo == Motivo::IndirizzoTroppoLungo && a.indirizzoTroppoLungo.riga == 0)
                a.indirizzoTroppoLungo = {numero, esito.riga.email.left(60), a.nuovi, a.presenti};
            return;
        }
        const RigaImportata& r = esito.riga;
        quint64* slot = m_visti.trova(r.email);
        bool presente = false;
        if (*slot != 0) {
            ++a.ripetute;
            presente = (*slot & IndirizziVisti::Presente) != 0;
        } else {
            presente = modDataBase::EsisteEmail(m_connessione, r.email);
            m_visti.inserisci(slot, presente);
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
    RigheScartate* m_scartate;
    IndirizziVisti m_visti;
};

void calcola(Anteprima& a, Connessione& connessione, LettoreRighe& lettore, const OpzioniImportazione& opzioni,
             RigheScartate* scartate)
{
    QString riga;
    QString seguente;
    if (!lettore.prossima(riga))
        return;
    bool altra = lettore.prossima(seguente);
    a.righeLette = altra ? 2 : 1;
    a.formato = RiconosciFormato(riga, altra ? QStringView(seguente) : QStringView(), opzioni.colonnaEmail);
    if (a.formato.tipo == TipoFormato::Csv && a.formato.colonnaEmail < 0)
        return; // nothing to count until the address column is known
    Conteggio conteggio(a, connessione, scartate);
    if (a.formato.tipo == TipoFormato::Tabulato)
        conteggio.esamina(1, riga);
    while (altra) {
        conteggio.esamina(a.righeLette, seguente);
        altra = lettore.prossima(seguente);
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
        LettoreRighe lettore(percorsoFile);
        std::optional<RigheScartate> scartate;
        if (!fileScartate.isEmpty())
            scartate.emplace(fileScartate,
                             nellaStessaCartella(fileScartate, percorsoDatabase) ? ScritturaFile::Accesso::Privato
                                                                                 : ScritturaFile::Accesso::Predefinito,
                             lettore);
        Anteprima a;
        Connessione connessione(percorsoDatabase);
        connessione.esegui(CacheImportazione);
        // One read transaction: every lookup sees the same list, and no lock is taken per line.
        Transazione lettura(connessione, Transazione::Tipo::Lettura);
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
    righe.append({u"Righe lette"_s, n(a.righeLette)});
    righe.append({u"Indirizzi nuovi"_s, n(a.nuovi)});
    righe.append({u"Indirizzi già presenti (data e stato aggiornati)"_s, n(a.presenti)});
    righe.append({f.tipo == TipoFormato::Tabulato ? u"Righe \"REMOVE \""_s : u"Righe che disabilitano"_s,
                  n(a.rimozioni) + u", di cui senza iscritto: "_s + n(a.rimozioniSenzaIscritto)});
    righe.append({u"Indirizzi ripetuti nel file (vale l'ultima riga)"_s, n(a.ripetute)});
    righe.append({u"Righe scartate"_s, n(a.totaleScartate())});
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
