/*
 * Exercises the processor from outside: its description and single parameter, which bus layouts it
 * takes, how the squeeze value reaches the engine, recovery from bad sample rates and NaN input,
 * the rule for the block's timeline position, the held meters, and allocation-free processing.
 * Fixture prepares a processor at 48 kHz with 512-sample blocks, and its run fills every channel
 * with one constant before calling processBlock. FakePlayHead lets a test choose, block by block,
 * what the host reports. Meters are read with exchange (0.0f), which takes the held maximum and
 * resets it at once, so each maximum is seen once.
 */
#include "processor/PluginProcessor.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    using Set = juce::AudioChannelSet;

    // Each test sets the answer field by field: hasPosition false gives an empty Optional, and a
    // negative time leaves time in samples unset, so the processor must fall back to its own
    // count.
    struct FakePlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            if (! hasPosition)
                return {};
            PositionInfo info;
            info.setIsPlaying (playing);
            if (time >= 0)
                info.setTimeInSamples (time);
            return info;
        }

        bool hasPosition = true, playing = true;
        int64_t time = 0;
    };

    struct Fixture : ::testing::Test
    {
        Fixture() { processor.prepareToPlay (48000.0, 512); }

        void run (int numSamples, float value = 0.0f, int channels = 2)
        {
            // Passing avoidReallocating true lets repeated runs reuse the buffer's memory when the
            // new size fits; a count of zero gives an empty block.
            buffer.setSize (channels, numSamples, false, false, true);
            for (int ch = 0; ch < channels; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, numSamples);
            processor.processBlock (buffer, midi);
        }

        void setSqueeze (float value)
        {
            // The host side takes a normalised 0 to 1 value, so the 0 to 100 setting is divided by
            // 100; 80 becomes 0.8 when the range maps linearly.
            processor.parameters.getParameter ("squeeze")->setValueNotifyingHost (value / 100.0f);
        }

        QuelmProcessor processor;
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
    };
}

//==============================================================================
TEST (Processor, DescribesItself)
{
    QuelmProcessor p;
    EXPECT_EQ (p.getName(), "Quelm");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_TRUE (p.getProgramName (0).isEmpty());

    auto* squeeze = dynamic_cast<juce::AudioParameterFloat*> (p.parameters.getParameter ("squeeze"));
    ASSERT_NE (squeeze, nullptr);
    EXPECT_EQ (squeeze->getName (32), "Squeeze");
    EXPECT_EQ (squeeze->range.start, 0.0f);
    EXPECT_EQ (squeeze->range.end, 100.0f);
    EXPECT_FLOAT_EQ (squeeze->range.interval, 0.1f);
    // The default squeeze is 40, which SqueezeReachesTheEngine expects as an engine target of 0.4.
    EXPECT_EQ (squeeze->get(), 40.0f);
    EXPECT_TRUE (squeeze->isAutomatable());
    EXPECT_EQ (p.getParameters().size(), 1);
}

TEST (Processor, BusLayouts)
{
    QuelmProcessor p;
    struct Case { Set in, out; bool supported; };
    // Only matching mono or stereo pairs are expected to pass; a disabled input, 5.1 and
    // mismatched widths are all refused.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::mono(), Set::stereo(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::stereo(), Set::create5point1(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.supported) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, SqueezeReachesTheEngineClampedAndDividedBy100)
{
    struct Case { float raw; double target; };
    // Each case uses a fresh processor with squeeze set before prepareToPlay, so both target and
    // current value must already equal raw / 100, for example 40 giving 0.4.
    for (const auto c : { Case { 0.0f, 0.0 }, Case { 40.0f, 0.4 }, Case { 100.0f, 1.0 } })
    {
        QuelmProcessor p;
        p.parameters.getParameter ("squeeze")->setValueNotifyingHost (c.raw / 100.0f);
        p.prepareToPlay (44100.0, 64);
        EXPECT_EQ (p.getEngine().squeezeTarget, c.target);
        EXPECT_EQ (p.getEngine().currentSqueeze, c.target); // no glide into the first block
    }
}

TEST (Processor, SampleRateOfZeroOrNaN)
{
    // A rate of 0 or NaN must fall back to 44100, and a silent block processed afterwards must
    // still give a finite magnitude.
    for (double rate : { 0.0, std::numeric_limits<double>::quiet_NaN() })
    {
        QuelmProcessor p;
        p.prepareToPlay (rate, 512);
        EXPECT_EQ (p.getEngine().sampleRate, 44100.0);

        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        EXPECT_TRUE (std::isfinite (buffer.getMagnitude (0, 512)));
    }
}

//==============================================================================
TEST_F (Fixture, TimelinePositionRule)
{
    FakePlayHead head;
    struct Step { bool attach, hasPosition, playing; int64_t hostTime; int64_t expected; const char* what; };
    // The steps run in order, each one a 100-sample block, so the own count moves on by 100 per
    // block: after the host's 5100, a repeated 5100 gives 5200, then 5300 and 5400 while the host
    // is stopped or gives no position. A time that differs from the previous one is taken, even
    // when it jumps backwards.
    const Step steps[] = {
        { false, true, true, 0, 0, "no play head: own count from 0" },
        { false, true, true, 0, 100, "own count continues" },
        { true, true, true, 5000, 5000, "host playing: its time" },
        { true, true, true, 5100, 5100, "host advancing" },
        { true, true, true, 5100, 5200, "host repeats its time: own count" },
        { true, true, false, 9999, 5300, "host stopped: own count" },
        { true, false, true, 9999, 5400, "no position: own count" },
        { true, true, true, -1, 5500, "no time in samples: own count" },
        { true, true, true, 100000, 100000, "host jumps" },
        { true, true, true, 5100, 5100, "host jumps back to a time taken before" },
    };
    for (const auto& s : steps)
    {
        head.hasPosition = s.hasPosition;
        head.playing = s.playing;
        head.time = s.hostTime;
        processor.setPlayHead (s.attach ? &head : nullptr);
        run (100);
        EXPECT_EQ (processor.getBlockPosition(), s.expected) << s.what;
    }
    // The last block began at 5100 and ran 100 samples, so the engine expects the next block at
    // 5200.
    EXPECT_EQ (processor.getEngine().expectedPosition, 5200);

    // Preparing again must drop the old count, so a block without a play head starts from 0.
    processor.prepareToPlay (48000.0, 512);
    processor.setPlayHead (nullptr);
    run (100);
    EXPECT_EQ (processor.getBlockPosition(), 0) << "a new prepare restarts the own count";
}

TEST_F (Fixture, MetersHoldTheirMaximaUntilTaken)
{
    // A tenth of a second at 0.5 with full squeeze must build more than 10 dB of reduction; the
    // quieter block after it cannot lower the held maxima, so the input peak stays at exactly 0.5.
    setSqueeze (100.0f);
    run (4800, 0.5f);
    run (512, 0.01f);

    const float reduction = processor.meterReductionDb.exchange (0.0f);
    const float input = processor.meterInputPeak.exchange (0.0f);
    const float output = processor.meterOutputPeak.exchange (0.0f);
    EXPECT_GT (reduction, 10.0f);
    EXPECT_FLOAT_EQ (input, 0.5f);
    EXPECT_GT (output, 0.0f);
    EXPECT_EQ (processor.blocksProcessed.load(), 2);

    EXPECT_EQ (processor.meterReductionDb.exchange (0.0f), 0.0f) << "each maximum is returned once";
    EXPECT_EQ (processor.meterInputPeak.exchange (0.0f), 0.0f);
    EXPECT_EQ (processor.meterOutputPeak.exchange (0.0f), 0.0f);
}

TEST_F (Fixture, NaNNeverReplacesAMeterAndAudioRecovers)
{
    // The preset peak of 0.25 sits above the block's only finite sample, 0.125, so the meter must
    // keep 0.25 while the NaN in channel 0 is skipped.
    processor.meterInputPeak = 0.25f;
    buffer.setSize (2, 256);
    buffer.clear();
    buffer.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 11, 0.125f);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.meterInputPeak.load(), 0.25f);

    // A tenth of a second of steady input follows, and the last sample on each channel must be
    // finite, showing the NaN did not stay in the engine's state.
    run (4800, 0.2f);
    EXPECT_TRUE (std::isfinite (buffer.getSample (0, 4799)));
    EXPECT_TRUE (std::isfinite (buffer.getSample (1, 4799)));
}

TEST_F (Fixture, EmptyBlocksStillCountAndHandOff)
{
    // Zero-sample blocks must still count as processed, yet leave the input peak at zero and the
    // own position at 0.
    run (0);
    run (0);
    EXPECT_EQ (processor.blocksProcessed.load(), 2);
    EXPECT_EQ (processor.meterInputPeak.load(), 0.0f);
    EXPECT_EQ (processor.getBlockPosition(), 0);
}

TEST_F (Fixture, MonoBusProcessesChannelZeroWithTheLeftStream)
{
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (Set::mono());
    mono.outputBuses.add (Set::mono());
    // The layout change is followed by a new prepare, after which the engine must run one channel,
    // and silent input must come out with a non-zero magnitude.
    ASSERT_TRUE (processor.setBusesLayout (mono));
    processor.prepareToPlay (48000.0, 512);

    run (512, 0.0f, 1);
    EXPECT_EQ (processor.getEngine().hissChannels, 1);
    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.0f);
}

TEST_F (Fixture, ProcessBlockAllocatesNothing)
{
    for (int channels : { 2, 1 })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (channels == 1 ? Set::mono() : Set::stereo());
        layout.outputBuses.add (channels == 1 ? Set::mono() : Set::stereo());
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.prepareToPlay (48000.0, 512);

        FakePlayHead head;
        processor.setPlayHead (&head);
        buffer.setSize (channels, 512);
        buffer.clear();
        setSqueeze (80.0f);

        AllocationCounter counter;
        for (int i = 0; i < 50; ++i)
        {
            // Every seventh block reports host time 0, a jump back, and the others move on by 512,
            // so both the taken-time and jump paths run while allocations are counted.
            head.time = i % 7 == 0 ? 0 : i * 512;
            processor.processBlock (buffer, midi);
        }
        EXPECT_EQ (counter.count(), 0) << channels << " channels";
        // The play head is detached before head goes out of scope at the end of the iteration, so
        // the processor never keeps a pointer to it.
        processor.setPlayHead (nullptr);
    }
}
