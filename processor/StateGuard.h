#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace quelm::stateguard
{
/** The largest state the processor takes: the system's own is about 200 bytes. */
inline constexpr int maxStateBytes = 1 << 20;

/** Settings the system does not know (other attributes, other children, a leaf's text) are
    carried into later saves only while they are at most this many attributes and elements and
    write to at most this many bytes; beyond either, the save holds the system's own settings
    alone. The count bounds the framework objects a load builds (each attribute a search, each
    distinct name a sorted insert into a shared pool); the size keeps every save far below the
    largest state taken, so whatever is saved loads again. */
inline constexpr int maxUnknownItems = 4096;
inline constexpr int maxUnknownBytes = 128 * 1024;

/** True when the text is a memory-block text the framework can decode safely: a byte count in
    plain decimal digits, a dot, and characters enough to hold that many bytes, the count at most
    maxStateBytes and the characters at most four times that. The framework sizes its buffer from
    the count alone, so a negative or huge one aborts or exhausts the process before any reader of
    ours sees the bytes. */
bool isSafeMemoryBlockText (std::string_view utf8);
bool isSafeMemoryBlockText (juce::StringRef text);

/** False for an attribute the framework's tree would decode as a memory block (a name that
    starts "base64:") whose value is not a safe memory-block text. */
bool isSafeAttribute (std::string_view name, std::string_view value);
} // namespace quelm::stateguard
