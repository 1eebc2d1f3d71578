// Puffed cheeks, smoke and ash, haze, screws and moth.

#include "EditorTestSupport.h"

#include <cmath>
#include <map>

using namespace edtest;

namespace
{
    // One tick at 60 Hz, in seconds; the tests step the editor by this unless they pass their own
    // dt.
    constexpr float frame = 1.0f / 60.0f;

    /** The face editor with the animations' state in reach. */
    class Anim : public ProbeEditor
    {
    public:
        using ProbeEditor::ProbeEditor;

        using QuelmEditor::puff;
        using QuelmEditor::puffDrawn;
        using QuelmEditor::makePuffField;
        using QuelmEditor::updatePuffMask;
        using QuelmEditor::smoke;
        using QuelmEditor::smokeDrawn;
        using QuelmEditor::smokeTime;
        using QuelmEditor::smokeDrawnTime;
        using QuelmEditor::ashStart;
        using QuelmEditor::ashPhase;
        using QuelmEditor::ashDrawn;
        using QuelmEditor::heap;
        using QuelmEditor::heapDrawn;
        using QuelmEditor::heapTime;
        using QuelmEditor::ashStage;
        using QuelmEditor::haze;
        using QuelmEditor::hazeDrawn;
        using QuelmEditor::hazeTime;
        using QuelmEditor::hazeDrawnTime;
        using QuelmEditor::hazeParity;
        using QuelmEditor::updateHaze;
        using QuelmEditor::makeupEstimate;
        using QuelmEditor::hazeTarget;
        using QuelmEditor::screws;
        using QuelmEditor::screwsDrawn;
        using QuelmEditor::mothMove;
        using QuelmEditor::mothMoveTime;
        using QuelmEditor::mothMoveLength;
        using QuelmEditor::nextMothMove;
        using QuelmEditor::wingDeg;
        using QuelmEditor::legDeg;
        using QuelmEditor::mothShift;
        using QuelmEditor::tickMoth;
    };

    /** The editor opened at the design size. */
    struct Open : HostedEditor<Anim>
    {
        // Opening at 560 x 420 gives the design size, where the design area fills the component
        // with no letterbox; tests that need bars call setSize again.
        explicit Open (QuelmProcessor& p) : HostedEditor (p)
        {
            editor->setSize (560, 420);
        }
    };

    // A tick after a fed block counts as audio flowing; a bare e.tick counts as silence, which the
    // tests below use for idle time and the held meters.
    void loudTick (Anim& e, QuelmProcessor& p, float reductionDb = 0.0f, float dt = frame)
    {
        feedBlock (p, reductionDb, 0.5f, 0.5f);
        e.tick (dt);
    }

    /** A manifest layer over the product's, for layouts the product does not have. */
    void overlayLayout (Anim& e, const std::string& layoutJson)
    {
        // The layout object is wrapped as the manifest's top-level "layout" key and passed with
        // its byte length.
        const std::string json = "{ \"layout\": " + layoutJson + " }";
        e.skin.manifest.addLayer (json.data(), (int) json.size());
    }

    // Only the alpha channel is read, 0 to 255, since the field and mask images carry their values
    // there.
    int pixel (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getAlpha(); }

    juce::Rectangle<int> onScreen (Anim& e, juce::Rectangle<float> design)
    {
        // The rectangle becomes screen pixels, widened by 2 px each side and cut to the design
        // area: the region a repaint of that art has to cover.
        return design.transformedBy (e.designToScreen()).getSmallestIntegerContainer().expanded (2)
                   .getIntersection (e.getDesignArea());
    }

    bool covered (const RepaintLog& log, juce::Rectangle<int> area)
    {
        // One single logged repaint must contain the whole area; several smaller ones that only
        // together cover it do not count.
        return std::any_of (log.areas.begin(), log.areas.end(), [area] (auto r) { return r.contains (area); });
    }

    /** Records the gradients the scene fills with, in component pixels. */
    class FillContext : public SceneContext
    {
    public:
        using SceneContext::SceneContext;

        // Gradients are recorded before the fill is passed on, so the drawing itself is unchanged.
        void setFill (const juce::FillType& fill) override
        {
            if (fill.isGradient())
                gradients.push_back (*fill.gradient);

            SceneContext::setFill (fill);
        }

        std::vector<juce::ColourGradient> gradients;
    };
}

//==============================================================================
TEST (PuffedCheeks, AmountFollowsTheShownReduction)
{
    struct Case { float reductionDb; float target; };
    // The target is 0.4 times the shown reduction over 6 dB, capped at 1: 3 dB gives 0.2, while 6
    // dB and 9 dB both give 0.4.
    const Case cases[] = { { 3.0f, 0.2f }, { 6.0f, 0.4f }, { 9.0f, 0.4f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reductionDb);
        QuelmProcessor processor;
        Open e (processor);

        // The first tick: the follower moves with 0.5 s, the puff swells towards its share with 1.5 s.
        loudTick (*e, processor, c.reductionDb);
        // From rest, one frame moves the follower by 1 - exp(-1/30), about 3.3 %: 3 dB becomes
        // about 0.098 dB.
        const float follower = c.reductionDb * (1.0f - std::exp (-frame / 0.5f));
        const float firstTarget = 0.4f * juce::jmin (1.0f, follower / 6.0f);
        // The puff starts at 0 and moves toward that first target with a 1.5 s time constant.
        EXPECT_NEAR (e->puff, firstTarget * (1.0f - std::exp (-frame / 1.5f)), 1.0e-6f);

        for (int i = 0; i < 60 * 15; ++i)
            loudTick (*e, processor, c.reductionDb);

        EXPECT_FLOAT_EQ (e->puff, c.target);
        // The drawn amount may trail the amount by up to 0.004.
        EXPECT_NEAR (e->puffDrawn, c.target, 0.004f);

        // Going down it follows with 2.5 s (above 6 dB the target stays full for a while).
        loudTick (*e, processor, 0.0f);
        const float shown = e->shownReductionDb;
        // The shown reduction must already have started to fall, or the release formula below
        // would test nothing.
        ASSERT_LT (shown, c.reductionDb);
        const float follows = c.reductionDb + (shown - c.reductionDb) * (1.0f - std::exp (-frame / 0.5f));
        const float lower = 0.4f * juce::jmin (1.0f, follows / 6.0f);
        EXPECT_NEAR (e->puff, c.target + (lower - c.target) * (1.0f - std::exp (-frame / 2.5f)), 1.0e-6f);
    }
}

TEST (PuffedCheeks, SilenceTakesThePuffAwayAndRepaintsOnceMore)
{
    QuelmProcessor processor;
    Open e (processor);

    for (int i = 0; i < 60 * 15; ++i)
        loudTick (*e, processor, 6.0f);
    ASSERT_FLOAT_EQ (e->puff, 0.4f);

    // During the held ticks the puff must not move at all.
    for (int i = 0; i < 10; ++i)   // the meters are held for ten ticks
        e->tick (frame);
    ASSERT_FLOAT_EQ (e->puff, 0.4f);

    RepaintLog log (*e);
    const auto box = onScreen (*e, e->rect ("box"));
    float seconds = 0.0f;

    // The loop runs until the puff reaches zero, with a 5 s cap so a puff that never ends fails
    // instead of hanging.
    while (e->puff > 0.0f && seconds < 5.0f)
    {
        log.areas.clear();
        e->tick (frame);
        seconds += frame;
    }

    // The time expected is that of a 0.6 s exponential falling by a factor of 100, allowed two
    // frames either way.
    EXPECT_NEAR (seconds, 0.6f * std::log (100.0f), 2.0f * frame);   // about 2.8 s
    EXPECT_EQ (e->puffDrawn, 0.0f);
    // The log is cleared before each tick, so this repaint comes from the tick that took the puff
    // to zero.
    EXPECT_TRUE (log.contains (box));

    log.areas.clear();
    e->tick (frame);
    // Once the puff is gone, further ticks do not repaint the box.
    EXPECT_FALSE (log.contains (box));
}

TEST (PuffedCheeks, FieldIsZeroAtACheekCentreAndFullInsideKeepOuts)
{
    QuelmProcessor processor;
    Open e (processor);

    // 100 x 100 pixels over a 100 x 100 box: pixel (x, y) stands for the point (x + 0.5, y + 0.5).
    // The keep-out list breaks at puffKeep1, so puffKeep2 must not count.
    overlayLayout (*e, R"({ "box": [0, 0, 100, 100], "puffCheekL": [0.5, 0.5, 98, 98], "puffCheekR": [0, 0, 0, 0],
                            "puffKeep0": [55.5, 45.5, 10, 8], "puffKeep1": [0, 0, 0, 0],
                            "puffKeep2": [40.5, 60.5, 10, 10] })");
    // puffCheekL spans 0.5 to 98.5, so its centre is (49.5, 49.5) and its half-width 49. The field
    // grows as distance from the centre over 49: pixel (72, 49) is 23 away, giving 255 * 23 / 49.
    // The keep-out spans x 55.5 to 65.5, so pixel 68 is 3 px past its edge.
    e->makePuffField (100, 100);
    const auto& field = e->puffField;
    ASSERT_EQ (field.getWidth(), 100);

    EXPECT_EQ (pixel (field, 49, 49), 0);                          // the cheek centre
    EXPECT_EQ (pixel (field, 60, 49), 255);                        // inside the keep-out
    EXPECT_EQ (pixel (field, 68, 49), 128);                        // 3 px out: half way through the margin
    EXPECT_EQ (pixel (field, 72, 49), juce::roundToInt (255.0f * 23.0f / 49.0f));   // past the margin: the cheek alone
    // Pixel (45, 65) lies inside puffKeep2, yet its value is the cheek's alone, from its offset
    // (4, 16) to the centre.
    EXPECT_EQ (pixel (field, 45, 65), juce::roundToInt (255.0f * std::hypot (4.0f, 16.0f) / 49.0f));   // puffKeep2 ignored
    // Pixel (0, 0) is about 69 from the centre, beyond the 49 half-width, so it reads full.
    EXPECT_EQ (pixel (field, 0, 0), 255);                          // outside the cheek

    // Without cheeks nothing ever puffs.
    overlayLayout (*e, R"({ "puffCheekL": [0, 0, 0, 0] })");
    // The earlier layer already made puffCheekR empty; now the left cheek is empty too, leaving no
    // cheek at all.
    e->makePuffField (100, 100);

    // Every third pixel on each axis is sampled, which is enough to catch a cheek drawn anywhere.
    for (int y = 0; y < 100; y += 3)
        for (int x = 0; x < 100; x += 3)
            ASSERT_EQ (pixel (e->puffField, x, y), 255) << x << ", " << y;
}

TEST (PuffedCheeks, MaskShowsWhereTheFieldIsBelowHalfTheAmount)
{
    QuelmProcessor processor;
    Open e (processor);
    // The product layout gives a 192 x 90 field; the mask must have the same width.
    ASSERT_EQ (e->puffField.getWidth(), 192);
    ASSERT_EQ (e->puffField.getHeight(), 90);
    ASSERT_EQ (e->puffMask.getWidth(), 192);

    // At amount 0.4, a field below 51 (0.2 of 255) must be fully shown and one above 127 fully
    // hidden. Values in between form the soft edge.
    e->updatePuffMask (0.4f);
    int full = 0, none = 0, between = 0;
    std::map<int, int> maskForField;

    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 192; ++x)
        {
            const int f = pixel (e->puffField, x, y), m = pixel (e->puffMask, x, y);

            if (f < 51)
            {
                ASSERT_EQ (m, 255) << x << ", " << y;
            }
            else if (f > 127)
            {
                ASSERT_EQ (m, 0) << x << ", " << y;
            }

            // The mask is one falling function of the field.
            const auto known = maskForField.emplace (f, m).first;
            ASSERT_EQ (known->second, m) << "field " << f;

            full += m == 255 ? 1 : 0;
            none += m == 0 ? 1 : 0;
            between += m > 0 && m < 255 ? 1 : 0;
        }

    // The map is ordered by field value, so checking neighbours in turn proves the mask never
    // rises as the field grows.
    for (auto i = maskForField.begin(); std::next (i) != maskForField.end(); ++i)
        EXPECT_GE (i->second, std::next (i)->second) << "field " << i->first;

    EXPECT_GT (full, 100);   // the product's cheeks do puff, with a soft edge
    EXPECT_GT (none, 100);
    EXPECT_GT (between, 100);

    // At amount 0 the whole mask must be empty.
    e->updatePuffMask (0.0f);

    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 192; ++x)
            ASSERT_EQ (pixel (e->puffMask, x, y), 0);
}

//==============================================================================
TEST (Smoke, StrengthFollowsTheSqueezeWhileAudioFlows)
{
    struct Case { float squeeze; float target; };
    // Squeeze 100 drives the smoke to 0.8; squeeze 0 still gives 0.35 while audio flows.
    const Case cases[] = { { 100.0f, 0.8f }, { 0.0f, 0.35f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.squeeze);
        QuelmProcessor processor;
        setSqueeze (processor, c.squeeze);
        Open e (processor);

        loudTick (*e, processor);
        // Strength starts at 0 and rises toward the target with a 2 s time constant.
        EXPECT_NEAR (e->smoke, c.target * (1.0f - std::exp (-frame / 2.0f)), 1.0e-6f);
        EXPECT_EQ (e->smokeDrawn, e->smoke);   // the first tick refreshes the plume
        EXPECT_EQ (e->smokeDrawnTime, e->smokeTime);

        // Refreshed on every second tick only.
        loudTick (*e, processor);
        // The second tick advances smokeTime but leaves the drawn time behind; the third brings it
        // level again.
        EXPECT_LT (e->smokeDrawnTime, e->smokeTime);
        loudTick (*e, processor);
        EXPECT_EQ (e->smokeDrawnTime, e->smokeTime);

        for (int i = 0; i < 60 * 30; ++i)
            loudTick (*e, processor);
        EXPECT_FLOAT_EQ (e->smoke, c.target);

        // The audio stops: after the held ticks it decays with 0.5 s and vanishes below 0.004.
        for (int i = 0; i < 10; ++i)
            e->tick (frame);
        // The values are taken after the ten held ticks, so the next tick is the first of the
        // decay.
        const float before = e->smoke;
        const double time = e->smokeTime;
        e->tick (frame);
        EXPECT_NEAR (e->smoke, before * std::exp (-frame / 0.5f), 1.0e-6f);

        RepaintLog log (*e);
        juce::Rectangle<float> lastArea;

        // The area where the plume was last painted is recorded before each tick, so after the
        // loop it is the place the final tick had to wipe.
        while (e->smoke > 0.0f)
        {
            log.areas.clear();
            lastArea = e->smokeArea (e->smokeDrawnTime);
            e->tick (frame);
        }

        EXPECT_EQ (e->smokeDrawn, 0.0f);
        // The repaint must cover where the plume was drawn, not where it would be now.
        EXPECT_TRUE (covered (log, onScreen (*e, lastArea)));   // the painted plume is wiped

        const double stopped = e->smokeTime;
        EXPECT_GT (stopped, time);
        e->tick (frame);
        // While the smoke is off, its clock stops, so it resumes from the same place.
        EXPECT_EQ (e->smokeTime, stopped);   // the plume's time stands still while it is off
    }
}

TEST (Smoke, CopiesClimbSwellAndFadeHalfACycleApart)
{
    QuelmProcessor processor;
    Open e (processor);
    // Stage 2 comes from the default squeeze; the plume then rises from tip40.
    ASSERT_EQ (e->stage, 2);

    const auto root = e->point ("plumeRoot");
    const auto tip = e->point ("tip40");

    struct Case { int copy; double time; float phase; float scale; float rise; };
    // The phase is time over a 6 s cycle, with copy 1 half a cycle ahead. Scale is 0.55 + 0.165 *
    // phase and rise is 26 * phase: at phase 0.75 that gives 0.67375 and 19.5.
    const Case cases[] = { { 0, 0.0, 0.0f, 0.55f, 0.0f }, { 1, 0.0, 0.5f, 0.6325f, 13.0f },
                           { 0, 3.0, 0.5f, 0.6325f, 13.0f }, { 1, 3.0, 0.0f, 0.55f, 0.0f },
                           { 0, 4.5, 0.75f, 0.67375f, 19.5f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "copy " << c.copy << " at " << c.time);
        // smokePhase is static, so the phase depends only on the copy and the time.
        EXPECT_NEAR (QuelmEditor::smokePhase (c.copy, c.time), c.phase, 1.0e-6f);

        const auto t = e->smokeTransform (c.copy, c.time);
        // The square root of the determinant is the transform's uniform scale.
        EXPECT_NEAR (std::sqrt (t.getDeterminant()), c.scale, 1.0e-5f);

        // The root climbs along the leaning axis, 40 degrees against the clock, swaying 4.
        const float lean = (float) (4.0 * std::sin (2.0 * juce::MathConstants<double>::pi * c.time / 9.0) - 40.0)
                         * juce::MathConstants<float>::pi / 180.0f;
        // The lean sways 4 degrees either way over a 9 s period, around 40 degrees against the
        // clock. The root must sit that far along the leaning line from the tip.
        const auto placed = root.transformedBy (t);
        EXPECT_NEAR (placed.x, tip.x + c.rise * std::cos (lean), 1.0e-3f);
        EXPECT_NEAR (placed.y, tip.y + c.rise * std::sin (lean), 1.0e-3f);
        // The angle of the matrix's first column shows the copy is also rotated by the lean, not
        // only moved along it.
        EXPECT_NEAR (std::atan2 (t.mat10, t.mat00), lean, 1.0e-5f);
    }

    // Painted: a copy at phase 0 is invisible, one at phase 0.5 shows at the full strength.
    e->smokeDrawn = 0.6f;
    e->smokeDrawnTime = 0.0;
    auto scene = paintScene (*e);
    auto names = scene->names();
    ASSERT_EQ (std::count (names.begin(), names.end(), "plume"), 1);
    EXPECT_NEAR (scene->find ("plume")->opacity, 0.6f, 1.0e-5f);
    expectSamePlace (scene->find ("plume")->image.getBounds().toFloat(), scene->find ("plume")->transform,
                     e->rect ("plume"), e->smokeTransform (1, 0.0).followedBy (e->designToScreen()));

    // The plume follows the stage shown.
    e->stage = 4;
    // At stage 4 the root lands on tip80, as it landed on tip40 at stage 2.
    EXPECT_NEAR (root.transformedBy (e->smokeTransform (0, 0.0)).getDistanceFrom (e->point ("tip80")), 0.0f, 1.0e-3f);

    // With no drawn strength, no plume is painted at all.
    e->smokeDrawn = 0.0f;
    names = paintScene (*e)->names();
    EXPECT_EQ (std::count (names.begin(), names.end(), "plume"), 0);
}

//==============================================================================
TEST (Ash, FallsOnlyOnABigSuddenJump)
{
    struct Case { float from; float to; float afterEarlierFall; bool falls; };
    // A fall needs a jump of more than 3 dB to at least 10 dB, and more than the time after the
    // last fall that 2.0 s fails and 2.6 s meets.
    const Case cases[] = {
        { 6.0f, 12.0f, -1.0f, true },
        { 8.0f, 10.5f, -1.0f, false },   // not more than 3 dB
        { 4.0f, 9.9f, -1.0f, false },    // below 10 dB
        { 6.0f, 12.0f, 2.0f, false },    // too soon after the last fall
        { 6.0f, 12.0f, 2.6f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.from << " to " << c.to << " after " << c.afterEarlierFall);
        QuelmProcessor processor;
        Open e (processor);
        // The first tick sets the starting level, so the second tick's change is the jump under
        // test.
        loudTick (*e, processor, c.from);

        if (c.afterEarlierFall > 0.0f)
        {
            // The earlier fall comes from jumping to 12 dB, which the first case shows is enough.
            loudTick (*e, processor, 12.0f);
            ASSERT_LT (e->ashPhase, 1.0f);
            const double first = e->ashStart;

            // Ticks at the starting level run until the given time since the first fall has
            // passed, within half a frame.
            while (e->clock - first < c.afterEarlierFall - 0.5 * frame)
                loudTick (*e, processor, c.from);

            ASSERT_EQ (e->shownReductionDb, c.from);
            // The earlier fall must have landed so that only the time gap is being tested.
            ASSERT_EQ (e->ashPhase, 1.0f);
        }

        const double startBefore = e->ashStart;
        loudTick (*e, processor, c.to);
        EXPECT_EQ (e->ashPhase < 1.0f, c.falls);
        // A fall that begins must also move ashStart; one refused must leave it untouched.
        EXPECT_EQ (e->ashStart != startBefore, c.falls);
    }
}

TEST (Ash, FallAndHeapTimeline)
{
    QuelmProcessor processor;
    Open e (processor);
    // One quiet tick first, so the next tick is a jump from 0 dB.
    loudTick (*e, processor, 0.0f);
    RepaintLog log (*e);
    const auto clip = onScreen (*e, e->ashClip());
    const auto heapArea = onScreen (*e, e->rect ("ashHeap"));

    loudTick (*e, processor, 12.0f);
    const double start = e->ashStart;
    // The fall is timed from the clock of the tick that began it.
    ASSERT_EQ (start, e->clock);
    EXPECT_EQ (e->ashStage, 2);

    double heapStart = -1.0, full = -1.0, fading = -1.0, gone = -1.0, landed = -1.0;
    float previousPhase = e->ashPhase;

    for (int i = 0; i < 60 * 4; ++i)
    {
        log.areas.clear();
        e->tick (frame);   // the meters are held, then idle: the fall goes on regardless

        // The heap's clock starts once the fall is 60 % of the way down; the first tick past that
        // point is recorded.
        if (heapStart < 0.0 && e->heapTime > start)
        {
            heapStart = e->heapTime;
            EXPECT_GE (e->ashPhase, 0.6f);          // 60 % of the way down, 0.42 s of fall
            EXPECT_LT (previousPhase, 0.6f);
        }

        if (e->ashPhase != previousPhase)
        {
            EXPECT_TRUE (log.contains (clip)) << "the falling ash repaints while it moves";
        }

        if (landed < 0.0 && e->ashPhase == 1.0f)
        {
            landed = e->clock;
            EXPECT_EQ (e->ashDrawn, 1.0f);
        }

        // Full is when the drawn heap first reaches 1, fading is when the heap then first drops
        // below 1, and gone is when the drawn heap reaches 0. The heap area must repaint at the
        // first and the last.
        if (full < 0.0 && e->heapDrawn == 1.0f)  { full = e->clock;   EXPECT_TRUE (log.contains (heapArea)); }
        if (fading < 0.0 && full > 0.0 && e->heap < 1.0f) fading = e->clock;
        if (gone < 0.0 && fading > 0.0 && e->heapDrawn == 0.0f) { gone = e->clock; EXPECT_TRUE (log.contains (heapArea)); }

        previousPhase = e->ashPhase;
    }

    // 0.7 s of fall counted from the start of the tick that began it.
    EXPECT_NEAR (landed - start, 0.7 - frame, frame);
    // 0.42 s is 60 % of the 0.7 s fall.
    EXPECT_NEAR (heapStart - start, 0.42 - frame, frame);
    EXPECT_NEAR (full - heapStart, 0.12, frame);
    // After the heap starts, it is full by 0.12 s, holds until 1.32 s, and is gone at 2.32 s, a
    // fade of one second.
    EXPECT_NEAR (fading - heapStart, 1.32, frame);
    EXPECT_NEAR (gone - heapStart, 2.32, frame);

    // A second fall restarts the heap, again 60 % of the way down.
    loudTick (*e, processor, 0.0f);
    loudTick (*e, processor, 12.0f);
    const double second = e->ashStart;
    // The second fall must come more than 2.5 s after the first, which the gap rule allows.
    ASSERT_GT (second, start + 2.5);
    for (int i = 0; i < 30; ++i)
        e->tick (frame);
    // After 30 ticks, half a second, the new fall has passed 60 % and the heap has started again.
    EXPECT_NEAR (e->heapTime - second, 0.42 - frame, frame);
    EXPECT_GT (e->heap, 0.0f);
}

TEST (Ash, PaintedFadingInSlidingDownAndClippedBelowTheTip)
{
    QuelmProcessor processor;
    Open e (processor);
    // ashStage is set to 3 directly, so the offset and clip come from stage 3's tip.
    e->ashStage = 3;
    const auto off = e->tipOffset (3);
    EXPECT_NEAR (off.x, 336.489f - 337.431f, 1.0e-4f);
    EXPECT_NEAR (off.y, 235.703f - 226.166f, 1.0e-4f);

    // Everything below stage 3's tip, 4 px wider than the art each side, 2 px below it.
    const auto a = e->rect ("ashFall");
    // The clip must hold the art both at rest and at stage 3's offset.
    const auto u = a.getUnion (a + off);
    expectRect (e->ashClip(), { u.getX() - 4.0f, 236.703f, u.getWidth() + 8.0f, u.getBottom() + 2.0f - 236.703f }, 1.0e-3f);

    struct Case { float phase; float opacity; float drop; };
    // Until phase 0.6 the ash drops by -26 * (1 - phase / 0.6)^2: phase 0.3 gives -26 * 0.25 =
    // -6.5, and from 0.6 on the drop is 0. Opacity rises linearly over the first 0.1, is full in
    // the middle, is 0.5 at 0.775 and is gone at 1. The -1 marks not drawn.
    const Case cases[] = { { 0.0f, 0.0f, -26.0f }, { 0.05f, 0.5f, -26.0f * 0.9167f * 0.9167f },
                           { 0.3f, 1.0f, -6.5f }, { 0.55f, 1.0f, -26.0f * 0.0833f * 0.0833f },
                           { 0.775f, 0.5f, 0.0f }, { 0.9f, 0.1262003f, 0.0f }, { 1.0f, -1.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.phase);
        e->ashDrawn = c.phase;
        EXPECT_NEAR (e->ashTransform().getTranslationY(), off.y + c.drop, 2.0e-3f);

        const auto scene = paintScene (*e);
        const auto* ash = scene->find ("ashFall");

        // At zero opacity the ash must be left out of the scene, not drawn invisible.
        if (c.opacity <= 0.0f)
        {
            EXPECT_EQ (ash, nullptr);
            continue;
        }

        ASSERT_NE (ash, nullptr);
        // The renderer stores opacity in 8 bits, so half a step of 1 / 255 is allowed.
        EXPECT_NEAR (ash->opacity, c.opacity, 0.5f / 255.0f + 1.0e-4f);   // 8-bit in the renderer
        expectSamePlace (ash->image.getBounds().toFloat(), ash->transform, a, e->ashTransform().followedBy (e->designToScreen()));
        ASSERT_FALSE (ash->clips.empty());
        EXPECT_EQ (ash->clips.back().kind, SceneContext::Clip::rectangle);
        // The last clip applied is a rectangle: ashClip grown to whole pixels.
        expectRect (ash->clips.back().bounds, e->ashClip().getSmallestIntegerContainer().toFloat());
    }
}

TEST (Ash, AFallKeepsItsStageWhileTheSmokeFollowsTheFace)
{
    QuelmProcessor processor;
    setSqueeze (processor, 60.0f);
    Open e (processor);
    // Squeeze 60 gives stage 3.
    ASSERT_EQ (e->stage, 3);

    loudTick (*e, processor, 0.0f);
    loudTick (*e, processor, 12.0f);
    ASSERT_LT (e->ashPhase, 1.0f);
    EXPECT_EQ (e->ashStage, 3);

    // Raising the squeeze mid-fall moves the face to stage 5 while the ash is still falling.
    setSqueeze (processor, 100.0f);
    loudTick (*e, processor, 12.0f);
    ASSERT_EQ (e->stage, 5);
    ASSERT_LT (e->ashPhase, 1.0f);
    EXPECT_EQ (e->ashStage, 3);

    const auto tip3 = e->point ("tip60");
    // The clip still sits under stage 3's tip, tip60, while the smoke root below has moved to
    // tip100.
    EXPECT_NEAR (e->ashClip().getY(), tip3.y + 1.0f, 1.0e-4f);
    EXPECT_NEAR (e->ashTransform().getTranslationX(), e->tipOffset (3).x, 1.0e-4f);
    const auto root = e->point ("plumeRoot").transformedBy (e->smokeTransform (0, 0.0));
    EXPECT_NEAR (root.getDistanceFrom (e->point ("tip100")), 0.0f, 1.0e-3f);
}

//==============================================================================
TEST (Haze, TargetIsTheMakeUpLeftAfterTheReduction)
{
    // The estimate is exactly 0 at squeeze 0 and slightly negative at 10.
    EXPECT_NEAR (Anim::makeupEstimate (40.0f), 1.3229f, 1.0e-4f);
    EXPECT_NEAR (Anim::makeupEstimate (100.0f), 15.692872f, 1.0e-4f);
    EXPECT_NEAR (Anim::makeupEstimate (10.0f), -0.0092f, 1.0e-4f);
    EXPECT_EQ (Anim::makeupEstimate (0.0f), 0.0f);

    struct Case { float squeeze; float shownDb; float target; float tolerance; };
    // At zero make-up and no reduction, the target is 0.3. Each dB the shown reduction exceeds the
    // estimate takes 0.05 off: 40 with 4.3229 dB is 3 dB over, giving 0.15, and 6 dB over gives 0.
    // Positive make-up raises it, up to 1 at squeeze 100.
    const Case cases[] = {
        { 100.0f, 0.0f, 1.0f, 1.0e-6f }, { 40.0f, 0.0f, 0.359f, 5.0e-4f }, { 0.0f, 0.0f, 0.3f, 1.0e-6f },
        { 40.0f, 7.3229f, 0.0f, 1.0e-3f }, { 40.0f, 20.0f, 0.0f, 0.0f }, { 40.0f, 4.3229f, 0.15f, 1.0e-4f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (Anim::hazeTarget (c.squeeze, c.shownDb), c.target, c.tolerance) << c.squeeze << ", " << c.shownDb;

    // Squeeze 10's make-up of -0.0092 puts the target just below 0.3, at about 0.2995.
    const float atTen = Anim::hazeTarget (10.0f, 0.0f);
    EXPECT_LT (atTen, 0.3f);
    EXPECT_GT (atTen, 0.299f);

    // The breath has a 7 s period and is 1 at its ends and 0.75 half-way.
    EXPECT_EQ (QuelmEditor::hazeBreath (0.0), 1.0f);
    EXPECT_NEAR (QuelmEditor::hazeBreath (3.5), 0.75f, 1.0e-6f);
    EXPECT_NEAR (QuelmEditor::hazeBreath (7.0), 1.0f, 1.0e-6f);
}

TEST (Haze, ThickensSlowlyThinsFastAndDecaysWhenIdle)
{
    struct Case { float squeeze; bool active; float from; float tau; };
    // Rising toward 1 from 0.2 uses 0.45 s, and falling toward 0.3 from 0.9 uses 0.1 s. When idle
    // the haze decays toward 0 with 0.6 s.
    const Case cases[] = { { 100.0f, true, 0.2f, 0.45f }, { 0.0f, true, 0.9f, 0.1f }, { 100.0f, false, 0.5f, 0.6f } };
    const float dt = 0.05f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tau);
        QuelmProcessor processor;
        Open e (processor);
        e->haze = c.from;
        const float target = c.active ? Anim::hazeTarget (c.squeeze, 0.0f) : 0.0f;
        e->updateHaze (dt, c.squeeze, c.active);
        EXPECT_NEAR (e->haze, c.from + (target - c.from) * (1.0f - std::exp (-dt / c.tau)), 1.0e-6f);
        // Each update also advances the haze clock by its dt.
        EXPECT_FLOAT_EQ ((float) e->hazeTime, dt);
    }
}

TEST (Haze, RefreshesOnlyPastItsThresholdsOnEverySecondTick)
{
    // Squeeze 0 and no reduction: the target is 0.3, so a haze of 0.3 holds still while it drifts.
    struct Case { const char* what; bool parityBefore; float drawn; float dt; bool drifts; bool refresh; };
    // A refresh needs a drift of at least half a pixel, as the sum of x and y movement, or an
    // opacity change bigger than 0.01, shown here by 0.03. A refresh also needs the tick not to be
    // one that clears parity.
    const Case cases[] = {
        { "drift of 0.45 pixels",       false, 0.3f,  0.12f,  false, false },
        { "drift of half a pixel",      false, 0.3f,  0.135f, true,  true },
        { "opacity step of 0.01",       false, 0.29f, 0.001f, false, false },
        { "opacity step of 0.03",       false, 0.27f, 0.001f, false, true },
        { "a tick that clears parity",  true,  0.27f, 0.135f, true,  false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QuelmProcessor processor;
        Open e (processor);
        RepaintLog log (*e);
        e->haze = 0.3f;
        e->hazeDrawn = c.drawn;
        e->hazeParity = c.parityBefore;

        // The drift is measured between the haze transforms at time 0 and at dt, the times
        // updateHaze moves between.
        const auto a = QuelmEditor::hazeTransform (0.0), b = QuelmEditor::hazeTransform (c.dt);
        const float drift = std::abs (a.getTranslationX() - b.getTranslationX()) + std::abs (a.getTranslationY() - b.getTranslationY());
        ASSERT_EQ (drift >= 0.5f, c.drifts) << "the fixture's drift is " << drift;

        e->updateHaze (c.dt, 0.0f, true);
        ASSERT_EQ (e->haze, 0.3f);
        EXPECT_EQ (e->hazeDrawnTime == e->hazeTime, c.refresh);
        // A refresh sets the drawn time to the haze time and repaints the whole design area.
        EXPECT_EQ (log.contains (e->getDesignArea()), c.refresh);
    }

    // A haze that has just gone is cleared at once, whatever the parity.
    QuelmProcessor processor;
    Open e (processor);
    RepaintLog log (*e);
    // One idle tick takes 0.0041 to about 0.00399; the haze is then set to exactly 0 and
    // repainted, although parity is set.
    e->haze = 0.0041f;
    e->hazeDrawn = 0.2f;
    e->hazeParity = true;
    e->updateHaze (frame, 0.0f, false);
    EXPECT_EQ (e->haze, 0.0f);
    EXPECT_EQ (e->hazeDrawn, 0.0f);
    EXPECT_TRUE (log.contains (e->getDesignArea()));
}

TEST (Haze, PaintedLastWithItsDriftAndBreath)
{
    QuelmProcessor processor;
    Open e (processor);
    e->hazeDrawn = 0.8f;
    e->hazeDrawnTime = 3.5;

    const auto scene = paintScene (*e);
    // The haze must be the last thing drawn, over everything else.
    ASSERT_EQ (scene->names().back(), "haze");
    const auto& haze = scene->drawn.back();
    // Opacity is the drawn 0.8 times the breath at 3.5 s, 0.75, so 0.6.
    EXPECT_NEAR (haze.opacity, 0.6f, 1.0e-5f);
    expectSamePlace (haze.image.getBounds().toFloat(), haze.transform, e->rect ("haze"),
                     QuelmEditor::hazeTransform (3.5).followedBy (e->designToScreen()));

    e->hazeDrawn = 0.0f;
    const auto names = paintScene (*e)->names();
    EXPECT_EQ (std::count (names.begin(), names.end(), "haze"), 0);
}

TEST (Haze, ComponentAreasFollowTheLetterbox)
{
    struct Case { int width, height; juce::Rectangle<int> haze, box, moth; };
    // A 600 x 420 component is wider than the design's 4:3, so 20 px bars sit on each side and
    // every area moves right by 20. At 1120 x 840 every area doubles.
    const Case cases[] = {
        { 560, 420, { 0, 0, 560, 420 }, { 35, 104, 384, 181 }, { 288, 371, 65, 47 } },
        { 600, 420, { 20, 0, 560, 420 }, { 55, 104, 384, 181 }, { 308, 371, 65, 47 } },
        { 1120, 840, { 0, 0, 1120, 840 }, { 70, 208, 768, 362 }, { 576, 743, 130, 93 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.width << " x " << c.height);
        QuelmProcessor processor;
        Open e (processor);
        e->setSize (c.width, c.height);
        ASSERT_EQ (e->getDesignArea(), c.haze);
        EXPECT_EQ (e->getHazeArea(), c.haze);
        EXPECT_EQ (e->getBoxArea(), c.box);
        EXPECT_EQ (e->getMothArea(), c.moth);
    }
}

//==============================================================================
TEST (Screws, FallSpinBounceAndLand)
{
    QuelmProcessor processor;
    Open e (processor);

    struct Case { float f; float across; float down; float lift; float scale; float wobble; float turned; };
    // By f = 0.8 a screw has moved fully across, linearly, and fully down, quadratically: 0.25 at
    // f = 0.4. It has also scaled to 1.15. A 3 px bounce peaks at 0.9 and lands at 1. The wobble
    // peaks at 90 degrees at 0.4.
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f,  0.0f, 1.0f,   0.0f, 0.0f },
        { 0.4f, 0.5f, 0.25f, 0.0f, 1.075f, 90.0f, 0.5f },
        { 0.8f, 1.0f, 1.0f,  0.0f, 1.15f,  0.0f, 1.0f },
        { 0.9f, 1.0f, 1.0f,  3.0f, 1.15f,  0.0f, 1.0f },
        { 1.0f, 1.0f, 1.0f,  0.0f, 1.15f,  0.0f, 1.0f },
    };

    for (int i = 0; i < 2; ++i)
    {
        const auto s = e->rect ("screw" + juce::String (i));
        const auto floor = e->rect ("screwFloor" + juce::String (i));
        const auto centre = s.getCentre();
        // The second screw wobbles the other way.
        const float spin = i == 0 ? 1.0f : -1.0f;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "screw " << i << " at " << c.f);
            const auto t = e->screwTransform (i, c.f);
            const auto p = centre.transformedBy (t);
            EXPECT_NEAR (p.x, centre.x + (floor.getX() - centre.x) * c.across, 1.0e-3f);
            EXPECT_NEAR (p.y, centre.y + (floor.getY() - centre.y) * c.down - c.lift, 1.0e-3f);
            EXPECT_NEAR (std::sqrt (t.getDeterminant()), c.scale, 1.0e-5f);

            // The final turn, in degrees, is the screwFloor rect's width, reached by f = 0.8.
            const float degrees = spin * c.wobble + floor.getWidth() * c.turned;
            EXPECT_NEAR (std::atan2 (t.mat10, t.mat00) * 180.0f / juce::MathConstants<float>::pi, degrees, 1.0e-3f);
        }
    }

    // Screws still in their holes have no area of their own.
    EXPECT_TRUE (e->screwArea (0.0f).isEmpty());
    EXPECT_FALSE (e->screwArea (0.5f).isEmpty());
}

TEST (Screws, ShadowsFadeInOverTheLastStretch)
{
    QuelmProcessor processor;
    Open e (processor);
    // The letterbox puts the design at x = 20, which the gradient positions below must include.
    e->setSize (600, 420);   // the canvas sits at x = 20

    struct Case { float f; float alpha; };
    // Shadow alpha is 0 up to f = 0.7 and rises linearly to 0.35 at 1, so 0.85 gives 0.175.
    const Case cases[] = { { 0.5f, 0.0f }, { 0.7f, 0.0f }, { 0.85f, 0.175f }, { 1.0f, 0.35f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.f);
        e->screwsDrawn = c.f;
        juce::Image target (juce::Image::ARGB, 600, 420, true);
        FillContext context (target, e->skin);
        juce::Graphics g (context);
        e->paint (g);

        const auto names = context.names();
        // Both screws are drawn once at every f, including before their shadows appear.
        EXPECT_EQ (std::count (names.begin(), names.end(), "screw0"), 1);
        EXPECT_EQ (std::count (names.begin(), names.end(), "screw1"), 1);
        expectSamePlace (context.find ("screw1")->image.getBounds().toFloat(), context.find ("screw1")->transform,
                         e->rect ("screw1"), e->screwTransform (1, c.f).followedBy (e->designToScreen()));

        if (c.alpha == 0.0f)
        {
            EXPECT_TRUE (context.gradients.empty());
            continue;
        }

        // One flattened radial shade under each landing point, 3 px below it, 11 px in radius.
        ASSERT_EQ (context.gradients.size(), 2u);

        for (int i = 0; i < 2; ++i)
        {
            const auto& shade = context.gradients[(size_t) i];
            const auto floor = e->rect ("screwFloor" + juce::String (i));
            EXPECT_TRUE (shade.isRadial);
            EXPECT_NEAR (shade.getColour (0).getFloatAlpha(), c.alpha, 0.004f);
            EXPECT_EQ (shade.getColour (shade.getNumColours() - 1).getAlpha(), 0);
            // Gradients are recorded in component pixels, hence the 20 px offset from the design's
            // landing point.
            EXPECT_NEAR (shade.point1.x, floor.getX() + 20.0f, 1.0e-3f);
            EXPECT_NEAR (shade.point1.y, floor.getY() + 3.0f, 1.0e-3f);
            EXPECT_NEAR (shade.point1.getDistanceFrom (shade.point2), 11.0f, 1.0e-3f);
        }
    }
}

TEST (Screws, FallAtTheTopStageInElevenTicksAndComeBack)
{
    QuelmProcessor processor;
    Open e (processor);
    RepaintLog log (*e);

    // Squeeze 100 reaches the top stage, which starts the fall.
    setSqueeze (processor, 100.0f);
    int ticks = 0;

    while (e->screws < 1.0f && ticks < 100)
    {
        log.areas.clear();
        const float before = e->screwsDrawn;
        e->tick (frame);
        ++ticks;
        // The drawn fall keeps pace with the fall on every tick.
        EXPECT_EQ (e->screwsDrawn, e->screws);
        EXPECT_TRUE (covered (log, onScreen (*e, e->screwArea (e->screwsDrawn))));
        if (before > 0.0f)   // screws still in their holes are part of the box
        {
            EXPECT_TRUE (covered (log, onScreen (*e, e->screwArea (before)))) << "the screws leave their old place";
        }
    }

    // The whole fall takes eleven frames, about 0.18 s.
    EXPECT_EQ (ticks, 11);

    while (e->fade < 1.0f)
        e->tick (frame);

    log.areas.clear();
    e->tick (frame);
    // Resting screws must not repaint their area again.
    EXPECT_FALSE (covered (log, onScreen (*e, e->screwArea (1.0f))));   // resting screws repaint nothing

    // Squeeze 40 leaves the top stage, and the screws go back in the same eleven ticks.
    setSqueeze (processor, 40.0f);
    ticks = 0;

    while (e->screws > 0.0f && ticks < 100)
    {
        e->tick (frame);
        ++ticks;
    }

    EXPECT_EQ (ticks, 11);
    EXPECT_EQ (e->screwsDrawn, 0.0f);
}

TEST (Screws, EditorOpensWithTheScrewsWhereTheStageLeavesThem)
{
    struct Case { float squeeze; float screws; };
    // At squeeze 100 the screws start fallen; at 89 they start in their holes. Neither case
    // animates on opening.
    const Case cases[] = { { 100.0f, 1.0f }, { 89.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.squeeze);
        QuelmProcessor processor;
        setSqueeze (processor, c.squeeze);
        Open e (processor);
        EXPECT_EQ (e->screws, c.screws);
        EXPECT_EQ (e->screwsDrawn, c.screws);

        e->tick (frame);
        EXPECT_EQ (e->screws, c.screws);   // no fall
    }
}

TEST (Screws, NoCountMeansNoScrews)
{
    QuelmProcessor processor;
    Open e (processor);
    // A zero screwCount entry removes both screws and their shadows, even with the drawn fall at
    // 1.
    overlayLayout (*e, R"({ "screwCount": [0, 0, 0, 0] })");
    e->screwsDrawn = 1.0f;

    EXPECT_TRUE (e->screwArea (1.0f).isEmpty());

    juce::Image target (juce::Image::ARGB, 560, 420, true);
    FillContext context (target, e->skin);
    juce::Graphics g (context);
    e->paint (g);
    EXPECT_EQ (context.find ("screw0"), nullptr);
    EXPECT_TRUE (context.gradients.empty());
}

//==============================================================================
TEST (Moth, FirstMoveAfterTenSecondsOfPlay)
{
    QuelmProcessor processor;
    Open e (processor);

    // Idle time does not count.
    for (int i = 0; i < 60 * 12; ++i)
        e->tick (frame);
    // Twelve seconds of bare ticks leave the active clock at 0: only ticks with audio count.
    ASSERT_EQ (e->activeClock, 0.0);
    ASSERT_EQ (e->mothMove, 0);

    // Until one frame short of 10 s of play, no move starts and the pose stays at rest.
    while (e->activeClock + frame < 10.0 - 1.0e-6)
    {
        loudTick (*e, processor);
        ASSERT_EQ (e->mothMove, 0) << e->activeClock;
        ASSERT_EQ (e->wingDeg, 0.0f);
        ASSERT_EQ (e->legDeg, 0.0f);
    }

    while (e->activeClock < 10.0)
        loudTick (*e, processor);

    // Crossing 10 s starts one of the four moves.
    EXPECT_GE (e->mothMove, 1);
    EXPECT_LE (e->mothMove, 4);
}

TEST (Moth, MovesPoseTheMothAndEndOnTime)
{
    struct Case { int move; float length; float wings; float legs; float shift; };
    const Case cases[] = {   // half way through each move, where its envelope is 1
        { 1, 1.2f, 0.0f, 11.4127f, 0.0f },
        { 2, 0.6f, -3.8042f, 0.0f, 0.0f },
        { 3, 0.9f, -0.3148f, 0.0f, 0.0f },
        { 4, 1.0f, 0.0f, 0.0f, 2.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.move);
        QuelmProcessor processor;
        Open e (processor);
        e->mothMove = c.move;
        e->mothMoveTime = 0.0f;
        e->mothMoveLength = c.length;
        // Ticking half a move's length reaches the middle, where each move's envelope is 1.
        e->tickMoth (0.5f * c.length, true);
        EXPECT_NEAR (e->wingDeg, c.wings, 1.0e-3f);
        EXPECT_NEAR (e->legDeg, c.legs, 1.0e-3f);
        EXPECT_NEAR (e->mothShift, c.shift, 1.0e-5f);
    }

    // A shiver lasts 0.6 s and ends on the first tick that reaches it, with one repaint.
    QuelmProcessor processor;
    Open e (processor);
    RepaintLog log (*e);
    const auto moth = onScreen (*e, e->rect ("moth").expanded (6.0f));
    e->activeClock = 20.0;
    e->mothMove = 2;
    e->mothMoveTime = 0.0f;
    e->mothMoveLength = 0.6f;

    for (int i = 0; i < 2; ++i)
    {
        log.areas.clear();
        // Two ticks of 0.22 s reach 0.44 s, still inside the 0.6 s shiver. The third reaches 0.66
        // s and ends it.
        e->tickMoth (0.22f, true);
        ASSERT_EQ (e->mothMove, 2);
        EXPECT_NE (e->wingDeg, 0.0f);
        EXPECT_TRUE (log.contains (moth));
    }

    log.areas.clear();
    e->tickMoth (0.22f, true);
    EXPECT_EQ (e->mothMove, 0);
    EXPECT_EQ (e->wingDeg, 0.0f);
    EXPECT_EQ (e->legDeg, 0.0f);
    EXPECT_EQ (e->mothShift, 0.0f);
    EXPECT_TRUE (log.contains (moth));
    // The ended move schedules the next between 27 and 33 on the active clock.
    EXPECT_GE (e->nextMothMove, 27.0);
    EXPECT_LE (e->nextMothMove, 33.0);

    log.areas.clear();
    e->tickMoth (0.22f, true);
    // A moth at rest repaints nothing.
    EXPECT_TRUE (log.areas.empty());   // resting: nothing to repaint
}

TEST (Moth, SilenceEndsAMoveAndPlayStartsANewOneAtOnce)
{
    QuelmProcessor processor;
    Open e (processor);
    RepaintLog log (*e);
    e->activeClock = 12.0;
    // The next move is already due, 11 against a clock of 12, so play can start one at once.
    e->nextMothMove = 11.0;
    e->mothMove = 4;
    e->mothMoveTime = 0.0f;
    e->mothMoveLength = 1.0f;
    e->tickMoth (0.3f, true);
    ASSERT_GT (e->mothShift, 0.0f);

    log.areas.clear();
    // Silence ends the move in a single tick, resets the pose with one repaint and leaves the
    // schedule unchanged.
    e->tickMoth (frame, false);
    EXPECT_EQ (e->mothMove, 0);
    EXPECT_EQ (e->mothShift, 0.0f);
    EXPECT_EQ (e->legDeg, 0.0f);
    EXPECT_EQ (log.areas.size(), 1u);
    EXPECT_EQ (e->nextMothMove, 11.0);

    // With play back and the schedule overdue, a new move starts on this tick.
    e->tickMoth (frame, true);
    EXPECT_NE (e->mothMove, 0);
}

TEST (Moth, PaintedFromItsPose)
{
    QuelmProcessor processor;
    Open e (processor);
    e->wingDeg = -10.0f;
    e->legDeg = 8.0f;
    e->mothShift = 2.0f;

    const auto scene = paintScene (*e);
    // The shift moves every layer 2 px right, after the legs and wings have turned about their
    // roots.
    const auto shift = juce::AffineTransform::translation (2.0f, 0.0f);
    const auto legRoot = e->point ("mothLegRoot"), wingRoot = e->point ("mothWingRoot");
    const struct { const char* art; juce::AffineTransform t; } layers[] = {
        { "mothLegs", juce::AffineTransform::rotation (8.0f * 0.017453292f, legRoot.x, legRoot.y).followedBy (shift) },
        { "mothBody", shift },
        { "mothWings", juce::AffineTransform::rotation (-10.0f * 0.017453292f, wingRoot.x, wingRoot.y).followedBy (shift) },
    };

    for (const auto& l : layers)
    {
        const auto* d = scene->find (l.art);
        ASSERT_NE (d, nullptr) << l.art;
        EXPECT_FLOAT_EQ (d->opacity, 1.0f);
        // Each layer must sit where its art, posed by its transform and then mapped to the screen,
        // would be.
        expectSamePlace (d->image.getBounds().toFloat(), d->transform, e->rect (l.art), l.t.followedBy (e->designToScreen()));
    }
}
