/*
 * Tests the kit's controls (lamp, lane, button group, art button and selector) by painting them
 * into recording contexts and checking the shapes, images, colours and geometry drawn. It also
 * checks how the controls react to values, host changes and clicks. Art comes from in-memory skins
 * built for each case. Strip images give each frame its own colour, so the cell drawn shows in one
 * pixel. The last two tests run every art-drawn control through a shared table to check the
 * fallback for broken art and the choice of density.
 */
#include "KitTestSupport.h"

#include <functional>
#include <limits>

using namespace kittest;

namespace
{
    // One distinct colour per strip cell, so the top-left pixel of a drawn cell names its frame
    // index.
    const std::vector<juce::Colour> cellColours { juce::Colours::red, juce::Colours::lime, juce::Colours::blue,
                                                  juce::Colours::yellow, juce::Colours::cyan };

    std::vector<juce::Colour> firstCells (int n) { return { cellColours.begin(), cellColours.begin() + n }; }

    struct Painted
    {
        // Paints the component once, on construction, into an image of its size through a
        // recording context at the given physical scale. The image is at least 1 x 1, so a
        // component of zero size still gets a valid target.
        Painted (juce::Component& c, float physicalScale = 1.0f)
            : target (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true),
              context (target, physicalScale)
        {
            juce::Graphics g (context);
            c.paint (g);
        }

        juce::Image target;
        RecordingContext context;
    };

    // Sends a press with the given modifiers and then a plain release, the pair a button needs to
    // register a click.
    void click (juce::Button& button, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        juce::Component& c = button;   // the handlers are public on the component
        c.mouseDown (mouseEventFor (button, mods));
        c.mouseUp (mouseEventFor (button));
    }

    // The toggle state of each button, in order.
    std::vector<bool> toggles (const qv::ButtonGroup& group)
    {
        std::vector<bool> on;
        for (int i = 0; i < group.getNumButtons(); ++i)
            on.push_back (group.getButton (i)->getToggleState());
        return on;
    }
}

//==============================================================================
TEST (Lamp, DescribesItsStateAndRepaintsOnlyOnChange)
{
    qv::Lamp lamp ("Level");
    lamp.setBounds (0, 0, 20, 20);
    lamp.setVisible (true);
    // The counter is held by reference and keeps rising as the lamp repaints, so it is read after
    // each step.
    const int& repaints = countRepaints (lamp);

    EXPECT_EQ (lamp.getDescription(), "Level: off");
    EXPECT_EQ (lamp.getState(), qv::Lamp::Off);
    EXPECT_EQ (clicksTaken (lamp), std::make_pair (false, false));
    // A lamp takes no clicks and presents itself to accessibility as static text.
    EXPECT_EQ (lamp.createAccessibilityHandler()->getRole(), juce::AccessibilityRole::staticText);

    // An empty text changes the state and repaints, but keeps the previous description.
    lamp.setState (qv::Lamp::Warn, "");
    EXPECT_EQ (lamp.getDescription(), "Level: off");
    EXPECT_EQ (lamp.getState(), qv::Lamp::Warn);
    EXPECT_EQ (repaints, 1);

    lamp.setState (qv::Lamp::Good, "high");
    // Setting the same state and text twice repaints only once.
    lamp.setState (qv::Lamp::Good, "high");
    EXPECT_EQ (lamp.getDescription(), "Level: high");
    EXPECT_EQ (repaints, 2);

    lamp.setState (qv::Lamp::Good, "very high");
    EXPECT_EQ (lamp.getDescription(), "Level: very high");
    EXPECT_EQ (repaints, 3);
}

TEST (Lamp, VectorLampGeometryAndStateColours)
{
    struct Case { int state; juce::Colour colour; };
    // State 0 draws in the outline colour, 1 in warn and 2 in good; any other value, whether 3, 7
    // or -1, draws in accent.
    const Case cases[] = {
        { 0, qv::colours::outline }, { 1, qv::colours::warn }, { 2, qv::colours::good },
        { 3, qv::colours::accent }, { 7, qv::colours::accent }, { -1, qv::colours::accent },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state);
        qv::Lamp lamp ("Level");
        lamp.setBounds (0, 0, 40, 20);
        lamp.setState ((qv::Lamp::State) c.state, "x");

        Painted p (lamp);
        const auto body = p.context.pathsIn (c.colour);
        ASSERT_EQ (body.size(), 1u);
        // On a 40 x 20 lamp the body is a 15.2 circle, 0.76 of the height, centred at x = (40 -
        // 15.2) / 2 = 12.4 and y = (20 - 15.2) / 2 = 2.4.
        expectRect (body[0].bounds, { 12.4f, 2.4f, 15.2f, 15.2f });

        const auto glow = p.context.pathsIn (c.colour.withAlpha (0.25f));
        // The glow, 20.8 across at a quarter of the state colour's alpha, reaches past the lamp's
        // top edge to y = -0.4. An off lamp has no glow.
        ASSERT_EQ (glow.size(), c.state == 0 ? 0u : 1u);
        if (c.state != 0)
        {
            expectRect (glow[0].bounds, { 9.6f, -0.4f, 20.8f, 20.8f });
        }

        // A ring of background colour at 0.6 alpha, 16.4 across, sits between the body and the
        // glow in every state.
        const auto ring = p.context.pathsIn (qv::colours::background.withAlpha (0.6f));
        ASSERT_EQ (ring.size(), 1u);
        expectRect (ring[0].bounds, { 11.8f, 1.8f, 16.4f, 16.4f });
    }
}

TEST (Lamp, ArtFrameFollowsStateAndFrameCount)
{
    struct Case { int cells; std::string json; int state; int frame; };
    // The frames.lamp entry in common_json sets the frame count; with no entry, the 3-cell cases
    // see 3 frames. States 0 to 2 pick their own frame, and any other state acts as frame 3,
    // clamped to the last frame. So with 3 frames, states 3 and 9 give frame 2, and with 5 frames,
    // -1 gives 3. A count of 0 still gives frame 0.
    const Case cases[] = {
        { 3, "{}", 0, 0 }, { 3, "{}", 1, 1 }, { 3, "{}", 2, 2 }, { 3, "{}", 3, 2 }, { 3, "{}", 9, 2 },
        { 5, R"({"frames":{"lamp":5}})", 3, 3 }, { 5, R"({"frames":{"lamp":5}})", -1, 3 },
        { 1, R"({"frames":{"lamp":0}})", 3, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.cells << " " << c.json << " state " << c.state);
        ArtSkin art ([&] (TestArt& a) {
            a.addPng ("lamp1x_png", stripImage (6, 6, firstCells (c.cells)));
            a.addText ("common_json", c.json);
        });

        qv::Lamp lamp ("Level");
        lamp.skin = &art.skin;
        lamp.setBounds (0, 0, 12, 12);
        lamp.setState ((qv::Lamp::State) c.state, "on");

        Painted p (lamp);
        ASSERT_EQ (p.context.images.size(), 1u);
        // The drawn image is the 6-pixel cell cut from the strip, not the whole strip, and no
        // vector paths are drawn with it.
        EXPECT_EQ (p.context.images[0].image.getPixelAt (0, 0), cellColours[(size_t) c.frame]);
        EXPECT_EQ (p.context.images[0].image.getWidth(), 6);
        EXPECT_TRUE (p.context.paths.empty());
    }

    // Art that cannot be drawn gives the vector lamp.
    ArtSkin broken ([] (TestArt& a) { a.add ("lamp1x_png", juce::MemoryBlock ("not a picture", 13)); });
    qv::Lamp lamp ("Level");
    lamp.skin = &broken.skin;
    lamp.setBounds (0, 0, 12, 12);
    Painted p (lamp);
    EXPECT_TRUE (p.context.images.empty());
    // An off lamp with undrawable art falls back to the vector body in the outline colour.
    EXPECT_EQ (p.context.pathsIn (qv::colours::outline).size(), 1u);
}

//==============================================================================
TEST (Lane, BarMarksAndBipolarGeometry)
{
    struct Mark { int index; float position; };
    struct Case { float value; bool bipolar; juce::Rectangle<float> bar; std::vector<Mark> marks; std::vector<float> markX; };
    // On a 200 x 20 lane the bar area is inset by 4.4 on every side, leaving it 191.2 wide and
    // 11.2 high. A plain bar grows from the left edge by value, so 0.25 gives a width of 47.8. A
    // bipolar bar grows from the centre at x = 100 toward the value, so 0.25 spans 52.2 to 100 and
    // 0 spans 4.4 to 100.
    const Case cases[] = {
        { 0.25f, false, { 4.4f, 4.4f, 47.8f, 11.2f }, {}, {} },
        { 1.0f, false, { 4.4f, 4.4f, 191.2f, 11.2f }, {}, {} },
        { 0.25f, true, { 52.2f, 4.4f, 47.8f, 11.2f }, {}, {} },
        { 1.0f, true, { 100.0f, 4.4f, 95.6f, 11.2f }, {}, {} },
        { 0.0f, true, { 4.4f, 4.4f, 95.6f, 11.2f }, {}, {} },
        // Marks at 1 and beyond 1 sit on the bar's right edge; an index outside 0..3 is ignored.
        { 0.5f, false, { 4.4f, 4.4f, 95.6f, 11.2f }, { { 0, 1.0f }, { 3, 1.5f }, { 4, 0.2f }, { -1, 0.2f }, { 1, 0.0f } },
          { 194.6f, 3.4f, 194.6f } },
        // NaN counts as 0 for the value and for a mark.
        { std::numeric_limits<float>::quiet_NaN(), false, { 4.4f, 4.4f, 0.0f, 11.2f },
          { { 2, std::numeric_limits<float>::quiet_NaN() } }, { 3.4f } },
    };

    // Marks are 2 wide, full height and centred on 4.4 + position * 191.2, so position 1 gives x =
    // 194.6 and position 0 gives x = 3.4. Marks are drawn in index order, not the order they were
    // set, so indices 0, 1 and 3 give 194.6, 3.4 and 194.6. Positions above 1 clamp to 1.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.value << (c.bipolar ? " bipolar" : ""));
        qv::Lane lane ("Level");
        lane.setBounds (0, 0, 200, 20);
        lane.bipolar = c.bipolar;
        lane.fillColour = juce::Colours::orange;
        lane.setValue (c.value, "v");
        for (auto m : c.marks)
            lane.setMark (m.index, m.position, juce::Colours::white, "m");

        Painted p (lane);
        std::vector<juce::Rectangle<float>> bars, marks;
        for (auto& r : p.context.rects)
            (r.colour == juce::Colours::orange ? bars : marks).push_back (r.bounds);

        ASSERT_EQ (bars.size(), 1u);
        expectRect (bars[0], c.bar, 0.001f);
        ASSERT_EQ (marks.size(), c.markX.size());
        for (size_t i = 0; i < marks.size(); ++i)
            expectRect (marks[i], { c.markX[i], 0.0f, 2.0f, 20.0f }, 0.001f);
    }

    // Half-way bipolar draws nothing of width; a lane too narrow for a bar draws no bar or marks.
    qv::Lane centred ("Level");
    centred.setBounds (0, 0, 200, 20);
    centred.bipolar = true;
    centred.setValue (0.5f, "half");
    Painted half (centred);
    // At 0.5 a bipolar bar has zero width, so any rectangle it draws must be empty.
    for (auto& r : half.context.rects)
        EXPECT_EQ (r.bounds.getWidth(), 0.0f);

    qv::Lane narrow ("Level");
    narrow.setBounds (0, 0, 20, 60);
    narrow.setValue (1.0f, "full");
    narrow.setMark (0, 0.5f, juce::Colours::white, {});
    Painted thin (narrow);
    EXPECT_TRUE (thin.context.rects.empty());
    // The narrow lane still draws its vector box, just no bar and no marks.
    EXPECT_EQ (thin.context.pathsIn (qv::colours::background.darker (0.4f)).size(), 1u);
}

TEST (Lane, SmallMovesWithoutTextAreIgnored)
{
    qv::Lane lane ("Level");
    lane.setBounds (0, 0, 100, 20);
    lane.setVisible (true);
    const int& repaints = countRepaints (lane);

    EXPECT_EQ (lane.getDescription(), "");
    // Unlike the lamp, the lane's click pair reads true for the first value, though it is still
    // static text to accessibility.
    EXPECT_EQ (clicksTaken (lane), std::make_pair (true, false));
    EXPECT_EQ (lane.createAccessibilityHandler()->getRole(), juce::AccessibilityRole::staticText);

    lane.setValue (0.5f, "");
    EXPECT_EQ (repaints, 1);
    // Without text, a move of 0.0005 is too small to take, so the value and the repaint count stay
    // as they were.
    lane.setValue (0.5005f, "");
    EXPECT_FLOAT_EQ (lane.getValue(), 0.5f);
    EXPECT_EQ (repaints, 1);

    // With text the value is taken however small the move, and even an identical value and text
    // repaint again.
    lane.setValue (0.5005f, "half");
    EXPECT_FLOAT_EQ (lane.getValue(), 0.5005f);
    EXPECT_EQ (lane.getDescription(), "Level: half");
    EXPECT_EQ (repaints, 2);
    lane.setValue (0.5005f, "half");
    EXPECT_EQ (repaints, 3);

    // A larger move without text is taken and keeps the last description.
    lane.setValue (0.503f, "");
    EXPECT_FLOAT_EQ (lane.getValue(), 0.503f);
    EXPECT_EQ (lane.getDescription(), "Level: half");

    // Values are clamped to 0..1, and NaN becomes 0.
    lane.setValue (-3.0f, "");
    EXPECT_EQ (lane.getValue(), 0.0f);
    lane.setValue (7.0f, "");
    EXPECT_EQ (lane.getValue(), 1.0f);
    lane.setValue (std::numeric_limits<float>::quiet_NaN(), "");
    EXPECT_EQ (lane.getValue(), 0.0f);

    // Mark positions clamp the same way.
    lane.setMark (2, -1.0f, juce::Colours::red, "floor");
    EXPECT_TRUE (lane.getMark (2).shown);
    EXPECT_EQ (lane.getMark (2).position, 0.0f);
    EXPECT_EQ (lane.getMark (2).label, "floor");
    // Clearing resets every mark to hidden, with a transparent colour and no label.
    lane.clearMarks();
    EXPECT_FALSE (lane.getMark (2).shown);
    EXPECT_EQ (lane.getMark (2).colour.getARGB(), 0u);
    EXPECT_EQ (lane.getMark (2).label, "");
}

TEST (Lane, BackgroundFromBezelPanelOrVectorBox)
{
    ArtSkin bezel ([] (TestArt& a) { a.addPng ("bezel1x_png", solidImage (8, 2, juce::Colours::purple)); });
    ArtSkin panel ([] (TestArt& a) { a.addPng ("panel1x_png", solidImage (8, 2, juce::Colours::purple)); });

    struct Case { const qv::Skin* skin; bool image, box; };
    // With no skin the lane draws its vector box, and bezel art is stretched over the whole lane
    // in its place. Panel art, the frame's background, leaves the lane drawing neither, since the
    // panel stands in for the box.
    const Case cases[] = { { nullptr, false, true }, { &bezel.skin, true, false }, { &panel.skin, false, false } };

    for (const auto& c : cases)
    {
        qv::Lane lane ("Level");
        lane.skin = c.skin;
        lane.setBounds (0, 0, 100, 20);
        Painted p (lane);

        ASSERT_EQ (p.context.images.size(), c.image ? 1u : 0u);
        if (c.image)
        {
            expectRect (p.context.images[0].target, { 0, 0, 100, 20 });
        }
        const auto boxes = p.context.pathsIn (qv::colours::background.darker (0.4f));
        ASSERT_EQ (boxes.size(), c.box ? 1u : 0u);
        if (c.box)
        {
            expectRect (boxes[0].bounds, { 0, 0, 100, 20 });
        }
    }
}

//==============================================================================
TEST (ButtonGroup, OneRadioButtonPerValueWithTheCurrentOneOn)
{
    TreeProcessor processor;
    // The test processor's mode parameter has the choices Off, Low and High, so the group makes
    // three buttons that share one radio id.
    qv::ButtonGroup group (processor.tree, "mode", "Mode");

    EXPECT_EQ (group.getTitle(), "Mode");
    EXPECT_EQ (group.getDescription(), "Mode");
    EXPECT_TRUE (group.isFocusContainer());
    EXPECT_FALSE (group.isKeyboardFocusContainer());

    const char* names[] = { "Off", "Low", "High" };
    // The end buttons join only on their inner side and the middle one joins on both, so the three
    // draw as one bar.
    const int edges[] = { juce::Button::ConnectedOnRight, juce::Button::ConnectedOnRight | juce::Button::ConnectedOnLeft,
                          juce::Button::ConnectedOnLeft };
    ASSERT_EQ (group.getNumButtons(), 3);

    for (int i = 0; i < 3; ++i)
    {
        auto* b = group.getButton (i);
        EXPECT_EQ (b->getButtonText(), names[i]);
        EXPECT_EQ (b->getTitle(), names[i]);
        EXPECT_EQ (b->getDescription(), juce::String ("Mode: ") + names[i]);
        EXPECT_EQ (b->getRadioGroupId(), group.getButton (0)->getRadioGroupId());
        EXPECT_TRUE (b->getClickingTogglesState());
        EXPECT_EQ (b->getConnectedEdgeFlags(), edges[i]);
        EXPECT_EQ (b->getParentComponent(), &group);
        EXPECT_TRUE (b->isVisible());
    }

    EXPECT_EQ (toggles (group), (std::vector<bool> { false, true, false }));   // the default, Low

    // Help text set on the group is passed on to each button.
    group.setHelpText ("Pick one");
    EXPECT_EQ (group.getHelpText(), "Pick one");
    EXPECT_EQ (group.getButton (2)->getHelpText(), "Pick one");
}

TEST (ButtonGroup, RadioIdentitiesCountUpFrom39680)
{
    // One counter per process: in a fresh one (run apart, whatever ran before in this one) the
    // first group takes 39680.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            TreeProcessor fresh;
            qv::ButtonGroup first (fresh.tree, "mode", "First");
            std::_Exit (first.getButton (0)->getRadioGroupId() == 39680 ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");

    TreeProcessor processor;
    qv::ButtonGroup a (processor.tree, "mode", "A");
    qv::ButtonGroup none (processor.tree, "missing", "None");
    qv::ButtonGroup level (processor.tree, "level", "Level");   // not discrete: no buttons, but an identity
    qv::ButtonGroup b (processor.tree, "mode", "B");

    const int idA = a.getButton (0)->getRadioGroupId();
    EXPECT_GE (idA, 39680);
    // A group for a missing parameter takes no id, while the non-discrete level group does take
    // one, so b lands two above a, not three.
    EXPECT_EQ (b.getButton (0)->getRadioGroupId(), idA + 2);
    EXPECT_EQ (none.getNumButtons(), 0);
    EXPECT_EQ (level.getNumButtons(), 0);

    none.showParameterValue (1.0f);   // nothing to show, nothing to break
    none.setBounds (0, 0, 100, 30);
}

TEST (ButtonGroup, HostChangesMoveTheHighlightWithoutClicks)
{
    TreeProcessor processor;
    qv::ButtonGroup group (processor.tree, "mode", "Mode");

    int clicks = 0;
    for (int i = 0; i < group.getNumButtons(); ++i)
        group.getButton (i)->onClick = [&clicks] { ++clicks; };

    // Host changes move the toggles without firing any button's onClick.
    processor.hostSet ("mode", 2.0f);
    EXPECT_EQ (toggles (group), (std::vector<bool> { false, false, true }));
    processor.hostSet ("mode", 0.0f);
    EXPECT_EQ (toggles (group), (std::vector<bool> { true, false, false }));

    // A value past the last choice turns every button off, and 1.4 selects choice 1.
    group.showParameterValue (3.0f);
    EXPECT_EQ (toggles (group), (std::vector<bool> { false, false, false }));
    group.showParameterValue (1.4f);
    EXPECT_EQ (toggles (group), (std::vector<bool> { false, true, false }));
    EXPECT_EQ (clicks, 0);
}

TEST (ButtonGroup, ClickSetsTheParameterAsOneGesture)
{
    TreeProcessor processor;
    qv::ButtonGroup group (processor.tree, "mode", "Mode");
    group.setBounds (0, 0, 90, 30);

    processor.hostSet ("mode", 0.0f);
    // Events are cleared after the host change so that only the click's own calls are compared.
    processor.events.clear();

    // One click gives a begin, one set and an end. Index 1 of 3 choices normalises to 1 / 2 = 0.5.
    click (*group.getButton (1));
    EXPECT_EQ (processor.events, (std::vector<std::string> { "begin", "value 1 0.500", "end" }));
    EXPECT_EQ (processor.tree.getParameter ("mode")->getCurrentValueAsText(), "Low");
    EXPECT_EQ (toggles (group), (std::vector<bool> { false, true, false }));

    // The button already on stays on.
    click (*group.getButton (1));
    EXPECT_EQ (toggles (group), (std::vector<bool> { false, true, false }));

    click (*group.getButton (2));
    EXPECT_EQ (processor.tree.getParameter ("mode")->getCurrentValueAsText(), "High");
    EXPECT_EQ (toggles (group), (std::vector<bool> { false, false, true }));
}

TEST (ButtonGroup, LaysOutButtonsWithTheRemainderLast)
{
    struct Case { int w, h; bool vertical; std::vector<juce::Rectangle<int>> bounds; };
    // Each button spans from i * length / 3 to (i + 1) * length / 3, rounded down. A length of 100
    // gives boundaries 0, 33, 66 and 100, so widths of 33, 33 and 34. A group taller than wide
    // stacks even with vertical unset. A length of 2 gives boundaries 0, 0, 1 and 2, leaving the
    // first button 0 wide.
    const Case cases[] = {
        { 100, 30, false, { { 0, 0, 33, 30 }, { 33, 0, 33, 30 }, { 66, 0, 34, 30 } } },
        { 30, 100, false, { { 0, 0, 30, 33 }, { 0, 33, 30, 33 }, { 0, 66, 30, 34 } } },
        { 100, 30, true,  { { 0, 0, 100, 10 }, { 0, 10, 100, 10 }, { 0, 20, 100, 10 } } },
        { 2, 1, false,    { { 0, 0, 0, 1 }, { 0, 0, 1, 1 }, { 1, 0, 1, 1 } } },
    };

    TreeProcessor processor;

    for (const auto& c : cases)
    {
        qv::ButtonGroup group (processor.tree, "mode", "Mode");
        group.setBounds (0, 0, c.w, c.h);
        // Calling setVertical after setBounds must itself lay the buttons out again, as the
        // vertical case shows.
        group.setVertical (c.vertical);

        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (group.getButton (i)->getBounds(), c.bounds[(size_t) i]) << c.w << "x" << c.h << " button " << i;
    }
}

//==============================================================================
TEST (ArtButton, FrameCaptionAndFallback)
{
    struct Case { int cells; std::string json; bool highlighted, down, on; int frame; };
    // With two cells, frame 1 is shown when the button is down or on, and frame 0 otherwise, so
    // hover alone changes nothing. With three frames, hover gets frame 2, but on wins over hover.
    // With one frame every state gives 0. The caption is drawn in the background colour when on
    // and in the text colour otherwise.
    const Case cases[] = {
        { 2, "{}", false, false, false, 0 }, { 2, "{}", true, false, false, 0 }, { 2, "{}", false, true, false, 1 },
        { 2, "{}", false, false, true, 1 },
        { 3, R"({"frames":{"button":3}})", true, false, false, 2 }, { 3, R"({"frames":{"button":3}})", true, false, true, 1 },
        { 1, R"({"frames":{"button":1}})", false, true, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.cells << " cells " << c.highlighted << c.down << c.on);
        ArtSkin art ([&] (TestArt& a) {
            a.addPng ("button1x_png", stripImage (8, 8, firstCells (c.cells)));
            a.addText ("common_json", c.json);
        });

        qv::ArtButton button ("Low");
        button.skin = &art.skin;
        button.setBounds (0, 0, 40, 20);
        button.setToggleState (c.on, juce::dontSendNotification);
        button.setLetteringFrame (1, 3);   // no "words" art: the caption is text

        juce::Image target (juce::Image::ARGB, 40, 20, true);
        RecordingContext context (target);
        juce::Graphics g (context);
        button.paintButton (g, c.highlighted, c.down);

        ASSERT_EQ (context.images.size(), 1u);
        EXPECT_EQ (context.images[0].image.getPixelAt (0, 0), cellColours[(size_t) c.frame]);
        expectRect (context.images[0].target, { 0, 0, 40, 20 });
        EXPECT_GT (context.glyphs, 0);
        EXPECT_EQ (context.fill.colour, c.on ? qv::colours::background : qv::colours::text);
    }
}

TEST (ArtButton, LetteringFrameFromTheWordsStrip)
{
    ArtSkin art ([] (TestArt& a) {
        a.addPng ("button1x_png", stripImage (8, 8, firstCells (2)));
        a.addPng ("words1x_png", stripImage (10, 8, firstCells (4)));
    });

    qv::ArtButton button ("Low");
    button.skin = &art.skin;
    button.setBounds (0, 0, 40, 20);

    struct Case { int frame, count; bool lettering; };
    // Frame 3 of 4 draws the lettering cell over the button art instead of text. A negative frame
    // or a zero count falls back to the text caption.
    for (const auto& c : { Case { 3, 4, true }, Case { -1, 4, false }, Case { 2, 0, false } })
    {
        button.setLetteringFrame (c.frame, c.count);
        juce::Image target (juce::Image::ARGB, 40, 20, true);
        RecordingContext context (target);
        juce::Graphics g (context);
        button.paintButton (g, false, false);

        ASSERT_EQ (context.images.size(), c.lettering ? 2u : 1u);
        if (c.lettering)
        {
            EXPECT_EQ (context.images[1].image.getPixelAt (0, 0), cellColours[(size_t) c.frame]);
            expectRect (context.images[1].target, { 0, 0, 40, 20 });
        }
        EXPECT_EQ (context.glyphs > 0, ! c.lettering);
    }

    // Without button art it is a plain text button of the look-and-feel.
    qv::LookAndFeel lf;
    qv::ArtButton plain ("High");
    plain.setLookAndFeel (&lf);
    plain.setBounds (0, 0, 40, 20);
    juce::Image target (juce::Image::ARGB, 40, 20, true);
    RecordingContext context (target);
    juce::Graphics g (context);
    plain.paintButton (g, false, false);
    EXPECT_TRUE (context.images.empty());
    // Without art the button draws a panel-coloured shape and text glyphs, as the look-and-feel's
    // plain button does.
    EXPECT_EQ (context.pathsIn (qv::colours::panel).size(), 1u);
    EXPECT_GT (context.glyphs, 0);
    plain.setLookAndFeel (nullptr);
    // The caption also serves as the title and the description.
    EXPECT_EQ (plain.getTitle(), "High");
    EXPECT_EQ (plain.getDescription(), "High");
}

//==============================================================================
TEST (Selector, CycleStepsOnLeftClicksOnly)
{
    qv::Selector selector ("Size", qv::Selector::Cycle);
    EXPECT_EQ (selector.getTitle(), "Size");
    EXPECT_EQ (selector.getDescription(), "Size");
    selector.addItemList ({ "S", "M", "L" }, 1);

    int changes = 0;
    selector.onChange = [&changes] { ++changes; };

    // Nothing selected: the first item.
    selector.mouseDown (mouseEventFor (selector, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (selector.getSelectedId(), 1);
    EXPECT_EQ (changes, 1);

    // From the last item, a left press wraps round to the first.
    selector.setSelectedId (3, juce::dontSendNotification);
    selector.mouseDown (mouseEventFor (selector, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (selector.getSelectedId(), 1);   // wrapped round, listeners told before the click returned
    EXPECT_EQ (changes, 2);

    // Right presses do not step.
    selector.mouseDown (mouseEventFor (selector, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (selector.getSelectedId(), 1);
    EXPECT_EQ (changes, 2);

    // The framework hands presses to disabled components too; a disabled selector ignores them.
    selector.setEnabled (false);
    selector.mouseDown (mouseEventFor (selector, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (selector.getSelectedId(), 1);
    EXPECT_EQ (changes, 2);
}

TEST (Selector, PopupModeAndEmptyCycleDoNotStep)
{
    // A popup selector leaves the choice to its menu, and a cycle selector with no items has
    // nothing to step to; neither calls onChange.
    for (const auto mode : { qv::Selector::Popup, qv::Selector::Cycle })
    {
        qv::Selector selector ("Size", mode);
        if (mode == qv::Selector::Popup)
            selector.addItemList ({ "S", "M", "L" }, 1);
        selector.setSelectedId (mode == qv::Selector::Popup ? 2 : 0, juce::dontSendNotification);

        int changes = 0;
        selector.onChange = [&changes] { ++changes; };
        selector.mouseDown (mouseEventFor (selector, juce::ModifierKeys::leftButtonModifier));
        EXPECT_EQ (selector.getSelectedId(), mode == qv::Selector::Popup ? 2 : 0) << mode;
        EXPECT_EQ (changes, 0) << mode;
    }
}

TEST (Selector, DrawsTheFrameOfTheSelectedItem)
{
    struct Case { int cells; std::string json; int items; int selectedIndex; int frame; };
    // With no frames entry the frame is the selected index, with 5 cells for 5 items. With
    // frames.selector at 3, indices past 2 clamp to 2. No selection (index -1) draws frame 0, and
    // so does an empty selector.
    const Case cases[] = {
        { 5, "{}", 5, 3, 3 }, { 5, "{}", 5, -1, 0 },
        { 3, R"({"frames":{"selector":3}})", 5, 2, 2 }, { 3, R"({"frames":{"selector":3}})", 5, 3, 2 },
        { 3, R"({"frames":{"selector":3}})", 5, 4, 2 }, { 3, R"({"frames":{"selector":3}})", 5, -1, 0 },
        { 1, "{}", 0, -1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.json << " items " << c.items << " selected " << c.selectedIndex);
        ArtSkin art ([&] (TestArt& a) {
            a.addPng ("selector1x_png", stripImage (6, 6, firstCells (c.cells)));
            a.addText ("common_json", c.json);
        });

        qv::Selector selector ("Size", qv::Selector::Popup);
        for (int i = 0; i < c.items; ++i)
            selector.addItem (juce::String (i), i + 1);
        selector.setSelectedItemIndex (c.selectedIndex, juce::dontSendNotification);
        selector.setBounds (0, 0, 30, 12);
        // setSkin takes the art name to look up, so one skin can serve selectors with different
        // names.
        selector.setSkin (&art.skin, "selector");

        EXPECT_TRUE (selector.hasArt());
        // While art draws the selector, the combo box's own text colour is made transparent so its
        // text does not show over the art.
        EXPECT_EQ (selector.findColour (juce::ComboBox::textColourId), juce::Colours::transparentBlack);

        Painted p (selector);
        ASSERT_EQ (p.context.images.size(), 1u);
        EXPECT_EQ (p.context.images[0].image.getPixelAt (0, 0), cellColours[(size_t) c.frame]);
        EXPECT_EQ (p.context.images[0].image.getWidth(), 6);
        expectRect (p.context.images[0].target, { 0, 0, 30, 12 });
    }
}

TEST (Selector, WithoutArtItIsAPlainComboBox)
{
    // Art exists under the name selector but is asked for as dropdown, so it does not match.
    ArtSkin other ([] (TestArt& a) { a.addPng ("selector1x_png", stripImage (6, 6, firstCells (2))); });

    qv::LookAndFeel lf;
    qv::Selector selector ("Size", qv::Selector::Popup);
    selector.setLookAndFeel (&lf);
    selector.addItemList ({ "S", "M" }, 1);
    selector.setBounds (0, 0, 60, 20);

    for (const auto& [skin, name] : { std::pair<const qv::Skin*, const char*> { nullptr, "selector" },
                                      { &other.skin, "dropdown" } })
    {
        // Switching to a skin without matching art restores the kit's text colour and the
        // look-and-feel's vector drawing on the same selector.
        selector.setSkin (skin, name);
        EXPECT_FALSE (selector.hasArt());
        EXPECT_EQ (selector.findColour (juce::ComboBox::textColourId), qv::colours::text);

        Painted p (selector);
        EXPECT_TRUE (p.context.images.empty());
        EXPECT_FALSE (p.context.pathsIn (qv::colours::panel).empty());
    }

    selector.setLookAndFeel (nullptr);
}

//==============================================================================
namespace
{
    // Each control the kit draws from art, painted into a 60 x 24 image with a skin.
    struct DrawnControl
    {
        const char* what;
        // Builds its control fresh on each call with the given skin and paints it, so one entry
        // can run with any skin.
        std::function<void (juce::Graphics&, const qv::Skin*)> paint;
    };

    const std::vector<DrawnControl>& drawnControls()
    {
        // The table is built once, but each lambda makes its own look-and-feel or control, so no
        // state passes from one paint to the next.
        static const std::vector<DrawnControl> controls {
            { "button", [] (juce::Graphics& g, const qv::Skin* skin) {
                  qv::LookAndFeel lf;
                  lf.skin = skin;
                  juce::TextButton button ("Go");
                  button.setBounds (0, 0, 60, 24);
                  lf.drawButtonBackground (g, button, juce::Colours::red, false, false);
              } },
            { "toggle", [] (juce::Graphics& g, const qv::Skin* skin) {
                  qv::LookAndFeel lf;
                  lf.skin = skin;
                  juce::ToggleButton toggle ("On");
                  toggle.setBounds (0, 0, 60, 24);
                  toggle.setToggleState (true, juce::dontSendNotification);
                  lf.drawToggleButton (g, toggle, false, false);
              } },
            { "selector", [] (juce::Graphics& g, const qv::Skin* skin) {
                  qv::Selector selector ("Size", qv::Selector::Cycle);
                  selector.addItemList ({ "S", "M" }, 1);
                  selector.setSelectedId (2, juce::dontSendNotification);
                  selector.setSkin (skin, "selector");
                  selector.setBounds (0, 0, 60, 24);
                  selector.paint (g);
              } },
            { "value window", [] (juce::Graphics& g, const qv::Skin* skin) {
                  qv::ValueWindow window ("Level");
                  window.skin = skin;
                  window.setBounds (0, 0, 60, 24);
                  window.setText ("4.0", {});
                  window.paint (g);
              } },
            { "art button", [] (juce::Graphics& g, const qv::Skin* skin) {
                  qv::ArtButton button ("Low");
                  button.skin = skin;
                  button.setBounds (0, 0, 60, 24);
                  button.paintButton (g, false, false);
              } },
            { "lamp", [] (juce::Graphics& g, const qv::Skin* skin) {
                  qv::Lamp lamp ("Level");
                  lamp.skin = skin;
                  lamp.setBounds (0, 0, 24, 24);
                  // State 2 is the good state, which has a frame of its own.
                  lamp.setState (qv::Lamp::State (2), "on");
                  lamp.paint (g);
              } },
            { "lane", [] (juce::Graphics& g, const qv::Skin* skin) {
                  qv::Lane lane ("Level");
                  lane.skin = skin;
                  lane.setBounds (0, 0, 60, 24);
                  lane.setValue (0.5f, "half");
                  lane.paint (g);
              } },
        };
        return controls;
    }

    // Every name the controls' art may be looked up under. The density test gives each name all
    // three densities, so whichever name a control asks for exists.
    const char* const artNames[] = { "knob", "toggle", "button", "lamp", "bezel", "glyphs", "panel", "lettering", "selector" };
}

TEST (KitControls, ArtThatFailsToDrawFallsBackToTheVectorDrawing)
{
    // Art that is listed but does not decode draws exactly what no art draws. (The panel is the
    // frame's art: where present it stands in for the value window's and the lane's own box.)
    ArtSkin broken ([] (TestArt& a) {
        // A PNG signature followed by text; the size drops the terminating null. Every listed art
        // is then found but fails to decode.
        static const char png[] = "\x89PNG\r\n\x1a\nbroken";
        for (const char* name : { "knob", "toggle", "button", "lamp", "bezel", "selector" })
            a.add (std::string (name) + "1x_png", juce::MemoryBlock (png, sizeof (png) - 1));
    });
    ArtSkin none ([] (TestArt&) {});

    for (const auto& control : drawnControls())
    {
        // The art button keeps its caption over broken art, so it is checked separately below.
        if (std::string (control.what) == "art button")
            continue;

        SCOPED_TRACE (control.what);
        juce::Image withBroken (juce::Image::ARGB, 60, 24, true), withNone (juce::Image::ARGB, 60, 24, true);
        {
            RecordingContext context (withBroken);
            juce::Graphics g (context);
            control.paint (g, &broken.skin);
        }
        RecordingContext noneContext (withNone);
        {
            juce::Graphics g (noneContext);
            control.paint (g, &none.skin);
        }

        // The no-art drawing must lay down some vector shape, so two blank images cannot pass the
        // pixel comparison.
        EXPECT_FALSE (noneContext.paths.empty() && noneContext.rects.empty());
        int differing = 0;
        // Every pixel of the broken-art painting must equal the no-art painting.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 60; ++x)
                differing += withBroken.getPixelAt (x, y) != withNone.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }

    // The art button keeps its caption whatever its art reports.
    qv::ArtButton button ("Low");
    button.skin = &broken.skin;
    button.setBounds (0, 0, 60, 24);
    juce::Image target (juce::Image::ARGB, 60, 24, true);
    RecordingContext context (target);
    juce::Graphics g (context);
    button.paintButton (g, false, false);
    EXPECT_TRUE (context.images.empty());
    EXPECT_GT (context.glyphs, 0);
}

TEST (KitControls, PhysicalScaleTimesUiScalePicksTheDensity)
{
    // Each density in its own colour; the pixel scale is the context's physical scale times the
    // skin's UI scale, and the density the first present from ceil(scale - 0.001), clamped to 1..3.
    struct Case { float physical, ui; juce::Colour expected; };
    const Case cases[] = {
        { 2.0f, 1.5f, juce::Colours::blue },   // 3
        { 1.0f, 1.5f, juce::Colours::lime },   // 1.5: 2
        { 1.0f, 1.0f, juce::Colours::red },    // 1
        { 2.0f, 1.0f, juce::Colours::lime },   // 2
    };
    // Each art name at densities 1 to 3, 12d pixels square, coloured red, lime and blue by
    // density, so the first drawn image's corner pixel shows which density was picked.
    ArtSkin art ([] (TestArt& a) {
        const juce::Colour colours[] = { juce::Colours::red, juce::Colours::lime, juce::Colours::blue };
        for (const char* name : artNames)
            for (int d = 1; d <= 3; ++d)
                a.addPng (std::string (name) + std::to_string (d) + "x_png", solidImage (12 * d, 12 * d, colours[d - 1]));
    });

    for (const auto& c : cases)
    {
        // uiScale is changed on the shared skin between cases, and the controls read it when they
        // paint.
        art.skin.uiScale = c.ui;
        for (const auto& control : drawnControls())
        {
            SCOPED_TRACE (testing::Message() << control.what << " at " << c.physical << " x " << c.ui);
            juce::Image target (juce::Image::ARGB, 60, 24, true);
            // The context's physical scale stands for the display's pixel scale in the density
            // choice.
            RecordingContext context (target, c.physical);
            juce::Graphics g (context);
            control.paint (g, &art.skin);
            ASSERT_FALSE (context.images.empty());
            EXPECT_EQ (context.images[0].image.getPixelAt (0, 0), c.expected);
        }
    }
}
