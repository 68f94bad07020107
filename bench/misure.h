#pragma once

#include <sys/resource.h>

// The process's peak resident memory so far, in KiB.
inline long piccoMemoriaKiB()
{
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return uso.ru_maxrss;
}
