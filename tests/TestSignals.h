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

/** Noise (first half) then a logarithmic sweep from 20 Hz to 20 kHz (second half), both of the
    given amplitude; the sweep's phase differs by one radian per channel. */
inline juce::AudioBuffer<float> noiseThenSweep (int numChannels, int numSamples, double sampleRate, unsigned seed, double amplitude)
{
    auto buffer = noise<float> (numChannels, numSamples, seed, amplitude);
    const auto half = numSamples / 2;
    const auto duration = (double) (numSamples - half) / sampleRate;
    const auto k = std::log (1000.0);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = half; i < numSamples; ++i)
        {
            const auto t = (double) (i - half) / sampleRate;
            const auto phase = juce::MathConstants<double>::twoPi * 20.0 * duration / k * (std::exp (k * t / duration) - 1.0);
            buffer.setSample (ch, i, (float) (amplitude * std::sin (phase + ch)));
        }

    return buffer;
}

/** Seeded Gaussian noise of the given RMS, independent per channel: what a host's noise generator plays. */
inline juce::AudioBuffer<float> gaussianNoise (int numChannels, int numSamples, unsigned seed, double rms)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    std::mt19937 rng (seed);
    std::normal_distribution<double> gauss (0.0, rms);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, (float) gauss (rng));

    return buffer;
}

/** A seeded, music-like programme with the given peak: plucked notes of three partials on eighth
    notes at 130 bpm, a kick (a falling low sine) on every other one and a little hiss, in passages
    that alternate every 1.5 s between full level and -20 dB (50 ms raised-cosine changes). Its
    attacks make a limiter catch peaks and its decays and quiet passages make it release; the
    channels differ in their partials' phases and their hiss. */
inline juce::AudioBuffer<float> programme (int numChannels, int numSamples, double sampleRate, unsigned seed, double peak)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> degree (0, 6);
    std::uniform_real_distribution<double> hiss (-0.01, 0.01);
    constexpr int scale[] = { 0, 2, 3, 5, 7, 8, 10 }; // a minor scale, semitones over 110 Hz
    const auto twoPi = juce::MathConstants<double>::twoPi;
    const auto noteLength = (int) (sampleRate * 60.0 / 130.0 / 2.0);
    const auto passageLength = 1.5 * sampleRate;
    const auto changeLength = 0.05 * sampleRate;

    for (int onset = 0, note = 0; onset < numSamples; onset += noteLength, ++note)
    {
        const auto frequency = 110.0 * std::pow (2.0, scale[degree (rng)] / 12.0) * (note % 4 == 3 ? 2.0 : 1.0);
        const auto end = juce::jmin (numSamples, onset + 2 * noteLength);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = onset; i < end; ++i)
            {
                const auto t = (i - onset) / sampleRate;
                auto v = std::exp (-t / 0.08) * (std::sin (twoPi * frequency * t) + 0.5 * std::sin (twoPi * 2.0 * frequency * t + ch) + 0.25 * std::sin (twoPi * 3.0 * frequency * t + 2.0 * ch));

                if (note % 2 == 0)
                    v += 1.5 * std::exp (-t / 0.03) * std::sin (twoPi * (50.0 * t + 70.0 * 0.02 * (1.0 - std::exp (-t / 0.02))));

                buffer.addSample (ch, i, (float) v);
            }
    }

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            // Distance into the passage, and its level: loud in even passages, -20 dB in odd ones.
            const auto position = std::fmod ((double) i, passageLength);
            const auto loudNow = ((int) (i / passageLength)) % 2 == 0;
            auto level = loudNow ? 1.0 : 0.1;

            if (i >= passageLength && position < changeLength)
            {
                const auto w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * position / changeLength);
                level = loudNow ? 0.1 + 0.9 * w : 1.0 - 0.9 * w;
            }

            buffer.setSample (ch, i, (float) (level * (buffer.getSample (ch, i) + hiss (rng))));
        }

    const auto largest = buffer.getMagnitude (0, numSamples);

    if (largest > 0.0f)
        buffer.applyGain ((float) (peak / largest));

    return buffer;
}

} // namespace testsignals
