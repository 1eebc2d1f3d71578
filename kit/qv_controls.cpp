/*
 * Controls that draw themselves from a skin's art frames when that art is drawable and fall back
 * to vector drawing otherwise. Lamp shows one of four states, Lane shows a level bar with up to
 * four marks, ArtButton is a text button, ButtonGroup binds a row of ArtButtons to a parameter,
 * and Selector is a combo box that can step through its items on a click. Each reads its skin
 * pointer at paint time, and when a drawFrame call returns false the vector drawing runs instead.
 * Lamp and Lane expose themselves as static text, and Lamp raises a valueChanged accessibility
 * event through announceValue when its description changes.
 */
#include "qv_common.h"
#include "qv_internal.h"

#include <atomic>
#include <cmath>

namespace qv
{

void drawVectorBox (juce::Graphics& g, juce::Rectangle<float> r, float corner)
{
    g.setColour (colours::background.darker (0.4f));
    g.fillRoundedRectangle (r, corner);
    g.setColour (colours::outline);
    // The stroke is inset by half a pixel so that the 1 px line lies inside r. The jmax keeps the
    // size from going negative when r is under a pixel wide.
    g.drawRoundedRectangle ({ r.getX() + 0.5f, r.getY() + 0.5f,
                              juce::jmax (0.0f, r.getWidth() - 1.0f), juce::jmax (0.0f, r.getHeight() - 1.0f) },
                            corner, 1.0f);
}

namespace
{
    bool hasDrawableArt (const ArtImage* art) { return art != nullptr && art->maxScale > 0; }

    float artPixelScale (juce::Graphics& g, const Skin& skin) { return skin.pixelScale (g); }

    // Radio group numbers of their own, far from the small ones callers tend to pick by hand.
    int nextRadioGroupId()
    {
        // Atomic, so groups built on different threads still get distinct ids. fetch_add returns
        // the value from before the increment.
        static std::atomic<std::int32_t> counter { 39680 };
        return counter.fetch_add (1);
    }

    std::unique_ptr<juce::AccessibilityHandler> staticTextHandler (juce::Component& c)
    {
        return std::make_unique<juce::AccessibilityHandler> (c, juce::AccessibilityRole::staticText);
    }
}

//==============================================================================
Lamp::Lamp (const juce::String& title)
{
    setTitle (title);
    // Matches the "off" that setState falls back to, so the first setState with no spoken text and
    // an unchanged state does nothing.
    setDescription (title + ": off");
    // Clicks pass through to whatever lies behind the lamp.
    setInterceptsMouseClicks (false, false);
}

void announceValue (juce::Component& control, const juce::String& description)
{
    control.setDescription (description);

    // The event is raised only when a handler exists. The description and repaint happen either
    // way.
    if (auto* handler = control.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);

    control.repaint();
}

Lamp::~Lamp() = default;

void Lamp::setState (State newState, const juce::String& spokenText)
{
    // An empty spokenText reads as "off". For example, the title "Sync" with no text gives "Sync:
    // off".
    const auto description = getTitle() + ": " + (spokenText.isNotEmpty() ? spokenText : juce::String ("off"));

    // Repeated calls with the same state and wording raise no accessibility event and no repaint.
    if (newState == state && description == getDescription())
        return;

    state = newState;
    announceValue (*this, description);
}

void Lamp::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    // Any state outside 0..2 uses index 3, which is the accent colour or the last art frame.
    const int s = (state >= 0 && state <= 2) ? (int) state : 3;

    if (skin != nullptr && hasDrawableArt (skin->lamp))
    {
        const int n = skin->manifest.frames ("lamp", 3);

        // With fewer frames than states, high states clamp to the last frame. For example, with
        // the default n = 3, state 3 draws frame 2. A failed draw falls through to the vector
        // lamp.
        if (skin->lamp->drawFrame (g, bounds, artPixelScale (g, *skin), juce::jmin (s, n - 1), n))
            return;
    }

    static const juce::Colour stateColours[] = { colours::outline, colours::warn, colours::good, colours::accent };
    const auto colour = stateColours[s];

    const float d = juce::jmin (bounds.getWidth(), bounds.getHeight());
    const auto square = juce::Rectangle<float> (d, d).withCentre (bounds.getCentre());
    // The body is 76% of the shorter side. For d = 20 that gives a 15.2 px body and a glow of 15.2
    // + 5.6 = 20.8 px, slightly wider than the square.
    const float bodySide = juce::jmax (0.0f, d - 0.24f * d);
    const auto body = juce::Rectangle<float> (bodySide, bodySide).withCentre (square.getCentre());

    g.setColour (colour);
    g.fillEllipse (body);

    // State 0 draws no glow.
    if (s != 0)
    {
        const float glowSide = juce::jmax (0.0f, bodySide + 0.28f * d);
        g.setColour (colour.withAlpha (0.25f));
        g.fillEllipse (juce::Rectangle<float> (glowSide, glowSide).withCentre (square.getCentre()));
    }

    g.setColour (colours::background.withAlpha (0.6f));
    // The rim is 6% of d but never thinner than 1 px.
    g.drawEllipse (body, juce::jmax (0.06f * d, 1.0f));
}

std::unique_ptr<juce::AccessibilityHandler> Lamp::createAccessibilityHandler()
{
    return staticTextHandler (*this);
}

//==============================================================================
Lane::Lane (const juce::String& title)
{
    setTitle (title);
    setInterceptsMouseClicks (true, false);
}

Lane::~Lane() = default;

void Lane::setValue (float newValue, const juce::String& text)
{
    // NaN would pass the clamp and paint a bar of no width.
    const float v = std::isnan (newValue) ? 0.0f : juce::jlimit (0.0f, 1.0f, newValue);

    // Without text, a change under 0.002 is dropped to save repaints. Any call with text always
    // stores the value.
    if (text.isEmpty() && std::abs (v - value) < 0.002f)
        return;

    value = v;

    // Empty text keeps the previous description.
    if (text.isNotEmpty())
        setDescription (getTitle() + ": " + text);

    repaint();
}

void Lane::setMark (int index, float position, juce::Colour colour, const juce::String& label)
{
    // Only slots 0 to 3 exist, and any other index is ignored.
    if (index < 0 || index > 3)
        return;

    auto& mark = marks[(size_t) index];
    mark.position = std::isnan (position) ? 0.0f : juce::jlimit (0.0f, 1.0f, position);
    mark.colour = colour;
    mark.label = label;
    mark.shown = true;
    repaint();
}

void Lane::clearMarks()
{
    // Resets every slot to a default-constructed Mark.
    marks.fill (Mark());
    repaint();
}

void Lane::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float w = bounds.getWidth(), h = bounds.getHeight();
    bool background = false;

    // The bezel image is stretched to the whole lane. forScale picks the image for the current
    // pixel scale.
    if (skin != nullptr && skin->bezel != nullptr && w > 0.0f && h > 0.0f)
    {
        const auto& image = skin->bezel->forScale (artPixelScale (g, *skin));

        if (image.isValid())
        {
            g.drawImage (image, bounds, juce::RectanglePlacement::stretchToFit, false);
            background = true;
        }
    }

    // When the skin has drawable panel art, no vector box is drawn here, even if no bezel image
    // was drawn.
    if (! background && ! (skin != nullptr && hasDrawableArt (skin->panel)))
        drawVectorBox (g, bounds, 3.0f);

    // The inset is 22% of the height on every side. For h = 20 the inset is 4.4 and the bar is
    // 11.2 px tall.
    const float inset = 0.22f * h;
    const juce::Rectangle<float> bar (bounds.getX() + inset, bounds.getY() + inset, w - 2.0f * inset, h - 2.0f * inset);

    // A lane too small for a bar draws neither the fill nor the marks.
    if (bar.getWidth() <= 0.0f || bar.getHeight() <= 0.0f)
        return;

    g.setColour (fillColour);

    // A bipolar bar grows from the centre, and 0.5 draws nothing. For a 100 px bar at value 0.25,
    // e = -25, so the fill spans from c - 25 to c.
    if (bipolar)
    {
        const float c = bar.getCentreX();
        const float e = (value - 0.5f) * bar.getWidth();
        g.fillRect (juce::Rectangle<float> (juce::jmin (c, c + e), bar.getY(), std::abs (e), bar.getHeight()));
    }
    else
    {
        g.fillRect (juce::Rectangle<float> (bar.getX(), bar.getY(), juce::jmax (0.0f, value * bar.getWidth()), bar.getHeight()));
    }

    for (const auto& mark : marks)
    {
        if (! mark.shown)
            continue;

        // Marks are placed along the bar but drawn 2 px wide over the lane's full height.
        const float mx = bar.getX() + mark.position * bar.getWidth();
        g.setColour (mark.colour);
        g.fillRect (juce::Rectangle<float> (mx - 1.0f, bounds.getY(), 2.0f, h));
    }
}

std::unique_ptr<juce::AccessibilityHandler> Lane::createAccessibilityHandler()
{
    return staticTextHandler (*this);
}

//==============================================================================
ArtButton::ArtButton (const juce::String& caption)
    : juce::TextButton (caption)
{
    setTitle (caption);
    setDescription (caption);
}

ArtButton::~ArtButton() = default;

void ArtButton::setLetteringFrame (int index, int frameCount)
{
    // A negative index or a count of 0 turns off the lettering art, so the caption text is drawn
    // instead.
    letteringFrame = index;
    letteringFrameCount = frameCount;
    repaint();
}

void ArtButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Without drawable button art, the stock TextButton look is used.
    if (skin == nullptr || ! hasDrawableArt (skin->button))
    {
        juce::TextButton::paintButton (g, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
        return;
    }

    const auto bounds = getLocalBounds().toFloat();
    const float scale = artPixelScale (g, *skin);
    const bool on = getToggleState();
    const int n = skin->manifest.frames ("button", 2);
    skin->button->drawFrame (g, bounds, scale, buttonFrame (shouldDrawButtonAsDown, on, shouldDrawButtonAsHighlighted, n), n);

    const auto* words = skin->store != nullptr ? skin->store->find ("words") : nullptr;

    // Lettering art replaces the text entirely when a frame is set. Otherwise the caption fills
    // the middle 80% of the width and 40% of the height.
    if (hasDrawableArt (words) && letteringFrame >= 0 && letteringFrameCount > 0)
    {
        words->drawFrame (g, bounds, scale, letteringFrame, letteringFrameCount);
        return;
    }

    const float w = bounds.getWidth(), h = bounds.getHeight();
    drawValueText (g, *skin, getButtonText(),
                   { bounds.getX() + 0.1f * w, bounds.getY() + 0.3f * h, juce::jmax (0.0f, 0.8f * w), juce::jmax (0.0f, 0.4f * h) },
                   juce::Justification::centred, scale, on ? colours::background : colours::text);
}

//==============================================================================
ButtonGroup::ButtonGroup (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId,
                          const juce::String& title)
{
    setTitle (title);
    setDescription (title);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    parameter = tree.getParameter (parameterId);

    // With an unknown parameter id the group stays empty and has no attachment. buttonClicked and
    // resized then do nothing.
    if (parameter == nullptr)
        return;

    // There is one button per value string, and button i stands for value i.
    const auto values = parameter->getAllValueStrings();
    const int radioId = nextRadioGroupId();
    const int n = values.size();

    for (int i = 0; i < n; ++i)
    {
        auto* button = buttons.add (new ArtButton (values[i]));
        button->setButtonText (values[i]);
        button->setTitle (values[i]);
        button->setDescription (title + ": " + values[i]);
        button->setClickingTogglesState (true);
        button->setRadioGroupId (radioId, juce::dontSendNotification);

        // Inner buttons join on both sides and end buttons on one side. A single button joins on
        // neither.
        int edges = 0;
        if (i < n - 1)
            edges |= juce::Button::ConnectedOnRight;
        if (i > 0)
            edges |= juce::Button::ConnectedOnLeft;
        button->setConnectedEdges (edges);

        button->onClick = [this, i] { buttonClicked (i); };
        addAndMakeVisible (button);
    }

    // The attachment sends every parameter change to showParameterValue. sendInitialUpdate sets
    // the toggles to the current value right away.
    attachment = std::make_unique<juce::ParameterAttachment> (*parameter,
                                                              [this] (float v) { showParameterValue (v); },
                                                              tree.undoManager);
    attachment->sendInitialUpdate();
}

ButtonGroup::~ButtonGroup()
{
    // The attachment goes first, so no parameter callback can reach the buttons while they are
    // being destroyed.
    attachment.reset();

    while (! buttons.isEmpty())
        buttons.removeLast();
}

void ButtonGroup::buttonClicked (int index)
{
    if (attachment == nullptr)
        return;

    // Only the button that is now toggled on writes its index. The index is sent as the
    // parameter's unnormalised value. An index outside the array gives a null button and is
    // ignored.
    if (auto* button = buttons[index]; button != nullptr && button->getToggleState())
        attachment->setValueAsCompleteGesture ((float) index);
}

void ButtonGroup::showParameterValue (float newValue)
{
    // A value matching no index leaves every button off.
    const int k = juce::roundToInt (newValue);

    for (int j = 0; j < buttons.size(); ++j)
        buttons[j]->setToggleState (j == k, juce::dontSendNotification);
}

void ButtonGroup::setVertical (bool shouldStack)
{
    vertical = shouldStack;
    resized();
}

void ButtonGroup::setSkin (const Skin* newSkin)
{
    for (auto* button : buttons)
    {
        button->skin = newSkin;
        button->repaint();
    }
}

void ButtonGroup::setHelpText (const juce::String& newHelpText)
{
    juce::Component::setHelpText (newHelpText);

    for (auto* button : buttons)
        button->setHelpText (newHelpText);
}

void ButtonGroup::resized()
{
    const int n = buttons.size();

    if (n == 0)
        return;

    const auto area = getLocalBounds();
    // The buttons stack when the group is taller than wide, even if setVertical was never called.
    const bool stack = area.getWidth() < area.getHeight() || vertical;
    int remaining = stack ? area.getHeight() : area.getWidth();
    int offset = 0;

    for (int i = 0; i < n; ++i)
    {
        // The remainder of the division goes to the later buttons.
        const int size = juce::jmin (remaining / (n - i), remaining);

        if (stack)
            buttons[i]->setBounds (area.getX(), area.getY() + offset, area.getWidth(), size);
        else
            buttons[i]->setBounds (area.getX() + offset, area.getY(), size, area.getHeight());

        offset += size;
        remaining -= size;
    }
}

//==============================================================================
Selector::Selector (const juce::String& title, Mode modeToUse)
    : juce::ComboBox (juce::String()),
      mode (modeToUse)
{
    setTitle (title);
    setDescription (title);
}

Selector::~Selector() = default;

void Selector::setSkin (const Skin* newSkin, const juce::String& newArtName)
{
    skin = newSkin;
    artName = newArtName;
    // With art the frame alone shows the selection.
    setColour (juce::ComboBox::textColourId, hasArt() ? juce::Colours::transparentBlack : colours::text);
    repaint();
}

bool Selector::hasArt() const
{
    return skin != nullptr && skin->store != nullptr && hasDrawableArt (skin->store->find (artName));
}

void Selector::mouseDown (const juce::MouseEvent& e)
{
    // The framework hands presses to disabled components too.
    if (! isEnabled())
        return;

    const int count = getNumItems();

    // In Cycle mode a left click steps to the next item and wraps. For example, with 3 items and
    // item 2 selected, the click selects 0. With nothing selected it goes to the first item. A
    // right click, or a Selector in any other mode, opens the normal popup.
    if (mode == Cycle && ! e.mods.isRightButtonDown() && count > 0)
    {
        const int current = getSelectedItemIndex();
        // The synchronous notification runs the change handlers before mouseDown returns.
        setSelectedItemIndex (current < 0 ? 0 : (current + 1) % count, juce::sendNotificationSync);
        return;
    }

    juce::ComboBox::mouseDown (e);
}

void Selector::paint (juce::Graphics& g)
{
    if (hasArt())
    {
        // The frame count defaults to the number of items, at least 1. With no selection, -1
        // clamps to frame 0.
        const int n = skin->manifest.frames (artName, juce::jmax (1, getNumItems()));
        const int frame = juce::jlimit (0, n - 1, getSelectedItemIndex());

        if (skin->store->find (artName)->drawFrame (g, getLocalBounds().toFloat(), artPixelScale (g, *skin), frame, n))
            return;
    }

    juce::ComboBox::paint (g);
}

} // namespace qv
