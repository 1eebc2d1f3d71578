#include "StateGuard.h"

namespace quelm::stateguard
{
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

    return digits > 0 && *t == '.';
}
} // namespace quelm::stateguard
