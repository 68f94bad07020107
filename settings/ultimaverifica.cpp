/*
 * Remembers the last sender check in the settings store and turns it into a reminder for the log.
 * RegistraUltimaVerifica writes four text values, LeggiUltimaVerifica rebuilds the record from
 * them, and AvvisoVerificaMittente compares it with the current sender, server and time. The date
 * decides whether a check exists at all: without a valid one the other values are not read.
 */
#include "settings/ultimaverifica.h"

#include "settings/impostazioni.h"

using namespace Qt::StringLiterals;

namespace {

const QString Gruppo = u"VERIFICA"_s;
const QString ChiaveQuando = u"QUANDO"_s;
const QString ChiaveMittente = u"MITTENTE"_s;
const QString ChiaveServer = u"SERVER"_s;
const QString ChiaveEsito = u"ESITO"_s;

// Spaces that TogliSpazi removes and differences in case do not count as a change of sender or
// server.
bool uguali(const QString& a, const QString& b)
{
    return TogliSpazi(a).compare(TogliSpazi(b), Qt::CaseInsensitive) == 0;
}

// Where the user starts a check, in the words of the window and of the command line.
const QString DoveRipetere = u"da Impostazioni, Verifica mittente..., o con nembrola-cli check"_s;

} // namespace

std::optional<UltimaVerifica> LeggiUltimaVerifica(const ArchivioImpostazioni& archivio)
{
    UltimaVerifica v;
    // A missing key gives an empty text, which parses to an invalid date just as a spoiled one
    // does.
    v.quando = QDateTime::fromString(archivio.leggiIn(Gruppo, ChiaveQuando, QString()), Qt::ISODate);
    if (!v.quando.isValid())
        return std::nullopt;
    v.mittente = archivio.leggiIn(Gruppo, ChiaveMittente, QString());
    v.server = archivio.leggiIn(Gruppo, ChiaveServer, QString());
    v.esito = archivio.leggiIn(Gruppo, ChiaveEsito, QString());
    return v;
}

void RegistraUltimaVerifica(ArchivioImpostazioni& archivio, const UltimaVerifica& verifica)
{
    // The date last: a check half written reads as no check.
    archivio.scriviIn(Gruppo, ChiaveMittente, verifica.mittente);
    archivio.scriviIn(Gruppo, ChiaveServer, verifica.server);
    archivio.scriviIn(Gruppo, ChiaveEsito, verifica.esito);
    // The text keeps whole seconds only, and its format must stay the one LeggiUltimaVerifica
    // parses.
    archivio.scriviIn(Gruppo, ChiaveQuando, verifica.quando.toString(Qt::ISODate));
}

QString AvvisoVerificaMittente(const ArchivioImpostazioni& archivio, const QString& mittente, const QString& server,
                               const QDateTime& adesso)
{
    std::optional<UltimaVerifica> ultima;
    try {
        ultima = LeggiUltimaVerifica(archivio);
    } catch (const Errore&) {
        return QString();
    }
    // The log makes a line break of every semicolon: none in these lines.
    if (!ultima)
        return u"Verifica del mittente mai eseguita: senza SPF, DKIM e DMARC i grandi fornitori rifiutano gli invii "
               u"in massa o li mettono nella posta indesiderata. Eseguirla "_s +
               DoveRipetere + u'.';
    const QString del = u"del "_s + ultima->quando.toString(u"dd/MM/yyyy"_s) + u", esito: "_s + ultima->esito;
    // Tested before the age, so a check that is both old and made for another sender or server is
    // reported as changed.
    if (!uguali(ultima->mittente, mittente) || !uguali(ultima->server, server))
        return u"Verifica del mittente da ripetere: il mittente o il server di posta sono cambiati dall'ultima ("_s +
               del + u"). Ripeterla "_s + DoveRipetere + u'.';
    // With 30 days, a check of 1 March at 10:00 still counts at 10:00 on 31 March; the line
    // appears from the next moment on.
    if (ultima->quando.addDays(GiorniValiditaVerifica) < adesso)
        return u"Verifica del mittente da ripetere: l'ultima ("_s + del + u") ha più di "_s +
               QString::number(GiorniValiditaVerifica) + u" giorni. Ripeterla "_s + DoveRipetere + u'.';
    return QString();
}
