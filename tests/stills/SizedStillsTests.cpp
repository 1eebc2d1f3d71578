// The scene where users see it: the editor opens at 840 x 630, hosts scale it, and a window of
// another shape letterboxes the canvas. Each must show what the design size shows.

#include "Stills.h"

#include <gtest/gtest.h>

namespace
{
    /** The golden tests' allowance: a step or two of rounding on one pixel in 2000. */
    void expectSame (const juce::Image& image, const juce::Image& reference, juce::Rectangle<int> ignored = {})
    {
        const auto d = stills::compare (image, reference, 6, ignored);
        ASSERT_TRUE (d.sameSize);
        EXPECT_LE (d.pixelsOver, image.getWidth() * image.getHeight() / 2000) << "largest difference " << d.largest;
    }
}

TEST (SizedStills, LargerAndLetterboxedWindowsShowTheDesignSizeScene)
{
    // The window's resize corner sits at the window's corner, not the canvas's: left out.
    const juce::Rectangle<int> corner (1120 - 48, 840 - 48, 48, 48);

    for (const auto& still : stills::all())
    {
        SCOPED_TRACE (still.name);
        const auto reference = stills::render (still, 560, 420, 2.0f);

        expectSame (stills::render (still, 1120, 840, 1.0f), reference, corner);

        // 1200 x 840 puts the canvas at x = 40, with margins left and right.
        const auto letterboxed = stills::render (still, 1200, 840, 1.0f);
        ASSERT_EQ (letterboxed.getWidth(), 1200);
        expectSame (letterboxed.getClippedImage ({ 40, 0, 1120, 840 }).createCopy(), reference, corner);
    }
}

TEST (SizedStills, PosesAtTheOpeningSizeMatchTheirReferences)
{
    const juce::File folder (QUELM_STILLS_GOLDEN);

    for (const auto& g : stills::sizedGoldens())
    {
        SCOPED_TRACE (g.fileName().toStdString());
        const auto reference = juce::ImageFileFormat::loadFrom (folder.getChildFile (g.fileName()));
        ASSERT_TRUE (reference.isValid()) << "missing reference; rewrite them with: cmake --build build --target stills-golden";
        expectSame (stills::render (*stills::find (g.pose), g.width, g.height, 1.0f), reference);
    }
}
