// The saved state: the parameter tree, the noise seed and the measured part, in the framework's
// binary XML container, and the rules by which a loaded state becomes the tree.

#include "PluginProcessor.h"
#include "StateGuard.h"

#include <algorithm>
#include <cmath>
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

    // What the system does not know (other attributes, other children) is carried into later
    // saves only from a state of at most this many attributes and elements, and this size. The
    // count is what makes a save slow (the tree adds each attribute and child by a search); the
    // size keeps the saved text, up to six times longer once escaped, well under the largest
    // state taken, so it loads again. A few long values from a later version are kept whole.
    constexpr int maxItemsWithUnknownContent = 4096;
    constexpr int maxStateBytesWithUnknownContent = 128 * 1024;

    /** A number in state text, read as the framework reads it but without its reader's fault:
        it sums the exponent's digits in an int, which ten digits overflow. Such a number stands
        for an infinity or a zero, and is read as one here. */
    struct NumberText
    {
        double value;              // what the text stands for (its leading number, 0 if none)
        bool whole = false;        // the text, less surrounding space, is exactly one number
        bool hugeExponent = false; // the framework's reader must not see this text
    };

    NumberText readNumber (const juce::String& text)
    {
        auto t = text.getCharPointer().findEndOfWhitespace();
        bool negative = false;
        if (*t == '-' || *t == '+')
            negative = t.getAndAdvance() == '-';

        bool isNumber = false, nonZero = false, hugeExponent = false, negativeExponent = false;

        if (juce::CharacterFunctions::compareIgnoreCaseUpTo (t, juce::CharPointer_ASCII ("inf"), 3) == 0
            || juce::CharacterFunctions::compareIgnoreCaseUpTo (t, juce::CharPointer_ASCII ("nan"), 3) == 0)
        {
            isNumber = true;
            t += 3;
        }
        else
        {
            for (bool point = false; t.isDigit() || (*t == '.' && ! point); ++t)
            {
                point = point || *t == '.';
                isNumber = isNumber || t.isDigit();
                nonZero = nonZero || (t.isDigit() && *t != '0');
            }

            if (isNumber && (*t == 'e' || *t == 'E'))
            {
                auto e = t + 1;
                if (*e == '-' || *e == '+')
                    negativeExponent = e.getAndAdvance() == '-';

                int digits = 0, significant = 0;
                for (; e.isDigit(); ++e, ++digits)
                    if (significant > 0 || *e != '0')
                        ++significant;

                isNumber = digits > 0; // an "e" without digits ends no number
                hugeExponent = significant > 4;
                t = e;
            }
        }

        const bool whole = isNumber && *t.findEndOfWhitespace() == 0;
        if (! hugeExponent)
            return { text.getDoubleValue(), whole, false };

        const double magnitude = nonZero && ! negativeExponent ? std::numeric_limits<double>::infinity() : 0.0;
        return { negative ? -magnitude : magnitude, whole, true };
    }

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
    // - the parser keeps repeated attributes and the tree would read the first but save both;
    // - the state has no text, and the framework's one-line writer crashes on text followed by
    //   nested elements.
    void tidyLoadedXml (juce::XmlElement& element)
    {
        filterChildren (element, [] (const juce::XmlElement& child) { return ! child.isTextElement(); });
        tidyAttributes (element);

        for (auto* child : element.getChildIterator())
            tidyLoadedXml (*child);
    }

    // What goes on from a large state: the seed and part values, and the parameter's own child
    // (the last with its id, the one the tree reads) with its id and value.
    void keepOnlyKnown (juce::XmlElement& root)
    {
        const juce::XmlElement* parameterChild = nullptr;
        for (auto* child : root.getChildIterator())
            if (child->getStringAttribute ("id") == squeezeId.toString())
                parameterChild = child;

        filterChildren (root, [parameterChild] (const juce::XmlElement& child) { return &child == parameterChild; });
        tidyAttributes (root, { noiseSeedKey, partLevelKey, partSecondsKey, partMatchKey });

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

    // A state loaded but not yet taken by the audio thread is saved as loaded, as far as the
    // engine will take it: a restore with a level that is not finite is dropped whole, a match
    // that is not finite alone, and the seconds count up to 10.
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
            level = pendingLevel;
            seconds = std::min (pendingSeconds.load (std::memory_order_relaxed), 10.0);
            if (const float pendingMatch = pendingMatchDb.load (std::memory_order_relaxed); std::isfinite (pendingMatch))
                match = pendingMatch;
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
    out.writeInt (0x21324356);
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

    if (sizeInBytes <= maxStateBytesWithUnknownContent && countItems (*xml, maxItemsWithUnknownContent) <= maxItemsWithUnknownContent)
        tidyLoadedXml (*xml);
    else
        keepOnlyKnown (*xml);

    const auto number = [&xml] (const juce::Identifier& key, double fallback)
    {
        return xml->hasAttribute (key) ? readNumber (xml->getStringAttribute (key)).value : fallback;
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

    // The squeeze text becomes the value the parameter takes from it, so that the next save holds
    // that value even when the parameter does not move: the default for text that is not one
    // number (NaN included), the clamped and snapped value for any other.
    const auto& squeeze = *parameters.getParameter (squeezeId);
    for (auto* child : xml->getChildIterator())
    {
        if (child->getStringAttribute ("id") != squeezeId.toString() || ! child->hasAttribute ("value"))
            continue;

        const auto text = readNumber (child->getStringAttribute ("value"));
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
    if (! quelm::stateguard::isSafeState (data, sizeInBytes))
        return {};
    return getXmlFromBinary (data, sizeInBytes);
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
