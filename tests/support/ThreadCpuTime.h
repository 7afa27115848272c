#pragma once

#include <time.h>

namespace kova::test
{
// CPU time the calling thread has used, in milliseconds. A bound on work
// holds on a loaded machine only when it counts the thread's own CPU time:
// wall time also counts every other process sharing the cores.
inline double threadCpuMs()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
}
} // namespace kova::test
