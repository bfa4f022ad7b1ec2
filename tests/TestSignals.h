#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <random>
#include <vector>

namespace testsignals
{

/** A sine of the given amplitude and phase (radians) in every channel. */
template <typename SampleType = float>
inline juce::AudioBuffer<SampleType> sine (int numChannels, int numSamples, double frequencyHz, double sampleRate, double amplitude = 1.0, double phase = 0.0)
{
    juce::AudioBuffer<SampleType> buffer (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, (SampleType) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequencyHz * i / sampleRate + phase)));

    return buffer;
}

/** Silence: a cleared buffer (a new juce::AudioBuffer is not cleared). */
template <typename SampleType = float>
inline juce::AudioBuffer<SampleType> silence (int numChannels, int numSamples)
{
    juce::AudioBuffer<SampleType> buffer (numChannels, numSamples);
    buffer.clear();
    return buffer;
}

/** Seeded uniform noise in [-amplitude, amplitude], independent per channel. */
template <typename SampleType = float>
inline juce::AudioBuffer<SampleType> noise (int numChannels, int numSamples, unsigned seed, double amplitude = 1.0)
{
    juce::AudioBuffer<SampleType> buffer (numChannels, numSamples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-amplitude, amplitude);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, (SampleType) dist (rng));

    return buffer;
}

/** Sample i of channel ch holds (i + offset) * scale + ch * channelOffset: every sample is distinct. */
template <typename SampleType = float>
inline juce::AudioBuffer<SampleType> ramp (int numChannels, int numSamples, int offset = 0, double scale = 1.0e-5, double channelOffset = 0.5)
{
    juce::AudioBuffer<SampleType> buffer (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, (SampleType) ((i + offset) * scale + ch * channelOffset));

    return buffer;
}

/** Seeded noise whose power falls as 1/f^exponent (1: pink, every octave the same power; 2: brown),
    built in the frequency domain, scaled to the given RMS; channels independent. */
inline juce::AudioBuffer<float> powerLawNoise (int numChannels, int numSamples, unsigned seed, double rms, double exponent)
{
    auto order = 1;

    while ((1 << order) < numSamples)
        ++order;

    const auto size = 1 << order;
    juce::dsp::FFT fft (order);
    std::mt19937 rng (seed);
    std::normal_distribution<float> gauss;
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        std::vector<float> data ((size_t) (2 * size), 0.0f);

        for (int k = 1; k < size / 2; ++k)
        {
            const auto amplitude = (float) std::pow ((double) k, -0.5 * exponent);
            data[(size_t) (2 * k)] = gauss (rng) * amplitude;
            data[(size_t) (2 * k + 1)] = gauss (rng) * amplitude;
        }

        fft.performRealOnlyInverseTransform (data.data());

        auto sum = 0.0;

        for (int i = 0; i < numSamples; ++i)
            sum += (double) data[(size_t) i] * data[(size_t) i];

        const auto scale = (float) (rms / std::sqrt (sum / numSamples));

        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, data[(size_t) i] * scale);
    }

    return buffer;
}

} // namespace testsignals
