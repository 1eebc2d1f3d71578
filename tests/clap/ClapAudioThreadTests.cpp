// The wrapper compiled into the test program with its editor open: host parameter changes on an
// audio thread must not allocate, lock or make a system call there (the editor's parameter
// attachment would post a message for each), and the dial must still follow once the main
// thread has run.

#include "AudioThreadCalls.h"
#include "ClapTestHost.h"
#include "ClapWrapper.h"

#include <gtest/gtest.h>

#include <thread>

extern "C" const cabi::PluginEntry clap_entry;

using namespace testhost;

namespace
{
    const cabi::PluginFactory* factory()
    {
        return static_cast<const cabi::PluginFactory*> (clap_entry.getFactory (cabi::ids::pluginFactory));
    }

    juce::Slider* findSlider (juce::Component& parent, const juce::String& title)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* slider = dynamic_cast<juce::Slider*> (child); slider != nullptr && slider->getTitle() == title)
                return slider;
            if (auto* found = findSlider (*child, title))
                return found;
        }
        return nullptr;
    }

    /** One block with one parameter event, every buffer made before the block runs. */
    struct Block
    {
        explicit Block (uint32_t frames) : left (frames, 0.1f), right (frames, -0.1f)
        {
            channels[0] = left.data();
            channels[1] = right.data();
            buffer = { channels, nullptr, 2, 0, 0 };

            event.header = { sizeof (event), frames / 2, cabi::coreEventSpace, cabi::eventParamValue, 0 };
            event.noteId = -1;
            event.portIndex = event.channel = event.key = -1;
            in.ctx = this;
            in.size = [] (const cabi::InputEvents*) { return 1u; };
            in.get = [] (const cabi::InputEvents* l, uint32_t) -> const cabi::EventHeader* { return &static_cast<Block*> (l->ctx)->event.header; };
            out.tryPush = [] (const cabi::OutputEvents*, const cabi::EventHeader*) { return true; };

            process.framesCount = frames;
            process.audioInputs = &buffer;
            process.audioOutputs = &buffer;
            process.audioInputsCount = process.audioOutputsCount = 1;
            process.inEvents = &in;
            process.outEvents = &out;
        }

        std::vector<float> left, right;
        float* channels[2] {};
        cabi::AudioBuffer buffer {};
        cabi::EventParamValue event {};
        cabi::InputEvents in {};
        cabi::OutputEvents out {};
        cabi::Process process {};
    };

    /** The values a parameter announces to its listeners, in order. */
    struct RecordingListener final : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float v) override { values.push_back (v); }
        void parameterGestureChanged (int, bool) override {}
        std::vector<float> values;
    };
}

// A host value reaches an active plug-in on its audio thread in process, and in flush too while
// the plug-in is active but not processing (between activate and start, or after stop).
TEST (ClapAudioThread, HostChangesWithTheEditorOpenStayOffTheAudioThread)
{
    for (const bool byFlush : { false, true })
    {
        SCOPED_TRACE (byFlush ? "flush while active, not processing" : "process");
        Host host;
        Instance i (factory(), host);
        auto* processor = quelm::clapwrap::processorOf (i.plugin);
        ASSERT_TRUE (i.gui().create (i.plugin, "x11", false));
        auto* editor = processor->getActiveEditor();
        ASSERT_NE (editor, nullptr);
        auto* dial = findSlider (*editor, "Squeeze");
        ASSERT_NE (dial, nullptr) << "the editor's dial";
        ASSERT_TRUE (i.activate (48000.0, 64));
        if (byFlush)
            i.plugin->stopProcessing (i.plugin);

        constexpr int numBlocks = 400;
        const double lastValue = 0.77;
        Block block (64);
        block.event.paramId = i.paramId();
        audiothread::Counts counts;
        int failures = 0;

        // The host's main thread runs its loop meanwhile, as in a real host, so whatever an
        // announcement from the audio thread would post is taken and posted again.
        std::atomic<bool> done { false };
        std::thread audio ([&]
        {
            for (int n = 0; n < numBlocks; ++n)
            {
                block.event.value = n + 1 == numBlocks ? lastValue : (n % 100) / 100.0;
                {
                    const audiothread::CountingScope scope;
                    if (byFlush)
                        i.params().flush (i.plugin, &block.in, &block.out);
                    else
                        failures += i.plugin->process (i.plugin, &block.process) != cabi::processContinue;
                }
                std::this_thread::sleep_for (std::chrono::microseconds (250));
            }
            counts = audiothread::countsOnThisThread();
            done = true;
        });
        while (! done)
            host.pump (i.plugin, std::chrono::milliseconds (5));
        audio.join();

        EXPECT_EQ (failures, 0);
        if (audiothread::countingAvailable()) // under a sanitizer the threads still meet, uncounted
        {
            EXPECT_EQ (counts.heap, 0) << "allocations or frees on the audio thread";
            EXPECT_EQ (counts.locks, 0) << "locks on the audio thread";
            EXPECT_EQ (counts.systemCalls, 0) << "system calls on the audio thread";
        }
        EXPECT_DOUBLE_EQ (i.paramValue(), (double) (float) lastValue) << "the host reads the value at once";

        host.pump (i.plugin, std::chrono::milliseconds (60));
        EXPECT_DOUBLE_EQ (dial->getValue(), 77.0) << "the dial shows the last value once the main thread ran";

        i.deactivate();
        i.gui().destroy (i.plugin);
    }
}

TEST (ClapAudioThread, WithoutTheHostsTimerTheMainThreadCallbackAnnouncesAndStateSeesTheValue)
{
    static int callbacksRequested = 0;
    callbacksRequested = 0;
    Host host;
    host.offerEventLoop = false;
    host.host.requestCallback = [] (const cabi::Host*) { ++callbacksRequested; };
    Instance i (factory(), host);
    auto* processor = quelm::clapwrap::processorOf (i.plugin);
    auto* parameter = processor->getParameters()[0];
    ASSERT_TRUE (i.activate (48000.0, 64));

    RecordingListener listener;
    parameter->addListener (&listener);

    Block block (64);
    block.event.paramId = i.paramId();
    for (double value : { 0.2, 0.6 })
    {
        block.event.value = value;
        ASSERT_EQ (i.plugin->process (i.plugin, &block.process), cabi::processContinue);
    }
    EXPECT_EQ (callbacksRequested, 1) << "one request until the host calls back";
    EXPECT_TRUE (listener.values.empty()) << "nothing is announced on the audio thread";

    i.plugin->onMainThread (i.plugin);
    ASSERT_EQ (listener.values.size(), 1u) << "announced once, with the last value";
    EXPECT_FLOAT_EQ (listener.values[0], 0.6f);

    // The next change asks again; a save before the host calls back already holds it.
    block.event.value = 0.3;
    i.plugin->process (i.plugin, &block.process);
    EXPECT_EQ (callbacksRequested, 2);
    ChunkedWriter saved (1 << 20);
    ASSERT_TRUE (i.state().save (i.plugin, &saved.stream));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.data.data(), (int) saved.data.size());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("id", "squeeze")->getStringAttribute ("value"), "30.0");

    // Loading that state after a change the host has not called back for yet still restores 30.
    block.event.value = 0.9;
    i.plugin->process (i.plugin, &block.process);
    ChunkedReader reader (saved.data, 1 << 20);
    ASSERT_TRUE (i.state().load (i.plugin, &reader.stream));
    EXPECT_FLOAT_EQ (parameter->getValue(), 0.3f);
    parameter->removeListener (&listener);
}

// Flush runs on the main thread only while the plug-in is inactive: there the host's value reaches
// the parameter and its listeners (the editor's dial, the tree) at once, and is not echoed back.
// While active it runs on the audio thread and only sets the value; the main thread announces it.
TEST (ClapAudioThread, FlushAnnouncesOnlyWhileInactive)
{
    Host host;
    Instance i (factory(), host);
    auto* processor = quelm::clapwrap::processorOf (i.plugin);
    auto* parameter = processor->getParameters()[0];
    ASSERT_TRUE (i.gui().create (i.plugin, "x11", false));
    auto* dial = findSlider (*processor->getActiveEditor(), "Squeeze");
    ASSERT_NE (dial, nullptr) << "the editor's dial";

    RecordingListener listener;
    parameter->addListener (&listener);

    Block block (64);
    block.event.paramId = i.paramId();
    block.event.value = 0.65;
    EventList out;
    i.params().flush (i.plugin, &block.in, &out.out);
    EXPECT_FLOAT_EQ (parameter->getValue(), 0.65f);
    EXPECT_EQ (listener.values, std::vector<float> { 0.65f }) << "announced within the flush";
    EXPECT_DOUBLE_EQ (dial->getValue(), 65.0) << "the dial follows within the flush";
    EXPECT_EQ (out.size(), 0u) << "the host's own change is not sent back";
    EXPECT_EQ (host.flushRequests, 0);

    // Active and stopped: the host flushes from its audio thread.
    ASSERT_TRUE (i.activate (48000.0, 64));
    i.plugin->stopProcessing (i.plugin);
    block.event.value = 0.2;
    std::thread audio ([&] { i.params().flush (i.plugin, &block.in, &out.out); });
    audio.join();
    EXPECT_FLOAT_EQ (parameter->getValue(), 0.2f) << "the processor has the value at once";
    EXPECT_EQ (listener.values.size(), 1u) << "nothing is announced from the audio thread";
    EXPECT_EQ (out.size(), 0u);

    host.pump (i.plugin, std::chrono::milliseconds (40));
    EXPECT_EQ (listener.values, (std::vector<float> { 0.65f, 0.2f })) << "announced on the main thread";
    EXPECT_DOUBLE_EQ (dial->getValue(), 20.0);
    EXPECT_EQ (host.flushRequests, 0);

    parameter->removeListener (&listener);
    i.deactivate();
    i.gui().destroy (i.plugin);
}
