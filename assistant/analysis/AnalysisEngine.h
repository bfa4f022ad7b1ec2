#pragma once

#include "assistant/MasteringParameters.h"
#include "assistant/analysis/CalibrationChain.h"
#include "assistant/analysis/GenreClassification.h"
#include "assistant/analysis/SuggestionCalibration.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace vantor
{

/** The assistant's analysis: turns a captured mix into a calibrated suggestion. It keeps no
    results between calls; it only owns the calibration chain, which is why it is made and
    destroyed with the processor (on the thread that owns the modules' timers) and is only
    borrowed by the pool thread. */
class AnalysisEngine
{
public:
    explicit AnalysisEngine (CalibrationChain::Threading threading = CalibrationChain::Threading::pipelined);
    ~AnalysisEngine();

    /** Measures the mix, derives every module setting for the context (both 0: detected), picks
        the loudness target and peak allowance for the genre and direction and calibrates the
        maximizer by an offline render. Too little or unusable audio gives a record that is not
        valid. Throws AnalysisCancelled when isCancelled says so. When report is not null it
        receives what the calibration measured and decided. */
    MasteringParameters createSuggestion (const juce::AudioBuffer<float>& mix,
                                          double sampleRate,
                                          const MasteringContext& context,
                                          const std::function<bool()>& isCancelled,
                                          CalibrationReport* report = nullptr);

    /** The mix's suggestion moved toward a reference track and calibrated toward the
        reference's loudness; the two rates may differ. Either recording unusable gives a
        record that is not valid. Throws AnalysisCancelled when isCancelled says so. When
        report is not null it receives what the calibration measured and decided. */
    MasteringParameters createReferenceMatch (const juce::AudioBuffer<float>& mix,
                                              double mixSampleRate,
                                              const juce::AudioBuffer<float>& reference,
                                              double referenceSampleRate,
                                              const std::function<bool()>& isCancelled,
                                              CalibrationReport* report = nullptr);

    /** Sets the record's maximizer threshold (and, for a mix already too loud, its output gain)
        from an offline render toward loudnessTargetLufs; see the free function of the same name. */
    CalibrationReport calibrateSuggestion (MasteringParameters& record,
                                           const juce::AudioBuffer<float>& mix,
                                           double sampleRate,
                                           float loudnessTargetLufs,
                                           float peakAllowanceDb,
                                           const std::function<bool()>& isCancelled);

    /** The peak allowance in dB for a mix of the given genre, direction and crest. */
    static float getPeakAllowanceDb (Genre genre, MasteringDirection direction, float crestDb) noexcept;

    /** The loudness target in LUFS for a genre and direction: never louder than -9.5 LUFS. */
    static float getLoudnessTargetLufs (Genre genre, MasteringDirection direction) noexcept;

private:
    // The single-threaded engine analyses on the calling thread alone.
    int getAnalysisHelperThreads() const noexcept;

    CalibrationChain calibrationChain;

    JUCE_DECLARE_NON_COPYABLE (AnalysisEngine)
};

} // namespace vantor
