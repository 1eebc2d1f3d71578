/*
 * Writes XML from reading events or from plain elements, spelled as the framework's writer spells
 * the same elements. appendEscaped splits text into runs copied as they are and single characters
 * turned into named or numeric references. OneLine and Indented each keep a stack of open tags and
 * a flag for a start tag still lacking its closing bracket, which the next start or end settles.
 * writeOneLine replays an element through OneLine.
 */
#include "XmlWriter.h"

#include <array>

namespace quelm
{
namespace
{
    // The framework's writer writes these characters as they are and every other one, and every
    // character past ASCII, as a reference.
    bool writtenAsItIs (uint32_t c)
    {
        static const auto table = []
        {
            std::array<bool, 128> t {};
            for (const char k : std::string_view ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-()_+=?!$#@[]/|*%~{}'\\"))
                t[(size_t) k] = true;
            return t;
        }();
        return c < 128 && table[c];
    }

    // The next character of valid UTF-8 (the parser hands out nothing else).
    uint32_t nextCharacter (std::string_view text, size_t& i)
    {
        const auto byte = [&] (size_t k) { return (uint32_t) (unsigned char) text[k]; };
        const uint32_t first = byte (i);
        if (first < 0x80)
            return (++i, first);

        // The lead byte's high bits give the count of continuation bytes, and the shifted mask
        // keeps only its payload bits: for 0xE2, extra is 2 and the mask 0x0f keeps 0x2.
        const int extra = first >= 0xf0 ? 3 : first >= 0xe0 ? 2 : 1;
        uint32_t c = first & (0x3fu >> extra);
        // The loop stops at the text's end, but i still advances by the full length, so only valid
        // UTF-8 keeps i within the text.
        for (int k = 1; k <= extra && i + (size_t) k < text.size(); ++k)
            c = (c << 6) | (byte (i + (size_t) k) & 0x3fu);
        i += (size_t) extra + 1;
        return c;
    }

    void appendAttribute (std::string& out, const XmlReader::Attribute& a)
    {
        out.append (" ").append (a.name).append ("=\"");
        XmlWriter::appendEscaped (out, a.value, true);
        out += '"';
    }
} // namespace

//==============================================================================
void XmlWriter::appendEscaped (std::string& out, std::string_view text, bool inAttribute)
{
    for (size_t i = 0; i < text.size();)
    {
        // A run written as it is goes in one piece.
        const auto run = i;
        // The cast to unsigned char puts every byte past ASCII outside the table, which ends the
        // run there.
        while (i < text.size() && writtenAsItIs ((unsigned char) text[i]))
            ++i;
        out.append (text, run, i - run);
        if (i == text.size())
            break;

        // A whole character is decoded here, so "é" (C3 A9) becomes 233 and is written "&#233;".
        const uint32_t c = nextCharacter (text, i);
        if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else if (c == '>') out += "&gt;";
        else if (c == '<') out += "&lt;";
        else if ((c == '\n' || c == '\r') && ! inAttribute)
            out += (char) c;
        else
            out.append ("&#").append (std::to_string (c)).append (";");
    }
}

void XmlWriter::asReadBack (std::string& text)
{
    size_t to = 0;
    // Compacts in place, since to never passes from: "a\r\nb\rc" becomes "a\nb\nc".
    for (size_t from = 0; from < text.size(); ++from)
    {
        if (text[from] == '\r')
        {
            text[to++] = '\n';
            if (from + 1 < text.size() && text[from + 1] == '\n')
                ++from;
        }
        else
        {
            text[to++] = text[from];
        }
    }
    text.resize (to);
}

size_t XmlWriter::charactersIn (std::string_view utf8) noexcept
{
    size_t n = 0;
    // Counts every byte that is not a continuation byte (10xxxxxx), one per character.
    for (const char c : utf8)
        n += ((unsigned char) c & 0xc0) != 0x80;
    return n;
}

void XmlWriter::writeOneLine (std::string& out, const XmlReader::Element& element)
{
    OneLine writer (out);
    element.replay (writer);
}

//==============================================================================
void XmlWriter::OneLine::start (std::string_view tag, const std::vector<XmlReader::Attribute>& attributes)
{
    // An element whose start tag is still open now has a child, so it gets its ">" here.
    if (openStartTag)
        out += '>';
    out.append ("<").append (tag);
    for (const auto& a : attributes)
        appendAttribute (out, a);

    tags.emplace_back (tag);
    openStartTag = true;
}

void XmlWriter::OneLine::end (std::string_view leafText)
{
    // Only a leaf with no text closes itself; an element that had children ends with a closing
    // tag.
    if (openStartTag && leafText.empty())
    {
        out.append ("/>");
    }
    else
    {
        if (openStartTag)
        {
            out += '>';
            appendEscaped (out, leafText, false);
        }
        out.append ("</").append (tags.back()).append (">");
    }
    tags.pop_back();
    openStartTag = false;
}

//==============================================================================
void XmlWriter::Indented::start (std::string_view tag, const std::vector<XmlReader::Attribute>& attributes)
{
    // Each open ancestor adds two spaces.
    const auto indent = baseIndent + 2 * tags.size();
    if (openStartTag)
        out += '>';
    if (! tags.empty())
        out.append (newLine);
    out.append (indent, ' ').append ("<").append (tag);

    // Wrapped attributes line up one past the tag name, measured in characters rather than bytes.
    const auto attributeIndent = indent + charactersIn (tag) + 1;
    size_t lineLength = 0;
    for (const auto& a : attributes)
    {
        // The check comes before each attribute and counts only what was written since the last
        // wrap, so the first attribute always stays on the tag's line and a line may pass the
        // limit by one attribute.
        if (lineLength > lineWrapLength)
        {
            out.append (newLine).append (attributeIndent, ' ');
            lineLength = 0;
        }
        const auto before = out.size();
        appendAttribute (out, a);
        lineLength += out.size() - before;
    }

    tags.emplace_back (tag);
    openStartTag = true;
}

void XmlWriter::Indented::end (std::string_view leafText)
{
    if (openStartTag && leafText.empty())
    {
        out.append ("/>");
    }
    else if (openStartTag)
    {
        out += '>';
        appendEscaped (out, leafText, false);
        out.append ("</").append (tags.back()).append (">");
    }
    else
    {
        // The closing tag goes on its own line at the element's own depth, which is one less than
        // the stack's size.
        out.append (newLine).append (baseIndent + 2 * (tags.size() - 1), ' ').append ("</").append (tags.back()).append (">");
    }
    tags.pop_back();
    openStartTag = false;
}
} // namespace quelm
