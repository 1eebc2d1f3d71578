#pragma once

namespace quelm
{
/** The rate a set-up works at: the one given, or 44100 for one that no audio interface gives
    (0 or below, not a number, infinite, or above 10 MHz). The engine and the CLAP wrapper's play
    head both take it, so that neither divides by or multiplies into an absurd rate. */
constexpr double usableSampleRate (double rate) noexcept
{
    return rate > 0.0 && rate <= 1.0e7 ? rate : 44100.0;
}
} // namespace quelm
