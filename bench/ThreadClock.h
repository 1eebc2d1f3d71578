#pragma once

// The benches' clock: this thread's CPU time, so that other work on a busy machine does not count.

#include <ctime>

namespace bench
{
inline double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}
} // namespace bench
