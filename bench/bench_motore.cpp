// Sends one message with 99 BCC recipients to a local SMTP server N times with the engine (one engine, so
// its connection is reused between groups, as in a real send), then the same message N times with msmtp,
// and reports the time per group of both. The server offers PIPELINING, as real ones do. With a delay, both
// reach it through bench/ritardo.py, which holds every chunk that long each way: a server at a real distance.
//   bench_motore [N] [DELAY_MS]
#include "ritardo.h"
#include "sending/motorecurl.h"
#include "serversmtp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <numeric>

using namespace Qt::StringLiterals;

namespace {

constexpr int Destinatari = 99;
const QString Mittente = u"lista@esempio.it"_s;

QStringList indirizzi()
{
    QStringList elenco;
    for (int i = 0; i < Destinatari; ++i)
        elenco.append(u"iscritto"_s + QString::number(i) + u"@dominio"_s + QString::number(i % 7) + u".it"_s);
    return elenco;
}

QString testo()
{
    QString t;
    for (int i = 0; i < 40; ++i)
        t += u"Riga %1 della notizia: àèìòù, un testo come quelli della lista.\n"_s.arg(i);
    return t;
}

// Prints the human line and returns the median.
double stampa(const char* nome, QList<double> tempi)
{
    std::sort(tempi.begin(), tempi.end());
    const double media = std::accumulate(tempi.cbegin(), tempi.cend(), 0.0) / static_cast<double>(tempi.size());
    std::printf("%-8s %3lld gruppi da %d: media %7.2f ms, mediana %7.2f ms, min %7.2f ms, max %7.2f ms\n", nome,
                static_cast<long long>(tempi.size()), Destinatari, media, tempi.at(tempi.size() / 2), tempi.first(),
                tempi.last());
    return tempi.at(tempi.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 20;
    const int ritardo = argc > 2 ? std::max(0, QByteArray(argv[2]).toInt()) : -1;

    ServerSmtp server;
    if (!server.start({u"--pipelining"_s}))
        qFatal("il server SMTP di prova non parte (serve python3-aiosmtpd)");
    const QStringList destinatari = indirizzi();
    quint16 porta = server.port();
    QProcess distanza;
    if (ritardo >= 0)
        porta = avviaRitardo(distanza, server.indirizzo(), ritardo);

    // The engine: the groups one after the other, each timed from invia to its event.
    MotoreCurl motore;
    motore.setProgramma(u"Nembrola"_s);
    motore.setServer(u"127.0.0.1:"_s + QString::number(porta));
    motore.setMittente(Mittente);
    motore.setOggetto(u"Notizie della settimana"_s);
    motore.setTesto(testo());
    motore.setBcc(destinatari.join(u';'));
    QList<double> tempiMotore;
    QEventLoop attesa;
    QString errore;
    QObject::connect(&motore, &qvMailSTMP::MailInviata, &attesa, &QEventLoop::quit);
    QObject::connect(&motore, &qvMailSTMP::Errore, &attesa, [&](int codice, const QString& descrizione) {
        errore = QString::number(codice) + u':' + descrizione;
        attesa.quit();
    });
    for (int i = 0; i < n; ++i) {
        QElapsedTimer t;
        t.start();
        motore.invia();
        attesa.exec();
        if (!errore.isEmpty())
            qFatal("invio non riuscito: %s", qPrintable(errore));
        tempiMotore.append(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }

    // msmtp: the same message, composed once, one process (and connection) per group.
    QList<double> tempiMsmtp;
    const QString msmtp = QStandardPaths::findExecutable(u"msmtp"_s);
    if (msmtp.isEmpty()) {
        std::printf("msmtp non trovato (apt-get install msmtp): solo il motore\n");
    } else {
        ComposizioneMessaggio composizione;
        composizione.programma = u"Nembrola"_s;
        composizione.oggetto = motore.oggetto();
        composizione.testo = motore.testo();
        composizione.mittente = Mittente;
        composizione.data = Orologio().adesso();
        const QByteArray messaggio = composizione.componi();
        const QStringList argomenti = QStringList{u"--host=127.0.0.1"_s,   u"--port="_s + QString::number(porta),
                                                  u"--auth=off"_s,         u"--tls=off"_s,
                                                  u"--from="_s + Mittente, u"--"_s} +
                                      destinatari;
        for (int i = 0; i < n; ++i) {
            QElapsedTimer t;
            t.start();
            QProcess p;
            p.start(msmtp, argomenti);
            p.write(messaggio);
            p.closeWriteChannel();
            if (!p.waitForFinished(60000) || p.exitCode() != 0)
                qFatal("msmtp non riuscito: %s", p.readAllStandardError().constData());
            tempiMsmtp.append(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
    }

    const int arrivati = static_cast<int>(server.messaggi().size());
    if (arrivati != n + static_cast<int>(tempiMsmtp.size()))
        qFatal("il server ha ricevuto %d messaggi invece di %lld", arrivati,
               static_cast<long long>(n + tempiMsmtp.size()));
    const double medianaMotore = stampa("motore", tempiMotore);
    const double medianaMsmtp = tempiMsmtp.isEmpty() ? 0.0 : stampa("msmtp", tempiMsmtp);
    // For bench/run; msmtp_ms=0 when msmtp is missing. At a distance, n is the delay each way.
    if (ritardo >= 0)
        std::printf("@distanza n=%d motore_ms=%.2f msmtp_ms=%.2f\n", ritardo, medianaMotore, medianaMsmtp);
    else
        std::printf("@motore n=%d motore_ms=%.2f msmtp_ms=%.2f\n", n, medianaMotore, medianaMsmtp);
    distanza.terminate();
    distanza.waitForFinished();
    return 0;
}
