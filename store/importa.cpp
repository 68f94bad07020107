#include "store/importa.h"

#include "log/modlog.h"
#include "store/moddatabase.h"
#include "util/errore.h"
#include "util/testo.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace {

constexpr auto PrefissoRimozione = "REMOVE "_L1;
// Writes are committed in batches: far faster than one commit a row, and what was written before a
// failing record is committed before the error is reported.
constexpr int RigheTransazione = 5000;

// Reads a run of 1 to `massimo` digits at `pos`; -1 when there is none.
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

Errore erroreData(int riga, QStringView testo)
{
    return Errore(NumeroErrore::TipoNonCorrispondente,
                  u"Tipo non corrispondente"_s + u"\n\nRiga "_s + QString::number(riga) + u": \""_s +
                      testo.left(40).toString() + u"\" non è una data valida (giorno/mese/anno)."_s);
}

} // namespace

std::optional<QDateTime> ConvertiData(QStringView testo)
{
    const QStringView t = QStringView(testo).trimmed();
    qsizetype pos = 0;
    const qsizetype inizioPrimo = pos;
    const int primo = leggiNumero(t, pos, 4);
    const bool primoLungo = pos - inizioPrimo > 2;
    if (primo < 0 || pos >= t.size() || !separatoreData(t.at(pos)))
        return std::nullopt;
    const QChar separatore = t.at(pos++);
    const int secondo = leggiNumero(t, pos, 2);
    if (secondo < 0 || pos >= t.size() || t.at(pos) != separatore)
        return std::nullopt;
    ++pos;
    const qsizetype inizioTerzo = pos;
    const int terzo = leggiNumero(t, pos, 4);
    if (terzo < 0)
        return std::nullopt;

    int giorno = primo, mese = secondo, anno = terzo;
    if (primoLungo) { // year-month-day
        if (pos - inizioTerzo > 2)
            return std::nullopt;
        anno = primo;
        giorno = terzo;
    } else if (pos - inizioTerzo <= 2) {
        anno += anno < 30 ? 2000 : 1900;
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
        ora = QTime(h, m, s);
        if (m < 0 || s < 0 || pos != t.size() || !ora.isValid())
            return std::nullopt;
    }
    return QDateTime(data, ora, Qt::UTC);
}

std::vector<RigaImportata> LeggiRigheImportazione(const QString& testo)
{
    std::vector<RigaImportata> righe;
    const QStringView tutto(testo);
    qsizetype inizio = 0;
    int numero = 0;
    while (inizio < tutto.size()) {
        qsizetype fine = inizio;
        while (fine < tutto.size() && tutto.at(fine) != u'\r' && tutto.at(fine) != u'\n')
            ++fine;
        QStringView riga = tutto.mid(inizio, fine - inizio);
        inizio = fine + 1;
        if (fine < tutto.size() && tutto.at(fine) == u'\r' && inizio < tutto.size() && tutto.at(inizio) == u'\n')
            ++inizio;
        ++numero;

        RigaImportata r;
        if (riga.startsWith(PrefissoRimozione)) {
            r.abilitato = false;
            riga = riga.mid(PrefissoRimozione.size());
        }
        const qsizetype tab = riga.indexOf(u'\t');
        if (tab < 0) {
            r.data = DataZero();
            righe.push_back(std::move(r)); // no address: skipped when written
            continue;
        }
        r.email = riga.left(tab).toString().toLower();
        const qsizetype chiocciola = r.email.indexOf(u'@');
        if (chiocciola >= 0)
            r.dominio = r.email.mid(chiocciola + 1);
        const QStringView resto = riga.mid(tab + 1);
        const qsizetype tab2 = resto.indexOf(u'\t');
        if (tab2 < 0) {
            r.data = DataZero();
        } else {
            const std::optional<QDateTime> data = ConvertiData(resto.left(tab2));
            if (!data)
                throw erroreData(numero, resto.left(tab2));
            r.data = *data;
        }
        righe.push_back(std::move(r));
    }
    return righe;
}

std::vector<RigaImportata> LeggiFileImportazione(const QString& percorsoFile)
{
    QFile file(percorsoFile);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(percorsoFile))
            throw Errore(53, u"Impossibile trovare il file "_s + percorsoFile + u'.');
        throw Errore(70, u"Impossibile leggere il file "_s + percorsoFile + u": accesso negato."_s);
    }
    const QByteArray contenuto = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Errore(57, u"Errore di lettura del file "_s + percorsoFile + u": "_s + file.errorString());
    return LeggiRigheImportazione(DecodificaTesto(contenuto));
}

void ImportaFile(const QString& percorsoDatabase, const QString& percorsoFile)
{
    std::vector<RigaImportata> righe = LeggiFileImportazione(percorsoFile);
    if (righe.empty())
        return;

    Connessione connessione(percorsoDatabase);
    std::optional<Transazione> transazione;
    int inTransazione = 0;
    for (size_t i = 0; i < righe.size(); ++i) {
        RigaImportata& r = righe[i];
        if (TogliSpazi(r.email).isEmpty() || !EmailValida(r.email))
            continue;
        try {
            if (!transazione)
                transazione.emplace(connessione);
            if (modDataBase::EsisteEmail(connessione, r.email))
                modDataBase::AggiornaEmail(connessione, r.email, r.dominio, r.data, r.abilitato);
            else
                modDataBase::AggiungiRecord(connessione, r.email, r.dominio, r.data, r.abilitato);
        } catch (const Errore& e) {
            // The failed statement changed nothing; the records before it stay written.
            if (transazione && !sqlite3_get_autocommit(connessione.handle()))
                transazione->conferma();
            throw Errore(e.numero(),
                         e.descrizione() + u"\n\nRiga "_s + QString::number(i + 1) + u": "_s + r.email.left(60),
                         e.sorgente());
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
