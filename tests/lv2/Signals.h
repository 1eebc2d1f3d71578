/*
 * Measurement helpers for the plug-in tests: mean power, RMS and peak levels in dB over a
 * half-open sample range, an in-place radix-2 FFT, a Welch power spectrum built on that FFT, and
 * the mean power of a frequency band read from such a spectrum. powerSpectrum returns size / 2 + 1
 * bins, and bandPower relies on that count to recover the bin width. Every function is free and
 * stateless, so repeated calls on the same input give the same figures.
 */
#pragma once

// Deterministic test material and the measurements the plug-in tests make on it.

#include "../support/Drums.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace lv2test
{
constexpr double pi = 3.14159265358979323846;

/** The drums every test and bench uses. */
using quelm::test::DrumLoop;

// Mean of the squared samples over [begin, end), with each square taken in double. An empty range
// gives 0 instead of dividing by zero. The caller must keep end within x.size().
inline double powerOf (const std::vector<float>& x, size_t begin, size_t end)
{
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return end > begin ? sum / static_cast<double> (end - begin) : 0.0;
}

inline double rmsDb (const std::vector<float>& x, size_t begin, size_t end)
{
    return 10.0 * std::log10 (powerOf (x, begin, end) + 1e-30);
}

// Largest absolute sample in dB against a full scale of 1.0, with the same -300 dB floor for an
// all-zero or empty range.
inline double peakDb (const std::vector<float>& x, size_t begin, size_t end)
{
    float peak = 0.0f;
    for (size_t i = begin; i < end; ++i)
        peak = std::max (peak, std::abs (x[i]));
    return 20.0 * std::log10 (static_cast<double> (peak) + 1e-30);
}

/** In-place radix-2 FFT; the size must be a power of two. */
inline void fft (std::vector<std::complex<double>>& a)
{
    // Bit-reversal reordering: j holds the bit-reversed index of i and is advanced by adding one
    // from the top bit down. The top bit is cleared while it is set, then the first clear bit is
    // set. For n = 8, i = 1, 2, 3 give j = 4, 2, 6.
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swapping only when i < j exchanges each pair once, so the second visit does not undo the
        // first.
        if (i < j)
            std::swap (a[i], a[j]);
    }

    // Butterfly stages of length 2, 4, …, n. The twiddle has a negative exponent (a forward
    // transform) and nothing is scaled by 1/n.
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> step = std::polar (1.0, -2.0 * pi / static_cast<double> (len));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0);
            // w is multiplied by step after each k, so at index k it equals e^(-2πik/len).
            for (size_t k = 0; k < len / 2; ++k, w *= step)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

/** Averaged power spectrum (Welch: Hann windows, half overlap), one value per bin up to size / 2. */
inline std::vector<double> powerSpectrum (const std::vector<float>& x, size_t size)
{
    // Periodic Hann window (divided by size rather than size - 1). sum holds the bins 0 to size/2.
    std::vector<double> window (size), sum (size / 2 + 1, 0.0);
    for (size_t i = 0; i < size; ++i)
        window[i] = 0.5 - 0.5 * std::cos (2.0 * pi * static_cast<double> (i) / static_cast<double> (size));

    std::vector<std::complex<double>> frame (size);
    int frames = 0;
    // Frames start every size/2 samples (half overlap), and samples after the last full frame are
    // left out. For 48000 samples and a size of 4096, starts run from 0 to 43008, which is 22
    // frames.
    for (size_t start = 0; start + size <= x.size(); start += size / 2, ++frames)
    {
        for (size_t i = 0; i < size; ++i)
            frame[i] = window[i] * x[start + i];
        fft (frame);
        // Only the non-negative-frequency bins are added up. norm is the squared magnitude, and no
        // window-energy scaling is applied, so values compare only between spectra of the same
        // size.
        for (size_t k = 0; k < sum.size(); ++k)
            sum[k] += std::norm (frame[k]);
    }

    // With no complete frame, the divisor of 1 leaves every bin at zero instead of dividing by
    // zero.
    for (auto& s : sum)
        s /= std::max (frames, 1);
    return sum;
}

/** Mean of the spectrum's bins between two frequencies. */
inline double bandPower (const std::vector<double>& spectrum, double rate, double lowHz, double highHz)
{
    // The FFT size is recovered as 2·(bins - 1), so the bin width is rate / size. For example,
    // 2049 bins at 48000 Hz give 4096 and about 11.72 Hz.
    const double binHz = rate / (2.0 * static_cast<double> (spectrum.size() - 1));
    // Only bins whose centres lie inside [lowHz, highHz] are used, and the top one is clamped to
    // the last bin. For 100–200 Hz at 11.72 Hz per bin, that is bins 9 to 17, nine values
    // averaged.
    const auto first = static_cast<size_t> (std::ceil (lowHz / binHz));
    const auto last = std::min (spectrum.size() - 1, static_cast<size_t> (std::floor (highHz / binHz)));
    double sum = 0.0;
    for (size_t k = first; k <= last; ++k)
        sum += spectrum[k];
    return sum / static_cast<double> (last - first + 1);
}
} // namespace lv2test
