// Hover and drag on a knob in a real window, so that the framework decides what lies under the
// mouse. Needs an X display (run under xvfb-run).

#include "KitTestSupport.h"

#include <X11/Xlib.h>

using namespace kittest;

namespace
{
    /** Counts how often a component is shown or hidden. */
    struct VisibilityCounter : juce::ComponentListener
    {
        explicit VisibilityCounter (const juce::Component& c) : component (const_cast<juce::Component&> (c)) { component.addComponentListener (this); }
        ~VisibilityCounter() override { component.removeComponentListener (this); }
        void componentVisibilityChanged (juce::Component&) override { ++changes; }

        juce::Component& component;
        int changes = 0;
    };

    /** A window holding one knob at (50, 50, 100, 118): label on top, dial below it. */
    struct KnobWindow : juce::Component
    {
        explicit KnobWindow (TreeProcessor& processor) : knob (processor.tree, "level", "Level")
        {
            art.addPng ("knob1x_png", solidImage (50, 49, juce::Colours::orange));
            store = std::make_unique<qv::ArtStore> (art.source());
            skin = store->makeSkin();

            addAndMakeVisible (knob);
            knob.setBounds (50, 50, 100, 118);
            setBounds (40, 40, 300, 300);
            setVisible (true);
            addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        }

        void send (float x, float y, bool buttonDown)
        {
            auto* peer = getPeer();
            ASSERT_NE (peer, nullptr);
            time += 50;
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { x, y },
                                    buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
        }

        bool windowShown() const { return knob.getValueWindow().isVisible(); }
        juce::String valueText() { return knob.slider.getTextFromValue (knob.slider.getValue()); }

        TestArt art;
        std::unique_ptr<qv::ArtStore> store;
        qv::Skin skin;
        qv::Knob knob;
        juce::int64 time = juce::Time::currentTimeMillis();
    };
}

TEST (KnobMouse, HoverShowsTheValueWindowAcrossTheKnobsParts)
{
    TreeProcessor processor;
    KnobWindow window (processor);
    window.knob.setSkin (&window.skin, "knob");

    window.send (10, 10, false);
    EXPECT_FALSE (window.windowShown());

    window.send (100, 130, false);   // onto the dial
    EXPECT_TRUE (window.windowShown());
    EXPECT_EQ (window.knob.getValueWindow().getText(), window.valueText());

    // Onto the label and back: still the knob, so the window never goes away meanwhile.
    VisibilityCounter flicker (window.knob.getValueWindow());
    window.send (100, 58, false);
    EXPECT_TRUE (window.windowShown());
    window.send (100, 130, false);
    EXPECT_TRUE (window.windowShown());
    EXPECT_EQ (flicker.changes, 0);

    window.send (10, 10, false);     // off the knob
    EXPECT_FALSE (window.windowShown());
}

TEST (KnobMouse, DragUpdatesTheTextAndKeepsTheWindowUntilReleasedOutside)
{
    TreeProcessor processor;
    KnobWindow window (processor);
    window.knob.setSkin (&window.skin, "knob");

    window.send (100, 130, false);
    window.send (100, 130, true);
    const auto before = window.knob.getValueWindow().getText();

    window.send (100, 100, true);
    window.send (100, 80, true);
    EXPECT_NE (window.knob.getValueWindow().getText(), before);
    EXPECT_EQ (window.knob.getValueWindow().getText(), window.valueText());
    EXPECT_FLOAT_EQ (processor.tree.getRawParameterValue ("level")->load(), (float) window.knob.slider.getValue());

    window.send (280, 280, true);    // dragged out of the knob
    EXPECT_TRUE (window.windowShown());

    window.send (280, 280, false);   // released outside
    EXPECT_FALSE (window.windowShown());
}

TEST (KnobMouse, PlainKnobNeverShowsTheWindow)
{
    TreeProcessor processor;
    KnobWindow window (processor);
    window.knob.setValueWindowEnabled (true);

    for (auto [x, y] : { std::pair { 100.0f, 130.0f }, { 100.0f, 58.0f }, { 100.0f, 160.0f } })
    {
        window.send (x, y, false);
        EXPECT_FALSE (window.windowShown());
    }
}

namespace
{
    struct JuceEnvironment : ::testing::Environment
    {
        void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
        void TearDown() override { initialiser.reset(); }
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    };
}

int main (int argc, char** argv)
{
    // A bare X server without a window manager lacks the atoms the framework only looks up and
    // then uses for every window; make them exist, and keep this connection open so that the
    // server keeps them.
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "no X display: run under xvfb-run\n");
        return 1;
    }

    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_MOTIF_WM_HINTS",
                              "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS" })
        XInternAtom (display, name, False);

    XSync (display, False);

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment);
    const int result = RUN_ALL_TESTS();
    XCloseDisplay (display);
    return result;
}
