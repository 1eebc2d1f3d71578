// The part tracker and the loudness match: K-weighting, the part windows, the trial compressors,
// the loss table and the match gain, and restoring learned values.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using quelm::Engine;
using namespace quelm::test;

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

TEST (LoudnessMatch, StopsAtTwelveDecibelsEitherWay)
{
    // At u = 1 the target is the last loss entry less law(1, -18) = 15.692872 dB of make-up, blended
    // from the base. A loss of 60 dB asks for +44.3 dB, none for -15.7 dB; from a match and base at
    // an end (as restored), half the way is still past it. Asks just inside the ends are met.
    struct Case { double loss, base, blend, expected, tolerance; };
    const Case cases[] = {
        { 60.0, 0.0, 1.0, 12.0, 1e-9 },
        { 0.0, 0.0, 1.0, -12.0, 1e-9 },
        { 60.0, 12.0, 0.5, 12.0, 1e-9 },
        { 0.0, -12.0, 0.5, -12.0, 1e-9 },
        { 27.5, 0.0, 1.0, 27.5 - 15.692872, 5e-6 },
        { 4.0, 0.0, 1.0, 4.0 - 15.692872, 5e-6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "loss " << c.loss << ", base " << c.base << ", blend " << c.blend);
        Engine e = preparedEngine (48000.0, 0, 1.0);
        for (int k = 0; k < Engine::numTrials; ++k)
            e.lossTableDb[k] = c.loss;
        e.lossTableValid = true;
        e.matchDb = e.matchBaseDb = c.base;
        e.matchBlend = c.blend;

        // Two seconds of silence are 40 of the 50 ms glides; the glide's rounding rests a few
        // 1e-12 dB short of its target, never past it.
        runConstant (e, 0.0f, 2 * 48000, 1);
        EXPECT_NEAR (e.matchDb, c.expected, c.tolerance);
        EXPECT_LE (std::abs (e.matchDb), 12.0);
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
