// The engine's exp and log kernels (processor/VectorMath.h) against the standard library, densely
// over the whole domain each serves and at its edges, in every version the engine is built in
// that this machine can run, and as the load-time pick that the engine itself calls.
#include "processor/VectorMath.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace quelm::vectormath;

namespace
{
    // The kernels over an array, built as the engine builds them for each machine.
    void seriesExp (double* x, int n) { expInPlaceWith<false> (x, n); }
    void fdlibmLog (double* x, int n) { logInPlaceWith<false> (x, n); }
#if ! QUELM_ONE_VERSION
    QUELM_FOR_AVX2 void seriesExpWithFma (double* x, int n) { expInPlaceWith<false> (x, n); }
    QUELM_FOR_AVX2 void fdlibmLogWithFma (double* x, int n) { logInPlaceWith<false> (x, n); }
    QUELM_FOR_AVX512 void tableExp (double* x, int n) { expInPlaceWith<true> (x, n); }
    QUELM_FOR_AVX512 void tableLog (double* x, int n) { logInPlaceWith<true> (x, n); }
#endif

    struct Kernel
    {
        std::string name;
        void (*run) (double*, int);
        bool runsHere;
        double maxUlp;       // against the library's result, in units of its last place
        double maxAbsolute;  // or this far from it in absolute terms, where that is larger
    };

    // The spacing of doubles in the binade of y.
    double ulpOf (double y)
    {
        return y == 0.0 ? std::numeric_limits<double>::denorm_min() : std::ldexp (1.0, std::ilogb (y) - 52);
    }

    // Runs a kernel over the inputs (padded to whole vectors) and checks every result against the
    // library's; reports the worst.
    void expectWithin (const Kernel& k, const std::vector<double>& inputs, double (*exact) (double))
    {
        SCOPED_TRACE (k.name);
        std::vector<double> x (inputs);
        x.resize ((size_t) roundUpToLanes ((int) x.size()), 1.0);
        k.run (x.data(), (int) x.size());

        double worstUlp = 0.0, worstAt = 0.0;
        size_t failures = 0;
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            const double want = exact (inputs[i]), got = x[i];
            const double error = std::abs (got - want);
            const double ulps = error / ulpOf (want);
            if (! (ulps <= k.maxUlp || error <= k.maxAbsolute))
            {
                if (++failures <= 5)
                    ADD_FAILURE() << "at " << std::hexfloat << inputs[i] << std::defaultfloat << " (" << inputs[i]
                                  << "): got " << got << ", library " << want << ", " << ulps << " ulp";
            }
            if (error > k.maxAbsolute && ulps > worstUlp)
            {
                worstUlp = ulps;
                worstAt = inputs[i];
            }
        }
        EXPECT_EQ (failures, 0u);
        testing::Test::RecordProperty (k.name + " worst ulp", std::to_string (worstUlp) + " at " + std::to_string (worstAt));
    }

    // Whether the load-time pick of the engine's passes is the AVX-512 version, with the tables.
#if QUELM_ONE_VERSION
    const bool pickedTable = false;
#else
    const bool pickedTable = __builtin_cpu_supports ("avx512f") != 0;
#endif

    std::vector<double> withNeighbours (std::initializer_list<double> points)
    {
        std::vector<double> out;
        for (double p : points)
            for (double q : { std::nextafter (p, -DBL_MAX), p, std::nextafter (p, DBL_MAX) })
                out.push_back (q);
        return out;
    }
}

//==============================================================================
TEST (VectorMath, ExpWithinItsBoundOverItsDomainAndClampedBeyond)
{
    // The domain is [-700, 700] (every exp argument the engine computes lies far inside; e^±700
    // is still a normal double). Beyond it the passes clamp the argument, so the result is
    // e^±700 for anything larger, infinities included.
    const double lnTwo = 0.6931471805599453;
    std::vector<double> inputs;
    constexpr int dense = 1 << 20;
    for (int i = 0; i <= dense; ++i)
        inputs.push_back (-700.0 + 1400.0 * i / dense);
    std::mt19937_64 random (1);
    std::uniform_real_distribution<double> anywhere (-700.0, 700.0), small (-1.0, 1.0);
    for (int i = 0; i < dense; ++i)
    {
        inputs.push_back (anywhere (random));
        inputs.push_back (small (random) * 1e-3); // near 0, where e^x is near 1
    }
    // Where the argument's reduction changes its integer part (halfway between multiples of
    // ln2/16 for the table, of ln2 for the series), near 0, and at the domain's ends.
    for (int k = -16 * 1010; k <= 16 * 1010; ++k)
        for (double p : withNeighbours ({ (k + 0.5) * lnTwo / 16.0 }))
            if (std::abs (p) <= 700.0)
                inputs.push_back (p);
    for (double p : withNeighbours ({ 0.0, -0.0, std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                                      DBL_MIN, -DBL_MIN, 1e-300, -1e-300, 700.0, -700.0, 709.0, -709.0, 1e300, -1e300 }))
        inputs.push_back (p);
    for (double p : { DBL_MAX, -DBL_MAX, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() })
        inputs.push_back (p);

    const auto clampedExp = [] (double x) { return std::exp (x < -700.0 ? -700.0 : x > 700.0 ? 700.0 : x); };

    // The series' last term left out is below 2^-57 of the result and the table's below 2^-59;
    // the rest is the rounding of a dozen steps: the kernels are within 2 ulp and 1 ulp of the
    // true value (measured against the library: 2 and 1 at worst), the library within half an ulp.
    const std::vector<Kernel> kernels = {
        { "series exp, baseline", seriesExp, true, 2.5, 0.0 },
#if ! QUELM_ONE_VERSION
        { "series exp, AVX2 with FMA", seriesExpWithFma, __builtin_cpu_supports ("x86-64-v3") != 0, 2.5, 0.0 },
        { "table exp, AVX-512", tableExp, __builtin_cpu_supports ("avx512f") != 0, 1.5, 0.0 },
#endif
        { "exp as the engine calls it", expInPlace, true, pickedTable ? 1.5 : 2.5, 0.0 },
    };
    for (const auto& k : kernels)
        if (k.runsHere)
            expectWithin (k, inputs, +clampedExp);
}

TEST (VectorMath, LogWithinItsBoundOverItsDomain)
{
    // The domain is the positive normal doubles: the engine takes logs of envelopes of 1e-15 and
    // up, of ratios at or above 1 and of powers it has checked are positive. Denormals and 0 lie
    // outside it (the kernels read the exponent field as if the number were normal).
    std::vector<double> inputs;
    for (int e = -1022; e <= 1023; ++e)
        for (int i = 0; i < 512; ++i)
            inputs.push_back (std::ldexp (1.0 + i / 512.0 + 1.0 / 1024.0, e));
    // Densely around 1, where the reductions' intervals and centres lie and the result crosses 0.
    constexpr int dense = 1 << 20;
    for (int i = 0; i <= dense; ++i)
        inputs.push_back (0.5 + 1.5 * i / dense);
    std::mt19937_64 random (2);
    std::uniform_real_distribution<double> nearOne (-1e-6, 1e-6);
    for (int i = 0; i < dense; ++i)
        inputs.push_back (1.0 + nearOne (random));
    // The domain's ends, 1, the series' interval ends sqrt(1/2) and sqrt(2) and the table's
    // interval ends (0.6875 + j/32 for j = 0..22, and their doubles).
    for (double p : withNeighbours ({ DBL_MIN, 1.0, 0.7071067811865476, 1.4142135623730951 }))
        if (p >= DBL_MIN)
            inputs.push_back (p);
    inputs.push_back (DBL_MAX);
    inputs.push_back (std::nextafter (DBL_MAX, 0.0));
    for (int j = 0; j <= 22; ++j)
        for (double p : withNeighbours ({ 0.6875 + j / 32.0, 2.0 * (0.6875 + j / 32.0), (0.6875 + j / 32.0) / 2.0 }))
            inputs.push_back (p);

    // fdlibm's polynomial is within 1 ulp of the true value. The table's reduction leaves
    // log(c) + log1p(r), |r| <= 0.0304, whose sum is accurate to 2^-53 in absolute terms: near
    // x = 1, where the result nears 0, that is many of its ulp (16 at 1.001), elsewhere within
    // 1 ulp (measured against the library: 1 at worst for both). The library is within half an ulp.
    const std::vector<Kernel> kernels = {
        { "fdlibm log, baseline", fdlibmLog, true, 1.5, 0.0 },
#if ! QUELM_ONE_VERSION
        { "fdlibm log, AVX2 with FMA", fdlibmLogWithFma, __builtin_cpu_supports ("x86-64-v3") != 0, 1.5, 0.0 },
        { "table log, AVX-512", tableLog, __builtin_cpu_supports ("avx512f") != 0, 1.5, 0x1p-53 },
#endif
        { "log as the engine calls it", logInPlace, true, 1.5, pickedTable ? 0x1p-53 : 0.0 },
    };
    for (const auto& k : kernels)
        if (k.runsHere)
            expectWithin (k, inputs, +[] (double x) { return std::log (x); });
}
