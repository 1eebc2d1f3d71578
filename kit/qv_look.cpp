/*
 * Supplies the kit's LookAndFeel. The constructor maps framework colour IDs to the kit palette,
 * and button and toggle drawing try skin filmstrip art first, falling back to vector shapes when
 * there is no art or its draw call fails. Popup menus are parented to the plug-in editor when one
 * is found, and combo-box lists that fit inside the editor open at their first item. The font
 * helpers give bold titles and plain body text at a given height.
 */
#include "qv_common.h"
#include "qv_internal.h"

namespace qv
{

LookAndFeel::LookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, colours::background);
    setColour (juce::Slider::rotarySliderFillColourId, colours::accent);
    setColour (juce::Slider::rotarySliderOutlineColourId, colours::accentSoft);
    setColour (juce::Slider::thumbColourId, colours::text);
    setColour (juce::Slider::textBoxTextColourId, colours::text);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, colours::text);
    setColour (juce::TextButton::buttonColourId, colours::panel);
    setColour (juce::TextButton::buttonOnColourId, colours::accent);
    setColour (juce::TextButton::textColourOffId, colours::text);
    setColour (juce::TextButton::textColourOnId, colours::background);
    setColour (juce::ToggleButton::textColourId, colours::text);
    setColour (juce::ToggleButton::tickColourId, colours::accent);
    setColour (juce::ComboBox::backgroundColourId, colours::panel);
    setColour (juce::ComboBox::textColourId, colours::text);
    setColour (juce::ComboBox::outlineColourId, colours::outline);
    setColour (juce::PopupMenu::backgroundColourId, colours::panel);
    setColour (juce::PopupMenu::textColourId, colours::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, colours::accent);
    setColour (juce::PopupMenu::highlightedTextColourId, colours::background);
}

LookAndFeel::~LookAndFeel() = default;

int buttonFrame (bool down, bool on, bool highlighted, int numFrames)
{
    // Frame 1 for pressed or on, 2 for hover only when the strip has at least 3 frames, otherwise
    // 0, then clamped to the last frame. With 2 frames, hover gives 0; with 1 frame, every state
    // gives 0.
    const int frame = down || on ? 1 : highlighted && numFrames > 2 ? 2 : 0;
    return juce::jmin (frame, numFrames - 1);
}

void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                        bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto bounds = button.getLocalBounds().toFloat();
    // A 1 px inset keeps the 1 px outline from being clipped at the edges; the size is clamped to
    // zero.
    const juce::Rectangle<float> r (bounds.getX() + 1.0f, bounds.getY() + 1.0f,
                                    juce::jmax (0.0f, bounds.getWidth() - 2.0f),
                                    juce::jmax (0.0f, bounds.getHeight() - 2.0f));
    const bool on = button.getToggleState();

    if (skin != nullptr && skin->button != nullptr)
    {
        // The manifest's frame count for buttons, 2 when it gives none.
        const int n = skin->manifest.frames ("button", 2);
        const int frame = buttonFrame (shouldDrawButtonAsDown, on, shouldDrawButtonAsHighlighted, n);

        if (skin->button->drawFrame (g, r, skin->pixelScale (g), frame, n))
            return;
    }

    auto colour = on ? colours::accent : colours::panel;

    // Pressed darkens and hover lightens slightly; pressed wins when both are set.
    if (shouldDrawButtonAsDown)
        colour = colour.darker (0.2f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.brighter (0.08f);

    g.setColour (colour);
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (colours::outline);
    g.drawRoundedRectangle (r, 6.0f, 1.0f);
}

void LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                    bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto r = button.getLocalBounds().toFloat();
    const bool on = button.getToggleState();

    if (skin != nullptr && skin->toggle != nullptr)
    {
        const int n = skin->manifest.frames ("toggle", 2);
        const float scale = skin->pixelScale (g);

        // Toggle art picks its frame from the toggle state alone. Hover shows as a faint overlay
        // instead, and pressing adds nothing.
        if (skin->toggle->drawFrame (g, r, scale, juce::jmin (on ? 1 : 0, n - 1), n))
        {
            if (shouldDrawButtonAsHighlighted && ! shouldDrawButtonAsDown)
            {
                g.setColour (colours::text.withAlpha (0.08f));
                g.fillRoundedRectangle (r, 4.0f);
            }

            // Art with a panel carries its own lettering.
            if (skin->panel != nullptr)
                return;

            // The lettering goes in the middle 40 % of the height, 2 px in from each side.
            const juce::Rectangle<float> textArea (r.getX() + 2.0f, r.getY() + 0.3f * r.getHeight(),
                                                   juce::jmax (0.0f, r.getWidth() - 4.0f),
                                                   juce::jmax (0.0f, r.getHeight() - 0.6f * r.getHeight()));
            drawValueText (g, *skin, button.getButtonText(), textArea, juce::Justification::centred,
                           scale, colours::text);
            return;
        }
    }

    // The vector fallback reuses the button background; when on, the text takes the background
    // colour so it reads against the accent fill.
    drawButtonBackground (g, button, juce::Colours::transparentBlack,
                          shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    g.setColour (on ? colours::background : colours::text);
    g.setFont (bodyFont (14.0f));
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

juce::Component* LookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    // A parent given by the caller comes first.
    if (auto* parent = options.getParentComponent())
        return parent;

    // Inside a plug-in, a menu opened as a desktop window can land behind the host's window.
    for (auto* c = options.getTargetComponent(); c != nullptr; c = c->getParentComponent())
        if (dynamic_cast<juce::AudioProcessorEditor*> (c) != nullptr)
            return c;

    // No editor among the target's ancestors, so the base behaviour decides.
    return juce::LookAndFeel_V2::getParentComponentForMenuOptions (options);
}

juce::PopupMenu::Options LookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // Starts from the base options and changes only the item that must be visible, and only when
    // the box sits inside an editor.
    auto options = juce::LookAndFeel_V2::getOptionsForComboBoxPopupMenu (box, label);

    juce::Component* editor = nullptr;

    for (auto* c = box.getParentComponent(); c != nullptr && editor == nullptr; c = c->getParentComponent())
        if (dynamic_cast<juce::AudioProcessorEditor*> (c) != nullptr)
            editor = c;

    if (editor == nullptr)
        return options;

    // rowHeight is at least 1. The list fits when its rows, borders and 8 px are less than the
    // editor height minus 31. With 10 rows of 20 px and a border of 2, the list needs 212 px, so
    // an editor taller than 243 px opens it at item 0.
    const int rows = box.getNumItems();
    const int rowHeight = juce::jmax (1, label.getHeight());
    const int border = getPopupMenuBorderSizeWithOptions (options);

    // A list that fits opens as it is, without scrolling to the selected item.
    if (editor->getHeight() - 31 > rows * rowHeight + 2 * border + 8)
        options = options.withItemThatMustBeVisible (0);

    return options;
}

juce::Font LookAndFeel::getLabelFont (juce::Label& label)
{
    // Returns the label's own font, so a font set on a label, such as Knob's name label, is kept.
    return label.getFont();
}

juce::Label* LookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The base class's text box, restyled with the 14 px body font and centred.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (bodyFont (14.0f));
    label->setJustificationType (juce::Justification::centred);
    return label;
}

juce::Font LookAndFeel::titleFont (float height)
{
    return juce::Font (height, juce::Font::bold);
}

juce::Font LookAndFeel::bodyFont (float height)
{
    return juce::Font (height, juce::Font::plain);
}

} // namespace qv
