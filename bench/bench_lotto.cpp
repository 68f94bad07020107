// Sends N personal e-mails (each with its own recipient, subject, body, Message-ID and envelope sender) in batches
// of 99 with the engine to the tests' SMTP server, which offers PIPELINING and keeps only the envelopes; then the
// same count of recipients in groups of 99 (one message, blind copies); then a few of the e-mails with msmtp, one
// process each. With a delay, all of them reach the server through bench/ritardo.py, which holds every chunk that
// long each way. Reports e-mails (or recipients) a second and the engine's peak memory. With "bdat" the server
// offers CHUNKING too, and a whole batch goes without waiting for any reply.
//   bench_lotto [N] [DELAY_MS] [MSMTP_N] [bdat]
#include "misure.h"
#include "ritardo.h"
#include "sending/motorecurl.h"
#include "serversmtp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int Lotto = 99;
const QString Mittente = u"lista@esempio.it"_s;

QString indirizzo(int i)
{
    return u"iscritto"_s + QString::number(i) + u"@dominio"_s + QString::number(i % 7) + u".it"_s;
}

MailPersonale mail(int i)
{
    QString testo = u"Ciao iscritto %1,\n"_s.arg(i);
    for (int r = 0; r < 40; ++r)
        testo += u"Riga %1 della notizia: àèìòù, un testo come quelli della lista.\n"_s.arg(r);
    const QString n = QString::number(i);
    return {indirizzo(i),
            u"rimbalzi+"_s + n + u"@esempio.it"_s,
            n + u".lotto@esempio.it"_s,
            u"Notizie per l'iscritto "_s + n,
            ContenutoMime(testo, FormatoTesto::Semplice, {}),
            u"mailto:esci+"_s + n + u"@esempio.it"_s};
}

// Runs invia and waits for its event; false with the reason on stderr when it ends in Errore.
bool inviaEAttendi(qvMailSTMP& motore)
{
    QEventLoop attesa;
    QString errore;
    const auto inviata = QObject::connect(&motore, &qvMailSTMP::MailInviata, &attesa, &QEventLoop::quit);
    const auto fallita =
        QObject::connect(&motore, &qvMailSTMP::Errore, &attesa, [&](int codice, const QString& descrizione) {
            errore = QString::number(codice) + u' ' + descrizione;
            attesa.quit();
        });
    motore.invia();
    attesa.exec();
    QObject::disconnect(inviata);
    QObject::disconnect(fallita);
    if (!errore.isEmpty())
        std::fprintf(stderr, "bench_lotto: %s\n", qPrintable(errore));
    return errore.isEmpty();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 990;
    const int ritardo = argc > 2 ? std::max(0, QByteArray(argv[2]).toInt()) : 0;
    const int nMsmtp = argc > 3 ? std::max(0, QByteArray(argv[3]).toInt()) : 50;
    const bool blocchi = argc > 4 && QByteArray(argv[4]) == "bdat";

    ServerSmtp server;
    if (!server.start(QStringList{u"--pipelining"_s, u"--solo-busta"_s} +
                      (blocchi ? QStringList{u"--chunking"_s} : QStringList())))
        qFatal("il server SMTP di prova non parte (serve python3-aiosmtpd)");
    quint16 porta = server.port();
    QProcess distanza;
    if (ritardo > 0)
        porta = avviaRitardo(distanza, server.indirizzo(), ritardo);

    MotoreCurl motore;
    motore.setProgramma(u"Nembrola"_s);
    motore.setServer(u"127.0.0.1:"_s + QString::number(porta));
    motore.setMittente(Mittente);

    // The batches: each built (bodies included) and sent, as the send builds them one at a time.
    const long piccoPrima = piccoMemoriaKiB();
    QElapsedTimer tempo;
    tempo.start();
    int lotti = 0;
    for (int inizio = 0; inizio < n; inizio += Lotto, ++lotti) {
        QList<MailPersonale> lotto;
        for (int i = inizio; i < std::min(n, inizio + Lotto); ++i)
            lotto.append(mail(i));
        motore.setLotto(std::move(lotto));
        if (!inviaEAttendi(motore))
            return 1;
        if (std::any_of(motore.esitiDestinatari().cbegin(), motore.esitiDestinatari().cend(),
                        [](const EsitoDestinatario& e) { return !e.accettato(); }))
            qFatal("un'email del lotto è stata rifiutata");
    }
    const double msLotti = static_cast<double>(tempo.nsecsElapsed()) / 1e6;
    const long piccoLotti = piccoMemoriaKiB();

    // The same recipients in groups of blind copies: one message each.
    motore.setLotto({});
    motore.setOggetto(u"Notizie della settimana"_s);
    motore.setContenuto(mail(0).contenuto);
    tempo.restart();
    for (int inizio = 0; inizio < n; inizio += Lotto) {
        QStringList copie;
        for (int i = inizio; i < std::min(n, inizio + Lotto); ++i)
            copie.append(indirizzo(i));
        motore.setBcc(copie.join(u';'));
        if (!inviaEAttendi(motore))
            return 1;
    }
    const double msGruppi = static_cast<double>(tempo.nsecsElapsed()) / 1e6;
    motore.chiudiConnessione(FineConnessione::Congedo);

    // msmtp: one process (and connection) for each e-mail, composed beforehand.
    double msMsmtp = 0;
    const QString msmtp = QStandardPaths::findExecutable(u"msmtp"_s);
    if (msmtp.isEmpty() && nMsmtp > 0)
        std::printf("msmtp non trovato (apt-get install msmtp): solo il motore\n");
    const int quantiMsmtp = msmtp.isEmpty() ? 0 : nMsmtp;
    QList<QByteArray> messaggi;
    for (int i = 0; i < quantiMsmtp; ++i) {
        const MailPersonale m = mail(i);
        ComposizioneMessaggio composizione;
        composizione.programma = u"Nembrola"_s;
        composizione.mittente = Mittente;
        composizione.destinatario = m.destinatario;
        composizione.oggetto = m.oggetto;
        composizione.contenuto = m.contenuto;
        composizione.messageId = m.messageId;
        composizione.uscita = m.uscita;
        composizione.data = Orologio().adesso();
        messaggi.append(composizione.componi());
    }
    tempo.restart();
    for (int i = 0; i < quantiMsmtp; ++i) {
        QProcess p;
        p.start(msmtp, {u"--host=127.0.0.1"_s, u"--port="_s + QString::number(porta), u"--auth=off"_s, u"--tls=off"_s,
                        u"--from="_s + mail(i).mittenteBusta, u"--"_s, indirizzo(i)});
        p.write(messaggi.at(i));
        p.closeWriteChannel();
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            qFatal("msmtp non riuscito: %s", p.readAllStandardError().constData());
    }
    msMsmtp = static_cast<double>(tempo.nsecsElapsed()) / 1e6;

    // Every e-mail, one message a group, and msmtp's.
    const qsizetype attesi = qsizetype(n) + lotti + quantiMsmtp;
    const qsizetype arrivati = server.messaggi().size();
    if (arrivati != attesi)
        qFatal("il server ha ricevuto %lld messaggi invece di %lld", static_cast<long long>(arrivati),
               static_cast<long long>(attesi));
    const double mailAlSecondo = n / (msLotti / 1000);
    const double destinatariAlSecondo = n / (msGruppi / 1000);
    const double msmtpAlSecondo = quantiMsmtp == 0 ? 0.0 : quantiMsmtp / (msMsmtp / 1000);
    std::printf(
        "lotti%s: %d email in %d lotti da %d, ritardo %d ms per verso | %.0f ms, %.1f ms per lotto, %.0f email/s "
        "| picco memoria %ld KiB (prima %ld) | gruppi: %.0f destinatari/s | msmtp: %d email, %.1f email/s\n",
        blocchi ? " con BDAT" : "", n, lotti, Lotto, ritardo, msLotti, msLotti / lotti, mailAlSecondo, piccoLotti,
        piccoPrima, destinatariAlSecondo, quantiMsmtp, msmtpAlSecondo);
    std::printf("@%s n=%d ritardo=%d lotto_ms=%.2f mail_s=%.1f picco_mib=%.1f gruppo_dest_s=%.1f msmtp_mail_s=%.2f\n",
                blocchi ? "lotto_bdat" : "lotto", n, ritardo, msLotti / lotti, mailAlSecondo, piccoLotti / 1024.0,
                destinatariAlSecondo, msmtpAlSecondo);
    distanza.terminate();
    distanza.waitForFinished();
    return 0;
}
