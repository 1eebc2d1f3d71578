#pragma once

#include <juce_core/juce_core.h>

namespace quelm
{
/** A number in outside text (a saved state, a host's typed value), read as the framework reads
    one but without its reader's fault: it sums the exponent's digits in an int, which ten digits
    overflow. Such a number stands for an infinity or a zero, and is read as one here. */
struct NumberText
{
    double value = 0.0;        // what the text stands for (its leading number, 0 if none)
    bool whole = false;        // the text, less surrounding space, is exactly one number
    bool hugeExponent = false; // the framework's reader must not see this text

    static NumberText read (const juce::String& text);
};
} // namespace quelm
