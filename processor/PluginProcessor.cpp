// The processor's block flow: buses, the squeeze parameter, the play position, the hand-offs to
// the engine and the meters. Its saved state is in PluginState.cpp.

#include "PluginProcessor.h"

#include "editor/PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
    const juce::Identifier squeezeId { "squeeze" };

    // Where a NaN squeeze is stopped, by the way it comes:
    // - host automation: the CLAP wrapper drops it; a wrapper that sets it anyway (the
    //   framework's LV2 one) meets the snap below, which keeps the value the parameter had;
    // - a host announcing NaN to the listeners: attachments snap through the same range, so a
    //   slider never takes it (handed NaN, it re-posts itself for ever);
    // - a saved state: loadState reads it as the default;
    // - anything else that reaches the raw value: squeezeValue keeps the engine's target.
    class SqueezeParameter final : public juce::AudioParameterFloat
    {
    public:
        SqueezeParameter (const juce::ParameterID& parameterId, const juce::String& parameterName,
                          juce::NormalisableRange<float> valueRange, float defaultValue)
            : juce::AudioParameterFloat (parameterId, parameterName, valueRange, defaultValue),
              steps (valueRange)
        {
            range = { range.start, range.end,
                      [] (float start, float end, float proportion) { return start + (end - start) * proportion; },
                      [] (float start, float end, float v) { return (v - start) / (end - start); },
                      [this] (float, float, float v) { return std::isnan (v) ? get() : steps.snapToLegalValue (v); } };
            range.interval = steps.interval;
        }

    private:
        const juce::NormalisableRange<float> steps; // the plain range, to snap with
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
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuelmProcessor();
}
