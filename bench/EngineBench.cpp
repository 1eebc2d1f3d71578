// Runs the squeeze engine over a minute of synthetic stereo drums and prints its CPU cost.
#include "processor/Engine.h"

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

    // Kick, snare and hats at 120 bpm with a quiet bed in between: gaps, transients and pumping.
    std::vector<float> drums (int channel)
    {
        std::vector<float> out ((size_t) (sampleRate * seconds));
        uint32_t noise = 0x1234567u + (uint32_t) channel;
        const int beat = (int) (sampleRate / 2.0);

        for (size_t i = 0; i < out.size(); ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            const float white = (float) (noise >> 8) / 8388608.0f - 1.0f;
            const int inBeat = (int) (i % (size_t) beat);
            const int beatIndex = (int) (i / (size_t) beat);
            const float t = (float) inBeat / (float) sampleRate;

            float x = 0.01f * white;
            if (beatIndex % 2 == 0)
                x += 0.9f * std::exp (-t * 18.0f) * std::sin (2.0f * 3.14159265f * (50.0f + 80.0f * std::exp (-t * 30.0f)) * t);
            else
                x += 0.6f * std::exp (-t * 25.0f) * white;
            if (inBeat % (beat / 2) < 2000)
                x += 0.15f * std::exp (-(float) (inBeat % (beat / 2)) / 300.0f) * white;
            out[i] = x;
        }
        return out;
    }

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

    const auto left = drums (0), right = drums (1);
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
