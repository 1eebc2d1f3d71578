#include "XmlReader.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <deque>
#include <unordered_set>

namespace quelm
{
namespace
{
    /** Builds the plain tree from the parser's events; stops the parser at the first limit. */
    class Builder
    {
    public:
        Builder (XML_Parser p, const XmlReader::Limits& l) : parser (p), limits (l) {}

        std::optional<XmlReader::Element> root;
        juce::String refusal;

        static void XMLCALL onStart (void* self, const XML_Char* name, const XML_Char** attributes)
        {
            static_cast<Builder*> (self)->guarded ([&] (Builder& b) { b.start (name, attributes); });
        }

        static void XMLCALL onEnd (void* self, const XML_Char*)
        {
            static_cast<Builder*> (self)->guarded ([] (Builder& b) { b.end(); });
        }

        static void XMLCALL onText (void* self, const XML_Char* text, int length)
        {
            static_cast<Builder*> (self)->guarded ([&] (Builder& b)
            {
                // Text beside child elements is dropped, so it is not gathered either.
                if (! b.open.empty() && b.open.back().children.empty())
                    b.open.back().text.append (text, (size_t) length);
            });
        }

        static void XMLCALL onDocumentType (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<Builder*> (self)->refuse ("a document type is not taken");
        }

    private:
        // A few events may still come after the parser was told to stop; they are not built.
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
            XML_StopParser (parser, XML_FALSE);
        }

        void start (const XML_Char* name, const XML_Char** attributes)
        {
            if ((int) open.size() >= limits.maxDepth)
                return refuse ("nested too deep");

            int count = 0;
            while (attributes[2 * count] != nullptr)
                ++count;
            if (count > limits.maxAttributesPerElement)
                return refuse ("too many attributes on one element");

            if (! isKnownName (name))
                return refuse ("too many distinct names");

            XmlReader::Element element;
            element.tag = name;
            element.attributes.reserve ((size_t) count);
            // The parser refuses a repeated name, so the names stay unique.
            for (auto a = attributes; *a != nullptr; a += 2)
            {
                if (! isKnownName (a[0]))
                    return refuse ("too many distinct names");
                if (limits.acceptAttribute != nullptr && ! limits.acceptAttribute (a[0], a[1]))
                    return refuse ("an attribute is not taken");
                element.attributes.emplace_back (a[0], a[1]);
            }

            if (! open.empty())
                open.back().text.clear(); // it has a child now: its text is mixed

            open.push_back (std::move (element));
        }

        void end()
        {
            auto done = std::move (open.back());
            open.pop_back();

            const bool blank = std::all_of (done.text.begin(), done.text.end(),
                                            [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
            if (blank)
                done.text.clear();

            if (open.empty())
                root = std::move (done);
            else
                open.back().children.push_back (std::move (done));
        }

        // True while the names seen so far, this one included, are within the limit.
        bool isKnownName (std::string_view name)
        {
            if (names.count (name) != 0)
                return true;
            if ((int) names.size() >= limits.maxDistinctNames)
                return false;
            names.insert (nameStore.emplace_back (name));
            return true;
        }

        XML_Parser parser;
        const XmlReader::Limits& limits;
        std::vector<XmlReader::Element> open;
        std::deque<std::string> nameStore; // a deque's elements stay where they are
        std::unordered_set<std::string_view> names;
    };

    struct ParserDeleter
    {
        void operator() (XML_ParserStruct* p) const { XML_ParserFree (p); }
    };

    //==============================================================================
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

        const int extra = first >= 0xf0 ? 3 : first >= 0xe0 ? 2 : 1;
        uint32_t c = first & (0x3fu >> extra);
        for (int k = 1; k <= extra && i + (size_t) k < text.size(); ++k)
            c = (c << 6) | (byte (i + (size_t) k) & 0x3fu);
        i += (size_t) extra + 1;
        return c;
    }

} // namespace

//==============================================================================
void XmlReader::appendEscaped (std::string& out, std::string_view text, bool inAttribute)
{
    for (size_t i = 0; i < text.size();)
    {
        // A run written as it is goes in one piece.
        const auto run = i;
        while (i < text.size() && writtenAsItIs ((unsigned char) text[i]))
            ++i;
        out.append (text, run, i - run);
        if (i == text.size())
            break;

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

const std::string* XmlReader::Element::findAttribute (std::string_view name) const
{
    for (const auto& [attributeName, value] : attributes)
        if (attributeName == name)
            return &value;
    return nullptr;
}

int XmlReader::Element::countItems (int limit) const
{
    int count = 1 + (int) std::min (attributes.size(), (size_t) INT_MAX / 2);
    for (auto child = children.begin(); child != children.end() && count <= limit; ++child)
        count += child->countItems (limit - count);
    return count;
}

void XmlReader::Element::writeOneLine (std::string& out) const
{
    out.append ("<").append (tag);
    for (const auto& [name, value] : attributes)
    {
        out.append (" ").append (name).append ("=\"");
        appendEscaped (out, value, true);
        out += '"';
    }

    if (children.empty() && text.empty())
    {
        out.append ("/>");
        return;
    }

    out += '>';
    for (const auto& child : children)
        child.writeOneLine (out);
    if (children.empty())
        appendEscaped (out, text, false);
    out.append ("</").append (tag).append (">");
}

//==============================================================================
std::optional<XmlReader::Element> XmlReader::read (std::string_view text, const Limits& limits, juce::String* whyRefused)
{
    const auto refused = [whyRefused] (const juce::String& why) -> std::optional<Element>
    {
        if (whyRefused != nullptr)
            *whyRefused = why;
        return std::nullopt;
    };

    if (text.size() > (size_t) INT_MAX)
        return refused ("too large");

    // An encoding given here overrides any in the text's declaration.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate (limits.honourDeclaredEncoding ? nullptr : "UTF-8"));
    if (parser == nullptr)
        return refused ("out of memory");

    Builder builder (parser.get(), limits);
    XML_SetUserData (parser.get(), &builder);
    XML_SetElementHandler (parser.get(), Builder::onStart, Builder::onEnd);
    XML_SetCharacterDataHandler (parser.get(), Builder::onText);
    XML_SetStartDoctypeDeclHandler (parser.get(), Builder::onDocumentType);

    if (XML_Parse (parser.get(), text.data(), (int) text.size(), XML_TRUE) != XML_STATUS_OK || ! builder.root.has_value())
    {
        if (builder.refusal.isNotEmpty())
            return refused (builder.refusal);

        return refused (juce::String (XML_ErrorString (XML_GetErrorCode (parser.get())))
                        + " (line " + juce::String ((juce::int64) XML_GetCurrentLineNumber (parser.get())) + ")");
    }

    return std::move (builder.root);
}

} // namespace quelm
