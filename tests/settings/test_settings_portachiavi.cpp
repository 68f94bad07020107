#include "settings/impostazioni.h"
#include "settings/portachiavi.h"

#include "portachiaviprova.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

// The password with a real secret store: gnome-keyring on a private bus, started by the test.
class TestPortachiavi : public QObject
{
    Q_OBJECT

private:
    QString percorso(const QString& nome = u"impostazioni.ini"_s) const { return m_cartella->filePath(nome); }
    QVariant valoreNelFile(const QString& chiave) const
    {
        return QSettings(percorso(), QSettings::IniFormat).value(u"SETUP/"_s + chiave);
    }
    QByteArray contenutoFile() const
    {
        QFile f(percorso());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    std::optional<QByteArray> voce(const QString& file) const
    {
        return m_portachiavi.voce(u"Nembrola"_s, QFileInfo(file).absoluteFilePath());
    }
    // Saves the fields with this password and the server, says where the password went.
    SalvataggioPassword salva(ArchivioImpostazioni& archivio, const QString& password)
    {
        CampiImpostazioni campi;
        CaricaCampi(archivio, campi);
        campi.server = u"smtp.esempio.it"_s;
        campi.password = password;
        SalvataggioPassword esito;
        const std::optional<Errore> errore = SalvaCampi(archivio, campi, &esito);
        if (errore)
            qWarning("%s", qPrintable(errore->descrizione()));
        return esito;
    }

    PortachiaviProva m_portachiavi;
    std::unique_ptr<QTemporaryDir> m_cartella;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void salvaNelPortachiavi();
    void unaVocePerFile();
    void dalFileAlPortachiavi();
    void passwordVuota();
    void fileVinceSulPortachiavi();
    void portachiaviFermato();
    void attesaLimitata();
};

void TestPortachiavi::initTestCase()
{
    if (!PortachiaviProva::installato())
        QSKIP("dbus-daemon, gnome-keyring and secret-tool are needed (scripts/dipendenze.sh installs them)");
    QVERIFY(m_portachiavi.avvia());
    // Every request of this process goes to the private store.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_portachiavi.indirizzo().toUtf8());
}

void TestPortachiavi::init()
{
    m_cartella = std::make_unique<QTemporaryDir>();
    QVERIFY(m_cartella->isValid());
}

void TestPortachiavi::cleanup()
{
    m_portachiavi.sospendiPortachiavi(false);
    if (!m_portachiavi.inEsecuzione())
        QVERIFY(m_portachiavi.avviaPortachiavi());
}

// In the store, not in the file: the file holds neither the password nor its scrambled form.
void TestPortachiavi::salvaNelPortachiavi()
{
    const QString password = u"Segreta-k9Q€"_s;
    ArchivioImpostazioni archivio(percorso());
    const SalvataggioPassword esito = salva(archivio, u"  "_s + password + u" "_s);
    QCOMPARE(esito.dove, DovePassword::Portachiavi);
    QCOMPARE(esito.errorePortachiavi, QString());

    QCOMPARE(voce(percorso()), std::optional<QByteArray>(password.toUtf8()));
    QCOMPARE(valoreNelFile(u"PSW"_s), QVariant(QString(u""_s)));
    QCOMPARE(valoreNelFile(u"PORTACHIAVI"_s), QVariant(u"1"_s));
    QCOMPARE(valoreNelFile(u"STMP"_s), QVariant(u"smtp.esempio.it"_s));
    const QByteArray file = contenutoFile();
    QVERIFY(!file.contains(password.toUtf8()));
    QVERIFY(!QString::fromUtf8(file).contains(Codifica(password)));

    // Read back by a store opened afresh, on the send's path and on the dialog's.
    const ArchivioImpostazioni riaperto(percorso());
    const ImpostazioniPosta letto = LeggiImpostazioni(riaperto);
    QCOMPARE(letto.Password, password);
    QCOMPARE(letto.Conservazione, DovePassword::Portachiavi);
    CampiImpostazioni campi;
    CaricaCampi(riaperto, campi);
    QCOMPARE(campi.password, password);
    QCOMPARE(campi.conservazione, DovePassword::Portachiavi);
    QCOMPARE(TestoDovePassword(letto.Conservazione, riaperto.percorsoFile()),
             u"Password conservata nel portachiavi del desktop."_s);
}

// Two settings files, two entries: neither sees the other's password.
void TestPortachiavi::unaVocePerFile()
{
    ArchivioImpostazioni primo(percorso(u"prima.ini"_s));
    ArchivioImpostazioni secondo(percorso(u"seconda.ini"_s));
    QCOMPARE(salva(primo, u"uno"_s).dove, DovePassword::Portachiavi);
    QCOMPARE(salva(secondo, u"due"_s).dove, DovePassword::Portachiavi);
    QCOMPARE(LeggiImpostazioni(ArchivioImpostazioni(percorso(u"prima.ini"_s))).Password, u"uno"_s);
    QCOMPARE(LeggiImpostazioni(ArchivioImpostazioni(percorso(u"seconda.ini"_s))).Password, u"due"_s);
    QCOMPARE(primo.portachiavi().chiave(), QFileInfo(percorso(u"prima.ini"_s)).absoluteFilePath());
}

// A password kept in the file by an earlier version moves to the store on the next save.
void TestPortachiavi::dalFileAlPortachiavi()
{
    {
        QSettings s(percorso(), QSettings::IniFormat);
        s.setValue(u"SETUP/STMP"_s, u"smtp.esempio.it"_s);
        s.setValue(u"SETUP/PSW"_s, Codifica(u"vecchia"_s));
    }
    ArchivioImpostazioni archivio(percorso());
    const ImpostazioniPosta prima = LeggiImpostazioni(archivio);
    QCOMPARE(prima.Password, u"vecchia"_s);
    QCOMPARE(prima.Conservazione, DovePassword::File);

    CampiImpostazioni campi;
    CaricaCampi(archivio, campi);
    QCOMPARE(campi.conservazione, DovePassword::File);
    SalvataggioPassword esito;
    QVERIFY(!SalvaCampi(archivio, campi, &esito));
    QCOMPARE(esito.dove, DovePassword::Portachiavi);
    QCOMPARE(voce(percorso()), std::optional<QByteArray>("vecchia"));
    QCOMPARE(valoreNelFile(u"PSW"_s), QVariant(QString(u""_s)));
    QCOMPARE(LeggiImpostazioni(archivio).Password, u"vecchia"_s);
}

// An emptied password leaves nothing behind, in the store or in the file.
void TestPortachiavi::passwordVuota()
{
    ArchivioImpostazioni archivio(percorso());
    QCOMPARE(salva(archivio, u"segreta"_s).dove, DovePassword::Portachiavi);
    QVERIFY(voce(percorso()).has_value());

    QCOMPARE(salva(archivio, u"   "_s).dove, DovePassword::Nessuna);
    QCOMPARE(voce(percorso()), std::nullopt);
    QCOMPARE(valoreNelFile(u"PSW"_s), QVariant(QString(u""_s)));
    QCOMPARE(valoreNelFile(u"PORTACHIAVI"_s), QVariant());
    const ImpostazioniPosta letto = LeggiImpostazioni(archivio);
    QCOMPARE(letto.Password, QString());
    QCOMPARE(letto.Conservazione, DovePassword::Nessuna);
}

// Another copy of the program that knows only the file writes "PSW": its password is the one used, not the
// store's older entry.
void TestPortachiavi::fileVinceSulPortachiavi()
{
    ArchivioImpostazioni archivio(percorso());
    QCOMPARE(salva(archivio, u"vecchia"_s).dove, DovePassword::Portachiavi);
    {
        QSettings s(percorso(), QSettings::IniFormat);
        s.setValue(u"SETUP/PSW"_s, Codifica(u"nuova"_s));
    }
    const ImpostazioniPosta letto = LeggiImpostazioni(archivio);
    QCOMPARE(letto.Password, u"nuova"_s);
    QCOMPARE(letto.Conservazione, DovePassword::File);
}

// The store goes away while the program runs: nothing throws, an untouched password stays where it is, a
// new one goes to the file, and the file's password is used once the store is back.
void TestPortachiavi::portachiaviFermato()
{
    ArchivioImpostazioni archivio(percorso());
    QCOMPARE(salva(archivio, u"prima"_s).dove, DovePassword::Portachiavi);
    m_portachiavi.fermaPortachiavi();

    QElapsedTimer tempo;
    tempo.start();
    const ImpostazioniPosta letto = LeggiImpostazioni(archivio);
    QVERIFY2(tempo.elapsed() < 5000, qPrintable(QString::number(tempo.elapsed()) + u" ms"_s));
    QCOMPARE(letto.Password, QString());
    QCOMPARE(letto.Conservazione, DovePassword::PortachiaviNonRaggiungibile);
    QCOMPARE(letto.Server, u"smtp.esempio.it"_s);

    // Saved with the field left empty: the stored password is not lost.
    QCOMPARE(salva(archivio, QString()).dove, DovePassword::PortachiaviNonRaggiungibile);
    QCOMPARE(valoreNelFile(u"PORTACHIAVI"_s), QVariant(u"1"_s));
    QCOMPARE(valoreNelFile(u"PSW"_s), QVariant(QString(u""_s)));

    // A new password goes to the file, and the reason says why without naming it.
    const SalvataggioPassword esito = salva(archivio, u"seconda-Xz7"_s);
    QCOMPARE(esito.dove, DovePassword::File);
    QCOMPARE(esito.errorePortachiavi, u"Il portachiavi del desktop non è disponibile."_s);
    QVERIFY(!esito.dettaglioPortachiavi.isEmpty());
    QVERIFY(!esito.dettaglioPortachiavi.contains(u"seconda-Xz7"_s));
    QCOMPARE(valoreNelFile(u"PSW"_s), QVariant(Codifica(u"seconda-Xz7"_s)));
    QCOMPARE(valoreNelFile(u"PORTACHIAVI"_s), QVariant());
    QCOMPARE(LeggiImpostazioni(archivio).Password, u"seconda-Xz7"_s);
    QCOMPARE(TestoDovePassword(DovePassword::File, archivio.percorsoFile()),
             u"Password conservata nel file delle impostazioni (leggibile solo dal proprietario): "_s + percorso());

    // Back: the store still holds the older password, the file's newer one is used.
    QVERIFY(m_portachiavi.avviaPortachiavi());
    QCOMPARE(voce(percorso()), std::optional<QByteArray>("prima"));
    const ImpostazioniPosta dopo = LeggiImpostazioni(ArchivioImpostazioni(percorso()));
    QCOMPARE(dopo.Password, u"seconda-Xz7"_s);
    QCOMPARE(dopo.Conservazione, DovePassword::File);
}

// A store that takes a request and never answers costs one bounded wait; later requests do not queue behind
// it, and the store is used again once it answers.
void TestPortachiavi::attesaLimitata()
{
    const Portachiavi portachiavi(QFileInfo(percorso()).absoluteFilePath(), std::chrono::milliseconds(1000));
    QCOMPARE(portachiavi.scrivi(u"segreta"_s).stato, Portachiavi::Stato::Ok);

    m_portachiavi.sospendiPortachiavi(true);
    QElapsedTimer tempo;
    tempo.start();
    const Portachiavi::Esito muto = portachiavi.leggi();
    const qint64 primaAttesa = tempo.elapsed();
    QCOMPARE(muto.stato, Portachiavi::Stato::NonRaggiungibile);
    QCOMPARE(muto.errore, u"Il portachiavi del desktop non ha risposto entro 1 secondo."_s);
    QVERIFY2(primaAttesa >= 900 && primaAttesa < 5000, qPrintable(QString::number(primaAttesa)));

    tempo.restart();
    const Portachiavi::Esito dopo = portachiavi.scrivi(u"altra"_s);
    QVERIFY2(tempo.elapsed() < 500, qPrintable(QString::number(tempo.elapsed())));
    QCOMPARE(dopo.stato, Portachiavi::Stato::NonRaggiungibile);
    QCOMPARE(dopo.errore, u"Il portachiavi del desktop non ha ancora risposto a una richiesta precedente."_s);

    // The settings fall back to the file at once.
    ArchivioImpostazioni archivio(percorso());
    tempo.restart();
    QCOMPARE(salva(archivio, u"nel-file"_s).dove, DovePassword::File);
    QVERIFY2(tempo.elapsed() < 500, qPrintable(QString::number(tempo.elapsed())));

    m_portachiavi.sospendiPortachiavi(false);
    QTRY_COMPARE_WITH_TIMEOUT(portachiavi.leggi().stato, Portachiavi::Stato::Ok, 20000);
    QCOMPARE(portachiavi.leggi().valore, u"segreta"_s);
}

QTEST_GUILESS_MAIN(TestPortachiavi)
#include "test_settings_portachiavi.moc"
