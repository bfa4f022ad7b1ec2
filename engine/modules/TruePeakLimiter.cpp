#include "engine/modules/TruePeakLimiter.h"

#include "engine/DspHelpers.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace vantor
{

namespace
{
constexpr double windowSeconds = 0.001;

// A release this close to where it is going has arrived: the gain comes back to exactly 1.
constexpr float arrivedGain = 1.0e-6f;
} // namespace

TruePeakLimiter::TruePeakLimiter (bool limit, bool allowWidePaths)
    : limiting (limit),
      interpolators { TruePeakOversampler (allowWidePaths), TruePeakOversampler (allowWidePaths) }
{
    // Every phase is brought to unit gain (the interpolator's are a little under).
    for (int p = 0; p < TruePeakOversampler::factor; ++p)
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

    window.resize (windowSamples);
    firstMeanLine.assign (static_cast<size_t> (firstMeanSamples), 0);
    secondMeanLine.assign (static_cast<size_t> (secondMeanSamples), 0);
    depthToGain = 1.0 / (std::ldexp (1.0, depthBits) * firstMeanSamples * secondMeanSamples);
    releaseCoefficient = static_cast<float> (std::exp (-1.0 / (releaseMs * 0.001 * rate)));

    reset();
}

void TruePeakLimiter::reset() noexcept
{
    for (auto& interpolator : interpolators)
        interpolator.reset();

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
    // with d the curvature, which is at most d / 8.
    const auto magnitude = std::abs (at);
    const auto a = std::copysign (1.0f, at) * before;
    const auto c = std::copysign (1.0f, at) * after;
    const auto curvature = 2.0f * magnitude - a - c;

    // Far under any ceiling the top does not matter, and squares of tiny values would be subnormal.
    if (! (magnitude > 1.0e-9f) || ! (curvature > 0.0f) || std::abs (before) > magnitude || std::abs (after) > magnitude)
        return magnitude;

    const auto slope = a - c;
    return magnitude + slope * slope / (8.0f * curvature);
}

void TruePeakLimiter::findPeaks (size_t channel, const float* input, int numSamples) noexcept
{
    constexpr auto factor = TruePeakOversampler::factor;
    auto* points = outputs[channel].data();
    interpolators[channel].processOutputs (input, points, numSamples);

    // peaks[i] is that of the sample before input i's interpolated points: the parabola centred on
    // its last point needs input i's first one.
    auto& carry = carries[channel];
    auto* found = peaks[channel].data();

    for (int i = 0; i < numSamples; ++i)
    {
        for (int p = 0; p < factor; ++p)
        {
            const auto point = points[factor * i + p] * phaseScale[static_cast<size_t> (p)];
            const auto top = parabolicPeak (carry.beforeLast, carry.last, point);

            if (p == 0)
            {
                found[i] = std::max (carry.peak, top);
                carry.peak = 0.0f;
            }
            else
            {
                carry.peak = std::max (carry.peak, top);
            }

            carry.beforeLast = carry.last;
            carry.last = point;
        }
    }
}

void TruePeakLimiter::processPiece (float* const* channels, int numChannels, int numSamples, float ceiling) noexcept
{
    const auto writeStart = writePosition;
    const auto wrapped = [this] (int position) { return position < 0 ? position + delayLength : (position >= delayLength ? position - delayLength : position); };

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
            findPeaks (ch, input, numSamples);
    }

    writePosition = wrapped (writeStart + numSamples);

    if (! limiting)
    {
        for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
            for (int i = 0; i < numSamples; ++i)
                channels[ch][i] = delayLines[ch][static_cast<size_t> (wrapped (writeStart + i - latencySamples))];

        return;
    }

    const auto target = ceiling * decibelsToGain (-marginDb);

    // The peak of input i lies detectorDelaySamples before it: with that sample itself,
    // over the channels, they give the gain that the way from that sample to the next needs. Both
    // ends of a way must keep under it, so each sample takes the lower of its own and its
    // predecessor's.
    for (int i = 0; i < numSamples; ++i)
    {
        const auto at = static_cast<size_t> (wrapped (writeStart + i - detectorDelaySamples));
        auto peak = 0.0f;

        for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
            peak = std::max ({ peak, peaks[ch][static_cast<size_t> (i)], std::abs (delayLines[ch][at]) });

        const auto needed = peak > target ? target / peak : 1.0f;
        required[static_cast<size_t> (i)] = std::min (needed, previousRequired);
        previousRequired = needed;
    }

    // Held over the window ahead, released, then the two running means: each mean's window ends
    // at the sample it gives, and the two together span the hold's window, so a sample's gain only
    // averages gains that are at most what it needs. The means add up reductions as integers
    // (rounded up), exactly, so that they return to 0 once a reduction has passed.
    window.pushBlock (required.data(), held.data(), numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto hold = held[static_cast<size_t> (i)];
        auto gain = releasedGain;
        gain = hold < gain ? hold : hold + (gain - hold) * releaseCoefficient;
        gain = hold - gain < arrivedGain ? hold : gain;
        releasedGain = gain;

        const auto depth = static_cast<std::int64_t> (std::ceil (std::ldexp (1.0 - static_cast<double> (gain), depthBits)));
        firstMeanSum += depth - firstMeanLine[static_cast<size_t> (firstMeanPosition)];
        firstMeanLine[static_cast<size_t> (firstMeanPosition)] = depth;
        firstMeanPosition = firstMeanPosition + 1 == firstMeanSamples ? 0 : firstMeanPosition + 1;

        secondMeanSum += firstMeanSum - secondMeanLine[static_cast<size_t> (secondMeanPosition)];
        secondMeanLine[static_cast<size_t> (secondMeanPosition)] = firstMeanSum;
        secondMeanPosition = secondMeanPosition + 1 == secondMeanSamples ? 0 : secondMeanPosition + 1;

        held[static_cast<size_t> (i)] = secondMeanSum == 0 ? 1.0f : std::max (0.0f, static_cast<float> (1.0 - static_cast<double> (secondMeanSum) * depthToGain));
    }

    // The delayed input times its gain. The clamp at the ceiling is a last resort that the gain
    // leaves nothing to do for.
    for (size_t ch = 0; ch < static_cast<size_t> (numChannels); ++ch)
    {
        auto* output = channels[ch];
        const auto* line = delayLines[ch].data();

        for (int i = 0; i < numSamples; ++i)
        {
            const auto y = line[wrapped (writeStart + i - latencySamples)] * held[static_cast<size_t> (i)];
            output[i] = juce::jlimit (-ceiling, ceiling, y);
        }
    }
}

} // namespace vantor
