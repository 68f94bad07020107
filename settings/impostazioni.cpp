#include "settings/impostazioni.h"
#include "settings/portachiavi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr auto Gruppo = "SETUP"_L1;
// "1" when the password is in the desktop's secret store.
constexpr auto ChiavePortachiavi = "PORTACHIAVI"_L1;
constexpr auto NumeroPredefinito = "2010"_L1;
constexpr qint16 GruppoPredefinito = 10;

// The scrambler key. The character whose code is the key becomes NUL and the one whose code is
// key ^ 32 becomes a space, which the read path trims away: a password beginning or ending with it
// could not be used. 0x8D is undefined in Windows-1252 and 0x8D ^ 0x20 = 0xAD is the invisible soft
// hyphen; neither can be typed on an Italian keyboard, so everything a user types round-trips.
constexpr char16_t Chiave = 0x8D;

bool Blank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// A whole number: surrounding blanks, an optional sign, decimal digits only.
std::optional<qint64> NumeroIntero(QStringView testo)
{
    qsizetype inizio = 0;
    qsizetype fine = testo.size();
    while (inizio < fine && Blank(testo.at(inizio)))
        ++inizio;
    while (fine > inizio && Blank(testo.at(fine - 1)))
        --fine;
    bool negativo = false;
    if (inizio < fine && (testo.at(inizio) == u'+' || testo.at(inizio) == u'-')) {
        negativo = testo.at(inizio) == u'-';
        ++inizio;
    }
    if (inizio == fine)
        return std::nullopt;
    qint64 valore = 0;
    for (qsizetype i = inizio; i < fine; ++i) {
        const char16_t c = testo.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        valore = valore * 10 + (c - u'0');
        if (valore > 1'000'000'000)
            return std::nullopt;
    }
    return negativo ? -valore : valore;
}

// The mail server's password.
const VocePassword PasswordServer{ChiaviPosta::Password, ChiavePortachiavi, QString()};

// The secret store's entry of a password of the file.
Portachiavi portachiaviDi(const ArchivioImpostazioni& archivio, const VocePassword& voce)
{
    return Portachiavi(archivio.portachiavi().chiave() + voce.suffisso);
}

// The password of the secret store, when the file says it is there; `password` is left as it was
// when the store does not answer.
DovePassword DalPortachiavi(const ArchivioImpostazioni& archivio, const VocePassword& voce, QString& password)
{
    if (archivio.leggi(voce.segno, QString()) != u"1"_s)
        return DovePassword::Nessuna;
    const Portachiavi::Esito esito = portachiaviDi(archivio, voce).leggi();
    switch (esito.stato) {
    case Portachiavi::Stato::Ok:
        password = esito.valore;
        return esito.valore.isEmpty() ? DovePassword::Nessuna : DovePassword::Portachiavi;
    case Portachiavi::Stato::Assente:
        password.clear();
        return DovePassword::Nessuna;
    case Portachiavi::Stato::NonRaggiungibile:
        break;
    }
    return DovePassword::PortachiaviNonRaggiungibile;
}

} // namespace

void PassoSalvataggio(std::optional<Errore>& primo, const std::function<void()>& scrittura)
{
    try {
        scrittura();
    } catch (const Errore& e) {
        if (!primo)
            primo = e;
    }
}

DovePassword LeggiPassword(const ArchivioImpostazioni& archivio, const VocePassword& voce, QString& password,
                           QString (*daFile)(const QString&))
{
    const QString nelFile = archivio.leggi(voce.chiave, QString());
    if (nelFile.isEmpty())
        return DalPortachiavi(archivio, voce, password);
    password = daFile(nelFile);
    return DovePassword::File;
}

SalvataggioPassword SalvaPassword(ArchivioImpostazioni& archivio, const VocePassword& voce, const QString& password,
                                  DovePassword conservazione, std::optional<Errore>& primo)
{
    const auto passo = [&primo](const std::function<void()>& scrittura) { PassoSalvataggio(primo, scrittura); };
    const auto salva = [&archivio, &passo](const QString& chiave, const QString& valore) {
        passo([&] { archivio.scrivi(chiave, valore); });
    };
    SalvataggioPassword esito;
    const QString chiaro = TogliSpazi(password);
    if (chiaro.isEmpty() && conservazione == DovePassword::PortachiaviNonRaggiungibile) {
        // The password could not be read and none was typed: it stays where it is.
        esito.dove = DovePassword::PortachiaviNonRaggiungibile;
    } else if (!chiaro.isEmpty()) {
        const Portachiavi::Esito nelPortachiavi = portachiaviDi(archivio, voce).scrivi(chiaro);
        if (nelPortachiavi.stato == Portachiavi::Stato::Ok) {
            // The mark first: should the file fail half-way, the old password stays in use, as the error says.
            salva(voce.segno, u"1"_s);
            salva(voce.chiave, u""_s);
            esito.dove = DovePassword::Portachiavi;
        } else {
            // An older entry of the store may stay: the non-empty password of the file wins over it, and asking
            // a store that has just refused once more would fail again, or ask the user twice.
            salva(voce.chiave, Codifica(chiaro));
            passo([&] { archivio.togli(voce.segno); });
            esito.dove = DovePassword::File;
            esito.errorePortachiavi = nelPortachiavi.errore;
            esito.dettaglioPortachiavi = nelPortachiavi.dettaglio;
        }
    } else {
        // No password: nothing of the old one is kept anywhere.
        if (conservazione == DovePassword::Portachiavi)
            portachiaviDi(archivio, voce).cancella();
        salva(voce.chiave, u""_s);
        passo([&] { archivio.togli(voce.segno); });
        esito.dove = DovePassword::Nessuna;
    }
    return esito;
}

ArchivioImpostazioni::ArchivioImpostazioni() = default;

ArchivioImpostazioni::ArchivioImpostazioni(const QString& fileIni) : m_fileIni(fileIni) {}

ArchivioImpostazioni::~ArchivioImpostazioni() = default;

QSettings& ArchivioImpostazioni::settings() const
{
    // QSettings keeps the first error it meets for good: start afresh after one, so that a passing
    // fault does not make every later read and write fail.
    if (m_settings && m_settings->status() != QSettings::NoError)
        m_settings.reset();
    if (!m_settings) {
        if (m_fileIni.isEmpty())
            m_settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, u"Nembrola"_s,
                                                     u"Nembrola"_s);
        else
            m_settings = std::make_unique<QSettings>(m_fileIni, QSettings::IniFormat);
    }
    return *m_settings;
}

QString ArchivioImpostazioni::percorsoFile() const
{
    return settings().fileName();
}

const Portachiavi& ArchivioImpostazioni::portachiavi() const
{
    if (!m_portachiavi)
        m_portachiavi = std::make_unique<Portachiavi>(QFileInfo(percorsoFile()).absoluteFilePath());
    return *m_portachiavi;
}

QString ArchivioImpostazioni::leggi(const QString& chiave, const QString& predefinito) const
{
    return leggiIn(Gruppo, chiave, predefinito);
}

void ArchivioImpostazioni::scrivi(const QString& chiave, const QString& valore)
{
    scriviIn(Gruppo, chiave, valore);
}

QString ArchivioImpostazioni::leggiIn(const QString& gruppo, const QString& chiave, const QString& predefinito) const
{
    QSettings& s = settings();
    if (s.status() == QSettings::AccessError)
        throw Errore(NumeroErrore::AccessoFile, u"Impossibile leggere le impostazioni dal file "_s +
                                                    QDir::toNativeSeparators(s.fileName()) + u'.');
    const QVariant valore = s.value(gruppo + u'/' + chiave);
    if (!valore.isValid())
        return predefinito;
    // A value typed by hand with unquoted commas comes back as a list.
    if (valore.typeId() == QMetaType::QStringList)
        return valore.toStringList().join(", "_L1);
    return valore.toString();
}

void ArchivioImpostazioni::rileggi() const
{
    // QSettings keeps what it read; sync() reads the file again when it changed on disk.
    settings().sync();
}

void ArchivioImpostazioni::scriviIn(const QString& gruppo, const QString& chiave, const QString& valore)
{
    cambia([&](QSettings& s) {
        creaFile();
        s.setValue(gruppo + u'/' + chiave, valore);
        return true;
    });
}

void ArchivioImpostazioni::togli(const QString& chiave)
{
    cambia([&](QSettings& s) {
        const QString percorso = Gruppo + u'/' + chiave;
        if (!s.contains(percorso))
            return false;
        s.remove(percorso);
        return true;
    });
}

void ArchivioImpostazioni::cambia(const std::function<bool(QSettings&)>& modifica)
{
    QSettings& s = settings();
    const auto errore = [&s] {
        return Errore(NumeroErrore::AccessoFile, u"Impossibile salvare le impostazioni nel file "_s +
                                                     QDir::toNativeSeparators(s.fileName()) + u'.');
    };
    // A file that could not be read would be rewritten with this change alone: the other keys would be lost.
    if (s.status() == QSettings::AccessError)
        throw errore();
    if (!modifica(s))
        return;
    s.sync();
    proteggiFile();
    if (s.status() == QSettings::AccessError)
        throw errore();
}

// Creates the file readable by its owner only before the first write. QSettings writes through a
// save file that keeps the permissions of the file it replaces, so the mode stays.
void ArchivioImpostazioni::creaFile()
{
    const QString percorso = m_settings->fileName();
    if (QFileInfo::exists(percorso))
        return;
    QDir().mkpath(QFileInfo(percorso).absolutePath());
    QFile file(percorso);
    // Any failure here shows up in the write that follows.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        file.close();
}

void ArchivioImpostazioni::proteggiFile()
{
    const QString percorso = m_settings->fileName();
    if (QFileInfo::exists(percorso))
        QFile::setPermissions(percorso, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void RichiediPasswordRaggiungibile(const QString& utente, const QString& password, DovePassword conservazione)
{
    if (conservazione == DovePassword::PortachiaviNonRaggiungibile && password.isEmpty() &&
        !TogliSpazi(utente).isEmpty())
        throw Errore(NumeroErrore::AccessoNegato, u"La password del server di posta è conservata nel portachiavi del "
                                                  u"desktop, che ora non risponde. Messaggio non inviato."_s);
}

QString TestoDovePassword(DovePassword dove, const QString& percorsoFile)
{
    switch (dove) {
    case DovePassword::Nessuna:
        break;
    case DovePassword::File:
        return u"Password conservata nel file delle impostazioni (leggibile solo dal proprietario): "_s +
               QDir::toNativeSeparators(percorsoFile);
    case DovePassword::Portachiavi:
        return u"Password conservata nel portachiavi del desktop."_s;
    case DovePassword::PortachiaviNonRaggiungibile:
        return u"Password conservata nel portachiavi del desktop, che ora non risponde."_s;
    }
    return u"Nessuna password salvata."_s;
}

QString TestoSalvataggioPassword(const SalvataggioPassword& salvata, const QString& percorsoFile)
{
    QString testo = TestoDovePassword(salvata.dove, percorsoFile);
    if (!salvata.errorePortachiavi.isEmpty())
        testo += u'\n' + salvata.errorePortachiavi;
    return testo;
}

QString TestoLogPortachiavi(const SalvataggioPassword& salvata)
{
    if (salvata.errorePortachiavi.isEmpty())
        return QString();
    QString testo = u"Password salvata nel file delle impostazioni. "_s + salvata.errorePortachiavi;
    if (!salvata.dettaglioPortachiavi.isEmpty())
        testo += u" Dettaglio: "_s + salvata.dettaglioPortachiavi;
    return testo;
}

QString Codifica(const QString& testo)
{
    QString risultato;
    risultato.reserve(testo.size());
    for (const QChar c : testo) {
        const int codice = CodiceWindows1252(c);
        // A character outside the set passes unchanged, which keeps the scrambler self-inverse.
        risultato.append(codice < 0 ? c : CarattereWindows1252(codice ^ Chiave));
    }
    return risultato;
}

qint16 NumeroDestinatariDa(const QString& num)
{
    if (num.isEmpty())
        return GruppoPredefinito;
    const std::optional<qint64> numero = NumeroIntero(QStringView(num).right(2));
    // A negative size would make every send fail on its first group: taken as unreadable.
    if (!numero || *numero < 0)
        return GruppoPredefinito;
    return *numero == 0 ? qint16(1) : static_cast<qint16>(*numero);
}

std::optional<int> AnnoGruppoDa(const QString& num)
{
    const std::optional<qint64> numero = NumeroIntero(num);
    if (!numero)
        return std::nullopt;
    if (*numero >= 0 && *numero <= 29)
        return 2000 + static_cast<int>(*numero);
    if (*numero >= 30 && *numero <= 99)
        return 1900 + static_cast<int>(*numero);
    if (*numero >= 1601 && *numero <= 9999)
        return static_cast<int>(*numero);
    return std::nullopt;
}

const std::array<ChiaveLimite, 6> ChiaviLimiti{{
    {{"MAXMINUTO"_L1, 0, 10'000'000, "nessun limite"_L1}, &LimitiInvio::perMinuto},
    {{"MAXORA"_L1, 0, 10'000'000, "nessun limite"_L1}, &LimitiInvio::perOra},
    {{"MAXGIORNO"_L1, 0, 10'000'000, "nessun limite"_L1}, &LimitiInvio::perGiorno},
    {{"MAXDESTGIORNO"_L1, 0, 10'000'000, "nessun limite"_L1}, &LimitiInvio::destinatariGiorno},
    {{"ATTESAMAX"_L1, 1, 7 * 24 * 60, {}}, &LimitiInvio::attesaMassima},
    {{"MAXALLEGATIMB"_L1, 1, 100, {}}, &LimitiInvio::allegatiMB},
}};

std::optional<int> LeggiNumero(const ChiaveIntera& chiave, const QString& testo)
{
    const std::optional<qint64> numero = NumeroIntero(testo);
    if (!numero || *numero < chiave.minimo || *numero > chiave.massimo)
        return std::nullopt;
    return int(*numero);
}

QString TestoNumeroNonValido(const ChiaveIntera& chiave, const QString& testo)
{
    return chiave.chiave + u" vuole un numero da "_s + QString::number(chiave.minimo) + u" a "_s +
           QString::number(chiave.massimo) + (chiave.zero.isEmpty() ? QString() : u" (0 = "_s + chiave.zero + u')') +
           u", non "_s + testo;
}

LimitiInvio LeggiLimiti(const ArchivioImpostazioni& archivio)
{
    LimitiInvio limiti;
    for (const ChiaveLimite& c : ChiaviLimiti) {
        try {
            if (const std::optional<int> valore = LeggiNumero(c, archivio.leggi(c.chiave, QString())))
                limiti.*c.campo = *valore;
        } catch (const Errore&) {
        }
    }
    return limiti;
}

QString LeggiMittente(const ArchivioImpostazioni& archivio)
{
    return TogliSpazi(archivio.leggi(ChiaviPosta::Mittente, QString()));
}

ImpostazioniPosta LeggiImpostazioni(const ArchivioImpostazioni& archivio)
{
    archivio.rileggi();
    ImpostazioniPosta impostazioni;
    impostazioni.Server = TogliSpazi(archivio.leggi(ChiaviPosta::Server, QString()));
    impostazioni.Mittente = LeggiMittente(archivio);
    impostazioni.Utente = TogliSpazi(archivio.leggi(ChiaviPosta::Utente, QString()));
    impostazioni.Conservazione = LeggiPassword(archivio, PasswordServer, impostazioni.Password,
                                               [](const QString& p) { return Codifica(TogliSpazi(p)); });
    try {
        impostazioni.NumeroDestinatari = NumeroDestinatariDa(archivio.leggi(ChiaviPosta::Numero, NumeroPredefinito));
    } catch (const Errore&) {
        impostazioni.NumeroDestinatari = GruppoPredefinito;
    }
    impostazioni.Limiti = LeggiLimiti(archivio);
    return impostazioni;
}

void CaricaCampi(const ArchivioImpostazioni& archivio, CampiImpostazioni& campi)
{
    archivio.rileggi();
    // Each field on its own: one that cannot be read keeps what it held.
    const auto carica = [&archivio](QString& campo, QLatin1StringView chiave) {
        try {
            campo = archivio.leggi(chiave, QString());
        } catch (const Errore&) {
        }
    };
    carica(campi.server, ChiaviPosta::Server);
    carica(campi.mittente, ChiaviPosta::Mittente);
    carica(campi.utente, ChiaviPosta::Utente);
    try {
        campi.conservazione = LeggiPassword(archivio, PasswordServer, campi.password, Codifica);
    } catch (const Errore&) {
    }
    try {
        if (const std::optional<int> anno = AnnoGruppoDa(archivio.leggi(ChiaviPosta::Numero, NumeroPredefinito)))
            campi.gruppo = QDate(*anno, 1, 1);
    } catch (const Errore&) {
    }
    campi.limiti = LeggiLimiti(archivio);
}

std::optional<Errore> SalvaCampi(ArchivioImpostazioni& archivio, const CampiImpostazioni& campi,
                                 SalvataggioPassword* password)
{
    std::optional<Errore> primo;
    const auto passo = [&primo](const std::function<void()>& scrittura) { PassoSalvataggio(primo, scrittura); };
    const auto salva = [&archivio, &passo](QLatin1StringView chiave, const QString& valore) {
        passo([&] { archivio.scrivi(chiave, valore); });
    };
    salva(ChiaviPosta::Server, TogliSpazi(campi.server));
    salva(ChiaviPosta::Mittente, TogliSpazi(campi.mittente));
    salva(ChiaviPosta::Utente, TogliSpazi(campi.utente));

    const SalvataggioPassword esito =
        SalvaPassword(archivio, PasswordServer, campi.password, campi.conservazione, primo);
    if (password != nullptr)
        *password = esito;

    if (campi.gruppo.isValid())
        salva(ChiaviPosta::Numero, QString::number(campi.gruppo.year()));
    for (const ChiaveLimite& c : ChiaviLimiti)
        salva(c.chiave, QString::number(campi.limiti.*c.campo));
    return primo;
}
