#include "store/invii/rapportoinvii.h"

#include "databaseprova.h"

#include "store/moddatabase.h"

#include <QTest>

using namespace Qt::StringLiterals;
using RegistroInvii::Esito;
using RegistroInvii::RigaRecapito;

// What the delivery record's reports make of a send's refused recipients, and the batch that disables
// the addresses that do not exist.
class TestRapportoInvii : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void indirizzoInesistente_data();
    void indirizzoInesistente();
    void csvDeiRifiutati();
    void disabilitaIndirizzi();
};

void TestRapportoInvii::indirizzoInesistente_data()
{
    QTest::addColumn<int>("esito");
    QTest::addColumn<int>("codice");
    QTest::addColumn<QString>("risposta");
    QTest::addColumn<bool>("inesistente");
    const int per = int(Esito::Rifiutato);
    const int temp = int(Esito::RifiutatoTemporaneamente);
    QTest::newRow("casella inesistente") << per << 550 << u"5.1.1 <b@x.it>: Recipient address rejected"_s << true;
    QTest::newRow("dominio inesistente") << per << 550 << u"Host or domain name not found 5.1.2."_s << true;
    QTest::newRow("codice a tre cifre") << per << 553 << u"5.1.10 Recipient not found"_s << true;
    QTest::newRow("rifiuto per politica") << per << 554 << u"5.7.1 Relay access denied"_s << false;
    QTest::newRow("senza stato esteso") << per << 550 << u"User unknown"_s << false;
    QTest::newRow("numero più lungo") << per << 550 << u"build 15.1.10 says no"_s << false;
    QTest::newRow("quattro parti") << per << 550 << u"version 5.1.1.2"_s << false;
    QTest::newRow("temporaneo") << temp << 450 << u"4.1.1 mailbox busy"_s << false;
    QTest::newRow("temporaneo con 5.1.1") << temp << 451 << u"5.1.1 odd server"_s << false;
    QTest::newRow("codice del motore") << per << 0 << u"5.1.1"_s << false;
}

void TestRapportoInvii::indirizzoInesistente()
{
    QFETCH(int, esito);
    QFETCH(int, codice);
    QFETCH(QString, risposta);
    QFETCH(bool, inesistente);
    const RigaRecapito r{1, u"b@x.it"_s, Esito(esito), codice, risposta, {}};
    QCOMPARE(RegistroInvii::IndirizzoInesistente(r), inesistente);
}

void TestRapportoInvii::csvDeiRifiutati()
{
    const QDateTime ora(QDate(2026, 3, 4), QTime(5, 6, 7));
    const std::vector<RigaRecapito> righe{
        {2, u"b@x.it"_s, Esito::Rifiutato, 550, u"5.1.1 no, \"b\" is unknown"_s, ora},
        {4, u"d@x.it"_s, Esito::RifiutatoTemporaneamente, 451, u"riga uno\nriga due"_s, ora},
        {7, u"e@x.it"_s, Esito::Rifiutato, 550, u"5.1.1 plain"_s, ora}};
    QCOMPARE(RegistroInvii::CsvRifiutati(righe),
             "Indirizzo,Esito,Codice,Risposta del server,Ora\n"
             "b@x.it,rifiutato,550,\"5.1.1 no, \"\"b\"\" is unknown\",04/03/2026 05:06:07\n"
             "d@x.it,rifiutato temporaneamente,451,\"riga uno\nriga due\",04/03/2026 05:06:07\n"
             "e@x.it,rifiutato,550,5.1.1 plain,04/03/2026 05:06:07\n"_ba);
    // The same address twice is disabled once; the temporary refusal is not proof.
    QCOMPARE(RegistroInvii::IndirizziInesistenti(righe), QStringList({u"b@x.it"_s, u"e@x.it"_s}));
    QCOMPARE(RegistroInvii::FiltraIndirizzo(righe, u"D@X"_s).size(), size_t(1));
}

void TestRapportoInvii::disabilitaIndirizzi()
{
    DatabaseProva db;
    db.aggiungi({{u"B@x.it"_s}, {u"b@x.it"_s}, {u"c@x.it"_s, {}, 0}, {u"d@x.it"_s}, {u"e@x.it"_s, {}, 2}});
    // Both rows of b (the address ignores case), nothing for c already off nor for an address not held.
    QCOMPARE(modDataBase::DisabilitaIndirizzi(db.percorso, {u"b@X.it"_s, u"c@x.it"_s, u"z@x.it"_s, u"e@x.it"_s},
                                              Consensi::AMano()),
             1);
    QCOMPARE(db.sql(u"SELECT email, abilitato FROM UTENTI ORDER BY IdRec"_s),
             QList<QVariantList>(
                 {{u"B@x.it"_s, 0}, {u"b@x.it"_s, 0}, {u"c@x.it"_s, 0}, {u"d@x.it"_s, 1}, {u"e@x.it"_s, 2}}));
}

QTEST_GUILESS_MAIN(TestRapportoInvii)
#include "test_store_rapportoinvii.moc"
