// The squeeze engine's rules: set-up for a sample rate, restore, the hiss sample, the make-up law
// and the part windows. The per-sample loop that runs them, Engine::process, is in EngineProcess.cpp.
#include "Engine.h"
#include "SampleRate.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace quelm
{

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double sqrt2 = 1.41421356237309504880;

    double powerToDb (double power) { return 10.0 * std::log10 (power + 1e-30); }
}

//==============================================================================
double Engine::coefficientFor (double seconds) const
{
    // Computes 1 - e^(-1/(seconds·rate)), with expm1 keeping precision when the step is tiny. For
    // example, 0.01 s at 44100 Hz gives 1/441, a step of about 0.00227 per sample.
    return -std::expm1 (-1.0 / (seconds * sampleRate));
}

void Engine::prepare (double newSampleRate, uint64_t noiseSeed)
{
    // The header states the fallback: a rate of 0 or below, NaN, infinite or above 10 MHz becomes
    // 44100. Every coefficient below depends on the rate, so it is set first.
    sampleRate = usableSampleRate (newSampleRate);

    detectorCoeff = coefficientFor (0.01);
    releaseCoeff = coefficientFor (0.1);
    reductionCoeff = coefficientFor (0.002);
    squeezeCoeff = coefficientFor (0.02);
    partGlideCoeff = coefficientFor (0.5);
    // The loudness analysis advances once per group of 32 samples (analyseGroup), so its 4-second
    // time constant is expressed per group rather than per sample.
    analysisCoeff = -std::expm1 (-32.0 / (4.0 * sampleRate));
    matchCoeff = coefficientFor (0.05);

    // Marks the make-up law key stale, so that levelChunk recomputes the law when the squeeze
    // differs from it. The learned part and match are left as they are.
    trimKeySqueeze = -1.0;
    reductionDb = 0.0;
    blockMaxReductionDb = 0.0f;
    smoothedPower = 0.0;
    envelope = 0.0;

    prepareLoudness();
    prepareHiss();
    setNoiseSeed (noiseSeed);
}

void Engine::prepareLoudness()
{
    // The part window is 0.05 s, at least one sample, so closePartWindow never divides by a zero
    // count. At 44100 Hz it is 2205 samples.
    windowLength = std::max (1, static_cast<int32_t> (std::lround (0.05 * sampleRate)));
    windowSum = 0.0;
    windowCount = 0;

    {
        // Bilinear-transform biquad: indices 0-2 are the numerator and 3-4 the denominator, all
        // divided by a0, in the order kWeighted in EngineProcess.cpp reads them.
        const double k = std::tan (5284.078578647628 / sampleRate);
        const double q = 0.7071752369554196, vh = 1.5848647011308556, vb = 1.2587209302325617;
        const double a0 = 1.0 + k / q + k * k;
        kShelf[0] = (vh + vb * k / q + k * k) / a0;
        kShelf[1] = 2.0 * (k * k - vh) / a0;
        kShelf[2] = (vh - vb * k / q + k * k) / a0;
        kShelf[3] = 2.0 * (k * k - 1.0) / a0;
        kShelf[4] = (1.0 - k / q + k * k) / a0;
    }
    {
        const double k = std::tan (119.8061151453059 / sampleRate);
        const double q = 0.5003270373238773;
        const double a0 = 1.0 + k / q + k * k;
        // The high-pass numerator is the fixed 1, -2, 1; only its denominator depends on the rate.
        kHighPass[0] = 1.0;
        kHighPass[1] = -2.0;
        kHighPass[2] = 1.0;
        kHighPass[3] = 2.0 * (k * k - 1.0) / a0;
        kHighPass[4] = (1.0 - k / q + k * k) / a0;
    }

    for (auto& channel : kState)
        std::fill (std::begin (channel), std::end (channel), 0.0);

    drySum = 0.0;
    std::fill (std::begin (trialWetSum), std::end (trialWetSum), 0.0);
    analysisCount = 0;
}

void Engine::prepareHiss()
{
    const double sr = sampleRate;

    // One-pole high-pass at 20 Hz, run by nextHiss as y = hb0·(w - w1) - ha1·y1.
    const double kh = std::tan (pi * 20.0 / sr);
    const double hb0 = 1.0 / (1.0 + kh);
    const double ha1 = (kh - 1.0) / (kh + 1.0);

    // The low-pass corner stays below Nyquist: 0.45 × 44100 gives 19845 Hz, while 96000 Hz caps it
    // at 30000.
    const double cutoff = 0.45 * sr >= 30000.0 ? 30000.0 : 0.45 * sr;
    const double kl = std::tan (pi * cutoff / sr);
    // A second-order Butterworth low-pass; its numerator is lb0·(1, 2, 1), which is why nextHiss
    // uses 2·lb0.
    const double n = 1.0 / (1.0 + sqrt2 * kl + kl * kl);
    const double lb0 = kl * kl * n;
    const double la1 = 2.0 * (kl * kl - 1.0) * n;
    const double la2 = (1.0 - sqrt2 * kl + kl * kl) * n;

    hissHighPassB0 = static_cast<float> (hb0);
    hissHighPassA1 = static_cast<float> (ha1);
    hissLowPassB0 = static_cast<float> (lb0);
    hissLowPassA1 = static_cast<float> (la1);
    hissLowPassA2 = static_cast<float> (la2);

    // The filters' power gain for white noise, so the hiss lands on -84 dBFS RMS at any rate.
    constexpr int points = 8192;
    double sum = 0.0;

    // Midpoint integration of the two filters' squared magnitude over 0..π. The mean is the output
    // power per unit of white input power.
    for (int j = 0; j < points; ++j)
    {
        const double w = (j + 0.5) * pi / points;
        const double c = std::cos (w), s = std::sin (w), c2 = std::cos (2.0 * w), s2 = std::sin (2.0 * w);

        const double hpNum = hb0 * hb0 * ((1.0 - c) * (1.0 - c) + s * s);
        const double hpDen = (1.0 + ha1 * c) * (1.0 + ha1 * c) + (ha1 * s) * (ha1 * s);
        const double lpNum = lb0 * lb0 * ((1.0 + 2.0 * c + c2) * (1.0 + 2.0 * c + c2) + (2.0 * s + s2) * (2.0 * s + s2));
        const double lpRe = 1.0 + la1 * c + la2 * c2, lpIm = la1 * s + la2 * s2;
        sum += (hpNum / hpDen) * (lpNum / (lpRe * lpRe + lpIm * lpIm));
    }

    const double mean = sum / points;
    hissGain = static_cast<float> (std::pow (10.0, -84.0 / 20.0) / (std::sqrt (mean) * 0.5773502691896257));
    // A quarter second of hiss history is replayed at each warm-up: 11025 samples at 44100 Hz.
    warmUpSamples = static_cast<int32_t> (std::lround (0.25 * sr));
}

void Engine::setNoiseSeed (uint64_t noiseSeed)
{
    // Two different offsets give the left and right hiss different streams from one seed.
    hissSeed[0] = mix (noiseSeed + 0x02CA302F01502F21ull);
    hissSeed[1] = mix (noiseSeed + 0xD47F7A61D2E31C24ull);
    // The next warmUpHiss then finds the position unexpected, unless a block starts exactly at
    // INT64_MIN, and rebuilds the filter history.
    expectedPosition = INT64_MIN;
}

void Engine::applyRestore (float levelDb, double seconds, float restoredMatchDb)
{
    // The negated comparison also rejects a NaN seconds value.
    if (! std::isfinite (levelDb) || ! (seconds > 0.0))
        return;

    if (std::isfinite (restoredMatchDb))
    {
        const double m = static_cast<double> (std::clamp (restoredMatchDb, -constants::matchLimitDb, constants::matchLimitDb));
        matchDb = m;
        matchBaseDb = m;
        restartLoudnessAnalysis();
    }

    const double level = static_cast<double> (std::clamp (levelDb, constants::partLevelMinDb, constants::partLevelMaxDb));
    partDb = level;
    glidedPartDb = level;
    // The power matches the restored level. For example, -18 dB gives 0.01585, the default
    // partPower.
    partPower = std::pow (10.0, level / 10.0);
    trimKeySqueeze = -1.0;
    partSeconds = std::min (constants::partSecondsMax, seconds);
}

//==============================================================================
float Engine::whiteSample (int stream, int64_t position) const
{
    // The sample depends only on the seed and the position, so a render of any range reproduces
    // playback. The top 24 bits of the hash are kept.
    const uint64_t k = mix (hissSeed[stream] + static_cast<uint64_t> (position) * 0x9E3779B97F4A7C15ull) >> 40;
    // k lies in [0, 2^24), which maps to [-1, 1 - 2^-23].
    return static_cast<float> (k) * (2.0f / 16777216.0f) - 1.0f;
}

float Engine::nextHiss (int stream, int64_t position)
{
    float* state = hissState[stream];
    const float w = whiteSample (stream, position);
    const float y = hissHighPassB0 * (w - state[0]) - hissHighPassA1 * state[1];
    const float out = hissLowPassB0 * y + state[2];
    // state[2] must take the old state[3] before state[3] is overwritten. This is a transposed
    // direct form II low-pass.
    state[2] = 2.0f * hissLowPassB0 * y - hissLowPassA1 * out + state[3];
    state[3] = hissLowPassB0 * y - hissLowPassA2 * out;
    state[0] = w;
    state[1] = y;
    return out;
}

void Engine::warmUpHiss (int numChannels, int64_t position)
{
    const int nch = std::clamp (numChannels, 1, 2);

    // process sets expectedPosition to the end of each block, so a contiguous block with an
    // unchanged channel count keeps its filter state.
    if (position == expectedPosition && nch == hissChannels)
        return;

    for (auto& stream : hissState)
        std::fill (std::begin (stream), std::end (stream), 0.0f);

    // Rebuild the filters' history from the same positions, so a located render matches playback.
    for (int stream = 0; stream < nch; ++stream)
        for (int32_t i = warmUpSamples; i > 0; --i)
            nextHiss (stream, wrappedAdd (position, -i));

    hissChannels = nch;
}

//==============================================================================
double Engine::trimTableDb (double u, double partLevelDb)
{
    const auto [column, fc] = trimColumn (u);

    const auto [row, fr] = trimRowCell (partLevelDb);

    const auto cell = [] (int r, int c) { return static_cast<double> (constants::trimDb[r][c]); };
    // Worked example for u = 0.45 and J = -21: column 4 with fc 0.5, and row 2 with fr 0.5. Row 2
    // gives a = -0.345, row 3 gives b = -0.32, and the result is -0.3325.
    const double a = cell (row, column) + (cell (row, column + 1) - cell (row, column)) * fc;
    const double b = cell (row + 1, column) + (cell (row + 1, column + 1) - cell (row + 1, column)) * fc;
    return a + (b - a) * fr;
}

double Engine::law (double u, double partLevelDb)
{
    const double threshold = -36.0 * u;
    // The float cast of 4.9 matches the one levelChunk uses, so both give the same bits.
    const double m = partLevelDb + static_cast<double> (4.9f);
    // At u = 0 the two terms cancel and column 0 of the table is 0, so law(0, J) = 0. For a loud
    // part the difference approaches 18u, which adds about 27u dB.
    const double softplus = 1.5 * std::log1p (std::exp ((m - threshold) / 2.0))
                          - 1.5 * std::log1p (std::exp (m / 2.0));
    return trimTableDb (u, partLevelDb) + softplus;
}

//==============================================================================
void Engine::restartLoudnessAnalysis (bool withWetSums)
{
    drySlow1 = drySlow2 = 0.0;
    std::fill (std::begin (trialWetSlow1), std::end (trialWetSlow1), 0.0);
    std::fill (std::begin (trialWetSlow2), std::end (trialWetSlow2), 0.0);
    // matchChunk passes false because trialSums has already restarted the wet sums at the new
    // part's sample.
    if (withWetSums)
        std::fill (std::begin (trialWetSum), std::end (trialWetSum), 0.0);
    drySum = 0.0;
    analysedSeconds = 0.0;
    matchBlend = 0.0;
    analysisCount = 0;
    lossTableValid = false;
}

// Ends a part window (the caller sums the samples); returns whether a new part started.
bool Engine::closePartWindow()
{
    const double mean = windowSum / windowCount;
    windowSum = 0.0;
    windowCount = 0;
    const double windowDb = powerToDb (mean);

    // A window at or below -60 dB, or one whose power is NaN, leaves the tracker untouched.
    if (! (windowDb > -60.0))
        return false;

    // The first counted window seeds the recent power; later windows move it 5% of the way each.
    recentPower = recentPower <= 0.0 ? mean : recentPower + (mean - recentPower) * 0.05;
    const double recentDb = powerToDb (recentPower);

    if (partSeconds <= 0.0)
    {
        changeScore = std::max (0.0, changeScore - 0.05);
        partSeconds += 0.05;
        // With no part learned yet this is a running mean: the first window has weight 0.05/0.05 =
        // 1.
        partPower += (mean - partPower) * (0.05 / partSeconds);
        partDb = powerToDb (partPower);
        return false;
    }

    if (std::abs (recentDb - partDb) > 6.0)
    {
        // Louder material must persist 8 times less long than quieter material to start a part.
        changeScore += recentDb > partDb ? 0.15000000000000002 : 0.018750000000000003;

        if (changeScore >= 3.0)
        {
            startNewPart (mean, recentDb);
            return true;
        }
    }
    else
    {
        changeScore = changeScore - 0.05 > 0.0 ? changeScore - 0.05 : 0.0;
    }

    // Only windows within 20 dB of the part refine it. Their weight falls as 0.05/s until it is
    // fixed at 0.005 once 10 s are reached.
    if (windowDb > partDb - 20.0)
    {
        const double s = partSeconds + 0.05;
        double w;
        if (s > 10.0) { w = 0.005;    partSeconds = 10.0; }
        else          { w = 0.05 / s; partSeconds = s; }
        partPower += (mean - partPower) * w;
        partDb = powerToDb (partPower);
    }
    return false;
}

// The part tracker's half of a new part; the caller restarts the loudness analysis in step with
// the sample that started it.
void Engine::startNewPart (double mean, double recentDb)
{
    partDb = recentDb;
    changeScore = 0.0;
    partPower = recentPower;
    partSeconds = 0.05;

    // If the triggering window is itself near the new level, it is blended in at half weight,
    // which counts as 0.1 s of learning.
    if (powerToDb (mean) > partDb - 20.0)
    {
        partPower += (mean - partPower) * 0.5;
        partSeconds = 0.1;
        partDb = powerToDb (partPower);
    }
}

} // namespace quelm
