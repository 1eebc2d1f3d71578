#include "StateGuard.h"

namespace quelm::stateguard
{
bool isSafeAttribute (const juce::String& name, const juce::String& value)
{
    return ! name.startsWith ("base64:") || isSafeMemoryBlockText (value);
}

bool isSafeMemoryBlockText (juce::StringRef text)
{
    auto t = text.text;
    int64_t count = 0;
    int digits = 0;

    for (; t.isDigit(); ++digits)
    {
        count = count * 10 + (t.getAndAdvance() - '0');
        if (count > maxStateBytes)
            return false;
    }

    if (digits == 0 || t.getAndAdvance() != '.')
        return false;

    // Six bits a character: the framework's writer gives just the characters the count needs.
    // Fewer cannot hold it; far more is no state of ours, and past some 358 million the
    // decoder's bit position overflows.
    const auto characters = (int64_t) t.length();
    return count * 8 <= characters * 6 && characters <= 4 * (int64_t) maxStateBytes;
}
} // namespace quelm::stateguard
