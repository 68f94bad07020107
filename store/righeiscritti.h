#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The subscriber list in memory, compact: every address, name and distinct domain in one UTF-8 store,
// the date as its day number, the flag as a byte; about 51 bytes a subscriber without a name where one
// QVariant a cell took 360. Rows are numbered from 0 and filled in any order.
class RigheIscritti
{
public:
    RigheIscritti() = default;
    // `righe` rows, each to be filled once by metti().
    explicit RigheIscritti(int righe);

    int righe() const { return int(m_giorno.size()); }

    // Fills row `riga`. The texts are UTF-8; `giorno` is the date's Julian day.
    void metti(int riga, QByteArrayView email, QByteArrayView dominio, qint64 giorno, bool abilitato,
               QByteArrayView nome = {});
    // Frees what the filling needed and the rows do not.
    void chiudi() { m_numeriDominio = {}; }

    QByteArrayView email(int riga) const { return testo(m_inizio[size_t(riga)], m_lunghezza[size_t(riga)]); }
    // Each domain is kept once: a row holds the number of its own, from 0.
    quint32 numeroDominio(int riga) const { return m_dominio[size_t(riga)]; }
    int domini() const { return int(m_inizioDominio.size()); }
    QByteArrayView dominio(quint32 numero) const { return testo(m_inizioDominio[numero], m_lunghezzaDominio[numero]); }
    qint64 giorno(int riga) const { return m_giorno[size_t(riga)]; }
    bool abilitata(int riga) const { return m_abilitato[size_t(riga)] != 0; }
    // Empty when the subscriber has no name.
    QByteArrayView nome(int riga) const { return testo(m_inizioNome[size_t(riga)], m_lunghezzaNome[size_t(riga)]); }

private:
    // The texts go in blocks that never move once made: no text straddles two blocks, and a growing
    // list is never copied whole, which would double its peak.
    static constexpr quint32 BitBlocco = 20;
    static constexpr quint32 Blocco = 1u << BitBlocco;

    QByteArrayView testo(quint32 inizio, quint16 lunghezza) const
    {
        if (lunghezza == 0)
            return {};
        return QByteArrayView(m_blocchi[inizio >> BitBlocco].get() + (inizio & (Blocco - 1)), lunghezza);
    }
    quint32 aggiungiTesto(QByteArrayView testo);

    std::vector<std::unique_ptr<char[]>> m_blocchi;
    quint32 m_usato = 0; // bytes taken in the last block
    std::vector<quint32> m_inizio;
    std::vector<quint16> m_lunghezza;
    std::vector<quint32> m_dominio;
    std::vector<quint32> m_inizioNome;
    std::vector<quint16> m_lunghezzaNome;
    std::vector<qint32> m_giorno;
    std::vector<quint8> m_abilitato;
    std::vector<quint32> m_inizioDominio;
    std::vector<quint16> m_lunghezzaDominio;
    std::unordered_map<std::string, quint32> m_numeriDominio; // while filling
};
