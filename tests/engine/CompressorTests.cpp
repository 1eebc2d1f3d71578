// The compressor: the make-up law and its table, the squeeze glide, detector, threshold and
// slope, the applied gain, channels and blocks, input the engine must survive, and the time
// constants.
#include "EngineReference.h"
#include "EngineTestSupport.h"
#include "support/Drums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <string>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

using quelm::Engine;
using namespace quelm::test;

namespace
{
    double softplusTerm (double u, double j)
    {
        const double m = j + (double) 4.9f;
        return 1.5 * std::log1p (std::exp ((m + 36.0 * u) / 2.0)) - 1.5 * std::log1p (std::exp (m / 2.0));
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
