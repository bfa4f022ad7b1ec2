#include "engine/modules/TruePeakLimiter.h"

#include "engine/DspHelpers.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VANTOR_TRUE_PEAK_LIMITER_SSE 1
#else
#define VANTOR_TRUE_PEAK_LIMITER_SSE 0
#endif

// Where the CPU has AVX-512 the parabolas are found sixteen at a time; the build targets the SSE
// baseline, so only that function is compiled for it.
#if VANTOR_TRUE_PEAK_LIMITER_SSE && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VANTOR_TRUE_PEAK_LIMITER_AVX512 1
#else
#define VANTOR_TRUE_PEAK_LIMITER_AVX512 0
#endif

namespace vantor
{

namespace
{
constexpr double windowSeconds = 0.001;

// A release this close to where it is going has arrived: the gain comes back to exactly 1.
constexpr float arrivedGain = 1.0e-6f;

TruePeakOversampler::Path widestPath (bool allowWidePaths)
{
    return allowWidePaths ? TruePeakOversampler::Path::avx512 : TruePeakOversampler::Path::portable;
}

#if VANTOR_TRUE_PEAK_LIMITER_AVX512
/** TruePeakLimiter::parabolicPeak of every three consecutive points, sixteen at a time, for as
    many whole groups of sixteen as numPoints holds; returns how many tops it wrote. */
__attribute__ ((target ("avx512f,avx512dq"))) int parabolaTopsAvx512 (const float* stream, float* tops, int numPoints) noexcept
{
    const auto signMask = _mm512_set1_ps (-0.0f);
    const auto tiny = _mm512_set1_ps (1.0e-12f);
    const auto small = _mm512_set1_ps (1.0e-9f);
    auto k = 0;

    for (; k + 16 <= numPoints; k += 16)
    {
        const auto before = _mm512_loadu_ps (stream + k);
        const auto at = _mm512_loadu_ps (stream + k + 1);
        const auto after = _mm512_loadu_ps (stream + k + 2);
        const auto sign = _mm512_and_ps (at, signMask);
        const auto magnitude = _mm512_andnot_ps (signMask, at);
        const auto a = _mm512_xor_ps (before, sign);
        const auto c = _mm512_xor_ps (after, sign);
        const auto curvature = _mm512_sub_ps (_mm512_sub_ps (_mm512_add_ps (magnitude, magnitude), a), c);
        const auto slope = _mm512_sub_ps (a, c);
        // Each test narrows the mask of the one before (a compare under a mask is the two ANDed).
        auto bends = _mm512_cmp_ps_mask (magnitude, small, _CMP_GT_OQ);
        bends = _mm512_mask_cmp_ps_mask (bends, curvature, tiny, _CMP_GT_OQ);
        bends = _mm512_mask_cmp_ps_mask (bends, _mm512_andnot_ps (signMask, slope), tiny, _CMP_GT_OQ);
        bends = _mm512_mask_cmp_ps_mask (bends, _mm512_andnot_ps (signMask, before), magnitude, _CMP_LE_OQ);
        bends = _mm512_mask_cmp_ps_mask (bends, _mm512_andnot_ps (signMask, after), magnitude, _CMP_LE_OQ);
        const auto squared = _mm512_maskz_mul_ps (bends, slope, slope); // nothing tiny is squared
        const auto rise = _mm512_maskz_div_ps (bends, squared, _mm512_mul_ps (_mm512_set1_ps (8.0f), curvature));
        _mm512_storeu_ps (tops + k, _mm512_add_ps (magnitude, rise));
    }

    return k;
}
#endif
} // namespace

TruePeakLimiter::TruePeakLimiter (bool limit, bool allowWidePaths, SearchPath widestSearch)
    : limiting (limit),
      targetFactor (decibelsToGain (-marginDb)),
      interpolators { TruePeakOversampler (widestPath (allowWidePaths)), TruePeakOversampler (widestPath (allowWidePaths)) },
      bandEdges { BandEdgePeakDetector (interpolators[0], widestPath (allowWidePaths)), BandEdgePeakDetector (interpolators[1], widestPath (allowWidePaths)) },
      useSse (VANTOR_TRUE_PEAK_LIMITER_SSE && widestSearch != SearchPath::scalar),
      useAvx512 (VANTOR_TRUE_PEAK_LIMITER_AVX512 && allowWidePaths && widestSearch == SearchPath::avx512
                 && juce::SystemStats::hasAVX512F() && juce::SystemStats::hasAVX512DQ())
{
    // The points between samples are brought to unit gain (the interpolator's are a little under);
    // those on the samples are the samples themselves.
    phaseScale[0] = 1.0f;

    for (int p = 1; p < TruePeakOversampler::factor; ++p)
        phaseScale[static_cast<size_t> (p)] = 1.0f / interpolators[0].getPhaseGain (p);
}

void TruePeakLimiter::prepare (double sampleRate)
{
    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    windowSamples = juce::jmax (1, juce::roundToInt (rate * windowSeconds));
    firstMeanSamples = (windowSamples + 1) / 2;
    secondMeanSamples = windowSamples + 1 - firstMeanSamples;
    latencySamples = detectorDelaySamples + windowSamples - 1;

    delayLength = latencySamples + pieceSize + 1;

    for (auto& line : delayLines)
        line.assign (static_cast<size_t> (delayLength), 0.0f);

    for (auto& detector : bandEdges)
        detector.prepare (rate);

    window.resize (windowSamples);
    firstMeanLine.assign (static_cast<size_t> (firstMeanSamples), 0);
    secondMeanLine.assign (static_cast<size_t> (secondMeanSamples), 0);
    depthToGain = 1.0 / (depthScale * firstMeanSamples * secondMeanSamples);
    releaseCoefficient = static_cast<float> (std::exp (-1.0 / (releaseMs * 0.001 * rate)));

    reset();
}

void TruePeakLimiter::reset() noexcept
{
    for (auto& interpolator : interpolators)
        interpolator.reset();

    for (auto& detector : bandEdges)
        detector.reset();

    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);

    carries.fill ({});
    writePosition = 0;
    window.reset();
    previousRequired = 1.0f;
    releasedGain = 1.0f;
    std::fill (firstMeanLine.begin(), firstMeanLine.end(), 0);
    std::fill (secondMeanLine.begin(), secondMeanLine.end(), 0);
    firstMeanPosition = secondMeanPosition = 0;
    firstMeanSum = secondMeanSum = 0;
}

void TruePeakLimiter::process (float* const* channels, int numChannels, int numSamples, float ceiling) noexcept
{
    const auto n = juce::jmin (numChannels, maxChannels);

    if (n < 1 || delayLines[0].size() != static_cast<size_t> (delayLength))
        return;

    std::array<float*, maxChannels> piece {};

    for (int start = 0; start < numSamples; start += pieceSize)
    {
        for (int ch = 0; ch < n; ++ch)
            piece[static_cast<size_t> (ch)] = channels[ch] + start;

        processPiece (piece.data(), n, juce::jmin (pieceSize, numSamples - start), ceiling);
    }
}

float TruePeakLimiter::parabolicPeak (float before, float at, float after) noexcept
{
    // Through (-1, before), (0, at) and (1, after), where |at| is the largest of the three: the
    // top of the parabola lies within half a step of at, and above it by (before - after)^2 / 8d
    // with d the curvature, which is at most d / 8. Far under any ceiling the top does not
    // matter, nor a rise under 1e-12, and squares of tiny values would be subnormal.
    const auto magnitude = std::abs (at);
    const auto a = std::copysign (1.0f, at) * before;
    const auto c = std::copysign (1.0f, at) * after;
    const auto curvature = 2.0f * magnitude - a - c;
    const auto slope = a - c;
    const auto bends = magnitude > 1.0e-9f && curvature > 1.0e-12f && std::abs (slope) > 1.0e-12f && std::abs (before) <= magnitude && std::abs (after) <= magnitude;
    return magnitude + (bends ? slope * slope / (8.0f * curvature) : 0.0f);
}

void TruePeakLimiter::findPeaks (std::size_t channel, const float* input, int numSamples, int writeStart) noexcept
{
    constexpr auto factor = TruePeakOversampler::factor;
    auto& carry = carries[channel];

    // The points in time order after the last two of the piece before; every phase at unit gain.
    // The interpolator takes the input as late as the band-edge detector needs to complete its
    // points, which then also reads the meter's points between samples.
    auto* stream = outputs[channel].data();
    stream[0] = carry.beforeLast;
    stream[1] = carry.last;
    auto* points = stream + 2;
    readDelayed (channel, detectorInput.data(), numSamples, writeStart, BandEdgePeakDetector::delaySamples - TruePeakOversampler::latencyInSamples);
    interpolators[channel].processOutputs (detectorInput.data(), points, numSamples, true);
    const auto numPoints = factor * numSamples;

    for (int k = 0; k < numPoints; k += factor)
        for (int p = 0; p < factor; ++p)
            points[k + p] *= phaseScale[static_cast<size_t> (p)];

    bandEdges[channel].process (input, points, meterPeaks.data(), numSamples);

    // tops[k]: the parabola's top around point k - 1 (point -1 is the last of the piece before).
    auto* tops = parabolaTops.data();
    auto k = 0;

#if VANTOR_TRUE_PEAK_LIMITER_AVX512
    if (useAvx512)
        k = parabolaTopsAvx512 (stream, tops, numPoints);
#else
    juce::ignoreUnused (useAvx512);
#endif

#if VANTOR_TRUE_PEAK_LIMITER_SSE
    const auto signMask = _mm_set1_ps (-0.0f);

    for (; useSse && k + 4 <= numPoints; k += 4)
    {
        const auto before = _mm_loadu_ps (stream + k);
        const auto at = _mm_loadu_ps (stream + k + 1);
        const auto after = _mm_loadu_ps (stream + k + 2);
        const auto sign = _mm_and_ps (at, signMask);
        const auto magnitude = _mm_andnot_ps (signMask, at);
        const auto a = _mm_xor_ps (before, sign);
        const auto c = _mm_xor_ps (after, sign);
        const auto curvature = _mm_sub_ps (_mm_sub_ps (_mm_add_ps (magnitude, magnitude), a), c);
        const auto tiny = _mm_set1_ps (1.0e-12f);
        auto slope = _mm_sub_ps (a, c);
        auto bends = _mm_and_ps (_mm_cmpgt_ps (magnitude, _mm_set1_ps (1.0e-9f)), _mm_cmpgt_ps (curvature, tiny));
        bends = _mm_and_ps (bends, _mm_cmpgt_ps (_mm_andnot_ps (signMask, slope), tiny));
        bends = _mm_and_ps (bends, _mm_cmple_ps (_mm_andnot_ps (signMask, before), magnitude));
        bends = _mm_and_ps (bends, _mm_cmple_ps (_mm_andnot_ps (signMask, after), magnitude));
        slope = _mm_and_ps (bends, slope); // nothing tiny is squared
        const auto divisor = _mm_or_ps (_mm_and_ps (bends, _mm_mul_ps (_mm_set1_ps (8.0f), curvature)), _mm_andnot_ps (bends, _mm_set1_ps (1.0f)));
        const auto rise = _mm_and_ps (bends, _mm_div_ps (_mm_mul_ps (slope, slope), divisor));
        _mm_storeu_ps (tops + k, _mm_add_ps (magnitude, rise));
    }
#else
    juce::ignoreUnused (useSse);
#endif

    for (; k < numPoints; ++k)
        tops[k] = parabolicPeak (stream[k], stream[k + 1], stream[k + 2]);

    // peaks[i] is that of the sample before input i's points: tops 4i - 3 to 4i, and the meter's
    // reading between the two.
    auto* found = peaks[channel].data();
    found[0] = std::max (std::max (carry.peak, tops[0]), meterPeaks[0]);

    for (int i = 1; i < numSamples; ++i)
    {
        const auto* four = tops + factor * i - 3;
        found[i] = std::max (std::max (std::max (four[0], four[1]), std::max (four[2], four[3])), meterPeaks[static_cast<size_t> (i)]);
    }

    carry.peak = std::max (std::max (tops[numPoints - 3], tops[numPoints - 2]), tops[numPoints - 1]);
    carry.beforeLast = stream[numPoints];
    carry.last = stream[numPoints + 1];
}

void TruePeakLimiter::processPiece (float* const* channels, int numChannels, int numSamples, float ceiling) noexcept
{
    const auto writeStart = writePosition;

    // The piece goes into the delay line whole (it holds a piece more than the latency, so
    // nothing still to be read is overwritten); the interpolators see it too.
    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
    {
        auto* line = delayLines[ch].data();
        const auto* input = channels[ch];
        const auto first = juce::jmin (numSamples, delayLength - writeStart);
        std::copy_n (input, first, line + writeStart);
        std::copy_n (input + first, numSamples - first, line);

        if (limiting)
            findPeaks (ch, input, numSamples, writeStart);
    }

    writePosition = writeStart + numSamples >= delayLength ? writeStart + numSamples - delayLength : writeStart + numSamples;

    if (! limiting)
    {
        for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
            readDelayed (ch, channels[ch], numSamples, writeStart, latencySamples);

        return;
    }

    const auto target = ceiling * targetFactor;

    // The peak of input i is that of the way from the sample detectorDelaySamples before it to the
    // next, that sample included. Both ends of a way must keep under it, so each sample takes the
    // lower of its own gain and its predecessor's. target / max (peak, target) is exactly 1 where
    // nothing is over; without a branch the loops run four or eight at a time.
    auto* needed = peaks[0].data();

    for (size_t ch = 1; ch < static_cast<size_t> (numChannels); ++ch)
        for (int i = 0; i < numSamples; ++i)
            needed[i] = std::max (needed[i], peaks[ch][static_cast<size_t> (i)]);

    for (int i = 0; i < numSamples; ++i)
        needed[i] = target / std::max (needed[i], target);

    required[0] = std::min (needed[0], previousRequired);

    for (int i = 1; i < numSamples; ++i)
        required[static_cast<size_t> (i)] = std::min (needed[i], needed[i - 1]);

    previousRequired = needed[numSamples - 1];

    // Held over the window ahead, released, then the two running means: each mean's window ends
    // at the sample it gives, and the two together span the hold's window, so a sample's gain only
    // averages gains that are at most what it needs. The means add up reductions as integers
    // (rounded up), exactly, so that they return to 0 once a reduction has passed.
    window.pushBlock (required.data(), held.data(), numSamples);
    const auto keep = releaseCoefficient;
    const auto approach = 1.0f - releaseCoefficient;

    for (int i = 0; i < numSamples; ++i)
    {
        // A lower hold is taken at once (the release from above it lands under it), without a
        // branch, which noisy material would mispredict half the time. Only the multiply, the add
        // and the min carry over from sample to sample; the release that has arrived within
        // arrivedGain is the hold, exactly.
        const auto hold = held[static_cast<size_t> (i)];
        releasedGain = std::min (hold, releasedGain * keep + hold * approach);
        const auto gain = hold - releasedGain < arrivedGain ? hold : releasedGain;

        const auto scaled = (1.0 - static_cast<double> (gain)) * depthScale;
        const auto truncated = static_cast<std::int64_t> (scaled);
        const auto depth = truncated + (static_cast<double> (truncated) < scaled ? 1 : 0); // rounded up
        firstMeanSum += depth - firstMeanLine[static_cast<size_t> (firstMeanPosition)];
        firstMeanLine[static_cast<size_t> (firstMeanPosition)] = depth;
        firstMeanPosition = firstMeanPosition + 1 == firstMeanSamples ? 0 : firstMeanPosition + 1;

        secondMeanSum += firstMeanSum - secondMeanLine[static_cast<size_t> (secondMeanPosition)];
        secondMeanLine[static_cast<size_t> (secondMeanPosition)] = firstMeanSum;
        secondMeanPosition = secondMeanPosition + 1 == secondMeanSamples ? 0 : secondMeanPosition + 1;

        // A sum of 0 gives exactly 1.
        held[static_cast<size_t> (i)] = static_cast<float> (std::max (0.0, 1.0 - static_cast<double> (secondMeanSum) * depthToGain));
    }

    // The delayed input times its gain. The clamp at the ceiling is a last resort that the gain
    // leaves nothing to do for.
    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
    {
        auto* output = channels[ch];
        readDelayed (ch, output, numSamples, writeStart, latencySamples);

        for (int i = 0; i < numSamples; ++i)
            output[i] = juce::jlimit (-ceiling, ceiling, output[i] * held[static_cast<size_t> (i)]);
    }
}

void TruePeakLimiter::readDelayed (std::size_t channel, float* output, int numSamples, int writeStart, int delay) const noexcept
{
    // The piece's samples delay back, in at most two runs.
    auto readStart = writeStart - delay;
    readStart = readStart < 0 ? readStart + delayLength : readStart;
    const auto first = juce::jmin (numSamples, delayLength - readStart);
    const auto* line = delayLines[channel].data();
    std::copy_n (line + readStart, first, output);
    std::copy_n (line, numSamples - first, output + first);
}

} // namespace vantor
