#include "subscribers/modelloiscritti.h"

#include "store/connessione.h"
#include "store/moddatabase.h"
#include "util/testo.h"

#include <QDateTime>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A text cell without copying it; null or non-text cells read as empty.
QStringView testoCella(const QVariant& cella)
{
    if (cella.typeId() == QMetaType::QString)
        return *static_cast<const QString*>(cella.constData());
    return {};
}

QDate dataCella(const QVariant& cella)
{
    return DataCella(cella).date();
}

} // namespace

bool IscrittoAbilitato(const QVariant& abilitato)
{
    return !abilitato.isNull() && abilitato.toLongLong() == 1;
}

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
        return testoCella(m_griglia->cella(ColonnaIscritti::Email, r)).toString();
    case ColDominio:
        return testoCella(m_griglia->cella(ColonnaIscritti::Dominio, r)).toString();
    case ColData:
        return dataCella(m_griglia->cella(ColonnaIscritti::Data, r)).toString(u"yyyy-MM-dd");
    case ColAbilitato:
        return IscrittoAbilitato(m_griglia->cella(ColonnaIscritti::Abilitato, r)) ? u"ABILITATO"_s : u"DISABILITATO"_s;
    }
    return {};
}

void ModelloIscritti::svuota()
{
    beginResetModel();
    m_righe.clear();
    m_griglia.reset();
    m_primaAggiunta = -1;
    endResetModel();
}

void ModelloIscritti::riempi(RigheDati righe, bool includiDisabilitati)
{
    beginResetModel();
    m_righe.clear();
    m_primaAggiunta = -1;
    m_griglia = std::move(righe);
    if (m_griglia) {
        const Griglia& g = *m_griglia;
        m_righe.reserve(size_t(g.righe()));
        // Rows come ordered by address ignoring case, so two rows holding exactly the same address
        // (possible only when the file was edited by other means) stand in the same run of
        // case-insensitively equal addresses. The list shows such an address once: its key must
        // stay unique, and one bad row must not keep the whole list from loading.
        int inizioGruppo = 0;
        for (int r = 0; r < g.righe(); ++r) {
            const QStringView email = testoCella(g.cella(ColonnaIscritti::Email, r));
            if (ConfrontaSenzaMaiuscole(email, testoCella(g.cella(ColonnaIscritti::Email, inizioGruppo))) != 0)
                inizioGruppo = r;
            bool doppione = false;
            for (int p = inizioGruppo; p < r && !doppione; ++p)
                doppione = email == testoCella(g.cella(ColonnaIscritti::Email, p));
            if (doppione || (!includiDisabilitati && !IscrittoAbilitato(g.cella(ColonnaIscritti::Abilitato, r))))
                continue;
            m_righe.push_back(r);
        }
        if (!m_righe.empty())
            m_primaAggiunta = m_righe.front();
    }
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

void ModelloIscritti::applicaOrdinamento()
{
    if (!m_griglia)
        return;
    const Griglia& g = *m_griglia;
    // Rows compare by the text shown in the column: addresses and domains alphabetically ignoring
    // case, dates chronologically (the shown form is YYYY-MM-DD), "ABILITATO" before "DISABILITATO".
    // Each row's key is read from its cell once, not at every comparison.
    struct Chiave
    {
        int riga;
        QStringView testo;
        qint64 numero;
    };
    std::vector<Chiave> chiavi;
    chiavi.reserve(m_righe.size());
    const bool testuale = m_colonnaOrdinamento == ColEmail || m_colonnaOrdinamento == ColDominio;
    for (const int r : m_righe) {
        if (testuale)
            chiavi.push_back(
                {r,
                 testoCella(
                     g.cella(m_colonnaOrdinamento == ColEmail ? ColonnaIscritti::Email : ColonnaIscritti::Dominio, r)),
                 0});
        else if (m_colonnaOrdinamento == ColData)
            chiavi.push_back({r, {}, dataCella(g.cella(ColonnaIscritti::Data, r)).toJulianDay()});
        else
            chiavi.push_back({r, {}, IscrittoAbilitato(g.cella(ColonnaIscritti::Abilitato, r)) ? 0 : 1});
    }
    auto minore = [testuale](const Chiave& a, const Chiave& b) {
        return testuale ? ConfrontaSenzaMaiuscole(a.testo, b.testo) < 0 : a.numero < b.numero;
    };
    if (m_direzione == Qt::AscendingOrder)
        std::stable_sort(chiavi.begin(), chiavi.end(), minore);
    else
        std::stable_sort(chiavi.begin(), chiavi.end(), [&](const Chiave& a, const Chiave& b) { return minore(b, a); });
    for (size_t i = 0; i < chiavi.size(); ++i)
        m_righe[i] = chiavi[i].riga;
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
        if (testoCella(m_griglia->cella(ColonnaIscritti::Email, m_righe[i])).startsWith(inizio, Qt::CaseInsensitive))
            return int(i);
    }
    return -1;
}
