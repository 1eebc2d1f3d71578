#pragma once

// The engine's vector arithmetic: a vector of doubles, exp and log kernels on it, and the switches
// that build the engine's passes in versions for several machines, one picked at load time.
// The chunked passes (EngineProcess.cpp) gather the values that need exp or log into short arrays
// and evaluate them a vector at a time, instead of calling the library once per value.
// tests/engine/VectorMathTests.cpp holds every kernel, in every version, to the error it states.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

// GCC builds the vector passes in versions for AVX-512, AVX2 with FMA and baseline x86-64 and picks
// one at load time; the serial passes likewise, for their extra registers and shorter instructions,
// with multiply-adds left unfused so that they give the same bits as the baseline version.
// Clang rejects wide vectors in functions built for narrower machines, so it builds the baseline
// only, with SSE2-wide vectors. ThreadSanitizer's build has the baseline only too: the load-time
// resolver would run before the sanitizer's runtime is ready.
// A pass whose versions differ in more than the instructions (the AVX-512 one can use the kernels
// with tables) is written once per version, each marked with the machine it is for.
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
 #define QUELM_FOR_AVX512 [[gnu::target ("avx512f")]]
 #define QUELM_FOR_AVX2 [[gnu::target ("arch=x86-64-v3")]]
 #define QUELM_FOR_BASELINE [[gnu::target ("default")]]
#endif

// GCC notes that wide vectors would be passed differently with and without AVX; here they never
// cross a call that is not inlined. (GCC's note about 64-byte vectors is not a warning: the
// build turns it off with -Wno-psabi.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quelm::vectormath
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
    alignas (64) inline constexpr double twoToSixteenths[16] = {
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

    // Natural log of positive normal values within 1 ulp: x = 2^k m with m in [sqrt(1/2), sqrt(2)),
    // then fdlibm's polynomial for log(m). (Denormals would need their exponent found first.)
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
    alignas (64) inline constexpr double logInverseCentre[16] = {
        1.4222222222222223, 1.3617021276595744, 1.3061224489795917, 1.2549019607843137,
        1.2075471698113207, 1.1636363636363636, 1.1228070175438596, 1.0847457627118644,
        1.0491803278688525, 1.0158730158730158, 0.9696969696969697, 0.9142857142857143,
        0.8648648648648649, 0.8205128205128205, 0.7804878048780488, 0.7441860465116279,
    };
    alignas (64) inline constexpr double logOfCentre[16] = {
        -0.35222059358935215, -0.30873548164961323, -0.26706278524904514, -0.22705745063534608,
        -0.18859116980754997, -0.15154989812720088, -0.11583181552512165, -0.0813456394539524,
        -0.04800921918636066, -0.015748356968139112, 0.03077165866675366, 0.08961215868968717,
        0.14518200984449783, 0.19782574332991992, 0.2478361639045812, 0.2954642128938359,
    };

    // Natural log of positive normal values without a division (the slowest step of the one above):
    // x = 2^k m, log m = log c + log1p (m/c - 1) with c from a table held in registers, so
    // |m/c - 1| <= 0.0304 and a Taylor series to r^11 (the first term left out is below 2^-60 of r)
    // suffices. The error stays below 2^-53 absolute, within 1 ulp where the result is not near 0.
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

    // Whole arrays, count a multiple of lanes.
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

    inline int roundUpToLanes (int n) { return (n + lanes - 1) / lanes * lanes; }

    // The kernels over whole arrays in place, count a multiple of lanes, in the version for this
    // machine: exp clamped to [-700, 700] (expVec) and log of positive normal values; the AVX-512
    // version with the tables, the others with the series.
#if QUELM_ONE_VERSION
    void expInPlace (double* x, int count);
    void logInPlace (double* x, int count);
#else
    QUELM_FOR_AVX512 void expInPlace (double* x, int count);
    QUELM_FOR_AVX2 void expInPlace (double* x, int count);
    QUELM_FOR_BASELINE void expInPlace (double* x, int count);
    QUELM_FOR_AVX512 void logInPlace (double* x, int count);
    QUELM_FOR_AVX2 void logInPlace (double* x, int count);
    QUELM_FOR_BASELINE void logInPlace (double* x, int count);
#endif
} // namespace quelm::vectormath

#pragma GCC diagnostic pop
