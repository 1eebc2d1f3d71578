// libFuzzer target: mutated settings files must never crash or hang the standalone program's
// reader. A file it takes must save and read back to the same values (or its own settings, where
// the others would make the save too large), and the audio set-up, which the framework's own
// reader is given, must be text the framework's writer wrote.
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
    using Text = quelm::SettingsText;

    const auto values = quelm::SettingsFile::usableValues ({ reinterpret_cast<const char*> (data), size });
    if (! values)
        return 0;

    const auto saving = Text::forSaving (*values);
    if (! saving)
        std::abort(); // taken, yet nothing it holds can be saved
    const auto& saved = saving->text;
    const auto again = Text::read (saved);
    if (! again || (saving->leftOut == 0 && *again != *values))
        std::abort(); // taken, yet its save does not read back the same
    if (Text::write (*again) != saved)
        std::abort(); // a second save would differ from the first

    // The framework's holder hands the audio set-up to the framework's reader.
    const auto* kept = values->find ("audioSetup");
    const auto audioSetup = kept != nullptr ? juce::String::fromUTF8 (kept->data(), (int) kept->size()) : juce::String();
    if (const auto xml = juce::parseXML (audioSetup))
        if (xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) != audioSetup)
            std::abort(); // a value the framework's reader gets that its writer did not write
    return 0;
}
