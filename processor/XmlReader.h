#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelm
{
/** Reads XML text that comes from outside (a saved state, the standalone's settings file) with a
    strict, non-recursive parser, so that the framework's lenient reader never sees such text.

    Well-formed XML is taken with XML's own rules: a declaration, comments, instructions, values
    in apostrophes and CDATA are all fine. Anything not well-formed is refused, and so is a
    document type (entities could expand), nesting deeper than the limit, an element with more
    attributes than the limit or more distinct names than the limit.

    What is read is a tree of plain strings, not the framework's objects: building those costs a
    search through the element's attributes for each attribute added, and a sorted insert into
    the framework's shared name pool for each new name, so some shapes of input would cost
    quadratic time. Reading costs what the text's size says; callers build the framework's
    objects only for the part they keep. */
class XmlReader
{
public:
    struct Limits
    {
        /** Nothing we read nests deeper than a few levels: a state two, a settings file four. */
        int maxDepth = 64;

        /** What any element we keep may hold, with room for content we do not know. */
        int maxAttributesPerElement = 8192;

        /** Distinct element and attribute names in the whole text. The parser files each new
            name in tables of its own at a cost far above a plain element's. Room for an element
            at the attribute limit and as much again. */
        int maxDistinctNames = 16384;

        /** If given, every attribute must pass it, or the document is refused. */
        std::function<bool (std::string_view name, std::string_view value)> acceptAttribute;

        /** False: the text is read as UTF-8 whatever its declaration says (the state's text is
            always UTF-8). True: an encoding declared in the text is honoured where the parser
            knows it (UTF-8, UTF-16, ISO-8859-1, US-ASCII). Either way the tree holds UTF-8. */
        bool honourDeclaredEncoding = false;
    };

    /** One element as read. Its text is kept only for a leaf: text mixed with child elements, and
        white space alone, are dropped (nothing we read holds them, and the framework's one-line
        writer cannot write text followed by an element). CDATA is text like any other. */
    struct Element
    {
        std::string tag;
        std::vector<std::pair<std::string, std::string>> attributes; // in document order; names unique
        std::vector<Element> children;
        std::string text;

        /** The attribute's value, or null when the element has none of that name. */
        const std::string* findAttribute (std::string_view name) const;

        /** This element, its attributes and everything below it (a leaf's text counts as part of
            its element), counted until the count passes limit. */
        int countItems (int limit) const;

        /** Appends the bytes the framework's one-line writer (single line, no header) writes for
            this tree built as its elements (a leaf's text as its one text child), without
            building anything. */
        void writeOneLine (std::string& out) const;
    };

    /** Appends text as the framework's writer spells it out: the characters it writes as they
        are, every other one, and every one past ASCII, as a reference. An attribute's line
        breaks are references too; a text's are written as they are. */
    static void appendEscaped (std::string& out, std::string_view utf8, bool inAttribute);

    /** The document's root element, or nothing when the text is refused; whyRefused, if given,
        then says why, with the line. */
    static std::optional<Element> read (std::string_view text, const Limits& limits,
                                        juce::String* whyRefused = nullptr);
};
} // namespace quelm
