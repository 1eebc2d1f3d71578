/*
 * Tests the processor's public behaviour: its self-description and single parameter, bus layouts,
 * how squeeze reaches the engine, and the block position taken from a host play head or counted
 * locally. They also cover meters that hold maxima until read by exchange, empty, narrow and
 * channel-less buffers, and how restored state and a repeated prepare interact with the engine.
 * FakePlayHead lets a test choose per block what the host reports, and Fixture prepares a
 * processor at 48000 Hz with 512-sample blocks and fills whole blocks with one constant.
 * AllocationCounter wraps a loop of processBlock calls to count heap allocations on the test
 * thread.
 */
#include "processor/PluginProcessor.h"
#include "state/StateTestSupport.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    using Set = juce::AudioChannelSet;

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

        // The fifth setSize argument avoids reallocating when the size repeats. The channel count
        // may differ from the bus, which the narrow-buffer tests rely on.
        void run (int numSamples, float value = 0.0f, int channels = 2)
        {
            buffer.setSize (channels, numSamples, false, false, true);
            for (int ch = 0; ch < channels; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, numSamples);
            processor.processBlock (buffer, midi);
        }

        void setSqueeze (float value)
        {
            // The 0–100 squeeze is divided by 100 to give the normalised 0–1 value that
            // setValueNotifyingHost takes.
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
    // Default squeeze is 40, and squeeze is the processor's only parameter.
    EXPECT_EQ (squeeze->get(), 40.0f);
    EXPECT_TRUE (squeeze->isAutomatable());
    EXPECT_EQ (p.getParameters().size(), 1);
}

TEST (Processor, BusLayouts)
{
    QuelmProcessor p;
    struct Case { Set in, out; bool supported; };
    // Only matching mono or stereo input and output pairs are accepted; disabled, mixed or
    // surround layouts are refused.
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
    // The engine target is the squeeze divided by 100. Right after prepare, currentSqueeze already
    // equals it instead of gliding toward it.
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
    // A rate of zero or NaN falls back to 44100, and a silent block then still comes out finite.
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
    // Each row is one 100-sample block. The own count adds 100 to the previous position. The
    // host's time is taken only when it is attached, has a position, is playing, has a time set
    // and does not repeat the previous block's time. For example, after 5100 a repeated 5100 gives
    // 5200, and the following rows step on to 5300, 5400 and 5500.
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
    // After the last row the engine expects 5200, the last block's position 5100 plus its 100
    // samples.
    EXPECT_EQ (processor.getEngine().expectedPosition, 5200);

    // A new prepare restarts the own count at 0.
    processor.prepareToPlay (48000.0, 512);
    processor.setPlayHead (nullptr);
    run (100);
    EXPECT_EQ (processor.getBlockPosition(), 0) << "a new prepare restarts the own count";
}

TEST_F (Fixture, MetersHoldTheirMaximaUntilTaken)
{
    // At full squeeze the make-up moves the output well away from the input, so each meter shows
    // which side of the engine it reads.
    setSqueeze (100.0f);
    // 4800 samples is 100 ms at 48 kHz of a loud 0.5, followed by one quiet block of 512.
    run (4800, 0.5f);
    const float loudReduction = processor.getEngine().blockMaxReductionDb;
    const float loudOutput = buffer.getMagnitude (0, buffer.getNumSamples());
    run (512, 0.01f);
    const float quietReduction = processor.getEngine().blockMaxReductionDb;
    const float quietOutput = buffer.getMagnitude (0, buffer.getNumSamples());
    // Guards the premise that the output differs from 0.5 by more than 0.05, so the output meter
    // cannot pass by reading the input.
    ASSERT_GT (std::abs (std::max (loudOutput, quietOutput) - 0.5f), 0.05f);

    // Each meter holds the larger value across both blocks until exchange takes it. The input peak
    // is the 0.5 of the loud block.
    EXPECT_EQ (processor.meterReductionDb.exchange (0.0f), std::max (loudReduction, quietReduction));
    EXPECT_EQ (processor.meterInputPeak.exchange (0.0f), 0.5f);
    EXPECT_EQ (processor.meterOutputPeak.exchange (0.0f), std::max (loudOutput, quietOutput));
    // blocksProcessed counts processBlock calls, here two.
    EXPECT_EQ (processor.blocksProcessed.load(), 2);

    // exchange(0) leaves zero behind, so a second read returns 0.
    EXPECT_EQ (processor.meterReductionDb.exchange (0.0f), 0.0f) << "each maximum is returned once";
    EXPECT_EQ (processor.meterInputPeak.exchange (0.0f), 0.0f);
    EXPECT_EQ (processor.meterOutputPeak.exchange (0.0f), 0.0f);

    // A louder block raises a maximum that is lower.
    run (256, 0.01f);
    run (256, 0.25f);
    EXPECT_EQ (processor.meterInputPeak.exchange (0.0f), 0.25f);
}

TEST_F (Fixture, NaNNeverReplacesAMeterAndAudioRecovers)
{
    // NaN at both ends of the block, where a running maximum starts and where it ends.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The block is resized for a direct processBlock call. The NaNs sit at channel 0's first
    // sample and channel 1's last, with one finite peak of 0.125 in between.
    buffer.setSize (2, 256);
    buffer.clear();
    buffer.setSample (0, 0, nan);
    buffer.setSample (1, 255, nan);
    buffer.setSample (1, 11, 0.125f);
    processor.processBlock (buffer, midi);

    float finiteOutput = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            if (std::isfinite (buffer.getSample (ch, i)))
                finiteOutput = std::max (finiteOutput, std::abs (buffer.getSample (ch, i)));

    // The input meter ignores both NaNs, and the output meter equals the largest finite output
    // magnitude.
    EXPECT_EQ (processor.meterInputPeak.load(), 0.125f);
    EXPECT_EQ (processor.meterOutputPeak.load(), finiteOutput);
    EXPECT_TRUE (std::isfinite (processor.meterReductionDb.load()));

    // A long finite block afterwards must end in finite samples, and the meter reads the new input
    // level.
    run (4800, 0.2f);
    EXPECT_TRUE (std::isfinite (buffer.getSample (0, 4799)));
    EXPECT_TRUE (std::isfinite (buffer.getSample (1, 4799)));
    EXPECT_EQ (processor.meterInputPeak.load(), 0.2f);
}

TEST (Processor, EmptyBlocksStillCountAndHandOff)
{
    // Something waits for each hand-off: a loaded seed of 0 and a loaded part.
    juce::XmlElement state ("STATE");
    // The seed and part values are loaded after prepare, and the engine takes them during the next
    // processBlock, even one of zero samples.
    state.setAttribute ("noiseSeed", "0");
    state.setAttribute ("partLevelDb", -24.0);
    state.setAttribute ("partSeconds", 3.0);
    state.setAttribute ("partMatchDb", 1.5);
    const auto bytes = statetest::containerOf (state);

    for (int length : { 0, 256 })
    {
        SCOPED_TRACE (length);
        QuelmProcessor p;
        p.prepareToPlay (48000.0, 512);
        // The seed must differ before loading, so a later match shows that the loaded seed reached
        // the engine.
        ASSERT_NE (p.getEngine().hissSeed[0], 0x82FEC7EFA2B16D48ull);
        p.setStateInformation (bytes.getData(), (int) bytes.getSize());

        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);

        const auto& engine = p.getEngine();
        // An empty block still counts, its position is 0, and expectedPosition advances by the
        // block length, 0 or 256.
        EXPECT_EQ (p.blocksProcessed.load(), 1);
        EXPECT_EQ (p.getBlockPosition(), 0);
        EXPECT_EQ (engine.hissSeed[0], 0x82FEC7EFA2B16D48ull);
        EXPECT_EQ (engine.hissSeed[1], 0x86AD7E29BFBBD35Full);
        EXPECT_EQ (engine.expectedPosition, length);
        EXPECT_EQ (engine.partDb, -24.0);
        EXPECT_EQ (engine.partSeconds, 3.0);
        // partMatchDb from the state lands in the engine's matchBaseDb.
        EXPECT_EQ (engine.matchBaseDb, 1.5);
        if (length == 0)
        {
            // The warm-up for position 0 ends with the white sample of the new seed at position -1.
            EXPECT_EQ (engine.hissState[0][0], 0.3507333993911743f);
            // With no samples, the meters stay at zero.
            EXPECT_EQ (p.meterInputPeak.load(), 0.0f);
            EXPECT_EQ (p.meterOutputPeak.load(), 0.0f);
        }
    }
}

TEST_F (Fixture, BufferNarrowerThanTheBusIsProcessedSafely)
{
    // The stereo bus given a buffer of one channel, then of none.
    run (256, 0.0f, 1);
    EXPECT_EQ (processor.getEngine().hissChannels, 1);
    EXPECT_GT (buffer.getMagnitude (0, 0, 256), 0.0f);

    // A buffer without channels is still counted and placed at 256. expectedPosition stays at 256
    // because the engine is not called; a call would have raised it to 512.
    juce::AudioBuffer<float> empty (0, 256);
    processor.processBlock (empty, midi);
    EXPECT_EQ (processor.blocksProcessed.load(), 2);
    EXPECT_EQ (processor.getEngine().expectedPosition, 256) << "no engine call without channels";
    EXPECT_EQ (processor.getBlockPosition(), 256);
}

TEST (Processor, FirstBlockAfterPrepareStartsAtTheSqueezeItFinds)
{
    // A host that restores its project after prepareToPlay (the framework's LV2 wrapper does) must
    // hear the saved squeeze from the first sample; later changes glide.
    QuelmProcessor saved;
    // A normalised 1.0 is squeeze 100, captured in the saved bytes.
    saved.parameters.getParameter ("squeeze")->setValueNotifyingHost (1.0f);
    juce::MemoryBlock bytes;
    saved.getStateInformation (bytes);

    QuelmProcessor p;
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    // Round 0 prepares from the default 0.4. Round 1 prepares after round 0 set the parameter to
    // 0, so prepare starts currentSqueeze at 0.
    for (int round = 0; round < 2; ++round)
    {
        p.prepareToPlay (48000.0, 64);
        EXPECT_NEAR (p.getEngine().currentSqueeze, round == 0 ? 0.4 : 0.0, 1e-6);
        // The state is restored after prepare, yet the first block jumps straight to 1.0 for both
        // squeeze values instead of gliding.
        p.setStateInformation (bytes.getData(), (int) bytes.getSize());
        buffer.clear();
        p.processBlock (buffer, midi);
        EXPECT_EQ (p.getEngine().currentSqueeze, 1.0);
        EXPECT_EQ (p.getEngine().trimKeySqueeze, 1.0);

        // Automation after the first block glides (20 ms: 64 samples move about 6 %).
        p.parameters.getParameter ("squeeze")->setValueNotifyingHost (0.0f);
        buffer.clear();
        p.processBlock (buffer, midi);
        // A one-pole glide with a 20 ms time constant (960 samples at 48 kHz) keeps exp(-64/960) ≈
        // 0.9355 of the distance after 64 samples, about 6.4 % moved.
        const double expected = std::exp (-64.0 / (0.02 * 48000.0));
        EXPECT_NEAR (p.getEngine().currentSqueeze, expected, 1e-9);
        buffer.clear();
        // A hundred further blocks let the glide settle before the next round prepares again.
        for (int i = 0; i < 100; ++i)
            p.processBlock (buffer, midi);
    }
}

TEST_F (Fixture, PrepareAgainKeepsTheLearnedPartAndMatch)
{
    setSqueeze (80.0f);
    // Bursts over a quiet bed, long enough for a part and a measured match.
    juce::Random random (3);
    // 300 blocks of 512 seeded random samples, about 3.2 s. In every 24 blocks, 3 are loud at 0.8
    // and the rest sit at 0.05.
    for (int block = 0; block < 300; ++block)
    {
        buffer.setSize (2, 512, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * (block % 24 < 3 ? 0.8f : 0.05f));
        processor.processBlock (buffer, midi);
    }

    // Copies the whole engine first. The assertions make sure a part, a loss table and a non-zero
    // match were learned, so keeping them is a real check.
    const quelm::Engine before = processor.getEngine();
    ASSERT_GT (before.partSeconds, 0.5);
    ASSERT_TRUE (before.lossTableValid);
    ASSERT_GT (std::abs (before.matchDb), 0.01);
    juce::MemoryBlock savedBefore;
    processor.getStateInformation (savedBefore);

    // Preparing again at a different rate and block size must keep every learned value and leave
    // the saved state byte-identical.
    processor.prepareToPlay (44100.0, 256);
    const auto& after = processor.getEngine();
    EXPECT_EQ (after.partDb, before.partDb);
    EXPECT_EQ (after.glidedPartDb, before.glidedPartDb);
    EXPECT_EQ (after.partSeconds, before.partSeconds);
    EXPECT_EQ (after.recentPower, before.recentPower);
    EXPECT_EQ (after.matchDb, before.matchDb);
    EXPECT_EQ (after.matchBaseDb, before.matchBaseDb);
    EXPECT_EQ (after.matchBlend, before.matchBlend);
    EXPECT_EQ (after.drySlow2, before.drySlow2);
    EXPECT_TRUE (after.lossTableValid);
    for (int k = 0; k < quelm::Engine::numTrials; ++k)
        EXPECT_EQ (after.lossTableDb[k], before.lossTableDb[k]) << k;

    juce::MemoryBlock savedAfter;
    processor.getStateInformation (savedAfter);
    EXPECT_EQ (savedAfter, savedBefore);
}

TEST_F (Fixture, MonoBusProcessesChannelZeroWithTheLeftStream)
{
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (Set::mono());
    mono.outputBuses.add (Set::mono());
    // Mono in and out must be accepted, and preparing after the layout change sets the engine up
    // for one channel.
    ASSERT_TRUE (processor.setBusesLayout (mono));
    processor.prepareToPlay (48000.0, 512);

    run (512, 0.0f, 1);
    EXPECT_EQ (processor.getEngine().hissChannels, 1);
    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.0f);
}

TEST_F (Fixture, ProcessBlockAllocatesNothing)
{
    // Each layout is set and prepared before counting starts, so only processBlock calls fall
    // inside the counter.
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
            // The host time follows i × 512 but drops to 0 every seventh block, so host jumps are
            // taken while counting.
            head.time = i % 7 == 0 ? 0 : i * 512;
            processor.processBlock (buffer, midi);
        }
        // Fifty blocks must make no heap allocation at all on this thread.
        EXPECT_EQ (counter.count(), 0) << channels << " channels";
        processor.setPlayHead (nullptr);
    }
}
