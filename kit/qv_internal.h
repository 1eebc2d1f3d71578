#pragma once

// Helpers shared by the kit's own sources only; nothing outside the kit includes this.

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv
{
/** Reads a resource identifier as art name, optional density suffix ("2x" or "_2x") and
    extension. Returns false when the identifier has no usable "_" or no art name. */
bool splitResourceName (const juce::String& identifier, juce::String& name, int& density,
                        juce::String& extension);

/** The frame of the skin's button strip for a button's state: pressed or on, then hover when
    the strip has a third frame, else rest; never past the strip's last frame. */
int buttonFrame (bool down, bool on, bool highlighted, int numFrames);

/** The box drawn in code under a control without art: a darkened fill and a hairline outline
    inside the bounds. */
void drawVectorBox (juce::Graphics& g, juce::Rectangle<float> r, float corner);

/** Gives a speaking control its new description, tells a screen reader that listens, and
    repaints it. */
void announceValue (juce::Component& control, const juce::String& description);
}
