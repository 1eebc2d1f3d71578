#pragma once

#include "XmlReader.h"

#include <string>
#include <string_view>
#include <vector>

namespace quelm
{
/** Writes XML byte for byte as the framework's writer (juce::XmlElement::writeTo) writes the same
    elements, from reading events or plain elements, without building the framework's objects:
    those add each attribute by a search through the ones before it. Saved states and the
    settings file are written here, so that what we save is what the framework would. */
class XmlWriter
{
public:
    /** Appends text as the framework's writer spells it out: the characters it writes as they
        are, every other one, and every one past ASCII, as a reference. An attribute's line
        breaks are references too; a text's are written as they are. */
    static void appendEscaped (std::string& out, std::string_view utf8, bool inAttribute);

    /** The text a reader takes back from what the writer writes of this text: the writer leaves
        a text's line breaks as they are, and a reader takes a carriage return and line feed, or a
        carriage return alone, as one line feed. Kept text made so saves as it loads. */
    static void asReadBack (std::string& text);

    /** The number of characters in valid UTF-8: what the framework counts where we count bytes. */
    static size_t charactersIn (std::string_view utf8) noexcept;

    /** One line, no declaration: the framework's TextFormat().singleLine().withoutHeader(). */
    class OneLine : public XmlReader::Events
    {
    public:
        explicit OneLine (std::string& destination) : out (destination) {}

        void start (std::string_view tag, const std::vector<XmlReader::Attribute>& attributes) override;
        void end (std::string_view leafText) override;

    private:
        std::string& out;
        std::vector<std::string> tags;
        bool openStartTag = false; // the innermost start tag still lacks its ">" or "/>"
    };

    /** The framework's default TextFormat below its declaration: each child element on a line of
        its own ("\r\n"), indented two spaces more than its parent, a leaf's text on its element's
        line, and an element's attributes wrapped onto a new line once the line passes 60
        characters. The outermost element starts at the indent given. */
    class Indented : public XmlReader::Events
    {
    public:
        Indented (std::string& destination, size_t indent) : out (destination), baseIndent (indent) {}

        void start (std::string_view tag, const std::vector<XmlReader::Attribute>& attributes) override;
        void end (std::string_view leafText) override;

        static constexpr std::string_view newLine = "\r\n";
        static constexpr size_t lineWrapLength = 60;

    private:
        std::string& out;
        const size_t baseIndent;
        std::vector<std::string> tags;
        bool openStartTag = false;
    };

    /** The element as OneLine writes it. */
    static void writeOneLine (std::string& out, const XmlReader::Element& element);
};
} // namespace quelm
