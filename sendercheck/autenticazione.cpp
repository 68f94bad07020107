/*
 * Extracts header values from a raw mail and turns Authentication-Results into a server name and a
 * list of results. Reading goes in stages: header lines are unfolded, comments removed, the text
 * split at ";" into results and each result at spaces into words, and quotes come off last, since
 * both splits need them to tell a separator from quoted text. The public functions keep no state,
 * and text that cannot be read gives an empty optional.
 */
#include "sendercheck/autenticazione.h"

#include "sendercheck/dominio.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// The header's text without comments, (nested ones too), and with quoted strings kept whole.
QString senzaCommenti(const QString& testo)
{
    QString uscita;
    int profondita = 0;
    bool virgolette = false;
    for (qsizetype i = 0; i < testo.size(); ++i) {
        const QChar c = testo.at(i);
        // An escaped character must not open or close anything, so the pair is consumed together.
        // Inside a quoted string it is kept with its backslash, which the later steps still need;
        // inside a comment it is dropped.
        if (c == u'\\' && i + 1 < testo.size() && (virgolette || profondita > 0)) {
            if (profondita == 0)
                uscita += c + testo.at(i + 1);
            ++i;
        } else if (virgolette) {
            uscita += c;
            if (c == u'"')
                virgolette = false;
        } else if (c == u'(') {
            ++profondita;
            // A space stands in for the comment so that the words around it do not join:
            // "pass(ok)header.d=x" gives two words. Extra spaces go later with simplified().
            uscita += u' ';
        } else if (c == u')' && profondita > 0) {
            --profondita;
        } else if (profondita == 0) {
            if (c == u'"')
                virgolette = true;
            uscita += c;
        }
    }
    return uscita;
}

// Splits at `separatore` outside quoted strings.
QStringList dividi(const QString& testo, QChar separatore)
{
    QStringList parti;
    QString corrente;
    bool virgolette = false;
    for (qsizetype i = 0; i < testo.size(); ++i) {
        const QChar c = testo.at(i);
        if (c == u'\\' && virgolette && i + 1 < testo.size()) {
            corrente += c + testo.at(++i);
            continue;
        }
        if (c == u'"')
            virgolette = !virgolette;
        if (c == separatore && !virgolette) {
            parti << corrente;
            corrente.clear();
        } else {
            corrente += c;
        }
    }
    // The last piece is added even when empty, so the list has at least one element and callers
    // may use first().
    parti << corrente;
    return parti;
}

QString senzaVirgolette(QString valore)
{
    // Text without quotes at both ends comes back unchanged; "\"a\\\"b\"" loses the outer pair and
    // the backslash before the inner quote.
    if (valore.size() >= 2 && valore.startsWith(u'"') && valore.endsWith(u'"')) {
        valore = valore.mid(1, valore.size() - 2);
        valore.replace(u"\\\""_s, u"\""_s).replace(u"\\\\"_s, u"\\"_s);
    }
    return valore;
}

} // namespace

QList<QByteArray> ValoriIntestazione(const QByteArray& mail, QByteArrayView nome)
{
    QList<QByteArray> valori;
    bool dentro = false;
    for (QByteArray riga : mail.split('\n')) {
        if (riga.endsWith('\r'))
            riga.chop(1);
        if (riga.isEmpty())
            break; // the end of the header block
        if (riga.startsWith(' ') || riga.startsWith('\t')) {
            // A continuation line belongs to the header above it, so it is joined only while that
            // header is a wanted one.
            if (dentro)
                valori.last() += ' ' + riga.trimmed();
            continue;
        }
        const qsizetype dp = riga.indexOf(':');
        dentro = dp > 0 && riga.left(dp).trimmed().compare(nome, Qt::CaseInsensitive) == 0;
        if (dentro)
            valori << riga.mid(dp + 1).trimmed();
    }
    return valori;
}

QString RisultatoAutenticazione::dominio() const
{
    const auto valore = [this](const QString& chiave) { return proprieta.value(chiave); };
    if (metodo == u"dkim"_s) {
        if (const QString d = valore(u"header.d"_s); !d.isEmpty())
            return d.toLower();
        const QString i = valore(u"header.i"_s);
        // Without an "@" lastIndexOf gives -1 and mid(0) keeps the whole value; "@esempio.it"
        // gives "esempio.it".
        return i.isEmpty() ? QString() : i.mid(i.lastIndexOf(u'@') + 1).toLower();
    }
    if (metodo == u"spf"_s) {
        const QString da = valore(u"smtp.mailfrom"_s);
        if (!da.isEmpty())
            return da.contains(u'@') ? DominioDi(da) : da.toLower();
        return valore(u"smtp.helo"_s).toLower();
    }
    if (metodo == u"dmarc"_s)
        return valore(u"header.from"_s).toLower();
    return QString();
}

QList<RisultatoAutenticazione> AuthenticationResults::di(const QString& metodo) const
{
    QList<RisultatoAutenticazione> trovati;
    for (const RisultatoAutenticazione& r : risultati) {
        // The comparison is exact: metodo must be in small letters, as the reader stores it.
        if (r.metodo == metodo)
            trovati << r;
    }
    return trovati;
}

std::optional<AuthenticationResults> LeggiAuthenticationResults(const QByteArray& valore)
{
    const QStringList parti = dividi(senzaCommenti(QString::fromUtf8(valore)), u';');
    AuthenticationResults letti;
    // The authserv-id, possibly followed by a version number.
    letti.server = parti.first().simplified().section(u' ', 0, 0);
    if (letti.server.isEmpty())
        return std::nullopt;
    for (qsizetype i = 1; i < parti.size(); ++i) {
        const QStringList parole = dividi(parti.at(i).simplified(), u' ');
        // A ";" at the end of the header leaves an empty piece, which is no error.
        if (parole.isEmpty() || parole.first().isEmpty())
            continue;
        if (parole.first().compare(u"none"_s, Qt::CaseInsensitive) == 0 && parole.size() == 1)
            continue;
        const qsizetype uguale = parole.first().indexOf(u'=');
        // One malformed result discards the whole header rather than leaving a partial list.
        if (uguale <= 0)
            return std::nullopt;
        RisultatoAutenticazione r;
        // The method may carry a version: "dkim/1=pass" is stored as dkim with outcome pass.
        r.metodo = parole.first().left(uguale).section(u'/', 0, 0).trimmed().toLower();
        r.esito = parole.first().mid(uguale + 1).trimmed().toLower();
        for (qsizetype j = 1; j < parole.size(); ++j) {
            const qsizetype u = parole.at(j).indexOf(u'=');
            // Names go to small letters because dominio() looks them up that way; values keep
            // their case. When a property is repeated, the last one stays.
            if (u > 0)
                r.proprieta.insert(parole.at(j).left(u).toLower(), senzaVirgolette(parole.at(j).mid(u + 1)));
        }
        letti.risultati << r;
    }
    return letti;
}

std::optional<AuthenticationResults> AutenticazioneRicevuta(const QByteArray& mail, const QString& server)
{
    for (const QByteArray& valore : ValoriIntestazione(mail, "Authentication-Results")) {
        std::optional<AuthenticationResults> letti = LeggiAuthenticationResults(valore);
        // The header is matched before it is returned, so one that cannot be read or has another
        // name is passed over and the search goes on downwards. With an empty server name nothing
        // matches.
        if (letti && !server.trimmed().isEmpty() && letti->server.compare(server.trimmed(), Qt::CaseInsensitive) == 0)
            return letti;
    }
    return std::nullopt;
}
