#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ClapAbi.h"

namespace quelm::clapwrap
{
/** The processor behind a plug-in instance made by this wrapper (for in-process tests). */
juce::AudioProcessor* processorOf (const cabi::Plugin* plugin);
}
