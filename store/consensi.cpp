#include "store/consensi.h"

#include "util/errore.h"

#include <QMessageAuthenticationCode>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace Consensi {

namespace {

constexpr char SqlRegistra[] = "INSERT INTO CONSENSI (email, ora, azione, causa, nome, richiesta, conferma, testo)"
                               " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr char SqlRegistraPerTutti[] =
    "INSERT INTO CONSENSI (email, ora, azione, causa) SELECT email, ?1, ?2, ?3 FROM UTENTI ORDER BY IdRec";
constexpr char SqlLeggi[] = "SELECT ora, azione, causa, nome, richiesta, conferma, testo FROM CONSENSI"
                            " WHERE email = ?1 ORDER BY IdRec";
constexpr char SqlSegreto[] = "SELECT valore FROM SEGRETI WHERE nome = 'dimenticati'";
constexpr char SqlDimenticato[] = "SELECT data FROM DIMENTICATI WHERE impronta = ?1";

QString data(const QDateTime& d)
{
    return d.toUTC().toString(u"dd/MM/yyyy"_s);
}

} // namespace

QString TestoAzione(Azione azione)
{
    switch (azione) {
    case Azione::Iscritto:
        return u"iscritto"_s;
    case Azione::Abilitato:
        return u"abilitato"_s;
    case Azione::Disabilitato:
        return u"disabilitato"_s;
    case Azione::Cancellato:
        return u"cancellato"_s;
    case Azione::Modificato:
        return u"indirizzo modificato"_s;
    }
    return QString();
}

Causa AMano()
{
    return {u"a mano"_s, {}, {}, {}, {}};
}

Causa RigaDiComando()
{
    return {u"da riga di comando"_s, {}, {}, {}, {}};
}

Causa Importazione(const QString& nomeFile, const QDateTime& data, qint64 riga)
{
    return {u"importato da "_s + nomeFile + u" il "_s + Consensi::data(data) + u", riga "_s + QString::number(riga),
            {},
            {},
            {},
            {}};
}

Causa RichiestaDiCancellazione(const QString& messageId)
{
    return {u"richiesta di cancellazione via email"_s, {}, messageId, {}, {}};
}

Causa Rimbalzo(const QString& messageId)
{
    return {u"mail non recapitata (rapporto di mancato recapito)"_s, {}, messageId, {}, {}};
}

Causa SegnalazioneSpam(const QString& messageId)
{
    return {u"segnalazione di spam al fornitore"_s, {}, messageId, {}, {}};
}

Causa RifiutoAllInvio()
{
    return {u"a mano, indirizzo rifiutato all'invio"_s, {}, {}, {}, {}};
}

QString PresentePrima()
{
    return u"presente prima della versione "_s + QString::number(VersioneDelRegistro);
}

QString TestoVoce(const Voce& voce)
{
    QString testo = voce.ora.toLocalTime().toString(u"dd/MM/yyyy hh:mm"_s) + u' ' + TestoAzione(voce.azione) + u": "_s +
                    voce.causa.descrizione;
    QStringList dettagli;
    if (!voce.causa.nome.isEmpty())
        dettagli << u"nome: "_s + voce.causa.nome;
    if (!voce.causa.richiesta.isEmpty())
        dettagli << u"richiesta: "_s + voce.causa.richiesta;
    if (!voce.causa.conferma.isEmpty())
        dettagli << u"conferma: "_s + voce.causa.conferma;
    if (!dettagli.isEmpty())
        testo += u" ("_s + dettagli.join(u"; "_s) + u')';
    return testo;
}

void Registra(Connessione& connessione, const QString& email, Azione azione, const Causa& causa)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlRegistra);
    istruzione.lega(1, email).lega(2, QDateTime::currentDateTimeUtc()).lega(3, qint64(azione));
    istruzione.lega(4, causa.descrizione);
    int colonna = 5;
    for (const QString* testo : {&causa.nome, &causa.richiesta, &causa.conferma, &causa.testo}) {
        if (testo->isEmpty())
            istruzione.legaNull(colonna);
        else
            istruzione.lega(colonna, *testo);
        ++colonna;
    }
    istruzione.passo();
}

void RegistraPerTutti(Connessione& connessione, Azione azione, const Causa& causa)
{
    Istruzione istruzione = connessione.prepara(SqlRegistraPerTutti);
    istruzione.lega(1, QDateTime::currentDateTimeUtc()).lega(2, qint64(azione)).lega(3, causa.descrizione);
    istruzione.passo();
}

std::vector<Voce> Leggi(Connessione& connessione, const QString& email)
{
    std::vector<Voce> voci;
    Istruzione istruzione = connessione.prepara(SqlLeggi);
    istruzione.lega(1, email);
    while (istruzione.passo()) {
        Voce v;
        v.ora = DataCella(istruzione.valore(0));
        v.azione = Azione(istruzione.valore(1).toInt());
        v.causa = {istruzione.valore(2).toString(), istruzione.valore(3).toString(), istruzione.valore(4).toString(),
                   istruzione.valore(5).toString(), istruzione.valore(6).toString()};
        voci.push_back(std::move(v));
    }
    return voci;
}

QString Impronta(Connessione& connessione, const QString& email)
{
    Istruzione segreto = connessione.preparaRiusata(SqlSegreto);
    if (!segreto.passo())
        throw Errore(NumeroErrore::ComponentiDatabase,
                     u"Il database non contiene la chiave dell'elenco degli indirizzi cancellati."_s);
    const QByteArray chiave = segreto.valore(0).toByteArray();
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(email.trimmed().toLower().toUtf8(), chiave, QCryptographicHash::Sha256)
            .toHex());
}

std::optional<QDate> Dimenticato(Connessione& connessione, const QString& email)
{
    Istruzione istruzione = connessione.preparaRiusata(SqlDimenticato);
    istruzione.lega(1, Impronta(connessione, email));
    if (!istruzione.passo())
        return std::nullopt;
    return DataCella(istruzione.valore(0)).date();
}

QSet<QString> Impronte(Connessione& connessione)
{
    QSet<QString> impronte;
    Istruzione istruzione = connessione.prepara("SELECT impronta FROM DIMENTICATI");
    while (istruzione.passo())
        impronte.insert(istruzione.valore(0).toString());
    return impronte;
}

QString TestoDimenticato(QDate giorno)
{
    return u"cancellato su richiesta il "_s + giorno.toString(u"dd/MM/yyyy"_s);
}

} // namespace Consensi
