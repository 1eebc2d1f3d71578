#pragma once

#include "processor/Engine.h"

#include <cstdint>

namespace quelm::reference
{
    /** The engine's per-sample loop in its plain form: one sample at a time, every value computed
        where it is used, with the standard library's transcendental functions. It works on the
        engine's public members exactly as the product's loop must, and serves as the oracle for
        the fast loop in Engine::process. */
    void process (Engine& e, float* const* channels, int numChannels, int numSamples, int64_t position, float* gainDbOut);

    /** The make-up law in its plain form: two exp and two log1p. */
    double law (double u, double partLevelDb);
}
