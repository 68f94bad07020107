#include "messages/frmesitoinvii.h"

#include "databaseprova.h"
#include "interazionescriptata.h"

#include "store/invii/registro.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace RegistroInvii;

// The "Esito invii" window on the offscreen platform, over a delivery record written by the record's
// own functions in a real database.
class TestEsitoInvii : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void conteggiDegliInvii();
    void aspettoDelleTabelle();
    void filtroEdEsportazione();
    void disabilitaInesistenti();
    void reinvioAiNonServiti();

private:
    void apri(std::optional<int> idMessaggio = std::nullopt);
    QStringList righe(const char* tabella, int colonne) const;
    void selezionaInvio(int riga);
    template <typename T> T* figlio(const char* nome) const
    {
        return m_finestra->findChild<T*>(QString::fromLatin1(nome));
    }

    std::unique_ptr<DatabaseProva> m_db;
    std::unique_ptr<InterazioneScriptata> m_interazione;
    std::unique_ptr<FrmEsitoInvii> m_finestra;
};

namespace {

QDateTime alle(int ora)
{
    return QDateTime(QDate(2026, 5, 10), QTime(ora, 0));
}

EsitoRecapito esito(qint64 posizione, Esito e, int codice, const QString& risposta, int ora)
{
    return {posizione, e, codice, risposta, alle(ora)};
}

} // namespace

// Message 1 sent twice: first to everyone, then a send stopped with a recipient of each kind. Message 2's
// send was cut while its first group was with the server.
void TestEsitoInvii::init()
{
    m_db = std::make_unique<DatabaseProva>();
    m_db->sql(u"INSERT INTO MAIL (oggetto, data, corpo, inviato) VALUES ('Notizie di maggio', '2026-05-01 00:00:00',"
              " 'c', 1), ('Avviso ai soci: l''assemblea di primavera si terrà sabato in sala consiliare',"
              " '2026-05-02 00:00:00', 'c', 0)"_s);
    m_db->aggiungi({{u"a@x.it"_s}, {u"b@x.it"_s}, {u"c@y.it"_s}, {u"d@y.it"_s}, {u"e@z.it"_s}});
    const QString& p = m_db->percorso;
    Connessione registro(p);

    const qint64 primo = NuovoInvio(p, 1, alle(8), 10);
    SegnaGruppo(registro, primo, {}, {}, {1, 2, 3, 4, 5}, 1, alle(8));
    Chiudi(registro, primo, Stato::Completato, alle(8),
           {esito(1, Esito::Accettato, 250, {}, 8), esito(2, Esito::Accettato, 250, {}, 8),
            esito(3, Esito::Accettato, 250, {}, 8), esito(4, Esito::Accettato, 250, {}, 8),
            esito(5, Esito::Accettato, 250, {}, 8)});

    const qint64 secondo = NuovoInvio(p, 1, alle(9), 10);
    SegnaGruppo(registro, secondo, {}, {}, {1, 2, 3, 4}, 1, alle(9));
    Chiudi(registro, secondo, Stato::Fermato, alle(9),
           {esito(1, Esito::Accettato, 250, {}, 9),
            esito(2, Esito::Rifiutato, 550, u"5.1.1 <b@x.it>: Recipient address rejected: User unknown"_s, 9),
            esito(3, Esito::Rifiutato, 554, u"5.7.1 Relay access denied"_s, 9),
            esito(4, Esito::RifiutatoTemporaneamente, 451, u"4.3.0 Try again later"_s, 9)});

    const qint64 terzo = NuovoInvio(p, 2, alle(10), 10);
    SegnaGruppo(registro, terzo, {}, {}, {1, 2}, 1, alle(10));

    m_interazione = std::make_unique<InterazioneScriptata>();
}

void TestEsitoInvii::cleanup()
{
    m_finestra.reset();
    QCOMPARE(m_interazione->cursoriOccupati(), 0);
    m_interazione.reset();
    m_db.reset();
}

void TestEsitoInvii::apri(std::optional<int> idMessaggio)
{
    m_finestra = std::make_unique<FrmEsitoInvii>(*m_interazione, m_db->percorso, idMessaggio);
    m_finestra->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_finestra.get()));
}

QStringList TestEsitoInvii::righe(const char* tabella, int colonne) const
{
    auto* t = figlio<QTableWidget>(tabella);
    QStringList testo;
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList celle;
        for (int c = 0; c < colonne; ++c)
            celle << t->item(r, c)->text();
        testo << celle.join(u'|');
    }
    return testo;
}

void TestEsitoInvii::selezionaInvio(int riga)
{
    figlio<QTableWidget>("tblInvii")->selectRow(riga);
}

void TestEsitoInvii::conteggiDegliInvii()
{
    apri();
    // Date, subject, served, refused, refused for now, not sent, uncertain, state; newest first.
    QCOMPARE(righe("tblInvii", 8),
             QStringList({u"10/05/2026 10:00:00|Avviso ai soci: l'assemblea di primavera si terrà sabato in "
                          u"sala consiliare|0|0|0|3|2|in corso"_s,
                          u"10/05/2026 09:00:00|Notizie di maggio|1|2|1|1|0|fermato su errore"_s,
                          u"10/05/2026 08:00:00|Notizie di maggio|5|0|0|0|0|completato"_s}));
    // The interrupted send refused nobody; a message's own sends only, from the archive.
    QCOMPARE(figlio<QTableWidget>("tblRifiutati")->rowCount(), 0);
    apri(1);
    QCOMPARE(figlio<QTableWidget>("tblInvii")->rowCount(), 2);
    QCOMPARE(figlio<QTableWidget>("tblRifiutati")->rowCount(), 3);
}

// Numbers stand right-aligned in their columns; the headings of both tables look alike, a row selected or not. The
// sends' columns fit the window, the state last, without a horizontal scroll: also at 200 % on a screen of
// 1920 × 1200 (test_messages_frmesitoinvii_200).
void TestEsitoInvii::aspettoDelleTabelle()
{
    apri();
    selezionaInvio(1);
    auto* invii = figlio<QTableWidget>("tblInvii");
    auto* rifiutati = figlio<QTableWidget>("tblRifiutati");
    const auto allineamento = [](QTableWidget* t, int riga, int colonna) {
        return Qt::Alignment(t->item(riga, colonna)->textAlignment()) & Qt::AlignHorizontal_Mask;
    };
    for (int c = 0; c < invii->columnCount(); ++c) {
        const bool numero = c >= 2 && c <= 6; // served, refused, for now, not sent, uncertain
        QCOMPARE(allineamento(invii, 0, c), numero ? Qt::AlignRight : Qt::Alignment());
    }
    QCOMPARE(allineamento(rifiutati, 0, 2), Qt::AlignRight); // the server's code
    QCOMPARE(allineamento(rifiutati, 0, 0), Qt::Alignment());
    for (QTableWidget* t : {invii, rifiutati})
        QVERIFY(!t->horizontalHeader()->highlightSections());
    const int stato = invii->columnCount() - 1;
    QVERIFY(invii->columnViewportPosition(stato) + invii->columnWidth(stato) <= invii->viewport()->width());
    QVERIFY(invii->columnWidth(stato) >= invii->horizontalHeader()->sectionSizeHint(stato));
    QVERIFY(!invii->horizontalScrollBar()->isVisible());
    // The window fits a screen smaller than its usual size, buttons and all.
    const QSize schermo = m_finestra->screen()->availableGeometry().size();
    QVERIFY(m_finestra->width() <= schermo.width() && m_finestra->height() <= schermo.height());
}

void TestEsitoInvii::filtroEdEsportazione()
{
    apri();
    selezionaInvio(1);
    QCOMPARE(righe("tblRifiutati", 3), QStringList({u"b@x.it|rifiutato|550"_s, u"c@y.it|rifiutato|554"_s,
                                                    u"d@y.it|rifiutato temporaneamente|451"_s}));
    QTest::keyClicks(figlio<QLineEdit>("txtCerca"), u"Y.IT"_s);
    QCOMPARE(righe("tblRifiutati", 1), QStringList({u"c@y.it"_s, u"d@y.it"_s}));

    // What is shown is what is exported.
    const QString file = m_db->file(u"rifiutati.csv"_s);
    m_interazione->rispondiFile(file);
    QTest::mouseClick(figlio<QPushButton>("cmdEsporta"), Qt::LeftButton);
    QCOMPARE(m_interazione->ultima().titolo, u"Esporta CSV..."_s);
    QCOMPARE(DatabaseProva::Contenuto(file), "Indirizzo,Esito,Codice,Risposta del server,Ora\n"
                                             "c@y.it,rifiutato,554,5.7.1 Relay access denied,10/05/2026 09:00:00\n"
                                             "d@y.it,rifiutato temporaneamente,451,4.3.0 Try again later,"
                                             "10/05/2026 09:00:00\n"_ba);

    // A file that cannot be written is said so, and the window goes on.
    m_interazione->rispondiFile(m_db->file(u"manca/rifiutati.csv"_s));
    QTest::mouseClick(figlio<QPushButton>("cmdEsporta"), Qt::LeftButton);
    QCOMPARE(m_interazione->ultima().titolo, u"Errore: 75"_s);

    figlio<QLineEdit>("txtCerca")->clear();
    QCOMPARE(figlio<QTableWidget>("tblRifiutati")->rowCount(), 3);
}

void TestEsitoInvii::disabilitaInesistenti()
{
    apri();
    auto* disabilita = figlio<QPushButton>("cmdDisabilita");
    QVERIFY(!disabilita->isEnabled()); // the interrupted send refused nobody
    selezionaInvio(1);
    QVERIFY(disabilita->isEnabled());
    QSignalSpy cambiati(m_finestra.get(), &FrmEsitoInvii::iscrittiCambiati);
    const QString elenco = u"SELECT email FROM UTENTI WHERE abilitato = 1 ORDER BY email"_s;

    m_interazione->rispondi(Risposta::No);
    QTest::mouseClick(disabilita, Qt::LeftButton);
    QCOMPARE(m_interazione->ultima().testo, u"Indirizzi rifiutati definitivamente perché la casella o il dominio "
                                            u"non esiste: 1.\nSi desidera disabilitarli?"_s);
    QCOMPARE(m_interazione->ultima().pulsanti, Pulsanti::SiNo);
    QCOMPARE(m_db->sql(elenco).size(), 5);

    // Only the 5.1.1: the relay refusal and the temporary one stay enabled.
    m_interazione->rispondi(Risposta::Si);
    QTest::mouseClick(disabilita, Qt::LeftButton);
    QCOMPARE(m_interazione->ultima().testo, u"E-Mail disabilitate: 1"_s);
    QCOMPARE(m_db->sql(elenco), QList<QVariantList>({{u"a@x.it"_s}, {u"c@y.it"_s}, {u"d@y.it"_s}, {u"e@z.it"_s}}));
    QCOMPARE(cambiati.size(), 1);
}

void TestEsitoInvii::reinvioAiNonServiti()
{
    apri();
    auto* reinvia = figlio<QPushButton>("cmdReinvia");
    // Not while a send is in course, nor from an older send than the latest of its message.
    QVERIFY(!reinvia->isEnabled());
    selezionaInvio(2);
    QVERIFY(!reinvia->isEnabled());
    selezionaInvio(1);
    QVERIFY(reinvia->isEnabled());

    QSignalSpy richiesto(m_finestra.get(), &FrmEsitoInvii::reinvioRichiesto);
    QTest::mouseClick(reinvia, Qt::LeftButton);
    QCOMPARE(richiesto.size(), 1);
    QCOMPARE(richiesto.at(0).at(0).toInt(), 1);
    QVERIFY(!m_finestra->isVisible());
}

QTEST_MAIN(TestEsitoInvii)
#include "test_messages_frmesitoinvii.moc"
