#include "importazione/rigaimportata.h"

#include "log/modlog.h"
#include "store/connessione.h"
#include "store/moddatabase.h"
#include "util/testo.h"

using namespace Qt::StringLiterals;

namespace {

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

} // namespace

Errore ErroreDataImportazione(qint64 riga, QStringView testo)
{
    return Errore(NumeroErrore::TipoNonCorrispondente,
                  u"Tipo non corrispondente"_s + u"\n\nRiga "_s + QString::number(riga) + u": \""_s +
                      TestoVisibile(testo, 40) + u"\" non è una data valida (giorno/mese/anno)."_s);
}

namespace {

QString dominioDi(const QString& email)
{
    const qsizetype chiocciola = email.indexOf(u'@');
    return chiocciola < 0 ? QString() : email.mid(chiocciola + 1);
}

} // namespace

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

qsizetype Caratteri(QStringView testo)
{
    qsizetype n = 0;
    for (const QChar c : testo)
        n += c.isLowSurrogate() ? 0 : 1;
    return n;
}

QString IndirizzoInMinuscolo(QStringView testo)
{
    // Nearly every address is ASCII, where Unicode's rules give the plain letters: Qt's general case
    // mapping, a table lookup a character, would take most of the time of reading a file.
    QString minuscolo(testo.size(), Qt::Uninitialized);
    char16_t* scritto = reinterpret_cast<char16_t*>(minuscolo.data());
    for (const QChar c : testo) {
        const char16_t u = c.unicode();
        if (u >= 0x80)
            return testo.toString().toLower();
        *scritto++ = u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u;
    }
    return minuscolo;
}

quint64 ImprontaIndirizzo(QStringView email)
{
    quint64 h = 14695981039346656037ull; // FNV-1a over the folded UTF-16 units
    for (const QChar c : email) {
        const char16_t u = c.unicode();
        h = (h ^ (u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u)) * 1099511628211ull;
    }
    // FNV leaves the high bits weak; the callers take slots from any of them.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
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

bool PreparaNome(QStringView campo, QString& nome)
{
    const QStringView pulito = campo.trimmed();
    nome = pulito.isEmpty() ? QString() : pulito.toString();
    return NomeAccettabile(pulito);
}

RigaTabulata LeggiRigaTabulata(QStringView riga, int colonnaNome)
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
    r.email = IndirizzoInMinuscolo(riga.left(tab));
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
    if (colonnaNome >= 2 && tab2 >= 0) {
        QStringView campo = resto.mid(tab2 + 1);
        for (int c = 2; c < colonnaNome && !campo.isNull(); ++c) {
            const qsizetype prossimo = campo.indexOf(u'\t');
            campo = prossimo < 0 ? QStringView() : campo.mid(prossimo + 1);
        }
        const qsizetype fine = campo.indexOf(u'\t');
        letta.nomeNonValido = !PreparaNome(fine < 0 ? campo : campo.left(fine), r.nome);
    }
    return letta;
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
