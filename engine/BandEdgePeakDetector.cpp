#include "engine/BandEdgePeakDetector.h"

#include "engine/TruePeakOversampler.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

// On x86 the low-rate filters run eight or sixteen lanes wide where the CPU has AVX2 and FMA or
// AVX-512; the build targets the SSE baseline, so only those functions are compiled for them.
#if JUCE_INTEL && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VANTOR_BAND_EDGE_WIDE 1
#else
#define VANTOR_BAND_EDGE_WIDE 0
#endif

namespace vantor
{

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

double sinc (double x)
{
    return std::abs (x) < 1.0e-12 ? 1.0 : std::sin (pi * x) / (pi * x);
}

/** The Kaiser window at x in [-1, 1] (0 outside). */
double kaiser (double x, double beta)
{
    if (std::abs (x) >= 1.0)
        return 0.0;

    const auto bessel0 = [] (double z) {
        auto sum = 1.0, term = 1.0;

        for (int k = 1; k < 60; ++k)
        {
            term *= (z / (2.0 * k)) * (z / (2.0 * k));
            sum += term;
        }

        return sum;
    };

    return bessel0 (beta * std::sqrt (1.0 - x * x)) / bessel0 (beta);
}

// The long kernel's window: a gentle taper reaches the far tails best for a given length.
constexpr double tailBeta = 3.0;

// The low-pass taken down and back up: flat to within 0.5 % up to 3 % of the rate, where the
// tails' content ends, and at least 47 dB down from 9.5 %, what folds onto that band.
constexpr double lowPassBeta = 4.5;

#if VANTOR_BAND_EDGE_WIDE
using LowRateSums = std::array<std::array<float, 32>, 3>;

/** The three low-rate filters, eight lanes wide, on 32 new values (twelve running sums hide the
    latency of the fused multiply-adds): sums[p][j] is the sum over l of filters[p][l] times
    values[j + l]. */
__attribute__ ((target ("avx2,fma"))) void lowRateFiltersAvx2 (const float* values, const float* const* filters, int numTaps, LowRateSums& sums) noexcept
{
    __m256 acc[3][4];

    for (auto& phase : acc)
        for (auto& v : phase)
            v = _mm256_setzero_ps();

    for (int l = 0; l < numTaps; ++l)
    {
        const auto* window = values + l;
        const __m256 x[4] { _mm256_loadu_ps (window), _mm256_loadu_ps (window + 8), _mm256_loadu_ps (window + 16), _mm256_loadu_ps (window + 24) };

        for (int p = 0; p < 3; ++p)
        {
            const auto f = _mm256_broadcast_ss (filters[p] + l);

            for (int g = 0; g < 4; ++g)
                acc[p][g] = _mm256_fmadd_ps (f, x[g], acc[p][g]);
        }
    }

    for (size_t p = 0; p < 3; ++p)
        for (int g = 0; g < 4; ++g)
            _mm256_storeu_ps (sums[p].data() + 8 * g, acc[p][g]);
}

/** The same sixteen lanes wide. */
__attribute__ ((target ("avx512f"))) void lowRateFiltersAvx512 (const float* values, const float* const* filters, int numTaps, LowRateSums& sums) noexcept
{
    __m512 acc[3][2];

    for (auto& phase : acc)
        for (auto& v : phase)
            v = _mm512_setzero_ps();

    for (int l = 0; l < numTaps; ++l)
    {
        const auto* window = values + l;
        const __m512 x[2] { _mm512_loadu_ps (window), _mm512_loadu_ps (window + 16) };

        for (int p = 0; p < 3; ++p)
        {
            const auto f = _mm512_set1_ps (filters[p][l]);

            for (int g = 0; g < 2; ++g)
                acc[p][g] = _mm512_fmadd_ps (f, x[g], acc[p][g]);
        }
    }

    for (size_t p = 0; p < 3; ++p)
        for (int g = 0; g < 2; ++g)
            _mm512_storeu_ps (sums[p].data() + 16 * g, acc[p][g]);
}
#endif
} // namespace

BandEdgePeakDetector::BandEdgePeakDetector (const TruePeakOversampler& interpolator, TruePeakOversampler::Path widest)
    : useAvx2 (VANTOR_BAND_EDGE_WIDE && widest >= TruePeakOversampler::Path::avxFma && juce::SystemStats::hasAVX2() && juce::SystemStats::hasFMA3()),
      useAvx512 (VANTOR_BAND_EDGE_WIDE && widest >= TruePeakOversampler::Path::avx512 && juce::SystemStats::hasAVX512F())
{
    static_assert (factor == TruePeakOversampler::factor, "the interpolator's points");
    static_assert (tailSamples % decimation == 0 && (2 * filterReach) % decimation == 0, "whole low-rate steps");

    // The low-pass, normalised to unit gain at 0 Hz, and its interpolating form, normalised so that
    // each position between low-rate samples gets unit gain too.
    for (int k = 0; k < lowPassTaps; ++k)
    {
        const auto t = (double) (k - filterReach);
        lowPass[(size_t) k] = (float) (sinc (t / decimation) * kaiser (t / (filterReach + 1), lowPassBeta));
    }

    auto lowPassSum = 0.0f;

    for (auto w : lowPass)
        lowPassSum += w;

    for (auto& w : lowPass)
        w /= lowPassSum;

    for (int r = 0; r < decimation; ++r)
    {
        // The k-th oldest of the low-rate values in use is the (interpolationTaps - 1 - k)-th newest,
        // taken r + (interpolationTaps - 1 - k) * decimation samples before the input; each holds the
        // tails filterReach samples before it was taken (the interpolation's own delay).
        auto sum = 0.0;
        std::array<double, interpolationTaps> w {};

        for (int k = 0; k < interpolationTaps; ++k)
        {
            const auto t = (double) (r - filterReach + (interpolationTaps - 1 - k) * decimation);
            w[(size_t) k] = sinc (t / decimation) * kaiser (t / (filterReach + 1), lowPassBeta);
            sum += w[(size_t) k];
        }

        for (int k = 0; k < interpolationTaps; ++k)
            interpolation[(size_t) k][(size_t) r] = (float) (w[(size_t) k] / sum);
    }

    // The tails: per phase p, the long kernel less the interpolator's own (at unit gain) on the
    // input m samples before the point's sample, with every other m negated (the shift down to
    // 0 Hz), taken at every decimation-th m and scaled by decimation.
    constexpr int near = TruePeakOversampler::numTaps / 2; // the interpolator's taps either side

    for (int p = 1; p < factor; ++p)
    {
        const auto fraction = (double) p / factor;
        std::vector<double> longKernel ((size_t) (2 * tailSamples + 1));
        auto sum = 0.0;

        for (int m = -tailSamples; m <= tailSamples; ++m)
        {
            const auto t = m + fraction;
            longKernel[(size_t) (m + tailSamples)] = sinc (t) * kaiser (t / tailSamples, tailBeta);
            sum += longKernel[(size_t) (m + tailSamples)];
        }

        const auto unitGain = 1.0 / interpolator.getPhaseGain (p);

        for (int l = 0; l < decimatedTaps; ++l)
        {
            // The l-th oldest low-rate value weighs the input m samples before the point's sample.
            const auto m = tailSamples - l * decimation;
            auto difference = longKernel[(size_t) (m + tailSamples)] / sum;

            // The interpolator's point at s + p / factor weighs input s - m with its
            // (near - 1 - m)-th oldest tap.
            if (m >= -near && m < near)
                difference -= interpolator.getWeight (p, near - 1 - m) * unitGain;

            tails[(size_t) (p - 1)][(size_t) l] = (float) ((m % 2 == 0 ? 1.0 : -1.0) * decimation * difference);
        }
    }

    prepare (44100.0);
}

void BandEdgePeakDetector::prepare (double sampleRate) noexcept
{
    // BS.1770 meters oversample to at least 192 kHz: 4x below 96 kHz, 2x below 192 kHz. Their
    // filter's tap j (of 49) weighs the input o samples after the sample before a point, for the
    // point p / meterFactor after that sample, with j = 24 + p - meterFactor * o; the pairs mirror
    // o and 1 - o.
    meterFactor = sampleRate < 96000.0 ? 4 : (sampleRate < 192000.0 ? 2 : 1);
    meterPairs = meterFactor > 1 ? 24 / meterFactor : 0;
    outerEven.fill (0.0f);
    outerOdd.fill (0.0f);
    middleEven.fill (0.0f);

    const auto weight = [this] (int p, int o) {
        constexpr int taps = 49, centre = (taps - 1) / 2;
        const auto j = centre + p - meterFactor * o;

        if (j < 0 || j >= taps)
            return 0.0;

        return sinc ((double) (j - centre) / meterFactor) * 0.5 * (1.0 - std::cos (2.0 * pi * j / (taps - 1)));
    };

    for (int o = 1; o <= meterPairs; ++o)
    {
        const auto k = (size_t) (o - 1);

        if (meterFactor == 4)
        {
            outerEven[k] = (float) ((weight (1, o) + weight (1, 1 - o)) / 2.0);
            outerOdd[k] = (float) ((weight (1, o) - weight (1, 1 - o)) / 2.0);
        }

        middleEven[k] = (float) ((weight (meterFactor / 2, o) + weight (meterFactor / 2, 1 - o)) / 2.0);
    }

    reset();
}

void BandEdgePeakDetector::reset() noexcept
{
    shifted.fill (0.0f);
    decimated.fill (0.0f);

    for (auto& line : lowTails)
        line.fill (0.0f);

    for (auto& line : blockTails)
        line.fill (0.0f);

    sampleCount = 0;
    recent.fill (0.0f);
}

// The loops below are written for the compiler to vectorise, in whichever of the functions at the
// end they are inlined into. Those that sum run over fixed counts: they hold their running sums in
// small fixed arrays, which stay in registers, and read a little past the block's end where that
// keeps a loop whole (the buffers have room, and what is computed there is dropped). A loop over
// however many values a block has would end in a remainder that the compiler may compute with
// fused multiply-adds where the rest has none, or the other way round, and the readings would then
// depend on how the input is cut into blocks.
template <BandEdgePeakDetector::Path path>
inline void BandEdgePeakDetector::processBlockOn (const float* input, float* points, float* meterPeaks, int numSamples) noexcept
{
    // Input n (counted from the reset) is the point's sample s = n - delaySamples, of the same
    // parity. shifted and recent take the block after what they keep from before it.
    static_assert (delaySamples % 2 == 0, "the point's sample and the input have the same parity");
    auto* shiftedBlock = shifted.data() + lowPassTaps - 1;
    const auto first = (sampleCount & 1) != 0 ? -1.0f : 1.0f;

    for (int i = 0; i < numSamples; ++i)
        shiftedBlock[i] = ((i & 1) != 0 ? -first : first) * input[i];

    std::copy_n (input, numSamples, recent.data() + meterHistory);

    addTails<path> (points, numSamples);
    readMeter<path> (meterPeaks, numSamples);

    sampleCount = (sampleCount + numSamples) % (2 * decimation);
    std::copy_n (shifted.data() + numSamples, lowPassTaps - 1, shifted.data());
    std::copy_n (recent.data() + numSamples, meterHistory, recent.data());
}

template <BandEdgePeakDetector::Path path>
inline void BandEdgePeakDetector::addTails (float* points, int numSamples) noexcept
{
    // Low-rate value j is taken at input j * decimation and holds the tails at j * decimation -
    // filterReach - tailSamples; a point's own are interpolated from the interpolationTaps latest
    // of them, which lie within filterReach of it.
    const auto position = sampleCount % decimation;
    const auto firstTaken = (decimation - position) % decimation; // the block's first input where one is taken
    const auto numTaken = firstTaken < numSamples ? (numSamples - 1 - firstTaken) / decimation + 1 : 0;

    if (numTaken > 0)
    {
        // The low-pass at every decimation-th input: its taps k = decimation * a + q read the inputs
        // in phase q of the decimation, a apart, so each (q, a) is one multiply-add over all the new
        // values together (as many as a block can have).
        constexpr int steps = (lowPassTaps + decimation - 1) / decimation;
        const auto* start = shifted.data() + firstTaken;
        std::array<std::array<float, lowRateBlock + steps>, decimation> phases;

        for (int m = 0; m < lowRateBlock + steps - 1; ++m)
            for (int q = 0; q < decimation; ++q)
                phases[(size_t) q][(size_t) m] = start[decimation * m + q];

        std::array<float, lowRateBlock> lows {};

        for (int a = 0; a < steps; ++a)
        {
            for (int q = 0; q < decimation && decimation * a + q < lowPassTaps; ++q)
            {
                const auto w = lowPass[(size_t) (decimation * a + q)];
                const auto* __restrict row = phases[(size_t) q].data() + a;

                for (int j = 0; j < lowRateBlock; ++j)
                    lows[(size_t) j] += w * row[j];
            }
        }

        std::copy_n (lows.data(), numTaken, decimated.data() + decimatedTaps - 1);

        // The tails' filters at the low rate, for all the new values together.
        std::array<std::array<float, lowRateBlock>, numPhases> sums;
        lowRateFilters<path> (sums);

        for (size_t p = 0; p < numPhases; ++p)
            std::copy_n (sums[p].data(), numTaken, lowTails[p].data() + interpolationTaps - 1);
    }

    // blockTails[p][decimation + i] is the tail for input i; the inputs before firstTaken use the
    // low-rate values from before the block, which its predecessor interpolated and kept in
    // blockTails[p][0 .. decimation - 1].
    for (size_t p = 0; p < numPhases; ++p)
    {
        auto* out = blockTails[p].data() + decimation;

        for (int i = 0; i < juce::jmin (firstTaken, numSamples); ++i)
            out[i] = blockTails[p][(size_t) (position + i)];

        const auto* low = lowTails[p].data();

        for (int j = 0; j < numTaken; ++j)
        {
            std::array<float, decimation> values {};

            for (int k = 0; k < interpolationTaps; ++k)
            {
                const auto value = low[j + k];

                for (int r = 0; r < decimation; ++r)
                    values[(size_t) r] += interpolation[(size_t) k][(size_t) r] * value;
            }

            std::copy (values.begin(), values.end(), out + firstTaken + j * decimation);
        }

        if (numTaken > 0)
        {
            std::copy_n (out + firstTaken + (numTaken - 1) * decimation, decimation, blockTails[p].data());
            std::copy_n (lowTails[p].data() + numTaken, interpolationTaps - 1, lowTails[p].data());
        }
    }

    std::copy_n (decimated.data() + numTaken, decimatedTaps - 1, decimated.data());

    // The tails at the point's own sample, negated at every other one (the shift back up).
    const auto first = (sampleCount & 1) != 0 ? -1.0f : 1.0f;
    const auto* tail1 = blockTails[0].data() + decimation;
    const auto* tail2 = blockTails[1].data() + decimation;
    const auto* tail3 = blockTails[2].data() + decimation;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto sign = (i & 1) != 0 ? -first : first;
        auto* point = points + factor * i;
        point[1] += sign * tail1[i];
        point[2] += sign * tail2[i];
        point[3] += sign * tail3[i];
    }
}

template <BandEdgePeakDetector::Path path>
inline void BandEdgePeakDetector::lowRateFilters (std::array<std::array<float, lowRateBlock>, numPhases>& sums) const noexcept
{
    // sums[p][j]: the sum over l of tails[p][l] times the (j + l)-th of decimated, for all of a
    // block's possible new values at once.
    const float* const filters[] { tails[0].data(), tails[1].data(), tails[2].data() };

    if constexpr (path == Path::portable)
    {
        for (auto& row : sums)
            row.fill (0.0f);

        for (int l = 0; l < decimatedTaps; ++l)
        {
            const auto* window = decimated.data() + l;

            for (size_t p = 0; p < numPhases; ++p)
            {
                const auto f = filters[p][l];

                for (int j = 0; j < lowRateBlock; ++j)
                    sums[p][(size_t) j] += f * window[j];
            }
        }
    }
#if VANTOR_BAND_EDGE_WIDE
    else if constexpr (path == Path::avx512)
    {
        lowRateFiltersAvx512 (decimated.data(), filters, decimatedTaps, sums);
    }
    else
    {
        lowRateFiltersAvx2 (decimated.data(), filters, decimatedTaps, sums);
    }
#endif
}

template <BandEdgePeakDetector::Path path>
inline void BandEdgePeakDetector::readMeter (float* meterPeaks, int numSamples) noexcept
{
    // Reading i lies between the samples delaySamples + 1 and delaySamples before input i: after
    // the one at before[i], with its pairs at before[i + o] and before[i + 1 - o].
    const auto* before = recent.data() + meterHistory - delaySamples - 1;

    if (meterFactor == 1)
    {
        std::fill_n (meterPeaks, numSamples, 0.0f);
        return;
    }

    constexpr int chunk = 16;

    for (int i0 = 0; i0 < numSamples; i0 += chunk)
    {
        std::array<float, chunk> even {}, odd {}, middle {};

        for (int o = 1; o <= meterPairs; ++o)
        {
            const auto* later = before + i0 + o;
            const auto* earlier = before + i0 + 1 - o;
            const auto e = outerEven[(size_t) (o - 1)], d = outerOdd[(size_t) (o - 1)], m = middleEven[(size_t) (o - 1)];

            for (int k = 0; k < chunk; ++k)
            {
                const auto sum = later[k] + earlier[k];
                even[(size_t) k] += e * sum;
                odd[(size_t) k] += d * (later[k] - earlier[k]);
                middle[(size_t) k] += m * sum;
            }
        }

        // |e| + |o| is the larger of |e + o| and |e - o|, phases 1 and 3; at 2x the outer weights
        // are 0 and only the middle point counts.
        const auto count = juce::jmin (chunk, numSamples - i0);

        for (int k = 0; k < count; ++k)
            meterPeaks[i0 + k] = std::max (std::abs (even[(size_t) k]) + std::abs (odd[(size_t) k]), std::abs (middle[(size_t) k]));
    }
}

void BandEdgePeakDetector::process (const float* input, float* points, float* meterPeaks, int numSamples) noexcept
{
#if ! VANTOR_BAND_EDGE_WIDE
    juce::ignoreUnused (useAvx2, useAvx512);
#endif

    for (int start = 0; start < numSamples; start += maxBlockSize)
    {
        const auto count = juce::jmin (maxBlockSize, numSamples - start);

#if VANTOR_BAND_EDGE_WIDE
        if (useAvx512)
            processBlockAvx512 (input + start, points + factor * start, meterPeaks + start, count);
        else if (useAvx2)
            processBlockAvx2 (input + start, points + factor * start, meterPeaks + start, count);
        else
#endif
            processBlockOn<Path::portable> (input + start, points + factor * start, meterPeaks + start, count);
    }
}

#if VANTOR_BAND_EDGE_WIDE
__attribute__ ((target ("avx2,fma"))) void BandEdgePeakDetector::processBlockAvx2 (const float* input, float* points, float* meterPeaks, int numSamples) noexcept
{
    processBlockOn<Path::avxFma> (input, points, meterPeaks, numSamples);
}

__attribute__ ((target ("avx512f"))) void BandEdgePeakDetector::processBlockAvx512 (const float* input, float* points, float* meterPeaks, int numSamples) noexcept
{
    processBlockOn<Path::avx512> (input, points, meterPeaks, numSamples);
}
#endif

} // namespace vantor
