/*
 * Finds brace placeholders such as {nome} in message text, fills them with one recipient's values,
 * and refuses messages whose placeholders cannot be used. TrovaSegnaposto is the single scanner:
 * the checks, the filling and the test for an existing leave line all work on its result, so they
 * agree on what counts as a placeholder. A brace group that does not fit the syntax is ordinary
 * text to them. The two checks report by throwing Errore, while the filling leaves an unknown
 * placeholder as written.
 */
#include "messages/segnaposto.h"

#include "util/errore.h"
#include "util/testo.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

bool inizioParola(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

bool dentroParola(QChar c)
{
    // Digits count only after the first character: {nome2} is found, and is then unknown, while
    // {2} stays plain text.
    return inizioParola(c) || (c >= u'0' && c <= u'9');
}

} // namespace

QString Segnaposto::testo() const
{
    // Rebuilds the exact source text; a present but empty fallback keeps its bar, so {nome|} does
    // not become {nome}.
    return u'{' + parola + (riserva ? u'|' + *riserva : QString()) + u'}';
}

bool Segnaposto::conosciuto() const
{
    // Case matters, and only nome may carry a fallback: {Nome} and {email|x} are both unknown.
    return parola == u"nome"_s || ((parola == u"email"_s || parola == u"uscita"_s) && !riserva);
}

// Results come in text order and never overlap, which SostituisciSegnaposto needs to copy the text
// between them. In "Ciao {nome|amico}" the brace is at 5, the bar at 10 and the closing brace at
// 16, giving the fallback "amico" and a length of 12.
std::vector<Segnaposto> TrovaSegnaposto(QStringView testo)
{
    std::vector<Segnaposto> trovati;
    qsizetype i = testo.indexOf(u'{');
    while (i >= 0) {
        qsizetype fine = i + 1;
        if (fine < testo.size() && inizioParola(testo.at(fine))) {
            while (fine < testo.size() && dentroParola(testo.at(fine)))
                ++fine;
            Segnaposto s;
            s.inizio = i;
            s.parola = testo.mid(i + 1, fine - i - 1).toString();
            if (fine < testo.size() && testo.at(fine) == u'|') {
                // The fallback runs to the first "}" on the same line, holding no other "{".
                qsizetype chiusa = fine + 1;
                while (chiusa < testo.size() && testo.at(chiusa) != u'}' && testo.at(chiusa) != u'{' &&
                       testo.at(chiusa) != u'\n' && testo.at(chiusa) != u'\r')
                    ++chiusa;
                if (chiusa < testo.size() && testo.at(chiusa) == u'}') {
                    s.riserva = testo.mid(fine + 1, chiusa - fine - 1).toString();
                    fine = chiusa;
                }
            }
            // When the fallback did not close, fine still points at the bar, so this test fails
            // and the group is dropped.
            if (fine < testo.size() && testo.at(fine) == u'}') {
                s.lunghezza = fine + 1 - i;
                trovati.push_back(std::move(s));
                i = testo.indexOf(u'{', fine + 1);
                continue;
            }
        }
        // Restarts just after the failed brace, not after the text already read, so {nome|a
        // {email} still yields {email}.
        i = testo.indexOf(u'{', i + 1);
    }
    return trovati;
}

namespace {

// The placeholders of subject and body as written, each once: the known ones and the others.
std::pair<QStringList, QStringList> segnapostoScritti(QStringView oggetto, QStringView corpo)
{
    QStringList conosciuti;
    QStringList sconosciuti;
    for (const QStringView testo : {oggetto, corpo}) {
        for (const Segnaposto& s : TrovaSegnaposto(testo)) {
            QStringList& elenco = s.conosciuto() ? conosciuti : sconosciuti;
            // Duplicates are compared in this display form, so {nome} and {nome|amico} are
            // separate entries.
            const QString scritto = TestoVisibile(s.testo(), 60);
            if (!elenco.contains(scritto))
                elenco << scritto;
        }
    }
    return {conosciuti, sconosciuti};
}

void rifiutaSconosciuti(const QStringList& sconosciuti)
{
    if (!sconosciuti.isEmpty())
        throw Errore(NumeroErrore::SegnapostoNonValido,
                     (sconosciuti.size() == 1 ? u"Segnaposto sconosciuto nel messaggio: "_s
                                              : u"Segnaposto sconosciuti nel messaggio: "_s) +
                         sconosciuti.join(u", "_s) +
                         u". Si possono usare {nome}, {email}, {nome|testo da usare quando manca il nome} e "
                         u"{uscita}. Messaggio non inviato."_s);
}

// Every ASCII punctuation character escaped, as CommonMark allows: the value shows as written.
QString markdownLetterale(const QString& valore)
{
    QString uscita;
    uscita.reserve(valore.size() * 2);
    for (const QChar c : valore) {
        // Spaces, control characters and non-ASCII letters pass unchanged: a_b* becomes a\_b\*.
        if (c.unicode() > 0x20 && c.unicode() < 0x7f && !c.isLetterOrNumber())
            uscita += u'\\';
        uscita += c;
    }
    return uscita;
}

} // namespace

QString ConRigaDiUscita(const QString& corpo)
{
    // {uscita|x} is not a known placeholder, so it does not stop the line from being added.
    for (const Segnaposto& s : TrovaSegnaposto(corpo))
        if (s.conosciuto() && s.parola == u"uscita"_s)
            return corpo;
    return corpo + u"\n\nPer non ricevere più questi messaggi: {uscita}\n"_s;
}

void ControllaSegnapostoPersonali(QStringView oggetto, QStringView corpo)
{
    rifiutaSconosciuti(segnapostoScritti(oggetto, corpo).second);
}

QString SostituisciSegnaposto(QStringView testo, const DatiDestinatario& destinatario, Inserimento inserimento)
{
    const std::vector<Segnaposto> trovati = TrovaSegnaposto(testo);
    if (trovati.empty())
        return testo.toString();
    // Applied to the recipient's name and address only; a fallback belongs to the message, so its
    // Markdown stays active.
    const auto valore = [inserimento](const QString& v) {
        return inserimento == Inserimento::Markdown ? markdownLetterale(v) : v;
    };
    QString uscita;
    qsizetype dopo = 0;
    // Inserted values are not scanned again: a name containing {email} appears literally. With no
    // name and no fallback, {nome} leaves nothing.
    for (const Segnaposto& s : trovati) {
        uscita += testo.mid(dopo, s.inizio - dopo);
        dopo = s.inizio + s.lunghezza;
        if (!s.conosciuto())
            uscita += s.testo();
        else if (s.parola == u"email"_s)
            uscita += valore(destinatario.email);
        else if (s.parola == u"uscita"_s)
            uscita += inserimento == Inserimento::Markdown ? u'<' + destinatario.uscita + u'>' : destinatario.uscita;
        else if (!destinatario.nome.isEmpty())
            uscita += valore(destinatario.nome);
        else if (s.riserva)
            uscita += *s.riserva;
    }
    return uscita + testo.mid(dopo);
}

void ControllaSegnapostoPerGruppi(QStringView oggetto, QStringView corpo)
{
    const auto [conosciuti, sconosciuti] = segnapostoScritti(oggetto, corpo);
    // Unknown placeholders are reported first, even when known ones are present too.
    rifiutaSconosciuti(sconosciuti);
    if (!conosciuti.isEmpty())
        throw Errore(NumeroErrore::SegnapostoNonValido,
                     u"Il messaggio contiene "_s + conosciuti.join(u", "_s) +
                         u": i segnaposto si sostituiscono solo inviando un messaggio per iscritto, e nell'invio a "
                         u"gruppi in BCC arriverebbero così come sono scritti. Messaggio non inviato."_s);
}
