// The kit's frame with the product's own art set: what a user sees before any scene is drawn.
#include "KitTestSupport.h"
#include "QVArt.h"

using namespace kittest;

namespace
{
    // Builds an ArtSource from the generated resource list, its size and its lookup function.
    qv::ArtSource productArt() { return { QVArt::namedResourceList, QVArt::namedResourceListSize, QVArt::getNamedResource }; }

    // Loads the panel picture straight from the resources, so painted pixels can be compared with
    // the source image; the lookup writes the byte count into size.
    juce::Image panelPicture()
    {
        int size = 0;
        const char* data = QVArt::getNamedResource ("panel1x_png", size);
        return juce::ImageFileFormat::loadFrom (data, (size_t) size);
    }
}

// At every size the design area keeps the 560:420 shape and stays centred, the badge stays at the
// bottom right inside it, and clicking the badge opens one about panel.
TEST (ProductArtFrame, OpensLetterboxesPaintsThePanelAndShowsTheBadge)
{
    QuelmProcessor processor;
    TestEditor editor (processor, productArt());
    editor.setDefaultSize();

    expectOpeningSize (editor);

    for (const auto size : { juce::Point<int> (560, 420), juce::Point<int> (1000, 420), juce::Point<int> (560, 900) })
    {
        editor.setSize (size.x, size.y);
        const auto design = editor.getDesignArea();
        // Cross-multiplying checks the ratio without integer division; at 1000x420 the design area
        // stays 560x420, centred with side bars.
        EXPECT_EQ (design.getWidth() * 420, design.getHeight() * 560) << size.x << "x" << size.y;
        EXPECT_EQ (design.getCentre(), editor.getLocalBounds().getCentre()) << size.x << "x" << size.y;

        // The badge sits at the canvas's bottom right, inside it.
        const auto badge = editor.logoBounds();
        EXPECT_TRUE (design.contains (badge)) << size.x << "x" << size.y;
        EXPECT_GT (badge.getCentreX(), design.getCentreX());
        EXPECT_GT (badge.getCentreY(), design.getCentreY());
        ASSERT_NE (editor.badge(), nullptr);
        EXPECT_TRUE (editor.badge()->isVisible());
    }

    // At 1:1 the panel picture lands pixel for pixel.
    editor.setSize (560, 420);
    // The target is the editor's size, so panel pixels can be compared at the same coordinates.
    juce::Image target (juce::Image::ARGB, 560, 420, true);
    {
        // The inner scope ends g's lifetime before the pixels are read.
        juce::Graphics g (target);
        editor.paint (g);
    }
    const auto panel = panelPicture();
    ASSERT_TRUE (panel.isValid());
    for (const auto p : { juce::Point<int> (20, 20), juce::Point<int> (280, 400), juce::Point<int> (500, 60) })
        EXPECT_EQ (target.getPixelAt (p.x, p.y).getARGB(), panel.getPixelAt (p.x, p.y).getARGB()) << p.toString();

    editor.badge()->onClick();
    ASSERT_EQ (editor.aboutPanels().size(), 1u);
    auto& about = *editor.aboutPanels()[0];
    // The panel must have five children, and the first four are checked by type and text.
    ASSERT_EQ (about.getNumChildComponents(), 5);
    EXPECT_EQ (dynamic_cast<juce::Label*> (about.getChildComponent (0))->getText(), "Quelm");
    EXPECT_EQ (dynamic_cast<juce::Label*> (about.getChildComponent (1))->getText(), "Version 0.1.2");
    EXPECT_EQ (dynamic_cast<juce::Label*> (about.getChildComponent (2))->getText(), "Free, from Marrowby.");
    EXPECT_EQ (dynamic_cast<juce::TextButton*> (about.getChildComponent (3))->getButtonText(), "marrowby.audio");
}
