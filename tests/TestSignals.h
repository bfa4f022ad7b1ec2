#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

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

} // namespace testsignals
