#include "XmlReader.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace quelm
{
namespace
{
    /** Builds the elements from the parser's events; stops the parser at the first limit. */
    class Builder
    {
    public:
        Builder (XML_Parser p, const XmlReader::Limits& l) : parser (p), limits (l) {}

        std::unique_ptr<juce::XmlElement> root;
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
                if (! b.open.empty())
                    b.open.back().text.append (text, (size_t) length);
            });
        }

        static void XMLCALL onDocumentType (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<Builder*> (self)->refuse ("a document type is not taken");
        }

    private:
        struct Open
        {
            std::unique_ptr<juce::XmlElement> element;
            std::vector<std::unique_ptr<juce::XmlElement>> children;
            std::string text;
        };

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

            auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
            // The parser refuses a repeated name, so each of these appends.
            for (auto a = attributes; *a != nullptr; a += 2)
            {
                const auto attributeName = juce::String::fromUTF8 (a[0]), value = juce::String::fromUTF8 (a[1]);
                if (limits.acceptAttribute != nullptr && ! limits.acceptAttribute (attributeName, value))
                    return refuse ("an attribute is not taken");
                element->setAttribute (juce::Identifier (attributeName), value);
            }

            open.push_back ({ std::move (element), {}, {} });
        }

        void end()
        {
            auto done = std::move (open.back());
            open.pop_back();

            auto& element = *done.element;
            // Prepending from the last is linear; appending searches the list each time.
            for (auto child = done.children.rbegin(); child != done.children.rend(); ++child)
                element.prependChildElement (child->release());

            const bool blank = std::all_of (done.text.begin(), done.text.end(),
                                            [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
            if (done.children.empty() && ! blank)
                element.addTextElement (juce::String::fromUTF8 (done.text.data(), (int) done.text.size()));

            if (open.empty())
                root = std::move (done.element);
            else
                open.back().children.push_back (std::move (done.element));
        }

        XML_Parser parser;
        const XmlReader::Limits& limits;
        std::vector<Open> open;
    };

    struct ParserDeleter
    {
        void operator() (XML_ParserStruct* p) const { XML_ParserFree (p); }
    };
} // namespace

std::unique_ptr<juce::XmlElement> XmlReader::parse (std::string_view utf8Text, const Limits& limits, juce::String* whyRefused)
{
    const auto refused = [whyRefused] (const juce::String& why) -> std::unique_ptr<juce::XmlElement>
    {
        if (whyRefused != nullptr)
            *whyRefused = why;
        return {};
    };

    if (utf8Text.size() > (size_t) INT_MAX)
        return refused ("too large");

    // The encoding given here overrides any in the text's declaration.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));
    if (parser == nullptr)
        return refused ("out of memory");

    Builder builder (parser.get(), limits);
    XML_SetUserData (parser.get(), &builder);
    XML_SetElementHandler (parser.get(), Builder::onStart, Builder::onEnd);
    XML_SetCharacterDataHandler (parser.get(), Builder::onText);
    XML_SetStartDoctypeDeclHandler (parser.get(), Builder::onDocumentType);

    if (XML_Parse (parser.get(), utf8Text.data(), (int) utf8Text.size(), XML_TRUE) != XML_STATUS_OK || builder.root == nullptr)
    {
        if (builder.refusal.isNotEmpty())
            return refused (builder.refusal);

        return refused (juce::String (XML_ErrorString (XML_GetErrorCode (parser.get())))
                        + " (line " + juce::String ((juce::int64) XML_GetCurrentLineNumber (parser.get())) + ")");
    }

    return std::move (builder.root);
}
} // namespace quelm
