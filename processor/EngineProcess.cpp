// Engine::process: the engine's per-sample loop, run in chunks of up to 32 samples by passes
// that work on vectors. Its plain form, one sample at a time with the standard library's exp and
// log, is quelm::reference::process in tests/engine/EngineReference.cpp; the tests in
// tests/engine/FastAgainstPlainTests.cpp hold this loop to it, within the rounding they state.
// The rules of the sound that both call (set-up, the make-up law and trim cell, the part windows,
// the hiss sample) live in Engine.cpp; the vector type and kernels in VectorMath.h.
#include "Engine.h"
#include "VectorMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

namespace quelm
{

using namespace vectormath;

namespace
{
    // The 19 trials in vectors of lanes, ordered so that whole vectors come to rest together: the
    // highest thresholds go over least often (trials 0-2, padded), the lowest nearly always (11-18).
    // -1 marks a padding lane.
    constexpr int trialLanes = 24;
    constexpr int laneTrial[trialLanes] = { 11, 12, 13, 14, 15, 16, 17, 18, 3, 4, 5, 6, 7, 8, 9, 10,
                                            0, 1, 2, -1, -1, -1, -1, -1 };
    constexpr double dbPowerToNeper = 0.23025850929940458; // ln(10) / 10
    constexpr double lnToDbPower = 4.3429448190325182;     // 10 / ln(10)
    constexpr double dbGainToNeper = 0.11512925464970229;  // ln(10) / 20

    constexpr int trialVectors = trialLanes / lanes;

    // The lanes hold three runs of consecutive trials, so the copies between trial order and lane
    // order are three block copies (element by element, GCC builds them as slow scatters).
    struct LaneRun { int firstLane, firstTrial, count; };
    constexpr LaneRun laneRuns[] = { { 0, 11, 8 }, { 8, 3, 8 }, { 16, 0, 3 } };
    static_assert ([]
    {
        for (const auto& run : laneRuns)
            for (int k = 0; k < run.count; ++k)
                if (laneTrial[run.firstLane + k] != run.firstTrial + k)
                    return false;
        return laneTrial[19] < 0 && laneTrial[trialLanes - 1] < 0;
    }(), "laneRuns must describe laneTrial");

    // Trial order to lane order; the padding lanes get 0.
    void trialsToLanes (const double* byTrial, double* byLane)
    {
#pragma GCC unroll 3 // constant lengths: moves, not library calls
        for (const auto& run : laneRuns)
            std::copy (byTrial + run.firstTrial, byTrial + run.firstTrial + run.count, byLane + run.firstLane);
        std::fill (byLane + 19, byLane + trialLanes, 0.0);
    }

    void lanesToTrials (const double* byLane, double* byTrial)
    {
#pragma GCC unroll 3 // constant lengths: moves, not library calls
        for (const auto& run : laneRuns)
            std::copy (byLane + run.firstLane, byLane + run.firstLane + run.count, byTrial + run.firstTrial);
    }

    // Calls f with std::integral_constant<int, count>, for count in 0 .. max.
    template <typename F, int... k>
    [[gnu::always_inline]] inline void withCount (int count, F&& f, std::integer_sequence<int, k...>)
    {
        ((count == k ? f (std::integral_constant<int, k> {}) : void()), ...);
    }

    // Trial k's threshold is -2k dB; the padding lanes never go over.
    constexpr auto trialOffset = []
    {
        std::array<double, trialLanes> o {};
        for (int lane = 0; lane < trialLanes; ++lane)
            o[(size_t) lane] = laneTrial[lane] >= 0 ? 2.0 * laneTrial[lane] : -1e300;
        return o;
    }();

    // The largest offset in each vector, whose target is the vector's largest.
    constexpr auto trialTopOffset = []
    {
        std::array<double, trialVectors> top {};
        for (int v = 0; v < trialVectors; ++v)
        {
            top[(size_t) v] = -1e300;
            for (int lane = v * lanes; lane < (v + 1) * lanes; ++lane)
                top[(size_t) v] = std::max (top[(size_t) v], trialOffset[(size_t) lane]);
        }
        return top;
    }();

    // The trials' wet sums over a chunk: each adds the K-weighted power times its gain 10^(-r/10),
    // from the exp arguments -r ln(10)/10, sample by sample; the resting vectors after the busy
    // ones add the power alone.
    // When the last sample started a new part, the sums start again from 0 there.
    // Samples outside, vectors inside: each vector's sum is a chain of multiply-adds, and the
    // chains of the vectors overlap only when they advance side by side.
    template <bool permute>
    [[gnu::always_inline]] inline
    void trialSumsWith (double* wetLanes, const double (*arguments)[trialLanes], int busyVectors,
                        const double* kPower, int n, bool restartAtLast)
    {
        Vec wet[trialVectors];
        for (int v = 0; v < trialVectors; ++v)
            wet[v] = load (wetLanes + v * lanes);

        for (int i = 0; i < n; ++i)
        {
            if (restartAtLast && i == n - 1)
                for (auto& w : wet)
                    w = splat (0.0);

            const Vec power = splat (kPower[i]);
            for (int v = 0; v < trialVectors; ++v)
            {
                if (v < busyVectors)
                    wet[v] += power * expInRange<permute> (load (arguments[i] + v * lanes));
                else
                    wet[v] += power;
            }
        }

        for (int v = 0; v < trialVectors; ++v)
            store (wetLanes + v * lanes, wet[v]);
    }


    // The wet sums in versions by hand, like the kernels: the AVX-512 one with the table.
#if QUELM_ONE_VERSION
    void trialSums (double* wetLanes, const double (*arguments)[trialLanes], int busyVectors, const double* kPower, int n, bool restartAtLast)
    {
        trialSumsWith<false> (wetLanes, arguments, busyVectors, kPower, n, restartAtLast);
    }
#else
    QUELM_FOR_AVX512
    void trialSums (double* wetLanes, const double (*arguments)[trialLanes], int busyVectors, const double* kPower, int n, bool restartAtLast)
    {
        trialSumsWith<true> (wetLanes, arguments, busyVectors, kPower, n, restartAtLast);
    }
    QUELM_FOR_AVX2
    void trialSums (double* wetLanes, const double (*arguments)[trialLanes], int busyVectors, const double* kPower, int n, bool restartAtLast)
    {
        trialSumsWith<false> (wetLanes, arguments, busyVectors, kPower, n, restartAtLast);
    }
    QUELM_FOR_BASELINE
    void trialSums (double* wetLanes, const double (*arguments)[trialLanes], int busyVectors, const double* kPower, int n, bool restartAtLast)
    {
        trialSumsWith<false> (wetLanes, arguments, busyVectors, kPower, n, restartAtLast);
    }
#endif

    // The white hiss samples of a stream for n positions (the same steps as whiteSample): whole
    // integer hashes, so every version gives the same bits; 64-bit vector multiplies need AVX-512.
    QUELM_INTEGER_PASS
    void whiteNoise (uint64_t seed, int64_t position, int n, float* out)
    {
        for (int i = 0; i < n; ++i)
        {
            const uint64_t at = static_cast<uint64_t> (position) + static_cast<uint64_t> (i);
            const uint64_t k = Engine::mix (seed + at * 0x9E3779B97F4A7C15ull) >> 40;
            out[i] = static_cast<float> (k) * (2.0f / 16777216.0f) - 1.0f;
        }
    }

    // a > b ? x : y without a branch (one on the envelope's attack would be mispredicted all the
    // time on drums) and without leaving the SSE registers.
    double selectIfGreater (double a, double b, double x, double y)
    {
        using Double2 = double __attribute__ ((vector_size (16)));
        const Double2 chosen = Double2 { a, 0.0 } > Double2 { b, 0.0 } ? Double2 { x, 0.0 } : Double2 { y, 0.0 };
        return chosen[0];
    }
}

//==============================================================================
/*  The per-sample loop runs in chunks of up to 32 samples that end where a group of 32 analysed
    samples ends, in passes that keep every state update in the order of the plain loop:
      1. trackChunk: squeeze glide, part tracker, J glide, detector envelope, K-weighting and hiss,
         independent serial recurrences that overlap in one loop, which also reads the input
         before anything is written;
      2. levelChunk: the detector levels (log) and the make-up law where u or J moved (exp, log);
      3. matchChunk: the trial compressors' reductions, the gain reduction, the applied gain in dB
         and the loudness analysis and match, which feed each other sample by sample (the gain
         uses the match of the previous sample); the trials' wet sums (exp) before the last
         sample's match, the only one that can end a group;
      4. process: the linear gains (exp) and the output samples.
    The exp and log passes work on whole vectors; the serial passes are plain arithmetic.
    A new part restarts the loudness analysis at the sample whose window started it; the chunk
    ends there, so a chunk holds at most one restart and one group end, both at its last sample. */
struct Engine::Chunk
{
    static constexpr int size = 32;

    // The arrays that the vector passes pad to whole vectors have room for one more vector, so
    // that one store pads them (a fill of a few lanes would become a library call).
    static constexpr int withPadding = size + lanes;

    int count = 0;
    bool newPartAtLast = false;
    bool squeezeMoved = false;
    alignas (64) double squeeze[size];
    alignas (64) double partLevel[withPadding];
    alignas (64) double levelDb[withPadding];  // the envelope, then its level in dB
    alignas (64) double trim[size];
    alignas (64) double kPower[size];
    alignas (64) double gain[withPadding];     // the applied gain in dB, then linear
    alignas (64) double growth[withPadding], falloff[withPadding]; // the make-up law's exp arguments, then values
    alignas (64) double trialArgument[size][trialLanes]; // -r ln(10)/10 per trial
    int busyVectors = 0;                              // the trials glide in these leading vectors; the rest rest
    float with0[size], with1[size];       // white samples, then input plus hiss
    alignas (16) double weighted[size][2]; // the K-weighted samples per channel
    alignas (16) float hiss[size][2];      // the filtered hiss per channel
    bool silent[size], lawDue[size], apply[size];
};

template <bool stereo>
QUELM_SERIAL_PASS int Engine::trackChunk (Chunk& c, const float* left, const float* right, int count, int64_t position)
{
    constexpr int nch = stereo ? 2 : 1;
    c.newPartAtLast = false;

    // In stereo both channels' filters run side by side in SSE2 vectors: the same arithmetic per
    // lane, half the instructions.
    using Double2 = double __attribute__ ((vector_size (16)));
    using Float4 = float __attribute__ ((vector_size (16)));
    using Sample = std::conditional_t<stereo, Double2, double>;
    using HissSample = std::conditional_t<stereo, Float4, float>;
    struct Filter { Sample s0, s1, s2, s3; };
    struct Hiss { HissSample w1, y1, s1, s2; };

    const auto gather = [] (auto first, auto second)
    {
        if constexpr (stereo) return std::conditional_t<std::is_same_v<decltype (first), double>, Double2, Float4> { first, second };
        else                  return first;
    };
    const auto lane = [] (auto v, int index)
    {
        if constexpr (stereo) return v[index];
        else                  return index == 0 ? v : decltype (v) {};
    };

    // Every recurrence runs on local copies, which the compiler keeps in registers (stores to the
    // chunk could otherwise alias the members).
    double squeeze = currentSqueeze;
    const double target = squeezeTarget, glideStep = squeezeCoeff;
    double sum = windowSum;
    int32_t counted = windowCount;
    const int32_t windowEnd = windowLength;
    double part = partDb, glided = glidedPartDb;
    const double partStep = partGlideCoeff;
    double smoothed = smoothedPower, env = envelope;
    const double attack = detectorCoeff, release = releaseCoeff;

    Filter k { gather (kState[0][0], kState[1][0]), gather (kState[0][1], kState[1][1]),
               gather (kState[0][2], kState[1][2]), gather (kState[0][3], kState[1][3]) };
    Hiss h { gather (hissState[0][0], hissState[1][0]), gather (hissState[0][1], hissState[1][1]),
             gather (hissState[0][2], hissState[1][2]), gather (hissState[0][3], hissState[1][3]) };
    const double sh0 = kShelf[0], sh1 = kShelf[1], sh2 = kShelf[2], sh3 = kShelf[3], sh4 = kShelf[4];
    const double hp0 = kHighPass[0], hp1 = kHighPass[1], hp2 = kHighPass[2], hp3 = kHighPass[3], hp4 = kHighPass[4];
    const float hb0 = hissHighPassB0, ha1 = hissHighPassA1;
    const float lb0 = hissLowPassB0, la1 = hissLowPassA1, la2 = hissLowPassA2, level = hissGain;

    // The same steps as the K-weighting and nextHiss.
    const auto kWeighted = [=] (Filter& f, Sample x)
    {
        const Sample y1 = sh0 * x + f.s0;
        f.s0 = sh1 * x - sh3 * y1 + f.s1;
        f.s1 = sh2 * x - sh4 * y1;
        const Sample y2 = hp0 * y1 + f.s2;
        f.s2 = hp1 * y1 - hp3 * y2 + f.s3;
        f.s3 = hp2 * y1 - hp4 * y2;
        return y2;
    };
    const auto filteredHiss = [=] (Hiss& f, HissSample white)
    {
        const HissSample y = hb0 * (white - f.w1) - ha1 * f.y1;
        const HissSample out = lb0 * y + f.s1;
        f.s1 = 2.0f * lb0 * y - la1 * out + f.s2;
        f.s2 = lb0 * y - la2 * out;
        f.w1 = white;
        f.y1 = y;
        return out;
    };

    // The white samples first; each is then replaced by input plus filtered hiss.
    whiteNoise (hissSeed[0], position, count, c.with0);
    if (stereo)
        whiteNoise (hissSeed[1], position, count, c.with1);

    // Instant attack, else release: while the release step is below a half (any rate above 15 Hz)
    // the released value lies between the envelope and the new power, so the larger of the two is
    // exactly the value the rule picks, and max() keeps the branch out of this serial chain.
    const bool maxIsExact = release < 0.5;

    // A squeeze at its target stays there (the glide adds exactly 0); only a moving one needs the chain.
    const bool squeezeMoving = squeeze != target;
    c.squeezeMoved = squeezeMoving;

    // Input beyond the bound, non-finite input included, is rare: a chunk without any runs a loop
    // free of the checks for it. The test compares the magnitude bits (those of infinities and NaN
    // lie above any finite bound), which vectorises where float compares would not.
    constexpr auto boundBits = static_cast<int32_t> (__builtin_bit_cast (uint32_t, constants::inputBound));
    const auto beyondBound = [] (float x)
    {
        uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        return static_cast<int32_t> (bits & 0x7fffffffu) > boundBits;
    };
    bool anyBeyond = false;
    for (int i = 0; i < count; ++i)
        anyBeyond |= beyondBound (left[i]);
    if (stereo)
        for (int i = 0; i < count; ++i)
            anyBeyond |= beyondBound (right[i]);
    const bool allWithinBound = ! anyBeyond;

    const auto step = [&] (int i, auto boundedInput)
    {
        constexpr bool checked = ! decltype (boundedInput)::value;
        if (squeezeMoving)
        {
            double u = squeeze + (target - squeeze) * glideStep;
            if (std::abs (target - u) < 1e-6)
                u = target;
            squeeze = u;
        }
        c.squeeze[i] = squeeze;

        const float x0 = left[i];
        const float x1 = stereo ? right[i] : 0.0f;
        const double p = (static_cast<double> (x0) * x0 + static_cast<double> (x1) * x1) / nch;
        const auto withinBound = [] (float x) { return ! checked || std::abs (x) <= constants::inputBound; };
        const bool counts = withinBound (x0) && withinBound (x1);

        sum += counts ? p : 0.0;
        bool newPart = false;
        if (++counted >= windowEnd)
        {
            windowSum = sum;
            windowCount = counted;
            newPart = closePartWindow();
            sum = windowSum;
            counted = windowCount;
            part = partDb;
        }

        if (glided != part)
        {
            const double d = part - glided;
            if (std::abs (d) < 0.001) glided = part;
            else                      glided += d * partStep;
        }
        c.partLevel[i] = glided;

        // A non-finite sample would poison the detector for good, and one beyond the bound for
        // tens of seconds; both count as silence there.
        smoothed += ((counts ? p : 0.0) - smoothed) * attack;
        const double released = env + (smoothed - env) * release;
        const double e = maxIsExact ? std::max (smoothed, released) : selectIfGreater (smoothed, env, smoothed, released);
        c.silent[i] = e < 1e-15;
        env = c.silent[i] ? 0.0 : e;
        c.levelDb[i] = c.silent[i] ? 1.0 : e;

        const auto withinOrZero = [&] (float x) { return withinBound (x) ? static_cast<double> (x) : 0.0; };
        // Both channels' results leave the loop in one store each; the powers and the sums with
        // the input, off every chain, follow in vector loops below.
        const Sample y = kWeighted (k, gather (withinOrZero (x0), withinOrZero (x1)));
        const HissSample out = filteredHiss (h, gather (c.with0[i], stereo ? c.with1[i] : 0.0f));
        std::memcpy (c.weighted[i], &y, nch * sizeof (double));
        std::memcpy (c.hiss[i], &out, nch * sizeof (float));

        if (newPart)
            c.newPartAtLast = true;
        return newPart;
    };

    const auto run = [&] (auto boundedInput)
    {
        for (int i = 0; i < count; ++i)
            if (step (i, boundedInput))
                return i + 1;
        return count;
    };
    const int n = allWithinBound ? run (std::true_type {}) : run (std::false_type {});

    for (int i = 0; i < n; ++i)
    {
        double kPower = c.weighted[i][0] * c.weighted[i][0];
        if (stereo)
            kPower += c.weighted[i][1] * c.weighted[i][1];
        c.kPower[i] = kPower / nch;
    }
    if (allWithinBound)
    {
        for (int i = 0; i < n; ++i)
            c.with0[i] = left[i] + level * c.hiss[i][0];
        if (stereo)
            for (int i = 0; i < n; ++i)
                c.with1[i] = right[i] + level * c.hiss[i][1];
    }
    else
    {
        // A finite sample beyond the bound leaves as if it were at the bound, so its output stays
        // finite at any gain; a non-finite one stays what it was.
        const auto bounded = [] (float x)
        {
            return std::isfinite (x) ? std::clamp (x, -constants::inputBound, constants::inputBound) : x;
        };
        for (int i = 0; i < n; ++i)
            c.with0[i] = bounded (left[i]) + level * c.hiss[i][0];
        if (stereo)
            for (int i = 0; i < n; ++i)
                c.with1[i] = bounded (right[i]) + level * c.hiss[i][1];
    }

    currentSqueeze = squeeze;
    windowSum = sum;
    windowCount = counted;
    glidedPartDb = glided;
    smoothedPower = smoothed;
    envelope = env;
    for (int ch = 0; ch < nch; ++ch)
    {
        kState[ch][0] = lane (k.s0, ch); kState[ch][1] = lane (k.s1, ch);
        kState[ch][2] = lane (k.s2, ch); kState[ch][3] = lane (k.s3, ch);
        hissState[ch][0] = lane (h.w1, ch); hissState[ch][1] = lane (h.y1, ch);
        hissState[ch][2] = lane (h.s1, ch); hissState[ch][3] = lane (h.s2, ch);
    }
    return n;
}

QUELM_SERIAL_PASS void Engine::levelChunk (Chunk& c)
{
    const int n = c.count;
    const int padded = roundUpToLanes (n);
    store (c.levelDb + n, splat (1.0));

    logInPlace (c.levelDb, padded);
    for (int i = 0; i < n; ++i)
        c.levelDb[i] = c.silent[i] ? -150.0 : c.levelDb[i] * lnToDbPower;

    // Each sample against the one before (the first against the keys), not a chain through the
    // keys, so that the comparisons run as vectors.
    c.lawDue[0] = c.squeeze[0] != trimKeySqueeze || c.partLevel[0] != trimKeyPartDb;
    for (int i = 1; i < n; ++i)
        c.lawDue[i] = c.squeeze[i] != c.squeeze[i - 1] || c.partLevel[i] != c.partLevel[i - 1];
    int dueCount = 0;
    for (int i = 0; i < n; ++i)
        dueCount += c.lawDue[i];
    const bool lawDue = dueCount > 0, allDue = dueCount == n;
    trimKeySqueeze = c.squeeze[n - 1];
    trimKeyPartDb = c.partLevel[n - 1];

    if (lawDue)
    {
        // The law's two softplus terms share a factor: with b = m/2 and a = b + 18u,
        // log1p(e^a) - log1p(e^b) = log(1 + (e^18u - 1) / (1 + e^-b)): two exp and a log, not four calls.
        // e^18u moves only while the squeeze glides; otherwise one vector of it serves the chunk.
        const bool squeezeStill = ! c.squeezeMoved;
        double* growth = c.growth;
        double* falloff = c.falloff;
        if (squeezeStill)
        {
            store (growth, splat (18.0 * c.squeeze[0]));
            expInPlace (growth, lanes);
            std::fill (growth + 1, growth + padded, growth[0]);
        }
        else
        {
            for (int i = 0; i < n; ++i)
                growth[i] = 18.0 * c.squeeze[i];
            store (growth + n, splat (0.0));
            expInPlace (growth, padded);
        }
        for (int i = 0; i < n; ++i)
            falloff[i] = -(c.partLevel[i] + static_cast<double> (4.9f)) / 2.0;
        store (falloff + n, splat (0.0));
        expInPlace (falloff, padded);
        for (int i = 0; i < padded; ++i)
            growth[i] = 1.0 + (growth[i] - 1.0) / (1.0 + falloff[i]);
        logInPlace (growth, padded);

        // The table's columns depend on u alone, which rarely moves: interpolate them once per u.
        double rows[constants::trimRows] = {};
        const auto interpolateColumns = [&rows] (double u)
        {
            const auto [column, fc] = trimColumn (u);
            for (int r = 0; r < constants::trimRows; ++r)
            {
                const double left = constants::trimDb[r][column], right = constants::trimDb[r][column + 1];
                rows[r] = left + (right - left) * fc;
            }
        };

        // J glides nearly always, so every sample is due; while u holds and J stays inside one row
        // of the table, the same arithmetic runs on whole vectors instead of choosing a row per sample.
        // The range of J in whole vectors, the tail padded with the last value.
        store (c.partLevel + n, splat (c.partLevel[n - 1]));
        Vec low = load (c.partLevel), high = low;
        for (int i = lanes; i < padded; i += lanes)
        {
            const Vec j = load (c.partLevel + i);
            low = j < low ? j : low;
            high = j > high ? j : high;
        }
        double lowJ = low[0], highJ = high[0];
        for (int l = 1; l < lanes; ++l)
        {
            lowJ = std::min (lowJ, low[l]);
            highJ = std::max (highJ, high[l]);
        }

        const bool oneRow = squeezeStill && allDue && lowJ >= -36.0 && highJ <= -6.0 && trimRow (lowJ) == trimRow (highJ);
        if (oneRow)
        {
            interpolateColumns (c.squeeze[0]);
            const int row = trimRow (lowJ);
            const Vec first = splat (rows[row]), rise = splat (rows[row + 1] - rows[row]);
            const Vec rowStart = splat (-36.0 + 6.0 * row);
            for (int i = 0; i < padded; i += lanes)
            {
                const Vec fr = (load (c.partLevel + i) - rowStart) / splat (6.0);
                store (c.trim + i, first + rise * fr + splat (1.5) * load (growth + i));
            }
            trimValueDb = c.trim[n - 1];
            return;
        }

        double columnsU = -1.0;
        double value = trimValueDb;
        for (int i = 0; i < n; ++i)
        {
            if (! c.lawDue[i])
            {
                c.trim[i] = value;
                continue;
            }

            const double u = c.squeeze[i];
            if (u != columnsU)
            {
                columnsU = u;
                interpolateColumns (u);
            }

            const auto [row, fr] = trimRowCell (c.partLevel[i]);

            value = rows[row] + (rows[row + 1] - rows[row]) * fr + 1.5 * growth[i];
            c.trim[i] = value;
        }
        trimValueDb = value;
    }
    else
    {
        std::fill (c.trim, c.trim + n, trimValueDb);
    }
}

QUELM_SERIAL_PASS void Engine::analyseGroup()
{
    constexpr double n = 32.0;
    const double dryMean = drySum / n;

    if (dryMean > 1e-7)
    {
        drySlow1 += (dryMean - drySlow1) * analysisCoeff;
        drySlow2 += (drySlow1 - drySlow2) * analysisCoeff;

        // The positivity check in a loop of its own, so that the updates run as vectors.
        for (int k = 0; k < numTrials; ++k)
        {
            trialWetSlow1[k] += (trialWetSum[k] / n - trialWetSlow1[k]) * analysisCoeff;
            trialWetSlow2[k] += (trialWetSlow1[k] - trialWetSlow2[k]) * analysisCoeff;
        }
        bool allPositive = drySlow2 > 0.0;
        for (int k = 0; k < numTrials; ++k)
            allPositive &= trialWetSlow2[k] > 0.0;

        analysedSeconds += n / sampleRate;
        matchBlend = -std::expm1 (-analysedSeconds);

        if (allPositive)
        {
            alignas (64) double ratio[trialLanes];
            for (int k = 0; k < numTrials; ++k)
                ratio[k] = drySlow2 / trialWetSlow2[k];
            std::fill (ratio + numTrials, ratio + trialLanes, 1.0);

            logInPlace (ratio, trialLanes);
            for (int k = 0; k < numTrials; ++k)
                lossTableDb[k] = ratio[k] * lnToDbPower;
            lossTableValid = true;
        }
    }

    drySum = 0.0;
    std::fill (std::begin (trialWetSum), std::end (trialWetSum), 0.0);
    analysisCount = 0;
}

QUELM_SERIAL_PASS void Engine::matchChunk (Chunk& c)
{
    const int n = c.count;

    // The trial reductions glide in lanes (see laneTrial). A vector whose reductions are all 0 and
    // whose largest target (that of its largest offset) stays 0 through the chunk keeps reductions of
    // exactly 0, so it rests: no glide, no exp, its sums just add the power.
    alignas (64) double lanesIn[trialLanes];
    trialsToLanes (trialReductionDb, lanesIn);

    // The trials glide in the exp's units, -r ln(10)/10, with the target's factors folded into one
    // scale: each sample then costs an add, a min and the glide, and stores its argument as it stands
    // (only rounding moves). The snap below 1e-9 dB becomes a snap above its image.
    const double toArgument = -dbPowerToNeper;
    const double targetScale = toArgument * 0.75 * reductionCoeff;
    const Vec snapAbove = splat (1e-9 * toArgument);
    // The loudest level in whole vectors, the tail padded with the last value.
    store (c.levelDb + n, splat (c.levelDb[n - 1]));
    Vec loud = load (c.levelDb);
    for (int i = lanes; i < n; i += lanes)
        loud = load (c.levelDb + i) > loud ? load (c.levelDb + i) : loud;
    double loudest = loud[0];
    for (int l = 1; l < lanes; ++l)
        loudest = std::max (loudest, loud[l]);

    // The loops below are built once per count of leading vectors that glide, so that they hold no
    // test per vector. Busy vectors are nearly always leading (see laneTrial); a resting vector
    // among them glides from 0 to exactly 0 and sums gains of exactly 1, as if it rested.
    int busyVectors = 0;
    Vec trial[trialVectors], scaledOffset[trialVectors];
    for (int v = 0; v < trialVectors; ++v)
    {
        const Vec in = load (lanesIn + v * lanes);
        trial[v] = in * splat (toArgument);
        scaledOffset[v] = load (trialOffset.data() + v * lanes) * splat (targetScale);
        const Bits moving = in != splat (0.0);
        bool atRest = true;
        for (int l = 0; l < lanes; ++l)
            atRest = atRest && moving[l] == 0;
        if (! (atRest && loudest + trialTopOffset[(size_t) v] <= 0.0))
            busyVectors = v + 1;
    }
    c.busyVectors = busyVectors;

    // The serial chains of the trials, the gain reduction and the match share one loop so that
    // their steps overlap; all run on local copies.
    // Each glide x += (target - x) a runs as x (1 - a) + target a: the target's product is off the
    // chain, which is then one multiply and one add long instead of three steps (only rounding moves).
    const double step = reductionCoeff, keep = 1.0 - step;
    const double matchStep = matchCoeff, matchKeep = 1.0 - matchStep;
    double reduction = reductionDb, match = matchDb, dry = drySum;
    // The largest reduction in double, rounded to float once: rounding keeps the order.
    double peak = -std::numeric_limits<double>::infinity();
    int32_t counted = analysisCount;

    // The loss table, its base and blend change only where a group ends or a part starts, at the
    // last sample; until then they live in locals, and the table is read again only when u moves.
    double base = matchBaseDb, blend = matchBlend;
    bool tableValid = lossTableValid;
    double lossU = -1.0, lossAtU = 0.0;

    const auto matchTowards = [&] (int i)
    {
        const double u = c.squeeze[i];
        if (u <= 0.0)
        {
            match += (0.0 - match) * matchStep;
            if (std::abs (match) < 1e-4)
                match = 0.0;
            return;
        }

        double lost = base;
        if (tableValid)
        {
            if (u != lossU)
            {
                lossU = u;
                const double x = 18.0 * u;
                int at;
                double f;
                if (x > 18.0) { at = 17; f = 1.0; }
                else          { at = std::min (static_cast<int> (x), 17); f = x - at; }
                lossAtU = lossTableDb[at] + (lossTableDb[at + 1] - lossTableDb[at]) * f;
            }
            lost = lossAtU - c.trim[i];
        }

        const double matchTarget = std::clamp (base + (lost - base) * blend, -(double) constants::matchLimitDb, (double) constants::matchLimitDb);
        match = match * matchKeep + matchTarget * matchStep;
    };

    const auto runSamples = [&] (auto busyCount)
    {
      for (int i = 0; i < n; ++i)
      {
        const Vec scaledLevel = splat (c.levelDb[i] * targetScale);
        for (int v = 0; v < decltype (busyCount)::value; ++v)
        {
            const Vec over = scaledLevel + scaledOffset[v];
            const Vec target = over < splat (0.0) ? over : splat (0.0);
            const Vec next = trial[v] * splat (keep) + target;
            trial[v] = next > snapAbove ? splat (0.0) : next;
            store (c.trialArgument[i] + v * lanes, trial[v]);
        }

        const double u = c.squeeze[i];
        const double threshold = -36.0 * u;
        const double over = c.levelDb[i] - threshold;
        // max() in place of a branch on the overshoot; a target of -0 glides exactly like 0.
        const double target = u > 0.0 ? std::max (0.75 * over, 0.0) : 0.0;
        reduction = reduction * keep + target * step;
        peak = std::max (peak, reduction);

        c.apply[i] = u > 0.0 || match != 0.0;
        c.gain[i] = c.apply[i] ? c.trim[i] - reduction + match : 0.0;

        // Only the last sample can restart or end a group (see Chunk); it follows the wet sums.
        if (i + 1 < n)
            matchTowards (i);
      }
    };
    withCount (busyVectors, runSamples, std::make_integer_sequence<int, trialVectors + 1> {});

    // The dry sum in its own loop, the same additions in the same order.
    for (int i = 0; i + 1 < n; ++i)
        dry += c.kPower[i];
    counted += n - 1;

    alignas (64) double lanesOut[trialLanes];
    for (int v = 0; v < trialVectors; ++v)
        store (lanesOut + v * lanes, trial[v] / splat (toArgument));
    lanesToTrials (lanesOut, trialReductionDb);

    alignas (64) double wetLanes[trialLanes];
    trialsToLanes (trialWetSum, wetLanes);
    trialSums (wetLanes, c.trialArgument, c.busyVectors, c.kPower, n, c.newPartAtLast);
    lanesToTrials (wetLanes, trialWetSum);

    if (n > 0)
    {
        if (c.newPartAtLast)
        {
            // The trial wet sums of this chunk are already summed, restart included.
            restartLoudnessAnalysis (false);
            matchBaseDb = 0.0;
            dry = drySum;
            counted = analysisCount;
        }

        dry += c.kPower[n - 1];

        if (++counted == 32)
        {
            drySum = dry;
            analysisCount = counted;
            analyseGroup();
            dry = drySum;
            counted = analysisCount;
        }

        base = matchBaseDb;
        blend = matchBlend;
        tableValid = lossTableValid;
        lossU = -1.0;
        matchTowards (n - 1);
    }

    reductionDb = reduction;
    matchDb = match;
    drySum = dry;
    blockMaxReductionDb = std::max (blockMaxReductionDb, static_cast<float> (peak));
    analysisCount = counted;
}

//==============================================================================
void Engine::process (float* const* channels, int numChannels, int numSamples, int64_t position, float* gainDbOut)
{
    const bool stereo = numChannels > 1;

    warmUpHiss (numChannels, position);
    blockMaxReductionDb = 0.0f;
    expectedPosition = wrappedAdd (position, numSamples);

    float* left = channels[0];
    float* right = stereo ? channels[1] : nullptr;

    Chunk c;
    for (int start = 0; start < numSamples; start += c.count)
    {
        const int toGroupEnd = analysisCount >= 0 && analysisCount < 32 ? 32 - analysisCount : Chunk::size;
        const int wanted = std::min ({ Chunk::size, toGroupEnd, numSamples - start });
        const int64_t at = wrappedAdd (position, start);
        c.count = stereo ? trackChunk<true> (c, left + start, right + start, wanted, at)
                         : trackChunk<false> (c, left + start, nullptr, wanted, at);
        levelChunk (c);
        matchChunk (c);

        const int n = c.count;
        if (gainDbOut != nullptr)
            for (int i = 0; i < n; ++i)
                gainDbOut[start + i] = c.apply[i] ? static_cast<float> (c.gain[i]) : 0.0f;

        if (std::find (c.apply, c.apply + n, true) != c.apply + n)
        {
            const int padded = roundUpToLanes (n);
            for (int i = 0; i < n; ++i)
                c.gain[i] *= dbGainToNeper;
            store (c.gain + n, splat (0.0));
            expInPlace (c.gain, padded);
        }

        for (int i = 0; i < n; ++i)
        {
            const float gain = static_cast<float> (c.gain[i]);
            left[start + i] = c.apply[i] ? c.with0[i] * gain : c.with0[i];
            if (right != nullptr)
                right[start + i] = c.apply[i] ? c.with1[i] * gain : c.with1[i];
        }
    }
}

} // namespace quelm
