/*
 * Parses XML text with expat into start and end events under limits, and can build plain elements
 * from those events. read makes a Reading object the parser's user data. Its static callbacks pass
 * each event through guarded, which drops events after the first refusal and turns exceptions into
 * a refusal. Reading checks depth, attribute counts and distinct names against the limits, gathers
 * only a leaf's text, and refuses any document type. TreeBuilder is one events sink that collects
 * elements and stops building past maxItems; the read that returns an element needs exactly one
 * root built.
 */
#include "XmlReader.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <unordered_set>

namespace quelm
{
namespace
{
    /** Hands the parser's events on; stops the parser at the first limit. */
    class Reading
    {
    public:
        // names is the caller's shared budget when one is given, so several reads draw on one pool
        // of distinct names; otherwise it is ownBudget, which starts at maxDistinctNames.
        // ownBudget is declared before names, so it is ready when names binds to it.
        Reading (XML_Parser p, const XmlReader::Limits& l, XmlReader::Events& e)
            : parser (p), limits (l), events (e), ownBudget { l.maxDistinctNames },
              names (l.sharedNames != nullptr ? *l.sharedNames : ownBudget)
        {
        }

        // Empty until the first refusal; once set, guarded ignores every later event and read
        // reports this reason.
        juce::String refusal;
        // Set only by a start that passed every check; a parse that ends without one is reported
        // as refused.
        bool sawRoot = false;

        static void XMLCALL onStart (void* self, const XML_Char* name, const XML_Char** attributes)
        {
            static_cast<Reading*> (self)->guarded ([&] (Reading& r) { r.start (name, attributes); });
        }

        static void XMLCALL onEnd (void* self, const XML_Char*)
        {
            static_cast<Reading*> (self)->guarded ([] (Reading& r) { r.end(); });
        }

        static void XMLCALL onText (void* self, const XML_Char* text, int length)
        {
            static_cast<Reading*> (self)->guarded ([&] (Reading& r)
            {
                // Only a leaf's text is handed on: text beside child elements is not gathered.
                if (r.depth > 0 && ! r.openHasChild)
                    r.text.append (text, (size_t) length);
            });
        }

        // Any document type declaration stops the parse as soon as it begins.
        static void XMLCALL onDocumentType (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<Reading*> (self)->refuse ("a document type is not taken");
        }

    private:
        // A few events may still come after the parser was told to stop; they are not handed on.
        template <typename Action>
        void guarded (Action&& action)
        {
            if (refusal.isNotEmpty())
                return;
            try
            {
                action (*this);
            }
            catch (...) // nothing may unwind through the parser's C code
            {
                refuse ("out of memory");
            }
        }

        void refuse (const char* why)
        {
            if (refusal.isEmpty())
                refusal = juce::String (why) + " (line " + juce::String ((juce::int64) XML_GetCurrentLineNumber (parser)) + ")";
            // Once stopped, XML_Parse returns an error status, and read reports the refusal
            // instead of expat's own error.
            XML_StopParser (parser, XML_FALSE);
        }

        void start (const XML_Char* name, const XML_Char** pairs)
        {
            // depth counts the open elements: with maxDepth 2, a third nested element is refused.
            if (depth >= limits.maxDepth)
                return refuse ("nested too deep");

            // expat passes attributes as a null-ended array of name, value pairs, so the pair
            // count is half the non-null entries.
            int count = 0;
            while (pairs[2 * count] != nullptr)
                ++count;
            if (count > limits.maxAttributesPerElement)
                return refuse ("too many attributes on one element");

            // Element names and attribute names draw on the same budget.
            if (! isKnownName (name))
                return refuse ("too many distinct names");

            // The parser refuses a repeated name, so the names stay unique.
            attributes.clear();
            for (auto a = pairs; *a != nullptr; a += 2)
            {
                if (! isKnownName (a[0]))
                    return refuse ("too many distinct names");
                if (limits.acceptAttribute != nullptr && ! limits.acceptAttribute (a[0], a[1]))
                    return refuse ("an attribute is not taken");
                attributes.push_back ({ a[0], a[1] });
            }

            // Depth and state change only after every check has passed, so a refused element
            // leaves them as they were.
            ++depth;
            sawRoot = true;
            openHasChild = false; // its parent has a child now: the parent's text is mixed
            text.clear();
            events.start (name, attributes);
        }

        void end()
        {
            // A leaf is an element with no child started since it opened.
            const bool leaf = ! openHasChild;
            const bool blank = text.find_first_not_of (XmlReader::whiteSpace) == std::string::npos;
            // Whitespace-only text of a leaf is handed on as empty, as is any text of an element
            // with children.
            events.end (leaf && ! blank ? std::string_view (text) : std::string_view());

            --depth;
            // The parent is innermost again and has had a child, so any text it gets from here on
            // is not gathered.
            openHasChild = true;
            text.clear();
        }

        // True while the names seen so far, this one included, are within the budget.
        bool isKnownName (std::string_view name)
        {
            // A repeated name costs nothing and each new one costs one: a budget of 3 takes names
            // a, b and c, repeated any number of times, but refuses a fourth.
            if (seenNames.count (name) != 0)
                return true;
            if (names.remaining <= 0)
                return false;
            --names.remaining;
            seenNames.insert (nameStore.emplace_back (name));
            return true;
        }

        XML_Parser parser;
        const XmlReader::Limits& limits;
        XmlReader::Events& events;
        XmlReader::NameBudget ownBudget;
        XmlReader::NameBudget& names;
        std::deque<std::string> nameStore; // a deque's elements stay where they are
        std::unordered_set<std::string_view> seenNames;

        int depth = 0;
        bool openHasChild = false;         // of the innermost open element
        std::string text;                  // the innermost open element's, while it has no child
        std::vector<XmlReader::Attribute> attributes;
    };

    struct ParserDeleter
    {
        void operator() (XML_ParserStruct* p) const { XML_ParserFree (p); }
    };
} // namespace

//==============================================================================
//==============================================================================
XmlReader::Element XmlReader::Element::fromStart (std::string_view tag, const std::vector<Attribute>& attributes)
{
    // Copies the parser's views into owned strings; TreeBuilder::end fills in the text and
    // children later.
    Element element;
    element.tag = tag;
    element.attributes.reserve (attributes.size());
    for (const auto& a : attributes)
        element.attributes.emplace_back (a.name, a.value);
    return element;
}

// Matches the exact attribute name, prefix included, unlike treeAttribute.
const std::string* XmlReader::Element::findAttribute (std::string_view name) const
{
    for (const auto& [attributeName, value] : attributes)
        if (attributeName == name)
            return &value;
    return nullptr;
}

int XmlReader::Element::countItems (int limit) const
{
    // Attribute counts are capped at INT_MAX / 2 so that the sum cannot overflow.
    int count = 1 + (int) std::min (attributes.size(), (size_t) INT_MAX / 2);
    // Stops once the count passes limit, so the result may exceed limit but no more children are
    // walked. With limit 3, an element with 2 attributes counts 3; a child with 1 attribute makes
    // it 5, and the walk stops.
    for (auto child = children.begin(); child != children.end() && count <= limit; ++child)
        count += child->countItems (limit - count);
    return count;
}

void XmlReader::Element::replay (Events& events) const
{
    // The views point into this element's strings, which outlive every call to events.
    std::vector<Attribute> views;
    views.reserve (attributes.size());
    for (const auto& [name, value] : attributes)
        views.push_back ({ name, value });

    events.start (tag, views);
    for (const auto& child : children)
        child.replay (events);
    // Text is handed on only for a leaf, as the parser does.
    events.end (children.empty() ? std::string_view (text) : std::string_view());
}

//==============================================================================
void XmlReader::TreeBuilder::start (std::string_view tag, const std::vector<Attribute>& attributes)
{
    // Once items has passed maxItems, each later start only raises unbuiltDepth and its end only
    // lowers it, so the open stack stays paired. The element that crosses the limit is still
    // built: with maxItems 10 and items at 9, an element with 3 attributes is built and items
    // becomes 13.
    if (unbuiltDepth > 0 || items > maxItems)
    {
        ++unbuiltDepth;
        return;
    }

    items += 1 + (int) std::min (attributes.size(), (size_t) INT_MAX / 2);
    open.push_back (Element::fromStart (tag, attributes));
}

void XmlReader::TreeBuilder::end (std::string_view leafText)
{
    if (unbuiltDepth > 0)
    {
        --unbuiltDepth;
        return;
    }

    // The closed element takes its text and joins its parent's children, or built when it had no
    // parent.
    auto done = std::move (open.back());
    open.pop_back();
    done.text = leafText;
    (open.empty() ? built : open.back().children).push_back (std::move (done));
}

//==============================================================================
bool XmlReader::read (std::string_view text, const Limits& limits, Events& events, juce::String* whyRefused)
{
    const auto refused = [whyRefused] (const juce::String& why)
    {
        if (whyRefused != nullptr)
            *whyRefused = why;
        return false;
    };

    // expat takes the length as an int.
    if (text.size() > (size_t) INT_MAX)
        return refused ("too large");

    // An encoding given here overrides any in the text's declaration.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate (limits.honourDeclaredEncoding ? nullptr : "UTF-8"));
    if (parser == nullptr)
        return refused ("out of memory");

    // Reading must outlive the parse, since the callbacks reach it through the user data pointer.
    Reading reading (parser.get(), limits, events);
    XML_SetUserData (parser.get(), &reading);
    XML_SetElementHandler (parser.get(), Reading::onStart, Reading::onEnd);
    XML_SetCharacterDataHandler (parser.get(), Reading::onText);
    XML_SetStartDoctypeDeclHandler (parser.get(), Reading::onDocumentType);

    // The whole text is parsed in one call, marked as the final piece.
    if (XML_Parse (parser.get(), text.data(), (int) text.size(), XML_TRUE) != XML_STATUS_OK || ! reading.sawRoot)
    {
        // A stop by Reading reports its own reason; any other failure reports expat's error text
        // with the line.
        if (reading.refusal.isNotEmpty())
            return refused (reading.refusal);

        return refused (juce::String (XML_ErrorString (XML_GetErrorCode (parser.get())))
                        + " (line " + juce::String ((juce::int64) XML_GetCurrentLineNumber (parser.get())) + ")");
    }
    return true;
}

std::optional<XmlReader::Element> XmlReader::read (std::string_view text, const Limits& limits, juce::String* whyRefused)
{
    TreeBuilder builder;
    // Fails unless exactly one root element was built.
    if (! read (text, limits, builder, whyRefused) || builder.built.size() != 1)
        return std::nullopt;
    return std::move (builder.built.front());
}

} // namespace quelm
