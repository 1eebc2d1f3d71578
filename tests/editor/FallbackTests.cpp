// The plain editor shown without the complete face art: its lamp's intake and brightness, the
// sepia knob and the dust strip.

#include "EditorTestSupport.h"

#include <cmath>

using namespace edtest;

namespace
{
    const juce::Colour sepiaArc (0xffbfa06a), sepiaTrack (0xff4f4130), speckColour (0xffcdb88e);

    /** The plain editor with its fallback state in reach. */
    class PlainProbe : public ProbeEditor
    {
    public:
        using ProbeEditor::ProbeEditor;
        using QuelmEditor::codeReductionDb;
        using QuelmEditor::dustArea;
        using QuelmEditor::specks;
        using QuelmEditor::sepiaLook;
        using QuelmEditor::paintDust;
    };

    /** An editor on the product's art less its haze: every other picture, the knob art included. */
    struct PlainEditor
    {
        explicit PlainEditor (std::set<std::string> leftOut = { "haze" })
            : art (std::move (leftOut)), hosted (processor, art.source())
        {
            hosted->frameTimer.stopTimer();
        }

        PlainProbe* operator->() const { return hosted.editor.get(); }

        ArtWithout art;
        QuelmProcessor processor;
        HostedEditor<PlainProbe> hosted;
    };

    /** Records the outline and the fill of every filled path, and counts the pictures drawn. */
    struct FillRecorder : juce::LowLevelGraphicsSoftwareRenderer
    {
        struct Fill
        {
            juce::Rectangle<float> bounds;
            juce::FillType fill;
        };

        using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

        void setFill (const juce::FillType& f) override
        {
            fill = f;
            juce::LowLevelGraphicsSoftwareRenderer::setFill (f);
        }

        void fillPath (const juce::Path& p, const juce::AffineTransform& t) override
        {
            fills.push_back ({ flatBounds (p, t), fill });
            juce::LowLevelGraphicsSoftwareRenderer::fillPath (p, t);
        }

        void drawImage (const juce::Image& im, const juce::AffineTransform& t) override
        {
            ++images;
            juce::LowLevelGraphicsSoftwareRenderer::drawImage (im, t);
        }

        /** The outline's true extent: bounds of the flattened curve, not of its control points. */
        static juce::Rectangle<float> flatBounds (const juce::Path& p, const juce::AffineTransform& t)
        {
            juce::PathFlatteningIterator it (p, t, 0.01f);
            std::vector<juce::Point<float>> points;

            while (it.next())
            {
                points.push_back ({ it.x1, it.y1 });
                points.push_back ({ it.x2, it.y2 });
            }

            return juce::Rectangle<float>::findAreaContainingPoints (points.data(), (int) points.size());
        }

        juce::FillType fill;
        std::vector<Fill> fills;
        int images = 0;
    };

    struct Canvas
    {
        Canvas (int w, int h) : image (juce::Image::ARGB, w, h, true), context (image), g (context) {}
        juce::Image image;
        FillRecorder context;
        juce::Graphics g;
    };
}

TEST (PlainEditor, FirstTickCountsOneThirtiethOfASecond)
{
    // However long ago the editor opened; the shown reduction falls with 0.12 s.
    PlainEditor e;
    e->codeReductionDb = 6.0f;
    e->frameTick (987654.0);
    EXPECT_NEAR (e->codeReductionDb, 6.0 * std::exp (-1.0 / 30.0 / 0.12), 1e-5);
}

TEST (PlainEditor, LampLightsAtOnceAndFadesWithTheReduction)
{
    PlainEditor e;
    ASSERT_FALSE (e->hasFace());
    const float dt = 1.0f / 30.0f;

    // A new maximum shows in the same tick: 6 dB is (1/2)^0.6 of full, 12 dB and more is full.
    struct Case { float db; float brightness; const char* text; };
    const Case cases[] = {
        { 6.0f, 0.65975f, "Squeezing about 6 decibels." },
        { 12.0f, 1.0f, "Squeezing about 12 decibels." },
        { 20.0f, 1.0f, "Squeezing about 20 decibels." },
    };

    for (const auto& c : cases)
    {
        feedBlock (e.processor, c.db, 0.5f, 0.5f);
        e->tick (dt);
        EXPECT_FLOAT_EQ (e->codeReductionDb, c.db);
        EXPECT_NEAR (e->glow.brightness, c.brightness, 1.0e-4f) << c.db;
        EXPECT_EQ (e->glow.getHelpText(), c.text);
        EXPECT_EQ (e.processor.meterReductionDb.load(), 0.0f);   // taken
    }

    // Blocks keep coming without reduction: the shown value falls with a 0.12 s time constant.
    for (int i = 1; i <= 6; ++i)
    {
        feedBlock (e.processor, 0.0f, 0.5f, 0.5f);
        e->tick (dt);
        const float expected = 20.0f * std::exp (-(float) i * dt / 0.12f);
        EXPECT_NEAR (e->codeReductionDb, expected, 1.0e-3f) << "tick " << i;
        EXPECT_NEAR (e->glow.brightness, std::pow (juce::jmin (1.0f, expected / 12.0f), 0.6f), 2.0e-3f) << "tick " << i;
    }

    // A smaller new value than the one shown does not jump down.
    const float before = e->codeReductionDb;
    feedBlock (e.processor, 1.0f, 0.5f, 0.5f);
    e->tick (dt);
    EXPECT_LT (e->codeReductionDb, before);
    EXPECT_GT (e->codeReductionDb, 1.0f);

    // The face editor's peaks are left alone in this mode.
    EXPECT_EQ (e.processor.meterInputPeak.load(), 0.5f);
    EXPECT_EQ (e.processor.meterOutputPeak.load(), 0.5f);
}

TEST (PlainEditor, MeterIsReadForFiveTicksAfterTheBlocksStopThenTheLampGoesOut)
{
    PlainEditor e;
    const float dt = 1.0f / 30.0f;

    // Nothing is taken before the first new block.
    e.processor.meterReductionDb = 9.0f;
    e->tick (dt);
    EXPECT_EQ (e.processor.meterReductionDb.load(), 9.0f);
    EXPECT_EQ (e->codeReductionDb, 0.0f);

    feedBlock (e.processor, 3.0f, 0.5f, 0.5f);
    e->tick (dt);
    ASSERT_FLOAT_EQ (e->codeReductionDb, 3.0f);

    // The counter stands still; a maximum raised meanwhile is still taken on five ticks.
    for (int stale = 1; stale <= 6; ++stale)
    {
        e.processor.meterReductionDb = 3.0f;
        e->tick (dt);
        const bool taken = stale <= 5;
        EXPECT_EQ (e.processor.meterReductionDb.load(), taken ? 0.0f : 3.0f) << "stale tick " << stale;

        if (taken)
        {
            EXPECT_FLOAT_EQ (e->codeReductionDb, 3.0f) << "stale tick " << stale;
        }
        else
        {
            EXPECT_LT (e->codeReductionDb, 3.0f);
        }
    }

    // Counted as 0 from then on: the shown value lands on exactly 0 and the lamp goes dark.
    int ticks = 0;

    while (e->codeReductionDb > 0.0f && ticks < 100)
    {
        const float last = e->codeReductionDb;
        e->tick (dt);
        ++ticks;

        if (e->codeReductionDb > 0.0f)
        {
            EXPECT_GE (e->codeReductionDb, 0.05f) << "after " << last;
        }
    }

    EXPECT_EQ (e->codeReductionDb, 0.0f);
    EXPECT_EQ (e->glow.brightness, 0.0f);
    EXPECT_EQ (e->glow.getHelpText(), "Not squeezing.");
    EXPECT_EQ (e.processor.meterReductionDb.load(), 3.0f);
}

TEST (PlainEditor, LampRepaintsOnlyForVisibleChanges)
{
    PlainEditor e;
    e->setSize (560, 420);
    RepaintLog log (e->glow);

    feedBlock (e.processor, 6.0f, 0.5f, 0.5f);
    e->tick (1.0f / 30.0f);
    EXPECT_TRUE (log.contains (e->glow.getLocalBounds()));

    // The same reduction again leaves the brightness, so nothing repaints.
    log.areas.clear();
    feedBlock (e.processor, 6.0f, 0.5f, 0.5f);
    e->tick (1.0f / 30.0f);
    EXPECT_TRUE (log.areas.empty());
}

TEST (PlainEditor, SepiaKnobGeometryAndColours)
{
    PlainEditor e ({ "haze", "knob" });
    auto& look = e->sepiaLook;
    ASSERT_EQ (look.skin, &e->skin);
    juce::Slider slider;
    const float start = 1.25f * juce::MathConstants<float>::pi, end = 2.75f * juce::MathConstants<float>::pi;

    // A 112-pixel square: r 50, stroke 7, arc radius 46.5, body 36.7, pointer 4.404 by 16.515.
    Canvas half (112, 112);
    look.drawRotarySlider (half.g, 0, 0, 112, 112, 0.5f, start, end, slider);
    auto& fills = half.context.fills;
    ASSERT_EQ (fills.size(), 5u);   // track, value, body, its outline, pointer

    // The track's ends sit 135 degrees either side of the top, capped round.
    EXPECT_EQ (fills[0].fill.colour, sepiaTrack);
    expectRect (fills[0].bounds, { 6.0f, 6.0f, 100.0f, 50.0f + 46.5f * std::sqrt (0.5f) + 3.5f }, 0.05f);

    // Half-way the value arc runs from the lower left to straight up.
    EXPECT_EQ (fills[1].fill.colour, sepiaArc);
    expectRect (fills[1].bounds, { 6.0f, 6.0f, 50.0f + 3.5f, 50.0f + 46.5f * std::sqrt (0.5f) + 3.5f }, 0.05f);

    EXPECT_EQ (fills[2].fill.colour, qv::colours::panel);
    expectRect (fills[2].bounds, { 56.0f - 36.7f, 56.0f - 36.7f, 73.4f, 73.4f }, 0.01f);
    EXPECT_EQ (fills[3].fill.colour, qv::colours::outline);
    expectRect (fills[3].bounds, { 56.0f - 37.45f, 56.0f - 37.45f, 74.9f, 74.9f }, 0.05f);

    EXPECT_EQ (fills[4].fill.colour, qv::colours::text);
    expectRect (fills[4].bounds, { 56.0f - 2.202f, 56.0f + 4.0f - 36.7f, 4.404f, 16.515f }, 0.01f);

    // At position 0 there is no value arc; a disabled slider is drawn in the dim colours.
    Canvas zero (112, 112);
    look.drawRotarySlider (zero.g, 0, 0, 112, 112, 0.0f, start, end, slider);
    ASSERT_EQ (zero.context.fills.size(), 4u);
    EXPECT_EQ (zero.context.fills[1].fill.colour, qv::colours::panel);

    slider.setEnabled (false);
    Canvas off (112, 112);
    look.drawRotarySlider (off.g, 0, 0, 112, 112, 0.3f, start, end, slider);
    ASSERT_EQ (off.context.fills.size(), 5u);
    EXPECT_EQ (off.context.fills[0].fill.colour, qv::colours::outline);
    EXPECT_EQ (off.context.fills[1].fill.colour, qv::colours::textDim);

    // A small knob keeps a 3-pixel stroke: r 10, arc radius 8.5.
    slider.setEnabled (true);
    Canvas small (32, 32);
    look.drawRotarySlider (small.g, 0, 0, 32, 32, 0.0f, start, end, slider);
    ASSERT_FALSE (small.context.fills.empty());
    EXPECT_NEAR (small.context.fills[0].bounds.getWidth(), 2.0f * (8.5f + 1.5f), 0.05f);

    // No room inside the margin: nothing is drawn.
    Canvas none (12, 40);
    look.drawRotarySlider (none.g, 0, 0, 12, 40, 0.5f, start, end, slider);
    EXPECT_TRUE (none.context.fills.empty());
}

TEST (PlainEditor, KnobArtInTheSkinMakesTheKitsArtKnob)
{
    PlainEditor e;   // everything but the haze: the skin has the knob art
    Canvas c (112, 112);
    juce::Slider slider;
    e->sepiaLook.drawRotarySlider (c.g, 0, 0, 112, 112, 0.5f, 1.25f * juce::MathConstants<float>::pi,
                                   2.75f * juce::MathConstants<float>::pi, slider);
    EXPECT_EQ (c.context.images, 1);
    EXPECT_TRUE (c.context.fills.empty());
    EXPECT_EQ (&e->knob.slider.getLookAndFeel(), &e->sepiaLook);
}

TEST (PlainEditor, ThirtySixFixedSpecks)
{
    PlainEditor a, b;
    ASSERT_EQ (a->specks.size(), 36u);
    ASSERT_EQ (b->specks.size(), 36u);

    // The first speck takes the generator's first five values.
    juce::Random r (1459671127);
    const float u[5] = { r.nextFloat(), r.nextFloat(), r.nextFloat(), r.nextFloat(), r.nextFloat() };
    EXPECT_FLOAT_EQ (a->specks[0].x, u[0]);
    EXPECT_FLOAT_EQ (a->specks[0].y, 0.12f + 0.76f * u[1]);
    EXPECT_FLOAT_EQ (a->specks[0].size, 1.3f + 1.7f * u[2] * u[3]);
    EXPECT_FLOAT_EQ (a->specks[0].alpha, 0.3f + 0.4f * u[4]);
    EXPECT_NE (a->specks[1].x, a->specks[0].x);

    for (size_t i = 0; i < 36; ++i)
    {
        const auto& s = a->specks[i];
        EXPECT_EQ (s.x, b->specks[i].x);
        EXPECT_EQ (s.size, b->specks[i].size);
        EXPECT_TRUE (s.x >= 0.0f && s.x < 1.0f) << i;
        EXPECT_TRUE (s.y >= 0.12f && s.y <= 0.88f) << i;
        EXPECT_TRUE (s.size >= 1.3f && s.size <= 3.0f) << i;
        EXPECT_TRUE (s.alpha >= 0.3f && s.alpha <= 0.7f) << i;
    }
}

TEST (PlainEditor, DustStaysInItsStripAndAwayFromKnobAndLamp)
{
    PlainEditor e;
    e->setSize (560, 420);
    e->layoutContent ({ 12, 30, 536, 378 });
    EXPECT_EQ (e->dustArea, juce::Rectangle<int> (12, 30, 536, 40));

    auto paintDust = [&e]
    {
        Canvas c (e->getWidth(), e->getHeight());
        e->paintDust (c.g);
        return c.context.fills;
    };

    const auto all = paintDust();
    ASSERT_GT (all.size(), 20u);
    ASSERT_LE (all.size(), 36u);
    const auto strip = e->dustArea.toFloat();

    for (const auto& f : all)
    {
        EXPECT_TRUE (strip.contains (f.bounds)) << f.bounds.toString();
        EXPECT_EQ (f.fill.colour.withAlpha (1.0f), speckColour);
        EXPECT_GE (f.fill.colour.getFloatAlpha(), 0.29f);
        EXPECT_LE (f.fill.colour.getFloatAlpha(), 0.71f);
    }

    // The first speck is drawn where its fractions put it, as large as its design size.
    const auto& s0 = e->specks[0];
    const juce::Point<float> centre0 (12.0f + s0.x * 536.0f, 30.0f + s0.y * 40.0f);
    const bool firstFits = centre0.x - s0.size / 2 >= 12.0f && centre0.x + s0.size / 2 <= 548.0f;
    ASSERT_TRUE (firstFits);
    EXPECT_NEAR (all[0].bounds.getCentreX(), centre0.x, 1.0e-3f);
    EXPECT_NEAR (all[0].bounds.getCentreY(), centre0.y, 1.0e-3f);
    EXPECT_NEAR (all[0].bounds.getWidth(), s0.size, 1.0e-3f);

    // A lamp laid over the left half of the strip clears the specks within 2 pixels of it.
    const juce::Rectangle<int> lamp (12, 30, 268, 40);
    e->glow.setBounds (lamp);
    const auto cleared = paintDust();
    EXPECT_LT (cleared.size(), all.size());
    EXPECT_FALSE (cleared.empty());

    for (const auto& f : cleared)
        EXPECT_GE (f.bounds.getX(), 282.0f) << f.bounds.toString();

    // At twice the size the specks grow with the scale.
    e->setSize (1120, 840);
    ASSERT_FLOAT_EQ (e->getUiScale(), 2.0f);
    const auto big = paintDust();
    ASSERT_FALSE (big.empty());
    const auto bigStrip = e->dustArea.toFloat();
    EXPECT_EQ (e->dustArea.getHeight(), 80);

    for (const auto& f : big)
    {
        EXPECT_TRUE (bigStrip.contains (f.bounds));
        EXPECT_GE (f.bounds.getWidth(), 2.6f - 1.0e-3f);
    }
}
