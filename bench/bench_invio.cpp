// Sends one message to N enabled subscribers (10,000 by default) in groups of G (99 by default)
// through the real mail engine to the test SMTP server on the loopback, with the pacing interval set
// to 0, and reports the whole send and the time per group. With A > 0 the message is formatted and carries an
// attachment of A MB: the server then keeps only each copy's envelope and size, not its bytes.
//   bench_invio [N] [G] [A]
#include "sending/invio.h"
#include "sending/qvmailstmp.h"
#include "settings/impostazioni.h"
#include "store/connessione.h"
#include "store/manutenzione.h"
#include "store/messaggi.h"

#include "generazione.h"
#include "interazionemuta.h"
#include "misure.h"
#include "serversmtp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

class SenzaFinestre : public FinestreInvio
{
public:
    explicit SenzaFinestre(Interazione& interazione) : m_interazione(interazione) {}
    void mostraAttesa() override {}
    void chiudiAttesa() override {}
    void impostaPercentuale(int) override {}
    void abilitaPrincipale(bool) override {}
    void chiediVisioneLog() override
    {
        m_interazione.messaggio(u"Vuoi visionare il file di log?"_s, Icona::Domanda, Pulsanti::SiNo,
                                u"Log operazioni"_s);
    }

private:
    Interazione& m_interazione;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int quanti = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const int gruppo = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 99;
    const int allegatoMB = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 0;

    QTemporaryDir cartella;
    const QString percorso = modDataBase::PercorsoDatabase(cartella.path());
    creaIscritti(percorso, quanti, true);
    int id = -1;
    modDataBase::SalvaNuovoMessaggio(percorso, u"Notiziario"_s, QDateTime::currentDateTime(),
                                     u"Testo del notiziario.\n"_s.repeated(40), id);
    if (allegatoMB > 0) {
        QByteArray pdf("%PDF-1.4\n");
        for (quint32 i = 0; pdf.size() < allegatoMB * 1024 * 1024; ++i)
            pdf += QByteArray::number(i * 2654435761u, 36); // varied bytes, as a compressed file is
        const FormatoEAllegati extra{FormatoTesto::Formattato, {{u"programma.pdf"_s, u"application/pdf"_s, pdf}}};
        modDataBase::SalvaMessaggio(percorso, u"Notiziario"_s, QDateTime::currentDateTime(),
                                    u"Testo del notiziario.\n"_s.repeated(40), id, &extra);
    }

    ServerSmtp server;
    if (!server.start(allegatoMB > 0 ? QStringList{u"--solo-busta"_s} : QStringList())) {
        std::fprintf(stderr, "bench_invio: the SMTP server did not start\n");
        return 1;
    }
    ArchivioImpostazioni archivio(cartella.filePath(u"impostazioni.ini"_s));
    archivio.scrivi(ChiaviPosta::Server, server.indirizzo());
    archivio.scrivi(ChiaviPosta::Mittente, u"lista@esempio.it"_s);
    archivio.scrivi(ChiaviPosta::Numero, QString::number(2000 + gruppo));

    InterazioneMuta interazione;
    interazione.risposta = Risposta::No; // no log to look at
    SenzaFinestre finestre(interazione);
    const Orologio orologio;
    const auto motore = CreaMotorePosta(orologio);
    motore->setProgramma(u"Nembrola"_s);
    Invio invio(*motore, finestre, interazione, orologio, cartella.path(), percorso, archivio);
    invio.setIntervallo(0);

    // The peak up to here (the generation of the rows included), to tell the send's own growth.
    const long piccoPrima = piccoMemoriaKiB();
    QElapsedTimer tempo;
    tempo.start();
    try {
        invio.ProceduraInvio(id);
    } catch (const Errore& e) {
        std::fprintf(stderr, "bench_invio: %d %s\n", e.numero(), qPrintable(e.descrizione()));
        return 1;
    }
    // Ten minutes, or two seconds a group for a long send.
    const int gruppi = (quanti + gruppo - 1) / gruppo;
    attendiEventi([&interazione] { return interazione.finito; }, std::max(600000, gruppi * 2000));
    const double ms = double(tempo.nsecsElapsed()) / 1e6;
    // Before this process reads back what the server received, which is the benchmark's own memory.
    const long piccoInvio = piccoMemoriaKiB();

    const auto posta = server.messaggi();
    int destinatari = 0;
    for (const auto& m : posta)
        destinatari += int(m.destinatari.size());
    const bool tuttiArrivati = posta.size() == gruppi && destinatari == quanti;
    if (allegatoMB > 0) {
        std::printf("invio: %d iscritti in gruppi di %d, allegato di %d MB | %d email, %d destinatari arrivati | "
                    "totale %.0f ms, %.1f ms per gruppo | picco memoria %ld KiB\n",
                    quanti, gruppo, allegatoMB, int(posta.size()), destinatari, ms, ms / gruppi, piccoInvio);
        std::printf("@invio_allegato n=%d gruppo=%d mb=%d totale_ms=%.1f gruppo_ms=%.2f picco_mib=%.1f "
                    "picco_prima_mib=%.1f arrivati=%d\n",
                    quanti, gruppo, allegatoMB, ms, ms / gruppi, piccoInvio / 1024.0, piccoPrima / 1024.0,
                    destinatari);
        return tuttiArrivati ? 0 : 1;
    }
    std::printf(
        "invio: %d iscritti in gruppi di %d, intervallo 0 | %d email, %d destinatari arrivati | totale %.0f ms, "
        "%.1f ms per gruppo | picco memoria %ld KiB\n",
        quanti, gruppo, int(posta.size()), destinatari, ms, ms / gruppi, piccoInvio);
    // For bench/run.
    std::printf("@invio n=%d gruppo=%d totale_ms=%.1f gruppo_ms=%.2f picco_mib=%.1f picco_prima_mib=%.1f arrivati=%d\n",
                quanti, gruppo, ms, ms / gruppi, piccoInvio / 1024.0, piccoPrima / 1024.0, destinatari);
    return tuttiArrivati ? 0 : 1;
}
