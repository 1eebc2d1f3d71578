#include "PluginProcessor.h"

#include "editor/PluginEditor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

namespace
{
    const juce::Identifier squeezeId { "squeeze" };
    const juce::Identifier noiseSeedKey { "noiseSeed" };
    const juce::Identifier partLevelKey { "partLevelDb" };
    const juce::Identifier partSecondsKey { "partSeconds" };
    const juce::Identifier partMatchKey { "partMatchDb" };

    // Raises a peak-hold maximum; a NaN never replaces anything.
    void raiseMaximum (std::atomic<float>& maximum, float value)
    {
        float seen = maximum.load();
        while (value > seen && ! maximum.compare_exchange_weak (seen, value)) {}
    }

    float peakOf (const juce::AudioBuffer<float>& bus)
    {
        float peak = 0.0f;
        for (int ch = 0; ch < bus.getNumChannels(); ++ch)
        {
            const float* samples = bus.getReadPointer (ch);
            for (int i = 0; i < bus.getNumSamples(); ++i)
                peak = std::max (peak, std::abs (samples[i]));
        }
        return peak;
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

    // Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF): the framework's
    // parser misreads such bytes and can run past the end of its text.
    bool isStrictUtf8 (std::string_view text)
    {
        for (size_t i = 0; i < text.size();)
        {
            const auto lead = static_cast<uint8_t> (text[i]);
            const int extra = lead < 0x80 ? 0 : lead >= 0xc2 && lead <= 0xdf ? 1
                            : lead >= 0xe0 && lead <= 0xef ? 2 : lead >= 0xf0 && lead <= 0xf4 ? 3 : -1;
            if (extra < 0 || i + static_cast<size_t> (extra) >= text.size() + (extra == 0 ? 1 : 0))
                return false;

            uint32_t code = extra == 0 ? lead : lead & (0x3fu >> extra);
            for (int k = 1; k <= extra; ++k)
            {
                const auto next = static_cast<uint8_t> (text[i + static_cast<size_t> (k)]);
                if ((next & 0xc0) != 0x80)
                    return false;
                code = (code << 6) | (next & 0x3fu);
            }

            const uint32_t smallest[] = { 0, 0x80, 0x800, 0x10000 };
            if (code < smallest[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return false;
            i += static_cast<size_t> (extra) + 1;
        }
        return true;
    }

    // A processing instruction ("<?") may only open the text, as the XML declaration: inside an
    // element, one followed by text sends the framework's parser round in an endless loop.
    bool instructionsOnlyInFront (std::string_view text)
    {
        auto at = text.find ("<?");
        if (at != std::string_view::npos && at == text.find_first_not_of (" \t\r\n"))
            at = text.find ("<?", at + 2);
        return at == std::string_view::npos;
    }

    // Every '&' must start a well-formed reference: the framework's parser runs past the end of
    // its text on a broken one.
    bool referencesAreWellFormed (std::string_view text)
    {
        const auto startsWith = [] (std::string_view t, std::string_view name)
        {
            return t.size() >= name.size()
                && std::equal (name.begin(), name.end(), t.begin(),
                               [] (char a, char b) { return a == std::tolower (static_cast<unsigned char> (b)); });
        };

        for (size_t i = text.find ('&'); i != std::string_view::npos; i = text.find ('&', i + 1))
        {
            const auto rest = text.substr (i + 1);
            if (startsWith (rest, "amp;") || startsWith (rest, "quot;") || startsWith (rest, "apos;")
                || startsWith (rest, "lt;") || startsWith (rest, "gt;"))
                continue;

            if (rest.empty() || rest[0] != '#')
                return false;

            const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
            size_t at = hex ? 2 : 1;
            int64_t code = 0;
            int digits = 0;

            for (; at < rest.size() && rest[at] != ';'; ++at, ++digits)
            {
                const char c = rest[at];
                const int value = std::isdigit (static_cast<unsigned char> (c)) ? c - '0'
                                : hex && std::isxdigit (static_cast<unsigned char> (c)) ? std::tolower (c) - 'a' + 10
                                : -1;
                if (value < 0 || digits >= 8)
                    return false;
                code = code * (hex ? 16 : 10) + value;
            }

            if (at >= rest.size() || digits == 0 || code < 1 || code > 0x10ffff)
                return false;
        }
        return true;
    }

    // A loaded state is tidied before it becomes the tree, so that it saves as it behaves:
    // - the parser keeps repeated attributes and the tree would read the first but save both;
    // - the state has no text, and the framework's one-line writer crashes on text followed by
    //   nested elements.
    void tidyLoadedXml (juce::XmlElement& element)
    {
        element.deleteAllTextElements();

        juce::StringPairArray firstOfEach (false);
        juce::StringArray order;
        for (int i = 0; i < element.getNumAttributes(); ++i)
        {
            if (order.addIfNotAlreadyThere (element.getAttributeName (i)))
                firstOfEach.set (element.getAttributeName (i), element.getAttributeValue (i));
        }

        if (order.size() < element.getNumAttributes())
        {
            element.removeAllAttributes();
            for (const auto& name : order)
                element.setAttribute (name, firstOfEach[name]);
        }

        for (auto* child : element.getChildIterator())
            tidyLoadedXml (*child);
    }
}

//==============================================================================
QuelmProcessor::QuelmProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "STATE", createParameterLayout())
{
    squeezeParameter = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter (squeezeId));
    noiseSeed.exchange (readSeedFromState());
}

QuelmProcessor::~QuelmProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout QuelmProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { squeezeId.toString(), 1 },
                                                             "Squeeze",
                                                             juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f),
                                                             40.0f));
    return layout;
}

//==============================================================================
const juce::String QuelmProcessor::getName() const { return "Quelm"; }
void QuelmProcessor::releaseResources() {}
double QuelmProcessor::getTailLengthSeconds() const { return 0.0; }
bool QuelmProcessor::acceptsMidi() const { return false; }
bool QuelmProcessor::producesMidi() const { return false; }
bool QuelmProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorEditor* QuelmProcessor::createEditor() { return new QuelmEditor (*this); }
bool QuelmProcessor::hasEditor() const { return true; }
int QuelmProcessor::getNumPrograms() { return 1; }
int QuelmProcessor::getCurrentProgram() { return 0; }
void QuelmProcessor::setCurrentProgram (int) {}
const juce::String QuelmProcessor::getProgramName (int) { return {}; }
void QuelmProcessor::changeProgramName (int, const juce::String&) {}

bool QuelmProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo())
        && layouts.getMainInputChannelSet() == output;
}

//==============================================================================
double QuelmProcessor::squeezeValue() const
{
    const float value = squeezeParameter->get();
    if (value < 0.0f)
        return 0.0;
    if (value > 100.0f)
        return 1.0;
    return static_cast<double> (value) / 100.0;
}

void QuelmProcessor::prepareToPlay (double sampleRate, int)
{
    appliedSeed = noiseSeed.load();
    const double squeeze = squeezeValue();

    engine.prepare (sampleRate, appliedSeed);
    engine.squeezeTarget = squeeze;
    engine.currentSqueeze = squeeze;

    takeRestore();
    publishPart(); // a save between here and the first block must not drop a restored part

    runningPosition = 0;
    haveHostPosition = false;
    setLatencySamples (0);
}

void QuelmProcessor::takeRestore()
{
    if (restorePending.exchange (false, std::memory_order_acq_rel))
        engine.applyRestore (pendingLevelDb.load (std::memory_order_relaxed),
                             pendingSeconds.load (std::memory_order_relaxed),
                             pendingMatchDb.load (std::memory_order_relaxed));
}

void QuelmProcessor::publishPart()
{
    publishedLevelDb.store (static_cast<float> (engine.partDb), std::memory_order_relaxed);
    publishedSeconds.store (engine.partSeconds, std::memory_order_relaxed);
    publishedMatchDb.store (static_cast<float> (engine.matchDb), std::memory_order_relaxed);
}

int64_t QuelmProcessor::positionForBlock (int numSamples)
{
    int64_t position = runningPosition;

    if (auto* host = getPlayHead())
    {
        if (const auto info = host->getPosition(); info.hasValue() && info->getIsPlaying())
        {
            if (const auto hostTime = info->getTimeInSamples(); hostTime.hasValue())
            {
                // A host that repeats its time gets our own count continued.
                if (! (haveHostPosition && *hostTime == lastHostPosition))
                {
                    lastHostPosition = *hostTime;
                    haveHostPosition = true;
                    position = *hostTime;
                }
            }
        }
    }

    blockPosition = position;
    runningPosition = static_cast<int64_t> (static_cast<uint64_t> (position) + static_cast<uint64_t> (numSamples));
    return position;
}

void QuelmProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    int numChannels = getMainBusNumInputChannels();
    const int firstChannel = numChannels > 0 ? getChannelIndexInProcessBlockBuffer (true, 0, 0) : 0;
    numChannels = std::clamp (numChannels, 0, buffer.getNumChannels() - firstChannel);

    // A view of the main bus inside the host's buffer; up to 31 channels need no heap.
    juce::AudioBuffer<float> bus (buffer.getArrayOfWritePointers() + firstChannel, numChannels, numSamples);

    if (const uint64_t seed = noiseSeed.load(); seed != appliedSeed)
    {
        appliedSeed = seed;
        engine.setNoiseSeed (seed);
    }

    engine.squeezeTarget = squeezeValue();
    takeRestore();

    const int64_t position = positionForBlock (numSamples);
    const float inputPeak = peakOf (bus);

    if (numChannels > 0)
        engine.process (bus.getArrayOfWritePointers(), numChannels, numSamples, position, nullptr);

    publishPart();

    raiseMaximum (meterReductionDb, engine.blockMaxReductionDb);
    raiseMaximum (meterInputPeak, inputPeak);
    raiseMaximum (meterOutputPeak, peakOf (bus));
    blocksProcessed.fetch_add (1);
}

//==============================================================================
void QuelmProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto xml = parameters.copyState().createXml();
    if (xml == nullptr)
        return;

    // A state loaded but not yet taken by the audio thread is saved as loaded.
    const bool pending = restorePending.load();
    const float level = (pending ? pendingLevelDb : publishedLevelDb).load (std::memory_order_relaxed);
    const double seconds = (pending ? pendingSeconds : publishedSeconds).load (std::memory_order_relaxed);
    const float match = (pending ? pendingMatchDb : publishedMatchDb).load (std::memory_order_relaxed);

    if (seconds > 0.0)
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
    auto xml = readStateContainer (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
        return;

    tidyLoadedXml (*xml);

    if (const double seconds = xml->getDoubleAttribute (partSecondsKey, 0.0); seconds > 0.0)
    {
        pendingLevelDb.store (static_cast<float> (xml->getDoubleAttribute (partLevelKey, -18.0)), std::memory_order_relaxed);
        pendingSeconds.store (seconds, std::memory_order_relaxed);
        pendingMatchDb.store (static_cast<float> (xml->getDoubleAttribute (partMatchKey, 0.0)), std::memory_order_relaxed);
        restorePending.store (true, std::memory_order_release);
    }

    xml->removeAttribute (partLevelKey);
    xml->removeAttribute (partSecondsKey);
    xml->removeAttribute (partMatchKey);

    while (auto* sidechain = xml->getChildByAttribute ("id", "sc"))
        xml->removeChildElement (sidechain, true);

    parameters.replaceState (juce::ValueTree::fromXml (*xml));
    noiseSeed.exchange (readSeedFromState());
}

std::unique_ptr<juce::XmlElement> QuelmProcessor::readStateContainer (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    // The framework's parser reads past the end of text that is not strict UTF-8 or that has a
    // broken character reference, and never returns from some processing instructions, so such a
    // blob is refused here like any other unreadable one.
    const auto* bytes = static_cast<const char*> (data);
    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (length > 0)
    {
        // The parser stops at the first zero byte, so that is where the text ends for it too.
        const int textLength = std::min (length, sizeInBytes - 8);
        const std::string_view text (bytes + 8, strnlen (bytes + 8, static_cast<size_t> (textLength)));

        if (! isStrictUtf8 (text) || ! referencesAreWellFormed (text) || ! instructionsOnlyInFront (text))
            return {};
    }

    return getXmlFromBinary (data, sizeInBytes);
}

uint64_t QuelmProcessor::readSeedFromState()
{
    const juce::var stored = parameters.state.getProperty (noiseSeedKey);

    if (stored.isString() && stored.toString().isNotEmpty())
        return parseUnsigned64 (stored.toString());

    auto& random = juce::Random::getSystemRandom();
    const auto hi = static_cast<uint32_t> (random.nextInt());
    const auto lo = static_cast<uint32_t> (random.nextInt());
    const uint64_t seed = (static_cast<uint64_t> (hi) << 32) | lo;

    parameters.state.setProperty (noiseSeedKey, juce::String (seed), nullptr);
    return seed;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuelmProcessor();
}
