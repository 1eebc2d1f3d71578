// The saved state: the parameter tree, the noise seed and the measured part, in the framework's
// binary XML container, and the rules by which a loaded state becomes the tree.

#include "PluginProcessor.h"
#include "NumberText.h"
#include "StateGuard.h"
#include "XmlReader.h"
#include "XmlWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace
{
    using Element = quelm::XmlReader::Element;

    constexpr std::string_view noiseSeedName = "noiseSeed", partLevelName = "partLevelDb", partSecondsName = "partSeconds",
                               partMatchName = "partMatchDb";

    const juce::Identifier squeezeId { "squeeze" };
    const juce::Identifier noiseSeedKey { noiseSeedName.data() };

    // A leaf's text rides through the tree as a property of this name. No XML name holds '#', so
    // no loaded state can set it as an attribute; a save turns it back into the element's text.
    const juce::Identifier textKey { "#text" };

    // The framework's binary XML container starts with this, little-endian.
    constexpr uint32_t stateMagic = 0x21324356;

    // The longest number the framework writes ("-1.2345678901234567e-308"): a squeeze text longer
    // than that is saved as the value taken, so the text a state brings never grows a save.
    constexpr size_t maxKeptNumberBytes = 24;

    // The name the tree gives an attribute: "base64:x" is x to it, held as a memory block.
    std::string_view treeName (std::string_view name)
    {
        return name.substr (0, 7) == "base64:" ? name.substr (7) : name;
    }

    bool equalsIgnoringAsciiCase (std::string_view a, std::string_view b)
    {
        const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };
        return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), [&] (char x, char y) { return lower (x) == lower (y); });
    }

    // Decimal digits read modulo 2^64, so every unsigned 64-bit seed reads back unchanged.
    uint64_t parseUnsigned64 (std::string_view text)
    {
        size_t at = 0;
        while (at < text.size() && quelm::NumberText::isSpace ((unsigned char) text[at]))
            ++at;

        const bool negative = at < text.size() && text[at] == '-';
        if (at < text.size() && (text[at] == '-' || text[at] == '+'))
            ++at;

        uint64_t value = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
            value = value * 10u + static_cast<uint64_t> (text[at] - '0');

        return negative ? 0u - value : value;
    }

    // The attribute the tree reads by this name: the first whose tree name it is.
    const std::pair<std::string, std::string>* treeAttribute (const Element& element, std::string_view name)
    {
        for (const auto& attribute : element.attributes)
            if (treeName (attribute.first) == name)
                return &attribute;
        return nullptr;
    }

    // The child the tree takes as the parameter's: the id it reads is the plain text "squeeze".
    bool isParameterChild (const Element& child)
    {
        const auto* id = treeAttribute (child, "id");
        return id != nullptr && id->first == "id" && id->second == "squeeze";
    }

    // Keeps the first attribute of each tree name, the one the tree reads: "a" and "base64:a" are
    // one name to it, and it would save both.
    void keepFirstOfEachTreeName (Element& element)
    {
        // Judged before anything moves: the names seen are views into the attributes.
        std::unordered_set<std::string_view> seen;
        std::vector<bool> first;
        first.reserve (element.attributes.size());
        for (const auto& attribute : element.attributes)
            first.push_back (seen.insert (treeName (attribute.first)).second);

        size_t i = 0;
        auto& attributes = element.attributes;
        attributes.erase (std::remove_if (attributes.begin(), attributes.end(), [&] (const auto&) { return ! first[i++]; }),
                          attributes.end());
    }

    // What is kept of a newer version's content saves as it loads: the names the tree reads, and
    // text that reads back as written (the writer leaves a carriage return raw, which a reader
    // takes as a line feed).
    void tidyKept (Element& element)
    {
        keepFirstOfEachTreeName (element);
        std::replace (element.text.begin(), element.text.end(), '\r', '\n');
        for (auto& child : element.children)
            tidyKept (child);
    }

    // The parameter child as every save writes it: nothing but the id and the value.
    bool isBareParameter (const Element& child)
    {
        return child.tag == "PARAM" && child.children.empty() && child.text.empty()
            && child.attributes.size() == (treeAttribute (child, "value") != nullptr ? 2u : 1u);
    }

    // Unknown content is measured without what the system itself writes (the seed; the
    // parameter child's id and value, and the child itself when it holds nothing else; the part
    // values are gone by then), so that a save, which adds or rewrites only those, measures as
    // the state it came from and loads again the same.
    int ownItems (const Element& root, const Element* parameter)
    {
        int items = treeAttribute (root, noiseSeedName) != nullptr ? 1 : 0;
        if (parameter != nullptr)
            items += 1 + (treeAttribute (*parameter, "value") != nullptr ? 1 : 0) + (isBareParameter (*parameter) ? 1 : 0);
        return items;
    }

    // No more than the writer writes for the element: it writes every byte of the tags, names,
    // values and texts, escaped, and a character as a reference (&#233;) takes at least the
    // bytes it took in UTF-8. Counted until the count passes limit.
    size_t bytesAtLeastWritten (const Element& element, size_t limit)
    {
        size_t bytes = element.tag.size() + element.text.size();
        for (auto a = element.attributes.begin(); a != element.attributes.end() && bytes <= limit; ++a)
            bytes += a->first.size() + a->second.size();
        for (auto child = element.children.begin(); child != element.children.end() && bytes <= limit; ++child)
            bytes += bytesAtLeastWritten (*child, limit - bytes);
        return bytes;
    }

    // The bytes the unknown content writes as, or a count past limit when it is surely more
    // (that much is not written out).
    size_t unknownBytes (const Element& root, const Element* parameter, size_t limit)
    {
        const auto bytesOf = [] (const std::pair<std::string, std::string>* attribute)
        {
            return attribute != nullptr ? attribute->first.size() + attribute->second.size() : 0;
        };
        size_t ownBytes = bytesOf (treeAttribute (root, noiseSeedName));
        if (parameter != nullptr)
            ownBytes += bytesOf (treeAttribute (*parameter, "id")) + bytesOf (treeAttribute (*parameter, "value"))
                      + (isBareParameter (*parameter) ? parameter->tag.size() : 0);

        if (bytesAtLeastWritten (root, limit + ownBytes) > limit + ownBytes)
            return limit + 1;

        Element unknown;
        unknown.tag = root.tag;
        for (const auto& attribute : root.attributes)
            if (treeName (attribute.first) != noiseSeedName)
                unknown.attributes.push_back (attribute);

        for (const auto& child : root.children)
        {
            if (&child != parameter)
            {
                unknown.children.push_back (child);
                continue;
            }
            if (isBareParameter (child))
                continue;

            auto rest = child;
            rest.attributes.erase (std::remove_if (rest.attributes.begin(), rest.attributes.end(), [] (const auto& a)
                                                   { return treeName (a.first) == "id" || treeName (a.first) == "value"; }),
                                   rest.attributes.end());
            unknown.children.push_back (std::move (rest));
        }

        std::string written;
        quelm::XmlWriter::writeOneLine (written, unknown);
        return written.size();
    }

    // What goes on from a state whose unknown content is too large: the seed, and the parameter's
    // own child with its id and value.
    void keepOnlyKnown (Element& root, std::optional<size_t> parameterIndex)
    {
        std::vector<std::pair<std::string, std::string>> attributes;
        if (const auto* seed = treeAttribute (root, noiseSeedName))
            attributes.push_back (*seed);
        root.attributes = std::move (attributes);

        std::vector<Element> children;
        if (parameterIndex.has_value())
        {
            const auto& parameter = root.children[*parameterIndex];
            Element kept;
            kept.tag = "PARAM";
            for (const auto* name : { "id", "value" })
                if (const auto* attribute = treeAttribute (parameter, name))
                    kept.attributes.push_back (*attribute);
            children.push_back (std::move (kept));
        }
        root.children = std::move (children);
    }

    // A leaf's text into the property the tree carries it in.
    void textIntoProperty (Element& element)
    {
        if (! element.text.empty())
            element.attributes.emplace_back (textKey.toString().toStdString(), std::move (element.text));
        element.text.clear();
        for (auto& child : element.children)
            textIntoProperty (child);
    }

    // The tree as plain elements for the one-line writer, which writes them byte for byte as the
    // framework's writer would; the framework's own conversion adds each attribute by a search
    // through those before it. The text property becomes the element's text again, never on an
    // element with children (the framework's writer cannot write text followed by an element).
    Element elementOf (const juce::ValueTree& tree)
    {
        Element element;
        element.tag = tree.getType().toString().toStdString();
        element.attributes.reserve ((size_t) tree.getNumProperties());
        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);
            const auto& value = tree.getProperty (name);
            if (name == textKey)
                element.text = value.toString().toStdString();
            else if (const auto* block = value.getBinaryData())
                element.attributes.emplace_back ("base64:" + name.toString().toStdString(), block->toBase64Encoding().toStdString());
            else
                element.attributes.emplace_back (name.toString().toStdString(), value.toString().toStdString());
        }

        for (const auto& child : tree)
            element.children.push_back (elementOf (child));
        if (! element.children.empty())
            element.text.clear();
        return element;
    }

    // The value of an attribute, added at the end if the element has none of that name.
    void setAttribute (Element& element, std::string_view name, std::string value)
    {
        for (auto& attribute : element.attributes)
            if (attribute.first == name)
                return void (attribute.second = std::move (value));
        element.attributes.emplace_back (std::string (name), std::move (value));
    }

    // The framework's binary XML container around one line of XML text, but without the XML
    // declaration that its copyXmlToBinary writes in this version.
    void writeContainer (const std::string& text, juce::MemoryBlock& destData)
    {
        destData.setSize (text.size() + 9);
        auto* bytes = static_cast<char*> (destData.getData());
        const uint32_t header[2] = { juce::ByteOrder::swapIfBigEndian (stateMagic),
                                     juce::ByteOrder::swapIfBigEndian (static_cast<uint32_t> (text.size())) };
        std::memcpy (bytes, header, 8);
        std::memcpy (bytes + 8, text.data(), text.size());
        bytes[text.size() + 8] = 0;
    }

    // The tree the framework makes of the element's XML (ValueTree::fromXml), made straight from
    // the plain element: the framework's own element would add each attribute by a walk along
    // its list of the ones before it. Names are unique by now, so each property is a new one.
    juce::ValueTree treeOf (const Element& element)
    {
        const auto string = [] (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); };

        juce::ValueTree tree (string (element.tag));
        for (const auto& [name, value] : element.attributes)
        {
            juce::MemoryBlock block;
            if (treeName (name) != name && block.fromBase64Encoding (string (value)))
                tree.setProperty (string (name).substring (7), block, nullptr);
            else
                tree.setProperty (string (name), string (value), nullptr);
        }

        for (const auto& child : element.children)
            tree.appendChild (treeOf (child), nullptr);
        return tree;
    }

    // The container as the framework reads it: magic, text length, then the text, within the
    // bytes given and up to the first zero byte.
    std::optional<Element> readStateContainer (const void* data, int sizeInBytes)
    {
        using namespace quelm::stateguard;

        if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maxStateBytes)
            return {};

        const auto* bytes = static_cast<const char*> (data);
        const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
        if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic || length <= 0)
            return {};

        const auto available = static_cast<size_t> (std::min (length, sizeInBytes - 8));
        const std::string_view text (bytes + 8, strnlen (bytes + 8, available));

        quelm::XmlReader::Limits limits;
        limits.acceptAttribute = isSafeAttribute;
        return quelm::XmlReader::read (text, limits);
    }
}

//==============================================================================
void QuelmProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (! state.isValid())
        return;

    auto root = elementOf (state);

    // A state loaded but not yet taken by the audio thread is saved as the engine will take it:
    // a restore with a level that is not finite is dropped whole, a match that is not finite
    // alone, and the values are clamped to the engine's ranges.
    const float publishedLevel = publishedLevelDb.load (std::memory_order_relaxed);
    const double publishedPartSeconds = publishedSeconds.load (std::memory_order_relaxed);
    const float publishedMatch = publishedMatchDb.load (std::memory_order_relaxed);

    float level = publishedLevel;
    double seconds = publishedPartSeconds;
    float match = publishedMatch;

    if (restorePending.load())
    {
        if (const float pendingLevel = pendingLevelDb.load (std::memory_order_relaxed); std::isfinite (pendingLevel))
        {
            level = std::clamp (pendingLevel, quelm::constants::partLevelMinDb, quelm::constants::partLevelMaxDb);
            seconds = std::min (pendingSeconds.load (std::memory_order_relaxed), quelm::constants::partSecondsMax);
            if (const float pendingMatch = pendingMatchDb.load (std::memory_order_relaxed); std::isfinite (pendingMatch))
                match = std::clamp (pendingMatch, -quelm::constants::matchLimitDb, quelm::constants::matchLimitDb);
        }
    }

    // A part value that is not finite is never written: the part is left out as if not measured.
    // The others are written as the framework writes a double.
    if (seconds > 0.0 && std::isfinite (level) && std::isfinite (match))
    {
        const auto number = [] (double value) { return juce::var (value).toString().toStdString(); };
        setAttribute (root, partLevelName, number (static_cast<double> (level)));
        setAttribute (root, partSecondsName, number (seconds));
        setAttribute (root, partMatchName, number (static_cast<double> (match)));
    }

    std::string text;
    quelm::XmlWriter::writeOneLine (text, root);
    writeContainer (text, destData);
}

void QuelmProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    loadState (data, sizeInBytes);
}

bool QuelmProcessor::loadState (const void* data, int sizeInBytes)
{
    using namespace quelm::stateguard;

    // What is kept is decided on the plain tree the reader gives, which costs what the text's
    // size says; the framework's objects are built only for what is kept, which is bounded.
    auto root = readStateContainer (data, sizeInBytes);
    if (! root.has_value() || ! equalsIgnoringAsciiCase (root->tag, parameters.state.getType().toString().toRawUTF8()))
        return false;

    const auto number = [&root] (std::string_view name, double fallback)
    {
        const auto* text = root->findAttribute (name);
        return text != nullptr ? quelm::NumberText::read (*text).value : fallback;
    };

    if (const double seconds = number (partSecondsName, 0.0); seconds > 0.0)
    {
        pendingLevelDb.store (static_cast<float> (number (partLevelName, -18.0)), std::memory_order_relaxed);
        pendingSeconds.store (seconds, std::memory_order_relaxed);
        pendingMatchDb.store (static_cast<float> (number (partMatchName, 0.0)), std::memory_order_relaxed);
        restorePending.store (true, std::memory_order_release);
    }

    // The part values never become tree properties, in either form.
    auto& attributes = root->attributes;
    attributes.erase (std::remove_if (attributes.begin(), attributes.end(), [] (const auto& a)
    {
        const auto name = treeName (a.first);
        return name == partLevelName || name == partSecondsName || name == partMatchName;
    }), attributes.end());

    // The root always has children once the tree takes it, so its own text could not be saved.
    root->text.clear();

    // Children with the id "sc" go; of the parameter's children only the one the tree reads is
    // kept: it takes each in turn, so the last sets the value.
    auto& children = root->children;
    std::optional<size_t> parameterIndex;
    {
        size_t last = children.size();
        for (size_t i = 0; i < children.size(); ++i)
            if (isParameterChild (children[i]))
                last = i;

        size_t kept = 0;
        for (size_t i = 0; i < children.size(); ++i)
        {
            const auto* id = children[i].findAttribute ("id");
            if ((id != nullptr && *id == "sc") || (isParameterChild (children[i]) && i != last))
                continue;
            if (i == last)
                parameterIndex = kept;
            if (kept != i)
                children[kept] = std::move (children[i]);
            ++kept;
        }
        children.erase (children.begin() + (std::ptrdiff_t) kept, children.end());
    }

    if (parameterIndex.has_value())
    {
        auto& parameter = children[*parameterIndex];
        keepFirstOfEachTreeName (parameter);

        // A value stored as a memory block is not one number.
        auto& parameterAttributes = parameter.attributes;
        const auto isBinaryValue = [] (const auto& a) { return a.first == "base64:value"; };
        if (std::find_if (parameterAttributes.begin(), parameterAttributes.end(), isBinaryValue) != parameterAttributes.end())
        {
            parameterAttributes.erase (std::remove_if (parameterAttributes.begin(), parameterAttributes.end(), isBinaryValue), parameterAttributes.end());
            parameterAttributes.emplace_back ("value", std::string());
        }
    }

    const auto* parameter = parameterIndex.has_value() ? &children[*parameterIndex] : nullptr;
    const int itemLimit = maxUnknownItems + ownItems (*root, parameter);
    bool keepUnknown = root->countItems (itemLimit) <= itemLimit;
    if (keepUnknown)
    {
        tidyKept (*root);
        keepUnknown = unknownBytes (*root, parameter, (size_t) maxUnknownBytes) <= (size_t) maxUnknownBytes;
    }
    if (! keepUnknown)
        keepOnlyKnown (*root, parameterIndex);

    // The squeeze text becomes the value the parameter takes from it, so that the next save holds
    // that value even when the parameter does not move: the default for text that is not one
    // number (NaN included), the clamped and snapped value for any other. A text that reads as
    // that value is kept as it came while it is short.
    if (parameterIndex.has_value())
    {
        auto& parameterAttributes = root->children[keepUnknown ? *parameterIndex : 0].attributes;
        const auto value = std::find_if (parameterAttributes.begin(), parameterAttributes.end(), [] (const auto& a) { return a.first == "value"; });
        if (value != parameterAttributes.end())
        {
            const auto& squeeze = *parameters.getParameter (squeezeId);
            const auto normalised = quelm::NumberText::normalisedValue (value->second, squeeze.getNormalisableRange());
            const float taken = squeeze.convertFrom0to1 (normalised.value_or (squeeze.getDefaultValue()));

            const auto text = quelm::NumberText::read (value->second);
            const bool keepText = normalised.has_value() && ! text.hugeExponent && value->second.size() <= maxKeptNumberBytes
                               && text.value == static_cast<double> (taken);
            if (! keepText)
                value->second = juce::var (static_cast<double> (taken)).toString().toStdString();
        }
    }

    textIntoProperty (*root);
    parameters.replaceState (treeOf (*root));
    noiseSeed.exchange (readSeedFromState());
    return true;
}

int QuelmProcessor::getMaxStateBytes() const
{
    return quelm::stateguard::maxStateBytes;
}

uint64_t QuelmProcessor::readSeedFromState()
{
    const juce::var stored = parameters.state.getProperty (noiseSeedKey);

    if (stored.isString() && stored.toString().isNotEmpty())
    {
        // Saved again as the number it was read as, not as the text it came in.
        const auto storedText = stored.toString();
        const uint64_t seed = parseUnsigned64 (std::string_view (storedText.toRawUTF8(), storedText.getNumBytesAsUTF8()));
        if (const juce::String text (seed); text != storedText)
            parameters.state.setProperty (noiseSeedKey, text, nullptr);
        return seed;
    }

    auto& random = juce::Random::getSystemRandom();
    const auto hi = static_cast<uint32_t> (random.nextInt());
    const auto lo = static_cast<uint32_t> (random.nextInt());
    const uint64_t seed = (static_cast<uint64_t> (hi) << 32) | lo;

    parameters.state.setProperty (noiseSeedKey, juce::String (seed), nullptr);
    return seed;
}
