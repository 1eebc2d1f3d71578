#pragma once

#include <juce_core/juce_core.h>

namespace quelm::stateguard
{
/** The largest state the processor takes: the system's own is about 200 bytes. */
inline constexpr int maxStateBytes = 1 << 20;

/** True when the text is a memory-block text the framework can decode safely: a byte count in
    plain decimal digits, a dot, and characters enough to hold that many bytes, the count at most
    maxStateBytes. The framework sizes its buffer from the count alone, so a negative or huge one
    aborts or exhausts the process before any reader of ours sees the bytes. */
bool isSafeMemoryBlockText (juce::StringRef text);
} // namespace quelm::stateguard
