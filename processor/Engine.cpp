#include "Engine.h"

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

    // Positions wrap modulo 2^64 like the hash that consumes them.
    int64_t wrappedAdd (int64_t a, int64_t b)
    {
        return static_cast<int64_t> (static_cast<uint64_t> (a) + static_cast<uint64_t> (b));
    }
}

//==============================================================================
double Engine::coefficientFor (double seconds) const
{
    return -std::expm1 (-1.0 / (seconds * sampleRate));
}

void Engine::prepare (double newSampleRate, uint64_t noiseSeed)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;

    detectorCoeff = coefficientFor (0.01);
    releaseCoeff = coefficientFor (0.1);
    reductionCoeff = coefficientFor (0.002);
    squeezeCoeff = coefficientFor (0.02);
    partGlideCoeff = coefficientFor (0.5);
    analysisCoeff = -std::expm1 (-32.0 / (4.0 * sampleRate));
    matchCoeff = coefficientFor (0.05);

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
    windowLength = std::max (1, static_cast<int32_t> (std::lround (0.05 * sampleRate)));
    windowSum = 0.0;
    windowCount = 0;

    {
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

    const double kh = std::tan (pi * 20.0 / sr);
    const double hb0 = 1.0 / (1.0 + kh);
    const double ha1 = (kh - 1.0) / (kh + 1.0);

    const double cutoff = 0.45 * sr >= 30000.0 ? 30000.0 : 0.45 * sr;
    const double kl = std::tan (pi * cutoff / sr);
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
    warmUpSamples = static_cast<int32_t> (std::lround (0.25 * sr));
}

void Engine::setNoiseSeed (uint64_t noiseSeed)
{
    hissSeed[0] = mix (noiseSeed + 0x02CA302F01502F21ull);
    hissSeed[1] = mix (noiseSeed + 0xD47F7A61D2E31C24ull);
    expectedPosition = INT64_MIN;
}

void Engine::applyRestore (float levelDb, double seconds, float restoredMatchDb)
{
    if (! std::isfinite (levelDb) || ! (seconds > 0.0))
        return;

    if (std::isfinite (restoredMatchDb))
    {
        const double m = static_cast<double> (std::clamp (restoredMatchDb, -12.0f, 12.0f));
        matchDb = m;
        matchBaseDb = m;
        restartLoudnessAnalysis();
    }

    const double level = static_cast<double> (std::clamp (levelDb, -80.0f, 6.0f));
    partDb = level;
    glidedPartDb = level;
    partPower = std::pow (10.0, level / 10.0);
    trimKeySqueeze = -1.0;
    partSeconds = std::min (10.0, seconds);
}

//==============================================================================
uint64_t Engine::mix (uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

float Engine::whiteSample (int stream, int64_t position) const
{
    const uint64_t k = mix (hissSeed[stream] + static_cast<uint64_t> (position) * 0x9E3779B97F4A7C15ull) >> 40;
    return static_cast<float> (k) * (2.0f / 16777216.0f) - 1.0f;
}

float Engine::nextHiss (int stream, int64_t position)
{
    float* state = hissState[stream];
    const float w = whiteSample (stream, position);
    const float y = hissHighPassB0 * (w - state[0]) - hissHighPassA1 * state[1];
    const float out = hissLowPassB0 * y + state[2];
    state[2] = 2.0f * hissLowPassB0 * y - hissLowPassA1 * out + state[3];
    state[3] = hissLowPassB0 * y - hissLowPassA2 * out;
    state[0] = w;
    state[1] = y;
    return out;
}

void Engine::warmUpHiss (int numChannels, int64_t position)
{
    const int nch = std::clamp (numChannels, 1, 2);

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
double Engine::law (double u, double partLevelDb)
{
    const double threshold = -36.0 * u;
    const double m = partLevelDb + static_cast<double> (4.9f);
    const double softplus = 1.5 * std::log1p (std::exp ((m - threshold) / 2.0))
                          - 1.5 * std::log1p (std::exp (m / 2.0));

    int column;
    double fc;
    if (u > 1.0)       { column = 9; fc = 1.0; }
    else if (u < 0.0)  { column = 0; fc = 0.0; }
    else
    {
        const double x = 10.0 * u;
        column = std::min (static_cast<int> (x), 9);
        fc = x - column;
    }

    int row;
    double fr;
    if (partLevelDb < -36.0)      { row = 0; fr = 0.0; }
    else if (partLevelDb > -6.0)  { row = 4; fr = 1.0; }
    else
    {
        row = partLevelDb <= -30.0 ? 0 : partLevelDb <= -24.0 ? 1 : partLevelDb <= -18.0 ? 2 : partLevelDb <= -12.0 ? 3 : 4;
        fr = (partLevelDb - (-36.0 + 6.0 * row)) / 6.0;
    }

    const auto cell = [] (int r, int c) { return static_cast<double> (constants::trimDb[r][c]); };
    const double a = cell (row, column) + (cell (row, column + 1) - cell (row, column)) * fc;
    const double b = cell (row + 1, column) + (cell (row + 1, column + 1) - cell (row + 1, column)) * fc;
    return a + (b - a) * fr + softplus;
}

//==============================================================================
void Engine::restartLoudnessAnalysis()
{
    drySlow1 = drySlow2 = 0.0;
    std::fill (std::begin (trialWetSlow1), std::end (trialWetSlow1), 0.0);
    std::fill (std::begin (trialWetSlow2), std::end (trialWetSlow2), 0.0);
    std::fill (std::begin (trialWetSum), std::end (trialWetSum), 0.0);
    drySum = 0.0;
    analysedSeconds = 0.0;
    matchBlend = 0.0;
    analysisCount = 0;
    lossTableValid = false;
}

void Engine::partWindowStep (double power)
{
    windowSum += std::isfinite (power) ? power : 0.0;
    ++windowCount;

    if (windowCount < windowLength)
        return;

    const double mean = windowSum / windowCount;
    windowSum = 0.0;
    windowCount = 0;
    const double windowDb = powerToDb (mean);

    if (! (windowDb > -60.0))
        return;

    recentPower = recentPower <= 0.0 ? mean : recentPower + (mean - recentPower) * 0.05;
    const double recentDb = powerToDb (recentPower);

    if (partSeconds <= 0.0)
    {
        changeScore = std::max (0.0, changeScore - 0.05);
        partSeconds += 0.05;
        partPower += (mean - partPower) * (0.05 / partSeconds);
        partDb = powerToDb (partPower);
        return;
    }

    if (std::abs (recentDb - partDb) > 6.0)
    {
        // Louder material must persist 8 times less long than quieter material to start a part.
        changeScore += recentDb > partDb ? 0.15000000000000002 : 0.018750000000000003;

        if (changeScore >= 3.0)
        {
            startNewPart (mean, recentDb);
            return;
        }
    }
    else
    {
        changeScore = changeScore - 0.05 > 0.0 ? changeScore - 0.05 : 0.0;
    }

    if (windowDb > partDb - 20.0)
    {
        const double s = partSeconds + 0.05;
        double w;
        if (s > 10.0) { w = 0.005;    partSeconds = 10.0; }
        else          { w = 0.05 / s; partSeconds = s; }
        partPower += (mean - partPower) * w;
        partDb = powerToDb (partPower);
    }
}

void Engine::startNewPart (double mean, double recentDb)
{
    partDb = recentDb;
    changeScore = 0.0;
    partPower = recentPower;
    partSeconds = 0.05;
    restartLoudnessAnalysis();
    matchBaseDb = 0.0;

    if (powerToDb (mean) > partDb - 20.0)
    {
        partPower += (mean - partPower) * 0.5;
        partSeconds = 0.1;
        partDb = powerToDb (partPower);
    }
}

double Engine::kWeight (int channel, float sample)
{
    const double x = std::isfinite (sample) ? static_cast<double> (sample) : 0.0;
    double* s = kState[channel];

    const double y1 = kShelf[0] * x + s[0];
    s[0] = kShelf[1] * x - kShelf[3] * y1 + s[1];
    s[1] = kShelf[2] * x - kShelf[4] * y1;

    const double y2 = kHighPass[0] * y1 + s[2];
    s[2] = kHighPass[1] * y1 - kHighPass[3] * y2 + s[3];
    s[3] = kHighPass[2] * y1 - kHighPass[4] * y2;
    return y2;
}

void Engine::loudnessStep (double kPower, double levelDb, double u)
{
    drySum += kPower;

    for (int k = 0; k < numTrials; ++k)
    {
        const double over = levelDb + 2.0 * k;
        const double target = over > 0.0 ? 0.75 * over : 0.0;
        const double r = trialReductionDb[k] + (target - trialReductionDb[k]) * reductionCoeff;

        if (r < 1e-9)
        {
            trialReductionDb[k] = 0.0;
            trialWetSum[k] += kPower;
        }
        else
        {
            trialReductionDb[k] = r;
            trialWetSum[k] += kPower * std::exp (-r * 0.23025850929940458);
        }
    }

    if (++analysisCount == 32)
    {
        constexpr double n = 32.0;
        const double dryMean = drySum / n;

        if (dryMean > 1e-7)
        {
            drySlow1 += (dryMean - drySlow1) * analysisCoeff;
            drySlow2 += (drySlow1 - drySlow2) * analysisCoeff;

            bool allPositive = drySlow2 > 0.0;
            for (int k = 0; k < numTrials; ++k)
            {
                trialWetSlow1[k] += (trialWetSum[k] / n - trialWetSlow1[k]) * analysisCoeff;
                trialWetSlow2[k] += (trialWetSlow1[k] - trialWetSlow2[k]) * analysisCoeff;
                allPositive = allPositive && trialWetSlow2[k] > 0.0;
            }

            analysedSeconds += n / sampleRate;
            matchBlend = -std::expm1 (-analysedSeconds);

            if (allPositive)
            {
                for (int k = 0; k < numTrials; ++k)
                    lossTableDb[k] = 10.0 * std::log10 (drySlow2 / trialWetSlow2[k]);
                lossTableValid = true;
            }
        }

        drySum = 0.0;
        std::fill (std::begin (trialWetSum), std::end (trialWetSum), 0.0);
        analysisCount = 0;
    }

    if (u <= 0.0)
    {
        matchDb += (0.0 - matchDb) * matchCoeff;
        if (std::abs (matchDb) < 1e-4)
            matchDb = 0.0;
        return;
    }

    double lost = matchBaseDb;
    if (lossTableValid)
    {
        const double x = 18.0 * u;
        int i;
        double f;
        if (x > 18.0) { i = 17; f = 1.0; }
        else          { i = std::min (static_cast<int> (x), 17); f = x - i; }
        lost = lossTableDb[i] + (lossTableDb[i + 1] - lossTableDb[i]) * f - trimValueDb;
    }

    const double target = std::clamp (matchBaseDb + (lost - matchBaseDb) * matchBlend, -12.0, 12.0);
    matchDb += (target - matchDb) * matchCoeff;
}

//==============================================================================
void Engine::process (float* const* channels, int numChannels, int numSamples, int64_t position, float* gainDbOut)
{
    const int nch = std::clamp (numChannels, 1, 2);
    const bool stereo = numChannels > 1;

    warmUpHiss (numChannels, position);
    blockMaxReductionDb = 0.0f;
    expectedPosition = wrappedAdd (position, numSamples);

    float* left = channels[0];
    float* right = stereo ? channels[1] : nullptr;

    for (int j = 0; j < numSamples; ++j)
    {
        double u = currentSqueeze + (squeezeTarget - currentSqueeze) * squeezeCoeff;
        if (std::abs (squeezeTarget - u) < 1e-6)
            u = squeezeTarget;
        currentSqueeze = u;

        const bool apply = u > 0.0 || matchDb != 0.0;

        const float x0 = left[j];
        const float x1 = stereo ? right[j] : 0.0f;
        const double p = (static_cast<double> (x0) * x0 + static_cast<double> (x1) * x1) / nch;

        partWindowStep (p);

        if (glidedPartDb != partDb)
        {
            const double d = partDb - glidedPartDb;
            if (std::abs (d) < 0.001) glidedPartDb = partDb;
            else                      glidedPartDb += d * partGlideCoeff;
        }
        const double partLevel = glidedPartDb;

        // A non-finite sample would poison the detector for good; it counts as silence there.
        smoothedPower += ((std::isfinite (p) ? p : 0.0) - smoothedPower) * detectorCoeff;
        const double e = smoothedPower > envelope ? smoothedPower
                                                  : envelope + (smoothedPower - envelope) * releaseCoeff;
        double levelDb;
        if (e < 1e-15) { envelope = 0.0; levelDb = -150.0; }
        else           { envelope = e;   levelDb = 10.0 * std::log10 (e); }

        const double threshold = -36.0 * u;
        const double over = levelDb - threshold;
        const double target = u > 0.0 && over > 0.0 ? 0.75 * over : 0.0;
        reductionDb += (target - reductionDb) * reductionCoeff;

        if (u != trimKeySqueeze || partLevel != trimKeyPartDb)
        {
            trimKeySqueeze = u;
            trimKeyPartDb = partLevel;
            trimValueDb = law (u, partLevel);
        }

        const double gainDb = apply ? trimValueDb - reductionDb + matchDb : 0.0;
        const float gain = static_cast<float> (std::pow (10.0, gainDb / 20.0));

        blockMaxReductionDb = std::max (blockMaxReductionDb, static_cast<float> (reductionDb));

        const int64_t samplePosition = wrappedAdd (position, j);

        const double y0 = kWeight (0, x0);
        const float with0 = x0 + hissGain * nextHiss (0, samplePosition);
        left[j] = apply ? with0 * gain : with0;

        double kPower = y0 * y0;
        if (stereo)
        {
            const double y1 = kWeight (1, x1);
            const float with1 = x1 + hissGain * nextHiss (1, samplePosition);
            right[j] = apply ? with1 * gain : with1;
            kPower += y1 * y1;
        }

        loudnessStep (kPower / nch, levelDb, u);

        if (gainDbOut != nullptr)
            gainDbOut[j] = apply ? static_cast<float> (gainDb) : 0.0f;
    }
}

} // namespace quelm
