// The wrapper compiled into the test program, so a test can stand in for the editor: edits made
// the way an editor's attachment makes them must reach the host as gesture and value events.

#include "ClapTestHost.h"
#include "ClapWrapper.h"
#include "processor/PluginProcessor.h"
#include "../state/Locale.h"

#include <gtest/gtest.h>

// Tests drive the plugin through its C entry point as a host would: the factory from clap_entry
// builds an Instance bound to a test Host, and processorOf recovers the wrapped processor so a
// test can act as the editor or inspect its state. An edit made inside a gesture must reach the
// host as begin, value and end events. When the plugin is not processing they come through a flush
// it asked for; when it is, they come in the next process call, and never twice. Further tests
// cover host values reaching the processor and its tree, the render mode, text parsing in every
// test locale, and the editor's size limits and resize requests.
extern "C" const cabi::PluginEntry clap_entry;

using namespace testhost;

namespace
{
    const cabi::PluginFactory* factory()
    {
        // The factory is looked up by its id; the first test asserts the result is not null before
        // anything else uses it.
        return static_cast<const cabi::PluginFactory*> (clap_entry.getFactory (cabi::ids::pluginFactory));
    }

    // An edit as the editor's parameter attachment makes one: a gesture around a value change.
    void editorDrag (juce::AudioProcessorParameter& p, float value)
    {
        // The three calls run in the order an attachment uses, so one edit must yield exactly
        // three events, which expectGestureEvents checks.
        p.beginChangeGesture();
        p.setValueNotifyingHost (value);
        p.endChangeGesture();
    }

    void expectGestureEvents (const EventList& out, cabi::Id id, double value)
    {
        // ASSERT returns from this helper on a wrong count, so the at() calls below never index
        // past the end of the list.
        ASSERT_EQ (out.size(), 3u);
        EXPECT_EQ (out.at (0).type, cabi::eventParamGestureBegin);
        EXPECT_EQ (out.at (1).type, cabi::eventParamValue);
        EXPECT_EQ (out.at (2).type, cabi::eventParamGestureEnd);
        // Each slot is read through the common event header and reinterpreted as the struct its
        // type, checked above, says it is.
        EXPECT_EQ (reinterpret_cast<const cabi::EventParamGesture&> (out.at (0)).paramId, id);
        EXPECT_EQ (reinterpret_cast<const cabi::EventParamGesture&> (out.at (2)).paramId, id);
        const auto& v = reinterpret_cast<const cabi::EventParamValue&> (out.at (1));
        EXPECT_EQ (v.paramId, id);
        // The tolerance covers the float-to-double step: 0.8f widens to about 0.80000001, well
        // within 1e-6 of 0.8.
        EXPECT_NEAR (v.value, value, 1e-6);
        // The value event's header must carry the size of the full value-event struct.
        EXPECT_EQ (out.at (1).size, sizeof (cabi::EventParamValue));
    }
}

TEST (ClapWrapper, EditorEditsReachTheHostAsGestures)
{
    ASSERT_NE (factory(), nullptr);
    Host host;
    Instance i (factory(), host);
    auto* processor = quelm::clapwrap::processorOf (i.plugin);
    ASSERT_NE (processor, nullptr);
    // The first parameter stands for the one i.paramId() names, which the expected event ids below
    // rely on.
    auto& squeeze = *processor->getParameters()[0];

    // Not processing: the wrapper asks for a flush and hands the events over in it.
    editorDrag (squeeze, 0.8f);
    // At least one request is expected because each of the three gesture calls may ask. None of
    // them may come from off the main thread.
    EXPECT_GE (host.flushRequests, 1);
    EXPECT_EQ (host.flushRequestsOffMainThread, 0);
    EventList none, out;
    // The input list is empty, so only what the plugin itself queued comes out.
    i.params().flush (i.plugin, &none.in, &out.out);
    expectGestureEvents (out, i.paramId(), 0.8);

    // Processing: the next process call carries them, no flush needed.
    ASSERT_TRUE (i.activate (48000.0, 64));
    // The count is taken after activation so the check below sees only requests caused by the
    // second edit.
    const int requestsBefore = host.flushRequests;
    editorDrag (squeeze, 0.3f);
    EXPECT_EQ (host.flushRequests, requestsBefore);
    EventList processOut;
    std::vector<float> in (64, 0.0f), l, r;
    // The same zero buffer feeds both input channels; the gesture queued by the 0.3 edit must come
    // out in this block's output list.
    i.process (in, in, l, r, nullptr, nullptr, &processOut);
    expectGestureEvents (processOut, i.paramId(), 0.3);

    // Nothing is sent twice.
    processOut.clear();
    // A second block on the cleared list must be empty: the queue was drained by the block before.
    i.process (in, in, l, r, nullptr, nullptr, &processOut);
    EXPECT_EQ (processOut.size(), 0u);
}

TEST (ClapWrapper, HostValuesReachTheProcessorAndRenderModeSwitches)
{
    Host host;
    Instance i (factory(), host);
    auto* processor = quelm::clapwrap::processorOf (i.plugin);
    ASSERT_NE (processor, nullptr);
    auto* quelm = dynamic_cast<QuelmProcessor*> (processor);
    ASSERT_NE (quelm, nullptr);
    auto* tree = &quelm->parameters;

    ASSERT_TRUE (i.activate (44100.0, 32));
    EventList events;
    // A normalised 0.25 for the squeeze parameter; the tree shows it as 25.0, the parameter's own
    // units.
    events.addParamValue (i.paramId(), 0.25, 5);
    std::vector<float> in (32, 0.0f), l, r;
    i.process (in, in, l, r, nullptr, &events);
    // The engine must see the value inside the process call itself, before any main-thread work
    // has run.
    EXPECT_DOUBLE_EQ (quelm->getEngine().squeezeTarget, 0.25) << "the processor hears it in the same block";
    // The tree is updated only when the main thread runs, so the host's main-thread work is pumped
    // for 40 ms first.
    host.pump (i.plugin, std::chrono::milliseconds (40));
    EXPECT_FLOAT_EQ (tree->getRawParameterValue ("squeeze")->load(), 25.0f) << "the tree once the main thread ran";

    // The render extension is fetched by id and dereferenced at once, so the test requires the
    // plugin to offer it.
    const auto& render = *i.ext<cabi::PluginRender> (cabi::ids::render);
    EXPECT_FALSE (render.hasHardRealtimeRequirement (i.plugin));
    // Offline rendering must switch the processor to non-realtime, and realtime must switch it
    // back.
    ASSERT_TRUE (render.set (i.plugin, cabi::renderOffline));
    EXPECT_TRUE (processor->isNonRealtime());
    ASSERT_TRUE (render.set (i.plugin, cabi::renderRealtime));
    EXPECT_FALSE (processor->isNonRealtime());
}

// What a host's text_to_value gets back for what its user typed: exactly one number in the
// parameter's units, clamped and snapped to its range, or a refusal.
TEST (ClapWrapper, TextToValueTakesOneNumberOrRefuses)
{
    Host host;
    Instance i (factory(), host);
    // -1 can mark a refusal because every accepted text is clamped into the normalised 0 to 1
    // range.
    constexpr double refused = -1.0;
    struct Case { const char* text; double expected; };
    // The cases accept exactly one decimal number with optional sign, exponent and ASCII white
    // space. 37.26 snaps to 37.3 of 100, giving 0.373; 150, 1e300, inf and huge exponents clamp to
    // 1; -5 and tiny exponents clamp to 0. Hex, trailing letters, two numbers, a bare exponent,
    // NaN in any case, and non-ASCII byte sequences around the number are all refused.
    const Case cases[] {
        { "abc", refused }, { "", refused }, { "   ", refused }, { "0x40", refused }, { "50abc", refused },
        { "50 50", refused }, { "1e", refused }, { "nan", refused }, { "-nan", refused }, { "NaN", refused },
        { "  50 ", 0.5 }, { "40", 0.4 }, { "+40", 0.4 }, { "4e1", 0.4 }, { "37.26", 0.373 }, { "0", 0.0 },
        { "100.04", 1.0 }, { "150", 1.0 }, { "-5", 0.0 }, { "1e300", 1.0 },
        { "inf", 1.0 }, { "-inf", 0.0 }, { "1e2147483648", 1.0 }, { "1e9999999999", 1.0 },
        { "-1e9999999999", 0.0 }, { "1e-9999999999", 0.0 },
        // White space is ASCII's alone, in every locale.
        { "\t\v\f\r\n50 ", 0.5 }, { "\xe3\x80\x80" "50", refused }, { "50\xe3\x80\x80", refused },
        { "\xe2\x80\x83" "50", refused }, { "50\xe2\x80\x83", refused }, { "\xc2\xa0" "50", refused }, { "50\xc2\xa0", refused },
    };

    // Every case is repeated under each test locale, so a locale's decimal separator or character
    // classes must not change any result.
    for (const char* locale : testsupport::textLocales)
    {
        const testsupport::ScopedLocale scoped (locale);
        // A locale that could not be set fails here, so the cases never run silently under the
        // previous one.
        ASSERT_TRUE (scoped.taken) << locale;
        for (const auto& c : cases)
        {
            // The value is preset so the failure message shows whether a refused call still wrote
            // to it.
            double value = 0.123;
            const bool taken = i.params().textToValue (i.plugin, i.paramId(), c.text, &value);
            EXPECT_EQ (taken, c.expected != refused) << '"' << c.text << "\" gave " << value << " in " << locale;
            // The value is compared only when both agree it was taken; a disagreement has already
            // been reported above.
            if (taken && c.expected != refused)
            {
                EXPECT_NEAR (value, c.expected, 1e-6) << '"' << c.text << "\" in " << locale;
            }
        }
    }

    double value = 0.0;
    // paramId() + 1 is taken to be an id the plugin does not have.
    EXPECT_FALSE (i.params().textToValue (i.plugin, i.paramId() + 1, "40", &value)) << "an unknown id";
    // A null text must be refused.
    EXPECT_FALSE (i.params().textToValue (i.plugin, i.paramId(), nullptr, &value));
}

// Any processor's parameters: a label after the number as valueToText writes it, and the words of
// a discrete parameter.
TEST (ClapWrapper, TextToValueReadsLabelsAndAParametersOwnWords)
{
    // The gain spans 72 dB in 0.5 dB steps, so -6 dB is 54 / 72 = 0.75. " -6.2 " snaps to the
    // nearest step, -6.0, and reads the same.
    juce::AudioParameterFloat gain (juce::ParameterID { "gain", 1 }, "Gain", juce::NormalisableRange<float> (-60.0f, 12.0f, 0.5f), 0.0f,
                                    juce::AudioParameterFloatAttributes().withLabel ("dB"));
    // Three choices map to 0, 0.5 and 1. "Saw" is the second word, 0.5, and a bare "2" is read as
    // the zero-based index, 1.0.
    juce::AudioParameterChoice shape (juce::ParameterID { "shape", 1 }, "Shape", { "Sine", "Saw", "Square" }, 0);

    struct Case { juce::AudioProcessorParameter* parameter; const char* text; std::optional<double> expected; };
    // Only the parameter's own label may follow the number, with or without a space; another unit,
    // a longer word, a label alone or NaN is refused.
    const Case cases[] {
        { &gain, "-6 dB", 54.0 / 72.0 }, { &gain, "-6dB", 54.0 / 72.0 }, { &gain, " -6.2 ", 54.0 / 72.0 },
        { &gain, "inf dB", 1.0 }, { &gain, "dB", std::nullopt }, { &gain, "-6 dBs", std::nullopt },
        { &gain, "-6 %", std::nullopt }, { &gain, "nan dB", std::nullopt },
        { &gain, "-6\xe2\x80\x83" "dB", std::nullopt }, { &gain, "\xe3\x80\x80-6 dB", std::nullopt },
        { &shape, "Saw", 0.5 }, { &shape, "2", 1.0 }, { &shape, "Triangle", std::nullopt }, { &shape, "", std::nullopt },
        { &shape, " Saw\t", 0.5 }, { &shape, "Saw\xe3\x80\x80", std::nullopt },
    };

    for (const char* locale : testsupport::textLocales)
    {
        const testsupport::ScopedLocale scoped (locale);
        ASSERT_TRUE (scoped.taken) << locale;
        for (const auto& c : cases)
        {
            // fromUTF8 makes the escaped byte sequences arrive as the characters they encode, not
            // as single bytes.
            const auto value = quelm::clapwrap::valueForText (*c.parameter, juce::String::fromUTF8 (c.text));
            EXPECT_EQ (value.has_value(), c.expected.has_value()) << c.text << " in " << locale;
            if (value.has_value() && c.expected.has_value())
            {
                EXPECT_NEAR (*value, *c.expected, 1e-6) << c.text << " in " << locale;
            }
        }
    }

    // What valueToText writes reads back.
    const juce::AudioProcessorParameter& asParameter = gain;
    // For example, 0.3 is -38.4 dB, which snaps to -38.5 and reads back as 21.5 / 72, about
    // 0.2986, inside the 0.004 allowed. getText is called through the base-class reference, where
    // JUCE declares it public.
    for (const float v : { 0.0f, 0.3f, 1.0f })
        EXPECT_NEAR (quelm::clapwrap::valueForText (gain, asParameter.getText (v, 64) + " " + gain.getLabel()).value_or (-1.0), v, 0.004);
}

TEST (ClapWrapper, EditorSizeStaysWithinItsLimits)
{
    Host host;
    Instance i (factory(), host);
    auto* processor = quelm::clapwrap::processorOf (i.plugin);
    const auto& gui = i.gui();
    // The editor is created for the "x11" window API and embedded, not floating.
    ASSERT_TRUE (gui.create (i.plugin, "x11", false));
    auto* editor = processor->getActiveEditor();
    ASSERT_NE (editor, nullptr) << "the editor comes from the processor's createEditor";

    editor->setResizeLimits (300, 200, 900, 600);
    // Only requests made after this point count toward the final check that host-set sizes are not
    // echoed back.
    host.requestedSizes.clear(); // new limits may move the editor itself
    ASSERT_TRUE (gui.canResize (i.plugin));

    struct Case { uint32_t w, h, expectedW, expectedH; };
    // 1 x 1 rises to the minimum 300 x 200 and 5000 x 5000 falls to the maximum 900 x 600. 1000 x
    // 100 is clamped on each axis separately to 900 x 200, and 450 x 350 lies inside and stays.
    for (auto c : { Case { 1, 1, 300, 200 }, Case { 5000, 5000, 900, 600 }, Case { 1000, 100, 900, 200 }, Case { 450, 350, 450, 350 } })
    {
        uint32_t w = c.w, h = c.h;
        ASSERT_TRUE (gui.adjustSize (i.plugin, &w, &h));
        EXPECT_EQ (w, c.expectedW);
        EXPECT_EQ (h, c.expectedH);
        // setSize succeeds only for a size already inside the limits. getSize below still reports
        // the clamped size after a refused call.
        EXPECT_EQ (gui.setSize (i.plugin, c.w, c.h), c.w == c.expectedW && c.h == c.expectedH);
        ASSERT_TRUE (gui.getSize (i.plugin, &w, &h));
        EXPECT_EQ (w, c.expectedW);
        EXPECT_EQ (h, c.expectedH);
    }
    EXPECT_TRUE (host.requestedSizes.empty()) << "sizes the host set are not requested back";

    // A fixed 4:3 ratio must show up in the resize hints and in adjustSize.
    editor->getConstrainer()->setFixedAspectRatio (4.0 / 3.0);
    cabi::GuiResizeHints hints {};
    ASSERT_TRUE (gui.getResizeHints (i.plugin, &hints));
    EXPECT_TRUE (hints.preserveAspectRatio);
    // The hint is two integers, so only their quotient is compared with 4 / 3.
    EXPECT_NEAR ((double) hints.aspectRatioWidth / hints.aspectRatioHeight, 4.0 / 3.0, 1e-3);
    uint32_t w = 800, h = 800;
    ASSERT_TRUE (gui.adjustSize (i.plugin, &w, &h));
    EXPECT_NEAR ((double) w / h, 4.0 / 3.0, 0.01);

    // The editor resizing itself asks the host to follow.
    editor->setSize (640, 480);
    ASSERT_FALSE (host.requestedSizes.empty());
    EXPECT_EQ (host.requestedSizes.back(), std::make_pair (640u, 480u));

    // Destroying the instance with its editor open takes the editor down first.
}
