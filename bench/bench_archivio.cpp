// Opens the message archive on a year of N messages (10,000 by default; other years hold a few
// more) and reports the time from creating the window to the end of its first paint, grid fill
// included, and the time of a search that finds the last row.
//   bench_archivio [N] [cartella]
#include "interazionemuta.h"
#include "messages/frmcercamail.h"
#include "misure.h"
#include "store/connessione.h"
#include "store/manutenzione.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Notes the end of the first paint of the grid.
class PrimoDisegno : public QObject
{
public:
    bool disegnato = false;

protected:
    bool eventFilter(QObject* oggetto, QEvent* evento) override
    {
        if (evento->type() == QEvent::Paint)
            disegnato = true;
        return QObject::eventFilter(oggetto, evento);
    }
};

void creaMessaggi(const QString& percorso, int anno, int quanti)
{
    modDataBase::CreaDatabase(percorso);
    Connessione c(percorso);
    Transazione t(c);
    Istruzione s = c.prepara("INSERT INTO MAIL (oggetto, data, corpo, inviato) VALUES (?, ?, ?, ?)");
    const QDateTime inizio(QDate(anno, 1, 1), QTime(0, 0), Qt::UTC);
    const qint64 passo = qint64(inizio.daysTo(inizio.addYears(1))) * 86400 / (quanti + 1);
    auto aggiungi = [&s](const QString& oggetto, const QDateTime& data, int inviato) {
        s.lega(1, oggetto).lega(2, data).lega(3, u"Testo del messaggio.\r\n"_s.repeated(20)).lega(4, inviato);
        s.passo();
        s.azzera();
    };
    for (int i = 0; i < quanti; ++i)
        aggiungi(u"Notiziario n. "_s + QStringLiteral("%1").arg(i + 1, 5, 10, QLatin1Char('0')),
                 inizio.addSecs(passo * (i + 1)), i % 3 ? 1 : 0);
    for (int a = anno - 3; a <= anno + 1; ++a) {
        if (a == anno)
            continue;
        for (int i = 0; i < 200; ++i)
            aggiungi(u"Altro anno "_s + QString::number(i), QDateTime(QDate(a, 6, 1), QTime(12, 0), Qt::UTC), 1);
    }
    t.conferma();
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int quanti = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    QTemporaryDir temporanea;
    const QString cartella = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporanea.path();
    const QString percorso = modDataBase::PercorsoDatabase(cartella);
    // The window opens on the current year.
    if (!QFileInfo::exists(percorso))
        creaMessaggi(percorso, QDate::currentDate().year(), quanti);

    InterazioneMuta interazione;
    PrimoDisegno primo;
    QElapsedTimer tempo;
    tempo.start();
    frmCercaMail finestra(interazione, Orologio(), percorso);
    auto* griglia = finestra.findChild<QAbstractItemView*>(u"Griglia"_s);
    griglia->viewport()->installEventFilter(&primo);
    finestra.show();
    attendiEventi([&primo] { return primo.disegnato; }, 60000);
    const double msApertura = double(tempo.nsecsElapsed()) / 1e6;

    // The oldest message is the last row: the search reads every subject.
    interazione.testoCercato = u"NOTIZIARIO N. 00001"_s;
    tempo.restart();
    finestra.findChild<QAction*>(u"find"_s)->trigger();
    QCoreApplication::processEvents();
    const double msRicerca = double(tempo.nsecsElapsed()) / 1e6;

    std::printf("archivio: %d messaggi nell'anno, %d righe nella griglia | apertura con riempimento e primo "
                "disegno %.0f ms | ricerca fino all'ultima riga %.1f ms (riga %d)\n",
                quanti, griglia->model()->rowCount() + 1, msApertura, msRicerca,
                ModelloArchivio::RigaGriglia(griglia->currentIndex().row()));
    // For bench/run.
    std::printf("@archivio n=%d apertura_ms=%.1f ricerca_ms=%.2f\n", quanti, msApertura, msRicerca);
    return 0;
}
