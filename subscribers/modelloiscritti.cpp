#include "subscribers/modelloiscritti.h"

#include "util/testo.h"

#include <QDate>

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

QString TestoTotale(int righe)
{
    return u"Totale iscritti: "_s + QString::number(righe);
}

int ModelloIscritti::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_righe.size());
}

int ModelloIscritti::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : NumeroColonne;
}

QVariant ModelloIscritti::data(const QModelIndex& indice, int ruolo) const
{
    if (!indice.isValid() || ruolo != Qt::DisplayRole)
        return {};
    return testo(indice.row(), indice.column());
}

QVariant ModelloIscritti::headerData(int sezione, Qt::Orientation orientamento, int ruolo) const
{
    if (orientamento != Qt::Horizontal || ruolo != Qt::DisplayRole)
        return {};
    switch (sezione) {
    case ColEmail:
        return u"E-Mail"_s;
    case ColDominio:
        return u"Dominio"_s;
    case ColData:
        return u"Data"_s;
    case ColAbilitato:
        return u"Abilitato"_s;
    case ColNome:
        return u"Nome"_s;
    }
    return {};
}

QString ModelloIscritti::testo(int riga, int colonna) const
{
    if (riga < 0 || riga >= int(m_righe.size()))
        return {};
    const int r = m_righe[size_t(riga)];
    switch (colonna) {
    case ColEmail:
        return QString::fromUtf8(m_elenco.email(r));
    case ColDominio:
        return QString::fromUtf8(m_elenco.dominio(m_elenco.numeroDominio(r)));
    case ColData:
        return QDate::fromJulianDay(m_elenco.giorno(r)).toString(u"yyyy-MM-dd");
    case ColAbilitato:
        return m_elenco.abilitata(r) ? u"ABILITATO"_s : u"DISABILITATO"_s;
    case ColNome:
        return QString::fromUtf8(m_elenco.nome(r));
    }
    return {};
}

void ModelloIscritti::svuota()
{
    beginResetModel();
    m_righe.clear();
    m_elenco = {};
    m_ranghiEmail = {};
    m_primaAggiunta = -1;
    endResetModel();
}

void ModelloIscritti::riempi(RigheIscritti righe, bool includiDisabilitati)
{
    beginResetModel();
    m_righe.clear();
    m_primaAggiunta = -1;
    m_elenco = std::move(righe);
    const RigheIscritti& e = m_elenco;
    m_righe.reserve(size_t(e.righe()));
    m_ranghiEmail.assign(size_t(e.righe()), 0);
    // Rows come ordered by address ignoring case, so two rows holding exactly the same address
    // (possible only when the file was edited by other means) stand in the same run of
    // case-insensitively equal addresses. The list shows such an address once: its key must
    // stay unique, and one bad row must not keep the whole list from loading. Each run is one
    // rank of the address sort; the store folds ASCII letters only, so a run may come out of the
    // list's order, and then the sort finds the ranks for itself.
    int inizioGruppo = 0;
    bool inOrdine = true;
    for (int r = 0; r < e.righe(); ++r) {
        const QByteArrayView email = e.email(r);
        if (email != e.email(inizioGruppo)) {
            const int confronto = ConfrontaSenzaMaiuscole(email, e.email(inizioGruppo));
            inOrdine = inOrdine && confronto >= 0;
            if (confronto != 0) {
                inizioGruppo = r;
                if (inOrdine)
                    m_ranghiEmail[size_t(r)] = m_ranghiEmail[size_t(r - 1)] + 1;
            }
        }
        if (inOrdine && inizioGruppo != r)
            m_ranghiEmail[size_t(r)] = m_ranghiEmail[size_t(inizioGruppo)];
        bool doppione = false;
        for (int p = inizioGruppo; p < r && !doppione; ++p)
            doppione = email == e.email(p);
        if (doppione || (!includiDisabilitati && !e.abilitata(r)))
            continue;
        m_righe.push_back(r);
    }
    if (!m_righe.empty())
        m_primaAggiunta = m_righe.front();
    if (!inOrdine)
        m_ranghiEmail = {};
    if (m_ordinamentoAttivo)
        applicaOrdinamento();
    endResetModel();
}

void ModelloIscritti::clicIntestazione(int colonna)
{
    if (colonna < 0 || colonna >= NumeroColonne)
        return;
    if (colonna == m_colonnaOrdinamento)
        m_direzione = m_direzione == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    else
        m_colonnaOrdinamento = colonna;
    m_ordinamentoAttivo = true;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList prima = persistentIndexList();
    std::vector<int> righePrima;
    righePrima.reserve(size_t(prima.size()));
    for (const QModelIndex& i : prima)
        righePrima.push_back(m_righe[size_t(i.row())]);
    applicaOrdinamento();
    // Persistent indexes (the selection) follow their rows.
    QModelIndexList dopo;
    dopo.reserve(prima.size());
    for (qsizetype k = 0; k < prima.size(); ++k) {
        const auto it = std::find(m_righe.begin(), m_righe.end(), righePrima[size_t(k)]);
        dopo.append(index(int(it - m_righe.begin()), prima[k].column()));
    }
    changePersistentIndexList(prima, dopo);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

namespace {

// The dense ranks of `n` items ordered by `confronta` (ignoring case): equal items share a rank.
template <typename F> std::vector<quint32> ranghi(int n, F confronta)
{
    const auto quanti = static_cast<size_t>(n);
    std::vector<quint32> esito(quanti);
    std::vector<int> ordine(quanti);
    std::iota(ordine.begin(), ordine.end(), 0);
    std::stable_sort(ordine.begin(), ordine.end(), [&](int a, int b) { return confronta(a, b) < 0; });
    quint32 rango = 0;
    for (size_t i = 0; i < ordine.size(); ++i) {
        if (i > 0 && confronta(ordine[i - 1], ordine[i]) != 0)
            ++rango;
        esito[size_t(ordine[i])] = rango;
    }
    return esito;
}

// Sorts (key, row) pairs by key keeping the order of equal keys: two passes of 16 bits, linear in
// the rows where a comparison sort of a million takes several times as long.
void ordinaPerChiave(std::vector<std::pair<quint32, int>>& chiavi)
{
    std::vector<std::pair<quint32, int>> appoggio(chiavi.size());
    for (const int spostamento : {0, 16}) {
        std::vector<size_t> posto(65537, 0);
        for (const auto& c : chiavi)
            ++posto[((c.first >> spostamento) & 0xffff) + 1];
        std::partial_sum(posto.begin(), posto.end(), posto.begin());
        for (const auto& c : chiavi)
            appoggio[posto[(c.first >> spostamento) & 0xffff]++] = c;
        chiavi.swap(appoggio);
    }
}

} // namespace

void ModelloIscritti::calcolaRanghiEmail()
{
    if (m_ranghiEmail.empty())
        m_ranghiEmail = ranghi(m_elenco.righe(), [this](int a, int b) {
            return ConfrontaSenzaMaiuscole(m_elenco.email(a), m_elenco.email(b));
        });
}

std::vector<quint32> ModelloIscritti::ranghiDomini() const
{
    return ranghi(m_elenco.domini(), [this](int a, int b) {
        return ConfrontaSenzaMaiuscole(m_elenco.dominio(quint32(a)), m_elenco.dominio(quint32(b)));
    });
}

namespace {

// The first two UTF-16 units of a name, case folded, as one number that orders like the name's start does in
// ConfrontaSenzaMaiuscole; a missing unit is 0.
quint32 prefissoNome(QByteArrayView nome)
{
    char16_t unita[2] = {0, 0};
    if (nome.size() >= 2 && static_cast<unsigned char>(nome[0]) < 0x80 && static_cast<unsigned char>(nome[1]) < 0x80) {
        unita[0] = QChar(char16_t(nome[0])).toCaseFolded().unicode();
        unita[1] = QChar(char16_t(nome[1])).toCaseFolded().unicode();
    } else {
        const QString inizio = QString::fromUtf8(nome.first(std::min<qsizetype>(nome.size(), 8)));
        for (qsizetype i = 0; i < 2 && i < inizio.size(); ++i)
            unita[i] = inizio.at(i).toCaseFolded().unicode();
    }
    return (quint32(unita[0]) << 16) | unita[1];
}

} // namespace

std::vector<quint32> ModelloIscritti::ranghiNomi() const
{
    // Comparing a million names one with another takes seconds: a linear sort by their first two letters comes
    // first, and only the names that share them are compared whole.
    const int n = m_elenco.righe();
    std::vector<std::pair<quint32, int>> chiavi;
    chiavi.reserve(size_t(n));
    for (int r = 0; r < n; ++r)
        chiavi.emplace_back(prefissoNome(m_elenco.nome(r)), r);
    ordinaPerChiave(chiavi);
    const auto confronta = [this](int a, int b) { return ConfrontaSenzaMaiuscole(m_elenco.nome(a), m_elenco.nome(b)); };
    std::vector<quint32> esito(static_cast<size_t>(n));
    quint32 rango = 0;
    for (size_t inizio = 0; inizio < chiavi.size();) {
        size_t fine = inizio + 1;
        while (fine < chiavi.size() && chiavi[fine].first == chiavi[inizio].first)
            ++fine;
        std::stable_sort(chiavi.begin() + ptrdiff_t(inizio), chiavi.begin() + ptrdiff_t(fine),
                         [&](const auto& a, const auto& b) { return confronta(a.second, b.second) < 0; });
        for (size_t i = inizio; i < fine; ++i) {
            if (i > 0 && confronta(chiavi[i - 1].second, chiavi[i].second) != 0)
                ++rango;
            esito[size_t(chiavi[i].second)] = rango;
        }
        inizio = fine;
    }
    return esito;
}

void ModelloIscritti::applicaOrdinamento()
{
    // Rows compare by the text shown in the column: addresses, domains and names alphabetically ignoring
    // case (a missing name first), dates chronologically (the shown form is YYYY-MM-DD), "ABILITATO"
    // before "DISABILITATO". Each row gets a number that orders like its text, so that the sort
    // compares numbers only; it is stable, so rows that tie keep the order they had.
    std::vector<quint32> ranghiDominio;
    std::vector<quint32> ranghiNome;
    if (m_colonnaOrdinamento == ColEmail)
        calcolaRanghiEmail();
    else if (m_colonnaOrdinamento == ColDominio)
        ranghiDominio = ranghiDomini();
    else if (m_colonnaOrdinamento == ColNome)
        ranghiNome = ranghiNomi();
    auto numero = [&](int r) -> quint32 {
        switch (m_colonnaOrdinamento) {
        case ColEmail:
            return m_ranghiEmail[size_t(r)];
        case ColDominio:
            return ranghiDominio[m_elenco.numeroDominio(r)];
        case ColData:
            // Day numbers of stored dates are positive; the offset keeps the order of any other.
            return quint32(qint32(m_elenco.giorno(r))) ^ 0x80000000u;
        case ColNome:
            return ranghiNome[size_t(r)];
        }
        return m_elenco.abilitata(r) ? 0 : 1;
    };
    // Descending: the complement reverses the order of the keys and keeps that of equal ones.
    const quint32 verso = m_direzione == Qt::AscendingOrder ? 0 : 0xffffffffu;
    std::vector<std::pair<quint32, int>> chiavi;
    chiavi.reserve(m_righe.size());
    for (const int r : m_righe)
        chiavi.emplace_back(numero(r) ^ verso, r);
    ordinaPerChiave(chiavi);
    for (size_t i = 0; i < chiavi.size(); ++i)
        m_righe[i] = chiavi[i].second;
}

QString ModelloIscritti::chiave(int riga) const
{
    return testo(riga, ColEmail);
}

int ModelloIscritti::rigaPrimaAggiunta() const
{
    const auto it = std::find(m_righe.begin(), m_righe.end(), m_primaAggiunta);
    return it == m_righe.end() ? -1 : int(it - m_righe.begin());
}

int ModelloIscritti::trova(const QString& inizio) const
{
    if (inizio.isEmpty())
        return -1;
    for (size_t i = 0; i < m_righe.size(); ++i) {
        if (IniziaSenzaMaiuscole(m_elenco.email(m_righe[i]), inizio))
            return int(i);
    }
    return -1;
}
