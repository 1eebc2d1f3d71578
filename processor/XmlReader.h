#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string_view>

namespace quelm
{
/** Reads XML text that comes from outside (a saved state, the standalone's settings file) with a
    strict, non-recursive parser and builds the framework's own objects from it, so that the
    framework's lenient reader never sees such text.

    Well-formed XML is taken with XML's own rules: a declaration, comments, instructions, values
    in apostrophes and CDATA are all fine. Anything not well-formed is refused, and so is a
    document type (entities could expand), nesting deeper than the limit or an element with more
    attributes than the limit (the framework adds an attribute by searching the ones before it).

    What is built: elements and attributes in document order; an element with no child elements
    keeps its text as one text child; text mixed with child elements and white space alone are
    dropped (nothing we read holds them, and the framework's one-line writer cannot write text
    followed by an element). The text is read as UTF-8 whatever the declaration says. */
class XmlReader
{
public:
    struct Limits
    {
        int maxDepth = 64;
        int maxAttributesPerElement = 4096;

        /** If given, every attribute must pass it, or the document is refused. */
        std::function<bool (const juce::String& name, const juce::String& value)> acceptAttribute;
    };

    /** The document's root element, or null when the text is refused; whyRefused, if given,
        then says why, with the line. */
    static std::unique_ptr<juce::XmlElement> parse (std::string_view utf8Text, const Limits& limits,
                                                    juce::String* whyRefused = nullptr);
};
} // namespace quelm
