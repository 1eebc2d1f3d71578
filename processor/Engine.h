#pragma once

#include <algorithm>
#include <cstdint>

namespace quelm
{

namespace constants
{
    // Make-up correction in dB: rows are part levels -36, -30 .. -6 dB, columns squeeze 0, 0.1 .. 1.
    inline constexpr int trimRows = 6;
    inline constexpr int trimColumns = 11;
    inline constexpr float trimDb[trimRows][trimColumns] = {
        { 0.0f,  0.0f,   0.0f,   0.0f,   0.0f,   0.0f,  -0.02f, -0.12f, -0.51f, -0.28f, -0.36f },
        { 0.0f,  0.0f,   0.0f,   0.0f,  -0.01f, -0.07f, -0.37f, -0.37f, -0.29f, -0.54f, -0.82f },
        { 0.0f,  0.0f,  -0.01f, -0.04f, -0.21f, -0.48f, -0.26f, -0.45f, -0.71f, -1.00f, -1.36f },
        { 0.0f, -0.02f, -0.12f, -0.50f, -0.28f, -0.36f, -0.62f, -0.90f, -1.23f, -1.48f, -1.48f },
        { 0.0f, -0.30f, -0.30f, -0.22f, -0.47f, -0.75f, -1.04f, -1.38f, -1.41f, -1.41f, -1.41f },
        { 0.0f,  0.72f,  0.53f,  0.27f, -0.02f, -0.38f, -0.50f, -0.50f, -0.50f, -0.50f, -0.50f },
    };

    // +120 dBFS, far above anything a mix bus carries: a sample beyond it is a fault upstream, and
    // the engine takes it like a non-finite one rather than let its power swamp every measurement.
    inline constexpr float inputBound = 1.0e6f;

    // The ranges of the learned part and the loudness match, as measured and as restored.
    inline constexpr float partLevelMinDb = -80.0f, partLevelMaxDb = 6.0f;
    inline constexpr double partSecondsMax = 10.0;
    inline constexpr float matchLimitDb = 12.0f;
}

/** The squeeze engine: a one-knob bus compressor whose threshold falls while its make-up rises,
    with a part tracker, a loudness match and a timeline-locked hiss.

    A plain value type used only on the audio thread: it owns nothing on the heap, never locks,
    never throws and is copied or reset by assignment.
*/
class Engine
{
public:
    static constexpr int numTrials = 19;

    double sampleRate = 44100.0;
    double detectorCoeff = 0.0;
    double releaseCoeff = 0.0;
    double reductionCoeff = 0.0;
    double squeezeCoeff = 0.0;
    double smoothedPower = 0.0;
    double envelope = 0.0;
    double reductionDb = 0.0;
    double currentSqueeze = static_cast<double> (0.4f);
    double squeezeTarget = static_cast<double> (0.4f);
    double trimKeySqueeze = -1.0;
    double trimKeyPartDb = 0.0;
    double trimValueDb = 0.0;
    double partDb = -18.0;
    double glidedPartDb = -18.0;
    double partGlideCoeff = 0.0;
    double partPower = 0.015848931924611134;
    double partSeconds = 0.0;
    double windowSum = 0.0;
    double recentPower = 0.0;
    double changeScore = 0.0;
    int32_t windowLength = 2205;
    int32_t windowCount = 0;
    double kShelf[5] = { 1.0, 0.0, 0.0, 0.0, 0.0 };
    double kHighPass[5] = { 1.0, 0.0, 0.0, 0.0, 0.0 };
    double kState[2][4] = {};
    double analysisCoeff = 0.0;
    double matchCoeff = 0.0;
    double trialReductionDb[numTrials] = {};
    double trialWetSum[numTrials] = {};
    double trialWetSlow1[numTrials] = {};
    double trialWetSlow2[numTrials] = {};
    double lossTableDb[numTrials] = {};
    double drySum = 0.0;
    double drySlow1 = 0.0;
    double drySlow2 = 0.0;
    int32_t analysisCount = 0;
    double analysedSeconds = 0.0;
    double matchBlend = 0.0;
    double matchBaseDb = 0.0;
    double matchDb = 0.0;
    bool lossTableValid = false;
    float blockMaxReductionDb = 0.0f;
    uint64_t hissSeed[2] = { 0xE220A8397B1DCDAFull, 0xE220A8397B1DCDAFull };
    float hissState[2][4] = {};
    float hissHighPassB0 = 1.0f, hissHighPassA1 = 0.0f;
    float hissLowPassB0 = 1.0f, hissLowPassA1 = 0.0f, hissLowPassA2 = 0.0f;
    float hissGain = 0.0f;
    int32_t warmUpSamples = 0;
    int32_t hissChannels = 0;
    int64_t expectedPosition = INT64_MIN;

    /** Sets every coefficient up for a sample rate (0 or below, NaN, infinite or above 10 MHz
        means 44100) and derives the hiss streams from the noise seed. Learned part and match
        state survive. */
    void prepare (double newSampleRate, uint64_t noiseSeed);

    /** Derives the two hiss streams from a noise seed and forces a hiss warm-up at the next block. */
    void setNoiseSeed (uint64_t noiseSeed);

    /** Applies part values loaded from a saved state (clamped; a non-finite level or seconds not
        above 0 discard the whole restore, a non-finite match only the match). */
    void applyRestore (float levelDb, double seconds, float matchDb);

    /** Compresses channels 0 and 1 in place and adds the hiss; channels from the third on are not
        touched. numChannels must be 1 or more. gainDbOut, if given, receives the applied gain per sample.
        A sample beyond constants::inputBound or not finite counts as silence in the measurements; a
        finite one leaves as if it were at the bound, a non-finite one as itself. */
    void process (float* const* channels, int numChannels, int numSamples, int64_t position, float* gainDbOut);

    /** The make-up law in dB for squeeze u (0..1) and part level J (dB). */
    static double law (double u, double partLevelDb);

    /** SplitMix64's output function. */
    static uint64_t mix (uint64_t z);

    /** The white hiss sample of a stream at a timeline position, in [-1, 1). */
    float whiteSample (int stream, int64_t position) const;

    /** One-pole coefficient for a time constant of seconds at the current sample rate. */
    double coefficientFor (double seconds) const;

private:
    // The rules (Engine.cpp, and the small ones below the class).
    struct TrimColumn { int left; double fraction; };
    static TrimColumn trimColumn (double u);
    static int trimRow (double partLevelDb);
    struct TrimRow { int lower; double fraction; };
    static TrimRow trimRowCell (double partLevelDb);
    static int64_t wrappedAdd (int64_t a, int64_t b);

    void prepareLoudness();
    void prepareHiss();
    void warmUpHiss (int numChannels, int64_t position);
    float nextHiss (int stream, int64_t position);
    bool closePartWindow();
    void startNewPart (double mean, double recentDb);
    void restartLoudnessAnalysis (bool withWetSums = true);
    static double trimTableDb (double u, double partLevelDb);

    // The per-sample loop's passes (EngineProcess.cpp).
    struct Chunk;

    template <bool stereo>
    int trackChunk (Chunk& c, const float* left, const float* right, int numSamples, int64_t position);
    void levelChunk (Chunk& c);
    void matchChunk (Chunk& c);
    void analyseGroup();
};

//==============================================================================
// Small rules that both the plain functions in Engine.cpp and the loop's passes in
// EngineProcess.cpp use, here so that the passes can inline them.

inline uint64_t Engine::mix (uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Positions wrap modulo 2^64 like the hash that consumes them.
inline int64_t Engine::wrappedAdd (int64_t a, int64_t b)
{
    return static_cast<int64_t> (static_cast<uint64_t> (a) + static_cast<uint64_t> (b));
}

// The make-up table's cell: the left column and the fraction toward the next one for u...
inline Engine::TrimColumn Engine::trimColumn (double u)
{
    if (u > 1.0) return { 9, 1.0 };
    if (u < 0.0) return { 0, 0.0 };
    const double x = 10.0 * u;
    const int column = std::min (static_cast<int> (x), 9);
    return { column, x - column };
}

// ...and the lower row of the pair of part levels that J lies between.
inline int Engine::trimRow (double partLevelDb)
{
    return partLevelDb <= -30.0 ? 0 : partLevelDb <= -24.0 ? 1 : partLevelDb <= -18.0 ? 2 : partLevelDb <= -12.0 ? 3 : 4;
}

// ...with the fraction toward the upper row; a J beyond the table takes its edge row alone.
inline Engine::TrimRow Engine::trimRowCell (double partLevelDb)
{
    if (partLevelDb < -36.0) return { 0, 0.0 };
    if (partLevelDb > -6.0)  return { 4, 1.0 };
    const int row = trimRow (partLevelDb);
    return { row, (partLevelDb - (-36.0 + 6.0 * row)) / 6.0 };
}

} // namespace quelm
