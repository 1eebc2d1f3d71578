#pragma once

#include <juce_core/juce_core.h>

namespace quelm::stateguard
{
/** The largest state the processor takes: the system's own is about 200 bytes. */
inline constexpr int maxStateBytes = 1 << 20;

/** The deepest nesting taken: the system's own state nests two levels (STATE, PARAM). */
inline constexpr int maxNestingLevels = 64;

/** The most attributes one element of a state may have: the framework adds each attribute by a
    search through the ones before it. Twice the unknown content a state carries into saves. */
inline constexpr int maxAttributesPerElement = 8192;

/** True when the text is a memory-block text the framework can decode safely: a byte count in
    plain decimal digits, a dot, and characters enough to hold that many bytes, the count at most
    maxStateBytes and the characters at most four times that. The framework sizes its buffer from
    the count alone, so a negative or huge one aborts or exhausts the process before any reader of
    ours sees the bytes. */
bool isSafeMemoryBlockText (juce::StringRef text);

/** False for an attribute the framework's tree would decode as a memory block (a name that
    starts "base64:") whose value is not a safe memory-block text. */
bool isSafeAttribute (const juce::String& name, const juce::String& value);
} // namespace quelm::stateguard
