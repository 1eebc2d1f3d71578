#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ClapAbi.h"

#include <optional>

namespace quelm::clapwrap
{
/** The processor behind a plug-in instance made by this wrapper (for in-process tests). */
juce::AudioProcessor* processorOf (const cabi::Plugin* plugin);

/** The normalised value a host's text stands for (text_to_value): one number in the parameter's
    units, its label after it or not, or one of a discrete parameter's own words; nothing for
    any other text. */
std::optional<double> valueForText (const juce::AudioProcessorParameter& parameter, const juce::String& text);
}
