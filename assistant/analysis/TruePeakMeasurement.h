#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace vantor
{

/** Linear true peak of channels 0 to numChannels - 1 over samples 0 to
    numSamples - 1: the largest absolute value of the samples and of their 4x
    oversampled version (JUCE's windowed-sinc interpolation). 0 when
    numChannels is below 1. Throws AnalysisCancelled when isCancelled says so at
    one of its checks (every 4096 samples of the sample scan, before every 1024
    input samples of oversampling). */
float measureTruePeak (const juce::AudioBuffer<float>& audio,
                       int numChannels,
                       int numSamples,
                       const std::function<bool()>& isCancelled);

} // namespace vantor
