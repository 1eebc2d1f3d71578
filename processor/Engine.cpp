#include "Engine.h"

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

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double sqrt2 = 1.41421356237309504880;

    double powerToDb (double power) { return 10.0 * std::log10 (power + 1e-30); }

    // Positions wrap modulo 2^64 like the hash that consumes them.
    int64_t wrappedAdd (int64_t a, int64_t b)
    {
        return static_cast<int64_t> (static_cast<uint64_t> (a) + static_cast<uint64_t> (b));
    }
}

//==============================================================================
double Engine::coefficientFor (double seconds) const
{
    return -std::expm1 (-1.0 / (seconds * sampleRate));
}

void Engine::prepare (double newSampleRate, uint64_t noiseSeed)
{
    // 10 MHz is far beyond any audio interface; past it (or not finite) the rate is absurd.
    sampleRate = newSampleRate > 0.0 && newSampleRate <= 1.0e7 ? newSampleRate : 44100.0;

    detectorCoeff = coefficientFor (0.01);
    releaseCoeff = coefficientFor (0.1);
    reductionCoeff = coefficientFor (0.002);
    squeezeCoeff = coefficientFor (0.02);
    partGlideCoeff = coefficientFor (0.5);
    analysisCoeff = -std::expm1 (-32.0 / (4.0 * sampleRate));
    matchCoeff = coefficientFor (0.05);

    trimKeySqueeze = -1.0;
    reductionDb = 0.0;
    blockMaxReductionDb = 0.0f;
    smoothedPower = 0.0;
    envelope = 0.0;

    prepareLoudness();
    prepareHiss();
    setNoiseSeed (noiseSeed);
}

void Engine::prepareLoudness()
{
    windowLength = std::max (1, static_cast<int32_t> (std::lround (0.05 * sampleRate)));
    windowSum = 0.0;
    windowCount = 0;

    {
        const double k = std::tan (5284.078578647628 / sampleRate);
        const double q = 0.7071752369554196, vh = 1.5848647011308556, vb = 1.2587209302325617;
        const double a0 = 1.0 + k / q + k * k;
        kShelf[0] = (vh + vb * k / q + k * k) / a0;
        kShelf[1] = 2.0 * (k * k - vh) / a0;
        kShelf[2] = (vh - vb * k / q + k * k) / a0;
        kShelf[3] = 2.0 * (k * k - 1.0) / a0;
        kShelf[4] = (1.0 - k / q + k * k) / a0;
    }
    {
        const double k = std::tan (119.8061151453059 / sampleRate);
        const double q = 0.5003270373238773;
        const double a0 = 1.0 + k / q + k * k;
        kHighPass[0] = 1.0;
        kHighPass[1] = -2.0;
        kHighPass[2] = 1.0;
        kHighPass[3] = 2.0 * (k * k - 1.0) / a0;
        kHighPass[4] = (1.0 - k / q + k * k) / a0;
    }

    for (auto& channel : kState)
        std::fill (std::begin (channel), std::end (channel), 0.0);

    drySum = 0.0;
    std::fill (std::begin (trialWetSum), std::end (trialWetSum), 0.0);
    analysisCount = 0;
}

void Engine::prepareHiss()
{
    const double sr = sampleRate;

    const double kh = std::tan (pi * 20.0 / sr);
    const double hb0 = 1.0 / (1.0 + kh);
    const double ha1 = (kh - 1.0) / (kh + 1.0);

    const double cutoff = 0.45 * sr >= 30000.0 ? 30000.0 : 0.45 * sr;
    const double kl = std::tan (pi * cutoff / sr);
    const double n = 1.0 / (1.0 + sqrt2 * kl + kl * kl);
    const double lb0 = kl * kl * n;
    const double la1 = 2.0 * (kl * kl - 1.0) * n;
    const double la2 = (1.0 - sqrt2 * kl + kl * kl) * n;

    hissHighPassB0 = static_cast<float> (hb0);
    hissHighPassA1 = static_cast<float> (ha1);
    hissLowPassB0 = static_cast<float> (lb0);
    hissLowPassA1 = static_cast<float> (la1);
    hissLowPassA2 = static_cast<float> (la2);

    // The filters' power gain for white noise, so the hiss lands on -84 dBFS RMS at any rate.
    constexpr int points = 8192;
    double sum = 0.0;

    for (int j = 0; j < points; ++j)
    {
        const double w = (j + 0.5) * pi / points;
        const double c = std::cos (w), s = std::sin (w), c2 = std::cos (2.0 * w), s2 = std::sin (2.0 * w);

        const double hpNum = hb0 * hb0 * ((1.0 - c) * (1.0 - c) + s * s);
        const double hpDen = (1.0 + ha1 * c) * (1.0 + ha1 * c) + (ha1 * s) * (ha1 * s);
        const double lpNum = lb0 * lb0 * ((1.0 + 2.0 * c + c2) * (1.0 + 2.0 * c + c2) + (2.0 * s + s2) * (2.0 * s + s2));
        const double lpRe = 1.0 + la1 * c + la2 * c2, lpIm = la1 * s + la2 * s2;
        sum += (hpNum / hpDen) * (lpNum / (lpRe * lpRe + lpIm * lpIm));
    }

    const double mean = sum / points;
    hissGain = static_cast<float> (std::pow (10.0, -84.0 / 20.0) / (std::sqrt (mean) * 0.5773502691896257));
    warmUpSamples = static_cast<int32_t> (std::lround (0.25 * sr));
}

void Engine::setNoiseSeed (uint64_t noiseSeed)
{
    hissSeed[0] = mix (noiseSeed + 0x02CA302F01502F21ull);
    hissSeed[1] = mix (noiseSeed + 0xD47F7A61D2E31C24ull);
    expectedPosition = INT64_MIN;
}

void Engine::applyRestore (float levelDb, double seconds, float restoredMatchDb)
{
    if (! std::isfinite (levelDb) || ! (seconds > 0.0))
        return;

    if (std::isfinite (restoredMatchDb))
    {
        const double m = static_cast<double> (std::clamp (restoredMatchDb, -12.0f, 12.0f));
        matchDb = m;
        matchBaseDb = m;
        restartLoudnessAnalysis();
    }

    const double level = static_cast<double> (std::clamp (levelDb, -80.0f, 6.0f));
    partDb = level;
    glidedPartDb = level;
    partPower = std::pow (10.0, level / 10.0);
    trimKeySqueeze = -1.0;
    partSeconds = std::min (10.0, seconds);
}

//==============================================================================
uint64_t Engine::mix (uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

float Engine::whiteSample (int stream, int64_t position) const
{
    const uint64_t k = mix (hissSeed[stream] + static_cast<uint64_t> (position) * 0x9E3779B97F4A7C15ull) >> 40;
    return static_cast<float> (k) * (2.0f / 16777216.0f) - 1.0f;
}

float Engine::nextHiss (int stream, int64_t position)
{
    float* state = hissState[stream];
    const float w = whiteSample (stream, position);
    const float y = hissHighPassB0 * (w - state[0]) - hissHighPassA1 * state[1];
    const float out = hissLowPassB0 * y + state[2];
    state[2] = 2.0f * hissLowPassB0 * y - hissLowPassA1 * out + state[3];
    state[3] = hissLowPassB0 * y - hissLowPassA2 * out;
    state[0] = w;
    state[1] = y;
    return out;
}

void Engine::warmUpHiss (int numChannels, int64_t position)
{
    const int nch = std::clamp (numChannels, 1, 2);

    if (position == expectedPosition && nch == hissChannels)
        return;

    for (auto& stream : hissState)
        std::fill (std::begin (stream), std::end (stream), 0.0f);

    // Rebuild the filters' history from the same positions, so a located render matches playback.
    for (int stream = 0; stream < nch; ++stream)
        for (int32_t i = warmUpSamples; i > 0; --i)
            nextHiss (stream, wrappedAdd (position, -i));

    hissChannels = nch;
}

//==============================================================================
// Vector kernels. The loop below gathers the values that need exp or log into short arrays and
// evaluates them eight at a time, instead of calling the library once per value.

// GCC builds the vector passes in versions for AVX-512, AVX2 with FMA and baseline x86-64 and picks
// one at load time; the serial passes likewise, for their extra registers and shorter instructions,
// with multiply-adds left unfused so that they give the same bits as the baseline version.
// Clang rejects wide vectors in functions built for narrower machines, so it builds the baseline
// only, with SSE2-wide vectors. ThreadSanitizer's build has the baseline only too: the load-time
// resolver would run before the sanitizer's runtime is ready.
#if defined(__clang__) || defined(__SANITIZE_THREAD__)
 #define QUELM_ONE_VERSION 1
 #define QUELM_VECTOR_PASS
 #define QUELM_SERIAL_PASS
 #define QUELM_INTEGER_PASS
#else
 #define QUELM_ONE_VERSION 0
 #define QUELM_VECTOR_PASS [[gnu::target_clones ("avx512f", "arch=x86-64-v3", "default")]]
 #define QUELM_SERIAL_PASS [[gnu::target_clones ("avx512f", "arch=x86-64-v3", "default"), gnu::optimize ("fp-contract=off")]]
 #define QUELM_INTEGER_PASS [[gnu::target_clones ("arch=x86-64-v4", "avx2", "default")]]
#endif

// GCC notes that wide vectors would be passed differently with and without AVX; here they never
// cross a call that is not inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
    // Eight doubles with GCC: four SSE2 registers on baseline x86-64, two in the AVX2 versions and
    // one in the AVX-512 versions. (The vector passes fuse multiply-adds where they can: that
    // changes only rounding.)
#if defined(__clang__)
    constexpr int lanes = 2;
#else
    constexpr int lanes = 8;
#endif
    using Vec = double __attribute__ ((vector_size (lanes * sizeof (double))));
    using Bits = int64_t __attribute__ ((vector_size (lanes * sizeof (int64_t))));

    template <size_t... zero>
    [[gnu::always_inline]] inline Vec broadcastLane0 (Vec v, std::index_sequence<zero...>)
    {
        return __builtin_shufflevector (v, v, (zero * 0)...);
    }

    // A shuffle of lane 0 becomes one broadcast; GCC builds the plain constructor of a value in a
    // register lane by lane.
    [[gnu::always_inline]] inline Vec splat (double x)
    {
        Vec v = {};
        v[0] = x;
        return broadcastLane0 (v, std::make_index_sequence<lanes> {});
    }
    [[gnu::always_inline]] inline Vec load (const double* p) { Vec v; std::memcpy (&v, p, sizeof v); return v; }
    [[gnu::always_inline]] inline void store (double* p, Vec v) { std::memcpy (p, &v, sizeof v); }

    template <typename To, typename From>
    [[gnu::always_inline]] inline To bitCast (From v) { To t; std::memcpy (&t, &v, sizeof t); return t; }

    // exp within 2 ulp for x in [-700, 700]: x = n ln2 + r with |r| <= ln2/2, a Taylor series for
    // e^r (the first term left out is below 2^-57; no division, which would be the slowest step),
    // and 2^n built in the exponent bits.
    [[gnu::always_inline]] inline Vec expBySeries (Vec x)
    {
        // Adding 1.5 * 2^52 rounds to an integer and leaves it in the low bits of the mantissa.
        const Vec shifter = splat (6755399441055744.0);
        const Vec t = x * splat (1.4426950408889634) + shifter;
        const Vec n = t - shifter;
        const Vec r = x - n * splat (6.93145751953125e-1) - n * splat (1.42860682030941723212e-6);

        // Estrin's scheme: pairs of terms, then pairs of pairs, to keep the dependency chain short.
        const Vec r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
        const Vec p01 = splat (1.0) + r;
        const Vec p23 = splat (1.0 / 2) + splat (1.0 / 6) * r;
        const Vec p45 = splat (1.0 / 24) + splat (1.0 / 120) * r;
        const Vec p67 = splat (1.0 / 720) + splat (1.0 / 5040) * r;
        const Vec p89 = splat (1.0 / 40320) + splat (1.0 / 362880) * r;
        const Vec p1011 = splat (1.0 / 3628800) + splat (1.0 / 39916800) * r;
        const Vec p1213 = splat (1.0 / 479001600) + splat (1.0 / 6227020800) * r;
        const Vec p03 = p01 + p23 * r2, p47 = p45 + p67 * r2, p811 = p89 + p1011 * r2;
        const Vec p07 = p03 + p47 * r4, p813 = p811 + p1213 * r4;
        const Vec p = p07 + p813 * r8;

        const Bits exponent = bitCast<Bits> (t) - (bitCast<Bits> (shifter) - 1023);
        return p * bitCast<Vec> (exponent << 52);
    }

    // 2^(j/16), j = 0..15, correctly rounded.
    alignas (64) constexpr double twoToSixteenths[16] = {
        1.0, 1.0442737824274138, 1.0905077326652577, 1.1387886347566916,
        1.189207115002721, 1.241857812073484, 1.2968395546510096, 1.3542555469368927,
        1.4142135623730951, 1.4768261459394993, 1.5422108254079407, 1.6104903319492543,
        1.681792830507429, 1.7562521603732995, 1.8340080864093424, 1.9152065613971474,
    };

    [[gnu::always_inline]] inline Vec sixteenthPowerOfTwo (Bits j)
    {
#if defined(__clang__)
        Vec v;
        for (int l = 0; l < lanes; ++l)
            v[l] = twoToSixteenths[j[l]];
        return v;
#else
        // Both halves of the table sit in registers; one permute picks a value per lane.
        return __builtin_shuffle (load (twoToSixteenths), load (twoToSixteenths + 8), j);
#endif
    }

    // exp within 1 ulp for x in [-700, 700]: x = (16m + j) ln2/16 + r with |r| <= ln2/32, a table
    // for 2^(j/16), a Taylor series for e^r (the first term left out is below 2^-59; no division,
    // which would be the slowest step), and 2^m added in the exponent bits. The small r needs half
    // the terms that r up to ln2/2 would.
    [[gnu::always_inline]] inline Vec expByTable (Vec x)
    {
        // Adding 1.5 * 2^52 rounds to an integer and leaves it in the low bits of the mantissa.
        const Vec shifter = splat (6755399441055744.0);
        const Vec t = x * splat (23.083120654223414) + shifter;
        const Vec n = t - shifter;
        const Vec r = x - n * splat (0.04332160949707031) - n * splat (8.928792626933858e-08);

        // Estrin's scheme: pairs of terms, then pairs of pairs, to keep the dependency chain short.
        const Vec r2 = r * r, r4 = r2 * r2;
        const Vec p23 = splat (1.0 / 2) + splat (1.0 / 6) * r;
        const Vec p45 = splat (1.0 / 24) + splat (1.0 / 120) * r;
        const Vec p67 = splat (1.0 / 720) + splat (1.0 / 5040) * r;
        const Vec q = (r + p23 * r2) + (p45 + p67 * r2) * r4; // e^r - 1

        // scale + scale q, not scale (1 + q): the 1 would round q away.
        const Bits k = bitCast<Bits> (t) - bitCast<Bits> (shifter);
        const Vec scale = bitCast<Vec> (bitCast<Bits> (sixteenthPowerOfTwo (k & 15)) + ((k >> 4) << 52));
        return scale + scale * q;
    }

    // The table needs a permute across a whole vector, which only AVX-512 has; narrower machines
    // use the series.
    template <bool permute>
    [[gnu::always_inline]] inline Vec expInRange (Vec x)
    {
        if constexpr (permute) return expByTable (x);
        else                   return expBySeries (x);
    }

    // The same for any argument the engine could produce (clamped far outside the useful range).
    template <bool permute>
    [[gnu::always_inline]] inline Vec expVec (Vec x)
    {
        x = x < splat (-700.0) ? splat (-700.0) : x;
        x = x > splat (700.0) ? splat (700.0) : x;
        return expInRange<permute> (x);
    }

    // Natural log of positive finite values within 1 ulp: x = 2^k m with m in [sqrt(1/2), sqrt(2)),
    // then fdlibm's polynomial for log(m).
    [[gnu::always_inline]] inline Vec logVec (Vec x)
    {
        const Bits bits = bitCast<Bits> (x);
        const Bits k = (bits - 0x3fe6a09e667f3bcdll) >> 52;
        const Vec m = bitCast<Vec> (bits - (k << 52));
        // k as a double through the exponent trick: int64 conversions are scalar before AVX-512DQ.
        const Vec shifter = splat (6755399441055744.0);
        const Vec kd = bitCast<Vec> (k + bitCast<Bits> (shifter)) - shifter;

        const Vec f = m - splat (1.0);
        const Vec s = f / (splat (2.0) + f);
        const Vec z = s * s, w = z * z;
        const Vec t1 = w * (splat (3.999999999940941908e-01) + w * (splat (2.222219843214978396e-01)
                                                                    + w * splat (1.531383769920937332e-01)));
        const Vec t2 = z * (splat (6.666666666666735130e-01) + w * (splat (2.857142874366239149e-01)
                                                                    + w * (splat (1.818357216161805012e-01)
                                                                           + w * splat (1.479819860511658591e-01))));
        const Vec hfsq = splat (0.5) * f * f;
        return kd * splat (6.93147180369123816490e-01)
             - ((hfsq - (s * (hfsq + (t1 + t2)) + kd * splat (1.90821492927058770002e-10))) - f);
    }

    // For the log below: the 16 intervals of m in [0.6875, 1.375) that the top four bits of the
    // mantissa of x - 0.6875 pick, each with 1/c for its centre c rounded, and -log of that inverse.
    alignas (64) constexpr double logInverseCentre[16] = {
        1.4222222222222223, 1.3617021276595744, 1.3061224489795917, 1.2549019607843137,
        1.2075471698113207, 1.1636363636363636, 1.1228070175438596, 1.0847457627118644,
        1.0491803278688525, 1.0158730158730158, 0.9696969696969697, 0.9142857142857143,
        0.8648648648648649, 0.8205128205128205, 0.7804878048780488, 0.7441860465116279,
    };
    alignas (64) constexpr double logOfCentre[16] = {
        -0.35222059358935215, -0.30873548164961323, -0.26706278524904514, -0.22705745063534608,
        -0.18859116980754997, -0.15154989812720088, -0.11583181552512165, -0.0813456394539524,
        -0.04800921918636066, -0.015748356968139112, 0.03077165866675366, 0.08961215868968717,
        0.14518200984449783, 0.19782574332991992, 0.2478361639045812, 0.2954642128938359,
    };

    // Natural log of positive normal values without a division (the slowest step of the one above):
    // x = 2^k m, log m = log c + log1p (m/c - 1) with c from a table held in registers, so
    // |m/c - 1| <= 0.0304 and a Taylor series to r^11 (the first term left out is below 2^-60 of r)
    // suffices. The error stays below 2^-53 absolute, a few ulp where the result is not near 0.
    [[gnu::always_inline]] inline Vec logByTable (Vec x)
    {
#if defined(__clang__)
        return logVec (x);
#else
        const Bits bits = bitCast<Bits> (x);
        const Bits fromOffset = bits - 0x3fe6000000000000ll;
        const Bits k = fromOffset >> 52;
        const Bits index = (fromOffset >> 48) & 15;
        const Vec m = bitCast<Vec> (bits - (k << 52));
        const Vec inverse = __builtin_shuffle (load (logInverseCentre), load (logInverseCentre + 8), index);
        const Vec logC = __builtin_shuffle (load (logOfCentre), load (logOfCentre + 8), index);
        const Vec shifter = splat (6755399441055744.0);
        const Vec kd = bitCast<Vec> (k + bitCast<Bits> (shifter)) - shifter;

        // One rounding with a fused multiply-add (AVX-512 machines have it).
        const Vec r = m * inverse - splat (1.0);

        // Estrin's scheme for log1p(r) = r + r^2 q(r).
        const Vec r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
        const Vec q01 = splat (-1.0 / 2) + splat (1.0 / 3) * r;
        const Vec q23 = splat (-1.0 / 4) + splat (1.0 / 5) * r;
        const Vec q45 = splat (-1.0 / 6) + splat (1.0 / 7) * r;
        const Vec q67 = splat (-1.0 / 8) + splat (1.0 / 9) * r;
        const Vec q89 = splat (-1.0 / 10) + splat (1.0 / 11) * r;
        const Vec q = (q01 + q23 * r2) + (q45 + q67 * r2) * r4 + q89 * r8;

        const Vec high = kd * splat (6.93147180369123816490e-01) + logC;
        return high + (r + (r2 * q + kd * splat (1.90821492927058770002e-10)));
#endif
    }

    // Whole arrays, count a multiple of lanes; cloned so that wider machines run them in fewer steps.
    template <bool permute>
    [[gnu::always_inline]] inline void expInPlaceWith (double* x, int count)
    {
        for (int i = 0; i < count; i += lanes)
            store (x + i, expVec<permute> (load (x + i)));
    }

    template <bool permute>
    [[gnu::always_inline]] inline void logInPlaceWith (double* x, int count)
    {
        for (int i = 0; i < count; i += lanes)
            store (x + i, permute ? logByTable (load (x + i)) : logVec (load (x + i)));
    }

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

    // The exp passes in versions by hand: the AVX-512 one with the table, the others with the series.
#if QUELM_ONE_VERSION
    void expInPlace (double* x, int count) { expInPlaceWith<false> (x, count); }
    void logInPlace (double* x, int count) { logInPlaceWith<false> (x, count); }
    void trialSums (double* wetLanes, const double (*arguments)[trialLanes], int busyVectors, const double* kPower, int n, bool restartAtLast)
    {
        trialSumsWith<false> (wetLanes, arguments, busyVectors, kPower, n, restartAtLast);
    }
#else
    [[gnu::target ("avx512f")]] void logInPlace (double* x, int count) { logInPlaceWith<true> (x, count); }
    [[gnu::target ("arch=x86-64-v3")]] void logInPlace (double* x, int count) { logInPlaceWith<false> (x, count); }
    [[gnu::target ("default")]] void logInPlace (double* x, int count) { logInPlaceWith<false> (x, count); }

    [[gnu::target ("avx512f")]] void expInPlace (double* x, int count) { expInPlaceWith<true> (x, count); }
    [[gnu::target ("arch=x86-64-v3")]] void expInPlace (double* x, int count) { expInPlaceWith<false> (x, count); }
    [[gnu::target ("default")]] void expInPlace (double* x, int count) { expInPlaceWith<false> (x, count); }

    [[gnu::target ("avx512f")]]
    void trialSums (double* wetLanes, const double (*arguments)[trialLanes], int busyVectors, const double* kPower, int n, bool restartAtLast)
    {
        trialSumsWith<true> (wetLanes, arguments, busyVectors, kPower, n, restartAtLast);
    }
    [[gnu::target ("arch=x86-64-v3")]]
    void trialSums (double* wetLanes, const double (*arguments)[trialLanes], int busyVectors, const double* kPower, int n, bool restartAtLast)
    {
        trialSumsWith<false> (wetLanes, arguments, busyVectors, kPower, n, restartAtLast);
    }
    [[gnu::target ("default")]]
    void trialSums (double* wetLanes, const double (*arguments)[trialLanes], int busyVectors, const double* kPower, int n, bool restartAtLast)
    {
        trialSumsWith<false> (wetLanes, arguments, busyVectors, kPower, n, restartAtLast);
    }
#endif

    int roundUpToLanes (int n) { return (n + lanes - 1) / lanes * lanes; }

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
namespace
{
    // The make-up table's cell: the left column and the fraction toward the next one for u...
    std::pair<int, double> trimColumn (double u)
    {
        if (u > 1.0) return { 9, 1.0 };
        if (u < 0.0) return { 0, 0.0 };
        const double x = 10.0 * u;
        const int column = std::min (static_cast<int> (x), 9);
        return { column, x - column };
    }

    // ...and the lower row of the pair of part levels that J lies between.
    int trimRow (double partLevelDb)
    {
        return partLevelDb <= -30.0 ? 0 : partLevelDb <= -24.0 ? 1 : partLevelDb <= -18.0 ? 2 : partLevelDb <= -12.0 ? 3 : 4;
    }
}

double Engine::trimTableDb (double u, double partLevelDb)
{
    const auto [column, fc] = trimColumn (u);

    int row;
    double fr;
    if (partLevelDb < -36.0)      { row = 0; fr = 0.0; }
    else if (partLevelDb > -6.0)  { row = 4; fr = 1.0; }
    else
    {
        row = trimRow (partLevelDb);
        fr = (partLevelDb - (-36.0 + 6.0 * row)) / 6.0;
    }

    const auto cell = [] (int r, int c) { return static_cast<double> (constants::trimDb[r][c]); };
    const double a = cell (row, column) + (cell (row, column + 1) - cell (row, column)) * fc;
    const double b = cell (row + 1, column) + (cell (row + 1, column + 1) - cell (row + 1, column)) * fc;
    return a + (b - a) * fr;
}

double Engine::law (double u, double partLevelDb)
{
    const double threshold = -36.0 * u;
    const double m = partLevelDb + static_cast<double> (4.9f);
    const double softplus = 1.5 * std::log1p (std::exp ((m - threshold) / 2.0))
                          - 1.5 * std::log1p (std::exp (m / 2.0));
    return trimTableDb (u, partLevelDb) + softplus;
}

//==============================================================================
void Engine::restartLoudnessAnalysis (bool withWetSums)
{
    drySlow1 = drySlow2 = 0.0;
    std::fill (std::begin (trialWetSlow1), std::end (trialWetSlow1), 0.0);
    std::fill (std::begin (trialWetSlow2), std::end (trialWetSlow2), 0.0);
    if (withWetSums)
        std::fill (std::begin (trialWetSum), std::end (trialWetSum), 0.0);
    drySum = 0.0;
    analysedSeconds = 0.0;
    matchBlend = 0.0;
    analysisCount = 0;
    lossTableValid = false;
}

// Ends a part window (the caller sums the samples); returns whether a new part started.
bool Engine::closePartWindow()
{
    const double mean = windowSum / windowCount;
    windowSum = 0.0;
    windowCount = 0;
    const double windowDb = powerToDb (mean);

    if (! (windowDb > -60.0))
        return false;

    recentPower = recentPower <= 0.0 ? mean : recentPower + (mean - recentPower) * 0.05;
    const double recentDb = powerToDb (recentPower);

    if (partSeconds <= 0.0)
    {
        changeScore = std::max (0.0, changeScore - 0.05);
        partSeconds += 0.05;
        partPower += (mean - partPower) * (0.05 / partSeconds);
        partDb = powerToDb (partPower);
        return false;
    }

    if (std::abs (recentDb - partDb) > 6.0)
    {
        // Louder material must persist 8 times less long than quieter material to start a part.
        changeScore += recentDb > partDb ? 0.15000000000000002 : 0.018750000000000003;

        if (changeScore >= 3.0)
        {
            startNewPart (mean, recentDb);
            return true;
        }
    }
    else
    {
        changeScore = changeScore - 0.05 > 0.0 ? changeScore - 0.05 : 0.0;
    }

    if (windowDb > partDb - 20.0)
    {
        const double s = partSeconds + 0.05;
        double w;
        if (s > 10.0) { w = 0.005;    partSeconds = 10.0; }
        else          { w = 0.05 / s; partSeconds = s; }
        partPower += (mean - partPower) * w;
        partDb = powerToDb (partPower);
    }
    return false;
}

// The part tracker's half of a new part; the caller restarts the loudness analysis in step with
// the sample that started it.
void Engine::startNewPart (double mean, double recentDb)
{
    partDb = recentDb;
    changeScore = 0.0;
    partPower = recentPower;
    partSeconds = 0.05;

    if (powerToDb (mean) > partDb - 20.0)
    {
        partPower += (mean - partPower) * 0.5;
        partSeconds = 0.1;
        partDb = powerToDb (partPower);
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

            const double j = c.partLevel[i];
            int row;
            double fr;
            if (j < -36.0)      { row = 0; fr = 0.0; }
            else if (j > -6.0)  { row = 4; fr = 1.0; }
            else
            {
                row = trimRow (j);
                fr = (j - (-36.0 + 6.0 * row)) / 6.0;
            }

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

        const double matchTarget = std::clamp (base + (lost - base) * blend, -12.0, 12.0);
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
