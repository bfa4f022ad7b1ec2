#pragma once

#include "assistant/MasteringParameters.h"
#include "assistant/analysis/CalibrationChain.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace vantor
{

/** The lowest output gain a calibration leaves: the gain parameter's step, so that turning a
    loud mix down never mutes it. */
inline constexpr float minimumCalibratedOutputGain = 0.01f;

/** What one calibration measured and decided, all in dB, LU or LUFS. */
struct CalibrationReport
{
    bool calibrated = false; // false: the render was silent or a measurement not finite
    float renderedLoudness = -100.0f;
    float renderedTruePeakDb = -100.0f;
    float loudnessTargetLufs = 0.0f;
    float peakAllowanceDb = 0.0f;
    float driveDb = 0.0f; // after the +-48 dB limit
    bool loudnessBound = false; // the drive is the loudness step, not the peak room
};

/** Renders the mix (its first two channels at most) through the chain set to the record,
    measures the rendered loudness and true peak and sets the record's maximizer threshold, and
    for a mix already louder than loudnessTargetLufs or with too little room below the ceiling
    its output gain, so that the mix reaches the target with its true peak at most
    peakAllowanceDb above the ceiling. A silent render or a non-finite measurement leaves the
    record as it is. Throws AnalysisCancelled when isCancelled says so. */
CalibrationReport calibrateSuggestion (CalibrationChain& chain,
                                       MasteringParameters& record,
                                       const juce::AudioBuffer<float>& mix,
                                       double sampleRate,
                                       float loudnessTargetLufs,
                                       float peakAllowanceDb,
                                       const std::function<bool()>& isCancelled);

/** The loudness and linear true peak of a rendered buffer, measured at the same time on two
    threads (or one after the other on the calling thread when not concurrent); the same values
    either way. Only the calling thread calls isCancelled. */
struct RenderedLevels
{
    float integratedLoudness = -100.0f;
    float truePeak = 0.0f;
};

RenderedLevels measureRenderedLevels (const juce::AudioBuffer<float>& audio,
                                      int numChannels,
                                      double sampleRate,
                                      const std::function<bool()>& isCancelled,
                                      bool concurrent = true);

} // namespace vantor
