#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

// The peak of a signal's ideal band-limited interpolation, for the tests that hold a peak under a
// ceiling: what an exact reconstruction of the samples reaches, read at 32 points per sample, so
// that it does not miss the tops between samples as a 4x meter does. Shares no code with the
// product.
//
// "Ideal" is meant strictly: dense material out of a limiter reaches up to the Nyquist frequency,
// and there the exact interpolation between two samples depends on samples thousands away (its
// kernel falls only as 1 / distance). A windowed-sinc interpolator of a few hundred taps reads
// such material up to 0.1 dB lower; here the whole buffer goes through one FFT.
namespace testsupport
{

/** How bandLimitedPeak looks for the largest point. */
enum class PeakSearch
{
    pruned, // every point of the 8x grid by FFT, then the 32x points only near the largest of those
    everyPoint // every point of the 32x grid by FFT: slower, for checking the pruned search
};

namespace bandlimited
{
/** The exact band-limited interpolation of a buffer padded with zeros to a power of two (at least
    1/16 longer), read at a fixed fraction of a sample after every sample by one inverse FFT: the
    spectrum turned by the delay, the Nyquist bin (shared by both sides) scaled by its cosine. Two
    channels go through each transform, as the real and imaginary parts of one complex signal. */
class ShiftedReadings
{
public:
    ShiftedReadings (const float* first, const float* second, int numSamples)
    {
        auto order = 6;

        while ((1 << order) < numSamples + std::max (64, numSamples / 16))
            ++order;

        size = 1 << order;
        fft = std::make_unique<juce::dsp::FFT> (order);
        spectrum.resize ((size_t) size);
        work.assign ((size_t) size, {});
        shifted.resize ((size_t) size);

        for (int i = 0; i < numSamples; ++i)
            work[(size_t) i] = { first[i], second != nullptr ? second[i] : 0.0f };

        fft->perform (work.data(), spectrum.data(), false);
    }

    /** The interpolation at i + fraction for count values of i from start (any integers: the
        padded buffer repeats), the first channel's into a and the second's into b. */
    void read (double fraction, int start, int count, float* a, float* b)
    {
        const auto half = size / 2;
        turn (fraction, 0, half, 0);
        turn (fraction, half + 1, size, -size);
        work[(size_t) half] = spectrum[(size_t) half] * (float) std::cos (juce::MathConstants<double>::pi * fraction);
        fft->perform (work.data(), shifted.data(), true);

        for (int j = 0; j < count; ++j)
        {
            const auto& v = shifted[(size_t) (((start + j) % size + size) % size)];
            a[j] = v.real();
            b[j] = v.imag();
        }
    }

private:
    /** Bins [from, to), which stand for the frequencies of bins from + offset and on. */
    void turn (double fraction, int from, int to, int offset)
    {
        const auto radiansPerBin = juce::MathConstants<double>::twoPi * fraction / size;

        for (int k = from; k < to; k += 1024)
        {
            // A rotation carried from bin to bin, set afresh every 1024 bins.
            auto w = std::polar (1.0, radiansPerBin * (k + offset));
            const auto step = std::polar (1.0, radiansPerBin);

            for (int j = k; j < std::min (to, k + 1024); ++j, w *= step)
                work[(size_t) j] = spectrum[(size_t) j] * std::complex<float> ((float) w.real(), (float) w.imag());
        }
    }

    int size = 0;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<std::complex<float>> spectrum, work, shifted;
};

/** Interpolates the 8x grid to the three 32x points inside each of its steps: a sinc over 16
    points of the grid under a Kaiser window (beta 16). The signal fills only the lowest eighth of
    the grid's band, so this short kernel is flat over it to 1e-7 and its images fall in the stop
    band. */
struct GridInterpolator
{
    static constexpr int halfSpan = 8;

    GridInterpolator()
    {
        constexpr double beta = 16.0;
        const auto bessel0 = [] (double x) {
            auto sum = 1.0, term = 1.0;

            for (int k = 1; k < 80; ++k)
            {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }

            return sum;
        };

        for (int f = 1; f < 4; ++f)
            for (int j = -halfSpan + 1; j <= halfSpan; ++j)
            {
                // Tap j weighs grid point m + j for the point at m + f / 4.
                const auto u = f / 4.0 - j;
                const auto x = juce::MathConstants<double>::pi * u;
                const auto r = u / halfSpan;
                taps[(size_t) (f - 1)][(size_t) (j + halfSpan - 1)] = (float) (std::sin (x) / x * bessel0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / bessel0 (beta));
            }
    }

    std::array<std::array<float, 2 * halfSpan>, 3> taps {};
};
} // namespace bandlimited

/** The peak of the ideal band-limited interpolation of a whole buffer (the buffer padded with
    zeros, as one period of a periodic signal), the largest over its channels, linear: the largest
    magnitude of the interpolation at the 32 points i + p / 32 of every sample i from one before
    the buffer to one after it.

    The pruned search reads the 8x points by FFT and, only in the spans [i, i + 1] where they come
    within 2.5 % of the largest, interpolates the 32x points from them: between 8x points 1/8 sample apart a signal whose spectrum ends at pi radians per
    sample rises above the line joining them by at most (pi / 8)^2 / 8 of its peak, 1.9 %, so the
    span that holds the largest 32x point is among those. It costs eight FFTs of the padded length
    for each pair of channels and keeps the 8x grid, 32 bytes a sample in each channel. */
inline double bandLimitedPeak (const juce::AudioBuffer<float>& audio, PeakSearch search = PeakSearch::pruned)
{
    constexpr int coarse = 8, fine = 32, before = 2;
    const auto n = audio.getNumSamples();
    const auto numChannels = audio.getNumChannels();

    if (n == 0 || numChannels == 0)
        return 0.0;

    // Readings at i + p / q for i in [-before, n + before), q points a sample, the first channel
    // of a pair into a and the second into b: the samples themselves for p = 0, and zeros around.
    const auto stored = n + 2 * before;
    std::vector<float> a ((size_t) stored), b ((size_t) stored);
    const auto readPair = [&] (bandlimited::ShiftedReadings& readings, int ch, int p, int q) {
        if (p == 0)
        {
            std::fill (a.begin(), a.end(), 0.0f);
            std::fill (b.begin(), b.end(), 0.0f);
            std::copy (audio.getReadPointer (ch), audio.getReadPointer (ch) + n, a.begin() + before);

            if (ch + 1 < numChannels)
                std::copy (audio.getReadPointer (ch + 1), audio.getReadPointer (ch + 1) + n, b.begin() + before);
        }
        else
        {
            readings.read ((double) p / q, -before, stored, a.data(), b.data());
        }
    };
    const auto readings = [&] (int ch) {
        return bandlimited::ShiftedReadings (audio.getReadPointer (ch), ch + 1 < numChannels ? audio.getReadPointer (ch + 1) : nullptr, n);
    };

    // The largest point in each span [i, i + 1] for i from -1 to n (entry i + 1), and for the
    // pruned search every reading, per channel.
    std::vector<std::vector<float>> spanPeaks ((size_t) numChannels, std::vector<float> ((size_t) n + 2, 0.0f));
    std::vector<std::array<std::vector<float>, coarse>> grid (search == PeakSearch::pruned ? (size_t) numChannels : 0);
    const auto q = search == PeakSearch::pruned ? coarse : fine;

    for (int ch = 0; ch < numChannels; ch += 2)
    {
        auto pair = readings (ch);

        for (int p = 0; p < q; ++p)
        {
            readPair (pair, ch, p, q);

            for (int c = ch; c < std::min (ch + 2, numChannels); ++c)
            {
                const auto& v = c == ch ? a : b;
                auto& peaks = spanPeaks[(size_t) c];

                if (search == PeakSearch::pruned)
                    grid[(size_t) c][(size_t) p] = v;

                for (int i = -1; i <= n; ++i)
                {
                    auto& peak = peaks[(size_t) (i + 1)];
                    peak = std::max (peak, std::abs (v[(size_t) (i + before)]));

                    if (p == 0)
                        peak = std::max (peak, std::abs (v[(size_t) (i + 1 + before)]));
                }
            }
        }
    }

    auto best = 0.0f;

    for (const auto& peaks : spanPeaks)
        best = std::max (best, *std::max_element (peaks.begin(), peaks.end()));

    if (search == PeakSearch::everyPoint)
        return best;

    // Every span that may hold the largest point: the 32x points in it from the 8x points
    // m = 8 i + p around it (i + p / 8, read at entry i + 2 of phase p).
    static const bandlimited::GridInterpolator interpolator;
    constexpr auto span = bandlimited::GridInterpolator::halfSpan;
    const auto threshold = 0.975f * best;
    auto result = best;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto& phases = grid[(size_t) ch];
        const auto at = [&] (int m) {
            const auto i = (m + coarse * before) / coarse - before; // m / 8 rounded down, for m >= -8 * before
            return phases[(size_t) (m - coarse * i)][(size_t) (i + before)];
        };

        for (int i = -1; i <= n; ++i)
        {
            if (spanPeaks[(size_t) ch][(size_t) (i + 1)] < threshold)
                continue;

            for (int p = 0; p < coarse; ++p)
                for (size_t f = 0; f < 3; ++f)
                {
                    // The point at i + (p + (f + 1) / 4) / 8.
                    auto sum = 0.0f;

                    for (int j = -span + 1; j <= span; ++j)
                        sum += at (coarse * i + p + j) * interpolator.taps[f][(size_t) (j + span - 1)];

                    result = std::max (result, std::abs (sum));
                }
        }
    }

    return result;
}

} // namespace testsupport
