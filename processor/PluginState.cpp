// The saved state: the parameter tree, the noise seed and the measured part, in the framework's
// binary XML container, and the rules by which a loaded state becomes the tree.

#include "PluginProcessor.h"
#include "CarriedContent.h"
#include "NumberText.h"
#include "StateGuard.h"
#include "StateTree.h"
#include "XmlReader.h"
#include "XmlWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

namespace
{
    using quelm::statetree::Element;
    using quelm::statetree::treeName;

    constexpr std::string_view noiseSeedName = "noiseSeed", partLevelName = "partLevelDb", partSecondsName = "partSeconds",
                               partMatchName = "partMatchDb";

    const juce::Identifier squeezeId { "squeeze" };
    const juce::Identifier noiseSeedKey { noiseSeedName.data() };

    // The framework's binary XML container starts with this, little-endian.
    constexpr uint32_t stateMagic = 0x21324356;

    // The longest number the framework writes ("-1.2345678901234567e-308"): a squeeze text longer
    // than that is saved as the value taken, so the text a state brings never grows a save.
    constexpr size_t maxKeptNumberBytes = 24;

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

    //==============================================================================
    using Attributes = std::vector<quelm::XmlReader::Attribute>;

    // A child with this id is dropped on loading, whatever it holds.
    bool isDroppedChild (const Attributes& attributes)
    {
        const auto id = std::find_if (attributes.begin(), attributes.end(), [] (const auto& a) { return a.name == "id"; });
        return id != attributes.end() && id->value == "sc";
    }

    // The child the tree takes as the parameter's: the id it reads (the first attribute of that
    // tree name) is the plain text "squeeze".
    bool isParameterChild (const Attributes& attributes)
    {
        const auto id = std::find_if (attributes.begin(), attributes.end(), [] (const auto& a) { return treeName (a.name) == "id"; });
        return id != attributes.end() && id->name == "id" && id->value == "squeeze";
    }

    /** A state's root as its rules read it: all its attributes, the last copy of the parameter's
        child (the tree takes each in turn, so the last sets the value) and the other children
        but those with the id "sc", in document order. */
    struct ReadState
    {
        Element root;
        std::optional<size_t> parameterIndex;
        bool surelyPastItems = false; // the unknown content is past its bound: not all of it is built
    };

    /** Builds a state's root from the reader's events, but no more than a save can carry: content
        past what any load keeps is still read, so the reader checks it, and is counted by a
        builder that then builds nothing more of it. */
    class StateReading final : public quelm::XmlReader::Events
    {
    public:
        void start (std::string_view tag, const Attributes& attributes) override
        {
            ++depth;
            if (depth == 1)
            {
                root = Element::fromStart (tag, attributes);
                return;
            }

            if (depth == 2)
            {
                child = isDroppedChild (attributes) ? Child::dropped : isParameterChild (attributes) ? Child::parameter : Child::other;
                if (child == Child::parameter)
                {
                    // An earlier copy and all it held are dropped; only this one is counted.
                    parameter = Element::fromStart (tag, attributes);
                    parameterChildren.emplace (quelm::carried::mostItemsCarried);
                    parameterPosition = others.built.size();
                    return;
                }
            }

            if (auto* builder = builderOfChild())
                builder->start (tag, attributes);
        }

        void end (std::string_view leafText) override
        {
            // The root's own text is never kept: the tree gives it children, beside which the
            // framework's writer cannot write text.
            if (depth == 2 && child == Child::parameter)
                parameter->text = leafText;
            else if (auto* builder = depth > 1 ? builderOfChild() : nullptr)
                builder->end (leafText);
            --depth;
        }

        ReadState finish() &&
        {
            ReadState state;
            state.root = std::move (root);
            const bool parameterWhole = ! parameterChildren.has_value() || parameterChildren->isComplete();
            state.surelyPastItems = ! others.isComplete() || ! parameterWhole;

            // Past the bound the other children are never carried, and are only partly built.
            if (! state.surelyPastItems)
                state.root.children = std::move (others.built);

            if (parameter.has_value())
            {
                if (parameterWhole)
                    parameter->children = std::move (parameterChildren->built);
                const auto at = state.surelyPastItems ? 0 : parameterPosition;
                state.root.children.insert (state.root.children.begin() + (std::ptrdiff_t) at, std::move (*parameter));
                state.parameterIndex = at;
            }
            return state;
        }

    private:
        enum class Child { dropped, parameter, other };

        quelm::XmlReader::Events* builderOfChild()
        {
            switch (child)
            {
                case Child::parameter: return &*parameterChildren;
                case Child::other: return &others;
                case Child::dropped: break;
            }
            return nullptr;
        }

        int depth = 0;
        Child child = Child::other; // the root's child being read
        Element root;
        quelm::XmlReader::TreeBuilder others { quelm::carried::mostItemsCarried };
        std::optional<Element> parameter;
        std::optional<quelm::XmlReader::TreeBuilder> parameterChildren;
        size_t parameterPosition = 0; // among the other children
    };

    // The container as the framework reads it: magic, text length, then the text, within the
    // bytes given and up to the first zero byte.
    std::optional<ReadState> readStateContainer (const void* data, int sizeInBytes)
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
        StateReading reading;
        if (! quelm::XmlReader::read (text, limits, reading))
            return {};
        return std::move (reading).finish();
    }

    //==============================================================================
    struct PartValues
    {
        float levelDb;
        double seconds;
        float matchDb;
    };

    // The measured part a root holds: none unless its seconds read as above 0. Each value is the
    // number its text starts with.
    std::optional<PartValues> partValuesOf (const Element& root)
    {
        const auto number = [&root] (std::string_view name, double fallback)
        {
            const auto* text = root.findAttribute (name);
            return text != nullptr ? quelm::NumberText::read (*text).value : fallback;
        };

        const double seconds = number (partSecondsName, 0.0);
        if (! (seconds > 0.0))
            return std::nullopt;
        return PartValues { static_cast<float> (number (partLevelName, -18.0)), seconds, static_cast<float> (number (partMatchName, 0.0)) };
    }

    // The part values never become tree properties, in either form.
    void removePartValues (Element& root)
    {
        auto& attributes = root.attributes;
        attributes.erase (std::remove_if (attributes.begin(), attributes.end(), [] (const auto& a)
        {
            const auto name = treeName (a.first);
            return name == partLevelName || name == partSecondsName || name == partMatchName;
        }), attributes.end());
    }

    // The parameter child's attributes as the tree reads them: the first of each tree name, and a
    // value stored as a memory block, which is not one number, as an empty text.
    void tidyParameter (Element& parameter)
    {
        quelm::statetree::keepFirstOfEachTreeName (parameter);

        auto& attributes = parameter.attributes;
        const auto isBinaryValue = [] (const auto& a) { return a.first != "value" && treeName (a.first) == "value"; };
        if (std::find_if (attributes.begin(), attributes.end(), isBinaryValue) != attributes.end())
        {
            attributes.erase (std::remove_if (attributes.begin(), attributes.end(), isBinaryValue), attributes.end());
            attributes.emplace_back ("value", std::string());
        }
    }

    // The squeeze text becomes the value the parameter takes from it, so that the next save holds
    // that value even when the parameter does not move: the default for text that is not one
    // number (NaN included), the clamped and snapped value for any other. A text that reads as
    // that value is kept as it came while it is short.
    void settleSqueezeText (Element& parameter, const juce::RangedAudioParameter& squeeze)
    {
        auto& attributes = parameter.attributes;
        const auto value = std::find_if (attributes.begin(), attributes.end(), [] (const auto& a) { return a.first == "value"; });
        if (value == attributes.end())
            return;

        const auto normalised = quelm::NumberText::normalisedValue (value->second, squeeze.getNormalisableRange());
        const float taken = squeeze.convertFrom0to1 (normalised.value_or (squeeze.getDefaultValue()));

        const auto text = quelm::NumberText::read (value->second);
        const bool keepText = normalised.has_value() && ! text.hugeExponent && value->second.size() <= maxKeptNumberBytes
                           && text.value == static_cast<double> (taken);
        if (! keepText)
            value->second = juce::var (static_cast<double> (taken)).toString().toStdString();
    }

    //==============================================================================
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
}

//==============================================================================
void QuelmProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (! state.isValid())
        return;

    auto root = quelm::statetree::elementOf (state);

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
    // What is kept is decided on plain elements, built only as far as a save can carry them; the
    // framework's objects are built only for what is kept, which is bounded.
    auto state = readStateContainer (data, sizeInBytes);
    if (! state.has_value() || ! equalsIgnoringAsciiCase (state->root.tag, parameters.state.getType().toString().toRawUTF8()))
        return false;

    auto& root = state->root;
    if (const auto part = partValuesOf (root))
    {
        pendingLevelDb.store (part->levelDb, std::memory_order_relaxed);
        pendingSeconds.store (part->seconds, std::memory_order_relaxed);
        pendingMatchDb.store (part->matchDb, std::memory_order_relaxed);
        restorePending.store (true, std::memory_order_release);
    }
    removePartValues (root);

    if (state->parameterIndex.has_value())
        tidyParameter (root.children[*state->parameterIndex]);

    const auto parameterIndex = quelm::carried::keepCarried (root, state->parameterIndex, state->surelyPastItems);
    if (parameterIndex.has_value())
        settleSqueezeText (root.children[*parameterIndex], *parameters.getParameter (squeezeId));

    parameters.replaceState (quelm::statetree::treeOf (root));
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
