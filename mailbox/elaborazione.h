#pragma once

#include "store/connessione.h"
#include "store/postaelaborata.h"
#include "util/orologio.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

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
// in the record of the incoming mail, in one transaction with its action. Nothing is ever deleted, and nothing
// is ever sent in answer. With `prova` every decision is made and nothing is written.
//
// The mails of a batch share one transaction, committed every `lotto` mails and by conferma(): a commit waits
// for the disk, and thousands of mails would wait thousands of times. What is not committed when the object
// goes is rolled back, as if those mails had never been read.
class ElaborazionePosta
{
public:
    ElaborazionePosta(const QString& database, QString indirizzoLista, const Orologio& orologio, bool prova,
                      int lotto = 1);

    EsitoMail elabora(const QByteArray& mail);
    // Commits the decisions made so far (a trial rolls them back).
    void conferma();

private:
    Connessione m_connessione;
    std::optional<Transazione> m_transazione;
    QString m_indirizzoLista;
    const Orologio& m_orologio;
    bool m_prova;
    int m_lotto;
    int m_inSospeso = 0;
};

// The key a mail is known by: its Message-ID, else a digest of its bytes.
QString ChiaveMail(const QString& messageId, const QByteArray& mail);
