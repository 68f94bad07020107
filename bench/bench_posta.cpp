// Processes a folder of N mixed incoming messages on a real IMAP server (the tests' Dovecot, over IMAPS on the
// loopback) against a list of N/2 subscribers, and reports messages per second and the peak memory. Of every
// ten messages: three standard delivery reports (5.1.1), two delays, one non-standard bounce, one request to
// leave, one automatic reply, two ordinary replies (left unread). A second run over the same folder shows
// the cost of the ones left unread alone.
//   bench_posta N
#include "dovecotprova.h"
#include "mailbox/cartellaimap.h"
#include "misure.h"
#include "store/connessione.h"
#include "store/manutenzione.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QByteArray iscritto(int i)
{
    return "iscritto" + QByteArray::number(i) + "@esempio" + QByteArray::number(i % 97) + ".it";
}

// The report names subscriber i / 2, so two consecutive messages share one: 0 and 1 both fail for
// subscriber 0, while 2 (failed) and 3 (delayed) concern subscriber 1. With an even n the last
// message, n - 1, halves to n / 2 - 1, the last subscriber inserted.
QByteArray rapporto(int i, const QByteArray& azione, const QByteArray& stato)
{
    // Three parts between the B boundaries: text for people, the fields for programs, and the
    // headers of the returned message. The empty lines are part of the format: they end each
    // part's headers, and inside the status part they separate the server's fields from the
    // recipient's.
    return "From: MAILER-DAEMON@mx.esempio.it\r\nTo: lista@nembrola.example\r\nSubject: Undelivered Mail\r\n"
           "Message-ID: <r" +
           QByteArray::number(i) +
           "@mx.esempio.it>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status; boundary=B\r\n\r\n--B\r\n"
           "Content-Type: text/plain\r\n\r\nThe mail system could not deliver your message.\r\n--B\r\n"
           "Content-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.esempio.it\r\n\r\n"
           "Final-Recipient: rfc822; " +
           iscritto(i / 2) + "\r\nAction: " + azione + "\r\nStatus: " + stato +
           "\r\n\r\n--B\r\nContent-Type: text/rfc822-headers\r\n\r\nFrom: lista@nembrola.example\r\n"
           "Subject: Notizie\r\nMessage-ID: <originale@nembrola.example>\r\n\r\n--B--\r\n";
}

QByteArray semplice(int i, const QByteArray& da, const QByteArray& oggetto, const QByteArray& extra,
                    const QByteArray& testo)
{
    // extra is pasted between two header lines, so it must be empty or made of whole lines, each
    // with its own CRLF; the empty line that ends the headers follows it. The m before the number
    // keeps these Message-IDs apart from the r ones of rapporto.
    return "From: " + da + "\r\nTo: lista@nembrola.example\r\nSubject: " + oggetto + "\r\nMessage-ID: <m" +
           QByteArray::number(i) + "@esempio.it>\r\n" + extra + "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
           testo + "\r\n";
}

QByteArray messaggio(int i)
{
    // The last digit of i picks the kind, so the mix is exact when n is a multiple of ten: 10000
    // messages hold 3000 failures and 2000 delays, spread evenly through the folder.
    switch (i % 10) {
    case 0:
    case 1:
    case 2:
        return rapporto(i, "failed", "5.1.1");
    case 3:
    case 4:
        return rapporto(i, "delayed", "4.4.7");
    case 5:
        // Plain text instead of multipart/report: the address and the 5.1.1 code appear only in
        // the prose, so they have to be found by reading the body.
        return semplice(i, "MAILER-DAEMON@vecchio.esempio.net", "failure notice", {},
                        "I'm afraid I wasn't able to deliver your message to the following addresses.\r\n\r\n<" +
                            iscritto(i / 2) + ">:\r\nSorry, no mailbox here by that name. (#5.1.1)\r\n");
    case 6:
        return semplice(i, iscritto(i / 2), "unsubscribe", {}, {});
    case 7:
        return semplice(i, iscritto(i / 2), "Fuori sede", "Auto-Submitted: auto-replied\r\n",
                        "Sono fuori sede fino a lunedì.");
    default:
        return semplice(i, iscritto(i / 2), "Re: Notizie", {}, "Grazie delle notizie, a presto.");
    }
}

// One timed pass over the folder: the summary goes into r, the milliseconds are returned. Each
// call makes its own client and processor, so the second run inherits no connection from the
// first, and what carries over is in the mailbox and the database.
double elabora(const DovecotProva& dovecot, const QString& database, const Orologio& orologio, RiepilogoPosta& r)
{
    ImpostazioniImap imp;
    imp.server = dovecot.imaps();
    imp.utente = u"lista"_s;
    imp.password = DovecotProva::Password;
    QElapsedTimer cronometro;
    // Started before the client exists, so that connecting and logging in count in the result; the
    // destructors run after the time has been read and do not.
    cronometro.start();
    ClientImap client(imp);
    ElaborazionePosta elaborazione(database, {u"lista@nembrola.example"_s, {}}, orologio, false);
    r = ElaboraCartellaImap(client, elaborazione, {});
    return double(cronometro.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dati;
    DovecotProva dovecot;
    if (!dovecot.avvia())
        qFatal("Dovecot non parte");
    // OpenSSL looks here for the authorities it accepts, so the variable has to be set before
    // elabora opens the first IMAPS connection.
    qputenv("SSL_CERT_FILE", dovecot.autorita().toUtf8());
    for (int i = 0; i < n; ++i)
        dovecot.aggiungi(u"lista"_s, u"INBOX"_s, messaggio(i));

    const QString database = modDataBase::PercorsoDatabase(dati.path());
    modDataBase::CreaDatabase(database);
    {
        // The block closes the connection before elabora opens the same database by its path. The
        // single transaction makes all the inserts one commit; leaving the block without conferma
        // would not keep them.
        Connessione c(database);
        Transazione t(c);
        for (int i = 0; i < n / 2; ++i) {
            Istruzione s = c.preparaRiusata(
                "INSERT INTO UTENTI (email, dominio, data, abilitato) VALUES (?1, 'esempio.it', '2024-01-01', 1)");
            s.lega(1, QString::fromLatin1(iscritto(i)));
            s.passo();
        }
        // The send the bounces come from, the day before: a bounce acts only on a recipient of a recent send.
        c.esegui("INSERT INTO INVII (IdMessaggio, inizio, fine, stato, gruppo)"
                 " VALUES (1, '2024-12-09 08:00:00', '2024-12-09 09:00:00', 'completato', 99);"
                 "INSERT INTO RECAPITI (IdInvio, posizione, email, esito)"
                 " SELECT 1, IdRec, email, 2 FROM UTENTI");
        t.conferma();
    }
    // A fixed clock, one day after the send recorded above. With the real one that send would grow
    // older at every run until the bounces no longer counted as recent, and the benchmark would
    // measure different work.
    const Orologio orologio([] { return QDateTime(QDate(2024, 12, 10), QTime(9, 0)); });
    RiepilogoPosta prima;
    const double ms = elabora(dovecot, database, orologio, prima);
    // Read before the second run, so that it cannot raise the figure. It is the peak since the
    // process started, so filling the mailbox and the database counts too.
    const long picco = piccoMemoriaKiB();
    RiepilogoPosta seconda;
    const double msSeconda = elabora(dovecot, database, orologio, seconda);
    std::fprintf(stderr,
                 "posta: %d messaggi in %.0f ms (%.0f al secondo), picco %ld KiB; %s\n"
                 "di nuovo, %d rimasti non letti: %.0f ms\n",
                 n, ms, n / (ms / 1000), picco, qPrintable(TestoRiepilogo(prima)), seconda.lette, msSeconda);
    // The line for programs goes alone to stdout, the one for people to stderr. The rate divides
    // by seconds: 10000 messages in 5000 ms give 2000.
    std::printf("@posta n=%d posta_ms=%.2f messaggi_s=%.1f picco_kib=%ld seconda_ms=%.2f\n", n, ms, n / (ms / 1000),
                picco, msSeconda);
    return 0;
}
