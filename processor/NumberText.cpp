/*
 * Reads a signed decimal number, or an "inf" or "nan" word, from the start of text and reports its
 * value and whether only white space follows it. `read` checks the syntax itself and settles
 * exponents of five or more significant digits without parsing, to infinity or zero. Only the span
 * it matched goes to the framework's `getDoubleValue`. `normalisedValue` builds on `read` to turn
 * whole-number text into a 0..1 position of a `NormalisableRange`, and `trimmed` strips white
 * space from both ends of a string.
 */
#include "NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelm
{
namespace
{
    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    char lower (char c) noexcept { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; }

    // Only `text` is lowered, so `word` must be given in lower case; "INF" and "Nan" both match.
    bool startsWithWord (std::string_view text, std::string_view word) noexcept
    {
        if (text.size() < word.size())
            return false;
        for (size_t i = 0; i < word.size(); ++i)
            if (lower (text[i]) != word[i])
                return false;
        return true;
    }
} // namespace

NumberText NumberText::read (std::string_view text)
{
    size_t at = 0;
    const auto skipSpace = [&text] (size_t i)
    {
        while (i < text.size() && isSpace ((unsigned char) text[i]))
            ++i;
        return i;
    };

    at = skipSpace (at);
    const size_t start = at;

    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';

    bool isNumber = false, nonZero = false, hugeExponent = false, negativeExponent = false;

    // Only the three letters are consumed, so "infinity" leaves "inity" behind and is not whole.
    if (startsWithWord (text.substr (at), "inf") || startsWithWord (text.substr (at), "nan"))
    {
        isNumber = true;
        at += 3;
    }
    else
    {
        // A second point ends the scan: "1.2.3" stops before the second '.', and a lone "." is no
        // number because no digit was seen.
        for (bool point = false; at < text.size() && (isDigit (text[at]) || (text[at] == '.' && ! point)); ++at)
        {
            point = point || text[at] == '.';
            isNumber = isNumber || isDigit (text[at]);
            nonZero = nonZero || (isDigit (text[at]) && text[at] != '0');
        }

        if (isNumber && at < text.size() && (text[at] == 'e' || text[at] == 'E'))
        {
            auto e = at + 1;
            if (e < text.size() && (text[e] == '-' || text[e] == '+'))
                negativeExponent = text[e++] == '-';

            // Leading zeros are not significant, so "1e00012" has two significant digits and is
            // parsed, while "1e12345" has five and counts as huge.
            int digits = 0, significant = 0;
            for (; e < text.size() && isDigit (text[e]); ++e, ++digits)
                if (significant > 0 || text[e] != '0')
                    ++significant;

            // An "e" without digits is no exponent: the number ends before it.
            if (digits > 0)
            {
                hugeExponent = significant > 4;
                at = e;
            }
        }
    }

    const bool whole = isNumber && skipSpace (at) == text.size();

    if (hugeExponent)
    {
        // A mantissa of only zeros stays zero even under a huge positive exponent, and any huge
        // negative exponent gives zero.
        const double magnitude = nonZero && ! negativeExponent ? std::numeric_limits<double>::infinity() : 0.0;
        return { negative ? -magnitude : magnitude, whole, true };
    }

    if (! isNumber)
        return { 0.0, false, false };

    // The framework's reader, given the number alone: it skips white space by the locale's
    // rules, and here there is none for it to skip.
    const juce::String number (juce::CharPointer_UTF8 (text.data() + start), juce::CharPointer_UTF8 (text.data() + at));
    return { number.getDoubleValue(), whole, false };
}

NumberText NumberText::read (const juce::String& text)
{
    return read (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

juce::String NumberText::trimmed (const juce::String& text)
{
    auto start = text.getCharPointer();
    while (isSpace (*start))
        ++start;

    auto end = start.findTerminatingNull();
    while (end != start && isSpace (*(end - 1)))
        --end;

    return juce::String (start, end);
}

std::optional<float> NumberText::normalisedValue (std::string_view text, const juce::NormalisableRange<float>& range)
{
    const auto number = read (text);
    // Trailing text and NaN are rejected; infinity passes and clamps to the range's end.
    if (! number.whole || std::isnan (number.value))
        return std::nullopt;

    // Clamped as a double: a float cast of a number beyond float's range is undefined.
    const auto clamped = (float) std::clamp (number.value, (double) range.start, (double) range.end);
    // Snapping happens on the plain value before it is mapped to 0..1.
    return range.convertTo0to1 (range.snapToLegalValue (clamped));
}
} // namespace quelm
