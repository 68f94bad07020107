#include "settings/impostazioni.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

constexpr auto Gruppo = "SETUP/"_L1;
constexpr auto ChiaveServer = "STMP"_L1;
constexpr auto ChiaveMittente = "FROM"_L1;
constexpr auto ChiaveUtente = "USR"_L1;
constexpr auto ChiavePassword = "PSW"_L1;
constexpr auto ChiaveNumero = "NUM"_L1;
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

} // namespace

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

QString ArchivioImpostazioni::leggi(const QString& chiave, const QString& predefinito) const
{
    QSettings& s = settings();
    if (s.status() == QSettings::AccessError)
        throw Errore(NumeroErrore::AccessoFile, u"Impossibile leggere le impostazioni dal file "_s +
                                                    QDir::toNativeSeparators(s.fileName()) + u'.');
    const QVariant valore = s.value(QString(Gruppo + chiave));
    if (!valore.isValid())
        return predefinito;
    // A value typed by hand with unquoted commas comes back as a list.
    if (valore.typeId() == QMetaType::QStringList)
        return valore.toStringList().join(", "_L1);
    return valore.toString();
}

void ArchivioImpostazioni::scrivi(const QString& chiave, const QString& valore)
{
    QSettings& s = settings();
    const auto errore = [&s] {
        return Errore(NumeroErrore::AccessoFile, u"Impossibile salvare le impostazioni nel file "_s +
                                                     QDir::toNativeSeparators(s.fileName()) + u'.');
    };
    // A file that could not be read would be rewritten with this key alone: the others would be lost.
    if (s.status() == QSettings::AccessError)
        throw errore();
    creaFile();
    s.setValue(QString(Gruppo + chiave), valore);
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

ImpostazioniPosta LeggiImpostazioni(const ArchivioImpostazioni& archivio)
{
    ImpostazioniPosta impostazioni;
    impostazioni.Server = TogliSpazi(archivio.leggi(ChiaveServer, QString()));
    impostazioni.Mittente = TogliSpazi(archivio.leggi(ChiaveMittente, QString()));
    impostazioni.Utente = TogliSpazi(archivio.leggi(ChiaveUtente, QString()));
    impostazioni.Password = Codifica(TogliSpazi(archivio.leggi(ChiavePassword, QString())));
    try {
        impostazioni.NumeroDestinatari = NumeroDestinatariDa(archivio.leggi(ChiaveNumero, NumeroPredefinito));
    } catch (const Errore&) {
        impostazioni.NumeroDestinatari = GruppoPredefinito;
    }
    return impostazioni;
}

void CaricaCampi(const ArchivioImpostazioni& archivio, CampiImpostazioni& campi)
{
    // Each field on its own: one that cannot be read keeps what it held.
    const auto carica = [&archivio](QString& campo, QLatin1StringView chiave) {
        try {
            campo = archivio.leggi(chiave, QString());
        } catch (const Errore&) {
        }
    };
    carica(campi.server, ChiaveServer);
    carica(campi.mittente, ChiaveMittente);
    carica(campi.utente, ChiaveUtente);
    try {
        campi.password = Codifica(archivio.leggi(ChiavePassword, QString()));
    } catch (const Errore&) {
    }
    try {
        if (const std::optional<int> anno = AnnoGruppoDa(archivio.leggi(ChiaveNumero, NumeroPredefinito)))
            campi.gruppo = QDate(*anno, 1, 1);
    } catch (const Errore&) {
    }
}

std::optional<Errore> SalvaCampi(ArchivioImpostazioni& archivio, const CampiImpostazioni& campi)
{
    std::optional<Errore> primo;
    // Each key on its own: one that cannot be written does not stop the others.
    const auto salva = [&archivio, &primo](QLatin1StringView chiave, const QString& valore) {
        try {
            archivio.scrivi(chiave, valore);
        } catch (const Errore& e) {
            if (!primo)
                primo = e;
        }
    };
    salva(ChiaveServer, TogliSpazi(campi.server));
    salva(ChiaveMittente, TogliSpazi(campi.mittente));
    salva(ChiaveUtente, TogliSpazi(campi.utente));
    salva(ChiavePassword, Codifica(TogliSpazi(campi.password)));
    if (campi.gruppo.isValid())
        salva(ChiaveNumero, QString::number(campi.gruppo.year()));
    return primo;
}
