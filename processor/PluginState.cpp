// The saved state: the parameter tree, the noise seed and the measured part, in the framework's
// binary XML container, and the rules by which a loaded state becomes the tree.

#include "PluginProcessor.h"
#include "NumberText.h"
#include "StateGuard.h"
#include "XmlReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

namespace
{
    const juce::Identifier squeezeId { "squeeze" };
    const juce::Identifier noiseSeedKey { "noiseSeed" };
    const juce::Identifier partLevelKey { "partLevelDb" };
    const juce::Identifier partSecondsKey { "partSeconds" };
    const juce::Identifier partMatchKey { "partMatchDb" };

    // The framework's binary XML container starts with this, little-endian.
    constexpr uint32_t stateMagic = 0x21324356;

    // What the system does not know (other attributes, other children) is carried into later
    // saves only while it is at most this many attributes and elements and writes to at most
    // this many bytes. The count is what makes a save slow (the tree adds each attribute and
    // child by a search); the size keeps the saved text well under the largest state taken, so
    // it loads again. A few long values from a later version are kept whole.
    constexpr int maxItemsWithUnknownContent = 4096;
    constexpr int maxUnknownContentBytes = 128 * 1024;

    // Decimal digits read modulo 2^64, so every unsigned 64-bit seed reads back unchanged.
    uint64_t parseUnsigned64 (const juce::String& text)
    {
        auto t = text.getCharPointer();
        t.incrementToEndOfWhitespace();

        const bool negative = *t == '-';
        if (negative || *t == '+')
            ++t;

        uint64_t value = 0;
        while (t.isDigit())
            value = value * 10u + static_cast<uint64_t> (t.getAndAdvance() - '0');

        return negative ? 0u - value : value;
    }

    // The attributes and elements of a tree, counted up to a little past `limit`.
    int countItems (const juce::XmlElement& element, int limit)
    {
        int count = 1 + element.getNumAttributes();
        for (auto* child = element.getFirstChildElement(); child != nullptr && count <= limit; child = child->getNextElement())
            count += countItems (*child, limit - count);
        return count;
    }

    // Keeps the children for which keep() is true, in order. The framework removes a child by
    // searching from the first, so this takes them off the front instead: linear in the count.
    template <typename Keep>
    void filterChildren (juce::XmlElement& element, Keep&& keep)
    {
        juce::XmlElement reversed ("reversed");
        while (auto* child = element.getFirstChildElement())
        {
            element.removeChildElement (child, false);
            if (keep (*child))
                reversed.prependChildElement (child);
            else
                delete child;
        }
        while (auto* child = reversed.getFirstChildElement())
        {
            reversed.removeChildElement (child, false);
            element.prependChildElement (child);
        }
    }

    bool isParameterChild (const juce::XmlElement& child)
    {
        return child.getStringAttribute ("id") == squeezeId.toString();
    }

    // Unknown content is measured without what the system itself writes (the seed, the
    // parameter child's id and value; the part values are gone by then), so that a save, which
    // adds or rewrites only those, measures as the state it came from and loads again the same.
    int countUnknownItems (const juce::XmlElement& root, int limit)
    {
        int count = 1 + root.getNumAttributes() - (root.hasAttribute (noiseSeedKey) ? 1 : 0);
        for (auto* child = root.getFirstChildElement(); child != nullptr && count <= limit; child = child->getNextElement())
        {
            int items = countItems (*child, limit - count);
            if (isParameterChild (*child))
            {
                items -= child->hasAttribute ("value") ? 2 : 1;
                items = items == 1 ? 0 : items; // the bare element: every save writes it
            }
            count += items;
        }
        return count;
    }

    int unknownContentBytes (const juce::XmlElement& root)
    {
        juce::XmlElement unknown (root);
        unknown.removeAttribute (noiseSeedKey);
        filterChildren (unknown, [] (juce::XmlElement& child)
        {
            if (! isParameterChild (child))
                return true;
            child.removeAttribute ("id");
            child.removeAttribute ("value");
            return child.getNumAttributes() > 0 || child.getFirstChildElement() != nullptr;
        });

        juce::MemoryOutputStream out;
        unknown.writeTo (out, juce::XmlElement::TextFormat().singleLine().withoutHeader());
        return (int) std::min (out.getDataSize(), (size_t) std::numeric_limits<int>::max());
    }

    // Keeps the first attribute of each name (the one the tree reads) and, given a list, only
    // the names on it. One pass over the attributes, as the tree takes them; the element is
    // rebuilt only when something goes, and then holds at most maxItemsWithUnknownContent
    // attributes (the framework adds each attribute by a search).
    void tidyAttributes (juce::XmlElement& element, std::initializer_list<juce::Identifier> onlyThese = {})
    {
        juce::NamedValueSet attributes;
        attributes.setFromXmlAttributes (element);

        std::unordered_set<const void*> seen;
        std::vector<int> kept;
        kept.reserve ((size_t) attributes.size());
        for (int i = 0; i < attributes.size(); ++i)
        {
            const auto name = attributes.getName (i);
            const bool wanted = onlyThese.size() == 0 || std::find (onlyThese.begin(), onlyThese.end(), name) != onlyThese.end();
            if (wanted && seen.insert (name.getCharPointer().getAddress()).second)
                kept.push_back (i);
        }

        if ((int) kept.size() == attributes.size())
            return;

        element.removeAllAttributes();
        for (const int i : kept)
        {
            const auto& value = attributes.getValueAt (i);
            if (const auto* block = value.getBinaryData())
                element.setAttribute ("base64:" + attributes.getName (i).toString(), block->toBase64Encoding());
            else
                element.setAttribute (attributes.getName (i), value.toString());
        }
    }

    // A loaded state is tidied before it becomes the tree, so that it saves as it behaves:
    // - "a" and "base64:a" are one name to the tree, which would read the first but save both;
    // - the state has no text, and the framework's one-line writer crashes on text followed by
    //   nested elements.
    void tidyLoadedXml (juce::XmlElement& element)
    {
        filterChildren (element, [] (const juce::XmlElement& child) { return ! child.isTextElement(); });
        tidyAttributes (element);

        for (auto* child : element.getChildIterator())
            tidyLoadedXml (*child);
    }

    // What goes on from a large state: the seed, and the parameter's own child
    // (the last with its id, the one the tree reads) with its id and value.
    void keepOnlyKnown (juce::XmlElement& root)
    {
        const juce::XmlElement* parameterChild = nullptr;
        for (auto* child : root.getChildIterator())
            if (isParameterChild (*child))
                parameterChild = child;

        filterChildren (root, [parameterChild] (const juce::XmlElement& child) { return &child == parameterChild; });
        tidyAttributes (root, { noiseSeedKey });

        if (auto* child = root.getFirstChildElement())
        {
            filterChildren (*child, [] (const juce::XmlElement&) { return false; });
            tidyAttributes (*child, { "id", "value" });
        }
    }
}

//==============================================================================
void QuelmProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto xml = parameters.copyState().createXml();
    if (xml == nullptr)
        return;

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
    if (seconds > 0.0 && std::isfinite (level) && std::isfinite (match))
    {
        xml->setAttribute (partLevelKey, static_cast<double> (level));
        xml->setAttribute (partSecondsKey, seconds);
        xml->setAttribute (partMatchKey, static_cast<double> (match));
    }

    writeStateContainer (*xml, destData);
}

void QuelmProcessor::writeStateContainer (const juce::XmlElement& xml, juce::MemoryBlock& destData)
{
    // The framework's binary XML container, but without the XML declaration that its
    // copyXmlToBinary writes in this version: the state is one line of XML.
    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    out.writeInt ((int) stateMagic);
    out.writeInt (0);
    xml.writeTo (out, juce::XmlElement::TextFormat().singleLine().withoutHeader());
    out.writeByte (0);
    out.flush();
    const auto length = juce::ByteOrder::swapIfBigEndian (static_cast<uint32_t> (destData.getSize() - 9));
    destData.copyFrom (&length, 4, 4);
}

void QuelmProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    loadState (data, sizeInBytes);
}

bool QuelmProcessor::loadState (const void* data, int sizeInBytes)
{
    auto xml = readStateContainer (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
        return false;

    const auto number = [&xml] (const juce::Identifier& key, double fallback)
    {
        return xml->hasAttribute (key) ? quelm::NumberText::read (xml->getStringAttribute (key)).value : fallback;
    };

    if (const double seconds = number (partSecondsKey, 0.0); seconds > 0.0)
    {
        pendingLevelDb.store (static_cast<float> (number (partLevelKey, -18.0)), std::memory_order_relaxed);
        pendingSeconds.store (seconds, std::memory_order_relaxed);
        pendingMatchDb.store (static_cast<float> (number (partMatchKey, 0.0)), std::memory_order_relaxed);
        restorePending.store (true, std::memory_order_release);
    }

    xml->removeAttribute (partLevelKey);
    xml->removeAttribute (partSecondsKey);
    xml->removeAttribute (partMatchKey);

    filterChildren (*xml, [] (const juce::XmlElement& child) { return child.getStringAttribute ("id") != "sc"; });

    const bool fewItems = countUnknownItems (*xml, maxItemsWithUnknownContent) <= maxItemsWithUnknownContent;
    if (fewItems)
        tidyLoadedXml (*xml);
    if (! fewItems || unknownContentBytes (*xml) > maxUnknownContentBytes)
        keepOnlyKnown (*xml);

    // The squeeze text becomes the value the parameter takes from it, so that the next save holds
    // that value even when the parameter does not move: the default for text that is not one
    // number (NaN included), the clamped and snapped value for any other.
    const auto& squeeze = *parameters.getParameter (squeezeId);
    for (auto* child : xml->getChildIterator())
    {
        if (! isParameterChild (*child))
            continue;

        // A value stored as a memory block is not one number either.
        if (child->hasAttribute ("base64:value") && ! child->hasAttribute ("value"))
        {
            child->removeAttribute ("base64:value");
            child->setAttribute ("value", juce::String());
        }

        if (! child->hasAttribute ("value"))
            continue;

        const auto text = quelm::NumberText::read (child->getStringAttribute ("value"));
        const double clamped = std::clamp (text.value, 0.0, 100.0);
        const float taken = text.whole && ! std::isnan (text.value)
                              ? squeeze.convertFrom0to1 (squeeze.convertTo0to1 (static_cast<float> (clamped)))
                              : squeeze.convertFrom0to1 (squeeze.getDefaultValue());

        if (! text.whole || text.hugeExponent || clamped != text.value || static_cast<float> (clamped) != taken)
            child->setAttribute ("value", static_cast<double> (taken));
    }

    parameters.replaceState (juce::ValueTree::fromXml (*xml));
    noiseSeed.exchange (readSeedFromState());
    return true;
}

int QuelmProcessor::getMaxStateBytes() const
{
    return quelm::stateguard::maxStateBytes;
}

std::unique_ptr<juce::XmlElement> QuelmProcessor::readStateContainer (const void* data, int sizeInBytes)
{
    using namespace quelm::stateguard;

    // The container as the framework reads it: magic, text length, then the text, within the
    // bytes given and up to the first zero byte.
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maxStateBytes)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic || length <= 0)
        return {};

    const auto available = static_cast<size_t> (std::min (length, sizeInBytes - 8));
    const std::string_view text (bytes + 8, strnlen (bytes + 8, available));

    const auto safe = [] (std::string_view name, std::string_view value)
    {
        return isSafeAttribute (juce::String::fromUTF8 (name.data(), (int) name.size()),
                                juce::String::fromUTF8 (value.data(), (int) value.size()));
    };
    return quelm::XmlReader::parse (text, { maxNestingLevels, maxAttributesPerElement, safe });
}

uint64_t QuelmProcessor::readSeedFromState()
{
    const juce::var stored = parameters.state.getProperty (noiseSeedKey);

    if (stored.isString() && stored.toString().isNotEmpty())
    {
        // Saved again as the number it was read as, not as the text it came in.
        const uint64_t seed = parseUnsigned64 (stored.toString());
        if (const juce::String text (seed); text != stored.toString())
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
