/*
 * Draws and wires up rotary knobs. LookAndFeel::drawRotarySlider paints a dial from skin art found
 * under a name stored as a slider property, and falls back to vector arcs and a pointer when there
 * is no art or drawing it fails. Knob bundles a parameter-attached slider, a name label and a
 * ValueWindow that shows the formatted value while the mouse is over the knob, but only in art
 * mode and when setValueWindowEnabled asked for it. setSkin stores the art name, decides art mode,
 * then sets the rotary angles, text box and label and lays everything out again. DevReadout is a
 * hidden, inert component.
 */
#include "qv_common.h"
#include "qv_internal.h"

#include <cmath>

namespace qv
{

namespace
{
    // Key of the slider property that holds the art name: setSkin writes it, and knobArtName reads
    // it back.
    const juce::Identifier knobArtProperty ("qvKnobArt");

    juce::String knobArtName (const juce::Component& slider)
    {
        const auto* value = slider.getProperties().getVarPointer (knobArtProperty);
        // Uses "knob" only when setSkin has never stored a name; a name stored as empty stays
        // empty.
        return value != nullptr ? value->toString() : juce::String ("knob");
    }

}

//==============================================================================
void LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                    float startAngle, float endAngle, juce::Slider& slider)
{
    // Insets 6 px on each side, clamped so a tiny slider gets an empty rectangle rather than a
    // negative one. r is half the shorter side, so the dial stays round: a 100x80 slider gives b
    // 88x68 and r 34.
    const juce::Rectangle<float> b ((float) x + 6.0f, (float) y + 6.0f,
                                    juce::jmax (0.0f, (float) width - 12.0f),
                                    juce::jmax (0.0f, (float) height - 12.0f));
    const float r = juce::jmin (b.getWidth(), b.getHeight()) * 0.5f;
    const auto c = b.getCentre();
    // Maps position 0..1 linearly onto the rotary range; for example, start 3.77, end 8.80 and
    // position 0.5 give 6.285.
    const float angle = startAngle + position * (endAngle - startAngle);
    const bool enabled = slider.isEnabled();

    if (skin != nullptr && skin->store != nullptr)
    {
        const auto name = knobArtName (slider);

        if (const auto* art = skin->store->find (name))
        {
            // The manifest's frame count, 1 by default. More than one frame means a filmstrip
            // indexed by position; one frame means a single image rotated to the angle.
            const int n = skin->manifest.frames (name, 1);
            const float scale = skin->pixelScale (g);
            juce::Rectangle<float> drawn;
            bool ok = false;

            if (n > 1)
            {
                // Rounds to the nearest frame: with 64 frames, position 0.5 gives 63 * 0.5 = 31.5,
                // which becomes 32; position 1 gives the last frame, 63.
                const int frame = juce::roundToInt ((float) (n - 1) * position);
                drawn = b;
                ok = art->drawFrame (g, drawn, scale, frame, n);
            }
            else
            {
                // The rotated image goes in a centred square of side 2r so it is not stretched; in
                // an 88x68 area that square is 68x68, offset 10 px to the right.
                const float d = 2.0f * r;
                drawn = { b.getX() + (b.getWidth() - d) * 0.5f, b.getY() + (b.getHeight() - d) * 0.5f, d, d };
                ok = art->drawRotated (g, drawn, scale, angle);
            }

            // When the art call reports failure, control falls through to the vector dial below.
            if (ok)
            {
                if (! enabled)
                {
                    // A disabled knob keeps its art, veiled by a translucent background fill over
                    // exactly the drawn rectangle.
                    g.setColour (colours::background.withAlpha (0.55f));
                    g.fillRect (drawn);
                }

                return;
            }
        }
    }

    // The stroke is 14 % of the radius but at least 3 px, and the arc radius pulls in by half a
    // stroke so the stroke stays within r. With r 34: t 4.76, a 31.62.
    const float t = juce::jmax (3.0f, 0.14f * r);
    const float a = r - t * 0.5f;
    const juce::PathStrokeType stroke (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (c.x, c.y, a, a, 0.0f, startAngle, endAngle, true);
    g.setColour (enabled ? colours::accentSoft : colours::outline);
    g.strokePath (track, stroke);

    // The value arc is skipped at position 0, where it would have no length.
    if (position > 0.0f)
    {
        juce::Path value;
        value.addCentredArc (c.x, c.y, a, a, 0.0f, startAngle, angle, true);
        g.setColour (enabled ? colours::accent : colours::textDim);
        g.strokePath (value, stroke);
    }

    // The body leaves a gap of 1.4 strokes inside the arc: with a 31.62 and t 4.76, k is about
    // 24.96.
    const float k = a - 1.4f * t;
    const juce::Rectangle<float> body (c.x - k, c.y - k, 2.0f * k, 2.0f * k);
    g.setColour (colours::panel);
    g.fillEllipse (body);
    g.setColour (colours::outline);
    g.drawEllipse (body, 1.5f);

    const float p = juce::jmax (3.0f, 0.12f * k);
    juce::Path pointer;
    // The pointer is built upright around the origin, starting 4 px inside the body edge and 45 %
    // of k long, then rotated by angle and moved to the centre.
    pointer.addRoundedRectangle (-p * 0.5f, 4.0f - k, p, 0.45f * k, p * 0.5f);
    g.setColour (colours::text);
    g.fillPath (pointer, juce::AffineTransform::rotation (angle).translated (c.x, c.y));
}

//==============================================================================
ValueWindow::ValueWindow (const juce::String& title)
{
    setTitle (title);
    setInterceptsMouseClicks (true, false);
}

ValueWindow::~ValueWindow() = default;

void ValueWindow::setText (const juce::String& newText, const juce::String& spokenText)
{
    // Spoken text falls back to the shown text. The description puts the window title first, and
    // Knob sets that title to the parameter name.
    const auto spoken = spokenText.isNotEmpty() ? spokenText : newText;
    const auto description = getTitle() + ": " + spoken;

    // Returns early when neither the text nor the description changed, so repeated value callbacks
    // with the same text do not announce again.
    if (newText == text && description == getDescription())
        return;

    text = newText;
    announceValue (*this, description);
}

void ValueWindow::setDimmed (bool shouldBeDimmed)
{
    // Repaints only on a real change.
    if (shouldBeDimmed == dimmed)
        return;

    dimmed = shouldBeDimmed;
    repaint();
}

void ValueWindow::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float w = bounds.getWidth(), h = bounds.getHeight();
    // The scale is 1 without a skin; the bezel image is chosen for the current pixel scale and
    // stretched over the whole window.
    const float scale = skin != nullptr ? skin->pixelScale (g) : 1.0f;
    bool background = false;

    if (skin != nullptr && skin->bezel != nullptr && w > 0.0f && h > 0.0f)
    {
        const auto& image = skin->bezel->forScale (scale);

        if (image.isValid())
        {
            g.drawImage (image, bounds, juce::RectanglePlacement::stretchToFit, false);
            background = true;
        }
    }

    // The vector box is drawn only when no bezel was drawn and the skin has no panel with maxScale
    // above zero.
    if (! background && ! (skin != nullptr && skin->panel != nullptr && skin->panel->maxScale > 0))
        drawVectorBox (g, bounds, 4.0f);

    if (text.isEmpty())
        return;

    // textHeight is the share of the height the text takes, and the rest is split evenly above and
    // below. If textHeight were 0.6 with h 20, the inset would be 4 and the text 12 high, over 88
    // % of the width.
    const float inset = (1.0f - textHeight) * h * 0.5f;
    const juce::Rectangle<float> area (bounds.getX() + 0.06f * w, bounds.getY() + inset,
                                       juce::jmax (0.0f, w - 0.12f * w), juce::jmax (0.0f, h - 2.0f * inset));
    // A default-constructed Skin is passed when none is set, because drawValueText takes a
    // reference.
    const Skin plain;
    drawValueText (g, skin != nullptr ? *skin : plain, text, area, juce::Justification::centred, scale,
                   dimmed ? colours::textDim : colours::text);
}

std::unique_ptr<juce::AccessibilityHandler> ValueWindow::createAccessibilityHandler()
{
    // Assistive technology sees the window as static text.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText);
}

//==============================================================================
Knob::Knob (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId, const juce::String& name)
    : valueWindow ("Value"),
      attachment (tree, parameterId, slider)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // This 72x18 text box below the dial is used outside art mode; setSkin removes it in art mode.
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 18);
    slider.setTitle (name);
    slider.setDescription (name);
    addAndMakeVisible (slider);

    nameLabel.setText (name, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (LookAndFeel::bodyFont (14.0f));
    nameLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (nameLabel);

    // Replaces the "Value" title given above with the name, so announcements read as name followed
    // by value.
    valueWindow.setTitle (name);
    valueWindow.setInterceptsMouseClicks (false, false);
    valueWindow.setVisible (false);
    // Added hidden; mouseEnter shows it.
    addChildComponent (valueWindow);

    // Hover over the dial or its text box counts as hover over the knob.
    slider.addMouseListener (this, true);
    // Keeps the window text current while dragging; updateValueText returns at once when the
    // window is off.
    slider.onValueChange = [this] { updateValueText(); };
}

Knob::~Knob()
{
    // Undoes the listener registration made in the constructor.
    slider.removeMouseListener (this);
}

bool Knob::artMode() const
{
    // Art mode means the skin's store holds art under this slider's art name, the same name lookup
    // drawRotarySlider makes.
    return skin != nullptr && skin->store != nullptr && skin->store->find (knobArtName (slider)) != nullptr;
}

void Knob::setSkin (const Skin* newSkin, const juce::String& artName)
{
    skin = newSkin;
    // Stored before artMode() below, which reads the name back from this property.
    slider.getProperties().set (knobArtProperty, artName);
    valueWindow.skin = newSkin;
    valueWindow.repaint();

    if (artMode())
    {
        // The label shows only when the skin has no panel, or its panel has maxScale 0 or less.
        nameLabel.setVisible (skin->panel == nullptr || skin->panel->maxScale <= 0);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // Restores whatever setValueWindowEnabled last asked for.
        valueWindowOn = valueWindowWanted;

        const auto current = slider.getRotaryParameters();
        // The fallback is the current rotary range with its end clamped to no less than its start;
        // a manifest range with a non-finite end is replaced by it.
        const auto fallback = juce::Range<float> (current.startAngleRadians,
                                                  juce::jmax (current.startAngleRadians, current.endAngleRadians));
        auto angles = skin->manifest.knobAngles (fallback);
        if (! std::isfinite (angles.getStart()) || ! std::isfinite (angles.getEnd()))
            angles = fallback;
        float start = angles.getStart(), end = angles.getEnd();

        // The framework wants a start angle that is not negative. Whole turns are added at once:
        // from about 1e8 on, adding one turn no longer changes a float.
        constexpr float turn = 6.2831855f;
        // A large negative start is lifted by whole turns in one double-precision step. For
        // example, start -200 needs ceil(200 / 6.283) = 32 turns, giving about 1.06.
        if (start < -16.0f * turn)
        {
            const double turns = std::ceil (-(double) start / turn);
            start = (float) ((double) start + turns * turn);
            end = (float) ((double) end + turns * turn);
        }

        // Single turns then lift any remaining negative start into [0, turn). The end moves by the
        // same amount, so the sweep is unchanged.
        while (start < 0.0f)
        {
            start += turn;
            end += turn;
        }

        // A range that is empty or reversed is not applied, and the slider keeps its previous
        // angles.
        if (start < end)
            slider.setRotaryParameters (start, end, true);
    }
    else
    {
        nameLabel.setVisible (true);
        // Leaving art mode brings back the label and the text box and hides the window.
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 18);
        valueWindowOn = false;
        valueWindow.setVisible (false);
    }

    // Lays out again, since label visibility and the text box may have changed.
    resized();
    repaint();
}

void Knob::setNameVisible (bool shouldBeVisible)
{
    nameLabel.setVisible (shouldBeVisible);
    resized();
}

void Knob::setValueWindowEnabled (bool shouldBeEnabled)
{
    // The request is remembered even outside art mode, so a later setSkin into art mode turns the
    // window on.
    valueWindowWanted = shouldBeEnabled;

    if (shouldBeEnabled && artMode())
    {
        valueWindowOn = true;
    }
    else
    {
        valueWindowOn = false;
        valueWindow.setVisible (false);
    }
}

void Knob::updateValueText()
{
    if (! valueWindowOn)
        return;

    // The text is the slider's own formatting of its current value, and is both shown and spoken.
    const auto text = slider.getTextFromValue (slider.getValue());
    valueWindow.setText (text, text);
}

void Knob::resized()
{
    auto area = getLocalBounds();

    if (nameLabel.isVisible())
    {
        // The label takes up to 18 px off the top, and the slider gets the rest.
        const int labelHeight = juce::jmin (area.getHeight(), 18);
        nameLabel.setBounds (area.removeFromTop (labelHeight));
    }

    slider.setBounds (area);

    const auto a = area.toFloat();
    // The window is 62 % of the slider's width and 24 % of its height, centred across and moved
    // down by 22 % of the height. In a 100x100 area it sits at (19, 60) with size 62x24.
    const float w = 0.62f * a.getWidth(), h = 0.24f * a.getHeight();
    const float x = a.getX() + (a.getWidth() - w) * 0.5f;
    const float y = a.getY() + (a.getHeight() - h) * 0.5f + 0.22f * a.getHeight();
    valueWindow.setBounds (juce::roundToInt (x), juce::roundToInt (y), juce::roundToInt (w), juce::roundToInt (h));
}

void Knob::mouseEnter (const juce::MouseEvent&)
{
    if (! valueWindowOn)
        return;

    // Refreshes the text before showing, so the value is current even if it changed while the
    // window was hidden.
    updateValueText();
    valueWindow.setVisible (true);
}

void Knob::mouseExit (const juce::MouseEvent&)
{
    // Moving between the dial, its text box and the label, or dragging out, keeps it up.
    if (! isMouseOverOrDragging (true))
        valueWindow.setVisible (false);
}

//==============================================================================
DevReadout::DevReadout()
{
    // Ignores clicks, is hidden from accessibility and starts invisible; its paint and setText do
    // nothing.
    setInterceptsMouseClicks (false, false);
    setAccessible (false);
    setVisible (false);
}

DevReadout::~DevReadout() = default;

void DevReadout::paint (juce::Graphics&) {}

void DevReadout::setText (const juce::String&) {}

} // namespace qv
