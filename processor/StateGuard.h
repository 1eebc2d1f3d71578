#pragma once

#include <juce_core/juce_core.h>

namespace quelm::stateguard
{
/** The largest state the processor takes: the system's own is about 200 bytes. */
inline constexpr int maxStateBytes = 1 << 20;

/** True when the text is a memory-block text the framework can decode safely: a byte count of
    at most maxStateBytes in plain decimal digits, then a dot. The framework sizes its buffer from
    that count alone, so a negative or huge one aborts or exhausts the process before any state
    reader of ours sees the bytes. */
bool isSafeMemoryBlockText (juce::StringRef text);
} // namespace quelm::stateguard
