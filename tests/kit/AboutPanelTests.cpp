/*
 * Checks the editor's about panel and logo badge: opening the panel from the badge, its fixed
 * texts, fonts and colours, its centred row layout and how that layout clips on small sizes, its
 * painted top strip, and how the badge draws when pressed or hovered. The editor tests go through
 * the test editor's accessors. The panel and badge tests build those classes directly and paint
 * them into recording contexts.
 */
#include "KitTestSupport.h"

using namespace kittest;

namespace
{
    using R = juce::Rectangle<int>;

    // Fetches the child at an index as the given type and throws when it is absent or of another
    // type. A changed child order then fails the test with an exception instead of dereferencing
    // null.
    template <typename T>
    T& child (juce::Component& parent, int index)
    {
        auto* c = dynamic_cast<T*> (parent.getChildComponent (index));
        if (c == nullptr)
            throw std::runtime_error ("unexpected child type");
        return *c;
    }
}

TEST (AboutPanel, OpensFromTheBadgeWithTheExactTexts)
{
    QuelmProcessor processor;
    TestArt art;
    addFrameArt (art);
    TestEditor editor (processor, art.source());
    editor.setSize (560, 420);
    // No panel exists until the badge is first clicked.
    EXPECT_TRUE (editor.aboutPanels().empty());

    ASSERT_TRUE (editor.badge()->onClick != nullptr);
    editor.badge()->onClick();
    ASSERT_EQ (editor.aboutPanels().size(), 1u);
    auto& panel = *editor.aboutPanels()[0];
    EXPECT_TRUE (panel.isVisible());
    EXPECT_TRUE (panel.isOpaque());
    // The panel covers the whole editor and is the topmost child, so it hides the controls behind
    // it.
    EXPECT_EQ (panel.getBounds(), editor.getLocalBounds());
    EXPECT_EQ (editor.getChildren().getLast(), &panel);

    // The order of the five children is fixed: three labels, then the link button and the close
    // button. The layout checks below rely on this order.
    ASSERT_EQ (panel.getNumChildComponents(), 5);
    auto& product = child<juce::Label> (panel, 0);
    auto& version = child<juce::Label> (panel, 1);
    auto& maker = child<juce::Label> (panel, 2);
    auto& link = child<juce::TextButton> (panel, 3);
    auto& close = child<juce::TextButton> (panel, 4);

    EXPECT_EQ (product.getText(), "Quelm");
    EXPECT_FLOAT_EQ (product.getFont().getHeight(), 26.0f);
    EXPECT_TRUE (product.getFont().isBold());
    EXPECT_EQ (product.findColour (juce::Label::textColourId), qv::colours::text);
    EXPECT_EQ (version.getText(), "Version 0.1.2");
    EXPECT_FLOAT_EQ (version.getFont().getHeight(), 13.0f);
    EXPECT_EQ (version.findColour (juce::Label::textColourId), qv::colours::textDim);
    EXPECT_EQ (maker.getText(), "Free, from Marrowby.");
    EXPECT_FLOAT_EQ (maker.getFont().getHeight(), 14.0f);
    EXPECT_EQ (maker.findColour (juce::Label::textColourId), qv::colours::textDim);
    for (auto* label : { &product, &version, &maker })
        EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);

    EXPECT_EQ (link.getButtonText(), "marrowby.audio");
    EXPECT_EQ (link.getName(), "marrowby.audio");
    EXPECT_EQ (link.getTitle(), "Open marrowby.audio");
    EXPECT_EQ (close.getButtonText(), "Close");
    EXPECT_EQ (close.getName(), "Close");

    // Rows of a centred block 300 wide.
    EXPECT_EQ (product.getBounds(), R (130, 127, 300, 38));
    // In a 560 x 420 editor the block is 300 wide at x = (560 - 300) / 2 = 130. The rows are 38,
    // 28 and 28 high, then a gap of 12, the link at 28, a gap of 4 and the close button at 28.
    // That is 166 in all, so the block starts at y = (420 - 166) / 2 = 127.
    EXPECT_EQ (version.getBounds(), R (130, 165, 300, 28));
    EXPECT_EQ (maker.getBounds(), R (130, 193, 300, 28));
    EXPECT_EQ (link.getBounds(), R (130, 233, 300, 28));
    EXPECT_EQ (close.getBounds(), R (130, 265, 300, 28));

    // The panel's buttons draw with the panel's own skinless look-and-feel.
    auto* look = dynamic_cast<qv::LookAndFeel*> (&close.getLookAndFeel());
    ASSERT_NE (look, nullptr);
    EXPECT_EQ (look->skin, nullptr);
}

TEST (AboutPanel, CloseHidesAndTheBadgeShowsTheSamePanelAgain)
{
    QuelmProcessor processor;
    TestArt art;
    addFrameArt (art);
    TestEditor editor (processor, art.source());
    editor.setSize (560, 420);

    // Two clicks in a row still give only one panel; clicking while it is open does not stack a
    // second.
    editor.logoClicked();
    editor.logoClicked();
    ASSERT_EQ (editor.aboutPanels().size(), 1u);
    auto* panel = editor.aboutPanels()[0];

    // Child 4 is the close button. Its handler only hides the panel, which the editor keeps.
    child<juce::TextButton> (*panel, 4).onClick();
    EXPECT_FALSE (panel->isVisible());

    editor.setSize (840, 630);
    EXPECT_EQ (panel->getBounds(), editor.getLocalBounds());     // kept covering, hidden or not

    // The badge is brought to the front first, so reopening must itself lift the panel back above
    // it, which shows as the panel being the last child again.
    editor.badge()->toFront (false);
    editor.logoClicked();
    ASSERT_EQ (editor.aboutPanels().size(), 1u);
    // Reopening reuses the same panel object rather than building a new one.
    EXPECT_EQ (editor.aboutPanels()[0], panel);
    EXPECT_TRUE (panel->isVisible());
    EXPECT_EQ (editor.getChildren().getLast(), panel);

    editor.setSize (700, 500);
    EXPECT_EQ (panel->getBounds(), R (0, 0, 700, 500));
}

TEST (AboutPanel, RowBlockForSmallPanels)
{
    struct Case { int w, h; R product, close; };
    // The margin is 12 on each side, so a 300-wide panel narrows the block to 300 - 24 = 276 and a
    // 20-wide one to 0. The block's top is (h - 166) / 2: a height of 100 gives -33 and 101 gives
    // -32. A short panel therefore lets the block overflow rather than shrink, and the close row
    // always sits 138 below the product row.
    const Case cases[] = {
        { 300, 420, { 12, 127, 276, 38 }, { 12, 265, 276, 28 } },
        { 560, 100, { 130, -33, 300, 38 }, { 130, 105, 300, 28 } },
        { 560, 101, { 130, -32, 300, 38 }, { 130, 106, 300, 28 } },
        { 20, 200, { 12, 17, 0, 38 }, { 12, 155, 0, 28 } },
    };

    // The panel is built directly, with no editor; setting its size alone lays out its children.
    qv::EditorBase::AboutPanel panel;
    for (const auto& c : cases)
    {
        panel.setSize (c.w, c.h);
        EXPECT_EQ (panel.getChildComponent (0)->getBounds(), c.product) << c.w << "x" << c.h;
        EXPECT_EQ (panel.getChildComponent (4)->getBounds(), c.close) << c.w << "x" << c.h;
    }
}

TEST (AboutPanel, PaintsBackgroundWithATopStrip)
{
    qv::EditorBase::AboutPanel panel;

    // At 50 high the strip covers rows 0 to 2 and the background starts at row 3. At 2 high,
    // shorter than the strip, the bottom row is strip colour too.
    for (int h : { 50, 2 })
    {
        panel.setSize (40, h);
        juce::Image target (juce::Image::ARGB, 40, h, true);
        juce::Graphics g (target);
        panel.paint (g);
        EXPECT_EQ (target.getPixelAt (20, 0), qv::colours::accentSoft);
        EXPECT_EQ (target.getPixelAt (20, h - 1), h > 3 ? qv::colours::background : qv::colours::accentSoft);
        if (h > 3)
        {
            EXPECT_EQ (target.getPixelAt (20, 2), qv::colours::accentSoft);
            EXPECT_EQ (target.getPixelAt (20, 3), qv::colours::background);
        }
    }
}

TEST (LogoBadge, PressShrinksThePictureAndHoverAddsADisc)
{
    TestArt art;
    addFrameArt (art);
    const qv::ArtStore store (art.source());
    const auto skin = store.makeSkin();

    struct Case { bool highlighted, down; juce::Rectangle<float> picture; bool disc; };
    // A press draws the picture at 92% of the badge, inset by 44 * 0.04 = 1.76 on every side to
    // 40.48 square. Hover without a press adds a faint white disc over exactly the picture's
    // bounds, and a press drops the disc even while hovered.
    const Case cases[] = {
        { false, false, { 0, 0, 44, 44 }, false },
        { true, false, { 0, 0, 44, 44 }, true },
        { false, true, { 1.76f, 1.76f, 40.48f, 40.48f }, false },
        { true, true, { 1.76f, 1.76f, 40.48f, 40.48f }, false },
    };

    for (const auto& c : cases)
    {
        qv::EditorBase::LogoBadge badge ("Marrowby");
        badge.skin = &skin;
        badge.setSize (44, 44);
        juce::Image target (juce::Image::ARGB, 44, 44, true);
        RecordingContext context (target);
        juce::Graphics g (context);
        badge.paintButton (g, c.highlighted, c.down);

        // Every state gives exactly one image draw; only its target rectangle changes.
        ASSERT_EQ (context.images.size(), 1u);
        expectRect (context.images[0].target, c.picture);
        ASSERT_EQ (context.paths.size(), c.disc ? 1u : 0u);
        if (c.disc)
        {
            expectRect (context.paths[0].bounds, c.picture);
            EXPECT_EQ (context.paths[0].colour, juce::Colours::white.withAlpha (0.08f));
        }
    }
}

TEST (LogoBadge, DrawsNothingWithoutLogoArt)
{
    TestArt art;
    addFrameArt (art, true, false);
    const qv::ArtStore store (art.source());
    const auto skin = store.makeSkin();
    const qv::Skin noStore;

    // No skin, a skin with no art store, and a skin from art without the logo all draw nothing at
    // all. Not even the hover disc appears, though highlighted is passed.
    for (const qv::Skin* s : { static_cast<const qv::Skin*> (nullptr), &noStore, &skin })
    {
        qv::EditorBase::LogoBadge badge ("Marrowby");
        badge.skin = s;
        badge.setSize (44, 44);
        juce::Image target (juce::Image::ARGB, 44, 44, true);
        RecordingContext context (target);
        juce::Graphics g (context);
        badge.paintButton (g, true, false);
        EXPECT_TRUE (context.images.empty());
        EXPECT_TRUE (context.paths.empty());
    }
}
