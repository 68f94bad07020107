// The reading of an IMAP server's answers: the bytes cut into responses, and the responses taken apart.
//
// Properties:
// - the bytes give the same responses, and fail at the same one, whether they come whole or in pieces of any size
//   (the first byte chooses the sizes);
// - a tagged response has a tag without blanks; no response is longer than the bytes it came from;
// - taking a response apart never fails but with the protocol's own error; a fetched message is no longer than
//   its response; a search names at most as many UIDs as the folder holds, each a 32-bit number above 0;
// - an IMAP set read back from InsiemeUid names the same UIDs, sorted and once each.

#include "verifica.h"

#include "mailbox/protocolloimap.h"

#include <QByteArrayList>

#include <algorithm>
#include <set>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 Cartella = 1000; // messages in the folder, for the searches

struct Letture
{
    QList<QByteArray> risposte; // "kind tag text"
    int errore = -1;            // the response the reading failed at, -1 when none
};

Letture leggi(QByteArrayView byte, qsizetype pezzo)
{
    Letture l;
    LettoreImap lettore;
    try {
        for (qsizetype i = 0; i < byte.size(); i += pezzo) {
            lettore.aggiungi(byte.sliced(i, std::min(pezzo, byte.size() - i)));
            while (const std::optional<RispostaImap> r = lettore.prossima())
                l.risposte << QByteArray::number(int(r->genere)) + ' ' + r->etichetta + ' ' + r->testo;
        }
    } catch (const ErroreProtocolloImap&) {
        l.errore = int(l.risposte.size());
    }
    return l;
}

QString testo(QByteArrayView b)
{
    return QString::fromLatin1(CampioneImap(b, 200));
}

void smonta(const QByteArray& risposta)
{
    const QByteArray contenuto = risposta.mid(risposta.indexOf(' ', 2) + 1);
    try {
        if (const std::optional<MessaggioImap> m = LeggiMessaggioImap(contenuto))
            VERIFICA(m->uid > 0 && m->testo.size() <= contenuto.size(), testo(contenuto));
    } catch (const ErroreProtocolloImap&) {
    }
    try {
        if (const std::optional<std::vector<qint64>> uid = UidRicerca(contenuto, Cartella)) {
            VERIFICA(qint64(uid->size()) <= Cartella, testo(contenuto));
            for (const qint64 u : *uid)
                VERIFICA(u >= 1 && u <= 4294967295, testo(contenuto));
        }
    } catch (const ErroreProtocolloImap&) {
    }
    try {
        LeggiElementiImap(contenuto);
    } catch (const ErroreProtocolloImap&) {
    }
    LeggiStatoImap(contenuto);
    CodiceNumericoImap(contenuto, "UIDVALIDITY");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t dimensione)
{
    const QByteArrayView byte(reinterpret_cast<const char*>(dati), qsizetype(dimensione));
    const Letture intere = leggi(byte, std::max<qsizetype>(1, byte.size()));
    const qsizetype pezzo = byte.isEmpty() ? 1 : 1 + static_cast<unsigned char>(byte.front()) % 17;
    const Letture aPezzi = leggi(byte, pezzo);
    VERIFICA(intere.risposte == aPezzi.risposte && intere.errore == aPezzi.errore,
             u"a pezzi di "_s + QString::number(pezzo) + u": "_s + QString::number(aPezzi.risposte.size()) +
                 u" risposte contro "_s + QString::number(intere.risposte.size()));
    for (const QByteArray& r : intere.risposte) {
        VERIFICA(r.size() <= byte.size() + 4, testo(r));
        if (r.startsWith(QByteArray(QByteArray::number(int(RispostaImap::Genere::Etichettata)) + ' '))) {
            const QByteArray etichetta = r.mid(2, r.indexOf(' ', 2) - 2);
            VERIFICA(!etichetta.isEmpty() && !etichetta.contains('\r') && !etichetta.contains('\n'), testo(r));
        }
        smonta(r);
    }

    // The bytes as a set of UIDs.
    try {
        const std::vector<qint64> uid = UidDaInsieme(byte, Cartella);
        const std::set<qint64> insieme(uid.begin(), uid.end());
        const std::vector<qint64> riletti = UidDaInsieme(InsiemeUid(uid), Cartella);
        VERIFICA(std::vector<qint64>(insieme.begin(), insieme.end()) == riletti, testo(byte));
    } catch (const ErroreProtocolloImap&) {
    }
    return 0;
}
