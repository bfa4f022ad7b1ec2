#include "assistant/analysis/TruePeakMeasurement.h"

#include "assistant/AnalysisCancelled.h"
#include "engine/TruePeakOversampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantor
{
namespace
{
constexpr int samplesPerCheck = 4096;
constexpr int inputsPerChunk = 4096 / TruePeakOversampler::factor; // 4096 oversampled outputs
} // namespace

float measureTruePeak (const juce::AudioBuffer<float>& audio,
                       int numChannels,
                       int numSamples,
                       const std::function<bool()>& isCancelled)
{
    auto peak = 0.0f;

    // Callers never ask for more than the buffer holds; if one did, measure what is there.
    const auto channels = std::clamp (numChannels, 0, audio.getNumChannels());
    const auto n = std::clamp (numSamples, 0, audio.getNumSamples());

    if (channels < 1 || n < 1)
        return peak;

    TruePeakOversampler oversampler;

    // The oversampler reaches an input's neighbourhood latencyInSamples later,
    // so zeros follow the input until the last sample's has been produced;
    // without them an over in the final 100 samples would go unseen.
    const auto total = n + TruePeakOversampler::latencyInSamples;

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* x = audio.getReadPointer (ch);

        for (int start = 0; start < n; start += samplesPerCheck)
        {
            throwIfCancelled (isCancelled);
            const auto end = std::min (n, start + samplesPerCheck);

            // Non-finite samples count as silence here as in the oversampler.
            for (int i = start; i < end; ++i)
                if (std::isfinite (x[i]))
                    peak = std::max (peak, std::abs (x[i]));
        }

        oversampler.reset();

        for (int start = 0; start < total; start += inputsPerChunk)
        {
            throwIfCancelled (isCancelled);
            const auto end = std::min (total, start + inputsPerChunk);
            const auto fromInput = std::max (0, std::min (end, n) - start);

            if (fromInput > 0)
                peak = std::max (peak, oversampler.process (x + start, fromInput));

            if (end - start > fromInput)
                peak = std::max (peak, oversampler.processSilence (end - start - fromInput));
        }
    }

    // Only inputs near the float limit can push an interpolated value past it.
    return std::min (peak, std::numeric_limits<float>::max());
}

} // namespace vantor
