#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

namespace quelm
{
/** A number in outside text (a saved state, a host's typed value), read as the framework reads
    one but without its reader's faults: it sums the exponent's digits in an int, which ten digits
    overflow, and its white space follows the C library's locale (in a UTF-8 locale U+3000 is
    space, in the C locale it is not). Here white space is ASCII's alone (space, \t \n \v \f \r),
    so one text reads the same in every host. A number with a huge exponent stands for an infinity
    or a zero, and is read as one. */
struct NumberText
{
    double value = 0.0;        // what the text stands for (its leading number, 0 if none)
    bool whole = false;        // the text, less surrounding white space, is exactly one number
    bool hugeExponent = false; // the framework's reader must not see this text

    static NumberText read (std::string_view utf8);
    static NumberText read (const std::string& utf8) { return read (std::string_view (utf8)); }
    static NumberText read (const juce::String& text);

    /** The white space around numbers: what the C locale's isspace takes, in every locale. */
    static constexpr bool isSpace (juce::juce_wchar c) noexcept
    {
        return c == ' ' || (c >= '\t' && c <= '\r');
    }

    /** The text less white space (isSpace) at both ends. */
    static juce::String trimmed (const juce::String& text);

    /** What a parameter with this range takes from a typed or stored text, as a 0..1 value:
        exactly one number, not NaN, clamped to the range and snapped to its steps. Nothing for
        any other text. */
    static std::optional<float> normalisedValue (std::string_view utf8, const juce::NormalisableRange<float>& range);
};
} // namespace quelm
