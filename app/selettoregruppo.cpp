/*
 * Keeps the two digits in the spin box and the full date behind them in step, setData writing date
 * to digits and cambiaCifre digits to date.
 */
#include "app/selettoregruppo.h"

#include <algorithm>

namespace {

// The same month and day in another year; 29 February becomes the 28th outside leap years.
QDate InAltroAnno(const QDate& data, int anno)
{
    const int giorno = std::min(data.day(), QDate(anno, data.month(), 1).daysInMonth());
    return QDate(anno, data.month(), giorno);
}

} // namespace

SelettoreGruppo::SelettoreGruppo(QWidget* parent) : QSpinBox(parent)
{
    connect(this, &QSpinBox::valueChanged, this, &SelettoreGruppo::cambiaCifre);
    setData(QDate(2005, 4, 5));
}

void SelettoreGruppo::setData(const QDate& data)
{
    if (!data.isValid())
        return;
    m_data = std::clamp(data, dataMinima(), dataMassima());
    const int secolo = m_data.year() / 100 * 100;
    // setRange and setValue can emit valueChanged; without the flag cambiaCifre would rewrite
    // m_data from half-updated digits.
    m_aggiornando = true;
    // 1600 itself lies below the limit.
    setRange(secolo < dataMinima().year() ? dataMinima().year() % 100 : 0, 99);
    setValue(m_data.year() % 100);
    m_aggiornando = false;
}

QString SelettoreGruppo::textFromValue(int valore) const
{
    return QString::number(valore).rightJustified(2, u'0');
}

void SelettoreGruppo::cambiaCifre(int cifre)
{
    if (m_aggiornando)
        return;
    // With 5 April 2005 held, digits 12 give 2000 + 12, so 5 April 2012.
    const int anno = std::clamp(m_data.year() / 100 * 100 + cifre, dataMinima().year(), dataMassima().year());
    m_data = std::max(InAltroAnno(m_data, anno), dataMinima());
}
