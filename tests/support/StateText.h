#pragma once

// Reads the plug-in's saved state the way a host-side tool would: the framework's memory-block
// text ("<byte count>.<64-character encoding>", not RFC 4648) around the binary XML container.

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace lv2test
{
namespace detail
{
    inline const std::string& memoryBlockAlphabet()
    {
        static const std::string alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
        return alphabet;
    }
}

/** Encodes bytes as "<count>.<chars>", the inverse of decodeMemoryBlockText. */
inline std::string encodeMemoryBlockText (const std::vector<uint8_t>& bytes)
{
    std::string text = std::to_string (bytes.size()) + ".";
    const size_t bits = bytes.size() * 8;
    for (size_t bit = 0; bit < bits; bit += 6)
    {
        unsigned value = 0;
        for (size_t b = 0; b < 6 && bit + b < bits; ++b)
            value |= (((unsigned) bytes[(bit + b) / 8] >> ((bit + b) % 8)) & 1u) << b;
        text += detail::memoryBlockAlphabet()[value];
    }
    return text;
}

/** The binary container around exactly these XML bytes, as every test writes it: magic 0x21324356 and
    the text's length, little-endian, the text, a zero byte. */
inline std::vector<uint8_t> containerFromXml (const std::string& xml)
{
    std::vector<uint8_t> bytes;
    for (uint32_t word : { 0x21324356u, static_cast<uint32_t> (xml.size()) })
        for (int i = 0; i < 4; ++i)
            bytes.push_back (static_cast<uint8_t> (word >> (8 * i)));
    bytes.insert (bytes.end(), xml.begin(), xml.end());
    bytes.push_back (0);
    return bytes;
}

/** Decodes "<count>.<chars>": each character carries 6 bits, least significant bit first, packed
    from bit 0 of byte 0 upward; bits past the byte count are dropped. */
inline std::optional<std::vector<uint8_t>> decodeMemoryBlockText (const std::string& text)
{
    const std::string& alphabet = detail::memoryBlockAlphabet();
    const auto dot = text.find ('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;

    for (size_t i = 0; i < dot; ++i)
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;

    const size_t size = std::stoul (text.substr (0, dot));
    std::vector<uint8_t> bytes (size, 0);

    size_t bit = 0;
    for (size_t i = dot + 1; i < text.size() && text[i] != '\0'; ++i)
    {
        const auto value = alphabet.find (text[i]);
        if (value == std::string::npos)
            return std::nullopt;

        for (int b = 0; b < 6; ++b, ++bit)
            if (bit / 8 < size && ((value >> b) & 1u) != 0)
                bytes[bit / 8] = static_cast<uint8_t> (bytes[bit / 8] | (1u << (bit % 8)));
    }

    if (bit < size * 8)
        return std::nullopt; // too few characters for the announced size

    return bytes;
}

/** The XML text inside the binary container: magic 0x21324356, the text's length, the text, a zero. */
inline std::optional<std::string> xmlFromContainer (const std::vector<uint8_t>& bytes)
{
    const auto word = [&bytes] (size_t at)
    {
        return static_cast<uint32_t> (bytes[at]) | static_cast<uint32_t> (bytes[at + 1]) << 8
             | static_cast<uint32_t> (bytes[at + 2]) << 16 | static_cast<uint32_t> (bytes[at + 3]) << 24;
    };

    if (bytes.size() < 9 || word (0) != 0x21324356u || word (4) != bytes.size() - 9 || bytes.back() != 0)
        return std::nullopt;

    return std::string (bytes.begin() + 8, bytes.end() - 1);
}

/** The root element's start tag, past any XML declaration. */
inline std::string rootTag (const std::string& xml)
{
    size_t start = xml.find ('<');
    while (start != std::string::npos && start + 1 < xml.size() && xml[start + 1] == '?')
        start = xml.find ('<', start + 1);
    if (start == std::string::npos)
        return {};
    return xml.substr (start, xml.find ('>', start) - start);
}

/** An attribute of the XML's root element. */
inline std::optional<std::string> rootAttribute (const std::string& xml, const std::string& name)
{
    const std::string root = rootTag (xml);
    std::smatch m;
    if (std::regex_search (root, m, std::regex ("\\s" + name + "=\"([^\"]*)\"")))
        return m[1].str();
    return std::nullopt;
}

/** The "value" attribute of the PARAM child with the given id. */
inline std::optional<std::string> paramValue (const std::string& xml, const std::string& id)
{
    std::smatch m;
    if (std::regex_search (xml, m, std::regex ("<PARAM id=\"" + id + "\" value=\"([^\"]*)\"")))
        return m[1].str();
    return std::nullopt;
}
} // namespace lv2test
