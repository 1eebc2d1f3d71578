#include "NumberText.h"

#include <limits>

namespace quelm
{
NumberText NumberText::read (const juce::String& text)
{
    auto t = text.getCharPointer().findEndOfWhitespace();
    bool negative = false;
    if (*t == '-' || *t == '+')
        negative = t.getAndAdvance() == '-';

    bool isNumber = false, nonZero = false, hugeExponent = false, negativeExponent = false;

    if (juce::CharacterFunctions::compareIgnoreCaseUpTo (t, juce::CharPointer_ASCII ("inf"), 3) == 0
        || juce::CharacterFunctions::compareIgnoreCaseUpTo (t, juce::CharPointer_ASCII ("nan"), 3) == 0)
    {
        isNumber = true;
        t += 3;
    }
    else
    {
        for (bool point = false; t.isDigit() || (*t == '.' && ! point); ++t)
        {
            point = point || *t == '.';
            isNumber = isNumber || t.isDigit();
            nonZero = nonZero || (t.isDigit() && *t != '0');
        }

        if (isNumber && (*t == 'e' || *t == 'E'))
        {
            auto e = t + 1;
            if (*e == '-' || *e == '+')
                negativeExponent = e.getAndAdvance() == '-';

            int digits = 0, significant = 0;
            for (; e.isDigit(); ++e, ++digits)
                if (significant > 0 || *e != '0')
                    ++significant;

            isNumber = digits > 0; // an "e" without digits ends no number
            hugeExponent = significant > 4;
            t = e;
        }
    }

    const bool whole = isNumber && *t.findEndOfWhitespace() == 0;
    if (! hugeExponent)
        return { text.getDoubleValue(), whole, false };

    const double magnitude = nonZero && ! negativeExponent ? std::numeric_limits<double>::infinity() : 0.0;
    return { negative ? -magnitude : magnitude, whole, true };
}
} // namespace quelm
