#pragma once

// What the engine's tests share: an engine set up for a rate and plain signals run through it.

#include "processor/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace quelm::test
{
    struct Render
    {
        std::vector<float> left, right;
    };

    inline Engine preparedEngine (double rate, uint64_t seed = 0, double squeeze = 0.4)
    {
        Engine e;
        e.prepare (rate, seed);
        e.squeezeTarget = e.currentSqueeze = squeeze;
        return e;
    }

    // Runs a constant (DC) signal through the engine in blocks; returns the last block.
    inline Render runConstant (Engine& e, float value, int numSamples, int channels = 2, int64_t position = 0, int blockSize = 256)
    {
        Render out;
        for (int done = 0; done < numSamples; done += blockSize)
        {
            const int n = std::min (blockSize, numSamples - done);
            out.left.assign ((size_t) n, value);
            out.right.assign ((size_t) n, value);
            float* ch[] = { out.left.data(), out.right.data() };
            e.process (ch, channels, n, position + done, nullptr);
        }
        return out;
    }

    inline double rms (const std::vector<float>& x, size_t from = 0)
    {
        double sum = 0.0;
        for (size_t i = from; i < x.size(); ++i)
            sum += (double) x[i] * x[i];
        return std::sqrt (sum / double (x.size() - from));
    }

    // A tone at a quarter of the rate as a, a, -a, -a: its power is a^2 on every sample and its
    // K-weighted power sums to the same value over every 4 samples.
    inline float quarterRateTone (int64_t i, float a) { return (i >> 1) % 2 == 0 ? a : -a; }

    // Runs a signal through the engine in mono blocks of 512 from a position.
    inline void feed (Engine& e, int64_t from, int64_t count, const std::function<float (int64_t)>& signal)
    {
        std::vector<float> x (512);
        for (int64_t done = 0; done < count; done += 512)
        {
            const int n = (int) std::min<int64_t> (512, count - done);
            for (int i = 0; i < n; ++i)
                x[(size_t) i] = signal (from + done + i);
            float* ch[] = { x.data() };
            e.process (ch, 1, n, from + done, nullptr);
        }
    }
} // namespace quelm::test
