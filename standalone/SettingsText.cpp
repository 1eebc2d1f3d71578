#include "SettingsText.h"

#include "processor/PluginProcessor.h"
#include "processor/StateGuard.h"
#include "processor/XmlReader.h"
#include "processor/XmlWriter.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quelm
{
namespace
{
    // The framework's PropertiesFile XML.
    constexpr const char* rootTag = "PROPERTIES";
    constexpr const char* valueTag = "VALUE";
    constexpr const char* nameAttribute = "name";
    constexpr const char* valueAttribute = "val";
    constexpr const char* stateKey = "filterState";
    constexpr const char* audioSetupKey = "audioSetup";

    constexpr std::string_view header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

    XmlReader::Limits fileLimits()
    {
        XmlReader::Limits limits;
        limits.honourDeclaredEncoding = true;
        return limits;
    }

    // A value held as XML sits two levels down in the file, so it may nest two levels less.
    XmlReader::Limits valueLimits()
    {
        XmlReader::Limits limits;
        limits.maxDepth -= 2;
        return limits;
    }

    juce::String fromUtf8 (std::string_view text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }

    /** The tree of a value that the framework's writer writes as an element: one that is XML past
        any white space. */
    std::optional<XmlReader::Element> valueTree (std::string_view value, juce::String* whyNot = nullptr)
    {
        const auto start = value.find_first_not_of (XmlReader::whiteSpace);
        if (start == std::string_view::npos || value[start] != '<')
            return std::nullopt;
        return XmlReader::read (value.substr (start), valueLimits(), whyNot);
    }

    /** True when a leaf's text holds a carriage return. The framework's writer writes it as it is
        in an element's text, and a reader takes it as a line feed, so it cannot come back the same
        from a save. Everything else in a tree does: attribute values are written with every
        character outside a few as a reference, and the lines and indents a save puts between
        elements are white space a reader drops. */
    bool holdsCarriageReturn (const XmlReader::Element& e)
    {
        if (e.text.find ('\r') != std::string::npos)
            return true;
        for (const auto& child : e.children)
            if (holdsCarriageReturn (child))
                return true;
        return false;
    }

    //==============================================================================
    /** A value as the framework's PropertiesFile reads it from its VALUE element, and as the
        program keeps it; nothing (and why) when the program cannot keep it as it is: what is taken
        must come back the same from a save, or the next save would change it. */
    std::optional<std::string> keptValue (const XmlReader::Element& e, bool readAsXml, juce::String& whyNot)
    {
        std::optional<XmlReader::Element> parsed;
        const XmlReader::Element* tree = nullptr;

        if (! e.children.empty())
        {
            tree = &e.children.front();
        }
        else if (! e.text.empty())
        {
            // The framework takes its text child as its writer writes it.
            std::string escaped;
            XmlWriter::appendEscaped (escaped, e.text, false);
            return escaped;
        }
        else
        {
            const auto* val = e.findAttribute (valueAttribute);
            const std::string_view text = val != nullptr ? std::string_view (*val) : std::string_view();

            juce::String why;
            parsed = valueTree (text, &why);
            if (! parsed)
            {
                // Text, as the format has it. The framework's reader gets the audio set-up, and
                // where it starts reading differs by locale: markup anywhere in it must be XML.
                if (readAsXml && text.find ('<') != std::string_view::npos)
                {
                    whyNot = "an audio set-up that holds markup but is not XML" + (why.isNotEmpty() ? ": " + why : juce::String());
                    return std::nullopt;
                }
                return std::string (text);
            }
            tree = &*parsed;
        }

        if (holdsCarriageReturn (*tree))
        {
            whyNot = "a carriage return in an element's text, which a save would write back as a line feed";
            return std::nullopt;
        }
        if (readAsXml && tree->countItems (SettingsText::maxAudioSetupItems) > SettingsText::maxAudioSetupItems)
        {
            whyNot = "an audio set-up of more than " + juce::String (SettingsText::maxAudioSetupItems) + " elements and attributes";
            return std::nullopt;
        }

        // Kept as the framework's writer writes the tree, so the framework's reader only ever
        // sees its own writer's text.
        std::string oneLine;
        XmlWriter::writeOneLine (oneLine, *tree);
        return oneLine;
    }

    /** True for a text of white space alone, or of a well-formed declaration alone. */
    bool holdsNothing (std::string_view text)
    {
        constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";
        const auto body = text.substr (text.substr (0, 3) == byteOrderMark ? 3 : 0);
        const auto first = body.find_first_not_of (XmlReader::whiteSpace);
        if (first == std::string_view::npos)
            return true;
        if (body.substr (first, 5) != "<?xml")
            return false;

        const auto end = body.find ("?>", first);
        if (end == std::string_view::npos || body.find_first_not_of (XmlReader::whiteSpace, end + 2) != std::string_view::npos)
            return false;

        // The reader judges the declaration (where it stands, its encoding) with a root after it.
        const auto declaration = text.substr (0, (size_t) (body.data() - text.data()) + end + 2);
        return XmlReader::read (std::string (declaration) + "<" + rootTag + "/>", fileLimits()).has_value();
    }

    /** The values of a settings text, read as the framework's PropertiesFile reads its XML, with
        each value as the program keeps it. */
    std::optional<juce::StringPairArray> readValues (std::string_view text, juce::String* whyNot)
    {
        const auto refuse = [whyNot] (const juce::String& why) -> std::optional<juce::StringPairArray>
        {
            if (whyNot != nullptr)
                *whyNot = why;
            return std::nullopt;
        };

        if (text.size() > SettingsText::maxBytes)
            return refuse ("larger than " + juce::String ((int) (SettingsText::maxBytes >> 20)) + " MiB");
        if (holdsNothing (text))
            return juce::StringPairArray (false);

        juce::String why;
        const auto root = XmlReader::read (text, fileLimits(), &why);
        if (! root)
            return refuse ("its XML is refused: " + why);
        if (root->tag != rootTag)
            return refuse ("not a settings file: its root element is " + fromUtf8 (root->tag));

        // A repeated name keeps its first place and takes its last value, as the framework's
        // property set does; found through a map, as the set would search its keys each time.
        std::vector<std::pair<std::string_view, std::string>> kept;
        std::unordered_map<std::string_view, size_t> placeOf;
        int count = 0;
        for (const auto& e : root->children)
        {
            if (e.tag != valueTag)
                continue;
            if (++count > SettingsText::maxValues)
                return refuse ("more than " + juce::String (SettingsText::maxValues) + " settings");

            const auto* name = e.findAttribute (nameAttribute);
            if (name == nullptr || name->empty())
                continue;

            auto value = keptValue (e, *name == audioSetupKey, why);
            if (! value)
                return refuse (why + " (setting " + fromUtf8 (*name) + ")");

            if (const auto [place, added] = placeOf.emplace (*name, kept.size()); ! added)
                kept[place->second].second = std::move (*value);
            else
                kept.emplace_back (*name, std::move (*value));
        }

        // The names are unique here, so each pair is appended as the set would append it, without
        // the set's search through every key before it (quadratic in the number of settings).
        juce::StringPairArray values (false);
        auto& keys = const_cast<juce::StringArray&> (values.getAllKeys());
        auto& texts = const_cast<juce::StringArray&> (values.getAllValues());
        keys.ensureStorageAllocated ((int) kept.size());
        texts.ensureStorageAllocated ((int) kept.size());
        for (const auto& [name, value] : kept)
        {
            keys.add (fromUtf8 (name));
            texts.add (fromUtf8 (value));
        }
        return values;
    }

    bool sameValues (const juce::StringPairArray& a, const juce::StringPairArray& b)
    {
        return a.getAllKeys() == b.getAllKeys() && a.getAllValues() == b.getAllValues();
    }

    /** True when the text reads back as these values. */
    bool readsBack (const std::string& text, const juce::StringPairArray& values, juce::String& whyNot)
    {
        const auto again = readValues (text, &whyNot);
        if (! again)
            return false;
        if (sameValues (*again, values))
            return true;
        whyNot = "a value cannot be written so that it reads back the same";
        return false;
    }

    juce::StringPairArray ownSettingsOf (const juce::StringPairArray& values)
    {
        juce::StringPairArray own (false);
        for (int i = 0; i < values.size(); ++i)
            if (SettingsText::isOwnSetting (values.getAllKeys()[i]))
                own.set (values.getAllKeys()[i], values.getAllValues()[i]);
        return own;
    }

    /** The length of the largest state's memory-block text, as the framework's holder writes it:
        the byte count, a dot, and six bits a character. */
    int largestStateTextLength()
    {
        constexpr auto bytes = (int64_t) stateguard::maxStateBytes;
        return juce::String (bytes).length() + 1 + (int) ((bytes * 8 + 5) / 6);
    }

    /** True when the program's processor takes the saved state (the framework's standalone holder
        decodes the text and hands the bytes to the processor): asked of a processor of its own,
        before the program's processor is made. */
    bool processorTakesState (const juce::String& text)
    {
        if (text.isEmpty())
            return true; // no state: the program starts on the default one

        // The framework's decoder sizes its buffer from the byte count alone: check it first.
        if (! stateguard::isSafeMemoryBlockText (text))
            return false;

        juce::MemoryBlock bytes;
        if (! bytes.fromBase64Encoding (text))
            return false;
        if (bytes.getSize() == 0)
            return true; // nothing the holder would load

        QuelmProcessor probe;
        return probe.loadState (bytes.getData(), (int) bytes.getSize());
    }
} // namespace

//==============================================================================
bool SettingsText::isOwnSetting (const juce::String& key)
{
    for (const auto* own : { stateKey, audioSetupKey, "shouldMuteInput", "windowX", "windowY", "lastStateFile" })
        if (key == own)
            return true;
    return false;
}

std::optional<juce::StringPairArray> SettingsText::read (std::string_view text, juce::String* whyNot)
{
    const auto refuse = [whyNot] (const juce::String& why) -> std::optional<juce::StringPairArray>
    {
        if (whyNot != nullptr)
            *whyNot = why;
        return std::nullopt;
    };

    auto values = readValues (text, whyNot);
    if (! values)
        return std::nullopt;

    if (! processorTakesState (values->getValue (stateKey, {})))
        return refuse ("its saved state cannot be loaded");

    // A save leaves out settings the program does not know where they make it too large: its own
    // must fit by themselves, as they are and with the largest state the program may save.
    // (A state's text is written as it is: an empty one and its length make the largest's size.)
    auto own = ownSettingsOf (*values);
    const auto ownBytes = write (own).size();
    own.set (stateKey, {});
    if (std::max (ownBytes, write (own).size() + (size_t) largestStateTextLength()) > maxBytes)
        return refuse ("the program's own settings in it would save larger than " + juce::String ((int) (maxBytes >> 20)) + " MiB");

    return values;
}

std::string SettingsText::write (const juce::StringPairArray& values)
{
    // As the framework's PropertiesFile: a VALUE per setting, holding its value as an element
    // where the value reads as XML and as its val attribute otherwise.
    XmlReader::Element root;
    root.tag = rootTag;
    root.children.resize ((size_t) values.size());
    for (int i = 0; i < values.size(); ++i)
    {
        auto& entry = root.children[(size_t) i];
        const auto value = values.getAllValues()[i].toStdString();
        entry.tag = valueTag;
        entry.attributes.emplace_back (nameAttribute, values.getAllKeys()[i].toStdString());
        if (auto tree = valueTree (value))
            entry.children.push_back (std::move (*tree));
        else
            entry.attributes.emplace_back (valueAttribute, value);
    }

    std::string out (header);
    XmlWriter::Indented writer (out, 0);
    root.replay (writer);
    out.append (XmlWriter::Indented::newLine);
    return out;
}

std::optional<SettingsText::ForSaving> SettingsText::forSaving (const juce::StringPairArray& values, juce::String* whyNot)
{
    juce::String why;
    if (auto text = write (values); readsBack (text, values, why))
        return ForSaving { std::move (text), 0 };

    if (const auto own = ownSettingsOf (values); own.size() < values.size())
    {
        juce::String whyOwn;
        if (auto text = write (own); readsBack (text, own, whyOwn))
            return ForSaving { std::move (text), values.size() - own.size() };
        why = whyOwn;
    }

    if (whyNot != nullptr)
        *whyNot = why;
    return std::nullopt;
}
} // namespace quelm
