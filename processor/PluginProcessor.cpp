#include "PluginProcessor.h"

#include "StateGuard.h"
#include "editor/PluginEditor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>
#include <unordered_set>
#include <vector>

namespace
{
    const juce::Identifier squeezeId { "squeeze" };
    const juce::Identifier noiseSeedKey { "noiseSeed" };
    const juce::Identifier partLevelKey { "partLevelDb" };
    const juce::Identifier partSecondsKey { "partSeconds" };
    const juce::Identifier partMatchKey { "partMatchDb" };

    // The system's own state is about 200 bytes and nests two levels (STATE, PARAM). The bounds
    // below sit far above anything it or a later version with more settings would write, and far
    // below what hurts: the framework's XML reader recurses once per level (some ten thousand
    // levels overflow the stack) and its tree keeps attributes and children in lists it searches
    // from the start, so a save takes time that grows with the square of their count.
    using quelm::stateguard::maxStateBytes;
    constexpr int maxNestingLevels = 64;

    // What the system does not know (other attributes, other children) is carried into later
    // saves only from a state of at most this many attributes and elements, and this size. The
    // count is what makes a save slow (the tree adds each attribute and child by a search); the
    // size keeps the saved text, up to six times longer once escaped, well under maxStateBytes,
    // so it loads again. A few long values from a later version are kept whole.
    constexpr int maxItemsWithUnknownContent = 4096;
    constexpr int maxStateBytesWithUnknownContent = 128 * 1024;

    // Host automation of NaN is ignored: the value goes straight back to what it was, before the
    // parameter tree or anyone else reads it.
    class SqueezeParameter final : public juce::AudioParameterFloat
    {
    public:
        SqueezeParameter (const juce::ParameterID& parameterId, const juce::String& parameterName,
                          juce::NormalisableRange<float> valueRange, float defaultValue)
            : juce::AudioParameterFloat (parameterId, parameterName, valueRange, defaultValue)
        {
            // A host can still announce NaN to the listeners (the framework's LV2 wrapper does), and a
            // slider handed NaN re-posts itself for ever. Attachments snap through this range, so
            // NaN snaps to the value the parameter kept.
            const float interval = range.interval;
            range = { range.start, range.end,
                      [] (float start, float end, float proportion) { return start + (end - start) * proportion; },
                      [] (float start, float end, float v) { return (v - start) / (end - start); },
                      [this, interval] (float start, float end, float v)
                      {
                          return std::isnan (v) ? get()
                                                : juce::NormalisableRange<float> (start, end, interval).snapToLegalValue (v);
                      } };
            range.interval = interval;
        }

    private:
        void valueChanged (float newValue) override
        {
            if (std::isnan (newValue))
                static_cast<juce::AudioProcessorParameter&> (*this).setValue (convertTo0to1 (lastValue.load()));
            else
                lastValue.store (newValue);
        }

        std::atomic<float> lastValue { get() };
    };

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

    // How deep the framework's XML reader would recurse into this text: its own steps, without
    // building anything. False when it would go past maxLevels, or when the reader would fail
    // anyway. An unterminated comment or instruction is refused too: the reader would search
    // the rest of the text for its end again at every later step.
    class NestingScan
    {
    public:
        explicit NestingScan (juce::String::CharPointerType text) : input (text) {}

        bool staysWithin (int maxLevels)
        {
            skipSpace();
            if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<?xml"), 5) == 0)
            {
                const auto end = juce::CharacterFunctions::find (input, juce::CharPointer_ASCII ("?>"));
                if (end.isEmpty())
                    return false;
                input = end + 2;
                skipSpace();
            }

            if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
            {
                input += 9;
                for (int open = 1; open > 0;)
                {
                    const auto c = input.getAndAdvance();
                    if (c == 0)
                        return false;
                    open += c == '<' ? 1 : c == '>' ? -1 : 0;
                }
            }

            // The number of elements whose children are being read.
            int depth = 0;
            for (;;)
            {
                if (broken || depth + 1 > maxLevels)
                    return false;

                const auto tag = readStartTag();
                if (broken)
                    return false;
                if (tag == Tag::open)
                    ++depth;
                else if (tag == Tag::none)
                    --depth; // the parent's children end here

                if (depth <= 0)
                    return true;

                if (! readUpToNextElement (depth))
                    return false;
                if (depth <= 0)
                    return true;
            }
        }

    private:
        enum class Tag { none, empty, open };

        static bool isIdentifierChar (juce::juce_wchar c) noexcept
        {
            static const uint32_t legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };
            return static_cast<int> (c) < 160 ? (legalChars[c >> 5] & (1u << (c & 31))) != 0
                                              : juce::CharacterFunctions::isLetterOrDigit (c)
                                                    || c == '_' || c == '-' || c == ':' || c == '.';
        }

        juce::String::CharPointerType endOfToken() const noexcept
        {
            auto p = input;
            while (isIdentifierChar (*p))
                ++p;
            return p;
        }

        bool skipPast (const char* terminator)
        {
            const auto at = input.indexOf (juce::CharPointer_ASCII (terminator));
            if (at < 0)
                return false;
            input += at + (int) std::strlen (terminator);
            return true;
        }

        void skipSpace()
        {
            for (;;)
            {
                input.incrementToEndOfWhitespace();
                if (input.isEmpty())
                {
                    outOfData = true;
                    return;
                }

                if (*input == '<' && input[1] == '!' && input[2] == '-' && input[3] == '-')
                {
                    input += 4;
                    broken = broken || ! skipPast ("-->");
                }
                else if (*input == '<' && input[1] == '?')
                {
                    input += 2;
                    broken = broken || ! skipPast ("?>");
                }
                else
                {
                    return;
                }

                if (broken)
                    return;
            }
        }

        // An element's start tag and attributes, as the reader takes them.
        Tag readStartTag()
        {
            skipSpace();
            if (outOfData || *input != '<')
                return Tag::none;

            ++input;
            if (endOfToken() == input)
            {
                skipSpace();
                if (endOfToken() == input)
                {
                    broken = true;
                    return Tag::none;
                }
            }
            input = endOfToken();

            for (;;)
            {
                skipSpace();
                if (broken)
                    return Tag::none;

                const auto c = *input;
                if (c == '/' && input[1] == '>')
                {
                    input += 2;
                    return Tag::empty;
                }
                if (c == '>')
                {
                    ++input;
                    return Tag::open;
                }
                if (! isIdentifierChar (c))
                {
                    broken = ! outOfData;
                    return Tag::empty;
                }

                input = endOfToken();
                skipSpace();
                if (*input != '=')
                {
                    broken = true;
                    return Tag::empty;
                }
                ++input;
                skipSpace();

                const auto quote = *input;
                if (quote != '"' && quote != '\'')
                    return Tag::empty;

                for (++input; *input != quote; ++input)
                {
                    if (*input == 0)
                    {
                        broken = true;
                        return Tag::empty;
                    }
                }
                ++input;
            }
        }

        // Children of the element at `depth`: close tags, CDATA and text, up to the next start
        // tag. References are known to be well formed, so none of them expands into elements.
        bool readUpToNextElement (int& depth)
        {
            for (;;)
            {
                const auto beforeSpace = input;
                skipSpace();
                if (outOfData || broken)
                    return false;

                if (*input == '<')
                {
                    if (input[1] == '/')
                    {
                        if (const auto close = input.indexOf ((juce::juce_wchar) '>'); close >= 0)
                            input += close + 1;
                        if (--depth <= 0)
                            return true;
                    }
                    else if (input[1] == '!' && juce::CharacterFunctions::compareUpTo (input + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                    {
                        input += 9;
                        if (! skipPast ("]]>"))
                            return false;
                    }
                    else
                    {
                        return true;
                    }
                    continue;
                }

                input = beforeSpace;
                for (;;)
                {
                    const auto c = *input;
                    if (c == 0)
                        return false;
                    if (c == '<')
                    {
                        if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                        {
                            input += 4;
                            if (! skipPast ("-->"))
                                return false;
                            continue;
                        }
                        break;
                    }
                    ++input;
                }

                // Text that starts with an instruction: the reader skips the instruction, finds
                // text, goes back to read it from the instruction and stops there, forever.
                if (input == beforeSpace)
                    return false;
            }
        }

        juce::String::CharPointerType input;
        bool outOfData = false;
        bool broken = false;
    };

    // The attributes and elements of a tree, counted up to a little past `limit`.
    int countItems (const juce::XmlElement& element, int limit)
    {
        int count = 1 + element.getNumAttributes();
        for (auto* child = element.getFirstChildElement(); child != nullptr && count <= limit; child = child->getNextElement())
            count += countItems (*child, limit - count);
        return count;
    }

    // The tree decodes an attribute whose name starts "base64:" as a memory-block text, which
    // sizes its buffer from the count the text gives. Each such name in the text is followed to
    // its value (anything that only looks like one is checked as well); the framework's writer
    // never puts a reference in such a value, so one with a reference is refused unread.
    bool binaryAttributesAreSafe (std::string_view text)
    {
        constexpr std::string_view prefix = "base64:";
        for (auto at = text.find (prefix); at != std::string_view::npos; at = text.find (prefix, at + 1))
        {
            auto p = text.find_first_of (" \t\r\n=/>", at);
            p = text.find_first_not_of (" \t\r\n", p);
            if (p == std::string_view::npos || text[p] != '=')
                continue;

            p = text.find_first_not_of (" \t\r\n", p + 1);
            if (p == std::string_view::npos || (text[p] != '"' && text[p] != '\''))
                continue;

            const auto end = text.find (text[p], p + 1);
            const auto value = text.substr (p + 1, end == std::string_view::npos ? std::string_view::npos : end - p - 1);
            if (value.find ('&') != std::string_view::npos
                || ! quelm::stateguard::isSafeMemoryBlockText (juce::String::fromUTF8 (value.data(), (int) value.size())))
                return false;
        }
        return true;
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
    // rebuilt only when something goes, and then holds at most what a state of
    // maxStateBytesWithUnknownContent can (the framework adds each attribute by a search).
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
    layout.add (std::make_unique<SqueezeParameter> (juce::ParameterID { squeezeId.toString(), 1 },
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
    if (std::isnan (value))
        return engine.squeezeTarget; // a last guard: the engine keeps what it has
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
    firstBlockAfterPrepare = true;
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
    // Hosts may restore a state after prepareToPlay: the first block starts at the squeeze it finds.
    if (std::exchange (firstBlockAfterPrepare, false))
        engine.currentSqueeze = engine.squeezeTarget;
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
    return maxStateBytes;
}

std::unique_ptr<juce::XmlElement> QuelmProcessor::readStateContainer (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maxStateBytes)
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

        if (! isStrictUtf8 (text) || ! referencesAreWellFormed (text) || ! instructionsOnlyInFront (text)
            || ! binaryAttributesAreSafe (text))
            return {};

        // The framework's reader recurses once per level; deeper text is refused before it sees it.
        const auto xmlText = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
        if (! NestingScan (xmlText.getCharPointer()).staysWithin (maxNestingLevels))
            return {};
    }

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

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuelmProcessor();
}
