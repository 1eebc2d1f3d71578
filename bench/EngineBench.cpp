// Runs the squeeze engine over a minute of the synthetic stereo drums that the tests use
// (tests/support/Drums.h) and prints its CPU cost.
#include "processor/Engine.h"
#include "tests/support/Drums.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int seconds = 60;

    double cpuSeconds()
    {
        timespec ts {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
        return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
    }
}

int main (int argc, char** argv)
{
    // The machine may be busy with other work: the best of several runs is the figure to trust.
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 10;

    const quelm::test::DrumLoop drums (sampleRate, seconds);
    const auto& left = drums.left;
    const auto& right = drums.right;
    std::vector<float> l (blockSize), r (blockSize);

    quelm::Engine engine;
    engine.prepare (sampleRate, 0x5eedull);
    engine.squeezeTarget = engine.currentSqueeze = 0.4;

    double best = 1e9;
    for (int run = 0; run < runs; ++run)
    {
        const double start = cpuSeconds();
        for (size_t at = 0; at + blockSize <= left.size(); at += blockSize)
        {
            // Move the knob now and then, as a user would.
            if (at % (size_t) (sampleRate * 10) == 0)
                engine.squeezeTarget = 0.2 + 0.15 * (double) ((at / (size_t) (sampleRate * 10)) % 5);

            std::copy (left.begin() + (long) at, left.begin() + (long) at + blockSize, l.begin());
            std::copy (right.begin() + (long) at, right.begin() + (long) at + blockSize, r.begin());
            float* channels[] = { l.data(), r.data() };
            engine.process (channels, 2, blockSize, (int64_t) at, nullptr);
        }
        best = std::min (best, cpuSeconds() - start);
    }

    const double msPerMinute = best * 1000.0 * 60.0 / seconds;
    std::printf ("engine: %.1f ms CPU per minute of 48 kHz stereo audio (256-sample blocks), %.0fx real time\n",
                 msPerMinute, seconds / best);
    return 0;
}
