/*
 * Drives the editor's per-frame tick by hand and checks what it derives. Once a block has been
 * processed, a tick takes the processor's meter values and zeroes them; the values taken are held
 * for ten ticks, and after that the scene settles. From those values come the shown reduction, the
 * lamp light and rays, the needle angle and the active clock that paces blinks. The squeeze
 * parameter sets the knob angle and, with hysteresis, the face stage, whose changes dissolve
 * through a noise mask. RepaintLog records the areas a tick asks to repaint, and repaintedArea
 * reproduces the editor's mapping so a test can ask whether a given layer was covered.
 */
#include "EditorTestSupport.h"

#include <cmath>

using namespace edtest;

namespace
{
    // One frame at sixty per second, the usual tick step.
    constexpr float frame = 1.0f / 60.0f;

    /** One tick after a block of loud input with the given reduction and output peak. */
    void loudTick (ProbeEditor& e, QuelmProcessor& p, float reductionDb = 0.0f, float outputPeak = 0.5f, float dt = frame)
    {
        feedBlock (p, reductionDb, 0.5f, outputPeak);
        e.tick (dt);
    }

    juce::Rectangle<int> repaintedArea (ProbeEditor& e, juce::Rectangle<float> design)
    {
        // Follows the same steps as repaintDesign: design to screen, smallest whole rectangle,
        // grown by 2, cut to the canvas. The result can then be matched against logged areas.
        return design.transformedBy (e.designToScreen()).getSmallestIntegerContainer().expanded (2)
                   .getIntersection (e.getDesignArea());
    }

    int countValue (const juce::Image& image, int value)
    {
        // Counts the pixels whose alpha equals value exactly.
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                n += image.getPixelAt (x, y).getAlpha() == value ? 1 : 0;
        return n;
    }
}

TEST (FrameTick, NothingMovesBeforeTheFirstNewBlock)
{
    QuelmProcessor processor;
    processor.blocksProcessed = 57;   // blocks ran before the editor opened
    EditorHolder e (processor);
    // Meter values written straight into the processor, with no new block counted, must be
    // ignored.
    processor.meterReductionDb = 6.0f;
    processor.meterInputPeak = 0.5f;
    processor.meterOutputPeak = 0.5f;
    RepaintLog log (*e);

    // Thirty frames, half a second, give anything time to move if it were going to.
    for (int i = 0; i < 30; ++i)
        e->tick (frame);

    EXPECT_EQ (e->shownReductionDb, 0.0f);
    EXPECT_EQ (e->lit, 0.0f);
    EXPECT_EQ (e->rays, 1.0f);
    EXPECT_EQ (e->needleDeg, 0.0f);
    EXPECT_EQ (e->activeClock, 0.0);
    EXPECT_EQ (processor.meterReductionDb.load(), 6.0f);   // not taken
    EXPECT_TRUE (log.areas.empty());                          // an idle scene repaints nothing
}

TEST (FrameTick, MetersAreTakenShownAtOnceAndHeldForTenTicks)
{
    QuelmProcessor processor;
    EditorHolder e (processor);

    // One block with 6 dB of reduction and an output peak of 0.1 is taken at once.
    loudTick (*e, processor, 6.0f, 0.1f);
    // Taking the meters zeroes them in the processor, so each block's values are read only once.
    EXPECT_EQ (processor.meterReductionDb.load(), 0.0f);
    EXPECT_EQ (processor.meterInputPeak.load(), 0.0f);
    EXPECT_EQ (processor.meterOutputPeak.load(), 0.0f);
    // The levels are in decibels: 20 log10 0.5 = -6.0206 and 20 log10 0.1 = -20.
    EXPECT_NEAR (e->inputDb, -6.0206f, 1.0e-3f);
    EXPECT_NEAR (e->outputDb, -20.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ (e->shownReductionDb, 6.0f);
    // lit is 1 - exp(-6 / 6) = 0.632 at 6 dB. It is shown at once with no smoothing, and the glow
    // takes the same brightness.
    EXPECT_NEAR (e->lit, 0.632f, 1.0e-3f);
    EXPECT_EQ (e->litDrawn, e->lit);
    EXPECT_EQ (e->raysDrawn, e->rays);
    EXPECT_NEAR (e->glow.brightness, 0.632f, 1.0e-3f);
    EXPECT_EQ (e->glow.getHelpText(), "Squeezing about 6 decibels.");

    // No further blocks: the values taken last stay in force for ten ticks.
    for (int i = 1; i <= 10; ++i)
    {
        // Each held tick still counts as active and still drives the needle.
        const double before = e->activeClock;
        e->tick (frame);
        EXPECT_FLOAT_EQ (e->shownReductionDb, 6.0f) << "tick " << i;
        EXPECT_GT (e->activeClock, before) << "tick " << i;
        EXPECT_GT (e->needleDeg, 0.0f);
    }

    // From the eleventh the tick is idle and the shown reduction falls to 0 in about 0.14 s.
    const double activeBefore = e->activeClock;
    // Eight idle ticks leave outputDb at its -100 floor and the reduction still above 0.05; the
    // ninth tick drops it to exactly 0.
    for (int i = 1; i <= 8; ++i)
        e->tick (frame);

    // activeClock no longer advances once the hold is over.
    EXPECT_EQ (e->activeClock, activeBefore);
    EXPECT_EQ (e->outputDb, -100.0f);
    EXPECT_GT (e->shownReductionDb, 0.05f);
    e->tick (frame);
    EXPECT_EQ (e->shownReductionDb, 0.0f);
    // With the reduction at 0 the lamp goes dark and the rays return to 1.
    EXPECT_EQ (e->lit, 0.0f);
    EXPECT_EQ (e->litDrawn, 0.0f);
    EXPECT_EQ (e->rays, 1.0f);
    EXPECT_EQ (e->glow.brightness, 0.0f);
    EXPECT_EQ (e->glow.getHelpText(), "Not squeezing.");
}

TEST (FrameTick, QuietInputTurnsIdleHalfASecondAfterTheLastLoudBlock)
{
    QuelmProcessor processor;
    EditorHolder e (processor);
    const float dt = 0.125f;   // exact in binary, so 0.5 s is four ticks exactly

    // A loud block gives one active tick of 0.125 s.
    loudTick (*e, processor, 0.0f, 0.5f, dt);
    ASSERT_EQ (e->activeClock, 0.125);

    for (int i = 1; i <= 6; ++i)
    {
        feedBlock (processor, 3.0f, 0.0005f, 0.0005f);   // about -66 dB
        // The quiet blocks still count as blocks: their meters are taken and zeroed, but they do
        // not renew activity.
        e->tick (dt);
        EXPECT_EQ (processor.meterReductionDb.load(), 0.0f) << "the meters are still taken, tick " << i;
        // Active time runs on for four ticks, 0.5 s after the loud block, and then stops. Tick 1
        // gives 0.25 and tick 4 gives 0.625; ticks 5 and 6 stay at 0.625.
        EXPECT_EQ (e->activeClock, 0.125 * (i <= 4 ? i + 1 : 5)) << "tick " << i;
    }
}

TEST (FrameTick, NeedleFollowsTheOutputLevel)
{
    struct Case { float peak; float degrees; };
    // The needle is linear in output decibels, from -40 dB at 0 degrees to 0 dB at 95, and clamped
    // at both ends. A peak of 0.1 is -20 dB, halfway, so 47.5 degrees; 0.01 and below, and
    // silence, rest at 0; a peak of 4 is about +12 dB and is held at 95.
    const Case cases[] = { { 0.1f, 47.5f }, { 0.01f, 0.0f }, { 0.001f, 0.0f }, { 1.0f, 95.0f }, { 4.0f, 95.0f },
                           { 0.0f, 0.0f }, { 0.5f, 95.0f * (1.0f - 6.0206f / 40.0f) } };

    QuelmProcessor processor;
    EditorHolder e (processor);

    for (const auto& c : cases)
    {
        // A hundred ticks of 0.1 s let the needle settle fully before each reading.
        for (int i = 0; i < 100; ++i)
            loudTick (*e, processor, 0.0f, c.peak, 0.1f);

        EXPECT_NEAR (e->needleDeg, c.degrees, 2.0e-3f) << c.peak;
        // The drawn copy may differ from needleDeg by up to 0.2 degrees.
        EXPECT_NEAR (e->needleDegDrawn, e->needleDeg, 0.2f) << c.peak;
    }
}

TEST (FrameTick, NeedleRisesFastFallsSlowAndLandsOnZero)
{
    QuelmProcessor processor;
    EditorHolder e (processor);
    RepaintLog log (*e);
    // The meter face area as the editor would repaint it, computed once at the default size.
    const auto face = repaintedArea (*e, e->rect ("meterFace"));

    // The needle rises with a 0.06 s time constant. One 0.06 s tick covers 1 - e^-1 of the way: 95
    // x 0.632 = 60.05 degrees.
    loudTick (*e, processor, 0.0f, 1.0f, 0.06f);
    EXPECT_NEAR (e->needleDeg, 95.0f * (1.0f - std::exp (-1.0f)), 1.0e-3f);
    EXPECT_TRUE (log.contains (face));

    for (int i = 0; i < 50; ++i)
        loudTick (*e, processor, 0.0f, 1.0f, 0.06f);
    ASSERT_EQ (e->needleDeg, 95.0f);

    // Silence: after the ten held ticks it falls with 0.35 s and snaps to 0 below 0.05.
    for (int i = 0; i < 10; ++i)
        e->tick (frame);
    ASSERT_EQ (e->needleDeg, 95.0f);
    // A tick of 0.0035 s is a hundredth of the 0.35 s fall constant, so the needle falls by a
    // factor of e^-0.01, to about 94.05.
    e->tick (0.35f * 0.01f);
    EXPECT_NEAR (e->needleDeg, 95.0f * std::exp (-0.01f), 1.0e-3f);

    int ticks = 0;
    // Guarded at 1000 ticks. Each step must either stay at or above 0.05 or land on exactly 0,
    // never anything in between.
    while (e->needleDeg > 0.0f && ticks < 1000)
    {
        log.areas.clear();
        e->tick (frame);
        ++ticks;
        EXPECT_TRUE (e->needleDeg == 0.0f || e->needleDeg >= 0.05f);
    }

    ASSERT_EQ (e->needleDeg, 0.0f);
    EXPECT_EQ (e->needleDegDrawn, 0.0f);
    EXPECT_TRUE (log.contains (face));   // the landing is painted

    log.areas.clear();
    // Ten more quiet ticks must not touch the face once the needle rests.
    for (int i = 0; i < 10; ++i)
        e->tick (frame);
    EXPECT_FALSE (log.contains (face));   // smoke and haze still fade, the needle rests
}

TEST (FrameTick, LampLightsWithTheShownReduction)
{
    struct Case { float reductionDb; float lit; };
    // lit = 1 - exp(-dB / 6). So 30 dB gives 0.9933, 0.05 dB gives 0.0083, and 0.04 dB gives no
    // light at all.
    const Case cases[] = { { 6.0f, 0.6321f }, { 0.05f, 0.0083f }, { 0.04f, 0.0f }, { 30.0f, 0.9933f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reductionDb);
        QuelmProcessor processor;
        EditorHolder e (processor);
        RepaintLog log (*e);

        loudTick (*e, processor, c.reductionDb, 0.0f);   // no output, so the needle rests
        EXPECT_NEAR (e->lit, c.lit, 1.0e-4f);

        // With no light the lamp keeps its rest values, and its area, grown by 1 design unit, is
        // not repainted.
        if (c.lit == 0.0f)
        {
            EXPECT_EQ (e->rays, 1.0f);
            EXPECT_EQ (e->litDrawn, 0.0f);
            const auto lamp = e->rect ("lampRays").getUnion (e->rect ("lampLit")).expanded (1.0f);
            EXPECT_FALSE (log.contains (repaintedArea (*e, lamp)));
            continue;
        }

        // The rays pulse about 0.9 + 0.1 lit, with an amplitude of 0.05 lit driven by the editor's
        // clock; the test recomputes the value from the same clock.
        const float pulse = 0.05f * e->lit * std::sin ((float) e->clock * 15.707964f);
        EXPECT_NEAR (e->rays, 0.9f + 0.1f * e->lit + pulse, 1.0e-5f);
        EXPECT_EQ (e->litDrawn, e->lit);

        // The repaint covers the lit lamp and the rays, never less than the unscaled rays.
        const auto unscaled = repaintedArea (*e, e->rect ("lampRays"));
        const auto litArea = repaintedArea (*e, e->rect ("lampLit"));
        // A single logged area must hold both, because the lamp is repainted as one region.
        const bool covered = std::any_of (log.areas.begin(), log.areas.end(), [&] (auto r)
                                          { return r.contains (unscaled) && r.contains (litArea); });
        EXPECT_TRUE (covered);
    }
}

TEST (FrameTick, LampRepaintCoversTheLargerOfOldAndNewRays)
{
    QuelmProcessor processor;
    EditorHolder e (processor);
    e->setSize (1120, 840);
    RepaintLog log (*e);

    // Hold a big reduction so the rays pulse above 1 and back.
    const auto c = e->point ("lampCentre");
    for (int i = 0; i < 40; ++i)
    {
        const float oldRays = e->raysDrawn;
        log.areas.clear();
        loudTick (*e, processor, 30.0f);

        // Ticks that leave the drawn rays unchanged need no lamp repaint and are skipped.
        if (e->raysDrawn == oldRays)
            continue;

        // The larger of the old and new scale must be covered, so that shrinking rays are wiped
        // and growing rays are drawn. Below 1, the unscaled rays still set the minimum.
        const float s = juce::jmax (1.0f, oldRays, e->raysDrawn);
        const auto needed = e->rect ("lampRays").transformedBy (juce::AffineTransform::scale (s, s, c.x, c.y));
        const auto area = repaintedArea (*e, needed);
        EXPECT_TRUE (std::any_of (log.areas.begin(), log.areas.end(), [&] (auto r) { return r.contains (area); }))
            << "tick " << i << " rays " << oldRays << " -> " << e->raysDrawn;
    }
}

TEST (FrameTick, KnobFollowsTheParameter)
{
    QuelmProcessor processor;
    EditorHolder e (processor);
    RepaintLog log (*e);
    // The knob rectangle grown by 2 design units, which is the area a knob change must cover.
    const auto knobArea = repaintedArea (*e, e->rect ("knob").expanded (2.0f));

    struct Case { float normalised; float degrees; };
    // Angle = (2n - 1) x 135 degrees, where n is the normalised value: 0 gives -135, 1 gives 135,
    // 0.4 gives -27.
    for (const auto& c : { Case { 0.0f, -135.0f }, Case { 1.0f, 135.0f }, Case { 0.4f, -27.0f } })
    {
        // setValueNotifyingHost takes the normalised value, and the editor reads it on its next
        // tick.
        processor.parameters.getParameter ("squeeze")->setValueNotifyingHost (c.normalised);
        log.areas.clear();
        e->tick (frame);
        EXPECT_NEAR (e->knobDeg, c.degrees, 1.0e-4f);
        EXPECT_NEAR (e->knobDegrees(), c.degrees, 1.0e-4f);
        EXPECT_TRUE (log.contains (knobArea));
    }

    // An unchanged value repaints nothing (the stage settles first).
    for (int i = 0; i < 100; ++i)
        e->tick (frame);
    // Each parameter jump also changed the face stage, so the dissolve must be over before a quiet
    // tick can be expected.
    ASSERT_EQ (e->fade, 1.0f);
    log.areas.clear();
    e->tick (frame);
    EXPECT_TRUE (log.areas.empty());
}

TEST (FrameTick, WhenTheAudioStopsTheSceneSettlesAndThenRepaintsNothing)
{
    QuelmProcessor processor;
    EditorHolder e (processor);
    e->setSize (840, 630);
    // Squeeze 95 sends the face to stage 5.
    setSqueeze (processor, 95.0f);
    RepaintLog log (*e);

    // Three seconds of hard squeezing set everything going: face, cheeks, smoke, haze, lamp, moth.
    for (int i = 0; i < 180; ++i)
    {
        // 14 dB for five of every thirty frames and 4 dB for the rest, at an input peak of 0.6 and
        // an output peak of 0.5.
        feedBlock (processor, i % 30 < 5 ? 14.0f : 4.0f, 0.6f, 0.5f);
        e->tick (1.0f / 60.0f);
    }

    ASSERT_FALSE (log.areas.empty());
    ASSERT_EQ (e->stage, 5);

    // Silence: give every fade five seconds, then nothing may move.
    for (int i = 0; i < 300; ++i)
        e->tick (1.0f / 60.0f);

    // Only the last two seconds, after five seconds of silence, are watched.
    log.areas.clear();

    for (int i = 0; i < 120; ++i)
        e->tick (1.0f / 60.0f);

    // The message stream is evaluated only on failure, when the log is not empty and front() is
    // valid.
    EXPECT_TRUE (log.areas.empty()) << log.areas.size() << " repaints, the first " << log.areas.front().toString();
}

TEST (FaceStages, FaceForHasHysteresisAtTheBandEdges)
{
    struct Case { float squeeze; int previous; int expected; };
    // Leaving a stage takes a margin of 1.5 past the edge. From stage 0, 11.4 stays and 11.5 moves
    // up; from stage 1, 8.6 holds and 8.5 drops; 31.5 and 28.5 work the same way at the next edge.
    // Large jumps go straight to the far stage: 5 from stage 3 gives 0, and 100 from stage 0 gives
    // 5.
    const Case cases[] = {
        { 40.0f, 2, 2 }, { 31.0f, 0, 1 }, { 31.5f, 0, 2 }, { 28.6f, 2, 2 }, { 28.5f, 2, 1 },
        { 5.0f, 3, 0 }, { 100.0f, 0, 5 }, { 91.0f, 3, 4 }, { 11.4f, 0, 0 }, { 11.5f, 0, 1 },
        { 8.6f, 1, 1 }, { 8.5f, 1, 0 }, { 0.0f, 5, 0 }, { 71.5f, 3, 4 }, { 68.5f, 4, 3 }, { 68.6f, 4, 4 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (QuelmEditor::faceFor (c.squeeze, c.previous), c.expected) << c.squeeze << " from " << c.previous;
}

TEST (FaceStages, TheFaceOpensAtTheStageOfTheSqueezeWithoutADissolve)
{
    struct Case { float squeeze; int stage; };
    for (const auto& c : { Case { 40.0f, 2 }, Case { 30.0f, 2 }, Case { 10.0f, 0 }, Case { 11.6f, 1 },
                           Case { 95.0f, 5 }, Case { 0.0f, 0 }, Case { 50.5f, 3 }, Case { 48.0f, 2 } })
    {
        QuelmProcessor processor;
        // The squeeze is set before the editor opens, so the opening stage is read from it.
        setSqueeze (processor, c.squeeze);
        EditorHolder e (processor);
        EXPECT_EQ (e->stage, c.stage) << c.squeeze;
        EXPECT_EQ (e->targetStage, c.stage) << c.squeeze;
        EXPECT_EQ (e->previousStage, c.stage) << c.squeeze;
        // All three stage fields agree and fade is 1, so nothing dissolves on opening.
        EXPECT_EQ (e->fade, 1.0f);
    }
}

TEST (FaceStages, DissolveTakesEighteenFramesAndAChangeOfMindWaits)
{
    QuelmProcessor processor;
    EditorHolder e (processor);
    RepaintLog log (*e);
    // The box area is computed once; every dissolve tick must repaint it.
    const auto boxArea = repaintedArea (*e, e->rect ("box"));

    // The face goes from the opening stage 2 to stage 5.
    setSqueeze (processor, 100.0f);
    int ticks = 0, boxRepaints = 0;

    do
    {
        log.areas.clear();
        e->tick (frame);
        ++ticks;
        boxRepaints += log.contains (boxArea) ? 1 : 0;
        EXPECT_EQ (e->stage, 5);
        EXPECT_EQ (e->previousStage, 2);

        if (ticks == 5)
            setSqueeze (processor, 40.0f);   // back, mid-dissolve
    }
    while (e->fade < 1.0f && ticks < 100);

    // A 0.3 s dissolve at 1/60 s per tick is 18 ticks, and the change of mind at tick 5 does not
    // alter that.
    EXPECT_EQ (ticks, 18);
    EXPECT_EQ (boxRepaints, 18);   // the final tick still repaints
    // The change of mind is kept in targetStage, while stage and previousStage stay put.
    EXPECT_EQ (e->targetStage, 2);

    // The next tick starts the way back from the stage now shown.
    e->tick (frame);
    EXPECT_EQ (e->previousStage, 5);
    EXPECT_EQ (e->stage, 2);
    EXPECT_LT (e->fade, 1.0f);
}

TEST (FaceStages, MaskRevealsTheNewStageInTheOrderOfTheNoise)
{
    QuelmProcessor processor;
    EditorHolder e (processor);

    // The noise and the three masks share one size, 192 by 90, in single-channel format.
    ASSERT_EQ (e->noiseImage.getWidth(), 192);
    ASSERT_EQ (e->noiseImage.getHeight(), 90);
    for (auto* image : { &e->fadeMask, &e->puffField, &e->puffMask })
    {
        EXPECT_EQ (image->getWidth(), 192);
        EXPECT_EQ (image->getHeight(), 90);
        EXPECT_EQ (image->getFormat(), juce::Image::SingleChannel);
    }

    juce::Image mask (juce::Image::SingleChannel, 192, 90, true);
    const int total = 192 * 90;

    // At fade 0 every pixel is hidden; at fade 1 every pixel is shown.
    QuelmEditor::updateMask (e->noiseImage, mask, 0.0f);
    EXPECT_EQ (countValue (mask, 0), total);
    QuelmEditor::updateMask (e->noiseImage, mask, 1.0f);
    EXPECT_EQ (countValue (mask, 255), total);

    // Half-way the mask holds both, and a pixel is shown more the lower its noise.
    QuelmEditor::updateMask (e->noiseImage, mask, 0.5f);
    EXPECT_GT (countValue (mask, 0), total / 4);
    EXPECT_GT (countValue (mask, 255), total / 4);
    for (int y = 0; y < 90; y += 7)
        for (int x = 0; x < 192; x += 5)
        {
            const int n = e->noiseImage.getPixelAt (x, y).getAlpha();
            // Worked through at fade 0.5, where 0.6 x 255 - 25.5 = 127.5. Noise 128 gives (127.5 -
            // 128) x 6 + 128 = 125. Noise 100 gives 293, clamped to 255; noise 150 gives -7,
            // clamped to 0. Lower noise is therefore shown first.
            const int expected = juce::jlimit (0, 255, juce::roundToInt ((0.6f * 255.0f - 25.5f - (float) n) * 6.0f + 128.0f));
            EXPECT_EQ (mask.getPixelAt (x, y).getAlpha(), expected);
        }
}

TEST (FaceStages, NoiseIsRankEqualisedAndFlatOverTheCigarette)
{
    juce::Image tiny;
    // A 1 x 1 image still comes out valid, with its single pixel at 0.
    QuelmEditor::makeNoise (tiny, 1, 1, 99);
    ASSERT_TRUE (tiny.isValid());
    EXPECT_EQ (tiny.getPixelAt (0, 0).getAlpha(), 0);

    juce::Image noise, again, other;
    // The same seed twice must give the same image, and another seed must give mostly different
    // pixels.
    QuelmEditor::makeNoise (noise, 192, 90, 1313818963);
    QuelmEditor::makeNoise (again, 192, 90, 1313818963);
    QuelmEditor::makeNoise (other, 192, 90, 7);

    // Sixteen bins of sixteen grey levels each.
    int histogram[16] = {};
    int same = 0, differs = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 192; ++x)
        {
            const int v = noise.getPixelAt (x, y).getAlpha();
            ++histogram[v / 16];
            same += v == again.getPixelAt (x, y).getAlpha() ? 1 : 0;
            differs += v != other.getPixelAt (x, y).getAlpha() ? 1 : 0;
        }

    EXPECT_EQ (same, 192 * 90);
    EXPECT_GT (differs, 192 * 90 / 2);
    // Evenly spread ranks: as many pixels per grey level as the ranks that round to it.
    int expected[16] = {};
    // Ranks 0 to N - 1 are spread evenly over 0 to 255 and rounded; each bin may miss that count
    // by at most 3.
    for (int rank = 0; rank < 192 * 90; ++rank)
        ++expected[juce::roundToInt ((float) rank * 255.0f / (float) (192 * 90 - 1)) / 16];
    for (int bin = 0; bin < 16; ++bin)
        EXPECT_NEAR (histogram[bin], expected[bin], 3) << "grey levels " << bin * 16;

    // Smooth: neighbours differ little compared with the full range.
    long long step = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 1; x < 192; ++x)
            step += std::abs (noise.getPixelAt (x, y).getAlpha() - noise.getPixelAt (x - 1, y).getAlpha());
    // The mean absolute difference between horizontal neighbours must stay under 8 of 255.
    EXPECT_LT ((double) step / (191.0 * 90.0), 8.0);

    // In the editor the cigarette's middle is a flat 128, the far corner untouched.
    QuelmProcessor processor;
    EditorHolder e (processor);
    // Pixels around (147, 63) are flattened to 128 in the editor's noise, while (0, 0) matches
    // plain noise made from the same seed.
    for (auto [x, y] : { std::pair { 147, 63 }, std::pair { 145, 60 }, std::pair { 149, 66 } })
        EXPECT_EQ (e->noiseImage.getPixelAt (x, y).getAlpha(), 128) << x << "," << y;
    EXPECT_EQ (e->noiseImage.getPixelAt (0, 0).getAlpha(), noise.getPixelAt (0, 0).getAlpha());
}

TEST (FaceStages, BlinksOnlyWhileActiveAwayFromStageZeroAndDissolves)
{
    QuelmProcessor processor;
    setSqueeze (processor, 0.0f);
    EditorHolder e (processor);
    ASSERT_EQ (e->stage, 0);

    // Five seconds of sound at stage 0: the first blink falls due but cannot happen.
    for (int i = 0; i < 300; ++i)
    {
        loudTick (*e, processor);
        ASSERT_FALSE (e->lidsShown) << "tick " << i;
    }
    // The due time has passed, so the blink is pending.
    ASSERT_GT (e->activeClock, e->nextBlink);

    // Up to stage 2: no blink while it dissolves, the due blink as soon as it is done.
    setSqueeze (processor, 40.0f);
    RepaintLog log (*e);
    do
    {
        loudTick (*e, processor);
        // No blink is allowed while the dissolve runs.
        if (e->fade < 1.0f)
        {
            ASSERT_FALSE (e->lidsShown);
        }
    }
    while (e->fade < 1.0f);

    // The pending blink fires on the tick that finishes the dissolve.
    EXPECT_TRUE (e->lidsShown);
    juce::Rectangle<float> eyes;
    for (const char* n : { "eyeL40", "eyeR40", "lidL40", "lidR40" })
        eyes = eyes.getUnion (e->rect (n));
    // The repaint covers both eyes and both lid pictures of stage 2.
    EXPECT_TRUE (log.contains (repaintedArea (*e, eyes)));

    // A blink lasts 0.13 s: this one and seven more frames.
    int shown = 1;
    // Counts the frames with lids shown, guarded at 100.
    while (e->lidsShown && shown < 100)
    {
        loudTick (*e, processor);
        shown += e->lidsShown ? 1 : 0;
    }
    EXPECT_EQ (shown, 8);

    // The next one comes 2.5 to 6.5 s of sound later, and only with sound.
    const double blinkStarted = e->activeClock - 8 * (double) frame;
    // A margin of 0.02 either side allows for frame rounding.
    EXPECT_GE (e->nextBlink, blinkStarted + 2.5 - 0.02);
    EXPECT_LT (e->nextBlink, blinkStarted + 6.5 + 0.02);

    for (int i = 0; i < 600; ++i)
    {
        // In silence activeClock stands still, so no blink can come due.
        e->tick (frame);   // silence
        ASSERT_FALSE (e->lidsShown);
    }

    // Sound resumes until the next blink, guarded at 1000 ticks.
    for (int guard = 0; ! e->lidsShown && guard < 1000; ++guard)
        loudTick (*e, processor);
    ASSERT_TRUE (e->lidsShown);

    // A stage change cuts the blink short at once and repaints the eyes of the stage it goes to.
    setSqueeze (processor, 100.0f);
    log.areas.clear();
    // The stage change hides the lids at once and starts the dissolve to stage 5.
    loudTick (*e, processor);
    EXPECT_FALSE (e->lidsShown);
    EXPECT_LT (e->fade, 1.0f);
    juce::Rectangle<float> newEyes;
    for (const char* n : { "eyeL100", "eyeR100", "lidL100", "lidR100" })
        newEyes = newEyes.getUnion (e->rect (n));
    EXPECT_TRUE (log.contains (repaintedArea (*e, newEyes)));
}
