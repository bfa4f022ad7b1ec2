#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace testsupport
{

/** Every output of juce::WindowedSincInterpolator at a speed ratio of 0.25 for
    one channel: the samples, then trailingZeros zeros, asked for in chunks of
    4096 outputs with the inputs left as the available count. 4 outputs per
    input, so the call consumes exactly the samples and the zeros. */
inline std::vector<float> interpolatorOutputs (const float* samples, int numSamples, int trailingZeros)
{
    std::vector<float> input (samples, samples + numSamples);
    input.resize ((size_t) (numSamples + trailingZeros), 0.0f);

    const auto total = 4 * (int) input.size();
    std::vector<float> outputs ((size_t) total);
    juce::WindowedSincInterpolator interpolator;
    auto position = 0;

    for (int start = 0; start < total; start += 4096)
    {
        const auto count = std::min (4096, total - start);
        position += interpolator.process (0.25, input.data() + position, outputs.data() + start, count, (int) input.size() - position, 0);
    }

    return outputs;
}

/** True peak through the interpolator itself: the largest absolute sample or
    output over the channels. trailingZeros 0 is the interpolator fed exactly
    the input; 100 lets its latency run out so the last samples are reached. */
inline float interpolatorTruePeak (const juce::AudioBuffer<float>& audio, int numChannels, int trailingZeros)
{
    auto peak = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* x = audio.getReadPointer (ch);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            peak = std::max (peak, std::abs (x[i]));

        for (auto y : interpolatorOutputs (x, audio.getNumSamples(), trailingZeros))
            peak = std::max (peak, std::abs (y));
    }

    return peak;
}

} // namespace testsupport
