// The hiss: its streams and white samples, level and filters per rate, and its tie to the timeline.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using quelm::Engine;
using namespace quelm::test;

// Pins the two streams derived from each seed and the white sample drawn at a timeline position,
// so any change to seeding or drawing fails here; position -1 checks that negative positions are
// valid too.
TEST (Hiss, StreamsAndWhiteSamples)
{
    struct Case { uint64_t seed; uint64_t stream0, stream1; int64_t position; float white; };
    const Case cases[] = {
        { 0, 0x82FEC7EFA2B16D48ull, 0x86AD7E29BFBBD35Full, 0, 0.12387895584106445f },
        { 0, 0x82FEC7EFA2B16D48ull, 0x86AD7E29BFBBD35Full, 1, 0.935590386390686f },
        { 0, 0x82FEC7EFA2B16D48ull, 0x86AD7E29BFBBD35Full, -1, 0.3507333993911743f },
        { 1, 0x122C92FFDEDC4A7Full, 0xFD017547CBFC2529ull, 0, -0.38606882095336914f },
    };
    for (const auto& c : cases)
    {
        Engine e;
        e.setNoiseSeed (c.seed);
        EXPECT_EQ (e.hissSeed[0], c.stream0);
        EXPECT_EQ (e.hissSeed[1], c.stream1);
        EXPECT_EQ (e.expectedPosition, INT64_MIN);
        EXPECT_EQ (e.whiteSample (0, c.position), c.white) << c.seed << " @ " << c.position;
    }

    EXPECT_EQ (Engine::mix (0x9E3779B97F4A7C15ull), 0xE220A8397B1DCDAFull);
    // A default-constructed engine already holds mix of that same input in stream 0, so it is
    // seeded without any call to setNoiseSeed.
    EXPECT_EQ (Engine{}.hissSeed[0], 0xE220A8397B1DCDAFull);
}

TEST (Hiss, LevelCutoffAndWarmUpPerRate)
{
    struct Case { double rate, cutoff; int warmUp; float gain; };
    // The warm-up is a quarter second at each rate (11025, 12000, 24000 samples); the cutoff is
    // 0.45 of the rate at 44.1 and 48 kHz but 30 kHz at 96 kHz.
    const Case cases[] = {
        { 44100.0, 19845.0, 11025, 0.00011591798829613253f },
        { 48000.0, 21600.0, 12000, 0.00011591046495595947f },
        { 96000.0, 30000.0, 24000, 0.00013934605522081256f },
    };
    for (const auto& c : cases)
    {
        Engine e;
        e.prepare (c.rate, 0);
        EXPECT_EQ (e.warmUpSamples, c.warmUp);
        EXPECT_FLOAT_EQ (e.hissGain, c.gain) << c.rate;

        // A Butterworth low-pass is 3 dB down at its cutoff.
        const auto z = std::polar (1.0, 2.0 * 3.14159265358979323846 * c.cutoff / c.rate);
        const std::complex<double> b0 (e.hissLowPassB0), a1 (e.hissLowPassA1), a2 (e.hissLowPassA2);
        // The biquad's response at the cutoff, with numerator b0 (1 + 2z^-1 + z^-2); a squared
        // magnitude of 0.5 is the 3 dB point.
        const auto h = b0 * (1.0 + 2.0 / z + 1.0 / (z * z)) / (1.0 + a1 / z + a2 / (z * z));
        EXPECT_NEAR (std::norm (h), 0.5, 1e-5) << c.rate;
    }
}

TEST (Hiss, LocatedRenderMatchesContinuousPlayback)
{
    // Squeeze 0 and silent input leave only the hiss in the output.
    constexpr int rate = 48000, start = 30000, length = 60000;
    Engine continuous = preparedEngine (rate, 42, 0.0);
    Engine located = preparedEngine (rate, 42, 0.0);

    // One block covering the whole run, so the continuous engine never sees a position jump.
    const auto whole = runConstant (continuous, 0.0f, start + length, 1, 0, start + length);
    const auto part = runConstant (located, 0.0f, length, 1, start, length);

    // Samples 30000 to 89999 must match, so the hiss follows the timeline position, not how many
    // samples were processed.
    double worst = 0.0;
    for (int i = 0; i < length; ++i)
        worst = std::max (worst, (double) std::abs (whole.left[(size_t) (start + i)] - part.left[(size_t) i]));
    EXPECT_LT (worst, 1e-9);
    EXPECT_NEAR (20.0 * std::log10 (rms (part.left)), -84.0, 0.5);
}

TEST (Hiss, MonoAfterStereoWarmsUpStreamZeroOnly)
{
    Engine e = preparedEngine (48000.0, 11, 0.0);
    runConstant (e, 0.0f, 256, 2, 0);
    EXPECT_NE (e.hissState[1][0], 0.0f);

    // The mono block zeroes stream 1's filter state and leaves stream 0's warmed state in place.
    runConstant (e, 0.0f, 256, 1, 256);
    EXPECT_EQ (e.hissChannels, 1);
    for (float s : e.hissState[1])
        EXPECT_EQ (s, 0.0f);
    EXPECT_NE (e.hissState[0][0], 0.0f);
}

TEST (Hiss, NewSeedChangesTheHissFromTheNextBlock)
{
    Engine a = preparedEngine (48000.0, 1, 0.0);
    Engine b = preparedEngine (48000.0, 1, 0.0);
    const auto first = runConstant (a, 0.0f, 256, 1, 0);
    EXPECT_EQ (first.left, runConstant (b, 0.0f, 256, 1, 0).left);

    // Engine a keeps seed 1, so any difference in the next block comes from b's new seed.
    b.setNoiseSeed (2);
    EXPECT_NE (runConstant (a, 0.0f, 256, 1, 256).left, runConstant (b, 0.0f, 256, 1, 256).left);
}
