// The fast loop in Engine::process (processor/EngineProcess.cpp) against the plain loop kept in
// EngineReference.cpp.
//
// Allowed differences, all from rounding: the fast loop evaluates exp and log with its own
// kernels (within 2 ulp of the library's), the make-up law's two softplus terms as one log, the
// gain as exp(gainDb ln10/20) instead of pow, may fuse multiply-adds inside those kernels and
// the trials' wet sums, runs the match pass's one-pole glides as x(1-a) + ta, and glides the
// trial reductions in the exp's units (dB times -ln(10)/10). Every other
// recurrence runs the same arithmetic in the same order, so:
//  - output samples may differ by one rounding of the float gain and one of the product: at most
//    2^-22 of the sample's magnitude;
//  - gain in dB, reductions, the make-up trim, the match and the loss table by at most 1e-9 dB
//    (the differences start near 1e-15 dB and the smoothing only averages them), plus one float
//    rounding for the per-sample gain written out as float; the smoothed trial powers by 1e-12
//    of their value;
//  - everything computed without exp or log (squeeze, part tracker, envelope, K-weighting, hiss,
//    dry loudness, counters) must be identical.
#include "EngineReference.h"
#include "support/Drums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using quelm::Engine;

namespace
{
    constexpr double controlToleranceDb = 1e-9;
    constexpr double audioTolerance = 1.0 / 4194304.0; // 2^-22

    // The shared drums, as long as the longest scenario at each rate.
    float drumSample (int64_t i, int channel, double rate)
    {
        static const quelm::test::DrumLoop drums48 (48000.0, 6.0), drums44 (44100.0, 3.0);
        const auto& drums = rate == 44100.0 ? drums44 : drums48;
        return (channel == 0 ? drums.left : drums.right).at ((size_t) i);
    }

    struct Scenario
    {
        std::string name;
        double rate;
        int channels;
        int64_t samples;
        std::vector<int> blockSizes;                       // cycled
        std::function<float (int64_t, int)> signal;
        std::function<void (Engine&, int64_t)> beforeBlock; // moves the knob, jumps, ...
        bool expectNewPart = false;
    };

    void expectStateClose (const Engine& fast, const Engine& ref, const std::string& where)
    {
        EXPECT_NEAR (fast.reductionDb, ref.reductionDb, controlToleranceDb) << where;
        EXPECT_NEAR (fast.trimValueDb, ref.trimValueDb, controlToleranceDb) << where;
        EXPECT_NEAR (fast.matchDb, ref.matchDb, controlToleranceDb) << where;
        EXPECT_NEAR (fast.blockMaxReductionDb, ref.blockMaxReductionDb, controlToleranceDb) << where;
        for (int k = 0; k < Engine::numTrials; ++k)
        {
            EXPECT_NEAR (fast.trialReductionDb[k], ref.trialReductionDb[k], controlToleranceDb) << where << " trial " << k;
            EXPECT_NEAR (fast.lossTableDb[k], ref.lossTableDb[k], controlToleranceDb) << where << " trial " << k;
            EXPECT_NEAR (fast.trialWetSlow2[k], ref.trialWetSlow2[k], 1e-12 * std::abs (ref.trialWetSlow2[k])) << where;
        }
        EXPECT_EQ (fast.lossTableValid, ref.lossTableValid) << where;

        // Computed without exp or log: identical.
        EXPECT_EQ (fast.currentSqueeze, ref.currentSqueeze) << where;
        EXPECT_EQ (fast.partDb, ref.partDb) << where;
        EXPECT_EQ (fast.glidedPartDb, ref.glidedPartDb) << where;
        EXPECT_EQ (fast.partSeconds, ref.partSeconds) << where;
        EXPECT_EQ (fast.changeScore, ref.changeScore) << where;
        EXPECT_EQ (fast.envelope, ref.envelope) << where;
        EXPECT_EQ (fast.drySlow2, ref.drySlow2) << where;
        EXPECT_EQ (fast.analysisCount, ref.analysisCount) << where;
        EXPECT_EQ (fast.matchBlend, ref.matchBlend) << where;
        EXPECT_EQ (fast.expectedPosition, ref.expectedPosition) << where;
        EXPECT_EQ (std::memcmp (fast.kState, ref.kState, sizeof ref.kState), 0) << where;
        EXPECT_EQ (std::memcmp (fast.hissState, ref.hissState, sizeof ref.hissState), 0) << where;
    }

    void runSideBySide (const Scenario& s)
    {
        Engine fast;
        fast.prepare (s.rate, 0x5eed);
        fast.squeezeTarget = fast.currentSqueeze = 0.4;
        Engine ref = fast;

        std::vector<float> fastData[2], refData[2], fastGain, refGain;
        int64_t position = 0, block = 0;
        bool newPartSeen = false;

        for (int64_t done = 0; done < s.samples; ++block)
        {
            const int n = static_cast<int> (std::min<int64_t> (s.blockSizes[(size_t) block % s.blockSizes.size()], s.samples - done));
            if (s.beforeBlock)
            {
                s.beforeBlock (fast, done);
                s.beforeBlock (ref, done);
            }

            for (int ch = 0; ch < 2; ++ch)
            {
                fastData[ch].resize ((size_t) n);
                for (int i = 0; i < n; ++i)
                    fastData[ch][(size_t) i] = s.signal (done + i, ch);
                refData[ch] = fastData[ch];
            }
            fastGain.assign ((size_t) n, -1.0f);
            refGain.assign ((size_t) n, -2.0f);

            const double secondsBefore = ref.partSeconds;
            float* fastChannels[] = { fastData[0].data(), fastData[1].data() };
            float* refChannels[] = { refData[0].data(), refData[1].data() };
            fast.process (fastChannels, s.channels, n, position, fastGain.data());
            quelm::reference::process (ref, refChannels, s.channels, n, position, refGain.data());
            newPartSeen = newPartSeen || (ref.partSeconds < secondsBefore && ref.partSeconds <= 0.1);

            const std::string where = s.name + " block " + std::to_string (block) + " at " + std::to_string (done);
            for (int ch = 0; ch < s.channels && ch < 2; ++ch)
            {
                for (int i = 0; i < n; ++i)
                {
                    const float a = fastData[ch][(size_t) i], b = refData[ch][(size_t) i];
                    if (! std::isfinite (b))
                    {
                        ASSERT_TRUE (std::isnan (b) ? std::isnan (a) : a == b) << where << " sample " << i;
                        continue;
                    }
                    const double diff = std::abs ((double) a - (double) b);
                    ASSERT_LE (diff, audioTolerance * std::abs (b)) << where << " channel " << ch << " sample " << i;
                }
            }
            for (int i = 0; i < n; ++i)
            {
                ASSERT_NEAR (fastGain[(size_t) i], refGain[(size_t) i], controlToleranceDb + std::abs (refGain[(size_t) i]) / 8388608.0)
                    << where << " sample " << i;
                ASSERT_EQ (fastGain[(size_t) i] == 0.0f, refGain[(size_t) i] == 0.0f) << where << " sample " << i;
            }
            expectStateClose (fast, ref, where);
            if (::testing::Test::HasFailure())
                return;

            done += n;
            position += n;
        }

        EXPECT_EQ (newPartSeen, s.expectNewPart) << s.name;
    }
}

TEST (FastAgainstPlain, FastLoopMatchesThePlainLoop)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float bound = quelm::constants::inputBound;

    const std::vector<Scenario> scenarios = {
        { "drums stereo, knob moving", 48000.0, 2, 48000 * 6, { 256 },
          [] (int64_t i, int ch) { return drumSample (i, ch, 48000.0); },
          [] (Engine& e, int64_t at) { if (at % 24064 == 0) e.squeezeTarget = 0.1 + 0.3 * (double) ((at / 24064) % 4); } },
        { "drums mono, odd blocks", 44100.0, 1, 44100 * 3, { 1, 0, 333, 31, 32, 33, 1000, 7 },
          [] (int64_t i, int ch) { return drumSample (i, ch, 44100.0); },
          [] (Engine& e, int64_t at) { if (at == 44100) e.squeezeTarget = 1.0; } },
        { "steady tone at full squeeze", 48000.0, 2, 48000 * 2, { 512 },
          [] (int64_t i, int ch) { return 0.3f * (float) std::sin (0.031 * (double) i + ch); },
          [] (Engine& e, int64_t at) { if (at == 0) e.squeezeTarget = 1.0; } },
        { "silence, then a louder part starting mid-block", 48000.0, 2, 48000 * 3, { 333 },
          [] (int64_t i, int ch) { return i < 12000 ? 0.0f : 0.9f * drumSample (i, ch, 48000.0); },
          [] (Engine& e, int64_t at) { if (at == 0) e.applyRestore (-50.0f, 10.0, 1.5f); }, true },
        { "squeeze to zero, match glides out", 48000.0, 2, 48000 * 4, { 256, 100 },
          [] (int64_t i, int ch) { return drumSample (i, ch, 48000.0); },
          [] (Engine& e, int64_t at) { if (at > 48000 * 2) e.squeezeTarget = 0.0; } },
        { "match snapping to 0 mid-block while the reduction still decays", 48000.0, 1, 4000, { 4000 },
          [] (int64_t i, int) { return 0.2f * (float) std::sin (0.01 * (double) i); },
          [] (Engine& e, int64_t at)
          {
              if (at == 0)
              {
                  e.squeezeTarget = e.currentSqueeze = 0.0;
                  e.matchDb = 1.5e-4;
                  e.reductionDb = 30.0;
              }
          } },
        { "non-finite samples and position jumps", 48000.0, 2, 48000, { 300, 64 },
          [nan, inf] (int64_t i, int ch) { return i % 997 == 5 ? (ch == 0 ? nan : inf) : drumSample (i, ch, 48000.0); },
          [] (Engine& e, int64_t at) { if (at == 9600) e.setNoiseSeed (7); } },
        // Spikes beyond the bound in the same chunks as spikes at it, which count as signal.
        { "samples beyond the bound beside samples at it", 48000.0, 2, 96000, { 256, 37 },
          [bound, inf] (int64_t i, int ch)
          {
              switch (i % 1499)
              {
                  case 7:    return ch == 0 ? 3e38f : -1e8f;
                  case 700:  return ch == 0 ? std::nextafter (bound, inf) : -bound;
                  case 705:  return ch == 0 ? 1e3f : -1e20f;
                  default:   return drumSample (i, ch, 48000.0);
              }
          },
          {} },
    };

    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.name);
        runSideBySide (s);
    }
}

TEST (FastAgainstPlain, MakeUpLawMatchesThePlainFormAcrossTheTable)
{
    // The loop evaluates the law's two softplus terms as one log of a ratio; check it against the
    // plain form at the table's edges and cell borders, where the row choice changes.
    for (double j : { -80.0, -36.5, -36.0, -30.0, -27.5, -18.0, -12.0, -6.0, 0.0, 6.0 })
    {
        for (double u : { 0.0, 0.001, 0.05, 0.1, 0.4, 0.95, 1.0 })
        {
            Engine e;
            e.prepare (48000.0, 1);
            e.squeezeTarget = e.currentSqueeze = u;
            e.partDb = e.glidedPartDb = j;

            float sample = 0.0f;
            float* channels[] = { &sample };
            e.process (channels, 1, 1, 0, nullptr);
            EXPECT_NEAR (e.trimValueDb, quelm::reference::law (u, j), 1e-12) << "u " << u << " J " << j;
        }
    }
}
