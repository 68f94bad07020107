#pragma once

#include "mailbox/contestolista.h"
#include "mailbox/postaelaborata.h"
#include "store/connessione.h"
#include "util/orologio.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// What became of one mail.
struct EsitoMail
{
    enum class Stato {
        Elaborata,     // classified and acted on: it may be moved or marked as read
        GiaElaborata,  // read before: nothing done again
        NonPertinente, // neither a bounce, nor a request, nor an automatic reply: left untouched
        Illeggibile    // not a mail: left untouched
    };
    Stato stato = Stato::NonPertinente;
    std::vector<PostaElaborata::Riga> righe; // the decisions, one an address
    QString dove;                            // where the mail was read: "UID 12", a file

    // Ours: it may be moved or marked as read.
    bool nostra() const { return stato == Stato::Elaborata || stato == Stato::GiaElaborata; }
};

// The counts of a run, for its last line.
struct RiepilogoPosta
{
    int lette = 0;
    int elaborate = 0;
    int giaElaborate = 0;
    int nonPertinenti = 0;
    int illeggibili = 0;

    void aggiungi(EsitoMail::Stato stato);
};

// "Messaggi letti: 12; elaborati: 5; già elaborati: 2; lasciati com'erano: 5."
QString TestoRiepilogo(const RiepilogoPosta& riepilogo);
// One decision as the review window and the command line show it: date, sender, kind, address, action, and the
// send it belongs to (empty when none).
QStringList CelleDecisione(const PostaElaborata::Riga& riga);
QStringList IntestazioneDecisioni();
// A mail that cannot be read, in the words of the command line and of the window.
QString TestoIlleggibile(const QString& dove);

// The thresholds of the actions.
namespace RegolePosta {
// A permanent failure with a status of this class (no such mailbox or domain) disables at once.
inline const QString ClasseIndirizzoInesistente = QStringLiteral("5.1.");
// Temporary failures from this many different sends disable the address.
inline constexpr int FallimentiTemporanei = 3;
// Mails processed in one transaction by the runs over a folder or files.
inline constexpr int Lotto = 200;
} // namespace RegolePosta

// Reads incoming mail one at a time and acts on the list: a permanent failure of a mailbox that does not exist,
// a request to leave, or the last of the temporary failures disables the subscriber; every decision is written
// in the record of the incoming mail, in one transaction with its action. A bounce acts only on a recipient of
// the send it belongs to, a request only when the user's server did not find its sender forged: the others are
// recorded for review. Nothing is ever deleted, and nothing is ever sent in answer. With `prova` every decision
// is made and nothing is written.
//
// The mails of a batch share one transaction, committed by conferma(): a commit waits for the disk, and
// thousands of mails would wait thousands of times. A decision is stored only then, and only then may it be
// shown as done; what is not committed when the object goes is rolled back, as if those mails had never been
// read.
class ElaborazionePosta
{
public:
    // `registrata` hears of each mail once its outcome is stored (or, in a trial, decided), in order.
    ElaborazionePosta(const QString& database, ContestoLista lista, const Orologio& orologio, bool prova,
                      std::function<void(const EsitoMail&)> registrata = {}, int lotto = RegolePosta::Lotto);

    // Decides on one mail read at `dove`, in the open batch. With `posto`, a mail of ours is also written down,
    // in the same transaction, as still to be archived there.
    EsitoMail elabora(const QByteArray& mail, const QString& dove,
                      const std::optional<PostaElaborata::PostoImap>& posto = std::nullopt);
    // The batch holds `lotto` mails: time to commit it.
    bool lottoPieno() const { return int(m_inSospeso.size()) >= m_lotto; }
    // Commits the batch (a trial rolls it back); only now are its outcomes counted and told.
    void conferma();
    // The counts of the mails committed so far.
    const RiepilogoPosta& riepilogo() const { return m_riepilogo; }
    bool prova() const { return m_prova; }

    // The UIDs of a mailbox that a run cut short left to archive: their decisions are stored, the server has
    // not marked or moved them yet. None in a trial.
    std::vector<qint64> daArchiviare(const QString& casella, qint64 validita);
    // Crosses off the messages the server has archived.
    void archiviati(const QString& casella, qint64 validita, const std::vector<qint64>& uid);

private:
    void decidi(EsitoMail& esito, const QByteArray& mail, const std::optional<PostaElaborata::PostoImap>& posto);

    Connessione m_connessione;
    std::optional<Transazione> m_transazione;
    ContestoLista m_lista;
    const Orologio& m_orologio;
    bool m_prova;
    std::function<void(const EsitoMail&)> m_registrata;
    int m_lotto;
    std::vector<EsitoMail> m_inSospeso;
    RiepilogoPosta m_riepilogo;
};

// The key a mail is known by: its Message-ID, else a digest of its bytes.
QString ChiaveMail(const QString& messageId, const QByteArray& mail);
