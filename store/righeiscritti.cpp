/*
 * Packs subscriber rows into parallel arrays indexed by row, with their texts appended to shared
 * fixed-size blocks. metti stores each text through aggiungiTesto, which returns a packed
 * position; the row keeps that and the length, and the header's testo turns them back into a view.
 * Filling must end before chiudi, which drops the map that recognises repeated domains.
 */
#include "store/righeiscritti.h"

#include "util/errore.h"

#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

RigheIscritti::RigheIscritti(int righe)
    : m_inizio(size_t(righe)), m_lunghezza(size_t(righe)), m_dominio(size_t(righe)), m_inizioNome(size_t(righe)),
      m_lunghezzaNome(size_t(righe)), m_giorno(size_t(righe)), m_abilitato(size_t(righe))
{}

quint32 RigheIscritti::aggiungiTesto(QByteArrayView testo)
{
    const quint32 lunghezza = quint32(testo.size());
    // The table's checks hold a text to 128 characters: 64 KiB, or 4 GiB in all, only a file edited
    // by other means could reach.
    if (testo.size() > std::numeric_limits<quint16>::max())
        throw Errore(NumeroErrore::MemoriaInsufficiente, u"Memoria insufficiente per l'elenco degli iscritti."_s);
    if (m_blocchi.empty() || m_usato + lunghezza > Blocco) {
        // A position leaves 12 bits for the block number, so 4096 blocks is the limit.
        if (m_blocchi.size() == (size_t(1) << (32 - BitBlocco)))
            throw Errore(NumeroErrore::MemoriaInsufficiente, u"Memoria insufficiente per l'elenco degli iscritti."_s);
        m_blocchi.push_back(std::make_unique_for_overwrite<char[]>(Blocco));
        m_usato = 0;
    }
    // Block number above, offset below: offset 5 in the third block gives (2 << 20) | 5 = 2097157.
    const quint32 inizio = (quint32(m_blocchi.size() - 1) << BitBlocco) | m_usato;
    std::memcpy(m_blocchi.back().get() + m_usato, testo.data(), lunghezza);
    m_usato += lunghezza;
    return inizio;
}

void RigheIscritti::metti(int riga, QByteArrayView email, QByteArrayView dominio, qint64 giorno, bool abilitato,
                          QByteArrayView nome)
{
    const size_t r = size_t(riga);
    m_inizio[r] = aggiungiTesto(email);
    m_lunghezza[r] = quint16(email.size());
    // A row without a name keeps the zero length set by the constructor.
    if (!nome.isEmpty()) {
        m_inizioNome[r] = aggiungiTesto(nome);
        m_lunghezzaNome[r] = quint16(nome.size());
    }
    // A new domain takes the current count as its number, so the appends below must land at that
    // index.
    const auto [posto, nuovo] =
        m_numeriDominio.try_emplace(std::string(dominio.data(), size_t(dominio.size())), quint32(domini()));
    if (nuovo) {
        m_inizioDominio.push_back(aggiungiTesto(dominio));
        m_lunghezzaDominio.push_back(quint16(dominio.size()));
    }
    m_dominio[r] = posto->second;
    m_giorno[r] = qint32(giorno);
    m_abilitato[r] = abilitato ? 1 : 0;
}
