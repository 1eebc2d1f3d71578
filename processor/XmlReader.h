#pragma once

#include <juce_core/juce_core.h>

#include <climits>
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

    What is read goes to Events as it is read, never into the framework's objects: building those
    costs a search through the element's attributes for each attribute added, and a sorted insert
    into the framework's shared name pool for each new name, so some shapes of input would cost
    quadratic time. A caller builds plain elements (TreeBuilder) or writes text (XmlWriter) from
    the events, and only as much as it keeps, so that reading costs what the text's size says
    whatever its shape. */
class XmlReader
{
public:
    /** XML's white space: nothing else is ever skipped, whatever the process's locale. */
    static constexpr std::string_view whiteSpace = " \t\r\n";
    static constexpr bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    /** How many distinct element and attribute names the parser may still file, shared by
        several texts read as one (a settings file and the values it holds as text): each text's
        own distinct names count against it. The parser files each new name in tables of its own
        at a cost far above a plain element's. */
    struct NameBudget
    {
        int remaining; // start it at Limits().maxDistinctNames
    };

    struct Limits
    {
        /** Nothing we read nests deeper than a few levels: a state two, a settings file four. */
        int maxDepth = 64;

        /** What any element we keep may hold, with room for content we do not know. */
        int maxAttributesPerElement = 8192;

        /** Distinct element and attribute names in the whole text: room for an element at the
            attribute limit and as much again. */
        int maxDistinctNames = 16384;

        /** If given, the names are counted against it instead, so that texts read one after
            another share one budget. */
        NameBudget* sharedNames = nullptr;

        /** If given, every attribute must pass it, or the document is refused. */
        std::function<bool (std::string_view name, std::string_view value)> acceptAttribute;

        /** False: the text is read as UTF-8 whatever its declaration says (the state's text is
            always UTF-8). True: an encoding declared in the text is honoured where the parser
            knows it (UTF-8, UTF-16, ISO-8859-1, US-ASCII). Either way the events carry UTF-8. */
        bool honourDeclaredEncoding = false;
    };

    struct Attribute
    {
        std::string_view name, value;
    };

    /** What reading hands on, in document order: each element's start with its attributes (names
        unique, in document order), and its end with its text when it is a leaf. Text beside child
        elements, and white space alone, are dropped: nothing we read holds them, and the
        framework's one-line writer cannot write text followed by an element. CDATA is text like
        any other. The views are valid only during the call. */
    class Events
    {
    public:
        virtual ~Events() = default;
        virtual void start (std::string_view tag, const std::vector<Attribute>& attributes) = 0;
        virtual void end (std::string_view leafText) = 0;
    };

    /** True when the text was read whole; on a refusal the events stop where it was found, and
        whyRefused, if given, says why, with the line. */
    static bool read (std::string_view text, const Limits& limits, Events& events, juce::String* whyRefused = nullptr);

    //==============================================================================
    /** One element as read. */
    struct Element
    {
        std::string tag;
        std::vector<std::pair<std::string, std::string>> attributes; // in document order; names unique
        std::vector<Element> children;
        std::string text;                                            // a leaf's

        /** The element as its start tag gives it, without children or text. */
        static Element fromStart (std::string_view tag, const std::vector<Attribute>& attributes);

        /** The attribute's value, or null when the element has none of that name. */
        const std::string* findAttribute (std::string_view name) const;

        /** This element, its attributes and everything below it (a leaf's text counts as part of
            its element), counted until the count passes limit. */
        int countItems (int limit) const;

        /** Hands this element and everything below it on as reading it would. */
        void replay (Events& events) const;
    };

    /** Builds the elements it is given, each outermost one into `built`, while the items built
        (elements and attributes) are within maxItems; past that it builds nothing more, so what a
        caller cannot keep costs no memory. Whatever element starts within the bound is built
        with all its attributes. */
    class TreeBuilder : public Events
    {
    public:
        explicit TreeBuilder (int maxItemsBuilt = INT_MAX) : maxItems (maxItemsBuilt) {}

        std::vector<Element> built;

        /** False once the items built passed the bound: whatever came after was left unbuilt. */
        bool isComplete() const noexcept { return items <= maxItems; }

        void start (std::string_view tag, const std::vector<Attribute>& attributes) override;
        void end (std::string_view leafText) override;

    private:
        const int maxItems;
        int items = 0;
        int unbuiltDepth = 0;
        std::vector<Element> open;
    };

    /** The document's root element built whole, or nothing when the text is refused. */
    static std::optional<Element> read (std::string_view text, const Limits& limits, juce::String* whyRefused = nullptr);
};
} // namespace quelm
