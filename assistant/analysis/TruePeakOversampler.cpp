#include "assistant/analysis/TruePeakOversampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace vantor
{
namespace
{
constexpr double speedRatio = 1.0 / TruePeakOversampler::factor;

// Outputs computed together: four phases of eight consecutive inputs fill
// eight SSE (or NEON) registers of accumulators.
constexpr int groupSize = 8;
constexpr int historySize = TruePeakOversampler::numTaps - 1;
} // namespace

TruePeakOversampler::TruePeakOversampler()
    : buffer ((size_t) (historySize + maxBlockSize + groupSize), 0.0f)
{
    // The interpolator's answer to a unit impulse followed by silence is its
    // kernel: the output of phase p after the n-th push holds the weight of the
    // input n samples back, that is the (numTaps - 1 - n)-th oldest. Taken
    // this way the weights are exactly the ones the interpolator uses.
    std::array<float, numTaps> impulse {};
    impulse[0] = 1.0f;
    std::array<float, (size_t) (numTaps * factor)> response {};

    juce::WindowedSincInterpolator interpolator;
    interpolator.process (speedRatio, impulse.data(), response.data(), (int) response.size());

    for (int n = 0; n < numTaps; ++n)
        for (int p = 0; p < factor; ++p)
            weights[(size_t) p][(size_t) (numTaps - 1 - n)] = response[(size_t) (n * factor + p)];
}

void TruePeakOversampler::reset() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
}

float TruePeakOversampler::process (const float* input, int numSamples) noexcept
{
    auto peak = 0.0f;

    for (int start = 0; start < numSamples; start += maxBlockSize)
    {
        const auto count = std::min (maxBlockSize, numSamples - start);
        auto* dest = buffer.data() + historySize;

        for (int i = 0; i < count; ++i)
            dest[i] = std::isfinite (input[start + i]) ? input[start + i] : 0.0f;

        peak = std::max (peak, processBufferedBlock (count));
    }

    return peak;
}

float TruePeakOversampler::processSilence (int numSamples) noexcept
{
    auto peak = 0.0f;

    for (int start = 0; start < numSamples; start += maxBlockSize)
    {
        const auto count = std::min (maxBlockSize, numSamples - start);
        std::fill_n (buffer.data() + historySize, count, 0.0f);
        peak = std::max (peak, processBufferedBlock (count));
    }

    return peak;
}

float TruePeakOversampler::processBufferedBlock (int numNew) noexcept
{
    // The last group's spare lanes read these zeros; their outputs are dropped.
    std::fill_n (buffer.data() + historySize + numNew, groupSize, 0.0f);

    auto peak = 0.0f;

    for (int first = 0; first < numNew; first += groupSize)
    {
        // Output phase p of new input first + j sums buffer[first + j + m] * weights[p][m]
        // over m from the oldest input up, as the interpolator does.
        float acc[factor][groupSize] = {};
        const auto* window = buffer.data() + first;

        for (int m = 0; m < numTaps; ++m)
        {
            const auto* x = window + m;

            for (int p = 0; p < factor; ++p)
            {
                const auto w = weights[(size_t) p][(size_t) m];

                for (int j = 0; j < groupSize; ++j)
                    acc[p][j] += w * x[j];
            }
        }

        const auto valid = std::min (groupSize, numNew - first);

        for (int p = 0; p < factor; ++p)
            for (int j = 0; j < valid; ++j)
                peak = std::max (peak, std::abs (acc[p][j]));
    }

    std::copy_n (buffer.data() + numNew, historySize, buffer.data());
    return peak;
}

} // namespace vantor
