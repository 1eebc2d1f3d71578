#pragma once

// Stills of the editor: named pictures of the scene, rendered off-screen at any size and pixel
// scale. Shared by the stills tool and the golden-image tests.

#include "editor/PluginEditor.h"

#include <vector>

namespace stills
{

struct Still
{
    const char* name;
    float squeeze;         // the parameter's value, which sets the knob
    bool stress;           // the editor's own busy picture instead of the pose
    QuelmEditor::Pose pose;
};

const std::vector<Still>& all();
const Still* find (const juce::String& name);

/** The editor opened off-screen at width x height, posed, painted at the given pixel scale. */
juce::Image render (const Still&, int width, int height, float pixelScale);

/** The editor stepped for the given time at 60 ticks a second with audio flowing through the
    processor; plain opens the editor without its face art. */
juce::Image renderStepped (float squeeze, float seconds, bool plain, int width, int height, float pixelScale);

/** Largest channel difference and how many pixels differ by more than the given amount. */
struct Difference
{
    int largest = 0;
    int pixelsOver = 0;
    bool sameSize = false;
};

Difference compare (const juce::Image& a, const juce::Image& b, int threshold, juce::Rectangle<int> ignored = {});

} // namespace stills

namespace stills
{

/** The reference images the golden tests compare against: a pose at a pixel scale. */
struct Golden
{
    const char* pose;
    float scale;

    juce::String fileName() const { return juce::String (pose) + "@" + juce::String ((int) scale) + "x.png"; }
};

inline const std::vector<Golden>& goldens()
{
    static const std::vector<Golden> list { { "calm", 1.0f }, { "crushed", 1.0f }, { "stress", 1.0f },
                                            { "calm", 2.0f }, { "stress", 2.0f } };
    return list;
}

constexpr int goldenWidth = 560;
constexpr int goldenHeight = 420;

/** References at the size the editor opens at on a common screen, where design pixels and
    window pixels differ. */
struct SizedGolden
{
    const char* pose;
    int width, height;

    juce::String fileName() const { return juce::String (pose) + "-" + juce::String (width) + "x" + juce::String (height) + ".png"; }
};

inline const std::vector<SizedGolden>& sizedGoldens()
{
    static const std::vector<SizedGolden> list { { "stress", 840, 630 }, { "crushed", 840, 630 } };
    return list;
}

} // namespace stills
