// The editor's pictures against reference stills. After an intended change of the pictures,
// rewrite the references with:  cmake --build build --target stills-golden

#include "Stills.h"

#include <gtest/gtest.h>

TEST (Stills, PosesMatchTheirReferences)
{
    const juce::File folder (QUELM_STILLS_GOLDEN);
    const juce::File failures = juce::File::getCurrentWorkingDirectory().getChildFile ("stills-failures");

    for (const auto& g : stills::goldens())
    {
        SCOPED_TRACE (g.fileName().toStdString());
        const auto reference = juce::ImageFileFormat::loadFrom (folder.getChildFile (g.fileName()));
        ASSERT_TRUE (reference.isValid()) << "missing reference; see the command at the top of this file";

        const auto image = stills::render (*stills::find (g.pose), stills::goldenWidth, stills::goldenHeight, g.scale);
        ASSERT_EQ (image.getWidth(), juce::roundToInt (stills::goldenWidth * g.scale));

        // Rounding may differ between machines by a step or two; nothing more is allowed.
        const auto d = stills::compare (image, reference, 6);
        ASSERT_TRUE (d.sameSize);
        const int allowed = image.getWidth() * image.getHeight() / 2000;
        EXPECT_LE (d.pixelsOver, allowed) << "largest difference " << d.largest;

        if (d.pixelsOver > allowed)
        {
            failures.createDirectory();
            juce::FileOutputStream out (failures.getChildFile (g.fileName()));
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
    }
}

TEST (Stills, TheComparisonSeesAChangedLayer)
{
    // The same pose with the lamp off must fail against the lit reference picture.
    const auto* crushed = stills::find ("crushed");
    ASSERT_NE (crushed, nullptr);
    auto dark = *crushed;
    dark.pose.lit = 0.0f;

    const auto lit = stills::render (*crushed, 560, 420, 1.0f);
    const auto unlit = stills::render (dark, 560, 420, 1.0f);
    const auto d = stills::compare (lit, unlit, 6);
    EXPECT_GT (d.pixelsOver, 560 * 420 / 2000);

    const auto again = stills::render (*crushed, 560, 420, 1.0f);
    EXPECT_EQ (stills::compare (lit, again, 0).pixelsOver, 0);
}

TEST (Stills, SteppedEditorsRenderInBothModes)
{
    const auto face = stills::renderStepped (80.0f, 1.0f, false, 280 * 2, 210 * 2, 1.0f);
    const auto plain = stills::renderStepped (80.0f, 1.0f, true, 560, 420, 1.0f);
    ASSERT_EQ (face.getBounds(), plain.getBounds());
    EXPECT_GT (stills::compare (face, plain, 6).pixelsOver, 560 * 420 / 4);

    // Each shows a picture of its own, not a window of its background colour.
    for (const auto* image : { &face, &plain })
    {
        juce::Image flat (juce::Image::ARGB, image->getWidth(), image->getHeight(), false);
        flat.clear (flat.getBounds(), image->getPixelAt (0, 0));
        EXPECT_GT (stills::compare (*image, flat, 6).pixelsOver, 560 * 420 / 20) << (image == &face ? "face" : "plain");
    }
}
