/*
 * Turns the lines of an import file into records, for a tab-separated format without header and
 * for CSV with one. RiconosciFormato() must come first: it picks format, separator and columns
 * from the first two lines, and InterpretaRiga() then reads each line with them, giving a record
 * and the reason it is rejected, if any. LetturaImportazione wraps both for the import and decides
 * whether a bad date or an overlong address stops it or is just left out. The Errore functions
 * build the messages for columns that cannot be used.
 */
#include "importazione/formatoimportazione.h"

#include "store/connessione.h"
#include "util/testo.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace {

// The header's names, by letters and digits only and in small letters ("E-Mail Address" is
// "emailaddress").
constexpr std::array NomiEmail = {u"email",
                                  u"mail",
                                  u"emailaddress",
                                  u"indirizzo",
                                  u"indirizzoemail",
                                  u"indirizzodiposta",
                                  u"postaelettronica",
                                  u"indirizzodipostaelettronica"};
constexpr std::array NomiData = {
    u"data", u"date", u"dataiscrizione", u"iscrizione", u"subscribed", u"subscriptiondate", u"created", u"added"};
constexpr std::array NomiNome = {u"nome", u"name", u"nominativo", u"nomecognome", u"nomecompleto", u"fullname"};
constexpr std::array NomiAbilitato = {u"abilitato", u"attivo", u"enabled", u"active", u"stato", u"status"};
constexpr std::array ValoriSi = {u"1", u"si", u"sì", u"s", u"yes", u"y", u"true", u"vero", u"abilitato", u"attivo"};
// Compared after normalizza(), so entries must be in small letters with no spaces or signs: "Non
// attivo" in the file matches "nonattivo".
constexpr std::array ValoriNo = {u"0", u"no", u"n", u"false", u"falso", u"disabilitato", u"nonattivo"};

QString normalizza(QStringView nome)
{
    QString n;
    for (const QChar c : nome) {
        if (c.isLetterOrNumber())
            n += c.toLower();
    }
    return n;
}

// The leftmost matching column wins, not the first name in the list: a header "Mail;Email" gives
// 0. Returns -1 when none matches.
template <size_t N> int trova(const QStringList& colonne, const std::array<const char16_t*, N>& nomi)
{
    for (qsizetype i = 0; i < colonne.size(); ++i) {
        const QString n = normalizza(colonne.at(i));
        for (const char16_t* nome : nomi) {
            // normalizza() drops the at sign, so a cell like "e@mail" would otherwise pass for the
            // name "email".
            if (n == QStringView(nome) && !colonne.at(i).contains(u'@'))
                return int(i);
        }
    }
    return -1;
}

// The checks every record goes through after its fields are read, in the order the import meets them.
Motivo controllaIndirizzo(RigaImportata& r)
{
    switch (PreparaIndirizzo(r)) {
    case EsitoIndirizzo::Vuoto:
        return Motivo::IndirizzoVuoto;
    case EsitoIndirizzo::NonValido:
        return Motivo::IndirizzoNonValido;
    case EsitoIndirizzo::Valido:
        break;
    }
    // Length is tested last, so an address both invalid and too long is reported as invalid, which
    // does not stop the import.
    return Caratteri(r.email) > LunghezzaMassimaIndirizzo ? Motivo::IndirizzoTroppoLungo : Motivo::Nessuno;
}

// Empty text means enabled, which covers a file without the column and a line too short to reach
// it. So does text with no letter or digit, such as "-". An unknown word gives no value, and the
// line is rejected rather than guessed.
std::optional<bool> statoDa(QStringView testo)
{
    const QString n = normalizza(testo);
    if (n.isEmpty())
        return true;
    for (const char16_t* v : ValoriSi) {
        if (n == QStringView(v))
            return true;
    }
    for (const char16_t* v : ValoriNo) {
        if (n == QStringView(v))
            return false;
    }
    return std::nullopt;
}

EsitoRiga interpretaTabulata(QStringView riga, int colonnaNome)
{
    RigaTabulata letta = LeggiRigaTabulata(riga, colonnaNome);
    // Only the record is moved out, so the date and name results in `letta` can still be read
    // below. A rejected line keeps its record here, and the preview shows the address of an
    // overlong one from it.
    EsitoRiga esito{std::move(letta.riga), Motivo::Nessuno, {}};
    // The order decides which reason is reported: a bad date comes before a missing tab, then the
    // address, and last the name.
    if (letta.dataNonValida) {
        esito.motivo = Motivo::DataNonValida;
        esito.campoData = letta.dataNonValida->toString();
    } else if (!riga.contains(u'\t')) {
        esito.motivo = Motivo::SenzaTabulazione;
    } else {
        esito.motivo = controllaIndirizzo(esito.riga);
        if (esito.motivo == Motivo::Nessuno && letta.nomeNonValido)
            esito.motivo = Motivo::NomeNonValido;
    }
    return esito;
}

// A line left out: its record has no address, and the zero date.
EsitoRiga scartata(Motivo motivo)
{
    EsitoRiga esito;
    esito.riga.data = DataZero();
    esito.motivo = motivo;
    return esito;
}

EsitoRiga interpretaCsv(QStringView riga, const FormatoImportazione& f)
{
    // The zero date set here stays when the date column is missing or blank.
    EsitoRiga esito = scartata(Motivo::Nessuno);
    // Reused from line to line to spare allocations; DividiCampi() clears it first. The views
    // returned by `campo` point into it, so they must not be kept past the next line.
    thread_local QStringList campi;
    if (!DividiCampi(riga, f.separatore, campi))
        return scartata(Motivo::VirgoletteNonChiuse);
    // A column the format does not have (-1) and one beyond the end of a short line both read as
    // empty.
    const auto campo = [&](int colonna) {
        return colonna >= 0 && colonna < campi.size() ? QStringView(campi.at(colonna)).trimmed() : QStringView();
    };
    if (const QStringView data = campo(f.colonnaData); !data.isEmpty()) {
        const std::optional<QDateTime> convertita = ConvertiData(data);
        if (!convertita) {
            esito.motivo = Motivo::DataNonValida;
            esito.campoData = data.toString();
            // Returned with the text of the date, which the error message and the preview quote.
            // The later rejections for state and name go through scartata() and carry no field.
            return esito;
        }
        esito.riga.data = *convertita;
    }
    const std::optional<bool> stato = statoDa(campo(f.colonnaAbilitato));
    if (!stato)
        return scartata(Motivo::StatoNonValido);
    esito.riga.abilitato = *stato;
    // The name is checked before the address is read, so a line wrong in both is reported for its
    // name, unlike in the tab-separated format.
    if (f.colonnaNome >= 0 && !PreparaNome(campo(f.colonnaNome), esito.riga.nome))
        return scartata(Motivo::NomeNonValido);
    esito.riga.email = IndirizzoInMinuscolo(campo(f.colonnaEmail));
    const qsizetype chiocciola = esito.riga.email.indexOf(u'@');
    esito.riga.dominio = chiocciola < 0 ? QString() : esito.riga.email.mid(chiocciola + 1);
    esito.motivo = controllaIndirizzo(esito.riga);
    // A quoted field may hold a tab or a control character: no address does, and the import format
    // could not write it back.
    if (esito.motivo == Motivo::Nessuno &&
        std::any_of(esito.riga.email.cbegin(), esito.riga.email.cend(), [](QChar c) { return c.unicode() < 0x20; }))
        esito.motivo = Motivo::IndirizzoNonValido;
    return esito;
}

} // namespace

// Splits one line into fields, where quotes let a field contain the separator: "a;b";c gives a;b
// and c. A quote counts as opening only at the very start of a field. An empty line gives one
// empty field, and a trailing separator adds an empty last one. On false, `campi` may hold the
// fields read before the unclosed quote, so it must not be used.
bool DividiCampi(QStringView riga, QChar separatore, QStringList& campi)
{
    campi.clear();
    qsizetype i = 0;
    while (true) {
        QString campo;
        if (i < riga.size() && riga.at(i) == u'"') {
            ++i;
            while (true) {
                const qsizetype virgolette = riga.indexOf(u'"', i);
                if (virgolette < 0)
                    return false;
                campo += riga.mid(i, virgolette - i);
                i = virgolette + 1;
                // Two quotes in a row stand for one and the field goes on: "x""y" gives x"y. A
                // single one closes it.
                if (i < riga.size() && riga.at(i) == u'"') {
                    campo += u'"';
                    ++i;
                } else {
                    break;
                }
            }
        }
        // Up to the separator; after a closing quote, what is there is kept as it stands.
        qsizetype fine = riga.indexOf(separatore, i);
        if (fine < 0)
            fine = riga.size();
        campo += riga.mid(i, fine - i);
        campi << campo;
        if (fine >= riga.size())
            return true;
        i = fine + 1;
    }
}

namespace {

FormatoImportazione riconosci(QStringView primaRiga, QStringView secondaRiga, int colonnaEmail)
{
    FormatoImportazione formato;
    // A byte order mark left in place would hide the removal prefix, or a quote that opens the
    // first field.
    if (primaRiga.startsWith(u'\xFEFF'))
        primaRiga = primaRiga.mid(1);
    if (primaRiga.startsWith(PrefissoRimozione))
        return formato;
    QStringList campi;
    std::optional<FormatoImportazione> senzaEmail;
    // The first separator that yields an address column wins. A header of the single word "email"
    // is found at once with the tab, since the whole line is then one field.
    for (const QChar separatore : {u'\t', u';', u','}) {
        if (!DividiCampi(primaRiga, separatore, campi))
            continue;
        FormatoImportazione csv{TipoFormato::Csv,
                                separatore,
                                campi,
                                trova(campi, NomiEmail),
                                trova(campi, NomiData),
                                trova(campi, NomiAbilitato),
                                trova(campi, NomiNome)};
        if (csv.colonnaEmail >= 0) {
            formato = csv;
            break;
        }
        const bool haDati =
            std::any_of(campi.cbegin(), campi.cend(), [](const QString& c) { return c.contains(u'@'); });
        // A header without a known address name is still taken for CSV, so that the caller can
        // list its columns, but only if it has at least two of them and nothing hints at data: no
        // tab in either line and no at sign. The separator giving more columns wins:
        // "codice;nome,cognome;data" has 3 with the semicolon and 2 with the comma. On a tie the
        // semicolon, tried first, is kept.
        if (separatore != u'\t' && campi.size() > 1 && !primaRiga.contains(u'\t') && !secondaRiga.contains(u'\t') &&
            !haDati && (!senzaEmail || campi.size() > senzaEmail->colonne.size()))
            senzaEmail = csv;
    }
    if (formato.tipo == TipoFormato::Tabulato && senzaEmail)
        formato = *senzaEmail;
    // A column the header does not have is no column: the caller reports it with the columns found.
    if (formato.tipo == TipoFormato::Csv && colonnaEmail >= 0)
        formato.colonnaEmail = colonnaEmail < formato.colonne.size() ? colonnaEmail : -1;
    return formato;
}

} // namespace

FormatoImportazione RiconosciFormato(QStringView primaRiga, QStringView secondaRiga, int colonnaEmail, int colonnaNome)
{
    FormatoImportazione formato = riconosci(primaRiga, secondaRiga, colonnaEmail);
    // A requested column is taken as it is, even out of range or equal to the address column:
    // ErroreColonnaNome() reports those cases. A column found by name gives way silently instead,
    // as when the user picks the column "nome" for the addresses.
    if (colonnaNome >= 0)
        formato.colonnaNome = colonnaNome;
    else if (formato.tipo == TipoFormato::Csv && formato.colonnaNome == formato.colonnaEmail)
        formato.colonnaNome = -1;
    return formato;
}

QString TestoMotivo(Motivo motivo)
{
    switch (motivo) {
    case Motivo::Nessuno:
        break;
    case Motivo::RigaVuota:
        return u"riga vuota"_s;
    case Motivo::SenzaTabulazione:
        return u"senza tabulazione"_s;
    case Motivo::IndirizzoVuoto:
        return u"indirizzo mancante"_s;
    case Motivo::IndirizzoNonValido:
        return u"indirizzo non valido"_s;
    case Motivo::IndirizzoTroppoLungo:
        return u"indirizzo oltre 128 caratteri"_s;
    case Motivo::DataNonValida:
        return u"data non valida"_s;
    case Motivo::StatoNonValido:
        return u"stato non riconosciuto"_s;
    case Motivo::VirgoletteNonChiuse:
        return u"virgolette non chiuse"_s;
    case Motivo::RigaTroppoLunga:
        return u"riga troppo lunga"_s;
    case Motivo::NomeNonValido:
        return u"nome non valido"_s;
    }
    return {};
}

bool FermaImportazione(Motivo motivo)
{
    return motivo == Motivo::DataNonValida || motivo == Motivo::IndirizzoTroppoLungo;
}

EsitoRiga InterpretaRiga(QStringView riga, const FormatoImportazione& formato)
{
    // Tested before any parsing. The preview's reader keeps one character more than this limit, so
    // a line cut there still fails the test.
    if (riga.size() > LunghezzaMassimaRiga)
        return scartata(Motivo::RigaTroppoLunga);
    // Only spaces make a line empty, as does having no characters at all; a line with just a tab
    // goes on to the parser.
    bool vuota = true;
    for (const QChar c : riga)
        vuota = vuota && c == u' ';
    if (vuota)
        return scartata(Motivo::RigaVuota);
    return formato.tipo == TipoFormato::Tabulato ? interpretaTabulata(riga, formato.colonnaNome)
                                                 : interpretaCsv(riga, formato);
}

QString TestoColonne(const QStringList& colonne, const QString& separatore)
{
    constexpr qsizetype Lunghezza = 200;
    const QString tutte = colonne.join(separatore);
    // The dots depend on the uncut length, so a text of exactly 200 characters gets none.
    return TestoVisibile(tutte, Lunghezza) + (tutte.size() > Lunghezza ? u"..."_s : QString());
}

Errore ErroreColonnaEmail(const FormatoImportazione& formato)
{
    return Errore(NumeroErrore::FormatoFileNonValido,
                  u"Nell'intestazione del file non c'è la colonna degli indirizzi email (colonne trovate: "_s +
                      TestoColonne(formato.colonne, u", "_s) + u"). Indicare quale colonna contiene gli indirizzi."_s);
}

// Checks the column the user asked for, not one found by name; a negative index means none was
// asked for. Indexes start at 0, while the messages count from 1.
std::optional<Errore> ErroreColonnaNome(const FormatoImportazione& formato, int colonnaNome)
{
    if (colonnaNome < 0)
        return std::nullopt;
    const QString numero = QString::number(colonnaNome + 1);
    if (formato.tipo == TipoFormato::Tabulato) {
        // Indexes 0 and 1 are the address and the date. There is no upper bound, as this format
        // has no header that tells how many columns there are.
        if (colonnaNome >= 2)
            return std::nullopt;
        return Errore(NumeroErrore::FormatoFileNonValido,
                      u"La colonna "_s + numero +
                          u" non può contenere i nomi: nel file tabulato la prima colonna è l'indirizzo e la seconda "
                          u"la data. Indicare una colonna dalla terza in poi."_s);
    }
    if (colonnaNome >= formato.colonne.size())
        return Errore(NumeroErrore::FormatoFileNonValido, u"Il file non ha la colonna "_s + numero +
                                                              u" (colonne trovate: "_s +
                                                              TestoColonne(formato.colonne, u", "_s) + u")."_s);
    if (colonnaNome == formato.colonnaEmail)
        return Errore(NumeroErrore::FormatoFileNonValido,
                      u"La colonna "_s + numero + u" contiene gli indirizzi: indicare un'altra colonna per i nomi."_s);
    return std::nullopt;
}

namespace {

// A line left out for its name gives no address, as one with an invalid address.
RigaImportata recordTabulato(qint64 numero, QStringView riga, int colonnaNome)
{
    RigaTabulata letta = LeggiRigaTabulata(riga, colonnaNome);
    if (letta.dataNonValida)
        throw ErroreDataImportazione(numero, *letta.dataNonValida);
    if (letta.nomeNonValido)
        letta.riga.email.clear();
    // The record is a member of a local, which a plain return would copy.
    return std::move(letta.riga);
}

} // namespace

std::vector<RigaImportata> LeggiRigheImportazione(const QString& testo)
{
    std::vector<RigaImportata> righe;
    const QStringView tutto(testo);
    qsizetype inizio = 0;
    qint64 numero = 0;
    while (inizio < tutto.size())
        righe.push_back(recordTabulato(++numero, ProssimaRiga(tutto, inizio), -1));
    return righe;
}

LetturaImportazione::LetturaImportazione(QStringView prima, QStringView seconda, const OpzioniImportazione& opzioni)
    : m_formato(RiconosciFormato(prima, seconda, opzioni.colonnaEmail, opzioni.colonnaNome)),
      m_saltaNonValide(opzioni.saltaNonValide)
{
    // Throwing here means that an existing CSV reader always has an address column, so record()
    // need not check again.
    if (m_formato.tipo == TipoFormato::Csv && m_formato.colonnaEmail < 0)
        throw ErroreColonnaEmail(m_formato);
    if (std::optional<Errore> errore = ErroreColonnaNome(m_formato, opzioni.colonnaNome))
        throw *errore;
}

RigaImportata LetturaImportazione::record(qint64 numero, QStringView riga) const
{
    // The strict tab-separated path goes straight to the line reader, without the reasons
    // InterpretaRiga() works out: a bad date throws, and an invalid name empties the address.
    if (m_formato.tipo == TipoFormato::Tabulato && !m_saltaNonValide)
        return recordTabulato(numero, riga, m_formato.colonnaNome);
    // The header still gives a record, without address, so every line number has one.
    if (numero == 1 && m_formato.tipo == TipoFormato::Csv)
        return scartata(Motivo::Nessuno).riga; // the header
    EsitoRiga esito = InterpretaRiga(riga, m_formato);
    // When invalid lines are skipped, these two reasons are treated like the others: a bad date
    // gives a record with no address instead of an exception.
    if (FermaImportazione(esito.motivo) && !m_saltaNonValide) {
        if (esito.motivo == Motivo::DataNonValida)
            throw ErroreDataImportazione(numero, esito.campoData);
        // An address too long for the store stops the import where it is met, as in the
        // tab-separated format.
        return std::move(esito.riga);
    }
    return esito.motivo == Motivo::Nessuno ? std::move(esito.riga) : scartata(esito.motivo).riga;
}
