#include "processor/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

using quelm::Engine;

namespace
{
    struct Render
    {
        std::vector<float> left, right;
    };

    Engine preparedEngine (double rate, uint64_t seed = 0, double squeeze = 0.4)
    {
        Engine e;
        e.prepare (rate, seed);
        e.squeezeTarget = e.currentSqueeze = squeeze;
        return e;
    }

    // Runs a constant (DC) signal through the engine in blocks; returns the last block.
    Render runConstant (Engine& e, float value, int numSamples, int channels = 2, int64_t position = 0, int blockSize = 256)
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

    double softplusTerm (double u, double j)
    {
        const double m = j + (double) 4.9f;
        return 1.5 * std::log1p (std::exp ((m + 36.0 * u) / 2.0)) - 1.5 * std::log1p (std::exp (m / 2.0));
    }

    double rms (const std::vector<float>& x, size_t from = 0)
    {
        double sum = 0.0;
        for (size_t i = from; i < x.size(); ++i)
            sum += (double) x[i] * x[i];
        return std::sqrt (sum / double (x.size() - from));
    }
}

//==============================================================================
TEST (Law, KnownValues)
{
    EXPECT_NEAR (Engine::law (0.4, -18.0), 1.3229394, 5e-7);
    EXPECT_NEAR (Engine::law ((double) 0.4f, -18.0), 1.3229395, 5e-7);
    EXPECT_NEAR (Engine::law (1.0, -18.0), 15.692872, 5e-6);
    EXPECT_NEAR (Engine::law (1.0, -6.0), 24.991761, 5e-6);

    for (double j : { -80.0, -36.0, -27.5, -18.0, -6.0, 0.0, 6.0 })
        EXPECT_EQ (Engine::law (0.0, j), 0.0) << j;
}

TEST (Law, LevelsOutsideTheTableUseTheEdgeRow)
{
    // Beyond -36 dB only the -36 row counts, beyond -6 dB only the -6 row; the smooth term still follows J.
    struct Case { double u, j, row; };
    const Case cases[] = {
        { 0.95, -45.0, (-0.28 + -0.36) / 2.0 },
        { 0.15, -45.0, 0.0 },
        { 0.15, 0.0, (0.72 + 0.53) / 2.0 },
        { 0.95, 3.0, -0.50 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (Engine::law (c.u, c.j) - softplusTerm (c.u, c.j), c.row, 1e-6) << c.u << " " << c.j;
}

//==============================================================================
TEST (Engine, SqueezeGlideLandsExactlyAndTrimStopsMoving)
{
    Engine e = preparedEngine (48000.0, 1, 0.4);
    e.squeezeTarget = 1.0;

    int samplesToLand = 0;
    while (e.currentSqueeze != 1.0 && samplesToLand < 48000)
    {
        runConstant (e, 0.0f, 1, 2, samplesToLand);
        ++samplesToLand;
        EXPECT_EQ (e.trimKeySqueeze, e.currentSqueeze);
    }
    EXPECT_EQ (e.currentSqueeze, 1.0);
    EXPECT_GT (samplesToLand, 48000 * 0.02 * 5); // several 20 ms time constants
    EXPECT_NEAR (e.trimValueDb, Engine::law (1.0, e.glidedPartDb), 1e-12);

    // Once u and J are still, the cached trim stands.
    e.trimValueDb = 123.0;
    runConstant (e, 0.0f, 4800, 2, samplesToLand);
    EXPECT_EQ (e.trimValueDb, 123.0);
}

TEST (Engine, ThresholdAndSlope)
{
    // Squeeze 0.5 puts the threshold at -18 dB; a 4:1 slope takes three quarters of the overshoot.
    struct Case { double levelDb, reductionDb; };
    for (const auto c : { Case { -18.0, 0.0 }, Case { -14.0, 3.0 }, Case { -6.0, 9.0 }, Case { -30.0, 0.0 } })
    {
        Engine e = preparedEngine (48000.0, 0, 0.5);
        const float amplitude = (float) std::pow (10.0, c.levelDb / 20.0);
        runConstant (e, amplitude, 48000, 1);
        EXPECT_NEAR (e.reductionDb, c.reductionDb, 2e-5) << c.levelDb;
        EXPECT_NEAR (e.blockMaxReductionDb, c.reductionDb, 2e-5) << c.levelDb;
    }
}

TEST (Engine, SilenceReleasesToNothing)
{
    Engine e = preparedEngine (48000.0, 0, 1.0);
    runConstant (e, 0.5f, 4800);
    EXPECT_GT (e.reductionDb, 10.0);
    runConstant (e, 0.0f, 48000 * 5);
    EXPECT_EQ (e.envelope, 0.0);
    EXPECT_LT (e.reductionDb, 1e-9);
}

TEST (Engine, ZeroSqueezeAppliesNoGainButStillHisses)
{
    Engine withSignal = preparedEngine (44100.0, 7, 0.0);
    Engine silent = preparedEngine (44100.0, 7, 0.0);

    std::vector<float> x (1024), gains (1024, -1.0f), hiss (1024, 0.0f);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.8f * std::sin (0.05f * (float) i);
    auto y = x;

    float* a[] = { y.data() };
    float* b[] = { hiss.data() };
    withSignal.process (a, 1, 1024, 100, gains.data());
    silent.process (b, 1, 1024, 100, nullptr);

    for (size_t i = 0; i < x.size(); ++i)
    {
        ASSERT_EQ (y[i], x[i] + hiss[i]) << i;
        ASSERT_EQ (gains[i], 0.0f);
    }
    EXPECT_GT (rms (hiss), 1e-5);
}

TEST (Engine, GainOutputAndHissFollowTheMakeUp)
{
    Engine e = preparedEngine (48000.0, 3, 0.4);
    std::vector<float> x (512, 0.0f), gains (512);
    float* ch[] = { x.data() };
    e.process (ch, 1, 512, 0, gains.data());

    const double expected = Engine::law (0.4, -18.0);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR (gains[i], expected, 1e-5);
}

TEST (Engine, ChannelsBeyondTheSecondAreUntouchedAndMonoReadsOnlyOne)
{
    Engine stereo = preparedEngine (48000.0, 5, 0.8);
    Engine mono = preparedEngine (48000.0, 5, 0.8);

    std::vector<float> c0 (256, 0.3f), c1 (256, -0.2f), c2 (256, 0.7f), m0 (256, 0.3f);
    c2[10] = std::numeric_limits<float>::quiet_NaN();
    const auto c2Before = c2;
    float* three[] = { c0.data(), c1.data(), c2.data() };
    stereo.process (three, 3, 256, 0, nullptr);

    for (size_t i = 0; i < c2.size(); ++i)
        ASSERT_EQ (std::memcmp (&c2[i], &c2Before[i], sizeof (float)), 0);
    EXPECT_EQ (stereo.hissChannels, 2);

    float* one[] = { m0.data() };
    mono.process (one, 1, 256, 0, nullptr);
    EXPECT_EQ (mono.hissChannels, 1);
    EXPECT_NE (m0, c0); // mono power is x0^2, stereo averages both channels
}

TEST (Engine, EmptyBlockOnlyMovesPositionAndWarmsUp)
{
    Engine e = preparedEngine (48000.0, 9, 1.0);
    runConstant (e, 0.5f, 4800);
    const double reduction = e.reductionDb, squeeze = e.currentSqueeze;

    float* ch[] = { nullptr, nullptr };
    e.process (ch, 2, 0, 777, nullptr);

    EXPECT_EQ (e.expectedPosition, 777);
    EXPECT_EQ (e.blockMaxReductionDb, 0.0f);
    EXPECT_EQ (e.reductionDb, reduction);
    EXPECT_EQ (e.currentSqueeze, squeeze);
    EXPECT_NE (e.hissState[0][0], 0.0f); // warmed up for the new position
}

TEST (Engine, NonFiniteInputDoesNotPoisonTheEngine)
{
    Engine e = preparedEngine (48000.0, 2, 0.7);
    std::vector<float> x (2400, 0.25f);
    x[5] = std::numeric_limits<float>::quiet_NaN();
    x[6] = std::numeric_limits<float>::infinity();
    float* ch[] = { x.data() };
    e.process (ch, 1, (int) x.size(), 0, nullptr);

    EXPECT_FALSE (std::isfinite (x[5])); // the sample itself stays non-finite
    EXPECT_TRUE (std::isfinite (e.smoothedPower));
    EXPECT_TRUE (std::isfinite (e.windowSum));
    EXPECT_TRUE (std::isfinite (e.kState[0][0]));

    runConstant (e, 0.25f, 2400, 1, 2400);
    EXPECT_TRUE (std::isfinite (e.reductionDb));
    EXPECT_GT (e.reductionDb, 0.0);
}

TEST (Engine, SampleRateFallsBackTo44100)
{
    for (double rate : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN() })
    {
        Engine e;
        e.prepare (rate, 0);
        EXPECT_EQ (e.sampleRate, 44100.0);
        EXPECT_EQ (e.windowLength, 2205);
        EXPECT_GT (e.detectorCoeff, 0.0);
    }
}

//==============================================================================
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
    EXPECT_EQ (Engine{}.hissSeed[0], 0xE220A8397B1DCDAFull);
}

TEST (Hiss, LevelCutoffAndWarmUpPerRate)
{
    struct Case { double rate, cutoff; int warmUp; float gain; };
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
        const auto h = b0 * (1.0 + 2.0 / z + 1.0 / (z * z)) / (1.0 + a1 / z + a2 / (z * z));
        EXPECT_NEAR (std::norm (h), 0.5, 1e-5) << c.rate;
    }
}

TEST (Hiss, LocatedRenderMatchesContinuousPlayback)
{
    constexpr int rate = 48000, start = 30000, length = 60000;
    Engine continuous = preparedEngine (rate, 42, 0.0);
    Engine located = preparedEngine (rate, 42, 0.0);

    const auto whole = runConstant (continuous, 0.0f, start + length, 1, 0, start + length);
    const auto part = runConstant (located, 0.0f, length, 1, start, length);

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

    b.setNoiseSeed (2);
    EXPECT_NE (runConstant (a, 0.0f, 256, 1, 256).left, runConstant (b, 0.0f, 256, 1, 256).left);
}

//==============================================================================
TEST (Loudness, KWeightingAt48kAndWindowLength)
{
    Engine e;
    e.prepare (48000.0, 0);
    const double shelf[] = { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 };
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR (e.kShelf[i], shelf[i], 1e-11) << i;
    EXPECT_NEAR (e.kHighPass[3], -1.99004745483398, 1e-11);
    EXPECT_NEAR (e.kHighPass[4], 0.99007225036621, 1e-11);
    EXPECT_EQ (e.kHighPass[0], 1.0);
    EXPECT_EQ (e.kHighPass[1], -2.0);
    EXPECT_EQ (e.windowLength, 2400);

    e.prepare (44100.0, 0);
    EXPECT_EQ (e.windowLength, 2205);
}

namespace
{
    // Feeds one part window of DC at a level; returns whether a new part started in it.
    bool feedWindow (Engine& e, double levelDb, int64_t& position)
    {
        const double secondsBefore = e.partSeconds;
        runConstant (e, (float) std::pow (10.0, levelDb / 20.0), e.windowLength, 1, position, e.windowLength);
        position += e.windowLength;
        return e.partSeconds <= 0.1 && secondsBefore > 0.1;
    }
}

TEST (PartTracker, SteadyToneSetsThePartOnTheFirstWindow)
{
    Engine e = preparedEngine (48000.0);
    int64_t position = 0;
    feedWindow (e, -24.0, position);
    EXPECT_NEAR (e.partDb, -24.0, 1e-6);
    EXPECT_NEAR (e.partSeconds, 0.05, 1e-12);

    for (int i = 0; i < 300; ++i)
        feedWindow (e, -24.0, position);
    EXPECT_EQ (e.partSeconds, 10.0);
    EXPECT_NEAR (e.partDb, -24.0, 1e-6);
}

TEST (PartTracker, LouderPartAfter21WindowsQuieterAfter161)
{
    struct Case { double fromDb, toDb; int scoringWindows; };
    for (const auto c : { Case { -40.0, -10.0, 21 }, Case { -10.0, -40.0, 161 } })
    {
        // A settled part (10 s measured) moves slowly, so the change score decides.
        Engine e = preparedEngine (48000.0);
        int64_t position = 0;
        for (int i = 0; i < 220; ++i)
            feedWindow (e, c.fromDb, position);
        ASSERT_EQ (e.partSeconds, 10.0);

        const double partBefore = e.partDb, secondsBefore = e.partSeconds;
        int scoring = 0;
        bool started = false;
        for (int i = 0; i < 400 && ! started; ++i)
        {
            const double score = e.changeScore;
            started = feedWindow (e, c.toDb, position);
            if (started || e.changeScore > score)
                ++scoring;
            if (! started)
            {
                // Gaps far below the part never count toward it.
                if (c.toDb < c.fromDb)
                {
                    EXPECT_EQ (e.partDb, partBefore);
                    EXPECT_EQ (e.partSeconds, secondsBefore);
                }
            }
        }
        EXPECT_TRUE (started);
        EXPECT_EQ (scoring, c.scoringWindows) << c.fromDb << " -> " << c.toDb;
        EXPECT_FALSE (e.lossTableValid);
        EXPECT_EQ (e.matchBaseDb, 0.0);
    }
}

TEST (LoudnessMatch, GlidesToExactlyZeroAtZeroSqueeze)
{
    Engine e = preparedEngine (48000.0, 0, 0.0);
    e.matchDb = 3.0;
    runConstant (e, 0.1f, 48000);
    EXPECT_EQ (e.matchDb, 0.0);

    // With the match gone no gain is applied: the output is the input plus hiss.
    const auto out = runConstant (e, 0.0f, 64, 1, 48000);
    EXPECT_LT (rms (out.left), 1e-3);
}

TEST (LoudnessMatch, StaysAtBaseUntilAudioThenFollowsTheMeasurement)
{
    Engine e = preparedEngine (48000.0, 0, 0.8);
    runConstant (e, 0.0f, 4800);
    EXPECT_EQ (e.matchDb, 0.0);
    EXPECT_FALSE (e.lossTableValid);

    // A noisy drum-like signal: loud bursts over a quiet bed.
    std::vector<float> l (48000 * 4), r;
    uint32_t state = 1;
    for (size_t i = 0; i < l.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        const float noise = (float) (state >> 8) / 8388608.0f - 1.0f;
        l[i] = noise * ((i % 24000) < 2400 ? 0.9f : 0.05f);
    }
    r = l;
    for (size_t done = 0; done < l.size(); done += 512)
    {
        float* ch[] = { l.data() + done, r.data() + done };
        e.process (ch, 2, 512, (int64_t) done + 4800, nullptr);
    }
    EXPECT_TRUE (e.lossTableValid);
    EXPECT_NE (e.matchDb, 0.0);
    EXPECT_GT (e.matchBlend, 0.9);
    EXPECT_GE (e.matchDb, -12.0);
    EXPECT_LE (e.matchDb, 12.0);
}

TEST (Restore, ClampsAndDiscards)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { float level; double seconds; float match; bool applied; double partDb, partSeconds, matchDb; };
    const Case cases[] = {
        { -18.0f, 4.0, 2.5f, true, -18.0, 4.0, 2.5 },
        { 12.0f, 30.0, 20.0f, true, 6.0, 10.0, 12.0 },
        { -100.0f, 1.0, -20.0f, true, -80.0, 1.0, -12.0 },
        { -20.0f, 2.0, nan, true, -20.0, 2.0, 1.0 },  // a non-finite match keeps the old match
        { nan, 2.0, 3.0f, false, -30.0, 5.0, 1.0 },
        { -20.0f, 0.0, 3.0f, false, -30.0, 5.0, 1.0 },
        { -20.0f, -1.0, 3.0f, false, -30.0, 5.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        Engine e = preparedEngine (48000.0);
        e.partDb = e.glidedPartDb = -30.0;
        e.partSeconds = 5.0;
        e.matchDb = e.matchBaseDb = 1.0;
        e.lossTableValid = true;
        e.trimKeySqueeze = 0.4;

        e.applyRestore (c.level, c.seconds, c.match);
        EXPECT_EQ (e.partDb, c.partDb);
        EXPECT_EQ (e.glidedPartDb, c.partDb);
        EXPECT_EQ (e.partSeconds, c.partSeconds);
        EXPECT_EQ (e.matchDb, c.matchDb);
        EXPECT_EQ (e.trimKeySqueeze, c.applied ? -1.0 : 0.4);
        EXPECT_EQ (e.lossTableValid, ! (c.applied && std::isfinite (c.match)));
    }
}
