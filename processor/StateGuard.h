#pragma once

#include <juce_core/juce_core.h>

namespace quelm::stateguard
{
/** The largest state the processor takes: the system's own is about 200 bytes. */
inline constexpr int maxStateBytes = 1 << 20;

/** The deepest nesting taken: the system's own state nests two levels (STATE, PARAM). */
inline constexpr int maxNestingLevels = 64;

/** True when the framework's binary XML reader can take these state bytes safely: at most
    maxStateBytes, and text that is strict UTF-8, has only well-formed references, no markup but
    elements (a declaration in front aside), nests at most maxNestingLevels deep and has only
    safe binary attributes. Each of these is a way the framework's reader was seen to crash, run
    past its text, spin, overflow its stack or exhaust memory. Anything the framework's writer
    produces passes. */
bool isSafeState (const void* data, int sizeInBytes);

/** True when the text is a memory-block text the framework can decode safely: a byte count in
    plain decimal digits, a dot, and characters enough to hold that many bytes, the count at most
    maxStateBytes and the characters at most four times that. The framework sizes its buffer from the count alone, so a negative or huge one
    aborts or exhausts the process before any reader of ours sees the bytes. */
bool isSafeMemoryBlockText (juce::StringRef text);
} // namespace quelm::stateguard
