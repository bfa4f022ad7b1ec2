#pragma once

#include "assistant/MasteringParameters.h"
#include "assistant/analysis/CalibrationChain.h"
#include "assistant/analysis/MatchConfidence.h"
#include "assistant/analysis/MixFeatures.h"
#include "assistant/analysis/SuggestionCalibration.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace vantor
{

/** The mix's automatic suggestion moved toward a reference track, module by module, by amounts
    that grow with how alike the two already are, then softened when risky, held inside the
    reference limits and calibrated by an offline render toward the reference's loudness. Either
    recording unusable gives the default record (not valid). Analyses use numHelperThreads helper
    threads each (the record is the same for any number). When report is not null it receives
    what the calibration measured and decided. Throws AnalysisCancelled when isCancelled says so. */
MasteringParameters createReferenceMatch (CalibrationChain& chain,
                                          const juce::AudioBuffer<float>& mix,
                                          double mixSampleRate,
                                          const juce::AudioBuffer<float>& reference,
                                          double referenceSampleRate,
                                          const std::function<bool()>& isCancelled,
                                          int numHelperThreads,
                                          CalibrationReport* report = nullptr);

/** The conservative starting point of a match: dynamic-equalizer ranges, compression, widening,
    maximizer depth and output gain (in dB, never above unity) all scaled back. */
void scaleDownSuggestion (MasteringParameters& params) noexcept;

/** One compressor band moved toward the reference's band: threshold in dBFS, ratio, attack and
    release in ms edited in place, from the band's crest, RMS level and flux (dB) of mix and
    reference; attack and release stay inside their limits, the steps are ms per unit of flux
    difference. */
void matchBandDynamics (float glueFactor,
                        const MatchConfidence& confidence,
                        float matchStrength,
                        float crestMixDb,
                        float crestReferenceDb,
                        float rmsMixDb,
                        float rmsReferenceDb,
                        float fluxMixDb,
                        float fluxReferenceDb,
                        float& thresholdDb,
                        float& ratio,
                        float& attackMs,
                        float& releaseMs,
                        float attackMinMs,
                        float attackMaxMs,
                        float releaseMinMs,
                        float releaseMaxMs,
                        float attackStepMs,
                        float releaseStepMs) noexcept;

} // namespace vantor
