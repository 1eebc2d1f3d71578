#pragma once

// Counts calls that have no place on an audio thread (heap, locks, system calls) made by the
// calling thread while a CountingScope is alive. The counting functions interpose the C
// library's, so calls from anywhere (the framework included) are seen. Sanitizer builds
// intercept the same functions and count nothing.

namespace audiothread
{
struct Counts
{
    long heap = 0, locks = 0, systemCalls = 0;
};

/** False in builds whose sanitizer owns these functions. */
bool countingAvailable();

class CountingScope
{
public:
    CountingScope();
    ~CountingScope();
    CountingScope (const CountingScope&) = delete;
    CountingScope& operator= (const CountingScope&) = delete;
};

/** What the calling thread has done inside counting scopes. */
Counts countsOnThisThread();
}
