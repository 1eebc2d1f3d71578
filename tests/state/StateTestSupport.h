#pragma once

// The processor's state as the state tests handle it: the container around given XML bytes,
// loading and saving, and what a user would lose.

#include "processor/PluginProcessor.h"
#include "../support/StateText.h"

namespace statetest
{
inline juce::MemoryBlock stateOf (QuelmProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline std::unique_ptr<juce::XmlElement> xmlOf (QuelmProcessor& p)
{
    const auto block = stateOf (p);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// The binary XML container around exactly these bytes.
inline juce::MemoryBlock containerOf (const std::string& xmlBytes)
{
    const auto bytes = lv2test::containerFromXml (xmlBytes);
    return { bytes.data(), bytes.size() };
}

// The container around the element as a save writes it: one line, no declaration.
inline juce::MemoryBlock containerOf (const juce::XmlElement& xml)
{
    return containerOf (xml.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString());
}

inline void load (QuelmProcessor& p, const juce::String& xmlText)
{
    const auto block = containerOf (xmlText.toStdString());
    p.setStateInformation (block.getData(), (int) block.getSize());
}

inline void runBlocks (QuelmProcessor& p, int blocks, float value, int numSamples = 512)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, numSamples);
        p.processBlock (buffer, midi);
    }
}

inline float squeezeOf (QuelmProcessor& p) { return p.parameters.getRawParameterValue ("squeeze")->load(); }

// What a user would lose: the parameter, the seed and the learned part.
inline juce::String settingsOf (QuelmProcessor& p)
{
    juce::String s (squeezeOf (p));
    const auto xml = xmlOf (p);
    for (auto* key : { "noiseSeed", "partLevelDb", "partSeconds", "partMatchDb" })
        s << " " << xml->getStringAttribute (key, "-");
    return s;
}
} // namespace statetest
