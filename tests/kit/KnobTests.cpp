/*
 * Checks the rotary look-and-feel, the Knob component, its value window and the dev readout,
 * mostly by painting into a recording context and reading back what was drawn instead of comparing
 * pixels. drawKnob calls LookAndFeel::drawRotarySlider straight into a Drawn target, whose
 * RecordingContext keeps filled paths by colour, images with their target rectangles, and plain
 * rectangles, so the drawing tests count and measure those. Art comes from ArtSkin built on
 * TestArt entries such as knob1x_png and common_json, whose JSON sets frame counts and knob
 * travel. Knob tests bind each knob to the level parameter of a TreeProcessor and switch modes
 * with setSkin.
 */
#include "support/Deadline.h"
#include "KitTestSupport.h"
#include "QVArt.h"

#include <functional>

using namespace kittest;

namespace
{
    // A full turn in radians as a float. The geometry test uses it as the end of the travel so
    // that a position is directly a fraction of a turn, and the travel tests use it to check
    // normalised angles.
    constexpr float twoPi = 6.2831855f;

    // Registers a 50 by 49 orange knob picture, so a fitted square draws it 49/50 as tall as wide,
    // plus the manifest text. The default "{}" sets no frame count and no travel.
    void knobArt (TestArt& art, const std::string& commonJson = "{}")
    {
        art.addPng ("knob1x_png", solidImage (50, 49, juce::Colours::orange));
        art.addText ("common_json", commonJson);
    }

    // One distinct colour per frame, so the first pixel of a drawn strip tells which frame was
    // chosen. Five colours mean at most five frames can be told apart.
    const std::vector<juce::Colour> cellColours { juce::Colours::red, juce::Colours::lime, juce::Colours::blue,
                                                  juce::Colours::yellow, juce::Colours::cyan };

    struct Drawn
    {
        // A cleared ARGB image of the given size, wrapped by the recording context so the tests
        // can read back what was drawn; the default is 120 by 120.
        explicit Drawn (int w = 120, int h = 120) : target (juce::Image::ARGB, w, h, true), context (target) {}

        juce::Image target;
        RecordingContext context;
    };

    // Paints one rotary slider into d's context over area. position is the 0 to 1 proportion and
    // start and end are the travel in radians; slider supplies its enabled state and its qvKnobArt
    // property.
    void drawKnob (Drawn& d, qv::LookAndFeel& lf, juce::Slider& slider, juce::Rectangle<int> area,
                   float position, float start, float end)
    {
        juce::Graphics g (d.context);
        lf.drawRotarySlider (g, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                             position, start, end, slider);
    }

    // True if any recorded rectangle was filled in the background colour at 0.55 alpha over
    // exactly where. Both colour and bounds must match, so a wash that is off by a pixel fails.
    bool washed (const RecordingContext& c, juce::Rectangle<float> where)
    {
        for (auto& r : c.rects)
            if (r.colour == qv::colours::background.withAlpha (0.55f) && r.bounds == where)
                return true;
        return false;
    }
}

//==============================================================================
TEST (RotaryKnob, VectorGeometryOfTheWorkedAreas)
{
    // cx and cy are the centre of the area, k the body radius and p the pointer width that the
    // look-and-feel must produce for that area.
    struct Case { juce::Rectangle<int> area; float cx, cy, k, p; };
    const Case cases[] = {
        { { 0, 0, 100, 100 }, 50.0f, 50.0f, 32.296f, 3.8755f },
        { { 10, 20, 60, 40 }, 40.0f, 40.0f, 8.3f, 3.0f },   // thin enough for both minimum widths
    };

    qv::LookAndFeel lf;
    juce::Slider slider;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.area.toString().toStdString());

        // Start at 12 o'clock: position 0 points up, a quarter of a full turn points right.
        Drawn up;
        drawKnob (up, lf, slider, c.area, 0.0f, 0.0f, twoPi);
        Drawn right;
        drawKnob (right, lf, slider, c.area, 0.25f, 0.0f, twoPi);

        ASSERT_EQ (up.context.pathsIn (qv::colours::panel).size(), 1u);
        // The body is a single panel-coloured disc of radius k around the centre.
        expectRect (up.context.pathsIn (qv::colours::panel)[0].bounds, { c.cx - c.k, c.cy - c.k, 2 * c.k, 2 * c.k });

        // The track ring sits 6 inside each edge. For 100 by 100, r = min(88, 88) / 2 = 44. For 60
        // by 40 at (10, 20), r = min(48, 28) / 2 = 14, centred on (40, 40).
        const float r = juce::jmin (c.area.getWidth() - 12, c.area.getHeight() - 12) * 0.5f;
        ASSERT_EQ (up.context.pathsIn (qv::colours::accentSoft).size(), 1u);
        expectRect (up.context.pathsIn (qv::colours::accentSoft)[0].bounds, { c.cx - r, c.cy - r, 2 * r, 2 * r }, 0.05f);
        EXPECT_TRUE (up.context.pathsIn (qv::colours::accent).empty());   // no value arc at position 0
        // A quarter turn has a value to show, so exactly one accent arc appears.
        EXPECT_EQ (right.context.pathsIn (qv::colours::accent).size(), 1u);

        // Body outline, 1.5 thick, in the outline colour.
        ASSERT_EQ (up.context.pathsIn (qv::colours::outline).size(), 1u);
        // A stroke 1.5 wide reaches 0.75 past the disc on every side, which widens the expected
        // bounds by that much.
        expectRect (up.context.pathsIn (qv::colours::outline)[0].bounds,
                    { c.cx - c.k - 0.75f, c.cy - c.k - 0.75f, 2 * c.k + 1.5f, 2 * c.k + 1.5f }, 0.05f);

        // The pointer starts 4 inside the rim and runs inwards for 0.45 k. With k = 32.296, top =
        // -28.296 and length is about 14.53, so the pointer spans y from 21.70 to 36.24.
        const float top = 4.0f - c.k, length = 0.45f * c.k;
        ASSERT_EQ (up.context.pathsIn (qv::colours::text).size(), 1u);
        expectRect (up.context.pathsIn (qv::colours::text)[0].bounds, { c.cx - c.p / 2, c.cy + top, c.p, length });
        ASSERT_EQ (right.context.pathsIn (qv::colours::text).size(), 1u);
        // Turned a quarter right, the same bar lies flat. x runs from cx - top - length to cx -
        // top, which is 63.76 to 78.30 in the first case.
        expectRect (right.context.pathsIn (qv::colours::text)[0].bounds,
                    { c.cx - top - length, c.cy - c.p / 2, length, c.p });
    }
}

TEST (RotaryKnob, ValueArcCoversTheTrackAtTheEndAndDisabledKnobsGreyOut)
{
    qv::LookAndFeel lf;
    juce::Slider slider;

    Drawn full;
    // At position 1 the arc sweeps the whole -2.5 to 2.5 travel, so its bounds equal the track's
    // bounds.
    drawKnob (full, lf, slider, { 0, 0, 100, 100 }, 1.0f, -2.5f, 2.5f);
    ASSERT_EQ (full.context.pathsIn (qv::colours::accent).size(), 1u);
    ASSERT_EQ (full.context.pathsIn (qv::colours::accentSoft).size(), 1u);
    expectRect (full.context.pathsIn (qv::colours::accent)[0].bounds,
                full.context.pathsIn (qv::colours::accentSoft)[0].bounds);

    // When disabled, no accent colours are drawn, the track joins the body in the outline colour,
    // and the pointer is drawn in textDim.
    slider.setEnabled (false);
    Drawn off;
    drawKnob (off, lf, slider, { 0, 0, 100, 100 }, 0.5f, -2.5f, 2.5f);
    EXPECT_TRUE (off.context.pathsIn (qv::colours::accentSoft).empty());
    EXPECT_TRUE (off.context.pathsIn (qv::colours::accent).empty());
    EXPECT_EQ (off.context.pathsIn (qv::colours::outline).size(), 2u);   // track and body outline
    EXPECT_EQ (off.context.pathsIn (qv::colours::textDim).size(), 1u);
    EXPECT_TRUE (off.context.rects.empty());   // no wash over a vector knob
}

TEST (RotaryKnob, FrameStripPicksTheNearestFrameWithTiesToEven)
{
    // Going by the cases, the frame is position × (frames − 1) rounded to the nearest, ties to
    // even. Three frames at 0.25 give 0.5 → 0 and at 0.75 give 1.5 → 2. Five frames at 0.375 give
    // 1.5 → 2. Two frames at 0.51 give 0.51 → 1.
    struct Case { int frames; float position; int frame; };
    const Case cases[] = {
        { 3, 0.25f, 0 }, { 3, 0.5f, 1 }, { 3, 0.75f, 2 }, { 2, 0.5f, 0 },
        { 5, 0.125f, 0 }, { 5, 0.375f, 2 }, { 5, 0.0f, 0 }, { 5, 1.0f, 4 }, { 2, 0.51f, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.frames << " frames at " << c.position);
        // Takes the first c.frames colours, one per cell of the strip.
        const std::vector<juce::Colour> cells (cellColours.begin(), cellColours.begin() + c.frames);
        ArtSkin art ([&] (TestArt& a) {
            a.addPng ("knob1x_png", stripImage (10, 10, cells));
            // The frame count reaches the skin through common_json under frames.knob.
            a.addText ("common_json", R"({"frames":{"knob":)" + std::to_string (c.frames) + "}}");
        });

        qv::LookAndFeel lf;
        lf.skin = &art.skin;
        juce::Slider slider;

        // Wider than tall: the strip is stretched over the whole reduced area.
        Drawn d (200, 100);
        drawKnob (d, lf, slider, { 10, 20, 160, 60 }, c.position, -2.5f, 2.5f);

        ASSERT_EQ (d.context.images.size(), 1u);
        // The recorded image is the chosen cell alone, so its top-left pixel has that cell's
        // colour.
        EXPECT_EQ (d.context.images[0].image.getPixelAt (0, 0), cells[(size_t) c.frame]);
        // The area {10, 20, 160, 60} shrinks by 6 on each side to (16, 26, 148, 48), and a strip
        // frame fills that area without being squared.
        expectRect (d.context.images[0].target, { 16, 26, 148, 48 });
        // With art, none of the vector paths are drawn.
        EXPECT_TRUE (d.context.paths.empty());
    }
}

TEST (RotaryKnob, OneFrameOrNoneTurnsTheSinglePictureInACentredSquare)
{
    // A missing, one, zero or negative frame count all lead to the same single turning picture.
    for (const std::string json : { "{}", R"({"frames":{"knob":1}})", R"({"frames":{"knob":0}})", R"({"frames":{"knob":-2}})" })
    {
        SCOPED_TRACE (json);
        ArtSkin art ([&] (TestArt& a) { knobArt (a, json); });
        qv::LookAndFeel lf;
        lf.skin = &art.skin;
        juce::Slider slider;

        // At angle 0 the picture is drawn as stored, its width filling the square (26, 26, 28, 28).
        Drawn d;
        drawKnob (d, lf, slider, { 10, 20, 60, 40 }, 0.0f, 0.0f, 3.0f);
        ASSERT_EQ (d.context.images.size(), 1u);
        // The area shrinks by 6 to (16, 26, 48, 28). The 28 square is centred at x = 16 + (48 -
        // 28) / 2 = 26, and the 50 by 49 picture fits as 28 by 27.44, centred vertically in it.
        expectRect (d.context.images[0].target, { 26, 26 + (28 - 27.44f) / 2, 28, 27.44f });

        // Half-way through a half turn is a quarter turn: the picture lies on its side.
        Drawn turned;
        drawKnob (turned, lf, slider, { 10, 20, 60, 40 }, 0.5f, 0.0f, juce::MathConstants<float>::pi);
        ASSERT_EQ (turned.context.images.size(), 1u);
        // Turned a quarter, the picture's box swaps width and height, so the 0.56 of slack moves
        // to x.
        expectRect (turned.context.images[0].target, { 26 + (28 - 27.44f) / 2, 26, 27.44f, 28 });
        EXPECT_TRUE (d.context.paths.empty());
    }
}

TEST (RotaryKnob, DisabledArtIsWashedOverExactlyTheDrawnRectangle)
{
    ArtSkin single ([] (TestArt& a) { knobArt (a); });
    ArtSkin strip ([] (TestArt& a) {
        a.addPng ("knob1x_png", stripImage (10, 10, { juce::Colours::red, juce::Colours::lime }));
        a.addText ("common_json", R"({"frames":{"knob":2}})");
    });

    struct Case { const qv::Skin* skin; juce::Rectangle<float> drawn; };
    // The single picture is washed over its whole 28 square, not over the 27.44-high picture. The
    // two-frame strip is washed over the whole reduced area (16, 26, 48, 28).
    const Case cases[] = { { &single.skin, { 26, 26, 28, 28 } }, { &strip.skin, { 16, 26, 48, 28 } } };

    for (const auto& c : cases)
    {
        qv::LookAndFeel lf;
        lf.skin = c.skin;
        juce::Slider slider;

        Drawn enabled;
        drawKnob (enabled, lf, slider, { 10, 20, 60, 40 }, 0.3f, 0.0f, 3.0f);
        // An enabled knob draws no rectangles, so the one rectangle after disabling must be the
        // wash.
        EXPECT_TRUE (enabled.context.rects.empty());

        slider.setEnabled (false);
        Drawn disabled;
        drawKnob (disabled, lf, slider, { 10, 20, 60, 40 }, 0.3f, 0.0f, 3.0f);
        ASSERT_EQ (disabled.context.rects.size(), 1u);
        EXPECT_TRUE (washed (disabled.context, c.drawn)) << disabled.context.rects[0].bounds.toString();
    }
}

TEST (RotaryKnob, FallsBackToTheVectorKnob)
{
    ArtSkin withKnob ([] (TestArt& a) { knobArt (a); });
    ArtSkin broken ([] (TestArt& a) {
        // A block that does not decode as an image. sizeof minus one leaves out the string's
        // terminating zero.
        static const char png[] = "\x89PNG\r\n\x1a\nbroken";
        a.add ("knob1x_png", juce::MemoryBlock (png, sizeof (png) - 1));
        a.addText ("common_json", "{}");
    });

    // A void artName leaves the slider without any qvKnobArt property.
    struct Case { const char* what; const qv::Skin* skin; juce::var artName; };
    const Case cases[] = {
        { "no skin", nullptr, {} },
        { "art name that does not exist", &withKnob.skin, "dial" },
        { "art that does not decode", &broken.skin, {} },
        { "skin without a store", &withKnob.skin, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A copy of the working skin with its store cleared, used only by the storeless case.
        qv::Skin storeless = withKnob.skin;
        storeless.store = nullptr;

        qv::LookAndFeel lf;
        lf.skin = std::string (c.what) == "skin without a store" ? &storeless : c.skin;
        juce::Slider slider;
        // Disabled, so if art were wrongly used, its wash would show up as a rectangle.
        slider.setEnabled (false);
        if (! c.artName.isVoid())
            slider.getProperties().set ("qvKnobArt", c.artName);

        Drawn d;
        drawKnob (d, lf, slider, { 0, 0, 100, 100 }, 0.5f, -2.5f, 2.5f);
        // Every failure ends in the vector knob: no image, its one panel disc and no wash.
        EXPECT_TRUE (d.context.images.empty());
        EXPECT_EQ (d.context.pathsIn (qv::colours::panel).size(), 1u);
        EXPECT_TRUE (d.context.rects.empty());
    }
}

TEST (RotaryKnob, ProductArtShowsTheTurnedKnobPicture)
{
    // Uses the product's embedded resources rather than TestArt, so the real knob picture must
    // measure 50 by 49.
    const qv::ArtSource source { QVArt::namedResourceList, QVArt::namedResourceListSize, QVArt::getNamedResource };
    const qv::ArtStore store (source);
    const auto skin = store.makeSkin();
    ASSERT_NE (skin.knob, nullptr);
    EXPECT_EQ (skin.knob->designSize(), juce::Point<int> (50, 49));

    qv::LookAndFeel lf;
    lf.skin = &skin;
    juce::Slider slider;

    Drawn d;
    drawKnob (d, lf, slider, { 0, 0, 100, 100 }, 0.0f, 0.0f, 3.0f);
    ASSERT_EQ (d.context.images.size(), 1u);
    // A 100 square reduces to (6, 6, 88, 88). The picture is 88 wide and 88 × 49 / 50 = 86.24
    // tall, centred with 0.88 above it.
    expectRect (d.context.images[0].target, { 6, 6 + (88 - 88 * 49 / 50.0f) / 2, 88, 88 * 49 / 50.0f }, 0.05f);
    EXPECT_TRUE (d.context.paths.empty());
}

//==============================================================================
TEST (Knob, StartsInPlainModeBoundToItsParameter)
{
    TreeProcessor processor;
    qv::Knob knob (processor.tree, "level", "Level");
    // 118 high: 18 for the name label above a 100 square dial.
    knob.setBounds (0, 0, 100, 118);

    EXPECT_FALSE (knob.artMode());
    EXPECT_EQ (knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (knob.slider.isTextBoxEditable());
    EXPECT_EQ (knob.slider.getTextBoxWidth(), 72);
    EXPECT_EQ (knob.slider.getTextBoxHeight(), 18);
    EXPECT_EQ (knob.slider.getTitle(), "Level");
    EXPECT_EQ (knob.slider.getDescription(), "Level");
    EXPECT_EQ (knob.getNameLabel().getText(), "Level");
    EXPECT_TRUE (knob.getNameLabel().isVisible());
    EXPECT_FALSE (clicksTaken (knob.getNameLabel()).first);
    EXPECT_EQ (knob.getValueWindow().getTitle(), "Level");
    EXPECT_FALSE (knob.getValueWindow().isVisible());
    EXPECT_FALSE (knob.slider.getProperties().contains ("qvKnobArt"));

    // The slider takes the level parameter's range and default; a double-click also returns it to
    // 40.
    EXPECT_DOUBLE_EQ (knob.slider.getMaximum(), 100.0);
    EXPECT_DOUBLE_EQ (knob.slider.getValue(), 40.0);
    EXPECT_DOUBLE_EQ (knob.slider.getDoubleClickReturnValue(), 40.0);

    // The value window cannot be had without art, whatever is asked.
    knob.setValueWindowEnabled (true);
    EXPECT_FALSE (knob.isValueWindowOn());
    // mouseEnter is called directly, with no window, since only the knob's own handling is under
    // test.
    knob.mouseEnter (mouseEventFor (knob));
    EXPECT_FALSE (knob.getValueWindow().isVisible());

    // The slider drives the parameter and the host drives the slider.
    knob.slider.setValue (70.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.tree.getRawParameterValue ("level")->load(), 70.0f);
    // hostSet changes the parameter from outside, and the slider follows at once.
    processor.hostSet ("level", 12.5f);
    EXPECT_DOUBLE_EQ (knob.slider.getValue(), 12.5);
}

TEST (Knob, UnknownParameterLeavesTheSliderItsOwnRange)
{
    TreeProcessor processor;
    qv::Knob knob (processor.tree, "nothing", "Nothing");
    // With no such parameter nothing sets the range, so the slider keeps juce::Slider's defaults
    // of 0 to 10, at 0.
    EXPECT_DOUBLE_EQ (knob.slider.getMaximum(), 10.0);
    EXPECT_DOUBLE_EQ (knob.slider.getValue(), 0.0);
}

TEST (Knob, ReleasesItsParameterWhenDestroyed)
{
    TreeProcessor processor;
    {
        qv::Knob knob (processor.tree, "level", "Level");
        knob.slider.setValue (55.0, juce::sendNotificationSync);
    }
    processor.hostSet ("level", 20.0f);   // would reach a destroyed slider if still bound
    EXPECT_FLOAT_EQ (processor.tree.getRawParameterValue ("level")->load(), 20.0f);
}

TEST (Knob, LaysOutLabelDialAndValueWindow)
{
    // label, slider and window are the expected child bounds; label is checked only when the name
    // is shown.
    struct Case { juce::Rectangle<int> size; bool name; juce::Rectangle<int> label, slider, window; };
    // Going by the cases, the label takes the top min(18, height) and the dial the rest. The value
    // window is 0.62 of the dial's width and 0.24 of its height, centred across and placed 0.6
    // down, so a 100-wide dial at y 18 gives (19, 78, 62, 24).
    const Case cases[] = {
        { { 0, 0, 100, 118 }, true,  { 0, 0, 100, 18 }, { 0, 18, 100, 100 }, { 19, 78, 62, 24 } },
        { { 0, 0, 100, 100 }, false, {},                { 0, 0, 100, 100 },  { 19, 60, 62, 24 } },
        { { 0, 0, 100, 18 },  true,  { 0, 0, 100, 18 }, { 0, 18, 100, 0 },   { 19, 18, 62, 0 } },
        { { 0, 0, 80, 12 },   true,  { 0, 0, 80, 12 },  { 0, 12, 80, 0 },    { 15, 12, 50, 0 } },
        // 0.62 x 75 = 46.5 goes to the even 46; x = 14.25 and y = 63 exactly.
        { { 0, 0, 75, 93 },   true,  { 0, 0, 75, 18 },  { 0, 18, 75, 75 },   { 14, 63, 46, 18 } },
    };

    TreeProcessor processor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size.toString().toStdString());
        // A fresh knob for each case, all sharing the one processor.
        qv::Knob knob (processor.tree, "level", "Level");
        knob.setNameVisible (c.name);
        knob.setBounds (c.size);

        if (c.name)
        {
            EXPECT_EQ (knob.getNameLabel().getBounds(), c.label);
        }
        EXPECT_EQ (knob.slider.getBounds(), c.slider);
        EXPECT_EQ (knob.getValueWindow().getBounds(), c.window);
    }
}

TEST (Knob, ArtModeFollowsTheSkin)
{
    ArtSkin knobOnly ([] (TestArt& a) { knobArt (a); });
    ArtSkin withPanel ([] (TestArt& a) { knobArt (a); a.addPng ("panel1x_png", solidImage (4, 4, juce::Colours::black)); });
    ArtSkin dialOnly ([] (TestArt& a) { a.addPng ("dial1x_png", solidImage (8, 8, juce::Colours::red)); });

    struct Case { const char* what; const qv::Skin* skin; const char* artName; bool art, label; };
    const Case cases[] = {
        { "knob art, no panel", &knobOnly.skin, "knob", true, true },
        { "knob art and panel", &withPanel.skin, "knob", true, false },
        { "other art name", &dialOnly.skin, "dial", true, true },
        { "art name missing", &knobOnly.skin, "dial", false, true },
        { "no skin", nullptr, "knob", false, true },
    };

    TreeProcessor processor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        qv::Knob knob (processor.tree, "level", "Level");
        knob.setBounds (0, 0, 100, 118);
        knob.setNameVisible (! c.label);   // overruled by setSkin
        knob.setSkin (c.skin, c.artName);

        // A panel in the skin hides the name label and the dial takes the full 118. Without a
        // panel the label stays and the dial keeps (0, 18, 100, 100).
        EXPECT_EQ (knob.artMode(), c.art);
        // qvKnobArt takes the given name even when that art is missing or there is no skin.
        EXPECT_EQ (knob.slider.getProperties()["qvKnobArt"].toString(), juce::String (c.artName));
        EXPECT_EQ (knob.getNameLabel().isVisible(), c.label);
        // Art mode drops the text box and turns the value window on.
        EXPECT_EQ (knob.slider.getTextBoxPosition(), c.art ? juce::Slider::NoTextBox : juce::Slider::TextBoxBelow);
        EXPECT_EQ (knob.isValueWindowOn(), c.art);
        EXPECT_EQ (knob.slider.getBounds(), c.label ? juce::Rectangle<int> (0, 18, 100, 100) : juce::Rectangle<int> (0, 0, 100, 118));

        // Back to plain mode: text box, label and no value window.
        knob.setSkin (nullptr, "knob");
        EXPECT_FALSE (knob.artMode());
        EXPECT_TRUE (knob.getNameLabel().isVisible());
        EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        // Plain mode brings back the 72 wide text box.
        EXPECT_EQ (knob.slider.getTextBoxWidth(), 72);
        EXPECT_FALSE (knob.isValueWindowOn());
    }
}

TEST (Knob, TravelComesFromTheManifest)
{
    struct Case { const char* json; float start, end; bool stopAtEnd; };
    // The slider's own travel before setSkin; cases that keep it expect these numbers back.
    const float origStart = 1.0f, origEnd = 5.0f;
    // The start is brought into [0, 2π) and the end moves by the same turns. -150° becomes 210°
    // (3.6652) with the end at 510° (8.9012), and -400° gains two turns. Equal or reversed angles
    // leave the travel, and stopAtEnd false, untouched. A missing end or a non-finite angle gives
    // the old angles with stopAtEnd true.
    const Case cases[] = {
        { R"({"knob":{"startDegrees":-150,"endDegrees":150}})", 3.6651917f, 8.9011793f, true },
        { R"({"knob":{"startDegrees":30,"endDegrees":120}})", 0.5235988f, 2.0943952f, true },
        { R"({"knob":{"startDegrees":-400,"endDegrees":-380}})", -400 * 0.017453292f + 2 * twoPi, -380 * 0.017453292f + 2 * twoPi, true },
        { R"({"knob":{"startDegrees":40,"endDegrees":40}})", origStart, origEnd, false },
        { R"({"knob":{"startDegrees":90,"endDegrees":10}})", origStart, origEnd, false },
        { R"({"knob":{"startDegrees":90}})", origStart, origEnd, true },
        // Not finite as a float: the fallback travel, as for a missing key.
        { R"({"knob":{"startDegrees":-1e300,"endDegrees":150}})", origStart, origEnd, true },
        { R"({"knob":{"startDegrees":-150,"endDegrees":1e300}})", origStart, origEnd, true },
        { "{}", origStart, origEnd, true },
    };

    TreeProcessor processor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        ArtSkin art ([&] (TestArt& a) { knobArt (a, c.json); });
        qv::Knob knob (processor.tree, "level", "Level");
        // stopAtEnd starts false so the cases show which inputs set it.
        knob.slider.setRotaryParameters (origStart, origEnd, false);
        knob.setSkin (&art.skin, "knob");

        const auto travel = knob.slider.getRotaryParameters();
        EXPECT_NEAR (travel.startAngleRadians, c.start, 1.0e-5f);
        EXPECT_NEAR (travel.endAngleRadians, c.end, 1.0e-5f);
        EXPECT_EQ (travel.stopAtEnd, c.stopAtEnd);

        // Plain mode leaves the travel that art mode set.
        knob.setSkin (nullptr, "knob");
        EXPECT_NEAR (knob.slider.getRotaryParameters().startAngleRadians, c.start, 1.0e-5f);
    }
}

TEST (Knob, FarNegativeStartAngleIsNormalisedInBoundedTime)
{
    // From about -1.3e8 rad on, adding one turn to a float changes nothing: a knob that adds
    // turns one at a time never returns from setSkin.
    const testsupport::Deadline deadline (std::chrono::seconds (10), "setting a skin with a far negative start angle");
    TreeProcessor processor;
    for (const char* json : { R"({"knob":{"startDegrees":-1e12,"endDegrees":-1e12}})",
                              R"({"knob":{"startDegrees":-1e12,"endDegrees":150}})",
                              R"({"knob":{"startDegrees":-30000,"endDegrees":-29990}})" })
    {
        SCOPED_TRACE (json);
        ArtSkin art ([&] (TestArt& a) { knobArt (a, json); });
        qv::Knob knob (processor.tree, "level", "Level");
        knob.slider.setRotaryParameters (1.0f, 5.0f, false);
        knob.setSkin (&art.skin, "knob");

        const auto travel = knob.slider.getRotaryParameters();
        // For each input, the start lands within one turn from 0 and the end does not fall behind
        // it.
        EXPECT_GE (travel.startAngleRadians, 0.0f);
        EXPECT_LT (travel.startAngleRadians, twoPi);
        EXPECT_GE (travel.endAngleRadians, travel.startAngleRadians);
    }

    // A few turns keep the angle's place in the turn: -30000 degrees is 240 degrees on from 0.
    ArtSkin art ([&] (TestArt& a) { knobArt (a, R"({"knob":{"startDegrees":-30000,"endDegrees":-29990}})"); });
    qv::Knob knob (processor.tree, "level", "Level");
    knob.setSkin (&art.skin, "knob");
    // -30000 + 84 × 360 = 240, and the 10 degree span puts the end at 250.
    EXPECT_NEAR (knob.slider.getRotaryParameters().startAngleRadians, 240.0f * 0.017453292f, 1e-3f);
    EXPECT_NEAR (knob.slider.getRotaryParameters().endAngleRadians, 250.0f * 0.017453292f, 1e-3f);
}

TEST (Knob, ValueWindowTextFollowsTheValueWhileOn)
{
    ArtSkin art ([] (TestArt& a) { knobArt (a); });
    TreeProcessor processor;
    qv::Knob knob (processor.tree, "level", "Level");
    knob.setBounds (0, 0, 100, 118);
    // Art mode switches the value window on for a knob that has not turned it off.
    knob.setSkin (&art.skin, "knob");
    ASSERT_TRUE (knob.isValueWindowOn());

    // Hidden, the text still follows: host changes, slider changes.
    processor.hostSet ("level", 62.5f);
    EXPECT_FALSE (knob.getValueWindow().isVisible());
    EXPECT_EQ (knob.getValueWindow().getText(), knob.slider.getTextFromValue (62.5));
    // The accessible description is the title, a colon and the value text.
    EXPECT_EQ (knob.getValueWindow().getDescription(), "Level: " + knob.slider.getTextFromValue (62.5));

    knob.slider.setValue (7.0, juce::sendNotificationSync);
    EXPECT_EQ (knob.getValueWindow().getText(), knob.slider.getTextFromValue (7.0));

    knob.mouseEnter (mouseEventFor (knob));
    EXPECT_TRUE (knob.getValueWindow().isVisible());

    // Disabling hides at once and stops the text; enabling does not show it again.
    knob.setValueWindowEnabled (false);
    EXPECT_FALSE (knob.getValueWindow().isVisible());
    knob.slider.setValue (90.0, juce::sendNotificationSync);
    // While the window is off, its text stays frozen at the value 7.
    EXPECT_EQ (knob.getValueWindow().getText(), knob.slider.getTextFromValue (7.0));

    knob.setValueWindowEnabled (true);
    EXPECT_FALSE (knob.getValueWindow().isVisible());
    knob.mouseEnter (mouseEventFor (knob));
    // After re-enabling, the next hover shows the window with the current value, 90.
    EXPECT_TRUE (knob.getValueWindow().isVisible());
    EXPECT_EQ (knob.getValueWindow().getText(), knob.slider.getTextFromValue (90.0));

    // A knob that does not want the window stays without one when it gets art.
    qv::Knob quiet (processor.tree, "level", "Level");
    quiet.setValueWindowEnabled (false);
    quiet.setSkin (&art.skin, "knob");
    EXPECT_TRUE (quiet.artMode());
    EXPECT_FALSE (quiet.isValueWindowOn());
}

//==============================================================================
TEST (ValueWindow, SetTextChangesOnlyWhatIsNew)
{
    qv::ValueWindow window ("Level");
    window.setBounds (0, 0, 60, 20);
    window.setVisible (true);
    // A live count of repaint requests, read after each call below.
    const int& repaints = countRepaints (window);

    const auto handler = window.createAccessibilityHandler();
    // Read-only static text, with no value or text interface for assistive tools.
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::staticText);
    EXPECT_EQ (handler->getValueInterface(), nullptr);
    EXPECT_EQ (handler->getTextInterface(), nullptr);
    EXPECT_EQ (handler->getTitle(), "Level");
    EXPECT_TRUE (clicksTaken (window).first);
    EXPECT_FALSE (clicksTaken (window).second);

    // Repeating the same text and description repaints only once.
    window.setText ("4.0", "4.0");
    window.setText ("4.0", "4.0");
    EXPECT_EQ (repaints, 1);
    EXPECT_EQ (window.getDescription(), "Level: 4.0");

    // A new description alone still repaints, even though the shown text is unchanged.
    window.setText ("4.0", "four");
    EXPECT_EQ (repaints, 2);
    EXPECT_EQ (window.getText(), "4.0");
    EXPECT_EQ (window.getDescription(), "Level: four");

    // An empty description falls back to the text.
    window.setText ("5.0", "");
    EXPECT_EQ (window.getDescription(), "Level: 5.0");
    EXPECT_EQ (repaints, 3);

    // setDimmed repaints only when the state changes, and false is already the starting state.
    window.setDimmed (false);
    EXPECT_EQ (repaints, 3);
    window.setDimmed (true);
    window.setDimmed (true);
    EXPECT_EQ (repaints, 4);
}

TEST (ValueWindow, PaintsBezelPanelOrVectorBoxAndItsText)
{
    ArtSkin bezel ([] (TestArt& a) { a.addPng ("bezel1x_png", solidImage (6, 3, juce::Colours::purple)); });
    ArtSkin panel ([] (TestArt& a) { a.addPng ("panel1x_png", solidImage (6, 3, juce::Colours::purple)); });

    // image and box say whether a bezel picture or the vector box is expected; a panel skin draws
    // neither.
    struct Case { const char* what; const qv::Skin* skin; juce::String text; bool dimmed; bool image, box; };
    const Case cases[] = {
        { "no skin, no text", nullptr, "", false, false, true },
        { "no skin", nullptr, "4.0", false, false, true },
        { "no skin, dimmed", nullptr, "4.0", true, false, true },
        { "bezel", &bezel.skin, "4.0", false, true, false },
        { "panel", &panel.skin, "4.0", false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        qv::ValueWindow window ("Level");
        window.skin = c.skin;
        window.setBounds (0, 0, 60, 20);
        // No description is given; only the text decides whether glyphs are drawn.
        window.setText (c.text, {});
        window.setDimmed (c.dimmed);

        Drawn d (60, 20);
        juce::Graphics g (d.context);
        window.paint (g);

        EXPECT_EQ (d.context.images.size(), c.image ? 1u : 0u);
        if (c.image)
        {
            expectRect (d.context.images[0].target, { 0, 0, 60, 20 });
        }
        // The vector box is the one path in the background colour darkened by 0.4, and it fills
        // the bounds.
        const auto boxes = d.context.pathsIn (qv::colours::background.darker (0.4f));
        EXPECT_EQ (boxes.size(), c.box ? 1u : 0u);
        if (c.box)
        {
            expectRect (boxes[0].bounds, { 0, 0, 60, 20 });
        }
        // Glyphs appear exactly when there is text, in textDim when dimmed and in text otherwise.
        EXPECT_EQ (d.context.glyphs > 0, c.text.isNotEmpty());
        if (c.text.isNotEmpty())
        {
            EXPECT_EQ (d.context.fill.colour, c.dimmed ? qv::colours::textDim : qv::colours::text);
        }
    }
}

TEST (DevReadout, StaysHiddenSilentAndBlank)
{
    qv::DevReadout readout;
    readout.setBounds (0, 0, 40, 10);
    readout.setText ("12.5 dB");

    // setText alone does not make the readout visible.
    EXPECT_FALSE (readout.isVisible());
    EXPECT_FALSE (readout.isAccessible());
    EXPECT_FALSE (clicksTaken (readout).first);
    EXPECT_FALSE (clicksTaken (readout).second);

    juce::Image target (juce::Image::ARGB, 40, 10, true);
    juce::Graphics g (target);
    readout.paint (g);
    // Samples the middle row: every pixel must still be fully transparent after paint.
    for (int x = 0; x < 40; ++x)
        ASSERT_EQ (target.getPixelAt (x, 5).getAlpha(), 0);
}
