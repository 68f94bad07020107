#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

#include <sys/resource.h>

// The process's peak resident memory so far, in KiB.
inline long piccoMemoriaKiB()
{
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return uso.ru_maxrss;
}

// Starts the peak of piccoMemoriaKiB() again from the memory in use now, so that the next step's peak is
// its own (Linux: "5" to clear_refs resets the high-water mark).
inline void azzeraPiccoMemoria()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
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
