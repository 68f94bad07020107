/*
 * Exercises the subscriber operations of modDataBase, the import, the change watcher and the
 * consent record on a real SQLite file made anew for each test. A test usually lays down rows with
 * aggiungi, which writes by plain SQL and can set any flag, then calls an operation and compares
 * the table through righe or a direct query. IdRec starts at 1 in the new file, so the expected
 * numbers follow the order of the inserts. Tests with a _data twin run once per row of it.
 */
#include "databaseprova.h"
#include "interazionescriptata.h"

#include "importazione/importa.h"
#include "store/connessione.h"
#include "store/consensi.h"
#include "store/manutenzione.h"
#include "store/messaggi.h"
#include "store/moddatabase.h"
#include "store/osservatoreiscritti.h"
#include "util/errore.h"

#include <QTest>

#include <QFileInfo>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace modDataBase;

namespace {

const QDateTime Ieri(QDate(2005, 3, 15), QTime(10, 0), Qt::UTC);
const QDateTime Oggi(QDate(2024, 5, 6), QTime(0, 0), Qt::UTC);

} // namespace

// The operations on the subscriber table, on a real database file.
class TestStoreIscritti : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls these two by name around every test and every data row, so no row sees what
    // another left in the file.
    void init();
    void cleanup();

    void tabellaVuota();
    void elenchiOrdinatiSenzaBadareAlleMaiuscole();
    void estraiSingolaTrovaDisabilitato();
    void inserisciAggiornaSenzaCambiareIlTesto();
    void inserisciNuovo();
    void indirizziParticolari_data();
    void indirizziParticolari();
    void indirizzoTroppoLungo();
    void nomi_data();
    void nomi();
    void nomeNullLasciaQuelloRegistrato();
    void nomeNonAccettabile_data();
    void nomeNonAccettabile();
    void testoCheSembraSqlNonCambiaNulla();
    void abilitaDisabilita_data();
    void abilitaDisabilita();
    void senzaRigaNessunRecordCorrente_data();
    void senzaRigaNessunRecordCorrente();
    void idDaEmailMancante();
    void modificaEmail_data();
    void modificaEmail();
    void indirizzoDoppioAgisceSullaPrimaRiga();
    void cancellaEmailMancanteSilenziosa();
    void cancellaTutte();
    void aiutantiRipetutiSullaStessaConnessione();
    void ogniScritturaContaUnaModifica_data();
    void ogniScritturaContaUnaModifica();
    void osservatoreVedeSoloGliIscrittiAltrui();
    void ogniScritturaRegistraLaCausa_data();
    void ogniScritturaRegistraLaCausa();
    void registroDiUnImportazione_data();
    void registroDiUnImportazione();
    void indirizzoDimenticatoRifiutato();

private:
    // A row written as another program could have left it (any flag, null included); returns its IdRec.
    qlonglong aggiungi(const QString& email, const QVariant& abilitato = 1LL);
    QList<QVariantList> righe() const;

    std::unique_ptr<DatabaseProva> m_db;
};

void TestStoreIscritti::init()
{
    m_db = std::make_unique<DatabaseProva>();
}

void TestStoreIscritti::cleanup()
{
    m_db.reset();
}

// Inserts without going through the store's functions, so a test can start from a flag such as 2,
// -1 or null and from two rows with the same address. The date is the same for every row, Ieri,
// which makes a later change of it visible.
qlonglong TestStoreIscritti::aggiungi(const QString& email, const QVariant& abilitato)
{
    Connessione c(m_db->percorso);
    Istruzione i = c.prepara("INSERT INTO UTENTI (email, dominio, data, abilitato) VALUES (?1, ?2, ?3, ?4)");
    i.lega(1, email).lega(2, email.section(u'@', 1)).lega(3, Ieri);
    // A null QVariant would read as 0 through toLongLong, so it needs a bind of its own.
    if (abilitato.isNull())
        i.legaNull(4);
    else
        i.lega(4, qint64(abilitato.toLongLong()));
    i.passo();
    return c.ultimoId();
}

// Plain SQL hands the date back as stored, as text like 2005-03-15 10:00:00, whereas the store's
// grids give a QDateTime. The order by IdRec lets a test use position 0 for the first row it
// inserted.
QList<QVariantList> TestStoreIscritti::righe() const
{
    return m_db->sql(u"SELECT IdRec, email, dominio, data, abilitato FROM UTENTI ORDER BY IdRec"_s);
}

void TestStoreIscritti::tabellaVuota()
{
    // No rows means an empty optional, not a grid with no rows, so callers must test it before
    // they use it.
    QVERIFY(!ElencoEmail(m_db->percorso).has_value());
    QVERIFY(!EstraiEmailAbilitate(m_db->percorso).has_value());
    QVERIFY(!EstraiEmailSingola(m_db->percorso, u"a@b.it"_s).has_value());
    QCOMPARE(CancellaTutteLeEmail(m_db->percorso), 0);
}

void TestStoreIscritti::elenchiOrdinatiSenzaBadareAlleMaiuscole()
{
    // IdRec runs from 1 for zeta to 7 for zz. Compared byte by byte the capitals would come first,
    // Aaa, Beta, GAMMA, ahead of alfa; with case ignored the order is 6, 3, 2, 5, 4, 1, 7.
    aggiungi(u"zeta@b.it"_s);
    aggiungi(u"Beta@b.it"_s, 0LL);
    aggiungi(u"alfa@b.it"_s);
    aggiungi(u"GAMMA@b.it"_s);
    aggiungi(u"beta@B.IT"_s); // the same address as row 2: IdRec decides between them
    aggiungi(u"Aaa@b.it"_s, 0LL);
    aggiungi(u"zz@b.it"_s, 0LL);

    auto colonna = [](const RigheDati& griglia, int c) {
        QVariantList valori;
        for (int r = 0; r < griglia->righe(); ++r)
            valori << griglia->cella(c, r);
        return valori;
    };

    const RigheDati tutti = ElencoEmail(m_db->percorso);
    QVERIFY(tutti.has_value());
    QCOMPARE(tutti->colonne(), 6);
    QCOMPARE(tutti->righe(), 7);
    QCOMPARE(colonna(tutti, 1), QVariantList({u"Aaa@b.it"_s, u"alfa@b.it"_s, u"Beta@b.it"_s, u"beta@B.IT"_s,
                                              u"GAMMA@b.it"_s, u"zeta@b.it"_s, u"zz@b.it"_s}));
    QCOMPARE(colonna(tutti, 0), QVariantList({6LL, 3LL, 2LL, 5LL, 4LL, 1LL, 7LL}));
    QCOMPARE(colonna(tutti, 4), QVariantList({0LL, 1LL, 0LL, 1LL, 1LL, 1LL, 0LL}));
    // alfa: dominio and data with their types
    QCOMPARE(tutti->cella(2, 1), QVariant(u"b.it"_s));
    QCOMPARE(tutti->cella(3, 1).typeId(), QMetaType::QDateTime);
    QCOMPARE(tutti->cella(3, 1).toDateTime(), Ieri);

    const RigheDati abilitati = EstraiEmailAbilitate(m_db->percorso);
    QVERIFY(abilitati.has_value());
    QCOMPARE(abilitati->colonne(), 4);
    QCOMPARE(abilitati->righe(), 4);
    QCOMPARE(colonna(abilitati, 0), QVariantList({3LL, 5LL, 4LL, 1LL}));
    QCOMPARE(colonna(abilitati, 1), QVariantList({u"alfa@b.it"_s, u"beta@B.IT"_s, u"GAMMA@b.it"_s, u"zeta@b.it"_s}));
    QCOMPARE(colonna(abilitati, 3), QVariantList(4, QVariant(QDateTime(Ieri))));

    // Only a flag of exactly 1 is enabled.
    CancellaTutteLeEmail(m_db->percorso);
    // Both rows appear in the full list but neither among the enabled: 2 is not 1, and a
    // comparison with null is never true in SQL.
    aggiungi(u"due@b.it"_s, 2LL);
    aggiungi(u"null@b.it"_s, QVariant());
    QVERIFY(!EstraiEmailAbilitate(m_db->percorso).has_value());
    QCOMPARE(ElencoEmail(m_db->percorso)->righe(), 2);
}

void TestStoreIscritti::estraiSingolaTrovaDisabilitato()
{
    aggiungi(u"altro@b.it"_s);
    // The lookup finds a disabled row, whatever the case of the letters, and the cell returns the
    // address as stored and not as asked for.
    const qlonglong id = aggiungi(u"Spento@B.it"_s, 0LL);
    const RigheDati riga = EstraiEmailSingola(m_db->percorso, u"spento@b.IT"_s);
    QVERIFY(riga.has_value());
    QCOMPARE(riga->colonne(), 4);
    QCOMPARE(riga->righe(), 1);
    QCOMPARE(riga->cella(0, 0), QVariant(id));
    QCOMPARE(riga->cella(1, 0), QVariant(u"Spento@B.it"_s));
    // Lookups take the address exactly as passed: no trimming.
    QVERIFY(!EstraiEmailSingola(m_db->percorso, u" spento@b.it"_s).has_value());
}

void TestStoreIscritti::inserisciAggiornaSenzaCambiareIlTesto()
{
    const qlonglong id = aggiungi(u"a@b.it"_s, 0LL);
    InserisciEmail(m_db->percorso, u"A@B.IT"_s, u"B.IT"_s, Oggi, true, Consensi::AMano());
    QCOMPARE(righe(), QList<QVariantList>({{id, u"a@b.it"_s, u"B.IT"_s, u"2024-05-06 00:00:00"_s, 1LL}}));
    InserisciEmail(m_db->percorso, u"a@B.it"_s, u"x.it"_s, Ieri, false, Consensi::AMano());
    QCOMPARE(righe(), QList<QVariantList>({{id, u"a@b.it"_s, u"x.it"_s, u"2005-03-15 10:00:00"_s, 0LL}}));
}

void TestStoreIscritti::inserisciNuovo()
{
    aggiungi(u"a@b.it"_s);
    InserisciEmail(m_db->percorso, u"Nuovo@C.it"_s, u"C.it"_s, Oggi, false, Consensi::AMano());
    QCOMPARE(righe().last(), QVariantList({2LL, u"Nuovo@C.it"_s, u"C.it"_s, u"2024-05-06 00:00:00"_s, 0LL}));
}

// Texts that quoting, LIKE patterns or SQL comments would alter if the address were pasted into a
// statement or matched as a pattern. The last has 122 letters plus the 6 of '@b.it, exactly the
// 128 allowed.
void TestStoreIscritti::indirizziParticolari_data()
{
    QTest::addColumn<QString>("email");
    QTest::newRow("apostrofo") << u"o'brien@b.it"_s;
    QTest::newRow("due apostrofi") << u"a''b@b.it"_s;
    QTest::newRow("virgolette") << u"\"a\"@b.it"_s;
    QTest::newRow("backslash") << u"a\\b@b.it"_s;
    QTest::newRow("percento e trattino basso") << u"a%_b@b.it"_s;
    QTest::newRow("punto e virgola") << u"a;DROP TABLE UTENTI;@b.it"_s;
    QTest::newRow("commento") << u"a@b.it'--"_s;
    QTest::newRow("accenti") << u"perché@città.it"_s;
    QTest::newRow("128 caratteri") << QString(122, u'x') + u"'@b.it"_s;
}

// Takes one odd address through the whole life of a row: insert, lookup, toggle, update, change
// and delete. The neighbour, row 1, must come out as it went in, which a statement matching too
// much would break.
void TestStoreIscritti::indirizziParticolari()
{
    QFETCH(QString, email);
    aggiungi(u"vicino@b.it"_s);

    InserisciEmail(m_db->percorso, email, u"b.it"_s, Oggi, true, Consensi::AMano());
    const RigheDati riga = EstraiEmailSingola(m_db->percorso, email);
    QVERIFY(riga.has_value());
    QCOMPARE(riga->righe(), 1);
    QCOMPARE(riga->cella(1, 0).toString(), email);

    int id = 0;
    QVERIFY(IdDaEmail(m_db->percorso, email, id));
    QCOMPARE(id, 2);
    AbilitaDisabilita(m_db->percorso, email, Consensi::AMano());
    QCOMPARE(righe().at(1).at(4), QVariant(0LL));
    InserisciEmail(m_db->percorso, email, u"c.it"_s, Oggi, true, Consensi::AMano()); // found again: updated, not added
    QCOMPARE(righe().size(), 2);

    const QString nuovo = email.toUpper();
    ModificaEmail(m_db->percorso, id, nuovo, u"c.it"_s, Consensi::AMano());
    QCOMPARE(righe().at(1).at(1), QVariant(nuovo));
    CancellaEmail(m_db->percorso, nuovo, Consensi::AMano());
    QCOMPARE(righe(), QList<QVariantList>({{1LL, u"vicino@b.it"_s, u"b.it"_s, u"2005-03-15 10:00:00"_s, 1LL}}));
}

// The limit is a CHECK of the table, as SQLITE_CONSTRAINT_CHECK shows; the store turns it into a
// message that names the limit. 124 letters and the 5 of @b.it make 129, one too many.
void TestStoreIscritti::indirizzoTroppoLungo()
{
    const QString email = QString(124, u'x') + u"@b.it"_s; // 129
    try {
        InserisciEmail(m_db->percorso, email, u"b.it"_s, Oggi, true, Consensi::AMano());
        QFAIL("an address of 129 characters was stored");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), SQLITE_CONSTRAINT_CHECK);
        QVERIFY(e.descrizione().startsWith(u"Il valore supera la lunghezza massima consentita (128 caratteri)."_s));
    }
    QVERIFY(righe().isEmpty());
}

void TestStoreIscritti::testoCheSembraSqlNonCambiaNulla()
{
    aggiungi(u"a@b.it"_s);
    aggiungi(u"c@d.it"_s, 0LL);
    const auto prima = righe();
    // Between quotes in a statement this text would close the string and add a condition true for
    // every row, so a delete would empty the table. Bound as a value it is an address nobody has:
    // lookups find nothing, the delete is silent and the toggle throws for want of a row.
    const QString trucco = u"x' OR '1'='1"_s;

    QVERIFY(!EstraiEmailSingola(m_db->percorso, trucco).has_value());
    int id = 0;
    QVERIFY(!IdDaEmail(m_db->percorso, trucco, id));
    CancellaEmail(m_db->percorso, trucco, Consensi::AMano());
    QVERIFY_THROWS_EXCEPTION(Errore, AbilitaDisabilita(m_db->percorso, trucco, Consensi::AMano()));
    {
        Connessione c(m_db->percorso);
        QVERIFY(!EsisteEmail(c, trucco));
    }
    QCOMPARE(righe(), prima);
}

// Only 1 counts as enabled, so anything else, null included, turns into 1; a plain 1 - x would
// make -1 out of 2 and leave null as null.
void TestStoreIscritti::abilitaDisabilita_data()
{
    QTest::addColumn<QVariant>("prima");
    QTest::addColumn<qlonglong>("dopo");
    QTest::newRow("1 -> 0") << QVariant(1LL) << 0LL;
    QTest::newRow("0 -> 1") << QVariant(0LL) << 1LL;
    QTest::newRow("2 -> 1") << QVariant(2LL) << 1LL;
    QTest::newRow("-1 -> 1") << QVariant(-1LL) << 1LL;
    QTest::newRow("null -> 1") << QVariant() << 1LL;
}

void TestStoreIscritti::abilitaDisabilita()
{
    QFETCH(QVariant, prima);
    QFETCH(qlonglong, dopo);
    aggiungi(u"a@b.it"_s, prima);
    aggiungi(u"altro@b.it"_s, prima);
    AbilitaDisabilita(m_db->percorso, u"A@b.it"_s, Consensi::AMano());
    const auto r = righe();
    QCOMPARE(r.at(0).at(4), QVariant(dopo));
    QCOMPARE(r.at(1).at(4), prima);
    QCOMPARE(r.at(0).at(3), QVariant(u"2005-03-15 10:00:00"_s)); // nothing else changes
}

void TestStoreIscritti::senzaRigaNessunRecordCorrente_data()
{
    QTest::addColumn<QString>("operazione");
    QTest::newRow("AbilitaDisabilita") << u"AbilitaDisabilita"_s;
    QTest::newRow("AggiornaEmail") << u"AggiornaEmail"_s;
    QTest::newRow("ModificaEmail") << u"ModificaEmail"_s;
}

// These three need an existing row and throw when there is none, unlike CancellaEmail. The source
// is Nembrola and not SQLite because an update that matches no row is no error for SQLite: the
// store has to notice it.
void TestStoreIscritti::senzaRigaNessunRecordCorrente()
{
    QFETCH(QString, operazione);
    aggiungi(u"a@b.it"_s);
    const auto prima = righe();
    try {
        if (operazione == u"AbilitaDisabilita"_s) {
            AbilitaDisabilita(m_db->percorso, u"manca@b.it"_s, Consensi::AMano());
        } else if (operazione == u"AggiornaEmail"_s) {
            Connessione c(m_db->percorso);
            AggiornaEmail(c, u"manca@b.it"_s, u"b.it"_s, Oggi, false);
        } else {
            ModificaEmail(m_db->percorso, 99, u"nuovo@b.it"_s, u"b.it"_s, Consensi::AMano());
        }
        QFAIL("no error for a missing row");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), NumeroErrore::NessunRecordCorrente);
        QCOMPARE(e.descrizione(), u"Nessun record corrente."_s);
        QCOMPARE(e.sorgente(), u"Nembrola"_s);
    }
    QCOMPARE(righe(), prima);
}

void TestStoreIscritti::idDaEmailMancante()
{
    aggiungi(u"a@b.it"_s);
    // Starts from a value that is not an answer: on a miss the function writes -1 over it, so a
    // caller's earlier id does not survive.
    int id = 42;
    QVERIFY(!IdDaEmail(m_db->percorso, u"b@b.it"_s, id));
    QCOMPARE(id, -1);
    QVERIFY(IdDaEmail(m_db->percorso, u"A@B.IT"_s, id));
    QCOMPARE(id, 1);
}

void TestStoreIscritti::modificaEmail_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("nuovo");
    QTest::addColumn<bool>("riuscita");
    QTest::newRow("stesso indirizzo, stessa riga") << 1 << u"a@b.it"_s << true;
    QTest::newRow("stesso indirizzo in maiuscolo") << 1 << u"A@B.IT"_s << true;
    QTest::newRow("indirizzo libero") << 1 << u"nuovo@c.it"_s << true;
    QTest::newRow("indirizzo di un'altra riga") << 1 << u"c@d.it"_s << false;
    QTest::newRow("altra riga, altre maiuscole") << 1 << u"C@D.It"_s << false;
}

void TestStoreIscritti::modificaEmail()
{
    QFETCH(int, id);
    QFETCH(QString, nuovo);
    QFETCH(bool, riuscita);
    aggiungi(u"a@b.it"_s, 0LL);
    aggiungi(u"c@d.it"_s);
    // Snapshot of the rows before the call; it is altered only after a success, so on a refusal
    // the last comparison demands an unchanged table.
    auto attese = righe();
    try {
        ModificaEmail(m_db->percorso, id, nuovo, u"nuovo.dom"_s, Consensi::AMano());
        QVERIFY2(riuscita, "a second row got the same address");
        attese[0][1] = nuovo;
        attese[0][2] = u"nuovo.dom"_s; // data and abilitato stay
    } catch (const Errore& e) {
        QVERIFY(!riuscita);
        QCOMPARE(e.numero(), 4543);
        QCOMPARE(e.descrizione(), u"EMail già presente. Modifica non effettuata."_s);
        QCOMPARE(e.sorgente(), u"Nembrola"_s);
    }
    QCOMPARE(righe(), attese);
}

void TestStoreIscritti::indirizzoDoppioAgisceSullaPrimaRiga()
{
    // No uniqueness in the schema: another program may have left the same address twice.
    aggiungi(u"a@b.it"_s);
    aggiungi(u"A@B.IT"_s);
    int id = 0;
    QVERIFY(IdDaEmail(m_db->percorso, u"a@b.it"_s, id));
    QCOMPARE(id, 1);
    // This lookup returns both rows, while IdDaEmail, the toggle and the delete act on the lower
    // IdRec alone.
    QCOMPARE(EstraiEmailSingola(m_db->percorso, u"a@b.it"_s)->righe(), 2);
    AbilitaDisabilita(m_db->percorso, u"A@b.it"_s, Consensi::AMano());
    QCOMPARE(righe().at(0).at(4), QVariant(0LL));
    QCOMPARE(righe().at(1).at(4), QVariant(1LL));
    CancellaEmail(m_db->percorso, u"a@B.it"_s, Consensi::AMano());
    QCOMPARE(righe().size(), 1);
    QCOMPARE(righe().first().first(), QVariant(2LL));
}

void TestStoreIscritti::cancellaEmailMancanteSilenziosa()
{
    aggiungi(u"a@b.it"_s);
    const auto prima = righe();
    CancellaEmail(m_db->percorso, u"b@b.it"_s, Consensi::AMano());
    // A null address matches no row either; it does not mean all of them.
    CancellaEmail(m_db->percorso, QString(), Consensi::AMano());
    QCOMPARE(righe(), prima);
}

void TestStoreIscritti::cancellaTutte()
{
    aggiungi(u"a@b.it"_s);
    aggiungi(u"c@d.it"_s, 0LL);
    aggiungi(u"e@f.it"_s, QVariant());
    QCOMPARE(CancellaTutteLeEmail(m_db->percorso), 3);
    QVERIFY(righe().isEmpty());
    QCOMPARE(CancellaTutteLeEmail(m_db->percorso), 0);
    // Identifiers are never reused.
    InserisciEmail(m_db->percorso, u"g@h.it"_s, u"h.it"_s, Oggi, true, Consensi::AMano());
    // The three deleted rows had 1 to 3; SQLite would by default start an emptied table at 1
    // again.
    QCOMPARE(righe().first().first(), QVariant(4LL));
}

void TestStoreIscritti::aiutantiRipetutiSullaStessaConnessione()
{
    // The import runs the three helpers once per record on one connection.
    Connessione c(m_db->percorso);
    {
        Transazione t(c);
        // The first 1500 passes add distinct addresses with flag 1, the last 500 come back to
        // utente0 to utente499 and set it to 0: 1500 rows, of which 1000 enabled. EsisteEmail has
        // to see rows of the same open transaction for this to hold.
        for (int i = 0; i < 2000; ++i) {
            const QString email = u"utente"_s + QString::number(i % 1500) + u"@b.it"_s;
            if (EsisteEmail(c, email))
                AggiornaEmail(c, email, u"aggiornato"_s, Oggi, false);
            else
                AggiungiRecord(c, email, u"b.it"_s, Ieri, true);
        }
        t.conferma();
    }
    QCOMPARE(m_db->sql(u"SELECT count(*), sum(abilitato) FROM UTENTI"_s), QList<QVariantList>({{1500LL, 1000LL}}));
    // A statement still in use is not handed out twice.
    Istruzione esterna = c.preparaRiusata("SELECT email FROM UTENTI ORDER BY IdRec");
    QVERIFY(esterna.passo());
    // The outer statement stands on its first row while the inner takes two steps. Were they one
    // statement, the outer would also read utente1.
    Istruzione interna = c.preparaRiusata("SELECT email FROM UTENTI ORDER BY IdRec");
    QVERIFY(interna.passo());
    QVERIFY(interna.passo());
    QCOMPARE(interna.valore(0), QVariant(u"utente1@b.it"_s));
    QCOMPARE(esterna.valore(0), QVariant(u"utente0@b.it"_s));
}

void TestStoreIscritti::ogniScritturaContaUnaModifica_data()
{
    QTest::addColumn<std::function<void(const QString&)>>("scrittura");
    QTest::addColumn<bool>("conta");
    using Scrittura = std::function<void(const QString&)>;
    // Each lambda is wrapped in Scrittura because Qt Test checks a value's type against its
    // column, and a bare lambda has a type of its own.
    QTest::newRow("inserisci") << Scrittura([](const QString& p) {
        InserisciEmail(p, u"n@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano());
    }) << true;
    QTest::newRow("modifica") << Scrittura([](const QString& p) {
        ModificaEmail(p, 1, u"z@b.it"_s, u"b.it"_s, Consensi::AMano());
    }) << true;
    QTest::newRow("abilita/disabilita") << Scrittura([](const QString& p) {
        AbilitaDisabilita(p, u"a@b.it"_s, Consensi::AMano());
    }) << true;
    QTest::newRow("disabilita indirizzi")
        << Scrittura([](const QString& p) { DisabilitaIndirizzi(p, {u"a@b.it"_s}, Consensi::AMano()); }) << true;
    // The address is not in the list, so no row changes and the count must stay; the message below
    // writes to the same file but not to the subscribers.
    QTest::newRow("disabilita nessuno") << Scrittura([](const QString& p) {
        DisabilitaIndirizzi(p, {u"manca@b.it"_s}, Consensi::AMano());
    }) << false;
    QTest::newRow("cancella") << Scrittura([](const QString& p) { CancellaEmail(p, u"a@b.it"_s, Consensi::AMano()); })
                              << true;
    QTest::newRow("cancella tutte") << Scrittura([](const QString& p) { CancellaTutteLeEmail(p); }) << true;
    QTest::newRow("importa") << Scrittura([](const QString& p) {
        const QString file = QFileInfo(p).absolutePath() + u"/lista.txt"_s;
        DatabaseProva::Scrivi(file, "x@y.it\t01/01/2020\t\n");
        ImportaFile(p, file, OpzioniImportazione());
    }) << true;
    QTest::newRow("un messaggio") << Scrittura([](const QString& p) {
        int id = -1;
        SalvaNuovoMessaggio(p, u"Oggetto"_s, Oggi, u"Testo"_s, id);
    }) << false;
}

// Whatever changes the subscribers counts one change, in its own transaction; what does not, does not.
void TestStoreIscritti::ogniScritturaContaUnaModifica()
{
    QFETCH(std::function<void(const QString&)>, scrittura);
    QFETCH(bool, conta);
    aggiungi(u"a@b.it"_s);
    const auto modifiche = [this] {
        Connessione c(m_db->percorso);
        return ModificheIscritti(c);
    };
    // Taken after the setup row, so only the write under test enters the difference.
    const qint64 prima = modifiche();
    scrittura(m_db->percorso);
    QCOMPARE(modifiche() - prima, conta ? 1 : 0);
}

// A window's watcher: it sees what another connection did to the subscribers, not what it wrote elsewhere, nor
// the list it read itself; a compaction, which replaces the file, does not blind it.
void TestStoreIscritti::osservatoreVedeSoloGliIscrittiAltrui()
{
    aggiungi(u"a@b.it"_s);
    OsservatoreIscritti osservatore(m_db->percorso);
    // segnaLetti sets the point cambiati compares with; without a new call cambiati goes on
    // answering true, so a window must call it after each reading of the list.
    osservatore.segnaLetti();
    QVERIFY(!osservatore.cambiati());

    int id = -1;
    SalvaNuovoMessaggio(m_db->percorso, u"Oggetto"_s, Oggi, u"Testo"_s, id);
    QVERIFY(!osservatore.cambiati());

    InserisciEmail(m_db->percorso, u"n@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano());
    QVERIFY(osservatore.cambiati());
    QVERIFY(osservatore.cambiati()); // until the list is read again
    osservatore.segnaLetti();
    QVERIFY(!osservatore.cambiati());

    InterazioneScriptata interazione;
    // The compaction alone must not look like a change, and the toggle after it must still be
    // seen, so the watcher has to go on with the file that took its place.
    CompattaDatabase(m_db->percorso, interazione);
    QVERIFY(!osservatore.cambiati());
    AbilitaDisabilita(m_db->percorso, u"n@b.it"_s, Consensi::AMano());
    QVERIFY(osservatore.cambiati());
}

void TestStoreIscritti::nomi_data()
{
    QTest::addColumn<QString>("nome");
    QTest::newRow("accenti e apostrofo") << u"Élodie D'Angelo"_s;
    QTest::newRow("cinese") << u"张伟"_s;
    QTest::newRow("greco") << u"Σωκράτης Παπαδόπουλος"_s;
    QTest::newRow("arabo") << u"محمد"_s;
    QTest::newRow("fuori dal piano base") << u"Ana 🌻"_s;
    QTest::newRow("marcatura e SQL restano testo") << u"<b>Anna</b>'); DROP TABLE UTENTI;--"_s;
    // 127 letters plus one symbol that takes two UTF-16 units: 128 characters, though
    // QString::size() is 129. The store counts characters here, not units, so the name is
    // accepted.
    QTest::newRow("128 caratteri") << QString(127, u'é') + u"🌻"_s;
}

// A name of any script goes in and comes back as it was, from the grid and from the list's compact rows.
void TestStoreIscritti::nomi()
{
    QFETCH(QString, nome);
    aggiungi(u"prima@b.it"_s);
    InserisciEmail(m_db->percorso, u"anna@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano(), nome);
    const RigheDati tutti = ElencoEmail(m_db->percorso);
    QVERIFY(tutti);
    QCOMPARE(tutti->cella(ColonnaIscritti::Nome, 0).toString(), nome);
    QCOMPARE(tutti->cella(ColonnaIscritti::Nome, 1).toString(), QString());
    const RigheIscritti elenco = ElencoIscritti(m_db->percorso);
    QCOMPARE(QString::fromUtf8(elenco.nome(0)), nome);
    QVERIFY(elenco.nome(1).isEmpty());
    QCOMPARE(QString::fromUtf8(elenco.email(1)), u"prima@b.it"_s);
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM UTENTI"_s)[0][0].toInt(), 2);
}

// No name given (null) keeps the stored one on every write; an empty one removes it.
void TestStoreIscritti::nomeNullLasciaQuelloRegistrato()
{
    InserisciEmail(m_db->percorso, u"a@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano(), u"Anna"_s);
    // Finds the row in spite of the capital A and changes date and flag; the missing last argument
    // is a null name, so Anna stays.
    InserisciEmail(m_db->percorso, u"A@b.it"_s, u"b.it"_s, Ieri, false, Consensi::AMano());
    int id = -1;
    QVERIFY(IdDaEmail(m_db->percorso, u"a@b.it"_s, id));
    QCOMPARE(NomeIscritto(m_db->percorso, id), u"Anna"_s);
    ModificaEmail(m_db->percorso, id, u"nuovo@b.it"_s, u"b.it"_s, Consensi::AMano());
    QCOMPARE(NomeIscritto(m_db->percorso, id), u"Anna"_s);
    ModificaEmail(m_db->percorso, id, u"nuovo@b.it"_s, u"b.it"_s, Consensi::AMano(), u"Anna Maria"_s);
    QCOMPARE(NomeIscritto(m_db->percorso, id), u"Anna Maria"_s);
    InserisciEmail(m_db->percorso, u"nuovo@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano(), u""_s);
    QCOMPARE(m_db->sql(u"SELECT nome FROM UTENTI"_s), QList<QVariantList>({{u""_s}}));
    QCOMPARE(NomeIscritto(m_db->percorso, id + 1), QString());
}

void TestStoreIscritti::nomeNonAccettabile_data()
{
    QTest::addColumn<QString>("nome");
    QTest::newRow("129 caratteri") << QString(129, u'a');
    QTest::newRow("tabulazione") << u"Anna\tRossi"_s;
    QTest::newRow("a capo") << u"Anna\nRossi"_s;
    QTest::newRow("NUL") << u"Anna"_s + QChar(u'\0');
}

// What the check refuses; the store refuses a name too long by itself and writes nothing.
void TestStoreIscritti::nomeNonAccettabile()
{
    QFETCH(QString, nome);
    QVERIFY(!NomeAccettabile(nome));
    // Only the name of 129 letters is tried on the store. For the tab, the line break and the NUL
    // the test covers NomeAccettabile alone and says nothing of what an insert would do.
    if (nome.size() > LunghezzaMassimaNome) {
        QVERIFY_THROWS_EXCEPTION(
            Errore, InserisciEmail(m_db->percorso, u"a@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano(), nome));
        QCOMPARE(m_db->sql(u"SELECT count(*) FROM UTENTI"_s)[0][0].toInt(), 0);
    }
}

// The generated main and the moc code need only the class declaration, so they can come before the
// definitions of the remaining slots.
QTEST_GUILESS_MAIN(TestStoreIscritti)
#include "test_store_iscritti.moc"

void TestStoreIscritti::ogniScritturaRegistraLaCausa_data()
{
    // Each case gives a write and the lines it must add to CONSENSI. Read off the cases, azione is
    // 1 for a new address, 2 for enabled, 3 for disabled, 4 for deleted and 5 for a changed
    // address.
    QTest::addColumn<std::function<void(const QString&)>>("scrittura");
    QTest::addColumn<QList<QVariantList>>("righe"); // email, azione, causa of the lines added
    using Scrittura = std::function<void(const QString&)>;
    using Righe = QList<QVariantList>;
    QTest::newRow("nuovo a mano") << Scrittura([](const QString& p) {
        InserisciEmail(p, u"n@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano());
    }) << Righe{{u"n@b.it"_s, 1, u"a mano"_s}};
    QTest::newRow("riabilitato da riga di comando") << Scrittura([](const QString& p) {
        InserisciEmail(p, u"C@b.it"_s, u"b.it"_s, Oggi, true, Consensi::RigaDiComando());
    }) << Righe{{u"C@b.it"_s, 2, u"da riga di comando"_s}};
    QTest::newRow("già abilitato: nessuna riga")
        << Scrittura([](const QString& p) { InserisciEmail(p, u"a@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano()); })
        << Righe{};
    QTest::newRow("abilita/disabilita") << Scrittura([](const QString& p) {
        AbilitaDisabilita(p, u"a@b.it"_s, Consensi::AMano());
        AbilitaDisabilita(p, u"a@b.it"_s, Consensi::RigaDiComando());
    }) << Righe{{u"a@b.it"_s, 3, u"a mano"_s}, {u"a@b.it"_s, 2, u"da riga di comando"_s}};
    QTest::newRow("rifiutati all'invio") << Scrittura([](const QString& p) {
        DisabilitaIndirizzi(p, {u"a@b.it"_s, u"c@b.it"_s}, Consensi::RifiutoAllInvio());
    }) << Righe{{u"a@b.it"_s, 3, u"a mano, indirizzo rifiutato all'invio"_s}};
    QTest::newRow("cancella") << Scrittura([](const QString& p) { CancellaEmail(p, u"a@b.it"_s, Consensi::AMano()); })
                              << Righe{{u"a@b.it"_s, 4, u"a mano"_s}};
    // Emptying the list takes everyone's record along: no line is added.
    QTest::newRow("cancella tutte") << Scrittura([](const QString& p) { CancellaTutteLeEmail(p); }) << Righe{};
    // The record follows the new address and keeps its earlier lines.
    QTest::newRow("modifica") << Scrittura([](const QString& p) {
        ModificaEmail(p, 1, u"z@b.it"_s, u"b.it"_s, Consensi::AMano());
    }) << Righe{{u"z@b.it"_s, 5, u"a mano"_s}};
    // A row the import adds keeps its origin in the row itself; a change of a row already there is a line that
    // names the run and the line.
    QTest::newRow("importa") << Scrittura([](const QString& p) {
        const QString file = QFileInfo(p).absolutePath() + u"/lista.txt"_s;
        DatabaseProva::Scrivi(file, "x@y.it\t01/01/2020\t\nREMOVE a@b.it\t01/01/2020\t\nc@b.it\t01/01/2020\t\n");
        ImportaFile(p, file, OpzioniImportazione());
    }) << Righe{{u"a@b.it"_s, 3, QVariant()}, {u"c@b.it"_s, 2, QVariant()}};
}

// Each writer of the subscribers' flag leaves a line with its cause, for the address in the list's letter case.
void TestStoreIscritti::ogniScritturaRegistraLaCausa()
{
    QFETCH(std::function<void(const QString&)>, scrittura);
    // Hides the member function righe() for the rest of the test.
    QFETCH(QList<QVariantList>, righe);
    aggiungi(u"a@b.it"_s);
    aggiungi(u"c@b.it"_s, 0LL);
    const QString prima = u"SELECT count(*) FROM CONSENSI"_s;
    // The count stands in for the last IdRec, which holds as long as the lines are numbered from 1
    // and none was deleted before this point. Lines above it come from the write under test.
    const int giaPresenti = m_db->sql(prima)[0][0].toInt();
    scrittura(m_db->percorso);
    QCOMPARE(m_db->sql(u"SELECT email, azione, causa FROM CONSENSI WHERE IdRec > "_s + QString::number(giaPresenti) +
                       u" ORDER BY IdRec"_s),
             righe);
}

// A forgotten address is refused by the add and left out by the import, which writes the rest.
void TestStoreIscritti::indirizzoDimenticatoRifiutato()
{
    {
        Connessione c(m_db->percorso);
        Consensi::Dimentica(c, u"Anna@B.it"_s);
        // Fixes the date, so that the message can be compared with 02/03/2026; no WHERE is needed
        // with a single entry in the table.
        c.esegui("UPDATE DIMENTICATI SET data = '2026-03-02 10:00:00'");
    }
    try {
        InserisciEmail(m_db->percorso, u"anna@b.it"_s, u"b.it"_s, Oggi, true, Consensi::AMano());
        QFAIL("a forgotten address was added");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), NumeroErrore::IndirizzoDimenticato);
        QVERIFY2(e.descrizione().contains(u"cancellato su richiesta il 02/03/2026"_s), qPrintable(e.descrizione()));
    }
    const QString file = QFileInfo(m_db->percorso).absolutePath() + u"/lista.txt"_s;
    // Another address of the same domain goes in.
    DatabaseProva::Scrivi(file, "x@y.it\t01/01/2020\t\nANNA@b.it\t01/01/2020\t\nbruno@B.IT\t01/01/2020\t\n");
    ImportaFile(m_db->percorso, file, OpzioniImportazione());
    QCOMPARE(m_db->sql(u"SELECT email FROM UTENTI ORDER BY IdRec"_s),
             (QList<QVariantList>{{u"x@y.it"_s}, {u"bruno@b.it"_s}}));
    QVERIFY(RegistroConsensi(m_db->percorso, u"anna@b.it"_s).empty());
}

void TestStoreIscritti::registroDiUnImportazione_data()
{
    QTest::addColumn<bool>("listaVuota");
    QTest::newRow("lista vuota, scritte a blocchi") << true;
    QTest::newRow("lista piena, riga per riga") << false;
}

// The record of an imported row reads "importato da FILE il GG/MM/AAAA, riga N" from one row for the run, a row
// added disabled says so too, and the lines follow the person through a change of address and stay when the row is
// deleted, one by one or all together.
void TestStoreIscritti::registroDiUnImportazione()
{
    QFETCH(bool, listaVuota);
    if (!listaVuota)
        aggiungi(u"altro@b.it"_s);
    const QString file = QFileInfo(m_db->percorso).absolutePath() + u"/lista.txt"_s;
    DatabaseProva::Scrivi(file, "x@y.it\t01/01/2020\t\nd@y.it\t01/01/2020\t\nREMOVE D@y.it\t01/01/2020\t\n"
                                "e@y.it\t01/01/2020\t\n");
    ImportaFile(m_db->percorso, file, OpzioniImportazione());
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM IMPORTAZIONI"_s)[0][0].toInt(), 1);
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM CONSENSI"_s)[0][0].toInt(), listaVuota ? 0 : 1);

    // Reduces the record to pairs of action and text, oldest first, so that a whole history is
    // compared at once.
    const auto registro = [&](const QString& email) {
        QList<std::pair<int, QString>> righe;
        for (const Consensi::Voce& v : RegistroConsensi(m_db->percorso, email))
            righe.append({int(v.azione), v.causa.descrizione});
        return righe;
    };
    const QString da = u"importato da lista.txt il "_s + QDateTime::currentDateTimeUtc().toString(u"dd/MM/yyyy"_s);
    using Righe = QList<std::pair<int, QString>>;
    QCOMPARE(registro(u"X@Y.IT"_s), (Righe{{1, da + u", riga 1"_s}}));
    // Into an empty list the address is written once with its last line's flag; into a full one the second line
    // disables the row the first added.
    QCOMPARE(registro(u"d@y.it"_s),
             (Righe{{1, da + u", riga 2"_s}, {3, da + (listaVuota ? u", riga 2"_s : u", riga 3"_s)}}));

    int id = 0;
    QVERIFY(IdDaEmail(m_db->percorso, u"x@y.it"_s, id));
    ModificaEmail(m_db->percorso, id, u"z@y.it"_s, u"y.it"_s, Consensi::AMano());
    // The record moves and is not copied: the old address has none, the new one has the import
    // followed by the change.
    QVERIFY(registro(u"x@y.it"_s).isEmpty());
    QCOMPARE(registro(u"z@y.it"_s), (Righe{{1, da + u", riga 1"_s}, {5, u"a mano"_s}}));

    CancellaEmail(m_db->percorso, u"z@y.it"_s, Consensi::AMano());
    CancellaTutteLeEmail(m_db->percorso);
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM UTENTI"_s)[0][0].toInt(), 0);
    // A subscriber deleted alone keeps a record that says so; emptying the list takes the others' along.
    QCOMPARE(registro(u"z@y.it"_s), (Righe{{1, da + u", riga 1"_s}, {5, u"a mano"_s}, {4, u"a mano"_s}}));
    QVERIFY(registro(u"d@y.it"_s).isEmpty());
    QVERIFY(registro(u"e@y.it"_s).isEmpty());
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM CONSENSI WHERE email <> 'z@y.it'"_s)[0][0].toInt(), 0);
}
