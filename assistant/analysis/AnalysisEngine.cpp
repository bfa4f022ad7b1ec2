/*
 * Turns a captured mix into a mastering suggestion and tunes it by an offline render.
 * createSuggestion measures the mix, builds a record from the features, settles genre and
 * direction, then calibrates the record in place. createReferenceMatch and calibrateSuggestion
 * hand their work to free functions, lending them the same calibrationChain member. The
 * isCancelled callback is passed down to the measuring and calibrating stages, and a cancellation
 * thrown there passes straight through to the caller.
 */
#include "assistant/analysis/AnalysisEngine.h"

#include "assistant/analysis/GenreProfiles.h"
#include "assistant/analysis/MixFeatureAnalysis.h"
#include "assistant/analysis/ReferenceMatch.h"
#include "assistant/analysis/SuggestionCalibration.h"
#include "assistant/analysis/SuggestionRules.h"

#include <algorithm>

namespace vantor
{

namespace
{
// Quiet, open genres and the transparent direction keep their peaks close to the ceiling; a
// mix with a high crest can afford more limiting than a dense one.
constexpr float gentlePeakAllowanceDb = 1.0f;
constexpr float crestyPeakAllowanceDb = 2.5f;
constexpr float densePeakAllowanceDb = 1.2f;
constexpr float crestForLargerAllowanceDb = 7.0f;

// LUFS values are negative, so the louder of two targets is the greater number and std::min keeps
// the quieter one.
constexpr float loudestTargetLufs = -9.5f;
constexpr float highestCeilingDb = -1.0f;
} // namespace

AnalysisEngine::AnalysisEngine (CalibrationChain::Threading threading)
    : calibrationChain (threading)
{
}

AnalysisEngine::~AnalysisEngine() = default;

float AnalysisEngine::getPeakAllowanceDb (Genre genre, MasteringDirection direction, float crestDb) noexcept
{
    // Tested before the crest, so a chamber mix with a crest of 12 dB still gets 1 dB, not 2.5.
    if (direction == MasteringDirection::transparent || genre == Genre::acousticSolo || genre == Genre::orchestral || genre == Genre::chamber)
        return gentlePeakAllowanceDb;

    // The threshold itself counts as cresty: 7.0 dB gives 2.5, 6.9 dB gives 1.2.
    return crestDb >= crestForLargerAllowanceDb ? crestyPeakAllowanceDb : densePeakAllowanceDb;
}

float AnalysisEngine::getLoudnessTargetLufs (Genre genre, MasteringDirection direction) noexcept
{
    // The cap applies to the sum: a profile target of -10 with an offset of +2 makes -8 and comes
    // out as -9.5, while -14 with the same offset stays at -12.
    return std::min (getGenreProfile (genre).targetLufs + getDirectionStyle (direction).loudnessOffsetDb, loudestTargetLufs);
}

MasteringParameters AnalysisEngine::createSuggestion (const juce::AudioBuffer<float>& mix,
                                                      double sampleRate,
                                                      const MasteringContext& context,
                                                      const std::function<bool()>& isCancelled,
                                                      CalibrationReport* report)
{
    // Restored on the way out, also when a cancellation passes through.
    const juce::ScopedNoDenormals noDenormals;

    const auto features = analyseMix (mix, sampleRate, isCancelled, getAnalysisHelperThreads());
    auto result = buildSuggestion (features, context);

    // Unusable audio leaves before the render, so the report keeps whatever the caller had in it.
    if (! features.valid)
        return result;

    auto detected = false;
    // The context may still ask for detection, but the target and allowance below are looked up by
    // a definite genre and direction.
    const auto resolved = resolveMasteringContext (features, context, detected);

    // Capped before calibrating, so that the threshold is found against the ceiling the record
    // will carry: -0.3 becomes -1, while -2 stays.
    result.maximizerCeilingDb = std::min (result.maximizerCeilingDb, highestCeilingDb);

    // The vantor:: is needed because the member function of the same name would hide the free one.
    // The record is passed by reference and changed here.
    const auto calibration = vantor::calibrateSuggestion (calibrationChain,
                                                          result,
                                                          mix,
                                                          sampleRate,
                                                          getLoudnessTargetLufs (resolved.genre, resolved.direction),
                                                          getPeakAllowanceDb (resolved.genre, resolved.direction, features.crestDb),
                                                          isCancelled);

    // Reached only once calibration has finished, so a cancelled call leaves the caller's report
    // as it was.
    if (report != nullptr)
        *report = calibration;

    return result;
}

MasteringParameters AnalysisEngine::createReferenceMatch (const juce::AudioBuffer<float>& mix,
                                                          double mixSampleRate,
                                                          const juce::AudioBuffer<float>& reference,
                                                          double referenceSampleRate,
                                                          const std::function<bool()>& isCancelled,
                                                          CalibrationReport* report)
{
    // Each buffer travels with its own rate. Mix and reference have the same types, so swapping
    // the pairs would still compile and match the wrong way round.
    return vantor::createReferenceMatch (calibrationChain, mix, mixSampleRate, reference, referenceSampleRate, isCancelled, getAnalysisHelperThreads(), report);
}

// The threading mode given to the constructor governs the analysis as well as the chain: any mode
// but pipelined means no helpers.
int AnalysisEngine::getAnalysisHelperThreads() const noexcept
{
    return calibrationChain.getThreading() == CalibrationChain::Threading::pipelined ? kMixAnalysisHelperThreads : 0;
}

// For callers that already have a record and their own targets: loudness and allowance are used as
// given, without the genre lookup or the -9.5 cap, and the ceiling is not lowered here first.
CalibrationReport AnalysisEngine::calibrateSuggestion (MasteringParameters& record,
                                                       const juce::AudioBuffer<float>& mix,
                                                       double sampleRate,
                                                       float loudnessTargetLufs,
                                                       float peakAllowanceDb,
                                                       const std::function<bool()>& isCancelled)
{
    return vantor::calibrateSuggestion (calibrationChain, record, mix, sampleRate, loudnessTargetLufs, peakAllowanceDb, isCancelled);
}

} // namespace vantor
