#include "StateGuard.h"

#include "StateTree.h"
#include "XmlWriter.h"

namespace quelm::stateguard
{
bool isSafeAttribute (std::string_view name, std::string_view value)
{
    return statetree::treeName (name) == name || isSafeMemoryBlockText (value);
}

bool isSafeMemoryBlockText (juce::StringRef text)
{
    return isSafeMemoryBlockText (std::string_view (text.text.getAddress(), text.text.sizeInBytes() - 1));
}

bool isSafeMemoryBlockText (std::string_view text)
{
    size_t at = 0;
    int64_t count = 0;

    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    {
        count = count * 10 + (text[at] - '0');
        if (count > maxStateBytes)
            return false;
    }

    if (at == 0 || at == text.size() || text[at] != '.')
        return false;

    // Six bits a character: the framework's writer gives just the characters the count needs.
    // Fewer cannot hold it; far more is no state of ours, and past some 358 million the
    // decoder's bit position overflows. The decoder reads characters, not bytes, up to a zero.
    auto encoded = text.substr (at + 1);
    encoded = encoded.substr (0, encoded.find ('\0'));
    const auto characters = (int64_t) XmlWriter::charactersIn (encoded);

    return count * 8 <= characters * 6 && characters <= 4 * (int64_t) maxStateBytes;
}
} // namespace quelm::stateguard
