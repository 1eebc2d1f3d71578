/*
 * A per-sample form of the compressor: process walks each sample through the squeeze glide,
 * part-level tracking, detector and envelope, gain reduction, the cached make-up law, hiss,
 * K-weighting and loudness matching, and writes the result back in place. The helpers read and
 * update the Engine's fields directly, so their order within a sample matters; for example, the
 * make-up the match step subtracts is the one computed just before it. Blocks whose position
 * continues the previous one keep the hiss filters running; any other position warms them up
 * again.
 */
#include "EngineReference.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace quelm::reference
{

namespace
{
    // The 1e-30 keeps the log finite at zero power: powerToDb(0) gives -300 dB.
    double powerToDb (double power) { return 10.0 * std::log10 (power + 1e-30); }

    // A sample beyond the bound (or not finite) is silence to every measurement; a finite one
    // leaves as if it were at the bound, a non-finite one as itself.
    bool withinBound (float x) { return std::abs (x) <= constants::inputBound; }
    float bounded (float x) { return std::isfinite (x) ? std::clamp (x, -constants::inputBound, constants::inputBound) : x; }

    // Adding as unsigned makes overflow wrap instead of being undefined for signed values.
    int64_t wrappedAdd (int64_t a, int64_t b)
    {
        return static_cast<int64_t> (static_cast<uint64_t> (a) + static_cast<uint64_t> (b));
    }

    // Hiss for one stream: a white sample keyed by stream and position goes through a first-order
    // high-pass (state 0 and 1), then a second-order low-pass in transposed form (state 2 and 3).
    float nextHiss (Engine& e, int stream, int64_t position)
    {
        float* state = e.hissState[stream];
        const float w = e.whiteSample (stream, position);
        const float y = e.hissHighPassB0 * (w - state[0]) - e.hissHighPassA1 * state[1];
        const float out = e.hissLowPassB0 * y + state[2];
        state[2] = 2.0f * e.hissLowPassB0 * y - e.hissLowPassA1 * out + state[3];
        state[3] = e.hissLowPassB0 * y - e.hissLowPassA2 * out;
        state[0] = w;
        state[1] = y;
        return out;
    }

    // Skipped when this block starts where the last ended with the same channel count. Otherwise
    // every hiss state is zeroed and warmUpSamples samples ending just before position are run, so
    // the filters start as if they had been running.
    void warmUpHiss (Engine& e, int numChannels, int64_t position)
    {
        const int nch = std::clamp (numChannels, 1, 2);

        if (position == e.expectedPosition && nch == e.hissChannels)
            return;

        for (auto& stream : e.hissState)
            std::fill (std::begin (stream), std::end (stream), 0.0f);

        for (int stream = 0; stream < nch; ++stream)
            for (int32_t i = e.warmUpSamples; i > 0; --i)
                nextHiss (e, stream, wrappedAdd (position, -i));

        e.hissChannels = nch;
    }

    // matchDb is not reset here, so the match glides on from its current value while the blend
    // rebuilds from zero.
    void restartLoudnessAnalysis (Engine& e)
    {
        e.drySlow1 = e.drySlow2 = 0.0;
        std::fill (std::begin (e.trialWetSlow1), std::end (e.trialWetSlow1), 0.0);
        std::fill (std::begin (e.trialWetSlow2), std::end (e.trialWetSlow2), 0.0);
        std::fill (std::begin (e.trialWetSum), std::end (e.trialWetSum), 0.0);
        e.drySum = 0.0;
        e.analysedSeconds = 0.0;
        e.matchBlend = 0.0;
        e.analysisCount = 0;
        e.lossTableValid = false;
    }

    // The new part starts at the recent level. If the window just closed is within 20 dB of it,
    // its mean is blended in halfway and the part is aged 0.1 s instead of 0.05 s.
    void startNewPart (Engine& e, double mean, double recentDb)
    {
        e.partDb = recentDb;
        e.changeScore = 0.0;
        e.partPower = e.recentPower;
        e.partSeconds = 0.05;
        restartLoudnessAnalysis (e);
        e.matchBaseDb = 0.0;

        if (powerToDb (mean) > e.partDb - 20.0)
        {
            e.partPower += (mean - e.partPower) * 0.5;
            e.partSeconds = 0.1;
            e.partDb = powerToDb (e.partPower);
        }
    }

    // Power is summed over windowLength samples. Each full window gives one mean, and partSeconds
    // advances 0.05 per window. Windows at or below -60 dB, or NaN, leave recentPower and the part
    // untouched.
    void partWindowStep (Engine& e, double power)
    {
        e.windowSum += power;
        ++e.windowCount;

        if (e.windowCount < e.windowLength)
            return;

        const double mean = e.windowSum / e.windowCount;
        e.windowSum = 0.0;
        e.windowCount = 0;
        const double windowDb = powerToDb (mean);

        if (! (windowDb > -60.0))
            return;

        // recentPower starts at the first counted window's mean, then follows with weight 0.05.
        e.recentPower = e.recentPower <= 0.0 ? mean : e.recentPower + (mean - e.recentPower) * 0.05;
        const double recentDb = powerToDb (e.recentPower);

        // While partSeconds is not positive, windows are folded into a plain running mean with no
        // change test.
        if (e.partSeconds <= 0.0)
        {
            e.changeScore = std::max (0.0, e.changeScore - 0.05);
            e.partSeconds += 0.05;
            e.partPower += (mean - e.partPower) * (0.05 / e.partSeconds);
            e.partDb = powerToDb (e.partPower);
            return;
        }

        // A rise of more than 6 dB adds 0.15, so 20 windows reach the 3.0 needed for a new part; a
        // fall adds 0.01875 and needs 160. Windows within 6 dB take 0.05 off, never going below
        // zero.
        if (std::abs (recentDb - e.partDb) > 6.0)
        {
            e.changeScore += recentDb > e.partDb ? 0.15000000000000002 : 0.018750000000000003;

            if (e.changeScore >= 3.0)
            {
                startNewPart (e, mean, recentDb);
                return;
            }
        }
        else
        {
            e.changeScore = e.changeScore - 0.05 > 0.0 ? e.changeScore - 0.05 : 0.0;
        }

        // Only windows within 20 dB of the part update it. The weight is 0.05/s, and s is capped
        // at 10 s, so the weight never falls below 0.005.
        if (windowDb > e.partDb - 20.0)
        {
            const double s = e.partSeconds + 0.05;
            double w;
            if (s > 10.0) { w = 0.005;    e.partSeconds = 10.0; }
            else          { w = 0.05 / s; e.partSeconds = s; }
            e.partPower += (mean - e.partPower) * w;
            e.partDb = powerToDb (e.partPower);
        }
    }

    // Two biquads in transposed form, coefficients ordered b0, b1, b2, a1, a2. A sample beyond the
    // bound or not finite enters as 0, so the filter state stays finite.
    double kWeight (Engine& e, int channel, float sample)
    {
        const double x = withinBound (sample) ? static_cast<double> (sample) : 0.0;
        double* s = e.kState[channel];

        const double y1 = e.kShelf[0] * x + s[0];
        s[0] = e.kShelf[1] * x - e.kShelf[3] * y1 + s[1];
        s[1] = e.kShelf[2] * x - e.kShelf[4] * y1;

        const double y2 = e.kHighPass[0] * y1 + s[2];
        s[2] = e.kHighPass[1] * y1 - e.kHighPass[3] * y2 + s[3];
        s[3] = e.kHighPass[2] * y1 - e.kHighPass[4] * y2;
        return y2;
    }

    // Trial k runs a 4:1 reduction with the threshold at -2k dB, smoothed like the real one, and
    // sums the K-weighted power left after that reduction; 0.2302585 is ln(10)/10, turning dB into
    // a power ratio. Each 32-sample group mean feeds two cascaded one-pole smoothers.
    void loudnessStep (Engine& e, double kPower, double levelDb, double u)
    {
        e.drySum += kPower;

        for (int k = 0; k < Engine::numTrials; ++k)
        {
            const double over = levelDb + 2.0 * k;
            const double target = over > 0.0 ? 0.75 * over : 0.0;
            const double r = e.trialReductionDb[k] + (target - e.trialReductionDb[k]) * e.reductionCoeff;

            // Reductions below 1e-9 dB snap to zero and pass the power unchanged.
            if (r < 1e-9)
            {
                e.trialReductionDb[k] = 0.0;
                e.trialWetSum[k] += kPower;
            }
            else
            {
                e.trialReductionDb[k] = r;
                e.trialWetSum[k] += kPower * std::exp (-r * 0.23025850929940458);
            }
        }

        if (++e.analysisCount == 32)
        {
            constexpr double n = 32.0;
            const double dryMean = e.drySum / n;

            // Groups with a mean dry power at or below 1e-7 are dropped, so silence neither moves
            // the smoothers nor counts toward analysedSeconds.
            if (dryMean > 1e-7)
            {
                e.drySlow1 += (dryMean - e.drySlow1) * e.analysisCoeff;
                e.drySlow2 += (e.drySlow1 - e.drySlow2) * e.analysisCoeff;

                bool allPositive = e.drySlow2 > 0.0;
                for (int k = 0; k < Engine::numTrials; ++k)
                {
                    e.trialWetSlow1[k] += (e.trialWetSum[k] / n - e.trialWetSlow1[k]) * e.analysisCoeff;
                    e.trialWetSlow2[k] += (e.trialWetSlow1[k] - e.trialWetSlow2[k]) * e.analysisCoeff;
                    allPositive = allPositive && e.trialWetSlow2[k] > 0.0;
                }

                e.analysedSeconds += n / e.sampleRate;
                // matchBlend = 1 - exp(-seconds analysed), so the measured loss takes over
                // gradually.
                e.matchBlend = -std::expm1 (-e.analysedSeconds);

                if (allPositive)
                {
                    for (int k = 0; k < Engine::numTrials; ++k)
                        e.lossTableDb[k] = 10.0 * std::log10 (e.drySlow2 / e.trialWetSlow2[k]);
                    e.lossTableValid = true;
                }
            }

            e.drySum = 0.0;
            std::fill (std::begin (e.trialWetSum), std::end (e.trialWetSum), 0.0);
            e.analysisCount = 0;
        }

        // With no squeeze the match decays to zero and snaps below 1e-4 dB, so apply can turn
        // false again.
        if (u <= 0.0)
        {
            e.matchDb += (0.0 - e.matchDb) * e.matchCoeff;
            if (std::abs (e.matchDb) < 1e-4)
                e.matchDb = 0.0;
            return;
        }

        double lost = e.matchBaseDb;
        if (e.lossTableValid)
        {
            // Trial k's threshold equals -36u when k = 18u, hence the index. For u = 0.5, i = 9
            // and f = 0. For u = 1 or above, i = 17 and f = 1, which reads entry 18, so the table
            // needs at least 19 entries. The current make-up is subtracted from the interpolated
            // loss.
            const double x = 18.0 * u;
            int i;
            double f;
            if (x > 18.0) { i = 17; f = 1.0; }
            else          { i = std::min (static_cast<int> (x), 17); f = x - i; }
            lost = e.lossTableDb[i] + (e.lossTableDb[i + 1] - e.lossTableDb[i]) * f - e.trimValueDb;
        }

        const double target = std::clamp (e.matchBaseDb + (lost - e.matchBaseDb) * e.matchBlend, -12.0, 12.0);
        e.matchDb += (target - e.matchDb) * e.matchCoeff;
    }
}

// The softplus difference is zero when the threshold is 0 (u = 0). To it is added a bilinear read
// of trimDb, whose columns step u by 0.1 and rows step J by 6 dB from -36. Example: u = 0.45 and J
// = -20 give column 4 with fc 0.5, and row 2 with fr (−20 + 24)/6 ≈ 0.667.
double law (double u, double partLevelDb)
{
    const double threshold = -36.0 * u;
    const double m = partLevelDb + static_cast<double> (4.9f);
    const double softplus = 1.5 * std::log1p (std::exp ((m - threshold) / 2.0))
                          - 1.5 * std::log1p (std::exp (m / 2.0));

    int column;
    double fc;
    // u above 1 reads column 10 only; u below 0 reads column 0 only.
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
    // J below -36 uses row 0 alone; J above -6 uses row 5 alone, through row 4 with fr 1.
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

// Channels beyond the second are never read or written. A mono block takes its power from channel
// 0 alone; a stereo block averages both channels.
void process (Engine& e, float* const* channels, int numChannels, int numSamples, int64_t position, float* gainDbOut)
{
    const int nch = std::clamp (numChannels, 1, 2);
    const bool stereo = numChannels > 1;

    warmUpHiss (e, numChannels, position);
    e.blockMaxReductionDb = 0.0f;
    // Stored so the next block, if it starts here, skips the hiss warm-up.
    e.expectedPosition = wrappedAdd (position, numSamples);

    float* left = channels[0];
    float* right = stereo ? channels[1] : nullptr;

    for (int j = 0; j < numSamples; ++j)
    {
        // One-pole glide toward the target, snapped once within 1e-6 so it lands exactly.
        double u = e.currentSqueeze + (e.squeezeTarget - e.currentSqueeze) * e.squeezeCoeff;
        if (std::abs (e.squeezeTarget - u) < 1e-6)
            u = e.squeezeTarget;
        e.currentSqueeze = u;

        // With no squeeze and no match, the output is the input plus hiss, unscaled.
        const bool apply = u > 0.0 || e.matchDb != 0.0;

        const float x0 = left[j];
        const float x1 = stereo ? right[j] : 0.0f;
        // If either channel is beyond the bound or not finite, the whole sample counts as silence
        // to the detector and the part window.
        const double p = withinBound (x0) && withinBound (x1)
                             ? (static_cast<double> (x0) * x0 + static_cast<double> (x1) * x1) / nch
                             : 0.0;

        partWindowStep (e, p);

        if (e.glidedPartDb != e.partDb)
        {
            const double d = e.partDb - e.glidedPartDb;
            if (std::abs (d) < 0.001) e.glidedPartDb = e.partDb;
            else                      e.glidedPartDb += d * e.partGlideCoeff;
        }
        const double partLevel = e.glidedPartDb;

        e.smoothedPower += (p - e.smoothedPower) * e.detectorCoeff;
        // Instant attack and one-pole release. An envelope below 1e-15 snaps to 0 and reads as
        // -150 dB.
        const double env = e.smoothedPower > e.envelope ? e.smoothedPower
                                                        : e.envelope + (e.smoothedPower - e.envelope) * e.releaseCoeff;
        double levelDb;
        if (env < 1e-15) { e.envelope = 0.0; levelDb = -150.0; }
        else             { e.envelope = env; levelDb = 10.0 * std::log10 (env); }

        const double threshold = -36.0 * u;
        const double over = levelDb - threshold;
        // At 4:1 the reduction targets three quarters of the overshoot. With u 0.5 the threshold
        // is -18 dB, so a -6 dB level targets 9 dB.
        const double target = u > 0.0 && over > 0.0 ? 0.75 * over : 0.0;
        e.reductionDb += (target - e.reductionDb) * e.reductionCoeff;

        // law runs only when u or the glided part level changes, and the cached value is reused
        // otherwise.
        if (u != e.trimKeySqueeze || partLevel != e.trimKeyPartDb)
        {
            e.trimKeySqueeze = u;
            e.trimKeyPartDb = partLevel;
            e.trimValueDb = law (u, partLevel);
        }

        const double gainDb = apply ? e.trimValueDb - e.reductionDb + e.matchDb : 0.0;
        const float gain = static_cast<float> (std::pow (10.0, gainDb / 20.0));

        e.blockMaxReductionDb = std::max (e.blockMaxReductionDb, static_cast<float> (e.reductionDb));

        const int64_t samplePosition = wrappedAdd (position, j);

        const double y0 = kWeight (e, 0, x0);
        // Hiss is added before the gain, so it is scaled by the make-up too. A finite sample
        // beyond the bound leaves clamped to the bound, keeping its sign.
        const float with0 = bounded (x0) + e.hissGain * nextHiss (e, 0, samplePosition);
        left[j] = apply ? with0 * gain : with0;

        double kPower = y0 * y0;
        if (stereo)
        {
            const double y1 = kWeight (e, 1, x1);
            const float with1 = bounded (x1) + e.hissGain * nextHiss (e, 1, samplePosition);
            right[j] = apply ? with1 * gain : with1;
            kPower += y1 * y1;
        }

        // The loudness step gets the channel-mean K-weighted power and the detector level.
        loudnessStep (e, kPower / nch, levelDb, u);

        if (gainDbOut != nullptr)
            gainDbOut[j] = apply ? static_cast<float> (gainDb) : 0.0f;
    }
}

} // namespace quelm::reference
