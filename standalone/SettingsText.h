#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quelm
{
/** The standalone program's settings as text: the framework's PropertiesFile XML, so that files of
    earlier builds load as before and ours load in the framework's.

    The text is read strictly (never by the framework's reader) as a tree of plain strings, so
    reading costs what the text's size says. Each value is kept as the framework's PropertiesFile
    reads it: a value held as an element is its one-line XML; a val that is well-formed XML is
    kept as the framework's writer writes its tree; any other val is text. The audio set-up is the
    one value the program hands to the framework's reader as XML: it must be XML or hold no markup
    at all, and it is bounded. Only ASCII white space is ever skipped. */
class SettingsText
{
public:
    /** The largest text read, and so the largest saved. A state of the processor's largest size
        takes about 1.4 MiB as memory-block text and the program's other settings a few hundred
        bytes; the rest leaves room for settings the program does not know. */
    static constexpr size_t maxBytes = 4u << 20;

    /** The most settings read: the framework's property set looks keys up one by one, and the
        program keeps six. */
    static constexpr int maxValues = 4096;

    /** The most elements and attributes the audio set-up may hold: the framework reads it with
        its own reader, which pools every new name. A device set-up holds a few dozen. */
    static constexpr int maxAudioSetupItems = 4096;

    /** The values a settings text holds, or nothing when the program cannot use it as it is. A
        text of white space alone, or of a declaration alone, holds no values. The declared
        encoding is honoured. */
    static std::optional<juce::StringPairArray> read (std::string_view text, juce::String* whyNot = nullptr);

    /** The text the framework's PropertiesFile would write for these values (UTF-8). */
    static std::string write (const juce::StringPairArray& values);

    /** What a save writes: the text of all the values when read() takes it back with the same
        values; otherwise the text of the program's own settings alone, leaving out the others
        (leftOut says how many). Nothing when not even that would read back the same. */
    struct ForSaving
    {
        std::string text;
        int leftOut = 0;
    };
    static std::optional<ForSaving> forSaving (const juce::StringPairArray& values, juce::String* whyNot = nullptr);

    /** True for the settings the program keeps itself: its state, audio set-up, input muting,
        window position and last state file. */
    static bool isOwnSetting (const juce::String& key);
};
} // namespace quelm
