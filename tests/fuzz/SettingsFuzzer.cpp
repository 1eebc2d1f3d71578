// libFuzzer target: mutated settings files must never crash or hang the standalone program's
// reader. A file it takes must save and read back to the same values, and a value it keeps must
// be one the framework's own reader can be given: text the framework's writer wrote.
#include "SettingsFile.h"
#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
}

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The reader asks a processor whether it takes a saved state. The framework's shutdown list
    // is a static made with the first processor's timer; the framework must go while it still
    // exists, so its exit handler is registered after a first processor was made.
    framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    QuelmProcessor first;
    std::atexit ([] { framework.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using Text = quelm::SettingsFile::Text;

    const auto values = Text::read ({ reinterpret_cast<const char*> (data), size });
    if (! values)
        return 0;

    const auto saved = Text::write (*values);
    const auto again = Text::read (saved);
    if (! again || again->getAllKeys() != values->getAllKeys() || again->getAllValues() != values->getAllValues())
        std::abort(); // taken, yet its save does not read back the same
    if (Text::write (*again) != saved)
        std::abort(); // a second save would differ from the first

    // The framework's holder hands a value to the framework's reader when it wants XML.
    for (const auto& value : values->getAllValues())
        if (const auto xml = juce::parseXML (value))
            if (xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) != value)
                std::abort(); // a value the framework's reader gets that its writer did not write
    return 0;
}
