#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace testsupport
{

/** The denominator of the product's loudness high-pass at a sample rate. */
inline double highPassDen (double sampleRate)
{
    const auto k = std::tan (119.8061151453059 / sampleRate);
    return 1.0 + k / 0.5003270373238773 + k * k;
}

/** The product's weighting differs from the standard's (which libebur128
    follows) only by its high-pass numerator over den: a fixed factor 1 / den,
    so every reading lies 20 log10 (den) dB below libebur128's. */
inline double productOffsetDb (double sampleRate)
{
    return 20.0 * std::log10 (highPassDen (sampleRate));
}

/** libebur128 with the integrated and short-term modes, fed from a JUCE buffer. */
class Ebur128Meter
{
public:
    Ebur128Meter (int numChannels, double sampleRate, unsigned long maxWindowMs = 3000)
        : channels (numChannels),
          state (ebur128_init ((unsigned) numChannels, (unsigned long) sampleRate, EBUR128_MODE_I | EBUR128_MODE_S))
    {
        ebur128_set_max_window (state, maxWindowMs);
    }

    ~Ebur128Meter() { ebur128_destroy (&state); }

    void add (const juce::AudioBuffer<float>& audio, int start, int count)
    {
        std::vector<float> interleaved ((size_t) (count * channels));

        for (int i = 0; i < count; ++i)
            for (int ch = 0; ch < channels; ++ch)
                interleaved[(size_t) (i * channels + ch)] = audio.getSample (ch, start + i);

        ebur128_add_frames_float (state, interleaved.data(), (size_t) count);
    }

    double integrated()
    {
        double value = 0.0;
        ebur128_loudness_global (state, &value);
        return value;
    }

    double shortTerm()
    {
        double value = 0.0;
        ebur128_loudness_shortterm (state, &value);
        return value;
    }

    /** Loudness of the last windowMs of what was added. */
    double window (unsigned long windowMs)
    {
        double value = 0.0;
        ebur128_loudness_window (state, windowMs, &value);
        return value;
    }

private:
    int channels;
    ebur128_state* state;
};

/** libebur128's true peak (its 4x interpolation, BS.1770-4 Annex 2) of a whole buffer, the largest over
    its channels, linear. */
inline double libebur128TruePeak (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const auto channels = audio.getNumChannels();
    auto* state = ebur128_init ((unsigned) channels, (unsigned long) sampleRate, EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved ((size_t) (audio.getNumSamples() * channels));

    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            interleaved[(size_t) (i * channels + ch)] = audio.getSample (ch, i);

    ebur128_add_frames_float (state, interleaved.data(), (size_t) audio.getNumSamples());
    auto peak = 0.0;

    for (int ch = 0; ch < channels; ++ch)
    {
        double value = 0.0;
        ebur128_true_peak (state, (unsigned) ch, &value);
        peak = std::max (peak, value);
    }

    ebur128_destroy (&state);
    return peak;
}

} // namespace testsupport
