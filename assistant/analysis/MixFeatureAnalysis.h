#pragma once

#include "assistant/analysis/MixFeatures.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>
#include <vector>

namespace vantor
{

/** The centres of the fifteen analysis bands: the graphic equalizer's default
    band frequencies, in Hz. */
inline constexpr std::array<float, 15> kAnalysisBandCentresHz {
    { 30.0f, 40.0f, 60.0f, 100.0f, 180.0f, 300.0f, 500.0f, 900.0f, 1500.0f, 2500.0f, 4000.0f, 6000.0f, 10000.0f, 15000.0f, 20000.0f }
};

/** How many helper threads analyseMix uses besides the caller's. */
inline constexpr int kMixAnalysisHelperThreads = 5;

/** Measures a mono or stereo buffer (at most its first two channels). Every
    refused input gives the invalid record; throws AnalysisCancelled when
    isCancelled says so at one of its checks. isCancelled is never called from
    two threads at once. */
MixFeatures analyseMix (const juce::AudioBuffer<float>& audio,
                        double sampleRate,
                        const std::function<bool()>& isCancelled);

/** analyseMix with its independent stages and frames spread over
    numHelperThreads helper threads (0: everything on the calling thread, in
    order). The record is bit for bit the same whatever the number. */
MixFeatures analyseMix (const juce::AudioBuffer<float>& audio,
                        double sampleRate,
                        const std::function<bool()>& isCancelled,
                        int numHelperThreads);

/** The sixteen band edges in Hz for a top frequency. */
std::array<float, 16> makeAnalysisBandEdges (float topHz);

/** Weighted median of one band's level over the frames. */
float weightedBandMedian (const std::vector<std::array<float, 15>>& frames,
                          const std::vector<float>& weights,
                          int band);

/** Three passes of 3-point smoothing. */
std::array<float, 15> smoothBandCurve (std::array<float, 15> values);

/** Two passes of a gentler 3-point smoothing. */
std::array<float, 15> smoothBandCurveLight (std::array<float, 15> values);

/** Removes the weighted mean, then smooths with smoothBandCurve. */
std::array<float, 15> normaliseToneCurve (std::array<float, 15> values);

} // namespace vantor
