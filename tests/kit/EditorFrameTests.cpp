/*
 * Tests for the kit's editor frame, driven through a small recording editor built on a code-made
 * art set. Each test builds a processor, fills the art set with panel, logo and manifests, and
 * sets a size. It then checks the geometry the frame works out, the pixels `paint` leaves in an
 * offscreen image, or what the editor was told. The geometry covers the letterboxed 560 x 420
 * design area, the UI scale, the badge and the content area. The frame is also checked for how it
 * picks an opening size from display areas and how editors share one art store.
 */
#include "KitTestSupport.h"

using namespace kittest;

namespace
{
    // The same colour `addFrameArt` fills its 1x panel with, so a pixel of this colour shows the
    // panel was drawn there.
    const juce::Colour panelColour (0xff336699);

    // Paints straight into an image of the editor's size, with no transform, so pixel coordinates
    // are editor coordinates. `displayScale` is what the context reports as its physical pixel
    // scale, which lets a test make the editor choose between 1x and 2x art.
    juce::Image paintEditor (TestEditor& editor, float displayScale = 1.0f)
    {
        juce::Image target (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        RecordingContext context (target, displayScale);
        juce::Graphics g (context);
        editor.paint (g);
        return target;
    }

    using R = juce::Rectangle<int>;
}

TEST (EditorFrame, GeometryFollowsTheEditorSize)
{
    // Expected values for the 560 x 420 design: the scale is the smaller of w / 560 and h / 420.
    // At 1000 x 1000 the scale is 1.7857, giving a 1000 x 750 design area centred at y 125. The 44
    // x 44 badge at 510, 370 then becomes 79 x 79 at 911, 786 (910.7 and 125 + 660.7, rounded). At
    // 700 x 420 the spare 140 px is split, so the area starts at x 70; at 701 the half pixel
    // rounds down to 70.
    struct Case { int w, h; R design; float scale; R badge; };
    const Case cases[] = {
        { 560, 420, { 0, 0, 560, 420 }, 1.0f, { 510, 370, 44, 44 } },
        { 700, 420, { 70, 0, 560, 420 }, 1.0f, { 580, 370, 44, 44 } },
        { 701, 420, { 70, 0, 560, 420 }, 1.0f, { 580, 370, 44, 44 } },
        { 559, 420, { 0, 1, 559, 419 }, 559.0f / 560.0f, { 509, 370, 44, 44 } },
        { 1000, 1000, { 0, 125, 1000, 750 }, 1000.0f / 560.0f, { 911, 786, 79, 79 } },
        { 840, 630, { 0, 0, 840, 630 }, 1.5f, { 765, 555, 66, 66 } },
        { 561, 421, { 0, 0, 561, 421 }, 561.0f / 560.0f, { 511, 371, 44, 44 } },
    };

    QuelmProcessor processor;
    TestArt art;
    addFrameArt (art);
    TestEditor editor (processor, art.source());

    // One editor is reused for every size, so each case also checks that a later resize fully
    // replaces the earlier geometry.
    for (const auto& c : cases)
    {
        editor.setSize (c.w, c.h);
        EXPECT_EQ (editor.getDesignArea(), c.design) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ (editor.getUiScale(), c.scale) << c.w << "x" << c.h;
        EXPECT_EQ (editor.logoBounds(), c.badge) << c.w << "x" << c.h;
        EXPECT_EQ (editor.getContentArea(), c.design) << c.w << "x" << c.h;

        // Resize settles the scale and the badge before the content is laid out.
        EXPECT_EQ (editor.contentSeen, c.design);
        EXPECT_FLOAT_EQ (editor.scaleSeen, c.scale);
        EXPECT_EQ (editor.logoSeen, c.badge);
    }
}

TEST (EditorFrame, DefaultsWithoutPanelArtOrLayout)
{
    QuelmProcessor processor;

    // The default layout differs with panel art: without a panel the content starts lower (y 42,
    // height 366) to leave room for the vector header. A layout in art_json replaces the content
    // area only when well formed. The three-number content and string logo case falls back to the
    // defaults. The badge bounds expected here do not change with any of these manifests.
    struct Case { bool panel, logo; std::string artJson; R content; bool badgeShown; R badge; };
    const Case cases[] = {
        { false, true, "{}", { 12, 42, 536, 366 }, true, { 524, 3, 24, 24 } },
        { false, false, "{}", { 12, 42, 536, 366 }, false, { 524, 3, 24, 24 } },
        { true, true, "{}", { 12, 30, 536, 378 }, true, { 524, 3, 24, 24 } },
        { false, true, R"({"layout":{"content":[5,6,7,8],"logo":[1,2,3,4]}})", { 5, 6, 7, 8 }, true, { 524, 3, 24, 24 } },
        { true, true, R"({"layout":{"content":[5,6,7],"logo":"x"}})", { 12, 30, 536, 378 }, true, { 524, 3, 24, 24 } },
    };

    for (const auto& c : cases)
    {
        TestArt art;
        addFrameArt (art, c.panel, c.logo, c.artJson);
        TestEditor editor (processor, art.source());
        editor.setSize (560, 420);
        EXPECT_EQ (editor.getContentArea(), c.content) << c.artJson;
        EXPECT_EQ (editor.logoBounds(), c.badge) << c.artJson;
        ASSERT_NE (editor.badge(), nullptr);
        EXPECT_EQ (editor.badge()->isVisible(), c.badgeShown);
        if (c.badgeShown)
        {
            EXPECT_EQ (editor.badge()->getBounds(), c.badge);
        }
    }

    // An editor made without an art source has no badge to show and scales the vector default
    // content area: 12, 42, 536, 366 times 1.5 gives 18, 63, 804, 549.
    TestEditor bare (processor, 560, 420);
    bare.setSize (840, 630);
    EXPECT_FALSE (bare.badge()->isVisible());
    EXPECT_EQ (bare.getContentArea(), R (18, 63, 804, 549));
}

TEST (EditorFrame, VectorHeaderRuleStopsShortOfTheBadge)
{
    QuelmProcessor processor;

    // Without panel art the header rule is drawn in vector form along y 30, starting at the
    // content's left edge x 12.
    for (bool withLogo : { true, false })
    {
        TestArt art;
        addFrameArt (art, false, withLogo, "{}");
        TestEditor editor (processor, art.source());
        editor.setSize (560, 420);
        const auto image = paintEditor (editor);
        // Without a logo the rule runs to the content's right edge, 12 + 536 = 548; with one it
        // stops at 518, six pixels before the badge at x 524.
        const int ruleEnd = withLogo ? 518 : 548;

        EXPECT_EQ (image.getPixelAt (12, 30), qv::colours::outline);
        EXPECT_EQ (image.getPixelAt (ruleEnd - 1, 30), qv::colours::outline);
        EXPECT_EQ (image.getPixelAt (ruleEnd, 30), qv::colours::background);
        EXPECT_EQ (image.getPixelAt (11, 30), qv::colours::background);
        EXPECT_EQ (image.getPixelAt (300, 200), qv::colours::background);

        // Counts non-background pixels in the band above the rule to show that some title text was
        // drawn there, without pinning its exact shape.
        int titlePixels = 0;
        for (int x = 12; x < 100; ++x)
            for (int y = 0; y < 30; ++y)
                titlePixels += image.getPixelAt (x, y) != qv::colours::background ? 1 : 0;
        EXPECT_GT (titlePixels, 20);
    }
}

TEST (EditorFrame, PanelArtFillsTheLetterboxedCanvas)
{
    QuelmProcessor processor;
    TestArt art;
    addFrameArt (art);
    art.addPng ("panel2x_png", solidImage (1120, 840, juce::Colours::orange));
    // The lettering covers only the left half of the design, so x 80 (design x 10) is white and x
    // 500 (design x 430) still shows the panel.
    juce::Image lettering (juce::Image::ARGB, 560, 420, true);
    lettering.clear ({ 0, 0, 280, 420 }, juce::Colours::white);
    art.addPng ("lettering1x_png", lettering);

    TestEditor editor (processor, art.source());
    editor.setSize (700, 420);
    auto image = paintEditor (editor);
    // At 700 x 420 the canvas spans x 70 to 630; pixels left of 70 and from 630 on are margin,
    // which stays background when there is no backdrop art.
    EXPECT_EQ (image.getPixelAt (35, 200), qv::colours::background);
    EXPECT_EQ (image.getPixelAt (69, 200), qv::colours::background);
    EXPECT_EQ (image.getPixelAt (80, 200), juce::Colours::white);          // lettering over the panel
    EXPECT_EQ (image.getPixelAt (500, 200), panelColour);
    EXPECT_EQ (image.getPixelAt (629, 200), panelColour);
    EXPECT_EQ (image.getPixelAt (631, 200), qv::colours::background);

    // A display of two physical pixels per logical pixel chooses the 2x panel.
    image = paintEditor (editor, 2.0f);
    EXPECT_EQ (image.getPixelAt (500, 200), juce::Colours::orange);
}

TEST (EditorFrame, BackdropDarkensOnlyRealMargins)
{
    QuelmProcessor processor;
    TestArt art;
    addFrameArt (art);
    const juce::Colour tile (0xff80a060);
    art.addPng ("backdrop1x_png", solidImage (8, 8, tile));
    TestEditor editor (processor, art.source());

    // At 572 wide the margins are only 6 px each; the test expects the corner to show the backdrop
    // tile unchanged, so margins this narrow are not darkened.
    editor.setSize (572, 420);
    EXPECT_EQ (paintEditor (editor).getPixelAt (0, 0), tile);

    // At 840 x 420 the margins are 140 px wide; 0x4d is about 30 % black, so a darkened corner
    // keeps roughly 70 % of the tile's green, between the 65 % and 75 % bounds.
    editor.setSize (840, 420);
    const auto image = paintEditor (editor);
    const auto corner = image.getPixelAt (0, 0);
    EXPECT_LT (corner.getGreen(), tile.getGreen() * 0.75f);            // 0x4d black at full strength
    EXPECT_GT (corner.getGreen(), tile.getGreen() * 0.65f);
    EXPECT_EQ (image.getPixelAt (139, 210), tile);                     // inside the canvas's circle
    EXPECT_EQ (image.getPixelAt (420, 210), panelColour);

    // A second art set without backdrop art shows that wide margins fall back to the plain
    // background colour.
    TestArt plain;
    addFrameArt (plain);
    TestEditor noBackdrop (processor, plain.source());
    noBackdrop.setSize (840, 420);
    EXPECT_EQ (paintEditor (noBackdrop).getPixelAt (0, 0), qv::colours::background);
}

TEST (EditorFrame, OpeningSizeFromUsableAreas)
{
    // Usable areas of the primary display and the one under the mouse, and the editor size they
    // give for the 560 x 420 design, worked out by hand.
    struct Case { const char* what; R primary, mouse; int w, h; };
    // The rule these cases pin: the scale is capped at 1.5 and never drops below 1. Within that
    // range it is limited to 70 % of the usable height and 90 % of the usable width, and the
    // smaller result over the non-empty areas is taken. For 1366 x 738, 0.7 * 738 = 516.6, a scale
    // of 1.23 giving 689 x 517. An empty area is ignored, and with both empty the cap of 840 x 630
    // applies.
    const Case cases[] = {
        { "no usable area: the largest opening", {}, {}, 840, 630 },
        { "1920 x 1080: capped at 1.5 times", { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1080 }, 840, 630 },
        { "1280 x 800: 70 % of the height, 560, is 4/3 of 420", { 0, 0, 1280, 800 }, { 0, 0, 1280, 800 }, 747, 560 },
        { "1024 x 600: 70 % of the height is the design height", { 0, 0, 1024, 600 }, { 0, 0, 1024, 600 }, 560, 420 },
        { "800 x 1200: 90 % of the width, 720, is 9/7 of 560", { 0, 0, 800, 1200 }, { 0, 0, 800, 1200 }, 720, 540 },
        { "640 x 480: never below the design size", { 0, 0, 640, 480 }, { 0, 0, 640, 480 }, 560, 420 },
        { "primary only", { 0, 0, 1366, 738 }, {}, 689, 517 },
        { "mouse's only", {}, { 0, 0, 1366, 738 }, 689, 517 },
        { "an area of no height does not count", { 0, 0, 1920, 0 }, { 0, 0, 1366, 738 }, 689, 517 },
        { "the second display's position does not matter", { 0, 0, 1920, 1050 }, { 1920, 0, 1280, 720 }, 672, 504 },
        // Alone, 800 x 1200 gives 720 x 540 and 1920 x 700 gives 653 x 490.
        { "narrow primary, short mouse's: the short one's", { 0, 0, 800, 1200 }, { 0, 0, 1920, 700 }, 653, 490 },
        // Alone, 1920 x 760 gives 709 x 532 and 720 x 1280 gives 648 x 486.
        { "short primary, narrow mouse's: the narrow one's", { 0, 0, 1920, 760 }, { 1920, 0, 720, 1280 }, 648, 486 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The width and height are rounded from the same float scale, so the expected pairs keep
        // the 4:3 design ratio only up to rounding.
        const float k = qv::EditorBase::openingScale (560, 420, c.primary, c.mouse);
        EXPECT_EQ (juce::roundToInt (k * 560.0f), c.w);
        EXPECT_EQ (juce::roundToInt (420.0f * k), c.h);
    }

    // A design width or height of zero or less makes `openingScale` return 1 whatever the areas
    // are, including the overload without areas.
    EXPECT_EQ (qv::EditorBase::openingScale (0, 420, { 0, 0, 1920, 1050 }, {}), 1.0f);
    EXPECT_EQ (qv::EditorBase::openingScale (560, -1, {}, {}), 1.0f);
    EXPECT_EQ (qv::EditorBase::openingScale (0, 420), 1.0f);
}

TEST (EditorFrame, DefaultSizeIsResizableFromTheDesignSize)
{
    QuelmProcessor processor;
    TestArt art;
    addFrameArt (art);
    TestEditor editor (processor, art.source());
    // Constructing the editor gives it no size and runs no layout; `setDefaultSize` is the call
    // that sizes it and lays out content.
    EXPECT_EQ (editor.layouts, 0);   // no size until the derived editor asks for one

    editor.setDefaultSize();
    expectOpeningSize (editor);
    EXPECT_TRUE (editor.isResizable());
    ASSERT_NE (editor.getConstrainer(), nullptr);
    EXPECT_EQ (editor.getConstrainer()->getMinimumWidth(), 560);
    EXPECT_EQ (editor.getConstrainer()->getMinimumHeight(), 420);
    EXPECT_EQ (editor.getConstrainer()->getMaximumWidth(), 6000);
    EXPECT_EQ (editor.getConstrainer()->getMaximumHeight(), 6000);
    // Resizing is bounded by the design size below and 6000 px above; a fixed aspect ratio of zero
    // means the user may stretch either axis, and the frame letterboxes instead.
    EXPECT_EQ (editor.getConstrainer()->getFixedAspectRatio(), 0.0);
    EXPECT_GE (editor.layouts, 1);
}

// A non-positive design dimension is replaced by the editor's own size: with width 0 the design
// area fills the editor at scale 1. With height 0 only the width counts, 700 / 560 = 1.25.
TEST (EditorFrame, DesignSizeThatIsNotPositive)
{
    QuelmProcessor processor;
    TestArt art;

    TestEditor noWidth (processor, art.source(), 0, 420);
    noWidth.setSize (700, 500);
    EXPECT_EQ (noWidth.getDesignArea(), R (0, 0, 700, 500));
    EXPECT_EQ (noWidth.getUiScale(), 1.0f);

    TestEditor noHeight (processor, art.source(), 560, 0);
    noHeight.setSize (700, 500);
    EXPECT_EQ (noHeight.getDesignArea(), R (0, 0, 700, 500));
    EXPECT_FLOAT_EQ (noHeight.getUiScale(), 1.25f);
}

// Editors made from the same art source share one store while any of them lives, so lookups are
// counted to show the manifests and files are read only once per store.
TEST (EditorFrame, EditorsShareOneStoreUntilTheLastCloses)
{
    QuelmProcessor processor;
    TestArt art;
    addFrameArt (art);

    auto first = std::make_unique<TestEditor> (processor, art.source());
    const int lookupsForOne = art.lookups;
    EXPECT_GT (lookupsForOne, 0);
    first->setSize (560, 420);
    paintEditor (*first);
    ASSERT_NE (first->getSkin().panel, nullptr);
    EXPECT_TRUE (first->getSkin().panel->variants[0].decoded.isValid());

    auto second = std::make_unique<TestEditor> (processor, art.source());
    EXPECT_EQ (art.lookups, lookupsForOne);                              // nothing fetched or parsed again
    EXPECT_EQ (second->getSkin().store, first->getSkin().store);
    EXPECT_EQ (second->getSkin().panel, first->getSkin().panel);         // already decoded picture

    // Closing the first editor must not free art the second still uses; painting after the reset
    // still shows the panel.
    first.reset();
    second->setSize (560, 420);
    EXPECT_EQ (paintEditor (*second).getPixelAt (100, 100), panelColour);
    second.reset();

    // Once the last editor is gone the store is dropped, so a new editor repeats every lookup and
    // its panel starts undecoded until painted.
    TestEditor third (processor, art.source());
    EXPECT_EQ (art.lookups, 2 * lookupsForOne);                          // a new cache builds afresh
    EXPECT_FALSE (third.getSkin().panel->variants[0].decoded.isValid());
}

TEST (EditorFrame, ReleasingArtDropsDecodedImagesAndTellsTheEditor)
{
    QuelmProcessor processor;
    TestArt art;
    addFrameArt (art);
    TestEditor editor (processor, art.source());
    editor.setSize (560, 420);
    paintEditor (editor);
    const auto* panel = editor.getSkin().panel;
    ASSERT_TRUE (panel->variants[0].decoded.isValid());

    // Releasing drops decoded pixels but keeps the picture entry, so the same `panel` pointer
    // stays usable. The editor is notified once through `artReleased`, and the next paint decodes
    // again.
    editor.releaseArtMemory();
    EXPECT_FALSE (panel->variants[0].decoded.isValid());
    EXPECT_EQ (editor.releases, 1);

    EXPECT_EQ (paintEditor (editor).getPixelAt (100, 100), panelColour);
    EXPECT_TRUE (panel->variants[0].decoded.isValid());
}

TEST (EditorFrame, FrameSetup)
{
    QuelmProcessor processor;
    TestArt art;
    addFrameArt (art);
    TestEditor editor (processor, art.source());

    EXPECT_TRUE (editor.isOpaque());
    auto* look = dynamic_cast<qv::LookAndFeel*> (&editor.getLookAndFeel());
    ASSERT_NE (look, nullptr);
    EXPECT_EQ (look->skin, &editor.getSkin());

    auto* badge = editor.badge();
    ASSERT_NE (badge, nullptr);
    // The badge is hidden until the first resize places it, since no size has been set yet.
    EXPECT_FALSE (badge->isVisible());
    EXPECT_EQ (badge->getName(), "Marrowby");
    EXPECT_EQ (badge->getTitle(), "Marrowby");
    EXPECT_EQ (badge->skin, &editor.getSkin());

    // A single timer callback is expected to stop the frame's own timer, so a running timer is not
    // left after it fires.
    editor.startTimer (1000);
    editor.timerCallback();
    EXPECT_FALSE (editor.isTimerRunning());
}
