#pragma once

#include "settings/impostazioni.h"

#include <QGroupBox>

#include <array>

class QSpinBox;

// A spin box over the values the key allows, its 0 shown in words.
QSpinBox* CampoNumero(const ChiaveIntera& chiave, const QString& nome, QWidget* padre);

// "Limiti del fornitore di posta": the quotas of the provider and the longest wait, one number each;
// the spin boxes take only the values each limit allows.
class RiquadroLimiti : public QGroupBox
{
    Q_OBJECT
public:
    explicit RiquadroLimiti(QWidget* parent = nullptr);

    void mostra(const LimitiInvio& limiti);
    LimitiInvio limiti() const;
    // The first and last field, for the dialog's tab order.
    QWidget* primo() const;
    QWidget* ultimo() const;

private:
    std::array<QSpinBox*, ChiaviLimiti.size()> m_campi{};
};
