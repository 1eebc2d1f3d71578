// The plain editor for an incomplete art set: a sepia knob, an LED lamp and a strip of dust.

#include "PluginEditor.h"

#include <cmath>

namespace
{
    // Colours for the code-drawn knob, lamp and dust. The lamp's colour moves from ledDark through
    // ledLit towards ledHot as its brightness rises.
    const juce::Colour sepiaArc    { 0xffbfa06a };
    const juce::Colour sepiaTrack  { 0xff4f4130 };
    const juce::Colour ledDark     { 0xff2b2217 };
    const juce::Colour ledLit      { 0xffc79a52 };
    const juce::Colour ledHot      { 0xfff4e3c0 };
    const juce::Colour speckColour { 0xffcdb88e };

    // Number of dust specks built in setupCode; both the reserve and the loop use it.
    constexpr int speckCount = 36;

    /** An overlap of positive area; an empty rectangle overlaps nothing. */
    bool overlaps (juce::Rectangle<float> a, juce::Rectangle<float> b)
    {
        // The comparisons are strict, so rectangles that only share an edge do not overlap: one
        // spanning x 0..10 and one spanning x 10..20 give false.
        return a.getWidth() > 0.0f && a.getHeight() > 0.0f && b.getWidth() > 0.0f && b.getHeight() > 0.0f
            && a.getX() < b.getRight() && b.getX() < a.getRight()
            && a.getY() < b.getBottom() && b.getY() < a.getBottom();
    }
}

//==============================================================================
QuelmEditor::SepiaLook::~SepiaLook() = default;

void QuelmEditor::SepiaLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                               float position, float startAngle, float endAngle,
                                               juce::Slider& slider)
{
    // When the skin has a "knob" picture, the base look and feel draws the knob and none of the
    // code-drawn knob below runs.
    if (skin != nullptr && skin->art ("knob") != nullptr)
    {
        qv::LookAndFeel::drawRotarySlider (g, x, y, width, height, position, startAngle, endAngle, slider);
        return;
    }

    // Too small to hold a knob inside its margin: nothing is drawn.
    const float w = (float) width - 12.0f, h = (float) height - 12.0f;

    // The negated tests also return when a size is NaN.
    if (! (w > 0.0f) || ! (h > 0.0f))
        return;

    // Centre of the area left inside a 6-pixel margin on every side.
    const float cx = (float) x + 6.0f + w / 2.0f;
    const float cy = (float) y + 6.0f + h / 2.0f;
    const float r = juce::jmin (w, h) / 2.0f;
    // Stroke width is 14% of the radius but never under 3 pixels, and the arc radius is always r -
    // t/2, so the stroke's outer edge sits on r. For r = 40: t = 5.6 and a = 37.2. For r = 15:
    // 0.14 × 15 = 2.1 < 3, so t = 3 and a = 13.5.
    const bool thick = 0.14f * r > 3.0f;
    const float t = thick ? 0.14f * r : 3.0f;
    const float a = thick ? r - t / 2.0f : r - 1.5f;
    // Position 0..1 maps linearly from startAngle to endAngle. The same angle places both the
    // value arc's end and the pointer.
    const float angle = startAngle + position * (endAngle - startAngle);
    const bool enabled = slider.isEnabled();
    const juce::PathStrokeType stroke (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, a, a, 0.0f, startAngle, endAngle, true);
    g.setColour (enabled ? sepiaTrack : qv::colours::outline);
    g.strokePath (track, stroke);

    // At position 0 the value arc would have no length, so it is not drawn.
    if (position > 0.0f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, a, a, 0.0f, startAngle, angle, true);
        g.setColour (enabled ? sepiaArc : qv::colours::textDim);
        g.strokePath (value, stroke);
    }

    // The body sits inside the track, separated by a gap: with a = 37.2 and t = 5.6 its radius is
    // 37.2 - 7.84 = 29.36.
    const float bodyRadius = a - 1.4f * t;
    const juce::Rectangle<float> body (cx - bodyRadius, cy - bodyRadius, 2.0f * bodyRadius, 2.0f * bodyRadius);
    g.setColour (qv::colours::panel);
    g.fillEllipse (body);
    g.setColour (qv::colours::outline);
    g.drawEllipse (body, 1.5f);

    // The pointer is built pointing straight up from the origin, 4 pixels in from the body's rim
    // and 45% of the body radius long, then rotated by the knob angle and moved to the centre.
    const float pointerWidth = juce::jmax (0.12f * bodyRadius, 3.0f);
    juce::Path pointer;
    pointer.addRoundedRectangle (-pointerWidth / 2.0f, 4.0f - bodyRadius, pointerWidth, 0.45f * bodyRadius,
                                 pointerWidth / 2.0f);
    g.setColour (qv::colours::text);
    g.fillPath (pointer, juce::AffineTransform::rotation (angle).translated (cx, cy));
}

//==============================================================================
void QuelmEditor::Glow::paint (juce::Graphics& g)
{
    // Once setupFace has set drawnByScene, the scene paints the lamp; this component then only
    // holds bounds and accessibility text.
    if (drawnByScene)
        return;

    const auto bounds = getLocalBounds().toFloat();
    const float b = brightness;
    // Every size is a fraction of the shorter side c, so the lamp stays round in any bounds. For c
    // = 100 the lamp is 36 across.
    const float c = juce::jmin (bounds.getWidth(), bounds.getHeight());
    const float cx = bounds.getX() + 0.5f * bounds.getWidth();
    const float cy = bounds.getY() + 0.5f * bounds.getHeight();
    const float d = 0.36f * c;

    auto circle = [cx, cy] (float diameter)
    {
        return juce::Rectangle<float> (diameter, diameter).withCentre ({ cx, cy });
    };

    if (b > 0.0f)
    {
        // The halo radius grows with brightness: 0.24c near zero and 0.5c at b = 1. It fades
        // radially from 55%·b alpha to transparent.
        const float u = (0.26f * b + 0.24f) * c;
        g.setGradientFill (juce::ColourGradient (ledLit.withAlpha (0.55f * b), cx, cy,
                                                 ledLit.withAlpha (0.0f), cx + u, cy, true));
        g.fillEllipse (circle (2.0f * u));
    }

    g.setColour (qv::colours::outline);
    g.fillEllipse (circle (juce::jmax (0.0f, d + 0.07f * c)));

    // Over b 0..0.7 the colour blends dark to lit. Over 0.7..1 it moves only 60% of the way from
    // lit towards hot: at b = 1, (1 - 0.7) / 0.3 × 0.6 = 0.6.
    const juce::Colour k = b < 0.7f ? ledDark.interpolatedWith (ledLit, b / 0.7f)
                                    : ledLit.interpolatedWith (ledHot, (b - 0.7f) / 0.3f * 0.6f);

    g.setGradientFill (juce::ColourGradient (k.brighter (0.25f + 0.5f * b), cx - 0.05f * c, cy - 0.06f * c,
                                             k.darker (0.35f), cx + 0.14f * c, cy + 0.16f * c, true));
    g.fillEllipse (circle (d));

    // A small glint above and left of centre, 10% alpha when dark and 35% at full brightness.
    g.setColour (juce::Colours::white.withAlpha (0.1f + 0.25f * b));
    g.fillEllipse (juce::Rectangle<float> (0.09f * c, 0.06f * c).withCentre ({ cx - 0.06f * c, cy - 0.08f * c }));
}

//==============================================================================
void QuelmEditor::setupCode()
{
    // SepiaLook looks in this skin for knob art, so the pointer is set before the slider uses the
    // look.
    sepiaLook.skin = &skin;
    knob.slider.setLookAndFeel (&sepiaLook);

    // A fixed seed: the same dust in every editor and every run.
    juce::Random generator (1459671127);
    specks.reserve (speckCount);

    for (int i = 0; i < speckCount; ++i)
    {
        // Five draws are taken per speck in a fixed order, so the fixed seed always yields the
        // same values. They land in 0..1, 0.12..0.88, 1.3..3.0 and 0.3..0.7.
        const float u1 = generator.nextFloat();
        const float u2 = generator.nextFloat();
        const float u3 = generator.nextFloat();
        const float u4 = generator.nextFloat();
        const float u5 = generator.nextFloat();
        // The product of two draws makes small specks the most common.
        specks.push_back ({ u1, 0.12f + 0.76f * u2, 1.3f + 1.7f * u3 * u4, 0.3f + 0.4f * u5 });
    }

    // The constructor has already added the glow; the plain path adds only the code-drawn knob.
    addAndMakeVisible (knob);
}

void QuelmEditor::tickCode (float dt)
{
    // Only the gain reduction is taken here; blocks that stop arriving are read five more times.
    float incoming = 0.0f;
    // A change in the processor's block counter shows that the audio thread has run since the last
    // tick.
    const int count = processor.blocksProcessed.load();

    if (count != lastBlockCount)
    {
        lastBlockCount = count;
        staleTicks = 0;
        // exchange hands over the accumulated maximum and zeroes it, so each peak is taken once.
        incoming = processor.meterReductionDb.exchange (0.0f);
    }
    else
    {
        const bool recent = staleTicks <= 4;
        // The cap keeps the count from growing without limit while no audio arrives.
        staleTicks = juce::jmin (staleTicks + 1, 1000);

        if (recent)
            incoming = processor.meterReductionDb.exchange (0.0f);
    }

    float shown = codeReductionDb;

    // The shown value jumps up at once but falls with a 0.12 s time constant. At 30 Hz the factor
    // is 1 - exp(-0.278) ≈ 0.243, so 6 dB with nothing incoming drops to about 4.54 dB.
    if (incoming >= shown)
        shown = incoming;
    else
        shown = shown + (incoming - shown) * (1.0f - std::exp (-dt / 0.12f));

    float target = 0.0f;

    // Below 0.05 dB with nothing incoming, the value snaps to zero and the lamp goes dark.
    // Otherwise brightness is (shown/12)^0.6, clipped: 3 dB gives 0.25^0.6 ≈ 0.435, and 12 dB or
    // more gives 1.
    if (shown < 0.05f && incoming <= 0.0f)
        shown = 0.0f;
    else
        target = std::pow (juce::jlimit (0.0f, 1.0f, shown / 12.0f), 0.6f);

    codeReductionDb = shown;
    glow.setBrightness (target);
    tellScreenReader (shown);
}

void QuelmEditor::paintDust (juce::Graphics& g) const
{
    const float k = getUiScale();
    const auto area = dustArea.toFloat();
    // Dust keeps a clearance of 2 scaled pixels around the knob and the lamp. An empty bounds
    // yields an empty zone, which overlaps nothing.
    const auto knobZone = knob.getBounds().isEmpty() ? juce::Rectangle<float>()
                                                     : knob.getBounds().toFloat().expanded (2.0f * k);
    const auto glowZone = glow.getBounds().isEmpty() ? juce::Rectangle<float>()
                                                     : glow.getBounds().toFloat().expanded (2.0f * k);

    for (const auto& speck : specks)
    {
        // Size scales with the UI; the place is a fraction of dustArea, and each speck is centred
        // on it.
        const float d = speck.size * k;
        const float left = area.getX() + speck.x * area.getWidth() - d / 2.0f;
        const float top = area.getY() + speck.y * area.getHeight() - d / 2.0f;

        // Specks that would cross the dust area's edge are skipped rather than clipped; the
        // negated form also skips NaN coordinates.
        if (! (left >= area.getX() && top >= area.getY() && left + d <= area.getRight() && top + d <= area.getBottom()))
            continue;

        const juce::Rectangle<float> square (left, top, d, d);

        if (overlaps (square, knobZone) || overlaps (square, glowZone))
            continue;

        g.setColour (speckColour.withAlpha (speck.alpha));
        g.fillEllipse (square);
    }
}

// Only the dust is painted here; the knob and the lamp are child components that paint themselves.
void QuelmEditor::paintCode (juce::Graphics& g)
{
    paintDust (g);
}
