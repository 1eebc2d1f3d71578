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

    if (digits == 0 || t.getAndAdvance() != '.')
        return false;

    // Six bits a character: the framework's writer never gives fewer characters than that needs.
    const auto characters = (int64_t) t.length();
    return count * 8 <= characters * 6;
}
} // namespace quelm::stateguard
