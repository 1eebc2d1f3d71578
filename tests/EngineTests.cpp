#include "EngineReference.h"
#include "support/Drums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <iomanip>
#include <string>
#include <cstring>
#include <limits>
#include <tuple>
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
namespace
{
    // A tone at a quarter of the rate as a, a, -a, -a: its power is a^2 on every sample and its
    // K-weighted power sums to the same value over every 4 samples.
    float quarterRateTone (int64_t i, float a) { return (i >> 1) % 2 == 0 ? a : -a; }

    void feed (Engine& e, int64_t from, int64_t count, const std::function<float (int64_t)>& signal)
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
    // From 0.4 to 1 with 20 ms at 48 kHz the distance is 0.6 exp(-n / 960); it falls below the
    // 1e-6 snap at n > 960 ln(600000) = 12772.5, so u lands exactly on 1 at sample 12773.
    Engine e = preparedEngine (48000.0, 1, 0.4);
    e.squeezeTarget = 1.0;

    int samplesToLand = 0;
    while (e.currentSqueeze != 1.0 && samplesToLand < 48000)
    {
        runConstant (e, 0.0f, 1, 2, samplesToLand);
        ++samplesToLand;
        // The make-up follows u on every sample of the glide.
        ASSERT_NEAR (e.trimValueDb, Engine::law (e.currentSqueeze, -18.0), 1e-9) << samplesToLand;
    }
    EXPECT_EQ (samplesToLand, 12773);
    EXPECT_EQ (e.currentSqueeze, 1.0);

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
    // Silence in: the output is the hiss, added before the make-up gain of law(0.4, -18).
    Engine e = preparedEngine (48000.0, 3, 0.4);
    Engine plain = preparedEngine (48000.0, 3, 0.0);
    std::vector<float> x (512, 0.0f), hiss (512, 0.0f), gains (512);
    float* ch[] = { x.data() };
    float* plainCh[] = { hiss.data() };
    e.process (ch, 1, 512, 0, gains.data());
    plain.process (plainCh, 1, 512, 0, nullptr);

    const double expected = 1.3229394;
    const float gain = (float) std::pow (10.0, expected / 20.0);
    for (size_t i = 0; i < x.size(); ++i)
    {
        ASSERT_NEAR (gains[i], expected, 1e-5) << i;
        ASSERT_NEAR (x[i], hiss[i] * gain, 1e-6f * std::abs (hiss[i])) << i;
    }
    EXPECT_GT (rms (hiss), 1e-5);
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

namespace
{
    struct DrumRun
    {
        std::vector<float> left, right, gainDb;
        Engine engine;
    };

    struct Replacement { size_t at; int channel; float value; };

    // Three seconds of the stereo drums at 48 kHz through the engine (or its plain form) in blocks
    // of 256, with some samples replaced first.
    DrumRun runDrums (double squeeze, const std::vector<Replacement>& replacements, bool plain = false)
    {
        static const quelm::test::DrumLoop drums (48000.0, 3.0);
        DrumRun r { drums.left, drums.right, std::vector<float> (drums.size()), preparedEngine (48000.0, 4, squeeze) };
        for (const auto& x : replacements)
            (x.channel == 0 ? r.left : r.right)[x.at] = x.value;

        for (size_t at = 0; at < drums.size(); at += 256)
        {
            const int n = (int) std::min<size_t> (256, drums.size() - at);
            float* ch[] = { r.left.data() + at, r.right.data() + at };
            if (plain)
                quelm::reference::process (r.engine, ch, 2, n, (int64_t) at, r.gainDb.data() + at);
            else
                r.engine.process (ch, 2, n, (int64_t) at, r.gainDb.data() + at);
        }
        return r;
    }

    bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }
}

TEST (Engine, InputBeyondTheBoundCountsAsSilenceAndLeavesAtTheBound)
{
    // A spike on the left channel in a kick, its negative on the right in a later chunk.
    const size_t leftAt = 48200, rightAt = 48237;
    const float bound = 1.0e6f; // +120 dBFS
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // A spike beyond the bound leaves only the memory of one missing sample of drums in the slow
    // measurements (one part window, the 4 s loudness smoothing): thousandths of a dB at most.
    // 0.01 dB allows for that; a detector or part tracker thrown by the spike is tens of dB off.
    const double recovered = std::pow (10.0, 0.01 / 20.0) - 1.0;
    constexpr double rounding = 1.0 / 4194304.0; // 2^-22, the loop against its plain form

    for (double squeeze : { 0.4, 1.0 })
    {
        const auto unspiked = runDrums (squeeze, {});

        for (float spike : { 1e3f, bound, std::nextafter (bound, 2.0f * bound), 1e8f, 1e20f, 3e38f })
        {
            SCOPED_TRACE (testing::Message() << "squeeze " << squeeze << ", spike " << std::setprecision (9) << spike);
            const std::vector<Replacement> spikes { { leftAt, 0, spike }, { rightAt, 1, -spike } };
            const auto spiked = runDrums (squeeze, spikes);

            for (size_t i = 0; i < spiked.left.size(); ++i)
                ASSERT_TRUE (std::isfinite (spiked.left[i]) && std::isfinite (spiked.right[i])) << i;

            if (spike <= bound)
            {
                // Within the bound a spike is signal: the loop gives what the plain form gives, and
                // the detector takes its power (5 ms on the gain is far down).
                const auto plain = runDrums (squeeze, spikes, true);
                for (size_t i = 0; i < spiked.left.size(); ++i)
                {
                    ASSERT_LE (std::abs (spiked.left[i] - plain.left[i]), rounding * std::abs (plain.left[i])) << i;
                    ASSERT_LE (std::abs (spiked.right[i] - plain.right[i]), rounding * std::abs (plain.right[i])) << i;
                }
                EXPECT_LT (spiked.gainDb[leftAt + 240], unspiked.gainDb[leftAt + 240] - 10.0);
                continue;
            }

            // Beyond it, the measurements see what they see of a NaN there: every other sample, every
            // gain and the state come out bit for bit as with NaN in its place...
            const auto withNan = runDrums (squeeze, { { leftAt, 0, nan }, { rightAt, 1, nan } });
            for (size_t i = 0; i < spiked.left.size(); ++i)
            {
                ASSERT_TRUE (i == leftAt || sameBits (spiked.left[i], withNan.left[i])) << i;
                ASSERT_TRUE (i == rightAt || sameBits (spiked.right[i], withNan.right[i])) << i;
                ASSERT_TRUE (sameBits (spiked.gainDb[i], withNan.gainDb[i])) << i;
            }
            const Engine& a = spiked.engine;
            const Engine& b = withNan.engine;
            EXPECT_EQ (a.smoothedPower, b.smoothedPower);
            EXPECT_EQ (a.envelope, b.envelope);
            EXPECT_EQ (a.reductionDb, b.reductionDb);
            EXPECT_EQ (a.partDb, b.partDb);
            EXPECT_EQ (a.recentPower, b.recentPower);
            EXPECT_EQ (a.changeScore, b.changeScore);
            EXPECT_EQ (a.windowSum, b.windowSum);
            EXPECT_EQ (a.matchDb, b.matchDb);
            EXPECT_EQ (std::memcmp (a.kState, b.kState, sizeof a.kState), 0);
            EXPECT_EQ (std::memcmp (a.trialWetSlow2, b.trialWetSlow2, sizeof a.trialWetSlow2), 0);

            // ...the spike itself leaves as the bound, its sign kept, times the gain (the hiss under
            // it is ten orders of magnitude smaller)...
            for (const auto& [out, at, sign] : { std::tuple { spiked.left[leftAt], leftAt, 1.0 },
                                                 std::tuple { spiked.right[rightAt], rightAt, -1.0 } })
            {
                const double expected = sign * bound * std::pow (10.0, spiked.gainDb[at] / 20.0);
                EXPECT_NEAR (out, expected, 1e-5 * std::abs (expected)) << at;
            }

            // ...and within a second the output is the unspiked one.
            for (size_t i = rightAt + 48000; i < spiked.left.size(); ++i)
            {
                ASSERT_LE (std::abs (spiked.left[i] - unspiked.left[i]), (recovered + rounding) * std::abs (unspiked.left[i])) << i;
                ASSERT_LE (std::abs (spiked.right[i] - unspiked.right[i]), (recovered + rounding) * std::abs (unspiked.right[i])) << i;
            }
        }
    }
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
    // A restored match of 2 dB is the base: silence keeps it, audio blends toward the measurement.
    Engine e = preparedEngine (48000.0, 0, 0.5);
    e.applyRestore (-12.0f, 4.0, 2.0f); // about the tone's level below, so J hardly moves
    runConstant (e, 0.0f, 4800, 1);
    EXPECT_NEAR (e.matchDb, 2.0, 1e-12);
    EXPECT_FALSE (e.lossTableValid);
    EXPECT_EQ (e.analysedSeconds, 0.0);

    // Four seconds of a steady tone: every group of 32 counts, so the blend is 1 - exp(-4).
    feed (e, 4800, 4 * 48000, [] (int64_t i) { return quarterRateTone (i, 0.25f); });
    EXPECT_NEAR (e.analysedSeconds, 4.0, 1e-9);
    EXPECT_NEAR (e.matchBlend, 1.0 - std::exp (-4.0), 1e-9);
    ASSERT_TRUE (e.lossTableValid);

    // At u = 0.5 the loss is entry 18 x 0.5 = 9 of the table, less the make-up the law gives.
    const double lost = e.lossTableDb[9] - e.trimValueDb;
    const double target = 2.0 + (lost - 2.0) * e.matchBlend;
    EXPECT_GT (std::abs (target - 2.0), 0.5);
    EXPECT_NEAR (e.matchDb, target, 0.02);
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

TEST (Engine, TimeConstantsMeasuredFromSteps)
{
    // Each glide stepped from `from` toward `to`: after n samples (n/32 groups for the loudness
    // smoothing) it has covered 1 - exp(-n / (T rate)) of the way, 63 % at n = T rate.
    struct Case
    {
        const char* what;
        double seconds;
        std::function<void (Engine&)> setUp;
        std::function<float (int64_t)> signal;
        std::function<double (const Engine&)> read;
        std::function<double (Engine&)> to;
        double from;
    };
    const auto silence = [] (int64_t) { return 0.0f; };
    const auto half = [] (int64_t) { return 0.5f; };
    const auto tone = [] (int64_t i) { return quarterRateTone (i, 0.25f); };

    const Case cases[] = {
        { "detector", 0.01, [] (Engine&) {}, half,
          [] (const Engine& e) { return e.smoothedPower; }, [] (Engine&) { return 0.25; }, 0.0 },
        { "release", 0.1, [] (Engine& e) { e.envelope = 1.0; }, silence,
          [] (const Engine& e) { return e.envelope; }, [] (Engine&) { return 0.0; }, 1.0 },
        { "gain reduction, down", 0.002, [] (Engine& e) { e.reductionDb = 10.0; }, silence,
          [] (const Engine& e) { return e.reductionDb; }, [] (Engine&) { return 0.0; }, 10.0 },
        { "gain reduction, up", 0.002,
          // A settled detector at 0.25 (-6.02 dB) against the threshold of squeeze 0.5 (-18 dB).
          [] (Engine& e) { e.squeezeTarget = e.currentSqueeze = 0.5; e.smoothedPower = e.envelope = 0.25; }, half,
          [] (const Engine& e) { return e.reductionDb; },
          [] (Engine&) { return 0.75 * (10.0 * std::log10 (0.25) + 18.0); }, 0.0 },
        { "squeeze", 0.02, [] (Engine& e) { e.squeezeTarget = 1.0; }, silence,
          [] (const Engine& e) { return e.currentSqueeze; }, [] (Engine&) { return 1.0; }, 0.4 },
        { "part level", 0.5, [] (Engine& e) { e.partDb = -6.0; }, silence,
          [] (const Engine& e) { return e.glidedPartDb; }, [] (Engine&) { return -6.0; }, -18.0 },
        { "match", 0.05, [] (Engine& e) { e.squeezeTarget = e.currentSqueeze = 0.0; e.matchDb = 6.0; }, silence,
          [] (const Engine& e) { return e.matchDb; }, [] (Engine&) { return 0.0; }, 6.0 },
        { "loudness smoothing", 4.0,
          // Filters settled on the tone, then the smoothing starts from 0 at a group boundary.
          [tone] (Engine& e) { feed (e, -16384, 16384, tone); e.drySlow1 = e.drySlow2 = 0.0; }, tone,
          [] (const Engine& e) { return e.drySlow1; },
          [tone] (Engine& e)
          {
              // The steady group mean: 28 samples (7 periods) into a group.
              Engine probe = e;
              feed (probe, 0, 28, tone);
              return probe.drySum / 28.0;
          }, 0.0 },
    };

    for (double rate : { 44100.0, 96000.0 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + " at " + std::to_string (rate));
            Engine e = preparedEngine (rate, 0, 0.4);
            c.setUp (e);
            const double to = c.to (e);
            const int64_t n = std::llround (c.seconds * rate / 32.0) * 32;
            feed (e, 0, n, c.signal);

            const double expected = 1.0 - std::exp (-(double) n / (c.seconds * rate));
            EXPECT_NEAR ((c.read (e) - c.from) / (to - c.from), expected, 1e-6);
        }
    }
}

TEST (Law, EveryCellOfTheMakeUpTable)
{
    // The make-up correction as printed: rows J = -36, -30 .. -6 dB, columns u = 0, 0.1 .. 1.
    const double printed[6][11] = {
        { 0, 0, 0, 0, 0, 0, -0.02, -0.12, -0.51, -0.28, -0.36 },
        { 0, 0, 0, 0, -0.01, -0.07, -0.37, -0.37, -0.29, -0.54, -0.82 },
        { 0, 0, -0.01, -0.04, -0.21, -0.48, -0.26, -0.45, -0.71, -1.00, -1.36 },
        { 0, -0.02, -0.12, -0.50, -0.28, -0.36, -0.62, -0.90, -1.23, -1.48, -1.48 },
        { 0, -0.30, -0.30, -0.22, -0.47, -0.75, -1.04, -1.38, -1.41, -1.41, -1.41 },
        { 0, 0.72, 0.53, 0.27, -0.02, -0.38, -0.50, -0.50, -0.50, -0.50, -0.50 },
    };

    for (int row = 0; row < 6; ++row)
    {
        for (int column = 0; column < 11; ++column)
        {
            const double u = column / 10.0, j = -36.0 + 6.0 * row;
            SCOPED_TRACE ("J " + std::to_string (j) + " u " + std::to_string (u));
            EXPECT_NEAR (Engine::law (u, j) - softplusTerm (u, j), printed[row][column], 1e-6);

            // The engine's loop computes the same make-up on its first sample.
            Engine e = preparedEngine (48000.0, 0, u);
            e.partDb = e.glidedPartDb = j;
            runConstant (e, 0.0f, 1, 1);
            EXPECT_NEAR (e.trimValueDb - softplusTerm (u, j), printed[row][column], 1e-6);
        }
    }
}

//==============================================================================
TEST (LoudnessMatch, TargetReadsTheLossTableAt18uLessTheMakeUp)
{
    // A loss table of k^2/20 dB: at u = 0.4 the index is 18u = 7.2, so the loss is
    // 2.45 + 0.2 (3.2 - 2.45) = 2.6 dB, less law(0.4, -18) = 1.3229394 dB of make-up; at u = 1 the
    // last entry, 16.2 dB, less law(1, -18) = 15.692872 dB. The target then blends from the base.
    struct Case { double u, base, blend, expected; };
    const Case cases[] = {
        { 0.4, 0.0, 1.0, 2.6 - 1.3229394 },
        { 0.4, 2.0, 0.5, 2.0 + (2.6 - 1.3229394 - 2.0) * 0.5 },
        { 1.0, 0.0, 1.0, 16.2 - 15.692872 },
        { 1.0, -3.0, 0.25, -3.0 + (16.2 - 15.692872 + 3.0) * 0.25 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.u);
        Engine e = preparedEngine (48000.0, 0, c.u);
        for (int k = 0; k < Engine::numTrials; ++k)
            e.lossTableDb[k] = k * k / 20.0;
        e.lossTableValid = true;
        e.matchBaseDb = c.base;
        e.matchBlend = c.blend;

        // Silence keeps the table, the blend and the part: only the 50 ms glide moves, 20 times over.
        runConstant (e, 0.0f, 48000, 1);
        EXPECT_NEAR (e.matchDb, c.expected, 5e-6);
    }
}

TEST (LoudnessMatch, TrialCompressorsTakeThreeQuartersOfTheOvershoot)
{
    // A steady tone at 20 log10(0.25) = -12.04 dB: trial k (threshold -2k dB) settles at a
    // reduction of 0.75 (L + 2k) where that is above 0, and takes exactly that much loudness away.
    for (double rate : { 48000.0, 44100.0 })
    {
        Engine e = preparedEngine (rate, 0, 0.5);
        const auto tone = [] (int64_t i) { return quarterRateTone (i, 0.25f); };
        feed (e, 0, 16384, tone);
        e.drySlow1 = e.drySlow2 = 0.0;
        std::fill (std::begin (e.trialWetSlow1), std::end (e.trialWetSlow1), 0.0);
        std::fill (std::begin (e.trialWetSlow2), std::end (e.trialWetSlow2), 0.0);
        feed (e, 16384, 320, tone);

        const double level = 20.0 * std::log10 (0.25);
        ASSERT_TRUE (e.lossTableValid);
        for (int k = 0; k < Engine::numTrials; ++k)
        {
            const double expected = std::max (0.0, 0.75 * (level + 2.0 * k));
            EXPECT_NEAR (e.trialReductionDb[k], expected, 1e-6) << k;
            EXPECT_NEAR (e.lossTableDb[k], expected, 1e-6) << k;
        }
    }
}

TEST (LoudnessMatch, GroupsOf32AtOrBelow1e7AreSilence)
{
    // The K-weighted power of the quarter-rate tone is a^2 |H(j)|^2, with H the two K-weighting
    // stages at 48 kHz as their coefficients are published (z = j at a quarter of the rate).
    const double b0 = 1.53512485958697, b1 = -2.69169618940638, b2 = 1.19839281085285;
    const double a1 = -1.69065929318241, a2 = 0.73248077421585, c1 = -1.99004745483398, c2 = 0.99007225036621;
    const double shelf = ((b0 - b2) * (b0 - b2) + b1 * b1) / ((1.0 - a2) * (1.0 - a2) + a1 * a1);
    const double highPass = 4.0 / ((1.0 - c2) * (1.0 - c2) + c1 * c1);

    for (const double groupPower : { 1.05e-7, 0.95e-7 })
    {
        SCOPED_TRACE (groupPower);
        const float a = (float) std::sqrt (groupPower / (shelf * highPass));
        const auto tone = [a] (int64_t i) { return quarterRateTone (i, a); };
        Engine e = preparedEngine (48000.0, 0, 0.5);
        feed (e, 0, 12000, tone);
        const double before = e.analysedSeconds;

        feed (e, 12000, 320 * 32, tone);
        EXPECT_NEAR (e.analysedSeconds - before, groupPower > 1e-7 ? 320 * 32 / 48000.0 : 0.0, 1e-9);
    }
}

TEST (PartTracker, WindowRulesWorkedByHand)
{
    // Windows of DC at the given levels (mono, so the power is the square of the sample).
    const auto power = [] (double db) { const float a = (float) std::pow (10.0, db / 20.0); return (double) a * a; };
    const auto dB = [] (double p) { return 10.0 * std::log10 (p + 1e-30); };

    struct Case
    {
        const char* what;
        std::function<void (Engine&)> setUp;
        std::vector<double> windowsDb;
        double partDb, partSeconds, recentPower, changeScore;
    };
    const double p20 = power (-20.0), p39 = power (-39.0), p41 = power (-41.0), p10 = power (-10.0), p40 = power (-40.0);
    const Case cases[] = {
        { "-59 dB is above the floor", [] (Engine&) {}, { -59.0 }, dB (power (-59.0)), 0.05, power (-59.0), 0.0 },
        { "-61 dB is silence", [] (Engine&) {}, { -61.0 }, -18.0, 0.0, 0.0, 0.0 },
        { "19 dB below the part counts, at weight 0.05 / 0.1",
          [] (Engine&) {}, { -20.0, -39.0 },
          dB (p20 + (p39 - p20) * 0.5), 0.1, p20 + (p39 - p20) * 0.05, 0.0 },
        { "21 dB below the part is a gap",
          [] (Engine&) {}, { -20.0, -41.0 },
          dB (p20), 0.05, p20 + (p41 - p20) * 0.05, 0.0 },
        { "louder: a new part from the recent level, then half-way to the window",
          [p40, dB] (Engine& e) { e.partPower = e.recentPower = p40; e.partDb = dB (p40); e.partSeconds = 10.0; e.changeScore = 2.9; },
          { -10.0 },
          dB (((p40 + (p10 - p40) * 0.05) + p10) / 2.0), 0.1, p40 + (p10 - p40) * 0.05, 0.0 },
        { "quieter: a new part at the recent level, which the window is 20 dB below",
          [p10, p20, dB] (Engine& e) { e.partPower = p10; e.recentPower = p20; e.partDb = dB (p10); e.partSeconds = 10.0; e.changeScore = 2.99; },
          { -41.0 },
          dB (p20 + (p41 - p20) * 0.05), 0.05, p20 + (p41 - p20) * 0.05, 0.0 },
        { "louder but not yet a new part",
          [p40, dB] (Engine& e) { e.partPower = e.recentPower = p40; e.partDb = dB (p40); e.partSeconds = 10.0; e.changeScore = 2.8; },
          { -10.0 },
          dB (p40 + (p10 - p40) * 0.005), 10.0, p40 + (p10 - p40) * 0.05, 2.95 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Engine e = preparedEngine (48000.0, 0, 0.5);
        e.matchBaseDb = 3.0;
        e.lossTableValid = true;
        c.setUp (e);
        const bool startsPart = c.partSeconds <= 0.1 && e.partSeconds >= 10.0;

        int64_t position = 0;
        for (double level : c.windowsDb)
        {
            runConstant (e, (float) std::pow (10.0, level / 20.0), e.windowLength, 1, position, e.windowLength);
            position += e.windowLength;
        }
        EXPECT_NEAR (e.partDb, c.partDb, 1e-9);
        EXPECT_NEAR (e.partSeconds, c.partSeconds, 1e-12);
        EXPECT_NEAR (e.recentPower, c.recentPower, 1e-12 * c.recentPower + 1e-300);
        EXPECT_NEAR (e.changeScore, c.changeScore, 1e-12);
        EXPECT_EQ (e.lossTableValid, ! startsPart);
        EXPECT_EQ (e.matchBaseDb, startsPart ? 0.0 : 3.0);
    }
}
