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

void ImportaFile(const QString& percorsoDatabase, const QString& percorsoFile, const OpzioniImportazione& opzioni)
{
    std::vector<RigaImportata> righe = LeggiFileImportazione(percorsoFile, opzioni);
    if (righe.empty())
        return;

    Connessione connessione(percorsoDatabase);
    connessione.esegui(CacheImportazione);
    std::optional<Transazione> transazione;
    int inTransazione = 0;
    for (size_t i = 0; i < righe.size(); ++i) {
        RigaImportata& r = righe[i];
        if (PreparaIndirizzo(r) != EsitoIndirizzo::Valido)
            continue;
        try {
            if (!transazione)
                transazione.emplace(connessione);
            if (modDataBase::EsisteEmail(connessione, r.email))
                modDataBase::AggiornaEmail(connessione, r.email, r.dominio, r.data, r.abilitato);
            else
                modDataBase::AggiungiRecord(connessione, r.email, r.dominio, r.data, r.abilitato);
        } catch (const Errore& e) {
            const Errore errore(e.numero(),
                                e.descrizione() + u"\n\nRiga "_s + QString::number(i + 1) + u": "_s +
                                    testoVisibile(r.email, 60),
                                e.sorgente());
            // The failed statement changed nothing; the records before it stay written.
            if (transazione && transazione->aperta())
                transazione->conferma();
            throw errore;
        }
        if (++inTransazione == RigheTransazione) {
            transazione->conferma();
            transazione.reset();
            inTransazione = 0;
        }
    }
    if (transazione)
        transazione->conferma();
}
