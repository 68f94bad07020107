/*
 * Builds a group box with one spin box per entry of ChiaviLimiti and moves a LimitiInvio in and
 * out of it. The constructor creates the boxes in table order and keeps them in m_campi; mostra
 * and limiti then walk the same index, reaching each field of the record through the entry's
 * pointer to member. Table, captions and boxes are tied by position alone.
 */
#include "settings/riquadrolimiti.h"

#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

using namespace Qt::StringLiterals;

namespace {

// The captions and object names of the fields, in the order of ChiaviLimiti.
struct Campo
{
    QString etichetta;
    QString nome;
};
// Sized by the table: a surplus row does not compile, but a missing one leaves an empty caption
// and name, so a change of order or number in ChiaviLimiti must be repeated here.
const std::array<Campo, ChiaviLimiti.size()> Campi{{
    {u"Email al &minuto:"_s, u"txtMaxMinuto"_s},
    {u"Email all'&ora:"_s, u"txtMaxOra"_s},
    {u"Email al &giorno:"_s, u"txtMaxGiorno"_s},
    {u"&Destinatari al giorno:"_s, u"txtMaxDestinatari"_s},
    {u"Attesa ma&ssima (minuti):"_s, u"txtAttesaMax"_s},
    {u"Allegati in &totale (MB):"_s, u"txtMaxAllegati"_s},
}};

} // namespace

QSpinBox* CampoNumero(const ChiaveIntera& chiave, const QString& nome, QWidget* padre)
{
    auto* campo = new QSpinBox(padre);
    campo->setObjectName(nome);
    campo->setRange(chiave.minimo, chiave.massimo);
    // Qt shows this text in place of the box's minimum, so it stands for 0 only when minimo is 0.
    if (!chiave.zero.isEmpty())
        campo->setSpecialValueText(chiave.zero);
    return campo;
}

RiquadroLimiti::RiquadroLimiti(QWidget* parent) : QGroupBox(u"Limiti del fornitore di posta"_s, parent)
{
    setObjectName(u"fraLimiti"_s);
    auto* modulo = new QFormLayout(this);
    modulo->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter); // as the settings dialog's other labels
    for (size_t i = 0; i < ChiaviLimiti.size(); ++i) {
        QSpinBox* campo = CampoNumero(ChiaviLimiti[i], Campi[i].nome, this);
        modulo->addRow(Campi[i].etichetta, campo);
        m_campi[i] = campo;
    }
    auto* nota = new QLabel(u"Quando un limite è raggiunto, l'invio attende e poi prosegue. L'attesa massima vale "
                            u"per un server che rifiuta gli invii: poi l'invio si ferma e si potrà riprendere."_s,
                            this);
    nota->setObjectName(u"lblLimiti"_s);
    nota->setWordWrap(true);
    modulo->addRow(nota);
}

void RiquadroLimiti::mostra(const LimitiInvio& limiti)
{
    // setValue brings a number outside the box's range to the nearest bound, so limiti can give
    // back a different one.
    for (size_t i = 0; i < ChiaviLimiti.size(); ++i)
        m_campi[i]->setValue(limiti.*ChiaviLimiti[i].campo);
}

LimitiInvio RiquadroLimiti::limiti() const
{
    LimitiInvio limiti;
    for (size_t i = 0; i < ChiaviLimiti.size(); ++i)
        limiti.*ChiaviLimiti[i].campo = m_campi[i]->value();
    return limiti;
}

QWidget* RiquadroLimiti::primo() const
{
    return m_campi.front();
}

QWidget* RiquadroLimiti::ultimo() const
{
    return m_campi.back();
}
