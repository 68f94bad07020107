#include "databaseprova.h"
#include "interazionescriptata.h"

#include "importazione/anteprima.h"
#include "log/modlog.h"
#include "store/connessione.h"
#include "store/invii/bloccoinvio.h"
#include "store/invii/registro.h"
#include "store/manutenzione.h"
#include "store/moddatabase.h"
#include "store/usocartella.h"
#include "util/errore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

// The database file as created, the column rules it enforces and the stored form of dates.
class TestStoreSchema : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void percorsoDatabase_data();
    void percorsoDatabase();
    void verificaADO();
    void colonne_data();
    void colonne();
    void indiciPerIndirizzoEData();
    void predefiniti();
    void lunghezzaMassima_data();
    void lunghezzaMassima();
    void valoreObbligatorio();
    void creaNonSovrascrive();
    void creaInCartellaMancanteNonLasciaFile();
    void aggiornamentoDallaVersioneZero();
    void aggiornamentoDallaVersioneUno();
    void aggiornamentoDallaVersioneQuattro();
    void aggiornamentoDallaVersioneCinque();
    void aggiornamentoDallaVersioneSei();
    void aggiornamentoDallaVersioneSette();
    void aggiornamentoSenzaNomi_data();
    void aggiornamentoSenzaNomi();
    void aggiornamentoConRegistroDeiConsensi_data();
    void aggiornamentoConRegistroDeiConsensi();
    void versionePiuRecenteRifiutata();
    void indiceMancanteRicostruitoAllAvvio();
    void leggiData_data();
    void leggiData();
    void testoData_data();
    void testoData();
    void valoriTipizzati();
    void modiCartellaDati_data();
    void modiCartellaDati();
};

namespace {

// The version this program writes.
constexpr int VersioneCorrente = 10;

unsigned modo(const QString& percorso)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(percorso).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

void TestStoreSchema::percorsoDatabase_data()
{
    QTest::addColumn<QString>("cartella");
    QTest::addColumn<QString>("atteso");
    QTest::newRow("cartella") << u"/opt/prog"_s << u"/opt/prog/dati.mdb"_s;
    QTest::newRow("barra finale non raddoppiata") << u"/opt/prog/"_s << u"/opt/prog/dati.mdb"_s;
    QTest::newRow("radice") << u"/"_s << u"/dati.mdb"_s;
}

void TestStoreSchema::percorsoDatabase()
{
    QFETCH(QString, cartella);
    QFETCH(QString, atteso);
    QCOMPARE(modDataBase::PercorsoDatabase(cartella), atteso);
}

void TestStoreSchema::verificaADO()
{
    QVERIFY(modDataBase::VerificaADO());
}

void TestStoreSchema::colonne_data()
{
    QTest::addColumn<QString>("tabella");
    QTest::addColumn<QString>("colonna");
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<bool>("obbligatoria");
    QTest::addColumn<QVariant>("predefinito");
    QTest::addColumn<bool>("chiave");
    QTest::addColumn<int>("colonneTabella");
    QTest::newRow("UTENTI.IdRec") << u"UTENTI"_s << u"IdRec"_s << u"INTEGER"_s << false << QVariant() << true << 8;
    QTest::newRow("UTENTI.email") << u"UTENTI"_s << u"email"_s << u"TEXT"_s << true << QVariant() << false << 8;
    QTest::newRow("UTENTI.dominio") << u"UTENTI"_s << u"dominio"_s << u"TEXT"_s << true << QVariant() << false << 8;
    QTest::newRow("UTENTI.data") << u"UTENTI"_s << u"data"_s << u"DATETIME"_s << true << QVariant() << false << 8;
    QTest::newRow("UTENTI.abilitato") << u"UTENTI"_s << u"abilitato"_s << u"INTEGER"_s << false << QVariant(u"1"_s)
                                      << false << 8;
    // The import run and line of a row an import added (see store/consensi.h).
    QTest::newRow("UTENTI.importazione") << u"UTENTI"_s << u"importazione"_s << u"INTEGER"_s << false << QVariant()
                                         << false << 8;
    QTest::newRow("UTENTI.riga") << u"UTENTI"_s << u"riga"_s << u"INTEGER"_s << false << QVariant() << false << 8;
    QTest::newRow("UTENTI.nome") << u"UTENTI"_s << u"nome"_s << u"TEXT"_s << true << QVariant(u"''"_s) << false << 8;
    QTest::newRow("MAIL.IdRec") << u"MAIL"_s << u"IdRec"_s << u"INTEGER"_s << false << QVariant() << true << 5;
    QTest::newRow("MAIL.oggetto") << u"MAIL"_s << u"oggetto"_s << u"TEXT"_s << true << QVariant() << false << 5;
    QTest::newRow("MAIL.data") << u"MAIL"_s << u"data"_s << u"DATETIME"_s << true << QVariant() << false << 5;
    QTest::newRow("MAIL.corpo") << u"MAIL"_s << u"corpo"_s << u"TEXT"_s << false << QVariant() << false << 5;
    QTest::newRow("MAIL.inviato") << u"MAIL"_s << u"inviato"_s << u"INTEGER"_s << false << QVariant(u"0"_s) << false
                                  << 5;
}

void TestStoreSchema::colonne()
{
    QFETCH(QString, tabella);
    QFETCH(QString, colonna);
    QFETCH(QString, tipo);
    QFETCH(bool, obbligatoria);
    QFETCH(QVariant, predefinito);
    QFETCH(bool, chiave);
    QFETCH(int, colonneTabella);

    DatabaseProva db;
    // PRAGMA table_info: cid, name, type, notnull, dflt_value, pk
    const auto righe = db.sql(u"PRAGMA table_info("_s + tabella + u')');
    QCOMPARE(righe.size(), colonneTabella);
    bool trovata = false;
    for (const QVariantList& r : righe) {
        if (r.at(1).toString() != colonna)
            continue;
        trovata = true;
        QCOMPARE(r.at(2).toString(), tipo);
        QCOMPARE(r.at(3).toLongLong() != 0, obbligatoria);
        QCOMPARE(r.at(4), predefinito);
        QCOMPARE(r.at(5).toLongLong() != 0, chiave);
    }
    QVERIFY2(trovata, qPrintable(colonna));
}

void TestStoreSchema::indiciPerIndirizzoEData()
{
    DatabaseProva db;
    // Lookups by address and the list order must not scan and sort the whole table.
    const auto piano = db.sql(u"EXPLAIN QUERY PLAN SELECT IdRec FROM UTENTI WHERE email = 'A@B.IT'"_s);
    QVERIFY(!piano.isEmpty());
    QVERIFY2(piano.first().at(3).toString().contains(u"INDEX UTENTI_email"_s),
             qPrintable(piano.first().at(3).toString()));
    const auto ordine = db.sql(u"EXPLAIN QUERY PLAN SELECT IdRec, email FROM UTENTI ORDER BY email, IdRec"_s);
    for (const QVariantList& r : ordine)
        QVERIFY2(!r.at(3).toString().contains(u"TEMP B-TREE"_s), qPrintable(r.at(3).toString()));
    QCOMPARE(db.sql(u"SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'MAIL'"_s).first().first(),
             QVariant(1LL));
}

void TestStoreSchema::predefiniti()
{
    DatabaseProva db;
    db.sql(u"INSERT INTO UTENTI (email, dominio, data) VALUES ('a@b.it', 'b.it', '2005-03-15 00:00:00')"_s);
    db.sql(u"INSERT INTO MAIL (oggetto, data) VALUES ('Ciao', '2005-03-15 00:00:00')"_s);
    QCOMPARE(db.sql(u"SELECT IdRec, abilitato FROM UTENTI"_s), QList<QVariantList>({{1LL, 1LL}}));
    QCOMPARE(db.sql(u"SELECT IdRec, inviato, corpo FROM MAIL"_s), QList<QVariantList>({{1LL, 0LL, QVariant()}}));
}

void TestStoreSchema::lunghezzaMassima_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("lunghezza");
    QTest::addColumn<bool>("accettato");
    QTest::addColumn<QString>("lettura");
    const QString email = u"INSERT INTO UTENTI (email, dominio, data) VALUES (?1, 'b.it', '2005-03-15')"_s;
    const QString dominio = u"INSERT INTO UTENTI (email, dominio, data) VALUES ('a@b.it', ?1, '2005-03-15')"_s;
    const QString oggetto = u"INSERT INTO MAIL (oggetto, data) VALUES (?1, '2005-03-15')"_s;
    const QString nome =
        u"INSERT INTO UTENTI (email, dominio, data, nome) VALUES ('a@b.it', 'b.it', '2005-03-15', ?1)"_s;
    QTest::newRow("nome 128") << nome << 128 << true << u"SELECT nome FROM UTENTI"_s;
    QTest::newRow("nome 129") << nome << 129 << false << u"SELECT nome FROM UTENTI"_s;
    QTest::newRow("email 128") << email << 128 << true << u"SELECT email FROM UTENTI"_s;
    QTest::newRow("email 129") << email << 129 << false << u"SELECT email FROM UTENTI"_s;
    QTest::newRow("dominio 128") << dominio << 128 << true << u"SELECT dominio FROM UTENTI"_s;
    QTest::newRow("dominio 129") << dominio << 129 << false << u"SELECT dominio FROM UTENTI"_s;
    QTest::newRow("oggetto 128") << oggetto << 128 << true << u"SELECT oggetto FROM MAIL"_s;
    QTest::newRow("oggetto 129") << oggetto << 129 << false << u"SELECT oggetto FROM MAIL"_s;
}

void TestStoreSchema::lunghezzaMassima()
{
    QFETCH(QString, sql);
    QFETCH(int, lunghezza);
    QFETCH(bool, accettato);
    QFETCH(QString, lettura);

    DatabaseProva db;
    // Accented letters count as one character each, as the user sees them.
    const QString valore = QString(lunghezza - 1, u'a') + u"è"_s;
    const QByteArray testo = sql.toUtf8();
    try {
        Connessione c(db.percorso);
        Istruzione i = c.prepara(testo.constData());
        i.lega(1, valore);
        i.passo();
        QVERIFY2(accettato, "a value over the limit was stored");
    } catch (const Errore& e) {
        QVERIFY2(!accettato, qPrintable(e.descrizione()));
        QCOMPARE(e.numero(), SQLITE_CONSTRAINT_CHECK);
        QCOMPARE(e.sorgente(), u"SQLite"_s);
        QVERIFY2(e.descrizione().startsWith(u"Il valore supera la lunghezza massima consentita (128 caratteri). ("_s),
                 qPrintable(e.descrizione()));
    }
    const auto righe = db.sql(lettura);
    if (accettato)
        QCOMPARE(righe, QList<QVariantList>({{valore}}));
    else
        QVERIFY(righe.isEmpty());
}

void TestStoreSchema::valoreObbligatorio()
{
    DatabaseProva db;
    Connessione c(db.percorso);
    Istruzione i = c.prepara("INSERT INTO UTENTI (email, dominio, data) VALUES ('a@b.it', 'b.it', ?1)");
    // A date the column cannot hold goes in as null and is refused, never stored as something else.
    i.lega(1, QDateTime());
    try {
        i.passo();
        QFAIL("a null date was stored");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), SQLITE_CONSTRAINT_NOTNULL);
        QVERIFY2(e.descrizione().startsWith(u"Manca un valore obbligatorio"_s), qPrintable(e.descrizione()));
    }
    QVERIFY(db.sql(u"SELECT * FROM UTENTI"_s).isEmpty());
}

void TestStoreSchema::creaNonSovrascrive()
{
    DatabaseProva db;
    db.sql(u"INSERT INTO UTENTI (email, dominio, data) VALUES ('a@b.it', 'b.it', '2005-03-15')"_s);
    const QByteArray prima = DatabaseProva::Contenuto(db.percorso);
    QVERIFY_THROWS_EXCEPTION(Errore, modDataBase::CreaDatabase(db.percorso));
    QCOMPARE(DatabaseProva::Contenuto(db.percorso), prima);
}

void TestStoreSchema::creaInCartellaMancanteNonLasciaFile()
{
    DatabaseProva db(false);
    const QString percorso = db.file(u"manca/dati.mdb"_s);
    QVERIFY_THROWS_EXCEPTION(Errore, modDataBase::CreaDatabase(percorso));
    QVERIFY(!QFileInfo::exists(percorso));
}

// A database written before the delivery record existed opens, gains its tables and keeps every row.
void TestStoreSchema::aggiornamentoDallaVersioneZero()
{
    DatabaseProva db(false);
    QVERIFY(QFile::copy(QFINDTESTDATA("dati-versione0.mdb"), db.percorso));
    QFile::setPermissions(db.percorso, QFile::ReadOwner | QFile::WriteOwner);
    const QList<QVariantList> utenti = db.sql(u"SELECT * FROM UTENTI ORDER BY IdRec"_s);
    const QList<QVariantList> mail = db.sql(u"SELECT * FROM MAIL ORDER BY IdRec"_s);
    QCOMPARE(utenti.size(), 3);

    QCOMPARE(modDataBase::PreparaDati(db.cartella()), db.percorso);
    QCOMPARE(db.sql(u"PRAGMA user_version"_s)[0][0].toInt(), VersioneCorrente);
    QCOMPARE(db.sql(u"SELECT count(*) FROM INVII"_s)[0][0].toInt(), 0);
    QCOMPARE(db.sql(u"SELECT count(*) FROM POSTA"_s)[0][0].toInt(), 0);
    QCOMPARE(db.sql(u"SELECT count(*) FROM RECAPITI"_s)[0][0].toInt(), 0);
    QCOMPARE(db.sql(u"SELECT count(*) FROM CONSEGNE"_s)[0][0].toInt(), 0);
    QCOMPARE(db.sql(u"SELECT count(*) FROM MAILINVIATE"_s)[0][0].toInt(), 0);
    QCOMPARE(db.sql(u"SELECT count(*) FROM DAARCHIVIARE"_s)[0][0].toInt(), 0);
    QCOMPARE(db.sql(u"SELECT IdRec, email, dominio, data, abilitato FROM UTENTI ORDER BY IdRec"_s), utenti);
    QCOMPARE(db.sql(u"SELECT count(*) FROM UTENTI WHERE nome = ''"_s)[0][0].toInt(), 3);
    for (const QVariantList& utente : utenti) {
        const std::vector<Consensi::Voce> registro = modDataBase::RegistroConsensi(db.percorso, utente[1].toString());
        QCOMPARE(registro.size(), size_t(1));
        QCOMPARE(registro[0].causa.descrizione, u"presente prima della versione 9"_s);
    }
    QCOMPARE(db.sql(u"SELECT * FROM MAIL ORDER BY IdRec"_s), mail);
    QCOMPARE(db.sql(u"PRAGMA integrity_check"_s)[0][0].toString(), u"ok"_s);

    // A second start finds it current and changes nothing.
    const QByteArray aggiornato = DatabaseProva::Contenuto(db.percorso);
    modDataBase::PreparaDati(db.cartella());
    QCOMPARE(DatabaseProva::Contenuto(db.percorso), aggiornato);
}

// Version 1 had the delivery record alone: its sends and recipients stay, the tables of the quotas, of the
// incoming mail and of the Message-IDs come, and the recipients gain their index by address.
void TestStoreSchema::aggiornamentoDallaVersioneUno()
{
    DatabaseProva db;
    db.sql(
        u"INSERT INTO INVII (IdMessaggio, inizio, stato, gruppo) VALUES (1, '2026-05-01 08:00:00', 'completato', 10)"_s);
    db.sql(u"INSERT INTO RECAPITI (IdInvio, posizione, email, esito) VALUES (1, 1, 'Anna@Esempio.it', 2)"_s);
    db.sql(u"DROP TABLE CONSEGNE"_s);
    db.sql(u"DROP TABLE POSTA"_s);
    db.sql(u"DROP TABLE MAILINVIATE"_s);
    db.sql(u"DROP TABLE DAARCHIVIARE"_s);
    db.sql(u"DROP INDEX RECAPITI_email"_s);
    db.sql(u"PRAGMA user_version = 1"_s);
    modDataBase::PreparaDati(db.cartella());
    QCOMPARE(db.sql(u"PRAGMA user_version"_s)[0][0].toInt(), VersioneCorrente);
    QCOMPARE(db.sql(u"SELECT count(*) FROM INVII"_s)[0][0].toInt(), 1);
    QCOMPARE(db.sql(u"SELECT count(*) FROM CONSEGNE"_s)[0][0].toInt(), 0);
    QCOMPARE(db.sql(u"SELECT count(*) FROM POSTA"_s)[0][0].toInt(), 0);
    QCOMPARE(db.sql(u"SELECT count(*) FROM MAILINVIATE"_s)[0][0].toInt(), 0);
    // An address's sends are found through the new index, in any letter case.
    const QString ricerca = u"SELECT max(IdInvio) FROM RECAPITI WHERE email = 'anna@esempio.it' COLLATE NOCASE"_s;
    const QString piano = db.sql(u"EXPLAIN QUERY PLAN "_s + ricerca).at(0).at(3).toString();
    QVERIFY2(piano.contains(u"RECAPITI_email"_s), qPrintable(piano));
    QCOMPARE(db.sql(ricerca)[0][0].toInt(), 1);
}

// Version 4 had no count of the changes to the subscribers nor the messages still to archive: they come, the
// count at 0, and the rows stay.
void TestStoreSchema::aggiornamentoDallaVersioneQuattro()
{
    DatabaseProva db;
    db.aggiungi({{u"a@b.it"_s}, {u"c@d.it"_s, u"2005-03-15 00:00:00"_s, 0}});
    db.sql(u"DROP TABLE MODIFICHE"_s);
    db.sql(u"DROP TABLE DAARCHIVIARE"_s);
    db.sql(u"PRAGMA user_version = 4"_s);
    const QList<QVariantList> utenti = db.sql(u"SELECT * FROM UTENTI ORDER BY IdRec"_s);
    modDataBase::PreparaDati(db.cartella());
    QCOMPARE(db.sql(u"PRAGMA user_version"_s)[0][0].toInt(), VersioneCorrente);
    QCOMPARE(db.sql(u"SELECT tabella, numero FROM MODIFICHE"_s), QList<QVariantList>({{u"UTENTI"_s, 0}}));
    QCOMPARE(db.sql(u"SELECT * FROM UTENTI ORDER BY IdRec"_s), utenti);
}

// Version 5 had the record of the incoming mail without the messages still to archive: its rows stay, the table
// comes.
void TestStoreSchema::aggiornamentoDallaVersioneCinque()
{
    DatabaseProva db;
    db.sql(u"INSERT INTO POSTA (chiave, elaborata, tipo, email, azione) VALUES ('m1@x', '2026-05-01 08:00:00', 1, "
           u"'anna@esempio.it', 1)"_s);
    db.sql(u"DROP TABLE DAARCHIVIARE"_s);
    db.sql(u"PRAGMA user_version = 5"_s);
    modDataBase::PreparaDati(db.cartella());
    QCOMPARE(db.sql(u"PRAGMA user_version"_s)[0][0].toInt(), VersioneCorrente);
    QCOMPARE(db.sql(u"SELECT chiave, email FROM POSTA"_s), (QList<QVariantList>{{u"m1@x"_s, u"anna@esempio.it"_s}}));
    QCOMPARE(db.sql(u"SELECT count(*) FROM DAARCHIVIARE"_s)[0][0].toInt(), 0);
}

// Version 6 counted a finished send's uncertain recipients among those not sent: they are counted apart from their
// rows, which every send keeps.
void TestStoreSchema::aggiornamentoDallaVersioneSei()
{
    DatabaseProva db;
    db.sql(u"ALTER TABLE INVII DROP COLUMN incerti"_s);
    db.sql(u"INSERT INTO INVII (IdMessaggio, inizio, fine, stato, gruppo, totale, accettati) VALUES"
           u" (1, '2026-05-01 08:00:00', '2026-05-01 08:05:00', 'annullato', 2, 3, 1),"
           u" (1, '2026-05-02 08:00:00', NULL, 'in corso', 2, 0, 0)"_s);
    db.sql(u"INSERT INTO RECAPITI (IdInvio, posizione, email, esito) VALUES (1, 1, 'a@x.it', 2), (1, 2, 'b@x.it', 1),"
           u" (1, 3, 'c@x.it', 0), (2, 1, 'a@x.it', 1)"_s);
    db.sql(u"PRAGMA user_version = 6"_s);
    modDataBase::PreparaDati(db.cartella());
    QCOMPARE(db.sql(u"PRAGMA user_version"_s)[0][0].toInt(), VersioneCorrente);
    QCOMPARE(db.sql(u"SELECT IdRec, incerti FROM INVII ORDER BY IdRec"_s), (QList<QVariantList>{{1, 1}, {2, 0}}));
    const std::optional<RegistroInvii::InvioRegistrato> invio = RegistroInvii::Leggi(db.percorso, 1);
    QVERIFY(invio);
    QCOMPARE(invio->conteggi.inCorso, 1);
    QCOMPARE(invio->conteggi.daInviare, 1);
}

void TestStoreSchema::aggiornamentoDallaVersioneSette()
{
    DatabaseProva db;
    db.sql(u"DROP TABLE FORMATI"_s);
    db.sql(u"DROP TABLE ALLEGATI"_s);
    db.sql(u"INSERT INTO MAIL (oggetto, data, corpo) VALUES ('Circolare', '2026-05-01 08:00:00', 'Testo')"_s);
    db.sql(u"PRAGMA user_version = 7"_s);
    modDataBase::PreparaDati(db.cartella());
    QCOMPARE(db.sql(u"PRAGMA user_version"_s)[0][0].toInt(), VersioneCorrente);
    // An older message stays plain text, with no attachment, and the new tables take rows.
    QCOMPARE(db.sql(u"SELECT count(*) FROM FORMATI"_s)[0][0].toInt(), 0);
    db.sql(
        u"INSERT INTO ALLEGATI (IdMessaggio, nome, tipo, contenuto) VALUES (1, 'a.pdf', 'application/pdf', x'00')"_s);
    QCOMPARE(db.sql(u"SELECT oggetto, corpo FROM MAIL"_s), (QList<QVariantList>{{u"Circolare"_s, u"Testo"_s}}));
}

void TestStoreSchema::aggiornamentoConRegistroDeiConsensi_data()
{
    QTest::addColumn<int>("versione");
    QTest::newRow("7") << 7;
    QTest::newRow("8") << 8;
}

// The consent record comes with every subscriber already there marked as such, disabled ones too, from one row
// for the upgrade; one added later is not. The key of the forgotten addresses is random and made once.
void TestStoreSchema::aggiornamentoConRegistroDeiConsensi()
{
    QFETCH(int, versione);
    DatabaseProva db;
    db.aggiungi({{u"a@b.it"_s}, {u"c@d.it"_s, u"2005-03-15 00:00:00"_s, 0}});
    for (const QString& tabella :
         {u"CONSENSI"_s, u"IMPORTAZIONI"_s, u"AGGIORNAMENTI"_s, u"CONFERME"_s, u"DIMENTICATI"_s, u"SEGRETI"_s})
        db.sql(u"DROP TABLE "_s + tabella);
    db.sql(u"ALTER TABLE UTENTI DROP COLUMN importazione"_s);
    db.sql(u"ALTER TABLE UTENTI DROP COLUMN riga"_s);
    db.sql(u"PRAGMA user_version = "_s + QString::number(versione));
    const QString colonne = u"SELECT IdRec, email, dominio, data, abilitato FROM UTENTI ORDER BY IdRec"_s;
    const QList<QVariantList> utenti = db.sql(colonne);
    modDataBase::PreparaDati(db.cartella());
    QCOMPARE(db.sql(u"PRAGMA user_version"_s)[0][0].toInt(), VersioneCorrente);
    QCOMPARE(db.sql(colonne), utenti);
    QCOMPARE(db.sql(u"SELECT count(*) FROM CONSENSI"_s)[0][0].toInt(), 0);
    modDataBase::InserisciEmail(db.percorso, u"e@f.it"_s, u"f.it"_s, QDateTime::currentDateTimeUtc(), true,
                                Consensi::AMano());
    const auto registro = [&](const QString& email) {
        QStringList righe;
        for (const Consensi::Voce& v : modDataBase::RegistroConsensi(db.percorso, email))
            righe << Consensi::TestoAzione(v.azione) + u": "_s + v.causa.descrizione;
        return righe;
    };
    QCOMPARE(registro(u"A@B.IT"_s), QStringList{u"iscritto: presente prima della versione 9"_s});
    QCOMPARE(registro(u"c@d.it"_s), QStringList{u"iscritto: presente prima della versione 9"_s});
    QCOMPARE(registro(u"e@f.it"_s), QStringList{u"iscritto: a mano"_s});
    const QList<QVariantList> chiave =
        db.sql(u"SELECT length(valore), typeof(valore) FROM SEGRETI WHERE nome = 'dimenticati'"_s);
    QCOMPARE(chiave, (QList<QVariantList>{{32, u"blob"_s}}));
    QCOMPARE(db.sql(u"SELECT count(*) FROM CONFERME"_s)[0][0].toInt(), 0);

    // A second start changes nothing and keeps the key.
    const QByteArray aggiornato = DatabaseProva::Contenuto(db.percorso);
    modDataBase::PreparaDati(db.cartella());
    QCOMPARE(DatabaseProva::Contenuto(db.percorso), aggiornato);
    DatabaseProva altro;
    QVERIFY(altro.sql(u"SELECT valore FROM SEGRETI"_s) != db.sql(u"SELECT valore FROM SEGRETI"_s));
}

void TestStoreSchema::aggiornamentoSenzaNomi_data()
{
    QTest::addColumn<int>("versione");
    QTest::newRow("8") << 8;
    QTest::newRow("9") << 9;
}

// The subscribers of a file without names keep their rows and gain an empty name, which a name then fills.
void TestStoreSchema::aggiornamentoSenzaNomi()
{
    QFETCH(int, versione);
    DatabaseProva db;
    db.aggiungi({{u"a@b.it"_s}, {u"c@d.it"_s, u"2005-03-15 00:00:00"_s, 0}});
    db.sql(u"ALTER TABLE UTENTI DROP COLUMN nome"_s);
    db.sql(u"PRAGMA user_version = "_s + QString::number(versione));
    const QString colonne = u"SELECT IdRec, email, dominio, data, abilitato, importazione, riga FROM UTENTI"_s;
    const QList<QVariantList> utenti = db.sql(colonne);
    modDataBase::PreparaDati(db.cartella());
    QCOMPARE(db.sql(u"PRAGMA user_version"_s)[0][0].toInt(), VersioneCorrente);
    QCOMPARE(db.sql(colonne), utenti);
    QCOMPARE(db.sql(u"SELECT DISTINCT nome FROM UTENTI"_s), QList<QVariantList>({{u""_s}}));
    modDataBase::InserisciEmail(db.percorso, u"a@b.it"_s, u"b.it"_s, QDateTime(QDate(2026, 1, 2), QTime(0, 0), Qt::UTC),
                                true, Consensi::AMano(), u"Zoë"_s);
    QCOMPARE(db.sql(u"SELECT nome FROM UTENTI WHERE email = 'a@b.it'"_s), QList<QVariantList>({{u"Zoë"_s}}));
}

void TestStoreSchema::versionePiuRecenteRifiutata()
{
    DatabaseProva db;
    db.sql(u"PRAGMA user_version = "_s + QString::number(VersioneCorrente + 1));
    const QByteArray prima = DatabaseProva::Contenuto(db.percorso);
    try {
        modDataBase::PreparaDati(db.cartella());
        QFAIL("a newer database was opened");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), NumeroErrore::DatabaseTroppoRecente);
        QVERIFY2(e.descrizione().contains(u"versione più recente"_s), qPrintable(e.descrizione()));
    }
    QCOMPARE(DatabaseProva::Contenuto(db.percorso), prima);
}

void TestStoreSchema::indiceMancanteRicostruitoAllAvvio()
{
    // What a kill leaves between an import's last batch and its index.
    DatabaseProva db;
    db.aggiungi({{u"a@b.it"_s}});
    db.sql(u"DROP INDEX UTENTI_email"_s);
    const auto indice = [&db] {
        return db.sql(u"SELECT count(*) FROM sqlite_master WHERE name = 'UTENTI_email'"_s)[0][0].toInt();
    };
    {
        // An import at work holds the write lock and builds the index itself: the start goes on.
        Connessione altra(db.percorso);
        Transazione scrittura(altra);
        modDataBase::PreparaDati(db.cartella());
        QCOMPARE(indice(), 0);
    }
    modDataBase::PreparaDati(db.cartella());
    QCOMPARE(indice(), 1);
    QCOMPARE(db.sql(u"PRAGMA integrity_check"_s)[0][0].toString(), u"ok"_s);
}

void TestStoreSchema::leggiData_data()
{
    QTest::addColumn<QString>("testo");
    QTest::addColumn<QDateTime>("attesa");
    const QDate d(2005, 3, 15);
    QTest::newRow("data sola") << u"2005-03-15"_s << QDateTime(d, QTime(0, 0), Qt::UTC);
    QTest::newRow("data e ora") << u"2005-03-15 13:45:07"_s << QDateTime(d, QTime(13, 45, 7), Qt::UTC);
    QTest::newRow("separatore T") << u"2005-03-15T13:45:07"_s << QDateTime(d, QTime(13, 45, 7), Qt::UTC);
    QTest::newRow("senza secondi") << u"2005-03-15 13:45"_s << QDateTime(d, QTime(13, 45), Qt::UTC);
    QTest::newRow("millisecondi") << u"2005-03-15 13:45:07.25"_s << QDateTime(d, QTime(13, 45, 7, 250), Qt::UTC);
    QTest::newRow("data zero") << u"1899-12-30 00:00:00"_s << DataZero();
    QTest::newRow("29 febbraio bisestile")
        << u"2004-02-29 23:59:59"_s << QDateTime(QDate(2004, 2, 29), QTime(23, 59, 59), Qt::UTC);
    // Ora legale: 2005-03-27 02:30 does not exist in Rome, but a stored date is not a local time.
    QTest::newRow("ora inesistente a Roma")
        << u"2005-03-27 02:30:00"_s << QDateTime(QDate(2005, 3, 27), QTime(2, 30), Qt::UTC);
    QTest::newRow("vuoto") << QString() << QDateTime();
    QTest::newRow("giorno inesistente") << u"2005-02-29"_s << QDateTime();
    QTest::newRow("mese a una cifra") << u"2005-3-15"_s << QDateTime();
    QTest::newRow("formato italiano") << u"15/03/2005"_s << QDateTime();
    QTest::newRow("ora 24") << u"2005-03-15 24:00:00"_s << QDateTime();
    QTest::newRow("testo dopo") << u"2005-03-15 13:45:07x"_s << QDateTime();
    QTest::newRow("blank finale") << u"2005-03-15 "_s << QDateTime();
    QTest::newRow("lettere") << u"abcd-ef-gh"_s << QDateTime();
    QTest::newRow("cifre arabe") << u"٢٠٠٥-03-15"_s << QDateTime();
}

void TestStoreSchema::leggiData()
{
    QFETCH(QString, testo);
    QFETCH(QDateTime, attesa);
    const QDateTime letta = LeggiData(testo);
    QCOMPARE(letta.isValid(), attesa.isValid());
    if (attesa.isValid()) {
        QCOMPARE(letta, attesa);
        QCOMPARE(letta.timeSpec(), Qt::UTC);
    }
}

void TestStoreSchema::testoData_data()
{
    QTest::addColumn<QDateTime>("data");
    QTest::addColumn<QString>("atteso");
    QTest::newRow("ora locale presa com'è")
        << QDateTime(QDate(2005, 3, 15), QTime(13, 45, 7, 999), Qt::LocalTime) << u"2005-03-15 13:45:07"_s;
    QTest::newRow("data zero") << DataZero() << u"1899-12-30 00:00:00"_s;
    QTest::newRow("anno 1") << QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC) << u"0001-01-01 00:00:00"_s;
    QTest::newRow("non valida") << QDateTime() << QString();
    QTest::newRow("anno 10000") << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC) << QString();
}

void TestStoreSchema::testoData()
{
    QFETCH(QDateTime, data);
    QFETCH(QString, atteso);
    QCOMPARE(TestoData(data), atteso);
    QCOMPARE(TestoData(data).isNull(), atteso.isNull());
}

void TestStoreSchema::valoriTipizzati()
{
    DatabaseProva db;
    const QDateTime data(QDate(2005, 3, 15), QTime(13, 45, 7), Qt::LocalTime);
    {
        Connessione c(db.percorso);
        modDataBase::AggiungiRecord(c, u"a@b.it"_s, u"b.it"_s, data, true);
    }
    // The shell sees plain ISO text.
    QCOMPARE(db.sql(u"SELECT data FROM UTENTI"_s).first().first(), QVariant(u"2005-03-15 13:45:07"_s));
    // Text that is not a date, written by another program, comes back as it is.
    db.sql(u"INSERT INTO UTENTI (email, dominio, data, abilitato) VALUES ('c@d.it', 'd.it', 'ieri', NULL)"_s);

    Connessione c(db.percorso);
    Istruzione i = c.prepara("SELECT IdRec, email, data, abilitato, data || '' FROM UTENTI ORDER BY IdRec");
    QVERIFY(i.passo());
    QCOMPARE(i.valore(0).typeId(), QMetaType::LongLong);
    QCOMPARE(i.valore(1), QVariant(u"a@b.it"_s));
    QCOMPARE(i.valore(2).typeId(), QMetaType::QDateTime);
    QCOMPARE(i.valore(2).toDateTime().date(), data.date());
    QCOMPARE(i.valore(2).toDateTime().time(), data.time());
    QCOMPARE(i.valore(3), QVariant(1LL));
    // An expression has no declared type: its text is not taken for a date.
    QCOMPARE(i.valore(4), QVariant(u"2005-03-15 13:45:07"_s));
    QVERIFY(i.passo());
    QCOMPARE(i.valore(2), QVariant(u"ieri"_s));
    QVERIFY(i.valore(3).isNull());
    QVERIFY(!i.passo());
}

void TestStoreSchema::modiCartellaDati_data()
{
    QTest::addColumn<bool>("esistente");
    QTest::newRow("cartella nuova") << false;
    // As an older version left it under the usual umask: everything readable by every account.
    QTest::newRow("cartella esistente") << true;
}

void TestStoreSchema::modiCartellaDati()
{
    QFETCH(bool, esistente);
    const mode_t umaskPrima = ::umask(022);
    QTemporaryDir radice;
    QVERIFY(radice.isValid());
    const QString cartella = radice.filePath(u"lista"_s);
    const QString database = modDataBase::PercorsoDatabase(cartella);
    const QStringList vecchi = {database, database + u"-journal"_s, database + u".lock"_s, database + u".invii"_s,
                                ModLog(cartella).FileLog()};
    if (esistente) {
        QVERIFY(QDir().mkpath(cartella));
        QCOMPARE(::chmod(QFile::encodeName(cartella).constData(), 0755), 0);
        modDataBase::CreaDatabase(database);
        for (const QString& f : vecchi) {
            QFile file(f);
            QVERIFY(file.open(QIODevice::Append));
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        }
    }

    QCOMPARE(modDataBase::PreparaDati(cartella), database);
    QCOMPARE(modo(cartella), 0700u);
    QCOMPARE(modo(database), 0600u);
    if (esistente) {
        for (const QString& f : vecchi)
            QVERIFY2(modo(f) == 0600u, qPrintable(f));
    }

    // What the work makes in the folder: the lock files, the log, the journal, the compaction's copy.
    UsoCartella uso(database);
    QCOMPARE(modo(database + u".lock"_s), 0600u);
    {
        BloccoInvio blocco(database, 1);
        QCOMPARE(modo(database + u".invii"_s), 0600u);
    }
    ModLog(cartella).AggiungiLog(u"BCC:"_s);
    QCOMPARE(modo(ModLog(cartella).FileLog()), 0600u);
    {
        Connessione connessione(database);
        Transazione transazione(connessione);
        connessione.esegui("INSERT INTO UTENTI (email, dominio, data) VALUES ('a@b.it', 'b.it', '2005-01-01')");
        QVERIFY(QFileInfo::exists(database + u"-journal"_s));
        QCOMPARE(modo(database + u"-journal"_s), 0600u);
        transazione.conferma();
    }
    InterazioneScriptata interazione;
    modDataBase::CompattaDatabase(database, interazione);
    QCOMPARE(interazione.ultima().testo, u"Compattazione effettuata con successo."_s);
    QCOMPARE(modo(database), 0600u);
    QCOMPARE(DatabaseProva::Sql(database, u"SELECT email FROM UTENTI"_s), QList<QVariantList>{{u"a@b.it"_s}});

    // The report of the lines an import leaves out is private in the data folder, ordinary elsewhere.
    const QString elenco = radice.filePath(u"elenco.txt"_s);
    DatabaseProva::Scrivi(elenco, "senza tabulazione\r\nb@c.it\t\r\n"_ba);
    CalcolaAnteprima(database, elenco, {}, QDir(cartella).filePath(u"scartate.txt"_s));
    CalcolaAnteprima(database, elenco, {}, radice.filePath(u"scartate.txt"_s));
    QCOMPARE(modo(QDir(cartella).filePath(u"scartate.txt"_s)), 0600u);
    QCOMPARE(modo(radice.filePath(u"scartate.txt"_s)), 0644u);
    ::umask(umaskPrima);
}

QTEST_GUILESS_MAIN(TestStoreSchema)
#include "test_store_schema.moc"
