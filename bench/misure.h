#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

// The process's peak resident memory so far, in KiB.
inline long piccoMemoriaKiB()
{
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return uso.ru_maxrss;
}

// Runs the event loop until `fatto()` holds or `limiteMs` pass. It sleeps between events: the overload of
// processEvents with a time limit drops WaitForMoreEvents and spins, taking a core from the code measured.
template <typename Condizione> bool attendiEventi(Condizione fatto, int limiteMs)
{
    QElapsedTimer tempo;
    tempo.start();
    QTimer sveglia; // wakes the wait now and then to look at the time limit
    sveglia.start(100);
    while (!fatto() && tempo.elapsed() < limiteMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return fatto();
}
