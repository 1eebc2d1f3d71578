#pragma once

namespace quelm
{
/** What a processor can tell a wrapper about loading a state beyond what juce::AudioProcessor
    says: whether it took the state, and the largest it takes. A wrapper asks for it with
    dynamic_cast and drives a processor without it through setStateInformation alone. */
class StateLoading
{
public:
    virtual ~StateLoading() = default;

    /** Loads a state as setStateInformation does; false when it was refused and nothing changed. */
    virtual bool loadState (const void* data, int sizeInBytes) = 0;

    /** The largest state in bytes that loadState takes; a larger one is refused unread. */
    virtual int getMaxStateBytes() const = 0;
};
} // namespace quelm
