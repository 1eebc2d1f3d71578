// The hooks that let a tool freeze, pose and step the scene.

#include "EditorTestSupport.h"

using namespace edtest;

namespace
{
    /** The editor with every value a pose sets in reach. */
    class PoseProbe : public ProbeEditor
    {
    public:
        using ProbeEditor::ProbeEditor;
        using QuelmEditor::ashStage;
        using QuelmEditor::puffDrawn;
        using QuelmEditor::ashDrawn;
        using QuelmEditor::heapDrawn;
        using QuelmEditor::smokeDrawn;
        using QuelmEditor::smokeDrawnTime;
        using QuelmEditor::hazeDrawn;
        using QuelmEditor::hazeDrawnTime;
        using QuelmEditor::screwsDrawn;
        using QuelmEditor::mothMove;
        using QuelmEditor::mothMoveTime;
        using QuelmEditor::wingDeg;
        using QuelmEditor::legDeg;
        using QuelmEditor::mothShift;
        using QuelmEditor::codeReductionDb;
        using QuelmEditor::updatePuffMask;
    };

    /** An editor on a processor of its own, on the product's art or on that art less some pictures. */
    struct PoseEditor
    {
        // With no art source passed, the editor is hosted on the product's own art and art stays
        // null.
        PoseEditor() : hosted (processor) {}

        // Takes the picture names to leave out. art is created before hosted in the initialiser
        // list, so art->source() is valid when the editor is built.
        explicit PoseEditor (std::set<std::string> leftOut)
            : art (std::make_unique<ArtWithout> (std::move (leftOut))), hosted (processor, art->source()) {}

        // Both accessors reach the same PoseProbe owned by hosted, so e->x and (*e).x name one
        // editor.
        PoseProbe* operator->() const { return hosted.editor.get(); }
        PoseProbe& operator*() const { return *hosted; }

        // Declaration order is construction order: processor and art must be declared before
        // hosted, whose constructor takes them.
        QuelmProcessor processor;
        std::unique_ptr<ArtWithout> art;
        HostedEditor<PoseProbe> hosted;
    };

    // Equal only when the bounds match and every pixel matches. It stops at the first difference,
    // and two empty images with equal bounds count as the same.
    bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }

    // Looks at alpha alone, the channel the single-channel masks carry; an image with no pixels
    // passes for any value.
    bool allPixels (const juce::Image& a, juce::uint8 value)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y).getAlpha() != value)
                    return false;

        return true;
    }

    QuelmEditor::Pose examplePose()
    {
        // The fields in aggregate order are: stage 3, previous stage 1, fade 0.35, puff 0.25, lids
        // shown, lit 0.6, rays 1.04, needle 33, ash 0.45, heap 0.7, smoke 0.9 at time 2.25, haze
        // 0.55 at time 3.5, screws 0.2, wing -7, leg 5, shift 4. The values are distinct, so each
        // expectation pins down its own field.
        return { 3, 1, 0.35f, 0.25f, true, 0.6f, 1.04f, 33.0f, 0.45f, 0.7f, 0.9f, 2.25, 0.55f, 3.5,
                 0.2f, -7.0f, 5.0f, 4.0f };
    }
}

TEST (PosingHooks, PoseSetsEveryDrawnValueAndTheKnobAndStopsTheClock)
{
    PoseEditor e;
    e->setSize (560, 420);
    setSqueeze (e.processor, 75.0f);   // no tick since: only the pose brings the knob along
    // The frame timer runs after opening, so the stop checked below comes from the pose alone.
    ASSERT_TRUE (e->frameTimer.isTimerRunning());
    RepaintLog log (*e);

    const auto pose = examplePose();
    e->poseForTool (pose);

    EXPECT_FALSE (e->frameTimer.isTimerRunning());
    EXPECT_EQ (e->stage, 3);
    // stage and targetStage both take the posed stage, so there is no stage left to move toward.
    EXPECT_EQ (e->targetStage, 3);
    EXPECT_EQ (e->ashStage, 3);
    EXPECT_EQ (e->previousStage, 1);
    EXPECT_EQ (e->fade, 0.35f);
    EXPECT_EQ (e->puffDrawn, 0.25f);
    EXPECT_TRUE (e->lidsShown);
    EXPECT_EQ (e->litDrawn, 0.6f);
    EXPECT_EQ (e->raysDrawn, 1.04f);
    EXPECT_EQ (e->needleDegDrawn, 33.0f);
    EXPECT_EQ (e->ashDrawn, 0.45f);
    EXPECT_EQ (e->heapDrawn, 0.7f);
    EXPECT_EQ (e->smokeDrawn, 0.9f);
    EXPECT_EQ (e->smokeDrawnTime, 2.25);
    EXPECT_EQ (e->hazeDrawn, 0.55f);
    EXPECT_EQ (e->hazeDrawnTime, 3.5);
    EXPECT_EQ (e->screwsDrawn, 0.2f);
    EXPECT_EQ (e->wingDeg, -7.0f);
    EXPECT_EQ (e->legDeg, 5.0f);
    EXPECT_EQ (e->mothShift, 4.0f);
    // The knob comes from the parameter set at 75: normalised 0.75 gives (2 x 0.75 - 1) x 135 =
    // 67.5 degrees.
    EXPECT_NEAR (e->knobDeg, (2.0f * 0.75f - 1.0f) * 135.0f, 1.0e-4f);

    // The whole editor repaints, and only drawn copies moved: the current values stay.
    EXPECT_TRUE (log.contains (e->getLocalBounds()));
    // lit and needleDeg keep their opening zero; the pose writes only litDrawn and needleDegDrawn.
    EXPECT_EQ (e->lit, 0.0f);
    EXPECT_EQ (e->needleDeg, 0.0f);

    // The masks are those of the posed fade and puff.
    juce::Image fadeWanted (juce::Image::SingleChannel, e->fadeMask.getWidth(), e->fadeMask.getHeight(), true);
    // Builds the expected fade mask from the editor's own noise at the posed fade of 0.35, in a
    // blank image of the same size.
    QuelmEditor::updateMask (e->noiseImage, fadeWanted, 0.35f);
    EXPECT_TRUE (samePixels (e->fadeMask, fadeWanted));
    // Rules out a pass where both masks were simply left blank.
    EXPECT_FALSE (allPixels (e->fadeMask, 0));

    // A fresh editor serves as the reference: its puff mask is built directly at the posed puff of
    // 0.25.
    PoseEditor other;
    other->updatePuffMask (0.25f);
    EXPECT_TRUE (samePixels (e->puffMask, other->puffMask));
}

TEST (PosingHooks, AFinishedFadeOrNoPuffLeavesItsMaskAlone)
{
    PoseEditor e;
    auto pose = examplePose();
    e->poseForTool (pose);
    const auto fadeBefore = e->fadeMask.createCopy();
    const auto puffBefore = e->puffMask.createCopy();

    // Fade 1 and puff 0 must leave both masks as the previous pose made them, while the stage
    // still changes to 4.
    pose.fade = 1.0f;
    pose.puff = 0.0f;
    pose.stage = 4;
    e->poseForTool (pose);
    EXPECT_TRUE (samePixels (e->fadeMask, fadeBefore));
    EXPECT_TRUE (samePixels (e->puffMask, puffBefore));
    EXPECT_EQ (e->puffDrawn, 0.0f);
    EXPECT_EQ (e->stage, 4);

    // Stages beyond the six pictures are held to the nearest one.
    pose.stage = 9;
    // Both ends are clamped: 9 falls to 5, the last picture, and -2 rises to 0.
    pose.previousStage = -2;
    e->poseForTool (pose);
    EXPECT_EQ (e->stage, 5);
    EXPECT_EQ (e->previousStage, 0);
}

TEST (PosingHooks, OneStageWithAFadeDrawsASingleBox)
{
    PoseEditor e;
    e->setSize (560, 420);
    auto pose = examplePose();
    // Equal stages leave nothing to dissolve from, so a fade of 0.2 must add neither a second box
    // nor a mask.
    pose.stage = 3;
    pose.previousStage = 3;
    pose.fade = 0.2f;
    pose.puff = 0.0f;
    pose.lids = false;
    e->poseForTool (pose);

    const auto scene = paintScene (*e);
    const auto names = scene->names();
    // Box names are box plus twenty times the stage, so stage 3 draws box60.
    EXPECT_EQ (std::count (names.begin(), names.end(), "box60"), 1);

    for (const auto& n : names)
        EXPECT_TRUE (n.rfind ("box", 0) != 0 || n == "box60") << n;

    const auto* box = scene->find ("box60");
    ASSERT_NE (box, nullptr);

    // An image clip would mean the box was drawn through the dissolve mask.
    for (const auto& clip : box->clips)
        EXPECT_NE (clip.kind, SceneContext::Clip::image);
}

TEST (PosingHooks, PlainEditorOnlyStopsItsClock)
{
    // Leaving out the haze picture makes hasFace false, and the editor runs in its plain mode.
    PoseEditor e ({ "haze" });
    ASSERT_FALSE (e->hasFace());
    setSqueeze (e.processor, 90.0f);
    const float knobBefore = e->knobDeg;
    const int stageBefore = e->stage;
    const float litBefore = e->litDrawn;

    // In plain mode the pose only stops the clock: knob, stage and lamp keep their values, and
    // smoke stays at zero.
    e->poseForTool (examplePose());
    EXPECT_FALSE (e->frameTimer.isTimerRunning());
    EXPECT_EQ (e->knobDeg, knobBefore);
    EXPECT_EQ (e->stage, stageBefore);
    EXPECT_EQ (e->litDrawn, litBefore);
    EXPECT_EQ (e->smokeDrawn, 0.0f);

    PoseEditor s ({ "haze" });
    // In plain mode the stress picture sets stage 2 with the lids hidden.
    s->stressForTool();
    EXPECT_FALSE (s->frameTimer.isTimerRunning());
    EXPECT_EQ (s->stage, 2);
    EXPECT_FALSE (s->lidsShown);

    // Stepping works in this mode too: the plain tick takes the meter.
    feedBlock (s.processor, 6.0f, 0.5f, 0.5f);
    // One step of a thirtieth of a second is enough for the plain tick to take the meter.
    s->stepForTool (1.0f / 30.0f);
    EXPECT_FLOAT_EQ (s->codeReductionDb, 6.0f);
    EXPECT_EQ (s->glow.getHelpText(), "Squeezing about 6 decibels.");
}

TEST (PosingHooks, StepTakesTheWholeStepAndTheClockStaysStopped)
{
    PoseEditor e;
    // The clock advances by exactly the step, not by whole frames, and the timer stays off.
    e->stepForTool (0.5f);
    EXPECT_FALSE (e->frameTimer.isTimerRunning());
    EXPECT_DOUBLE_EQ (e->clock, 0.5);

    // A stage change dissolves over 0.3 s: one step of 0.5 s finishes it at once.
    setSqueeze (e.processor, 100.0f);
    // Squeeze 100 aims at stage 5. The 0.5 s step is longer than the 0.3 s dissolve, so fade
    // reaches exactly 1 and the clock totals 1.0.
    e->stepForTool (0.5f);
    EXPECT_EQ (e->stage, 5);
    EXPECT_EQ (e->fade, 1.0f);
    EXPECT_DOUBLE_EQ (e->clock, 1.0);
}

TEST (PosingHooks, StressPictureDrawsEveryBusyLayer)
{
    PoseEditor e;
    e->setSize (560, 420);
    // These are read before the stress picture so the test can show it leaves them alone.
    const int targetBefore = e->targetStage;
    const int ashStageBefore = e->ashStage;
    const float shiftBefore = e->mothShift;
    RepaintLog log (*e);

    e->stressForTool();
    EXPECT_FALSE (e->frameTimer.isTimerRunning());
    EXPECT_TRUE (log.areas.empty());   // the caller renders
    EXPECT_EQ (e->targetStage, targetBefore);
    EXPECT_EQ (e->ashStage, ashStageBefore);
    EXPECT_EQ (e->mothShift, shiftBefore);
    // The moth is posed mid-move: move 1, at 0.3 s into it.
    EXPECT_EQ (e->mothMove, 1);
    EXPECT_FLOAT_EQ (e->mothMoveTime, 0.3f);

    PoseEditor other;
    // The stress puff mask must equal one built directly at 0.4.
    other->updatePuffMask (0.4f);
    EXPECT_TRUE (samePixels (e->puffMask, other->puffMask));

    const auto scene = paintScene (*e);
    const auto names = scene->names();
    auto at = [&names] (const std::string& n)
    {
        // Gives the index of a name in paint order, or names.size() when the name is absent, so
        // the ASSERT_LT checks below also check presence.
        return (int) (std::find (names.begin(), names.end(), n) - names.begin());
    };

    // The old stage whole, then the new one through the half-way mask.
    ASSERT_LT (at ("box80"), (int) names.size());
    ASSERT_LT (at ("box100"), (int) names.size());
    EXPECT_LT (at ("box80"), at ("box100"));
    // The new box's last clip is the image mask, and its pixels are those of the editor's
    // fadeMask.
    const auto* newBox = scene->find ("box100");
    ASSERT_FALSE (newBox->clips.empty());
    EXPECT_EQ (newBox->clips.back().kind, SceneContext::Clip::image);
    EXPECT_TRUE (samePixels (newBox->clips.back().mask, e->fadeMask));

    // Puffed cheeks over it, the stage's own lids, the lamp full on, the heap whole.
    const auto* puff = scene->find ("puff");
    ASSERT_NE (puff, nullptr);
    EXPECT_EQ (puff->clips.back().kind, SceneContext::Clip::image);
    EXPECT_LT (at ("box100"), at ("puff"));
    EXPECT_LT (at ("puff"), at ("lidL100"));
    EXPECT_LT (at ("lidL100"), at ("lidR100"));
    EXPECT_LT (at ("lidR100"), (int) names.size());

    // Lamp glow, rays and ash heap are all drawn at full opacity in the stress picture.
    for (const char* full : { "lampLit", "lampRays", "ashHeap" })
    {
        const auto* layer = scene->find (full);
        ASSERT_NE (layer, nullptr) << full;
        EXPECT_FLOAT_EQ (layer->opacity, 1.0f) << full;
    }
}
