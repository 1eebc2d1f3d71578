/*
 * Checks how the editor paints its face. paintScene records every layer drawn: its art name with a
 * density suffix, its opacity, its clip stack, its image and its transform. The tests compare
 * those records with the layout rectangles. A layer counts as well placed when its image, under
 * its drawn transform, lands where its layout rectangle lands after an optional layer transform
 * followed by designToScreen; every layer's first clip must be the canvas, which is the design
 * area. The cases cover the idle layer order, the pivots of turned layers, the stage dissolve, the
 * lids, lamp opacity, the choice of 1x, 2x or 3x art, the rules that skip a layer, and how
 * repaintDesign turns a design rectangle into a screen area.
 */
#include "EditorTestSupport.h"

using namespace edtest;

namespace
{
    // Maps a layout rectangle from design units to screen pixels, because the clips are recorded
    // in screen space.
    juce::Rectangle<float> screenRect (ProbeEditor& e, const juce::String& name)
    {
        return e.rect (name).transformedBy (e.designToScreen());
    }

    /** The clips a layer is drawn with beyond the one every layer has: the canvas. */
    std::vector<SceneContext::Clip> ownClips (ProbeEditor& e, const SceneContext::Drawn& d)
    {
        // A layer with no clips fails here and yields no clips of its own, so callers can still
        // test the result without indexing into nothing.
        EXPECT_FALSE (d.clips.empty()) << d.art;

        if (d.clips.empty())
            return {};

        // The first clip must be a rectangle covering exactly the design area; only the clips
        // after it are returned.
        EXPECT_EQ (d.clips[0].kind, SceneContext::Clip::rectangle) << d.art;
        expectRect (d.clips[0].bounds, e.getDesignArea().toFloat());
        return { d.clips.begin() + 1, d.clips.end() };
    }

    /** The picture drawn for an art name lands where the layer's rectangle and transform put it. */
    void expectPlaced (ProbeEditor& e, const SceneContext::Drawn& d, const juce::String& layoutName,
                       juce::AffineTransform layer = {})
    {
        // The layer transform acts in design space before designToScreen. A turned or scaled layer
        // is therefore compared with its rectangle turned or scaled first and then mapped to the
        // screen.
        expectSamePlace (d.image.getBounds().toFloat(), d.transform,
                         e.rect (layoutName), layer.followedBy (e.designToScreen()));
    }
}

TEST (ScenePaint, IdleFaceDrawsItsLayersInOrder)
{
    QuelmProcessor processor;
    EditorHolder e (processor);
    e->setSize (600, 420);   // the canvas sits at x = 20

    const auto scene = paintScene (*e);
    // At the default squeeze the face is at stage 2, so its box is box40. The lamp has no lit or
    // rays layer because nothing lights it yet.
    const std::vector<std::string> expected { "panel", "needle", "meterCover", "box40", "knobBody", "knob", "label", "lamp",
                                              "mothLegs", "mothBody", "mothWings" };
    EXPECT_EQ (scene->names(), expected);

    for (const auto& d : scene->drawn)
    {
        // Each art name ends in its density; at scale 1 every layer uses the 1x picture.
        EXPECT_EQ (d.art.substr (d.art.find ('@')), "@1x") << d.art;
        EXPECT_FLOAT_EQ (d.opacity, 1.0f) << d.art;
    }

    // Every layer stays on the canvas; only the needle is clipped further: to the meter's round face.
    const auto* needle = scene->find ("needle");
    ASSERT_NE (needle, nullptr);
    // The needle alone carries a second clip: a path whose bounds are the meter face on screen.
    const auto needleClips = ownClips (*e, *needle);
    ASSERT_EQ (needleClips.size(), 1u);
    EXPECT_EQ (needleClips[0].kind, SceneContext::Clip::path);
    expectRect (needleClips[0].bounds, screenRect (*e, "meterFace"));
    // At rest the needle is placed with needleTransform at 0 degrees.
    expectPlaced (*e, *needle, "needle", e->needleTransform (0.0f));

    for (const char* name : { "meterCover", "box40", "knobBody", "label", "lamp" })
    {
        const auto* d = scene->find (name);
        ASSERT_NE (d, nullptr) << name;
        EXPECT_TRUE (ownClips (*e, *d).empty()) << name;
        // Any box layer is placed by the shared box rectangle; the other names each have a
        // rectangle of their own.
        expectPlaced (*e, *d, juce::String (name).startsWith ("box") ? "box" : name);
    }

    // The knob art is drawn turned to the squeeze: -27 degrees at the default 40.
    const auto* knob = scene->find ("knob");
    ASSERT_NE (knob, nullptr);
    // The default squeeze 40 is normalised 0.4, and (2 x 0.4 - 1) x 135 = -27.
    EXPECT_FLOAT_EQ (e->knobDeg, -27.0f);
    expectPlaced (*e, *knob, "knob", e->knobTransform (-27.0f));
}

TEST (ScenePaint, TurnedLayersTurnAboutTheirPivots)
{
    QuelmProcessor processor;
    EditorHolder e (processor);

    // The knob art itself is drawn at 15.02 degrees: at that angle it is not turned at all.
    const juce::Point<float> corner (83.0f, 177.0f);
    // At the art's own angle the transform is the identity, so a corner of the knob rectangle
    // stays where it is.
    EXPECT_NEAR (corner.transformedBy (e->knobTransform (15.02f)).getDistanceFrom (corner), 0.0f, 1.0e-3f);
    const juce::Point<float> knobPivot (107.901f, 201.492f);
    // The pivot stays fixed whatever the angle.
    EXPECT_NEAR (knobPivot.transformedBy (e->knobTransform (100.0f)).getDistanceFrom (knobPivot), 0.0f, 1.0e-3f);
    // A point 21.492 above the pivot, turned a quarter turn past the art angle, ends 21.492 to the
    // right at the pivot's height. With y pointing down, positive degrees turn clockwise.
    const auto tip = juce::Point<float> (107.901f, 180.0f).transformedBy (e->knobTransform (15.02f + 90.0f));
    EXPECT_NEAR (tip.x, 107.901f + 21.492f, 1.0e-3f);   // a quarter turn clockwise
    EXPECT_NEAR (tip.y, 201.492f, 1.0e-3f);

    const juce::Point<float> needlePivot (292.956f, 91.851f);
    EXPECT_NEAR (needlePivot.transformedBy (e->needleTransform (47.5f)).getDistanceFrom (needlePivot), 0.0f, 1.0e-3f);

    const auto c = juce::Point<float> (107.127f, 144.641f);
    // raysTransform scales about the lamp centre: that point stays fixed, and a factor of 1.3 on
    // both axes gives a determinant of 1.3 x 1.3 = 1.69.
    EXPECT_NEAR (c.transformedBy (e->raysTransform (1.3f)).getDistanceFrom (c), 0.0f, 1.0e-3f);
    EXPECT_NEAR (e->raysTransform (1.3f).getDeterminant(), 1.69f, 1.0e-4f);
}

TEST (ScenePaint, DissolveDrawsTheOldBoxWholeAndTheNewThroughTheMask)
{
    // At the design size, at the usual opening size, and letterboxed at x = 30.
    for (auto [width, height] : { std::pair { 560, 420 }, std::pair { 840, 630 }, std::pair { 900, 630 } })
    {
        // These widths give scales of 1, 1.5 and 1.5. At 900 x 630 the 840-wide canvas leaves (900
        // - 840) / 2 = 30 pixels on each side.
        SCOPED_TRACE (juce::String (width) + " x " + juce::String (height));
        QuelmProcessor processor;
        EditorHolder e (processor);
        e->setSize (width, height);

        setSqueeze (processor, 60.0f);
        // From the opening stage 2, squeeze 60 moves the target to stage 3, and one tick starts
        // the dissolve with fade below 1.
        e->tick (1.0f / 60.0f);
        ASSERT_EQ (e->stage, 3);
        ASSERT_EQ (e->previousStage, 2);
        ASSERT_LT (e->fade, 1.0f);

        auto scene = paintScene (*e);
        auto names = scene->names();
        // The old box must come immediately before the new one, and the count below rules out a
        // third box.
        const auto old = std::find (names.begin(), names.end(), "box40");
        ASSERT_NE (old, names.end());
        ASSERT_NE (old + 1, names.end());
        EXPECT_EQ (*(old + 1), "box60");
        EXPECT_EQ (std::count_if (names.begin(), names.end(), [] (auto& n) { return n.rfind ("box", 0) == 0; }), 2);

        // The old box is drawn whole, with only the canvas clip.
        EXPECT_TRUE (ownClips (*e, *scene->find ("box40")).empty());
        const auto* masked = scene->find ("box60");
        const auto maskedClips = ownClips (*e, *masked);
        ASSERT_EQ (maskedClips.size(), 1u);
        EXPECT_EQ (maskedClips[0].kind, SceneContext::Clip::image);
        // The mask clip shares its pixel data with the editor's fadeMask rather than holding an
        // image of its own.
        EXPECT_EQ (maskedClips[0].mask.getPixelData(), e->fadeMask.getPixelData());
        // The mask is stretched over the box's screen rectangle.
        expectRect (maskedClips[0].bounds, screenRect (*e, "box"));
        expectPlaced (*e, *masked, "box");

        // Once the fade is complete only the new box is drawn.
        while (e->fade < 1.0f)
            e->tick (1.0f / 60.0f);

        names = paintScene (*e)->names();
        EXPECT_EQ (std::count (names.begin(), names.end(), "box60"), 1);
        EXPECT_EQ (std::count (names.begin(), names.end(), "box40"), 0);

        // The same stage on both sides never dissolves, whatever the fade.
        e->fade = 0.3f;
        // The fields are written directly with no tick in between, so only the painting rule
        // decides how many boxes appear.
        e->previousStage = e->stage;
        names = paintScene (*e)->names();
        EXPECT_EQ (std::count_if (names.begin(), names.end(), [] (auto& n) { return n.rfind ("box", 0) == 0; }), 1);
    }
}

TEST (ScenePaint, LidsUseTheStageArtOrStretchTheGenericOnes)
{
    QuelmProcessor processor;
    EditorHolder e (processor);
    e->setSize (560, 420);
    e->lidsShown = true;

    // Each case gives the lid art expected on each side and the layout rectangle it must be placed
    // by.
    struct Case { int stage; const char* left; const char* leftRect; const char* right; const char* rightRect; };
    const Case cases[] = {
        { 0, "lidL", "eyeL0", "lidR", "eyeR0" },   // no lids of its own at stage 0
        { 2, "lidL40", "lidL40", "lidR40", "lidR40" },
        { 5, "lidL100", "lidL100", "lidR100", "lidR100" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stage);
        // Equal stages remove any dissolve, so exactly one box comes before the lids.
        e->stage = e->previousStage = c.stage;
        const auto scene = paintScene (*e);
        const auto names = scene->names();
        // The box name follows from the stage at twenty per stage: stage 5 draws box100.
        const auto box = std::find (names.begin(), names.end(), "box" + std::to_string (c.stage * 20));
        ASSERT_NE (box, names.end());
        // Box, left lid, right lid and knob body must follow one another directly, so the lids sit
        // between the face and the knob.
        ASSERT_LT (box + 3, names.end());
        EXPECT_EQ (*(box + 1), c.left);
        EXPECT_EQ (*(box + 2), c.right);
        EXPECT_EQ (*(box + 3), "knobBody");
        expectPlaced (*e, *scene->find (c.left), c.leftRect);
        expectPlaced (*e, *scene->find (c.right), c.rightRect);
    }

    // Without the per-stage art, the generic lids stand in at the stage's eyes.
    ArtWithout art ({ "lidL40", "lidR40" });
    // This second editor uses the same processor but leaves out the stage 2 lid art. It opens at
    // stage 2, so its generic lids stand at eyeL40 and eyeR40.
    EditorHolder plainLids (processor, art.source());
    plainLids->setSize (560, 420);
    plainLids->lidsShown = true;
    const auto scene = paintScene (*plainLids);
    ASSERT_NE (scene->find ("lidL"), nullptr);
    ASSERT_NE (scene->find ("lidR"), nullptr);
    expectPlaced (*plainLids, *scene->find ("lidL"), "eyeL40");
    expectPlaced (*plainLids, *scene->find ("lidR"), "eyeR40");
}

TEST (ScenePaint, LampLayersFollowTheDrawnLight)
{
    QuelmProcessor processor;
    EditorHolder e (processor);
    e->setSize (560, 420);

    // The values are set on the drawn copies, because painting reads those.
    e->litDrawn = 0.5f;
    e->raysDrawn = 1.2f;
    auto scene = paintScene (*e);
    const auto names = scene->names();
    const auto lamp = std::find (names.begin(), names.end(), "lamp");
    ASSERT_LT (lamp + 2, names.end());
    // The lit glow and the rays come straight after the lamp body, in that order.
    EXPECT_EQ (*(lamp + 1), "lampLit");
    EXPECT_EQ (*(lamp + 2), "lampRays");

    // Both layers take the drawn light as their opacity; the rays are also scaled by raysTransform
    // at the drawn 1.2.
    EXPECT_NEAR (scene->find ("lampLit")->opacity, 0.5f, 0.01f);
    EXPECT_NEAR (scene->find ("lampRays")->opacity, 0.5f, 0.01f);
    expectPlaced (*e, *scene->find ("lampLit"), "lampLit");
    expectPlaced (*e, *scene->find ("lampRays"), "lampRays", e->raysTransform (1.2f));

    e->litDrawn = 0.0f;
    scene = paintScene (*e);
    // With nothing lit, neither layer is drawn at all; they are not drawn at zero opacity.
    EXPECT_EQ (scene->find ("lampLit"), nullptr);
    EXPECT_EQ (scene->find ("lampRays"), nullptr);
}

TEST (ScenePaint, LayersUseTheDensityOfThePixelsTheyLandOn)
{
    QuelmProcessor processor;
    EditorHolder e (processor);

    // Each case gives the editor width, the display's physical scale and a scale inside the layer
    // transform. Combined with the UI scale, width / 560, these pick the density.
    struct Case { int width; float physical; float layerScale; const char* density; };
    // A needed scale of 1.5 gets the 2x art, as does a physical scale of 2 on its own; 2 x 1.5 = 3
    // and a width of 1680 both reach 3x.
    const Case cases[] = {
        { 560, 1.0f, 1.0f, "@1x" },
        { 1120, 1.0f, 1.0f, "@2x" },    // UI scale 2
        { 560, 2.0f, 1.0f, "@2x" },     // a display of physical scale 2
        { 560, 1.0f, 1.5f, "@2x" },
        { 1120, 1.0f, 1.5f, "@3x" },    // 2 x 1.5 asks for 3
        { 1680, 1.0f, 1.0f, "@3x" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " " + juce::String (c.physical) + " " + juce::String (c.layerScale));
        e->setSize (c.width, c.width * 3 / 4);
        juce::Image target (juce::Image::ARGB, e->getWidth(), e->getHeight(), true);   // the layer lands inside
        // SceneContext records each draw, and it takes the display's physical scale as its third
        // argument.
        SceneContext context (target, e->skin, c.physical);
        juce::Graphics g (context);
        // Only the knob is drawn, and through drawLayer directly, so exactly one record is
        // expected.
        e->drawLayer (g, "knob", e->rect ("knob"), juce::AffineTransform::scale (c.layerScale), 1.0f);
        ASSERT_EQ (context.drawn.size(), 1u);
        EXPECT_EQ (context.drawn[0].art, std::string ("knob") + c.density);
    }

    // A whole scene at UI scale 2 comes from the 2x pictures.
    e->setSize (1120, 840);
    const auto scene = paintScene (*e);
    ASSERT_FALSE (scene->drawn.empty());
    for (const auto& d : scene->drawn)
        EXPECT_EQ (d.art.substr (d.art.find ('@')), "@2x") << d.art;
}

TEST (ScenePaint, LayersThatCannotDrawAreSkipped)
{
    QuelmProcessor processor;
    EditorHolder e (processor);
    e->setSize (560, 420);
    juce::Image target (juce::Image::ARGB, 16, 16, true);
    // Only the records are read here, so a small target is enough.
    SceneContext context (target, e->skin);
    juce::Graphics g (context);

    // Unknown art, a zero width, a negative height, zero opacity and negative opacity each make
    // drawLayer draw nothing.
    e->drawLayer (g, "noSuchArt", { 0, 0, 10, 10 }, {}, 1.0f);
    e->drawLayer (g, "knob", { 0, 0, 0, 10 }, {}, 1.0f);
    e->drawLayer (g, "knob", { 0, 0, 10, -1 }, {}, 1.0f);
    e->drawLayer (g, "knob", { 0, 0, 10, 10 }, {}, 0.0f);
    e->drawLayer (g, "knob", { 0, 0, 10, 10 }, {}, -0.5f);
    EXPECT_TRUE (context.drawn.empty());

    // An opacity above 1 is still drawn, clamped to 1.
    e->drawLayer (g, "knob", { 0, 0, 10, 10 }, {}, 3.0f);
    ASSERT_EQ (context.drawn.size(), 1u);
    EXPECT_FLOAT_EQ (context.drawn[0].opacity, 1.0f);
}

TEST (ScenePaint, RepaintDesignGrowsMapsAndCutsToTheCanvas)
{
    QuelmProcessor processor;
    EditorHolder e (processor);
    e->setSize (600, 420);
    // At 600 x 420 the scale is 1 and the canvas starts at x = 20.
    ASSERT_EQ (e->getDesignArea(), juce::Rectangle<int> (20, 0, 560, 420));
    RepaintLog log (*e);

    // Design (0, 0, 10, 10) grows by 2 to (-2, -2, 14, 14). Shifted by 20 it becomes (18, -2, 14,
    // 14), and cut to the canvas it becomes (20, 0, 12, 12).
    e->repaintDesign ({ 0, 0, 10, 10 });
    ASSERT_EQ (log.areas.size(), 1u);
    EXPECT_EQ (log.areas[0], juce::Rectangle<int> (20, 0, 12, 12));

    log.areas.clear();
    // Zero width, zero height, a rectangle left of and above the canvas, and one right of it all
    // give no repaint call.
    e->repaintDesign ({ 5, 5, 0, 10 });
    e->repaintDesign ({ 5, 5, 10, 0 });
    e->repaintDesign ({ -60, -60, 10, 10 });
    e->repaintDesign ({ 600, 10, 30, 30 });
    EXPECT_TRUE (log.areas.empty());

    // At scale 2 a fractional rectangle becomes the smallest whole one around it, grown by 2.
    e->setSize (1200, 840);
    log.areas.clear();
    // At 1200 x 840 the scale is 2 and the offset 40. Horizontally, 10.25 to 15.25 maps to 60.5 to
    // 70.5, whole pixels 60 to 71, width 11. Vertically, 20.5 to 25.5 maps to 41 to 51, height 10.
    // Grown by 2 this gives (58, 39, 15, 14).
    e->repaintDesign ({ 10.25f, 20.5f, 5.0f, 5.0f });
    ASSERT_EQ (log.areas.size(), 1u);
    EXPECT_EQ (log.areas[0], juce::Rectangle<int> (40 + 20 - 2, 41 - 2, 11 + 4, 10 + 4));
}
