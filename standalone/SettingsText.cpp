#include "SettingsText.h"

#include "processor/XmlReader.h"
#include "processor/XmlWriter.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace quelm
{
namespace
{
    // The framework's PropertiesFile XML.
    constexpr std::string_view rootTag = "PROPERTIES";
    constexpr std::string_view valueTag = "VALUE";
    constexpr std::string_view nameAttribute = "name";
    constexpr std::string_view valueAttribute = "val";
    constexpr std::string_view audioSetupKey = "audioSetup";

    constexpr std::string_view header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

    // The names a saved file uses itself: its root and value tags, the name and val attributes.
    constexpr int namesOfTheFile = 4;

    juce::String fromUtf8 (std::string_view text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }

    /** True when the tag is the name given in upper case, ignoring the case of ASCII letters only:
        the framework's comparison follows the locale, and in a UTF-8 one takes a dotless i for an I. */
    bool isTag (std::string_view tag, std::string_view upperCase)
    {
        return std::equal (tag.begin(), tag.end(), upperCase.begin(), upperCase.end(), [] (char c, char upper)
        {
            return (c >= 'a' && c <= 'z' ? (char) (c - 'a' + 'A') : c) == upper;
        });
    }

    XmlReader::Limits fileLimits (XmlReader::NameBudget* names)
    {
        XmlReader::Limits limits;
        limits.honourDeclaredEncoding = true;
        limits.sharedNames = names;
        return limits;
    }

    // Markup held as text sits two levels down in the file once a save writes it as an element,
    // so it may nest two levels less.
    XmlReader::Limits valueLimits (XmlReader::NameBudget& names)
    {
        XmlReader::Limits limits;
        limits.maxDepth -= 2;
        limits.sharedNames = &names;
        return limits;
    }

    /** The markup a value starts with, behind XML's white space alone: what the framework's writer
        writes as an element when it reads as XML. */
    std::optional<std::string_view> markupOf (std::string_view value)
    {
        const auto start = value.find_first_not_of (XmlReader::whiteSpace);
        if (start == std::string_view::npos || value[start] != '<')
            return std::nullopt;
        return value.substr (start);
    }

    /** A value's markup on one line, as the framework's writer writes it, with each leaf's text as
        a reader takes it back (the writer leaves a text's carriage return as it is, which the next
        read would take as a line feed). Past the bound on its elements and attributes nothing more
        is written. */
    class OneLineValue : public XmlReader::Events
    {
    public:
        explicit OneLineValue (size_t maxItemsWritten) : maxItems (maxItemsWritten) {}

        std::string text;

        bool isWithinBound() const noexcept { return items <= maxItems; }

        void start (std::string_view tag, const std::vector<XmlReader::Attribute>& attributes) override
        {
            if (! isWithinBound())
                return;
            items += 1 + attributes.size();
            if (isWithinBound())
                writer.start (tag, attributes);
        }

        void end (std::string_view leafText) override
        {
            if (! isWithinBound())
                return;
            if (leafText.find ('\r') == std::string_view::npos)
                return writer.end (leafText);

            readBack.assign (leafText);
            XmlWriter::asReadBack (readBack);
            writer.end (readBack);
        }

    private:
        const size_t maxItems;
        size_t items = 0;
        XmlWriter::OneLine writer { text };
        std::string readBack;
    };

    //==============================================================================
    /** A settings file's values as the framework's PropertiesFile reads them, each as the program
        keeps it, made from the reader's events as they come: a VALUE's first child element goes
        straight into its one-line text, and a val that is markup is read then, with the file's
        budget of names. Other elements are read but not kept. */
    class FileReading : public XmlReader::Events
    {
    public:
        explicit FileReading (XmlReader::NameBudget& fileNames) : names (fileNames) {}

        SettingsText::Values values;
        juce::String problem; // why the values cannot be kept as they are: then nothing more is kept

        void start (std::string_view tag, const std::vector<XmlReader::Attribute>& attributes) override
        {
            const int level = depth++;
            if (problem.isNotEmpty())
                return;

            if (level == 0)
            {
                if (! isTag (tag, rootTag))
                    problem = "not a settings file: its root element is " + fromUtf8 (tag);
            }
            else if (level == 1)
            {
                inValue = isTag (tag, valueTag);
                if (inValue)
                    startValue (attributes);
            }
            else if (inValue)
            {
                // The framework keeps a VALUE's first child element; the others are not kept.
                if (level == 2 && ! child)
                {
                    child.emplace (itemBound());
                    inChild = true;
                }
                if (inChild)
                    child->start (tag, attributes);
            }
        }

        void end (std::string_view leafText) override
        {
            const int level = --depth;
            if (problem.isNotEmpty() || ! inValue)
                return;

            if (level == 1)
            {
                endValue (leafText);
                inValue = false;
            }
            else if (inChild)
            {
                child->end (leafText);
                inChild = level > 2;
            }
        }

    private:
        void startValue (const std::vector<XmlReader::Attribute>& attributes)
        {
            if (++count > SettingsText::maxValues)
            {
                problem = "more than " + juce::String (SettingsText::maxValues) + " settings";
                return;
            }

            name.clear();
            val.clear();
            child.reset();
            inChild = false;
            for (const auto& a : attributes)
            {
                if (a.name == nameAttribute)
                    name = a.value;
                else if (a.name == valueAttribute)
                    val = a.value;
            }
        }

        // The audio set-up is bounded: the framework reads it with its own reader.
        size_t itemBound() const
        {
            return name == audioSetupKey ? (size_t) SettingsText::maxAudioSetupItems : SIZE_MAX;
        }

        void refuseValue (const juce::String& why)
        {
            problem = why + " (setting " + fromUtf8 (name) + ")";
        }

        void refuseTooLarge()
        {
            refuseValue ("an audio set-up of more than " + juce::String (SettingsText::maxAudioSetupItems) + " elements and attributes");
        }

        void endValue (std::string_view leafText)
        {
            if (name.empty())
                return; // the framework skips it

            std::string kept;
            if (child)
            {
                if (! child->isWithinBound())
                    return refuseTooLarge();
                kept = std::move (child->text);
            }
            else if (! leafText.empty())
            {
                // The framework takes its text as its writer writes it.
                std::string text (leafText);
                XmlWriter::asReadBack (text);
                XmlWriter::appendEscaped (kept, text, false);
            }
            else
            {
                // A val that is XML is kept as the framework's writer writes it, so that its reader
                // only ever sees its own writer's text.
                const auto markup = markupOf (val);
                OneLineValue xml (itemBound());
                juce::String why;
                if (markup && XmlReader::read (*markup, valueLimits (names), xml, &why))
                {
                    if (! xml.isWithinBound())
                        return refuseTooLarge();
                    kept = std::move (xml.text);
                }
                else
                {
                    // Text, as the format has it. The framework's reader gets the audio set-up, and
                    // where it starts reading differs by locale: markup anywhere in it must be XML.
                    if (name == audioSetupKey && val.find ('<') != std::string::npos)
                        return refuseValue ("an audio set-up that holds markup but is not XML" + (why.isNotEmpty() ? ": " + why : juce::String()));
                    kept = std::move (val);
                }
            }

            // A repeated name keeps its first place and takes its last value, as the framework's
            // property set does; found through a map, as the set would search its keys each time.
            if (const auto [place, added] = placeOf.try_emplace (name, values.pairs.size()); added)
                values.pairs.emplace_back (name, std::move (kept));
            else
                values.pairs[place->second].second = std::move (kept);
        }

        XmlReader::NameBudget& names;
        int depth = 0;
        int count = 0;
        std::unordered_map<std::string, size_t> placeOf;

        // The VALUE being read.
        bool inValue = false;
        std::string name, val;
        std::optional<OneLineValue> child; // from its first child element
        bool inChild = false;              // while that element is open
    };

    /** True for a text of white space alone, or of a well-formed declaration alone: in 8-bit text
        or UTF-8 (behind its byte order mark or not), or in UTF-16 (behind its byte order mark, or
        a declaration without one), as the reader tells them apart. */
    bool holdsNothing (std::string_view text)
    {
        size_t skip = 0, width = 1;
        bool bigEndian = false;
        if (text.substr (0, 3) == "\xef\xbb\xbf")
            skip = 3;
        else if (text.substr (0, 2) == "\xff\xfe")
            skip = 2, width = 2;
        else if (text.substr (0, 2) == "\xfe\xff")
            skip = 2, width = 2, bigEndian = true;
        else if (text.substr (0, 2) == std::string_view ("<\0", 2))
            width = 2;
        else if (text.substr (0, 2) == std::string_view ("\0<", 2))
            width = 2, bigEndian = true;

        const auto body = text.substr (skip);
        if (body.size() % width != 0)
            return false;
        const auto length = body.size() / width;

        // The character at i where it is ASCII; a zero for any other, which no test below takes.
        const auto at = [&] (size_t i) -> char
        {
            if (width == 1)
                return body[i];
            const char high = body[2 * i + (bigEndian ? 0 : 1)], low = body[2 * i + (bigEndian ? 1 : 0)];
            return high == 0 && (unsigned char) low < 0x80 ? low : '\0';
        };
        const auto firstNotSpace = [&] (size_t from)
        {
            while (from < length && XmlReader::isSpace (at (from)))
                ++from;
            return from;
        };

        const auto first = firstNotSpace (0);
        if (first == length)
            return true;
        for (size_t i = 0; i < 5; ++i)
            if (first + i == length || at (first + i) != "<?xml"[i])
                return false;

        auto end = first + 5;
        while (end + 1 < length && ! (at (end) == '?' && at (end + 1) == '>'))
            ++end;
        if (end + 1 >= length || firstNotSpace (end + 2) != length)
            return false;

        // The reader judges the declaration (where it stands, its encoding) with a root after it,
        // written in the same form.
        std::string withRoot (text.substr (0, skip + (end + 2) * width));
        for (const char c : std::string ("<") + std::string (rootTag) + "/>")
        {
            if (width == 2 && bigEndian)
                withRoot += '\0';
            withRoot += c;
            if (width == 2 && ! bigEndian)
                withRoot += '\0';
        }
        return XmlReader::read (withRoot, fileLimits (nullptr)).has_value();
    }

    /** Hands events on to the indented writer while what is written stays within a bound; past
        it nothing more is written. Such a text is of no use, and a save of markup can grow to many
        times its size: a deep chain is indented further on each line. */
    class IndentedWithin : public XmlReader::Events
    {
    public:
        IndentedWithin (std::string& destination, size_t maxBytes) : out (destination), limit (maxBytes) {}

        bool isWithinBound() const noexcept { return out.size() <= limit; }

        void start (std::string_view tag, const std::vector<XmlReader::Attribute>& attributes) override
        {
            if (isWithinBound())
                writer.start (tag, attributes);
        }

        void end (std::string_view leafText) override
        {
            if (isWithinBound())
                writer.end (leafText);
        }

    private:
        std::string& out;
        const size_t limit;
        XmlWriter::Indented writer { out, 2 };
    };

    /** Appends the value as the framework's PropertiesFile writes it: a VALUE holding it as an
        element where it reads as XML (within the save's budget of names), as its val attribute
        otherwise; straight from the reader's events into the indented writer. False once the text
        passes maxBytes. */
    bool appendValue (std::string& out, const std::string& key, const std::string& value, XmlReader::NameBudget& names, size_t maxBytes)
    {
        const XmlReader::Attribute name { nameAttribute, key };
        if (const auto markup = markupOf (value))
        {
            const auto mark = out.size();
            IndentedWithin writer (out, maxBytes);
            writer.start (valueTag, { name });
            if (XmlReader::read (*markup, valueLimits (names), writer))
            {
                writer.end ({});
                return writer.isWithinBound();
            }
            out.resize (mark); // not XML after all
        }

        // Escaping never shortens a text.
        if (out.size() + key.size() + value.size() > maxBytes)
            return false;
        XmlWriter::Indented writer (out, 2);
        writer.start (valueTag, { name, { valueAttribute, value } });
        writer.end ({});
        return out.size() <= maxBytes;
    }

    /** The text a save writes of these values, when read() takes it back with the same values. */
    std::optional<std::string> textReadBack (const SettingsText::Values& values, juce::String& whyNot)
    {
        auto text = SettingsText::write (values, SettingsText::maxBytes);
        if (! text)
        {
            whyNot = "larger than " + juce::String ((int) (SettingsText::maxBytes >> 20)) + " MiB as a save writes it";
            return std::nullopt;
        }
        const auto again = SettingsText::read (*text, &whyNot);
        if (! again)
            return std::nullopt;
        if (*again != values)
        {
            whyNot = "a value cannot be written so that it reads back the same";
            return std::nullopt;
        }
        return text;
    }
} // namespace

//==============================================================================
const std::string* SettingsText::Values::find (std::string_view key) const
{
    for (const auto& [k, value] : pairs)
        if (k == key)
            return &value;
    return nullptr;
}

void SettingsText::Values::set (std::string_view key, std::string value)
{
    for (auto& [k, v] : pairs)
        if (k == key)
            return (void) (v = std::move (value));
    pairs.emplace_back (key, std::move (value));
}

bool SettingsText::isOwnSetting (std::string_view key)
{
    for (const auto own : { stateKey, audioSetupKey, std::string_view ("shouldMuteInput"), std::string_view ("windowX"),
                            std::string_view ("windowY"), std::string_view ("lastStateFile") })
        if (key == own)
            return true;
    return false;
}

SettingsText::Values SettingsText::ownSettingsOf (const Values& values)
{
    Values own;
    for (const auto& pair : values.pairs)
        if (isOwnSetting (pair.first))
            own.pairs.push_back (pair);
    return own;
}

std::optional<SettingsText::Values> SettingsText::read (std::string_view text, juce::String* whyNot)
{
    const auto refuse = [whyNot] (const juce::String& why) -> std::optional<Values>
    {
        if (whyNot != nullptr)
            *whyNot = why;
        return std::nullopt;
    };

    if (text.size() > maxBytes)
        return refuse ("larger than " + juce::String ((int) (maxBytes >> 20)) + " MiB");
    if (holdsNothing (text))
        return Values();

    // One budget of distinct names for the file and every value read from its text: each new
    // name costs the parser far more than an element does.
    XmlReader::NameBudget names { XmlReader::Limits().maxDistinctNames };
    FileReading reading (names);
    juce::String why;
    if (! XmlReader::read (text, fileLimits (&names), reading, &why))
        return refuse ("its XML is refused: " + why);
    if (reading.problem.isNotEmpty())
        return refuse (reading.problem);
    return std::move (reading.values);
}

std::string SettingsText::write (const Values& values)
{
    return *write (values, SIZE_MAX);
}

std::optional<std::string> SettingsText::write (const Values& values, size_t maxBytes)
{
    // As the framework's PropertiesFile: a VALUE per setting, each on a line of its own. The
    // values read as XML share one budget of names, less the file's own, as a read of the text has.
    std::string out (header);
    out.append ("<").append (rootTag);
    if (values.pairs.empty())
    {
        out.append ("/>");
    }
    else
    {
        out += '>';
        XmlReader::NameBudget names { XmlReader::Limits().maxDistinctNames - namesOfTheFile };
        for (const auto& [key, value] : values.pairs)
        {
            out.append (XmlWriter::Indented::newLine);
            if (! appendValue (out, key, value, names, maxBytes))
                return std::nullopt;
        }
        out.append (XmlWriter::Indented::newLine).append ("</").append (rootTag).append (">");
    }
    out.append (XmlWriter::Indented::newLine);
    if (out.size() > maxBytes)
        return std::nullopt;
    return out;
}

std::optional<SettingsText::ForSaving> SettingsText::forSaving (const Values& values, juce::String* whyNot)
{
    juce::String why;
    if (auto text = textReadBack (values, why))
        return ForSaving { std::move (*text), 0 };

    if (const auto own = ownSettingsOf (values); own.pairs.size() < values.pairs.size())
    {
        juce::String whyOwn;
        if (auto text = textReadBack (own, whyOwn))
            return ForSaving { std::move (*text), (int) (values.pairs.size() - own.pairs.size()) };
        why = whyOwn;
    }

    if (whyNot != nullptr)
        *whyNot = why;
    return std::nullopt;
}
} // namespace quelm
