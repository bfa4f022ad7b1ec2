#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace vantor
{

/** Loudness of one buffer, both in LUFS. */
struct LoudnessResult
{
    float integratedLoudness = -100.0f;
    float maxShortTermLoudness = -100.0f;
};

/** Integrated loudness (K-weighted, 400 ms blocks at a 100 ms hop, absolute gate
    at -70 LUFS, relative gate 10 LU below the gated mean) and the largest 3 s
    loudness of channels 0 to numChannels - 1 over samples 0 to numSamples - 1,
    in LUFS. Every channel has weight 1. Throws AnalysisCancelled when
    isCancelled says so at one of its checks (on entry and every 4096 samples). */
LoudnessResult measureLoudness (const juce::AudioBuffer<float>& audio,
                                int numChannels,
                                int numSamples,
                                double sampleRate,
                                const std::function<bool()>& isCancelled);

} // namespace vantor
