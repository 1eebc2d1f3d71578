/*
 * Tests for qv::LookAndFeel: how framework colour ids map onto the qv::colours palette, how button
 * and toggle art frames are chosen from skin strips, the vector fallback colours, the toggle wash
 * and label, where menus get their parent, when combo popups scroll to the selection, and the
 * fonts. StripSkin builds an in-memory TestArt whose button and toggle strips have one known
 * colour per cell. It wraps that art in an ArtStore and keeps the Skin made from it, and each test
 * points lf.skin at that Skin. buttonCentre renders one button background and reads its centre
 * pixel, so a single colour shows which frame or fill was used.
 */
#include "KitTestSupport.h"

using namespace kittest;

namespace
{
    // Cell i of every strip is painted cellColours[i], so a sampled pixel gives back the frame
    // index; with three entries, StripSkin can take at most three cells.
    const std::vector<juce::Colour> cellColours { juce::Colours::red, juce::Colours::lime, juce::Colours::blue };

    /** A skin whose button and toggle art are strips of the given number of coloured cells. */
    struct StripSkin
    {
        // cells must be in 1..3, because cellColours.begin() + cells must not pass the end of the
        // three-entry vector.
        StripSkin (int cells, const std::string& commonJson, bool withPanel = false)
        {
            // Takes the first `cells` palette entries, so frame 0 is red, frame 1 lime and frame 2
            // blue.
            const std::vector<juce::Colour> colours (cellColours.begin(), cellColours.begin() + cells);
            // The button and toggle strips are built from the same colours, so both drawing paths
            // can be checked against cellColours.
            art.addPng ("button1x_png", stripImage (8, 8, colours));
            art.addPng ("toggle1x_png", stripImage (8, 8, colours));
            // commonJson becomes the manifest layer that may set frame counts; "{}" leaves every
            // count to the code's fallback.
            art.addText ("common_json", commonJson);
            // Panel art is optional so that ToggleArtWashAndLabel can compare toggle drawing with
            // and without it.
            if (withPanel)
                art.addPng ("panel1x_png", solidImage (4, 4, juce::Colours::black));
            // The store and skin are made last, after every resource has been added; the store
            // lives on the heap and is owned here, so the pointer the Skin keeps to it stays valid
            // for the struct's lifetime.
            store = std::make_unique<qv::ArtStore> (art.source());
            skin = store->makeSkin();
        }

        // Members are destroyed in reverse order: skin first, then store, then art, so nothing
        // outlives what it refers to.
        TestArt art;
        std::unique_ptr<qv::ArtStore> store;
        qv::Skin skin;
    };

    // Draws into a cleared ARGB image the size of the button and returns the pixel at its centre;
    // for a 40 by 20 button that is (20, 10).
    juce::Colour buttonCentre (qv::LookAndFeel& lf, juce::Button& button, bool highlighted, bool down)
    {
        juce::Image target (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
        juce::Graphics g (target);
        // Magenta is never an expected result, so a centre equal to it would show that the colour
        // argument had leaked through.
        lf.drawButtonBackground (g, button, juce::Colours::magenta, highlighted, down);
        return target.getPixelAt (button.getWidth() / 2, button.getHeight() / 2);
    }
}

// A default LookAndFeel has no skin, and each listed framework colour id must resolve to the
// palette entry beside it; four palette constants are also pinned to exact ARGB values.
TEST (LookAndFeel, MapsTheFrameworkColourIdsOntoThePalette)
{
    const std::pair<int, juce::Colour> ids[] = {
        { 0x1005700, qv::colours::background }, { 0x1001311, qv::colours::accent },
        { 0x1001312, qv::colours::accentSoft }, { 0x1001300, qv::colours::text },
        { 0x1001400, qv::colours::text }, { 0x1001500, juce::Colours::transparentBlack },
        { 0x1001700, juce::Colours::transparentBlack }, { 0x1000281, qv::colours::text },
        { 0x1000100, qv::colours::panel }, { 0x1000101, qv::colours::accent },
        { 0x1000102, qv::colours::text }, { 0x1000103, qv::colours::background },
        { 0x1006501, qv::colours::text }, { 0x1006502, qv::colours::accent },
        { 0x1000b00, qv::colours::panel }, { 0x1000a00, qv::colours::text },
        { 0x1000c00, qv::colours::outline }, { 0x1000700, qv::colours::panel },
        { 0x1000600, qv::colours::text }, { 0x1000900, qv::colours::accent },
        { 0x1000800, qv::colours::background },
    };

    const qv::LookAndFeel lf;
    EXPECT_EQ (lf.skin, nullptr);
    for (auto [id, colour] : ids)
        EXPECT_EQ (lf.findColour (id), colour) << std::hex << id;

    // Pinning exact ARGB values makes any palette change show up here and not only as a visual
    // difference.
    EXPECT_EQ (qv::colours::background.getARGB(), 0xff1f1d1bu);
    EXPECT_EQ (qv::colours::accentSoft.getARGB(), 0xff8a4a2au);
    EXPECT_EQ (qv::colours::good.getARGB(), 0xff7ed07eu);
    EXPECT_EQ (qv::colours::warn.getARGB(), 0xffffc857u);
}

// The frame rule these cases pin down: down or toggled picks frame 1, and highlighted alone picks
// frame 2 only with three frames. Everything else, including a frame count of 1, 0 or -3, gives
// frame 0. For example, {"frames":{"button":3}} with hover gives frame 2 (blue), but hover
// together with down gives frame 1.
TEST (LookAndFeel, ButtonArtFrameFollowsStateAndCount)
{
    struct State { bool highlighted, down, toggled; };
    const State hover { true, false, false }, down { false, true, false }, toggled { false, false, true }, idle { false, false, false };

    struct Case { int cells; std::string json; State state; int frame; };
    // "{}" with two cells behaves like an explicit count of 2; with a single cell, a count of 0 or
    // less still lands on frame 0 and never reads past the strip.
    const Case cases[] = {
        { 2, "{}", hover, 0 }, { 2, "{}", down, 1 }, { 2, "{}", toggled, 1 }, { 2, "{}", idle, 0 },
        { 2, R"({"frames":{"button":2}})", hover, 0 },
        { 3, R"({"frames":{"button":3}})", hover, 2 }, { 3, R"({"frames":{"button":3}})", { true, true, false }, 1 },
        { 3, R"({"frames":{"button":3}})", { true, false, true }, 1 },
        { 1, R"({"frames":{"button":1}})", down, 0 }, { 1, R"({"frames":{"button":0}})", toggled, 0 },
        { 1, R"({"frames":{"button":-3}})", hover, 0 },
    };

    for (const auto& c : cases)
    {
        // Each case builds its own skin, so one case's frame count cannot affect the next.
        StripSkin art (c.cells, c.json);
        // lf is declared after art, so it is destroyed first and never holds a dangling skin
        // pointer.
        qv::LookAndFeel lf;
        lf.skin = &art.skin;
        juce::TextButton button ("b");
        button.setBounds (0, 0, 40, 20);
        // dontSendNotification sets the toggle state without calling any listeners.
        button.setToggleState (c.state.toggled, juce::dontSendNotification);
        EXPECT_EQ (buttonCentre (lf, button, c.state.highlighted, c.state.down), cellColours[(size_t) c.frame])
            << c.json << " h" << c.state.highlighted << " d" << c.state.down << " t" << c.state.toggled;
    }
}

// Without usable button art, the background is drawn as vector fill chosen only from toggle,
// highlight and down state; the magenta passed by buttonCentre must never appear.
TEST (LookAndFeel, VectorButtonColoursIgnoreTheColourArgument)
{
    struct Case { bool toggled, highlighted, down; juce::Colour expected; };
    const Case cases[] = {
        { true, true, true, qv::colours::accent.darker (0.2f) },
        { true, true, false, qv::colours::accent.brighter (0.08f) },
        { false, false, false, qv::colours::panel },
        { false, false, true, qv::colours::panel.darker (0.2f) },
    };

    // Without a skin, and with a skin that has no button art.
    const qv::Skin noArt;
    // The static_cast gives both elements of the braced list the same type, which
    // std::initializer_list deduction needs; nullptr alone would not match &noArt.
    for (const qv::Skin* skin : { static_cast<const qv::Skin*> (nullptr), &noArt })
    {
        for (const auto& c : cases)
        {
            qv::LookAndFeel lf;
            lf.skin = skin;
            juce::TextButton button ("b");
            button.setBounds (0, 0, 40, 20);
            button.setToggleState (c.toggled, juce::dontSendNotification);
            EXPECT_EQ (buttonCentre (lf, button, c.highlighted, c.down), c.expected);
        }
    }
}

// With toggle art, exactly one strip image is drawn, showing cell 1 when on and cell 0 when off. A
// faint text-coloured wash is drawn in the listed highlighted, not-down cases, and the label is
// drawn only when the skin has no panel art.
TEST (LookAndFeel, ToggleArtWashAndLabel)
{
    struct Case { bool withPanel, highlighted, down, toggled; bool wash, label; };
    // Rows are withPanel, highlighted, down, toggled, then the expected wash and label.
    const Case cases[] = {
        { false, true, false, false, true, true },
        { false, true, true, false, false, true },
        { true, true, false, true, true, false },
        { true, false, false, false, false, false },
    };

    for (const auto& c : cases)
    {
        StripSkin art (2, "{}", c.withPanel);
        qv::LookAndFeel lf;
        lf.skin = &art.skin;
        juce::ToggleButton button ("OK");
        button.setBounds (0, 0, 60, 30);
        button.setToggleState (c.toggled, juce::dontSendNotification);

        juce::Image target (juce::Image::ARGB, 60, 30, true);
        // RecordingContext stands behind the Graphics and keeps the drawn images, the filled paths
        // with their colours, and a glyph count.
        RecordingContext context (target);
        juce::Graphics g (context);
        lf.drawToggleButton (g, button, c.highlighted, c.down);

        // ASSERT ends this case on a count mismatch, because images[0] is read just below.
        ASSERT_EQ (context.images.size(), 1u);
        EXPECT_EQ (context.images[0].image.getPixelAt (0, 0), cellColours[c.toggled ? 1 : 0]);
        // The wash is found by its exact colour, text at alpha 0.08, so any change to that alpha
        // breaks this check.
        const bool washed = std::any_of (context.paths.begin(), context.paths.end(),
                                         [] (auto& p) { return p.colour == qv::colours::text.withAlpha (0.08f); });
        EXPECT_EQ (washed, c.wash);
        EXPECT_EQ (context.glyphs > 0, c.label);
        if (c.label)
        {
            EXPECT_FLOAT_EQ (g.getCurrentFont().getHeight(), 30.0f * 0.4f);   // the middle 40 % of the height
        }
    }
}

// With no skin, drawToggleButton must reach drawButtonBackground through virtual dispatch, exactly
// once, with a transparent colour and the caller's highlight and down flags, and then draw a
// 14-point label.
TEST (LookAndFeel, VectorToggleDrawsBackgroundThroughTheVirtualTable)
{
    // The override records its arguments and draws nothing, so the fill left in the context comes
    // from the label.
    struct CountingLook : qv::LookAndFeel
    {
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& c, bool h, bool d) override
        {
            ++calls; colour = c; highlighted = h; down = d;
        }
        int calls = 0; juce::Colour colour; bool highlighted = false, down = false;
    };

    for (bool on : { false, true })
    {
        CountingLook lf;
        juce::ToggleButton button ("Go");
        button.setBounds (0, 0, 60, 30);
        button.setToggleState (on, juce::dontSendNotification);
        juce::Image target (juce::Image::ARGB, 60, 30, true);
        RecordingContext context (target);
        juce::Graphics g (context);
        lf.drawToggleButton (g, button, true, false);

        EXPECT_EQ (lf.calls, 1);
        EXPECT_EQ (lf.colour, juce::Colours::transparentBlack);
        EXPECT_TRUE (lf.highlighted);
        EXPECT_FALSE (lf.down);
        // The label is filled with the background colour when the toggle is on and with the text
        // colour when it is off.
        EXPECT_EQ (context.fill.colour, on ? qv::colours::background : qv::colours::text);
        EXPECT_FLOAT_EQ (g.getCurrentFont().getHeight(), 14.0f);
        EXPECT_GT (context.glyphs, 0);
    }
}

// An explicit parent always wins. Otherwise the menu opens in the editor that contains the target
// at any depth, or in the editor itself if it is the target. A target outside any editor, or no
// target at all, gives null.
TEST (LookAndFeel, MenusOpenInsideTheEditor)
{
    QuelmProcessor processor;
    TestArt art;
    TestEditor editor (processor, art.source());
    // outside and parent are never added to the editor.
    juce::Component holder, inner, outside, parent;
    editor.addAndMakeVisible (holder);
    holder.addAndMakeVisible (inner);

    qv::LookAndFeel lf;
    using Options = juce::PopupMenu::Options;
    EXPECT_EQ (lf.getParentComponentForMenuOptions (Options().withParentComponent (&parent).withTargetComponent (&inner)), &parent);
    EXPECT_EQ (lf.getParentComponentForMenuOptions (Options().withTargetComponent (&inner)), &editor);
    EXPECT_EQ (lf.getParentComponentForMenuOptions (Options().withTargetComponent (&editor)), &editor);
    EXPECT_EQ (lf.getParentComponentForMenuOptions (Options().withTargetComponent (&outside)), nullptr);
    EXPECT_EQ (lf.getParentComponentForMenuOptions (Options()), nullptr);
}

// The combo popup keeps the selected item (id 3) as the item that must be visible, unless the
// whole list fits in the editor with at least one pixel to spare; in that case it asks for item 0.
TEST (LookAndFeel, ComboListThatFitsIsNotScrolledToTheSelection)
{
    QuelmProcessor processor;
    TestArt art;
    qv::LookAndFeel lf;

    juce::ComboBox box;
    for (int id = 1; id <= 5; ++id)
        box.addItem ("item " + juce::String (id), id);
    // Id 3 is the third of the five items, so 3 is what a scroll to the selection reports.
    box.setSelectedId (3, juce::dontSendNotification);

    // The border is taken from default popup options, the same base the combo options start from.
    const int border = lf.getPopupMenuBorderSizeWithOptions (juce::PopupMenu::Options());

    struct Case { int labelHeight; int slack; int visibleItem; };
    const Case cases[] = {
        { 20, 0, 3 },    // needs exactly the room there is: the base options stand
        { 20, 1, 0 },    // one pixel to spare
        { 0, 1, 0 },     // a label of height 0 counts as 1 per row
        { 0, 0, 3 },
    };

    for (const auto& c : cases)
    {
        // Each case gets a fresh editor; the box is removed at the end of the loop so that it has
        // no parent for the last check.
        TestEditor editor (processor, art.source());
        editor.addAndMakeVisible (box);
        juce::Label label;
        label.setSize (50, c.labelHeight);
        // For example, with a 20-pixel label and border b, need = 5 * 20 + 2b + 8 = 108 + 2b, and
        // the editor is made need + 31 + slack tall.
        const int need = 5 * juce::jmax (1, c.labelHeight) + 2 * border + 8;
        editor.setSize (560, need + 31 + c.slack);

        EXPECT_EQ (lf.getOptionsForComboBoxPopupMenu (box, label).getItemThatMustBeVisible(), c.visibleItem)
            << c.labelHeight << " " << c.slack;
        editor.removeChildComponent (&box);
    }

    juce::Label label;
    label.setSize (50, 20);
    // With no editor above the box, the base options stand and the selection stays the item that
    // must be visible.
    EXPECT_EQ (lf.getOptionsForComboBoxPopupMenu (box, label).getItemThatMustBeVisible(), 3);   // no editor at all
}

// titleFont is bold and bodyFont is plain, both in the default sans-serif face at the requested
// height. getLabelFont returns the label's own font, and slider text boxes are centred at 14
// points.
TEST (LookAndFeel, FontsAndTextBoxes)
{
    const auto title = qv::LookAndFeel::titleFont (26.0f);
    const auto body = qv::LookAndFeel::bodyFont (13.0f);
    EXPECT_FLOAT_EQ (title.getHeight(), 26.0f);
    EXPECT_TRUE (title.isBold());
    EXPECT_EQ (title.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_FLOAT_EQ (body.getHeight(), 13.0f);
    EXPECT_FALSE (body.isBold());
    EXPECT_FALSE (body.isItalic());
    EXPECT_EQ (body.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());

    qv::LookAndFeel lf;
    juce::Label label;
    // An italic 33-point font is unlike any built-in choice, so equality shows that the label's
    // own font is passed straight through.
    const juce::Font odd (33.0f, juce::Font::italic);
    label.setFont (odd);
    EXPECT_EQ (lf.getLabelFont (label), odd);

    juce::Slider slider;
    // The test takes ownership of the returned label so that it is deleted at the end of the
    // scope.
    std::unique_ptr<juce::Label> box (lf.createSliderTextBox (slider));
    ASSERT_NE (box, nullptr);
    EXPECT_FLOAT_EQ (box->getFont().getHeight(), 14.0f);
    EXPECT_EQ (box->getJustificationType(), juce::Justification::centred);
}
