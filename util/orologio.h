#pragma once

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>

#include <functional>

// "Now" for the whole program. One clock travels in the context beside the interaction, so that every
// date the program writes, proposes or puts in a mail comes from one place that tests can set.
class Orologio
{
public:
    // The system's clock.
    Orologio() : m_adesso([] { return QDateTime::currentDateTime(); }) {}
    // `fattore`: how many of this clock's seconds pass in one real second.
    explicit Orologio(std::function<QDateTime()> adesso, double fattore = 1.0)
        : m_adesso(std::move(adesso)), m_fattore(fattore)
    {}
    // A clock that runs `fattore` times faster than the system's from this moment: a send's waits of
    // minutes, taken on it, last seconds.
    static Orologio accelerato(double fattore)
    {
        QElapsedTimer trascorso;
        trascorso.start();
        const QDateTime inizio = QDateTime::currentDateTime();
        return Orologio(
            [inizio, trascorso, fattore] { return inizio.addMSecs(qint64(double(trascorso.elapsed()) * fattore)); },
            fattore);
    }

    QDateTime adesso() const { return m_adesso(); }
    QDate oggi() const { return adesso().date(); }
    // How many real milliseconds `ms` of this clock last.
    qint64 msReali(qint64 ms) const { return qint64(double(ms) / m_fattore); }

private:
    std::function<QDateTime()> m_adesso;
    double m_fattore = 1.0;
};
