#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Engine.h"
#include "StateLoading.h"

#include <atomic>
#include <cstdint>

/** The one audio processor every form of Quelm wraps: buses, the squeeze parameter, the saved
    state and noise seed, and the meters its editor reads. The DSP lives in quelm::Engine. */
class QuelmProcessor : public juce::AudioProcessor,
                       public quelm::StateLoading
{
public:
    QuelmProcessor();
    ~QuelmProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    bool loadState (const void* data, int sizeInBytes) override;
    int getMaxStateBytes() const override;

    /** The noise seed held by the tree, drawing and storing a fresh one when there is none. */
    uint64_t readSeedFromState();

    /** Takes part values waiting from a loaded state and hands them to the engine (audio thread). */
    void takeRestore();

    /** The engine as of the last block, for tests and tools; never touched by the editor. */
    const quelm::Engine& getEngine() const noexcept { return engine; }

    /** Timeline position of the current (last processed) block's first sample. */
    int64_t getBlockPosition() const noexcept { return blockPosition; }

    juce::AudioProcessorValueTreeState parameters;

    std::atomic<float> meterReductionDb { 0.0f };
    std::atomic<float> meterInputPeak { 0.0f };
    std::atomic<float> meterOutputPeak { 0.0f };
    std::atomic<int32_t> blocksProcessed { 0 };

private:
    double squeezeValue() const;
    int64_t positionForBlock (int numSamples);
    void publishPart();

    // The parameter's own value, not the tree's copy of it: a wrapper that sets the parameter on
    // the audio thread without notifying anyone (no lock) is heard from the same block.
    juce::AudioParameterFloat* squeezeParameter = nullptr;
    quelm::Engine engine;
    int64_t blockPosition = 0;
    int64_t runningPosition = 0;
    int64_t lastHostPosition = 0;
    bool haveHostPosition = false;
    std::atomic<uint64_t> noiseSeed { 0 };
    uint64_t appliedSeed = 0;
    bool firstBlockAfterPrepare = false;
    // Written whole by one thread and read whole by another; relaxed atomics are enough.
    std::atomic<float> publishedLevelDb { 0.0f };
    std::atomic<double> publishedSeconds { 0.0 };
    std::atomic<float> pendingLevelDb { 0.0f };
    std::atomic<double> pendingSeconds { 0.0 };
    std::atomic<float> publishedMatchDb { 0.0f };
    std::atomic<float> pendingMatchDb { 0.0f };
    std::atomic<bool> restorePending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuelmProcessor)
};
