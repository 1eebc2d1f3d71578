#pragma once

// The synthetic drums that the tests and benches feed the engine: the same samples everywhere, so
// a figure from one can be read beside another.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelm::test
{
/** A drum loop at 120 bpm: kick on beats 1 and 3, snare on 2 and 4, each decaying into a quiet
    gap with a faint room noise under everything. The right channel carries the hits at 0.9 of
    the left's level over the same room noise. */
struct DrumLoop
{
    static constexpr double beatSeconds = 0.5;
    std::vector<float> left, right;
    double rate;

    DrumLoop (double sampleRate, double seconds) : rate (sampleRate)
    {
        constexpr double pi = 3.14159265358979323846;
        const auto n = static_cast<size_t> (seconds * sampleRate);
        left.assign (n, 0.0f);
        right.assign (n, 0.0f);
        Noise noise { 12345u }, room { 777u };
        const auto beat = beatLength();

        for (size_t i = 0; i < n; ++i)
        {
            const size_t beatIndex = i / beat;
            const double t = static_cast<double> (i % beat) / sampleRate;
            double hit = 0.0;

            if (beatIndex % 2 == 0)
            {
                const double phase = 2.0 * pi * (50.0 * t + 60.0 * 0.03 * (1.0 - std::exp (-t / 0.03)));
                hit = 0.8 * std::exp (-t / 0.12) * std::sin (phase);
            }
            else
            {
                hit = 0.5 * std::exp (-t / 0.1) * noise.next() + 0.3 * std::exp (-t / 0.08) * std::sin (2.0 * pi * 190.0 * t);
            }

            const double bed = 0.003 * room.next();
            left[i] = static_cast<float> (hit + bed);
            right[i] = static_cast<float> (0.9 * hit + bed);
        }
    }

    size_t size() const { return left.size(); }
    size_t beatLength() const { return static_cast<size_t> (beatSeconds * rate); }

    /** Small deterministic noise source, uniform in [-1, 1). */
    struct Noise
    {
        uint32_t state;
        float next()
        {
            state = state * 1664525u + 1013904223u;
            return static_cast<float> (state >> 8) * (2.0f / 16777216.0f) - 1.0f;
        }
    };
};
} // namespace quelm::test
