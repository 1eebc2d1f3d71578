// libFuzzer target: mutated state blobs must never crash the processor or lose its settings.
// A refused blob changes nothing; a taken one leaves a save that loads again and saves the same
// bytes, and the audio after it stays finite.
#include "processor/PluginProcessor.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace
{
    juce::MemoryBlock stateOf (QuelmProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    bool blockStaysFinite (QuelmProcessor& p)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.1f * (float) (i + 7 * ch)));
        p.processBlock (buffer, midi);
        return std::isfinite (buffer.getMagnitude (0, 64));
    }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
    std::unique_ptr<QuelmProcessor> fuzzed;
}

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    fuzzed = std::make_unique<QuelmProcessor>();
    fuzzed->prepareToPlay (48000.0, 64);

    // The framework's shutdown list is a static made with the first processor's timer; both must
    // go while it still exists, so they go in an exit handler registered after it.
    std::atexit ([]
    {
        fuzzed.reset();
        framework.reset();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = *fuzzed;

    const auto before = stateOf (processor);
    const bool taken = processor.loadState (data, (int) std::min (size, (size_t) INT_MAX));
    const auto after = stateOf (processor);

    if (! taken && after != before)
        std::abort(); // refused, yet the settings changed

    if (taken)
    {
        QuelmProcessor check;
        if (! check.loadState (after.getData(), (int) after.getSize()) || stateOf (check) != after)
            std::abort(); // a save that does not load again to the same bytes

        if (! blockStaysFinite (processor))
            std::abort();
    }

    const float squeeze = processor.parameters.getRawParameterValue ("squeeze")->load();
    if (! (squeeze >= 0.0f && squeeze <= 100.0f))
        std::abort();
    return 0;
}
