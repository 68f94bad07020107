#pragma once

#include <QDate>
#include <QDateTime>

#include <functional>

// "Now" for the whole program. One clock travels in the context beside the interaction, so that every
// date the program writes, proposes or puts in a mail comes from one place that tests can set.
class Orologio
{
public:
    // The system's clock.
    Orologio() : m_adesso([] { return QDateTime::currentDateTime(); }) {}
    explicit Orologio(std::function<QDateTime()> adesso) : m_adesso(std::move(adesso)) {}

    QDateTime adesso() const { return m_adesso(); }
    QDate oggi() const { return adesso().date(); }

private:
    std::function<QDateTime()> m_adesso;
};
