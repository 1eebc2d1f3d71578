// A careless host's values: NaN automation is ignored, absurd rates are set up as 44100.

#include "state/StateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace statetest;

TEST (HostileValues, NanSqueezeKeepsTheCurrentValue)
{
    QuelmProcessor p;
    auto& squeeze = *p.parameters.getParameter ("squeeze");
    squeeze.setValueNotifyingHost (0.7f);
    p.prepareToPlay (48000.0, 256);

    // NaN sent through the host path is ignored: the normalised value stays 0.7 (70 on the 0–100
    // range), and saved state still reads 70.0.
    squeeze.setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (squeezeOf (p), 70.0f);
    EXPECT_EQ (squeeze.getValue(), 0.7f);
    EXPECT_EQ (xmlOf (p)->getChildByName ("PARAM")->getStringAttribute ("value"), "70.0");

    // The last guard, should a NaN reach the raw value some other way: the engine keeps its target.
    p.parameters.getRawParameterValue ("squeeze")->store (std::numeric_limits<float>::quiet_NaN());
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 3; ++block)
    {
        for (int i = 0; i < 256; ++i)
            buffer.setSample (i % 2, i, 0.8f * std::sin ((float) i));
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    }
    EXPECT_EQ (p.getEngine().squeezeTarget, 70.0 / 100.0);
    // A new prepare sets currentSqueeze from the target, so it stays finite only if the target
    // did.
    p.prepareToPlay (44100.0, 256);
    EXPECT_EQ (p.getEngine().currentSqueeze, p.getEngine().squeezeTarget);
    EXPECT_FALSE (std::isnan (p.getEngine().currentSqueeze));
}

TEST (HostileValues, AbsurdRatesAreSetUpAs44100)
{
    // A fixed seed and squeeze make two renders that set up the same rate produce identical
    // samples.
    const auto render = [] (double rate)
    {
        QuelmProcessor p;
        load (p, "<STATE noiseSeed=\"77\"><PARAM id=\"squeeze\" value=\"80\"/></STATE>");
        p.prepareToPlay (rate, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, 0.6f * std::sin ((float) i * 0.03f));
        p.processBlock (buffer, midi);
        return std::pair { p.getEngine().sampleRate, std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + 512) };
    };

    const auto expected = render (44100.0);
    // Infinity, 1e300, 1.01e7, NaN and a negative rate must all set up as 44100 and give exactly
    // the 44100 output.
    for (const double rate : { std::numeric_limits<double>::infinity(), 1.0e300, 1.0e7 * 1.01,
                               std::numeric_limits<double>::quiet_NaN(), -48000.0 })
    {
        const auto [setUp, output] = render (rate);
        EXPECT_EQ (setUp, 44100.0) << rate;
        EXPECT_EQ (output, expected.second) << rate;
    }

    // The highest rate taken still gives finite output.
    const auto [setUp, output] = render (1.0e7);
    EXPECT_EQ (setUp, 1.0e7);
    EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float x) { return std::isfinite (x); }));
}
