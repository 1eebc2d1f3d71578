#include "StateGuard.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace quelm::stateguard
{
namespace
{
    constexpr auto npos = std::string_view::npos;

    // Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF): the framework's
    // parser misreads such bytes and can run past the end of its text.
    bool isStrictUtf8 (std::string_view text)
    {
        for (size_t i = 0; i < text.size();)
        {
            const auto lead = static_cast<uint8_t> (text[i]);
            const int extra = lead < 0x80 ? 0 : lead >= 0xc2 && lead <= 0xdf ? 1
                            : lead >= 0xe0 && lead <= 0xef ? 2 : lead >= 0xf0 && lead <= 0xf4 ? 3 : -1;
            if (extra < 0 || i + static_cast<size_t> (extra) >= text.size() + (extra == 0 ? 1 : 0))
                return false;

            uint32_t code = extra == 0 ? lead : lead & (0x3fu >> extra);
            for (int k = 1; k <= extra; ++k)
            {
                const auto next = static_cast<uint8_t> (text[i + static_cast<size_t> (k)]);
                if ((next & 0xc0) != 0x80)
                    return false;
                code = (code << 6) | (next & 0x3fu);
            }

            const uint32_t smallest[] = { 0, 0x80, 0x800, 0x10000 };
            if (code < smallest[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return false;
            i += static_cast<size_t> (extra) + 1;
        }
        return true;
    }

    // Every '&' must start a well-formed reference: the framework's parser runs past the end of
    // its text on a broken one.
    bool referencesAreWellFormed (std::string_view text)
    {
        const auto startsWith = [] (std::string_view t, std::string_view name)
        {
            return t.size() >= name.size()
                && std::equal (name.begin(), name.end(), t.begin(),
                               [] (char a, char b) { return a == std::tolower (static_cast<unsigned char> (b)); });
        };

        for (size_t i = text.find ('&'); i != npos; i = text.find ('&', i + 1))
        {
            const auto rest = text.substr (i + 1);
            if (startsWith (rest, "amp;") || startsWith (rest, "quot;") || startsWith (rest, "apos;")
                || startsWith (rest, "lt;") || startsWith (rest, "gt;"))
                continue;

            if (rest.empty() || rest[0] != '#')
                return false;

            const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
            size_t at = hex ? 2 : 1;
            int64_t code = 0;
            int digits = 0;

            for (; at < rest.size() && rest[at] != ';'; ++at, ++digits)
            {
                const char c = rest[at];
                const int value = std::isdigit (static_cast<unsigned char> (c)) ? c - '0'
                                : hex && std::isxdigit (static_cast<unsigned char> (c)) ? std::tolower (c) - 'a' + 10
                                : -1;
                if (value < 0 || digits >= 8)
                    return false;
                code = code * (hex ? 16 : 10) + value;
            }

            if (at >= rest.size() || digits == 0 || code < 1 || code > 0x10ffff)
                return false;
        }
        return true;
    }

    // Markup other than elements may only open the text, as its declaration. Inside an element an
    // instruction followed by text sends the framework's parser round in an endless loop, and an
    // unterminated comment is searched for again at every later step. The framework's writer
    // writes none of them.
    bool onlyElementsAfterTheDeclaration (std::string_view text)
    {
        auto at = text.find ("<?");
        if (at != npos && at == text.find_first_not_of (" \t\r\n"))
            at = text.find ("<?", at + 2);
        return at == npos && text.find ("<!") == npos;
    }

    // How deep the framework's reader would recurse, counted from above. A tag runs from a '<' to
    // the next '>'; one that holds another '<', a '>' inside a quoted value, an apostrophe outside
    // one or no end at all is refused: the framework's writer writes none of them, and without
    // them the reader's tags end where these do (or earlier, where it gives up on an attribute).
    // Then every start tag that does not close itself opens a level and every end tag closes
    // one, never below the top.
    bool nestsAtMost (std::string_view text, int maxLevels)
    {
        int depth = 0;
        for (size_t at = text.find ('<'); at != npos; at = text.find ('<', at))
        {
            bool quoted = false;
            size_t end = at + 1;
            for (; end < text.size() && ! (text[end] == '>' && ! quoted); ++end)
            {
                const char c = text[end];
                if (c == '<' || (c == '>' && quoted) || (c == '\'' && ! quoted))
                    return false;
                quoted = quoted != (c == '"');
            }

            if (end >= text.size())
                return false;

            if (text[at + 1] == '/')
                depth = std::max (0, depth - 1);
            else if (text[at + 1] != '?' && text[end - 1] != '/' && ++depth > maxLevels)
                return false;
            at = end;
        }
        return true;
    }

    // The tree decodes an attribute whose name starts "base64:" as a memory-block text, which
    // sizes its buffer from the count the text gives. Each such name in the text is followed to
    // its value (anything that only looks like one is checked as well); the framework's writer
    // never puts a reference in such a value, so one with a reference is refused unread.
    bool binaryAttributesAreSafe (std::string_view text)
    {
        constexpr std::string_view prefix = "base64:";
        for (auto at = text.find (prefix); at != npos; at = text.find (prefix, at + 1))
        {
            auto p = text.find_first_of (" \t\r\n=/>", at);
            p = text.find_first_not_of (" \t\r\n", p);
            if (p == npos || text[p] != '=')
                continue;

            p = text.find_first_not_of (" \t\r\n", p + 1);
            if (p == npos || (text[p] != '"' && text[p] != '\''))
                continue;

            const auto end = text.find (text[p], p + 1);
            const auto value = text.substr (p + 1, end == npos ? npos : end - p - 1);
            if (value.find ('&') != npos
                || ! isSafeMemoryBlockText (juce::String::fromUTF8 (value.data(), (int) value.size())))
                return false;
        }
        return true;
    }
} // namespace

bool isSafeState (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maxStateBytes)
        return false;

    // The text as the framework's reader sees it: as long as the container says, within the
    // bytes given, up to the first zero byte.
    const auto* bytes = static_cast<const char*> (data);
    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    const auto textLength = std::clamp (length, 0, sizeInBytes - 8);
    const std::string_view text (bytes + 8, strnlen (bytes + 8, static_cast<size_t> (textLength)));

    return isStrictUtf8 (text)
        && referencesAreWellFormed (text)
        && onlyElementsAfterTheDeclaration (text)
        && nestsAtMost (text, maxNestingLevels)
        && binaryAttributesAreSafe (text);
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
