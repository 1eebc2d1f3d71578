#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelm
{
/** The standalone program's settings as text: the framework's PropertiesFile XML, so that files of
    earlier builds load as before and ours load in the framework's.

    The text is read strictly (never by the framework's reader) and in one pass: what the reader
    hands on goes straight into the text each value is kept as, and nothing is built as a tree, so
    reading costs what the text's size says whatever its shape. The whole file, the values held
    in it as text included, shares one budget of distinct names. Tag names are compared ignoring
    case, as the framework's format compares them (ASCII letters only, so that every locale reads
    the same); attribute names are not.

    Each value is kept as the framework's PropertiesFile reads it: a value held as an element is
    its one-line XML; a val that is well-formed XML is kept as the framework's writer writes it;
    any other val is text. An element's text is kept as a reader takes it back from a save (a
    carriage return becomes a line feed). The audio set-up is the one value the program hands to
    the framework's reader as XML: it must be XML or hold no markup at all, and it is bounded.
    Only XML's white space is ever skipped.

    This is the format alone: whether the program can use what a file holds (its state, the room
    its own settings take) is the settings store's to decide (SettingsFile). */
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

    /** The setting that holds the processor's state, as the framework's standalone holder names it. */
    static constexpr std::string_view stateKey = "filterState";

    /** Settings as UTF-8 text, in the file's order, each key once (keys are case-sensitive). */
    struct Values
    {
        std::vector<std::pair<std::string, std::string>> pairs;

        /** The key's value, or null when it has none. */
        const std::string* find (std::string_view key) const;

        /** Sets the key's value where the key stands, or adds it at the end. */
        void set (std::string_view key, std::string value);

        bool operator== (const Values& other) const { return pairs == other.pairs; }
        bool operator!= (const Values& other) const { return pairs != other.pairs; }
    };

    /** The values a settings text holds, or nothing when they cannot be kept as they are. A text
        of white space alone, or of a declaration alone (UTF-8 or UTF-16, behind a byte order mark
        or not), holds no values. The declared encoding is honoured. */
    static std::optional<Values> read (std::string_view text, juce::String* whyNot = nullptr);

    /** The text the framework's PropertiesFile would write for these values (UTF-8). */
    static std::string write (const Values& values);

    /** The same, or nothing once it passes maxBytes: what would pass it is not written. */
    static std::optional<std::string> write (const Values& values, size_t maxBytes);

    /** What a save writes: the text of all the values when read() takes it back with the same
        values; otherwise the text of the program's own settings alone, leaving out the others
        (leftOut says how many). Nothing when not even that would read back the same. */
    struct ForSaving
    {
        std::string text;
        int leftOut = 0;
    };
    static std::optional<ForSaving> forSaving (const Values& values, juce::String* whyNot = nullptr);

    /** True for the settings the program keeps itself: its state, audio set-up, input muting,
        window position and last state file. */
    static bool isOwnSetting (std::string_view key);

    /** The program's own settings among these, in their order. */
    static Values ownSettingsOf (const Values& values);
};
} // namespace quelm
