#pragma once

#include <QDate>
#include <QSpinBox>

// The group-size picker: shows two digits (00-99) and holds a full date behind them, of which the
// year's last two digits are the group size. Changing the digits keeps the century, the month and
// the day; the date stays between 1 January 1601 and 31 December 9999.
class SelettoreGruppo : public QSpinBox
{
    Q_OBJECT

public:
    explicit SelettoreGruppo(QWidget* parent = nullptr);

    QDate data() const { return m_data; }
    // An invalid date is ignored; one outside the limits is brought within them.
    void setData(const QDate& data);

    static QDate dataMinima() { return QDate(1601, 1, 1); }
    static QDate dataMassima() { return QDate(9999, 12, 31); }

protected:
    QString textFromValue(int valore) const override;

private:
    void cambiaCifre(int cifre);

    QDate m_data;
    bool m_aggiornando = false;
};
