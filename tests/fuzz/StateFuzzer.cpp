// libFuzzer target: mutated state blobs must never crash the processor or lose its settings.
// A rejected blob changes nothing; an accepted one leaves settings that save and load again.
#include "processor/PluginProcessor.h"

#include <cstdlib>

namespace
{
    juce::MemoryBlock stateOf (QuelmProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // What a user would lose: the parameter, the seed and the learned part.
    juce::String settingsOf (QuelmProcessor& p)
    {
        const auto block = stateOf (p);
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        if (xml == nullptr)
            std::abort(); // a save that cannot be loaded again
        juce::String s (p.parameters.getRawParameterValue ("squeeze")->load());
        for (auto* key : { "noiseSeed", "partLevelDb", "partSeconds", "partMatchDb" })
            s << " " << xml->getStringAttribute (key, "-");
        return s;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
    std::unique_ptr<QuelmProcessor> fuzzed;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    fuzzed = std::make_unique<QuelmProcessor>();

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
    processor.setStateInformation (data, (int) size);
    const auto after = stateOf (processor);

    if (after != before)
    {
        QuelmProcessor check;
        check.setStateInformation (after.getData(), (int) after.getSize());
        if (settingsOf (check) != settingsOf (processor))
            std::abort();
    }

    const float squeeze = processor.parameters.getRawParameterValue ("squeeze")->load();
    if (! (squeeze >= 0.0f && squeeze <= 100.0f))
        std::abort();
    return 0;
}
