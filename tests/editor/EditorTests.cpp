/*
 * Tests of the face editor, each building a fresh processor and, in most tests, a HostedEditor
 * around ProbeEditor so the editor's protected animation state can be read directly. They check
 * which children the face mode adds and the texts they carry, where the dial and lamp land as the
 * window scales, that missing art falls back to the plain editor at a slower frame rate, how the
 * frame clock steps, how the dial hit-tests and restores its default, and how the lamp's
 * brightness and spoken text change. Tests that need timers or posted messages step the message
 * loop themselves through the declared framework function, since no modal loop runs here.
 */
#include "EditorTestSupport.h"
#include "support/Deadline.h"

using namespace edtest;

namespace juce
{
    // The framework's own step of its message loop, run here without a modal loop.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    // The dial's help text is this string plus one sentence about the face, so both expectations
    // below break if this and the editor's own text drift apart by a single character.
    const juce::String knobHelp =
        "How hard it squeezes: the threshold comes down and the make-up comes up together, so the "
        "level stays roughly where it was while the drums pump harder. The hiss rises with it and "
        "swells in the gaps. At zero it does not compress, but the hiss is still there. Double-click to reset.";
    const juce::String knobDescription = "How hard Quelm squeezes, 0 to 100. Threshold and make-up move together.";
    const juce::String glowText = "Glows brighter the harder Quelm is squeezing.";

    // True only for a direct child, not a deeper descendant, which is how the tests tell whether
    // the editor added a component itself.
    bool isChild (const juce::Component& parent, const juce::Component& child)
    {
        return child.getParentComponent() == &parent;
    }

    // The event is placed in c's own coordinates with c as both event and originating component,
    // and one timestamp serves as event time and mouse-down time; passing 2 for clicks makes it a
    // double click.
    juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods, int clicks)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &c, &c, now, pos, now, clicks, false);
    }

    // Counts gesture begins and ends separately so a test can check that a reset opens and closes
    // exactly one gesture; value changes are ignored.
    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        // The flag picks which counter is incremented, so begins and ends stay independent totals
        // across the whole test.
        void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
        int begins = 0, ends = 0;
    };
}

TEST (FaceEditor, ProcessorOpensTheFaceEditor)
{
    QuelmProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* face = dynamic_cast<QuelmEditor*> (editor.get());
    ASSERT_NE (face, nullptr);
    EXPECT_TRUE (face->hasFace());
    // Cross-multiplying checks a 4:3 shape without division, for example 560 x 420 gives 235200 on
    // both sides.
    EXPECT_EQ (editor->getWidth() * 420, editor->getHeight() * 560);
    // The processor is told the editor is going before the unique_ptr deletes it at the end of the
    // scope.
    processor.editorBeingDeleted (editor.get());
}

TEST (FaceEditor, FaceModeChildrenAndTheirTexts)
{
    QuelmProcessor processor;
    EditorHolder e (processor);

    EXPECT_TRUE (e->hasFace());
    // Integer division gives 16 ms for the face's 60 frames a second.
    EXPECT_EQ (e->frameTimer.getTimerInterval(), 1000 / 60);
    EXPECT_TRUE (e->frameTimer.isTimerRunning());
    EXPECT_FALSE (e->isTimerRunning());   // the frame's own timer never runs

    // The knob is not shown on the face, but its slider keeps the texts the dial copies.
    EXPECT_FALSE (isChild (*e, e->knob));
    EXPECT_EQ (e->knob.slider.getHelpText(), knobHelp);
    EXPECT_EQ (e->knob.slider.getDescription(), knobDescription);

    ASSERT_TRUE (isChild (*e, e->dial));
    EXPECT_TRUE (e->dial.isVisible());
    EXPECT_EQ (e->dial.getTitle(), "Squeeze");
    EXPECT_EQ (e->dial.getDescription(), knobDescription);
    EXPECT_EQ (e->dial.getHelpText(), knobHelp + " On the face it is the brown knob on the squashed box: drag up or "
                                                  "down. The box gets more squashed and more miserable as it goes up.");
    EXPECT_EQ (e->dial.getTextBoxPosition(), juce::Slider::NoTextBox);
    // From 1.25 pi to 2.75 pi is a sweep of 1.5 pi, 270 degrees, and stopAtEnd keeps dragging from
    // wrapping past either end.
    const auto rotary = e->dial.getRotaryParameters();
    EXPECT_FLOAT_EQ (rotary.startAngleRadians, 1.25f * juce::MathConstants<float>::pi);
    EXPECT_FLOAT_EQ (rotary.endAngleRadians, 2.75f * juce::MathConstants<float>::pi);
    EXPECT_TRUE (rotary.stopAtEnd);
    // 40 is the parameter's default, the same value the double-click and alt-click tests expect a
    // reset to restore.
    EXPECT_DOUBLE_EQ (e->dial.getValue(), 40.0);

    ASSERT_TRUE (isChild (*e, e->readout));
    EXPECT_FALSE (e->readout.isVisible());

    ASSERT_TRUE (isChild (*e, e->glow));
    EXPECT_TRUE (e->glow.isVisible());
    EXPECT_TRUE (e->glow.drawnByScene);
    EXPECT_EQ (e->glow.getTitle(), "Squeeze light");
    EXPECT_EQ (e->glow.getDescription(), glowText);
    EXPECT_EQ (e->glow.getHelpText(), glowText);
    // Both flags start true so the check fails unless getInterceptsMouseClicks actually writes
    // false into them.
    bool clicks = true, childClicks = true;
    e->glow.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    EXPECT_FALSE (childClicks);

    // A static-text role with no value interface makes assistive tools read the lamp as text
    // rather than offer it as an adjustable control.
    auto handler = e->glow.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::staticText);
    EXPECT_EQ (handler->getValueInterface(), nullptr);
}

TEST (FaceEditor, DialAndLampSitOnTheirArtAtAnyScale)
{
    QuelmProcessor processor;
    EditorHolder e (processor);

    for (auto [w, h] : { std::pair { 560, 420 }, std::pair { 1200, 840 } })
    {
        // The second pair leaves the editor at 1200 x 840, which the fixed-pixel check after the
        // loop relies on.
        e->setSize (w, h);
        const auto toScreen = e->designToScreen();
        // Design-space rectangles are mapped to the screen and rounded outward, so the bounds
        // match at both sizes even where the scaled edges fall between pixels.
        EXPECT_EQ (e->dial.getBounds(), e->rect ("knobHit").transformedBy (toScreen).getSmallestIntegerContainer());
        EXPECT_EQ (e->glow.getBounds(), e->rect ("lamp").transformedBy (toScreen).getSmallestIntegerContainer());
    }

    // At 1200 x 840 the canvas is 1120 wide, centred: x offset 40, scale 2.
    EXPECT_EQ (e->dial.getBounds(), juce::Rectangle<int> (210, 357, 92, 92));
}

TEST (FaceEditor, MissingSceneArtMeansThePlainEditor)
{
    // Any one of the 26 scene pictures or the panel missing: the plain editor at 30 frames a second.
    for (const char* missing : { "needle", "meterCover", "box0", "box20", "box40", "box60", "box80", "box100", "puff",
                                 "lidL", "lidR", "knobBody", "knob", "label", "lamp", "lampLit", "lampRays", "plume",
                                 "ashFall", "ashHeap", "haze", "screw0", "screw1", "mothWings", "mothBody", "mothLegs",
                                 "panel" })
    {
        SCOPED_TRACE (missing);
        // ArtWithout drops the 1x, 2x and 3x entries of the name, so that art is absent at every
        // density.
        ArtWithout art ({ missing });
        QuelmProcessor processor;
        EditorHolder e (processor, art.source());

        EXPECT_FALSE (e->hasFace());
        // Integer division gives 33 ms, the plain editor's 30 frames a second.
        EXPECT_EQ (e->frameTimer.getTimerInterval(), 1000 / 30);
        EXPECT_TRUE (isChild (*e, e->knob));
        EXPECT_TRUE (e->knob.isVisible());
        EXPECT_FALSE (isChild (*e, e->dial));
        // Without the face the lamp stays a child but paints itself instead of being drawn by the
        // scene.
        EXPECT_FALSE (e->glow.drawnByScene);
        EXPECT_TRUE (isChild (*e, e->glow));
    }

    // The per-stage lids are optional: the generic ones stand in.
    ArtWithout noStageLids ({ "lidL20", "lidL40", "lidL60", "lidL80", "lidL100",
                              "lidR20", "lidR40", "lidR60", "lidR80", "lidR100" });
    QuelmProcessor processor;
    // With only the per-stage lids removed the face still opens at the full frame rate.
    EditorHolder e (processor, noStageLids.source());
    EXPECT_TRUE (e->hasFace());
    EXPECT_EQ (e->frameTimer.getTimerInterval(), 1000 / 60);
}

TEST (FaceEditor, FallbackLayoutFollowsTheContentArea)
{
    // Leaving out one scene picture forces the plain layout while the panel art still sets the
    // content area.
    ArtWithout art ({ "haze" });
    QuelmProcessor processor;
    EditorHolder e (processor, art.source());
    e->setSize (560, 420);

    // The panel art is present, so the content area is the manifest's whole canvas.
    const auto content = e->getContentArea();
    // An assertion, not an expectation, because the pixel positions that follow are only
    // meaningful for this content area.
    ASSERT_EQ (content, juce::Rectangle<int> (0, 0, 560, 420));
    EXPECT_EQ (e->knob.getBounds(), juce::Rectangle<int> (43, 105, 250, 250));
    EXPECT_EQ (e->glow.getBounds(), juce::Rectangle<int> (343, 125, 209, 209));

    // The worked case: a content area of (12, 30, 536, 378) at scale 1.
    e->layoutContent ({ 12, 30, 536, 378 });
    EXPECT_EQ (e->knob.getBounds(), juce::Rectangle<int> (48, 114, 250, 250));
    EXPECT_EQ (e->glow.getBounds(), juce::Rectangle<int> (348, 146, 185, 185));
}

TEST (FaceEditor, FrameClockMeasuresAndClampsTheStep)
{
    QuelmProcessor processor;
    EditorHolder e (processor);

    // The first tick counts one timer period, however long ago the editor opened.
    e->frameTick (987654.0);
    // The expected value is the float step widened to double, which shows the clock adds a float
    // step per tick.
    EXPECT_DOUBLE_EQ (e->clock, (double) (1.0f / 60.0f));

    struct Step { double afterMs; float dt; };
    // Each step is measured and clamped to between 0.001 and 0.1 seconds: 250 ms gives 0.1, 0.4 ms
    // gives 0.001, 20 ms passes as 0.02, 100 ms sits at the upper bound.
    const Step steps[] = { { 250.0, 0.1f }, { 0.4, 0.001f }, { 20.0, 0.02f }, { 100.0, 0.1f }, { 1.0, 0.001f } };
    double now = 987654.0;

    for (const auto& s : steps)
    {
        const double before = e->clock;
        now += s.afterMs;
        e->frameTick (now);
        // The tolerance allows for float rounding in each added step.
        EXPECT_NEAR (e->clock - before, s.dt, 1.0e-6) << "after " << s.afterMs << " ms";
    }
}

TEST (FaceEditor, TheTimerDrivesTheScene)
{
    QuelmProcessor processor;
    EditorHolder e (processor);
    // No tick has run before the message loop is stepped, so the clock starts at exactly zero.
    ASSERT_EQ (e->clock, 0.0);

    // The loop is stepped for 150 ms, sleeping a millisecond whenever the queue is empty instead
    // of spinning.
    const auto end = juce::Time::getMillisecondCounter() + 150;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    EXPECT_GT (e->clock, 0.0);
    // The upper bound leaves room for slow machines while catching a clock that runs far ahead of
    // real time.
    EXPECT_LE (e->clock, 0.3);
}

TEST (FaceEditor, DialTakesTheMouseOnlyInsideItsCircle)
{
    QuelmEditor::RoundDial dial;

    // Pixels are tested at their centres against the inscribed circle: (20, 20) is at (20.5,
    // 20.5), the exact centre of a 41 x 41 dial, while (36, 36) is at 16/20.5 = 0.78 of each half
    // axis, and 0.78 squared twice is about 1.22, outside.
    dial.setBounds (0, 0, 41, 41);
    EXPECT_TRUE (dial.hitTest (20, 20));
    EXPECT_FALSE (dial.hitTest (0, 0));
    EXPECT_FALSE (dial.hitTest (40, 40));
    EXPECT_FALSE (dial.hitTest (40, 0));
    EXPECT_TRUE (dial.hitTest (40, 20));    // the rim, just inside
    EXPECT_TRUE (dial.hitTest (20, 0));
    EXPECT_FALSE (dial.hitTest (36, 36));   // inside the square, outside the circle

    // Pixel (4, 2) of a 5 x 3 dial has its centre at (0.8, 0.667) of the half axes: outside;
    // pixel (4, 1) sits at (0.8, 0): inside.
    dial.setBounds (0, 0, 5, 3);
    EXPECT_FALSE (dial.hitTest (4, 2));
    EXPECT_TRUE (dial.hitTest (4, 1));

    // Pixel (1, 1) of a 2 x 2 dial has its centre at (0.5, 0.5): inside.
    dial.setBounds (0, 0, 2, 2);
    EXPECT_TRUE (dial.hitTest (1, 1));

    // A dial of zero width takes no clicks at all.
    dial.setBounds (0, 0, 0, 10);
    EXPECT_FALSE (dial.hitTest (0, 5));
}

TEST (FaceEditor, DoubleClickAndAltClickRestoreTheDefaultAsOneGesture)
{
    QuelmProcessor processor;
    EditorHolder e (processor);
    auto* param = processor.parameters.getParameter ("squeeze");
    GestureCounter gestures;
    param->addListener (&gestures);

    auto& dial = e->dial;
    const auto centre = dial.getLocalBounds().getCentre().toFloat();

    // Setting the parameter as a host would moves the dial to 85 before the reset, so the reset
    // has something to undo.
    setSqueeze (processor, 85.0f);
    ASSERT_DOUBLE_EQ (dial.getValue(), 85.0);
    // A double click restores the default of 40 and reports one gesture begin and one end.
    dial.mouseDoubleClick (mouseAt (dial, centre, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("squeeze")->load(), 40.0f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);

    setSqueeze (processor, 3.0f);
    const juce::ModifierKeys altClick (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
    // The mouse-down carries alt with the left button and the mouse-up only alt, as a real release
    // does; the gesture counts are cumulative, so 2 means one more pair.
    dial.mouseDown (mouseAt (dial, centre, altClick, 1));
    dial.mouseUp (mouseAt (dial, centre, juce::ModifierKeys::altModifier, 1));
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("squeeze")->load(), 40.0f);
    EXPECT_EQ (gestures.begins, 2);
    EXPECT_EQ (gestures.ends, 2);

    // The listener is a local destroyed before the processor, so it is removed to keep the
    // parameter from holding a pointer to it.
    param->removeListener (&gestures);
}

TEST (FaceEditor, DialTurnsTheParameterAndFollowsIt)
{
    QuelmProcessor processor;
    EditorHolder e (processor);

    // Synchronous notification writes the parameter before the check runs.
    e->dial.setValue (72.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("squeeze")->load(), 72.5f);

    setSqueeze (processor, 12.0f);
    EXPECT_DOUBLE_EQ (e->dial.getValue(), 12.0);

    // The travel stops at both ends.
    e->dial.setValue (140.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("squeeze")->load(), 100.0f);
}

TEST (FaceEditor, BrightnessIgnoresTinyStepsExceptGoingDark)
{
    struct Case { float from, to, expected; bool repaints; };
    // Targets are clamped to 0..1 and a change too small is dropped unless it goes to exactly
    // zero: 0.002 to 0.001 is kept at 0.002, 0.001 to 0 goes dark, and 0.9985 to 7 clamps to 1, a
    // step too small to take.
    const Case cases[] = {
        { 0.002f, 0.001f, 0.002f, false },
        { 0.001f, 0.0f, 0.0f, true },
        { 0.0f, -3.0f, 0.0f, false },
        { 0.9985f, 1.0f, 0.9985f, false },
        { 0.9985f, 7.0f, 0.9985f, false },
        { 0.5f, 0.6f, 0.6f, true },
        { 0.2f, 2.0f, 1.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + juce::String (c.to));
        QuelmEditor::Glow glow;
        glow.setBounds (0, 0, 20, 20);
        glow.brightness = c.from;
        // The log is installed after brightness is set directly, and its constructor clears what
        // it collected, so only repaints asked for by setBrightness are counted.
        RepaintLog log (glow);

        glow.setBrightness (c.to);
        EXPECT_FLOAT_EQ (glow.brightness, c.expected);
        EXPECT_EQ (! log.areas.empty(), c.repaints);

        // Drawn by the scene, it never repaints itself.
        glow.drawnByScene = true;
        log.areas.clear();
        glow.setBrightness (c.from);
        EXPECT_TRUE (log.areas.empty());
    }
}

TEST (FaceEditor, FallbackLedFollowsTheBrightness)
{
    struct Painted
    {
        std::vector<juce::Rectangle<float>> bounds;
        std::vector<juce::FillType> fills;
    };

    // Records each filled path's transformed bounds together with the fill in force when it was
    // filled, so tests can match shapes to colours by order.
    struct FillRecorder : juce::LowLevelGraphicsSoftwareRenderer
    {
        using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;
        void setFill (const juce::FillType& f) override { fill = f; juce::LowLevelGraphicsSoftwareRenderer::setFill (f); }
        void fillPath (const juce::Path& p, const juce::AffineTransform& t) override
        {
            out.bounds.push_back (p.getBounds().transformedBy (t));
            out.fills.push_back (fill);
            juce::LowLevelGraphicsSoftwareRenderer::fillPath (p, t);
        }
        juce::FillType fill;
        Painted out;
    };

    auto paintAt = [] (float b)
    {
        QuelmEditor::Glow glow;
        glow.setBounds (0, 0, 100, 60);
        glow.brightness = b;
        juce::Image image (juce::Image::ARGB, 100, 60, true);
        FillRecorder context (image);
        juce::Graphics g (context);
        glow.paint (g);
        return context.out;
    };

    const juce::Colour ledDark (0xff2b2217), ledLit (0xffc79a52);

    // Dark: ring, body and highlight, no halo.
    const auto dark = paintAt (0.0f);
    // Dark gives three fills: ring, body gradient and a faint highlight; a lit lamp adds a halo
    // first, which shifts the body to index 2.
    ASSERT_EQ (dark.fills.size(), 3u);
    EXPECT_EQ (dark.fills[0].colour, juce::Colour (0xff4a453f));
    ASSERT_TRUE (dark.fills[1].isGradient());
    EXPECT_EQ (dark.fills[1].gradient->getColour (0), ledDark.brighter (0.25f));
    EXPECT_NEAR (dark.fills[2].colour.getFloatAlpha(), 0.1f, 0.005f);

    // At 0.7 the body is exactly the lit colour.
    const auto mid = paintAt (0.7f);
    ASSERT_EQ (mid.fills.size(), 4u);
    // The brightening grows with the brightness: 0.25 plus 0.5 times 0.7 gives 0.6 at this level.
    EXPECT_EQ (mid.fills[2].gradient->getColour (0), ledLit.brighter (0.25f + 0.5f * 0.7f));
    EXPECT_EQ (mid.fills[2].gradient->getColour (1), ledLit.darker (0.35f));

    // Full: the halo reaches half the smaller side.
    const auto full = paintAt (1.0f);
    ASSERT_EQ (full.fills.size(), 4u);
    ASSERT_TRUE (full.fills[0].isGradient());
    // On a 100 x 60 lamp the halo is 60 across and centred at x 50, the middle of the width.
    EXPECT_NEAR (full.bounds[0].getWidth(), 60.0f, 0.05f);
    EXPECT_NEAR (full.bounds[0].getCentreX(), 50.0f, 0.05f);

    // Drawn by the scene, it paints nothing.
    QuelmEditor::Glow glow;
    glow.setBounds (0, 0, 100, 60);
    glow.drawnByScene = true;
    juce::Image image (juce::Image::ARGB, 100, 60, true);
    FillRecorder context (image);
    juce::Graphics g (context);
    glow.paint (g);
    EXPECT_TRUE (context.out.fills.empty());
}

TEST (FaceEditor, ScreenReaderHearsTheRoundedReduction)
{
    QuelmProcessor processor;
    EditorHolder e (processor);
    auto& glow = e->glow;

    struct Case { float db; const char* text; };
    // The decibels are rounded half away from zero, so 0.49 rounds to 0 and reads as not
    // squeezing, while 0.5 gives 1 and 2.5 gives 3.
    const Case cases[] = {
        { 0.49f, "Not squeezing." },
        { 0.5f, "Squeezing about 1 decibels." },
        { 7.2f, "Squeezing about 7 decibels." },
        { 2.5f, "Squeezing about 3 decibels." },
        { 0.0f, "Not squeezing." },
        { 12.4f, "Squeezing about 12 decibels." },
    };

    // The cases run in order on one editor and each rounds differently from the one before, so
    // each writes; the last leaves 12, which the marker check relies on.
    for (const auto& c : cases)
    {
        e->tellScreenReader (c.db);
        EXPECT_EQ (glow.getHelpText(), c.text) << c.db;
    }

    // 11.6 rounds to the same 12: nothing is written.
    glow.setHelpText ("marker");
    e->tellScreenReader (11.6f);
    EXPECT_EQ (glow.getHelpText(), "marker");
}

TEST (FaceEditor, FirstTickWritesTheLampText)
{
    QuelmProcessor processor;
    EditorHolder e (processor);
    // Before any tick the lamp carries its static text; the first tick replaces it with the spoken
    // level.
    ASSERT_EQ (e->glow.getHelpText(), glowText);
    e->tick (1.0f / 60.0f);
    EXPECT_EQ (e->glow.getHelpText(), "Not squeezing.");

    ArtWithout art ({ "knob" });
    // A second editor on the same processor, built without the knob art, checks that the plain
    // editor writes the lamp text on its first tick too.
    EditorHolder plain (processor, art.source());
    plain->tick (1.0f / 30.0f);
    EXPECT_EQ (plain->glow.getHelpText(), "Not squeezing.");
}

TEST (FaceEditor, HostAnnouncingNaNLeavesTheDialAtTheKeptValue)
{
    // The framework's LV2 wrapper announces a host's NaN to the listeners as it stands; a slider
    // handed NaN re-posts itself for ever inside one dispatch, so that fault shows as a hang.
    QuelmProcessor processor;
    EditorHolder e (processor);
    e->setSize (840, 630);
    // The first parameter is the squeeze, so 0.7 reads on the dial as 70.
    auto* squeeze = processor.getParameters()[0];
    squeeze->setValueNotifyingHost (0.7f);

    // The deadline fails the test after ten seconds instead of letting it hang.
    const testsupport::Deadline deadline (std::chrono::seconds (10), "handing the host's NaN to the editor");
    squeeze->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());

    int dispatched = 0;
    // Messages are dispatched until the queue is empty or a thousand have run, a count only
    // reached if messages keep posting themselves.
    while (dispatched < 1000 && juce::dispatchNextMessageOnSystemQueue (true))
        ++dispatched;

    EXPECT_LT (dispatched, 1000);
    // Both the dial and the parameter keep the value from before the NaN, so the NaN was never
    // taken.
    EXPECT_EQ (e->dial.getValue(), 70.0);
    EXPECT_EQ (squeeze->getValue(), 0.7f);
}
