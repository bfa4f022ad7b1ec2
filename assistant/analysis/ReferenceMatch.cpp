/*
 * Builds a mastering record for a mix by starting from the mix's own suggestion, scaling it back,
 * and then moving it toward the measured features of a reference. Tone, dynamic equalizer,
 * compressor bands, width and maximizer are adjusted one after the other, all editing the same
 * record in place. The risk is taken from that combined result, so softening, limits and the
 * maximizer mode have to come after the matching steps. The calibration render runs last because
 * it measures the record as it then stands and rewrites its maximizer threshold and, for a cut,
 * its output gain.
 */
#include "assistant/analysis/ReferenceMatch.h"

#include "assistant/analysis/MixFeatureAnalysis.h"
#include "assistant/analysis/ProcessingRisk.h"
#include "assistant/analysis/SuggestionCalibration.h"
#include "assistant/analysis/SuggestionLimits.h"
#include "assistant/analysis/SuggestionRules.h"
#include "assistant/analysis/ToneCurveFit.h"
#include "engine/DspHelpers.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace vantor
{

namespace
{
constexpr size_t numBands = 4;

// The lowest gain whose level in dB the match still works with (-80 dB).
constexpr float lowestGain = 0.0001f;

float levelOfGainDb (float gain) noexcept
{
    return gainToDecibels (std::max (gain, lowestGain));
}

// The conservative start: how far each band's compression and width move back toward neutral.
constexpr std::array<float, numBands> scaleDownThresholdRaiseDb { { 1.2f, 1.2f, 1.0f, 0.8f } };
// A share of the distance to a ratio of 1: in band 0 a ratio of 2.0 becomes 2.0 - 1.0 * 0.46 =
// 1.54.
constexpr std::array<float, numBands> scaleDownRatioShare { { 0.46f, 0.48f, 0.50f, 0.52f } };
constexpr std::array<float, numBands> scaleDownWidthShare { { 0.30f, 0.35f, 0.35f, 0.35f } };

// Compressor matching per band: attack and release limits (ms) and how many ms a unit of flux
// difference moves them.
struct BandDynamicsLimits
{
    float attackMinMs, attackMaxMs, releaseMinMs, releaseMaxMs, attackStepMs, releaseStepMs;
};

// Indexed by crossover band, like the record's own band arrays. Limits and steps shrink toward the
// higher bands: one unit of flux difference moves the attack by 4.6 ms in band 0 but by 1.5 ms in
// band 3.
constexpr std::array<BandDynamicsLimits, numBands> bandDynamicsLimits { {
    { 5.0f, 50.0f, 80.0f, 240.0f, 4.6f, 11.0f },
    { 5.0f, 40.0f, 70.0f, 220.0f, 4.0f, 9.0f },
    { 2.0f, 20.0f, 60.0f, 180.0f, 2.2f, 7.4f },
    { 1.0f, 12.0f, 50.0f, 160.0f, 1.5f, 5.8f },
} };

// Dynamic-equalizer matching per band: the analysis bands whose peak shares say how often the
// band pokes out, which feature shows the band's problem, the part of the problem difference
// ignored (offset) and its weight, and where the threshold sits relative to the band's level.
enum class ProblemFeature
{
    lowTilt,
    residual300Hz,
    residual4kHz,
    highTilt
};

struct DynamicEqMatch
{
    std::array<int, 3> peakShareBands;
    // How many entries of peakShareBands count. The third row uses two, and its trailing 0 is
    // padding that must not be read as analysis band 0.
    int numPeakShareBands;
    ProblemFeature problem;
    float offset, factor, thresholdShiftDb;
};

constexpr std::array<DynamicEqMatch, numBands> dynamicEqMatches { {
    { { { 2, 3, 4 } }, 3, ProblemFeature::lowTilt, 0.18f, 0.22f, 0.15f },
    { { { 5, 6, 7 } }, 3, ProblemFeature::residual300Hz, 0.25f, 0.22f, 0.15f },
    { { { 9, 10, 0 } }, 2, ProblemFeature::residual4kHz, 0.2f, 0.28f, -0.35f },
    { { { 11, 12, 13 } }, 3, ProblemFeature::highTilt, 0.15f, 0.18f, -0.35f },
} };

// Width matching per band: how much of the side-to-mid difference is followed, and the range.
struct WidthMatch
{
    float factor, minWidth, maxWidth;
};

constexpr std::array<WidthMatch, numBands> widthMatches { {
    { 0.22f, 0.5f, 0.95f },
    { 0.42f, 0.85f, 1.42f },
    { 0.58f, 0.95f, 1.58f },
    { 0.68f, 1.0f, 1.68f },
} };

// A weak match eases each band's ratio toward a gentle one.
constexpr std::array<float, numBands> gentleRatios { { 1.22f, 1.18f, 1.12f, 1.08f } };
// Share of the way from the current ratio to the gentle one, so a ratio already below the gentle
// value is raised slightly.
constexpr std::array<float, numBands> gentleRatioShare { { 0.16f, 0.16f, 0.18f, 0.18f } };
constexpr float weakMatchOverall = 0.22f;

constexpr float toneFitMaxGainDb = 4.2f;
constexpr float matchCompressorThresholdMaxDb = -6.0f;
// Stricter than the -0.25 dB that matchLoudness permits, so a ceiling aimed at -0.45 still ends no
// higher than -1.
constexpr float matchCeilingMaxDb = -1.0f;

// Both recordings are read through this one mapping, so the difference taken in matchDynamicEq
// compares like with like. The return after the switch is reached only by a value outside the
// enumerators.
float problemFeatureOf (const MixFeatures& features, ProblemFeature problem) noexcept
{
    switch (problem)
    {
        case ProblemFeature::lowTilt:
            return features.lowTiltDb;
        case ProblemFeature::residual300Hz:
            return features.bandResidualDb[5];
        case ProblemFeature::residual4kHz:
            return features.bandResidualDb[10];
        case ProblemFeature::highTilt:
            return features.highTiltDb;
    }

    return 0.0f;
}

// How often the band pokes out: the largest peak share of its analysis bands, at least 0.
float largestPeakShare (const MixFeatures& features, const DynamicEqMatch& match) noexcept
{
    auto largest = 0.0f;

    for (int i = 0; i < match.numPeakShareBands; ++i)
        largest = std::max (largest, features.bandPeakShare[(size_t) match.peakShareBands[(size_t) i]]);

    return largest;
}

// Holds references, not copies: the features and the confidence must outlive it, as the locals of
// createReferenceMatch do.
struct MatchInputs
{
    const MixFeatures& mix;
    const MixFeatures& reference;
    const MatchConfidence& confidence;
    float strength;
};

// Moves the range by how much more often the mix pokes out than the reference, then derives the
// threshold from the new range. That order matters, since the threshold formula reads the range
// just computed.
void matchDynamicEq (MasteringParameters& params, const MatchInputs& in) noexcept
{
    const auto& c = in.confidence;

    for (size_t b = 0; b < numBands; ++b)
    {
        const auto& match = dynamicEqMatches[b];
        const auto problemExcess = problemFeatureOf (in.mix, match.problem) - problemFeatureOf (in.reference, match.problem) - match.offset;
        // The tonal problem counts on the mix's side only, and only beyond the offset. A low tilt
        // 1.18 dB above the reference's leaves an excess of 1.0 and adds 0.22 to the need in band
        // 0; a mix with less of the problem than the reference adds nothing.
        const auto mixNeed = largestPeakShare (in.mix, match) + match.factor * std::max (0.0f, problemExcess);
        const auto referenceNeed = largestPeakShare (in.reference, match);

        const auto fluxMix = in.mix.crossoverFluxDb[b];
        const auto fluxReference = in.reference.crossoverFluxDb[b];
        const auto punchGain = std::clamp (fluxReference - fluxMix, -2.0f, 2.0f);

        // With c.tone at 1 and a strength of 0.86, the largest need difference of 1.6 widens the
        // range by about 2 dB. A reference with more flux takes up to 0.36 dB back at c.transient
        // 1, which leaves the band's transients more room.
        const auto range = std::clamp (params.dynamicEqRangeDb[b]
                                           + 1.45f * std::clamp (mixNeed - referenceNeed, -1.0f, 1.6f) * c.tone * in.strength
                                           - 0.18f * std::max (punchGain, 0.0f) * c.transient,
                                       0.0f,
                                       4.0f);
        params.dynamicEqRangeDb[b] = range;

        // The flux here is 45 % mix and 55 % reference. A blend of 2 gives 1 - 0.64 = 0.36 dB;
        // more flux lowers the threshold, down to a shift of -1.2 dB.
        const auto fluxShift = std::clamp (1.0f - 0.32f * (fluxMix + 0.55f * (fluxReference - fluxMix)), -1.2f, 1.6f);
        // The threshold follows the mix's level, with only 16 % of the way to the reference's. In
        // band 0, levels of -20 and -18, a range of 2 and a flux shift of 0.36 give -20 + 0.32 +
        // 5.6 - 1.24 + 0.36 + 0.15 = -14.81 dB.
        const auto rmsMix = in.mix.crossoverRmsDb[b];
        const auto rmsReference = in.reference.crossoverRmsDb[b];

        // Set from the band's level, not from the previous threshold.
        params.dynamicEqThresholdDb[b] = std::clamp (rmsMix + 0.16f * (rmsReference - rmsMix) + 5.6f - 0.62f * range + fluxShift + match.thresholdShiftDb,
                                                     -48.0f,
                                                     -6.0f);
    }
}

// Follows the reference's side-to-mid ratio band by band, then applies caps that only ever lower a
// width. The caps must come after the loop, whose clamp could otherwise raise a width again.
void matchWidth (MasteringParameters& params, const MatchInputs& in) noexcept
{
    const auto& c = in.confidence;
    const auto& mixS2M = in.mix.crossoverSideToMid;
    const auto& referenceS2M = in.reference.crossoverSideToMid;

    for (size_t b = 0; b < numBands; ++b)
    {
        const auto& match = widthMatches[b];
        // A reference at 0.5 against a mix at 0.3 widens band 2 by 0.2 * 0.58 = 0.116 at full
        // width confidence. The clamp to the band's range below applies even when the change is 0,
        // so a width under minWidth is lifted to it.
        const auto change = std::clamp ((referenceS2M[b] - mixS2M[b]) * match.factor * c.width, -0.22f, 0.22f);
        params.stereoWidth[b] = std::clamp (params.stereoWidth[b] + change, match.minWidth, match.maxWidth);
    }

    // The lows stay close to mono, more so when the two low ends differ.
    params.stereoWidth[0] = std::min (params.stereoWidth[0], std::clamp (mixS2M[0] * 0.16f + 0.68f + c.lowEndScore * 0.08f, 0.58f, 0.92f));

    // Poorly matching low ends also hold the next band to 1.1, where its own range would allow
    // 1.42.
    if (c.lowEndScore < 0.28f)
        params.stereoWidth[1] = std::min (params.stereoWidth[1], 1.1f);

    // A very wide or out-of-phase reference is no model for widening.
    if (in.reference.correlation < 0.12f || in.reference.sideToMid > 0.76f)
    {
        params.stereoWidth[2] = std::min (params.stereoWidth[2], 1.12f);
        params.stereoWidth[3] = std::min (params.stereoWidth[3], 1.18f);
    }
}

// The maximizer and output gain toward the reference's loudness, peak and transients.
void matchLoudness (MasteringParameters& params,
                    const MatchInputs& in,
                    float mixLoudness,
                    float clampedReferenceLoudness,
                    float referenceCrestDb) noexcept
{
    const auto& c = in.confidence;
    // Positive when the reference is louder. A reference at -10 and a mix at -14 LUFS, with
    // c.loudness 1 and strength 0.8, give a push of 3.2 and lower the maximizer threshold by about
    // 2.5 dB.
    const auto push = std::clamp ((clampedReferenceLoudness - mixLoudness) * c.loudness * in.strength, -3.5f, 5.2f);

    // Just below the reference's own true peak, never lower than -1.1 dBFS.
    const auto ceilingAim = in.reference.truePeakDb > -0.25f ? -0.45f : std::max (in.reference.truePeakDb - 0.1f, -1.1f);

    params.maximizerThresholdDb = std::clamp (params.maximizerThresholdDb - 0.78f * push, -6.0f, -0.4f);
    // Goes part of the way to the aim; even with no loudness confidence that part is 38 %.
    params.maximizerCeilingDb = std::clamp (params.maximizerCeilingDb + (ceilingAim - params.maximizerCeilingDb) * (c.loudness * 0.78f + 0.38f),
                                            -1.1f,
                                            -0.25f);

    // A mix more peaky than the reference gets a shorter release.
    params.maximizerReleaseMs = std::clamp (params.maximizerReleaseMs
                                                - std::clamp ((in.mix.crestDb - referenceCrestDb) * 5.0f * c.glue * in.strength, -24.0f, 24.0f),
                                            60.0f,
                                            180.0f);

    // A reference with stronger transients gets a shallower threshold and a longer release: a
    // difference of 2 gives +0.68 dB and +11.2 ms. The opposite case is weighted less, with -0.44
    // dB and -7.2 ms for a difference of -2.
    const auto transientDifference = std::clamp (in.reference.transientIndex - in.mix.transientIndex, -2.5f, 2.5f);

    if (transientDifference > 0.0f)
    {
        params.maximizerThresholdDb = std::clamp (params.maximizerThresholdDb + 0.34f * transientDifference, -12.8f, -0.6f);
        params.maximizerReleaseMs = std::clamp (params.maximizerReleaseMs + 5.6f * transientDifference, 60.0f, 180.0f);
    }
    else if (transientDifference < 0.0f)
    {
        params.maximizerThresholdDb = std::clamp (params.maximizerThresholdDb - 0.22f * -transientDifference, -12.8f, -0.6f);
        params.maximizerReleaseMs = std::clamp (params.maximizerReleaseMs - 3.6f * -transientDifference, 60.0f, 180.0f);
    }

    // The output gain takes just 6 % of the push, at most 0.31 dB, because the maximizer carries
    // the loudness change. The result stays between -4 dB and unity, so a deeper cut in the record
    // is lifted to -4 dB.
    const auto outputDb = std::clamp (levelOfGainDb (params.outputGain) + 0.06f * push, -4.0f, 0.0f);
    params.outputGain = decibelsToGain (outputDb);
}

// Pulls a record built on little common ground back to moderate values. Only the ratios and the
// upper two widths change: in band 0 a ratio of 2.0 becomes 2.0 - 0.78 * 0.16 = 1.875.
void easeWeakMatch (MasteringParameters& params) noexcept
{
    for (size_t b = 0; b < numBands; ++b)
    {
        auto& ratio = params.compressorBands[b].ratio;
        ratio = ratio + (gentleRatios[b] - ratio) * gentleRatioShare[b];
    }

    params.stereoWidth[2] = std::min (params.stereoWidth[2], 1.22f);
    params.stereoWidth[3] = std::min (params.stereoWidth[3], 1.3f);
}
} // namespace

void scaleDownSuggestion (MasteringParameters& params) noexcept
{
    for (size_t b = 0; b < numBands; ++b)
    {
        params.dynamicEqRangeDb[b] *= 0.3f;
        // Raising the threshold along with the smaller range makes the band react less often as
        // well as less deeply.
        params.dynamicEqThresholdDb[b] = std::clamp (params.dynamicEqThresholdDb[b] + 1.5f, -48.0f, -6.0f);

        auto& band = params.compressorBands[b];
        band.thresholdDb += scaleDownThresholdRaiseDb[b];
        band.ratio = band.ratio + (1.0f - band.ratio) * scaleDownRatioShare[b];

        auto& width = params.stereoWidth[b];
        width = width + (1.0f - width) * scaleDownWidthShare[b];
    }

    // The threshold is at or below 0 dB, so scaling it toward 0 makes the maximizer work less: -5
    // becomes -2.6.
    params.maximizerThresholdDb *= 0.52f;
    // Halving the level in dB is the square root of the gain: 0.25 (about -12 dB) becomes 0.5
    // (about -6 dB). A gain above unity ends at unity.
    params.outputGain = decibelsToGain (std::min (levelOfGainDb (params.outputGain) * 0.5f, 0.0f));
}

// Works in two passes, first crest and level, then flux, the second starting from what the first
// left. Attack and release are clamped after every move, so each minimum must not exceed its
// maximum. Threshold and ratio are limited only in how far they move, not in where they end; the
// caller bounds the record afterwards.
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
                        float releaseStepMs) noexcept
{
    const auto clampAttack = [&] (float ms) { return std::clamp (ms, attackMinMs, attackMaxMs); };
    const auto clampRelease = [&] (float ms) { return std::clamp (ms, releaseMinMs, releaseMaxMs); };

    // Positive when the mix's band is more peaky than the reference's (whose crest counts as at
    // least 5.4 dB) or quieter than it.
    const auto peakiness = ((crestMixDb - std::max (5.4f, crestReferenceDb)) * 0.28f + (rmsReferenceDb - rmsMixDb) * 0.11f) * glueFactor;

    // Crests of 12 and 8 dB, levels of -22 and -20 dB and a glue factor of 0.8 give (1.12 + 0.22)
    // * 0.8 = 1.07: the threshold drops by 1.23 dB, the ratio grows by 0.19 and the attack
    // shortens by 2.1 ms.
    if (peakiness > 0.0f)
    {
        thresholdDb -= std::clamp (1.15f * peakiness, 0.0f, 3.0f);
        ratio += std::clamp (0.18f * peakiness, 0.0f, 0.65f);
        attackMs = clampAttack (attackMs - 2.0f * peakiness);
        releaseMs = clampRelease (releaseMs - 5.5f * peakiness);
    }
    else
    {
        // A peakiness of 0 lands here with an ease of 0 and leaves threshold and ratio alone. The
        // ratio heads for 1.06 rather than 1, so the band keeps a trace of compression: with an
        // ease of 1, 2.0 becomes 1.68.
        const auto ease = std::clamp (-peakiness, 0.0f, 1.6f);
        thresholdDb += 1.4f * ease;
        ratio += 0.34f * ease * (1.06f - ratio);
        attackMs = clampAttack (attackMs + 2.6f * ease);
        releaseMs = clampRelease (releaseMs + 7.2f * ease);
    }

    // The floor of 0.84 lies above most strengths createReferenceMatch passes (0.55 to 0.86), so a
    // weak match hardly reduces this term; c.transient has to do that.
    const auto punch = std::clamp ((fluxReferenceDb - fluxMixDb) * confidence.transient * std::clamp (matchStrength, 0.84f, 1.24f), -2.2f, 2.2f);

    if (punch > 0.0f)
    {
        // The reference's band is punchier: lighter, slower-attacking compression.
        thresholdDb += std::clamp (0.72f * punch, 0.0f, 1.8f);
        ratio += (1.06f - ratio) * std::clamp (0.16f * punch, 0.0f, 0.34f);
        // Attack and release move in opposite directions: in band 0 a punch of 1 adds 4.6 ms of
        // attack and removes 11 ms of release.
        attackMs = clampAttack (attackMs + punch * attackStepMs);
        releaseMs = clampRelease (releaseMs - punch * releaseStepMs);
    }
    else if (punch < 0.0f)
    {
        // The softer direction uses reduced steps: in band 0 a punch of -1 removes 2.76 ms of
        // attack and adds 8.14 ms of release.
        const auto softer = -punch;
        thresholdDb -= std::clamp (0.66f * softer, 0.0f, 1.6f);
        ratio += std::clamp (0.18f * softer, 0.0f, 0.38f);
        attackMs = clampAttack (attackMs - 0.6f * softer * attackStepMs);
        releaseMs = clampRelease (releaseMs + 0.74f * softer * releaseStepMs);
    }
}

MasteringParameters createReferenceMatch (CalibrationChain& chain,
                                          const juce::AudioBuffer<float>& mix,
                                          double mixSampleRate,
                                          const juce::AudioBuffer<float>& reference,
                                          double referenceSampleRate,
                                          const std::function<bool()>& isCancelled,
                                          int numHelperThreads,
                                          CalibrationReport* report)
{
    // Restored on the way out, also when a cancellation passes through.
    const juce::ScopedNoDenormals noDenormals;

    const auto mixFeatures = analyseMix (mix, mixSampleRate, isCancelled, numHelperThreads);
    // The suggestion is built before the features are checked; it is simply dropped when either
    // recording turns out invalid.
    auto params = buildSuggestion (mixFeatures, MasteringContext {});
    const auto referenceFeatures = analyseMix (reference, referenceSampleRate, isCancelled, numHelperThreads);

    if (! mixFeatures.valid || ! referenceFeatures.valid)
        return {};

    params.valid = true;
    scaleDownSuggestion (params);

    const auto confidence = computeMatchConfidence (mixFeatures, referenceFeatures);
    // Runs from 0.55 with no overall confidence to 0.86 at 1, so even unlike recordings are
    // followed to some degree.
    const auto strength = std::clamp (0.55f + 0.31f * confidence.overall, 0.55f, 0.86f);
    const auto mixLoudness = loudnessOf (mixFeatures);
    const auto referenceLoudness = loudnessOf (referenceFeatures);
    logMatchConfidence (confidence);

    const auto tone = computeToneTarget (mixFeatures, referenceFeatures, confidence.toneScore, mixSampleRate, referenceSampleRate);
    // Replaces the suggestion's equalizer gains outright instead of adding to them, which is why
    // scaleDownSuggestion leaves them alone. The curve is fitted at the mix's rate, the rate the
    // calibration renders at.
    params.eqGainDb = fitToneCurve (tone.targetDb.data(), tone.weights.data(), mixSampleRate, toneFitMaxGainDb);

    const MatchInputs inputs { mixFeatures, referenceFeatures, confidence, strength };
    matchDynamicEq (params, inputs);

    const auto referenceCrestDb = std::max (5.8f, referenceFeatures.crestDb);
    // A reference crest of 7 dB gives 2.5 / 3.6 = 0.69; with a glue confidence of 0.8 and a
    // strength of 0.7 the factor is 0.39. The lower limit of 0.38 keeps the crest and level pass
    // active even for a poor match.
    const auto glueFactor = std::clamp (std::clamp ((referenceCrestDb - 4.5f) / 3.6f, 0.52f, 0.92f) * confidence.glue * strength, 0.38f, 0.92f);

    for (size_t b = 0; b < numBands; ++b)
    {
        auto& band = params.compressorBands[b];
        const auto& limits = bandDynamicsLimits[b];
        matchBandDynamics (glueFactor,
                           confidence,
                           strength,
                           mixFeatures.crossoverCrestDb[b],
                           referenceFeatures.crossoverCrestDb[b],
                           mixFeatures.crossoverRmsDb[b],
                           referenceFeatures.crossoverRmsDb[b],
                           mixFeatures.crossoverFluxDb[b],
                           referenceFeatures.crossoverFluxDb[b],
                           band.thresholdDb,
                           band.ratio,
                           band.attackMs,
                           band.releaseMs,
                           limits.attackMinMs,
                           limits.attackMaxMs,
                           limits.releaseMinMs,
                           limits.releaseMaxMs,
                           limits.attackStepMs,
                           limits.releaseStepMs);
    }

    matchWidth (params, inputs);

    // Bounds the loudness used for matching, risk and mode choice. The calibration target further
    // down has its own range: a reference at -18 LUFS counts as -16 here but stays -18 there.
    const auto clampedReferenceLoudness = std::clamp (referenceLoudness, -16.0f, -8.8f);
    matchLoudness (params, inputs, mixLoudness, clampedReferenceLoudness, referenceCrestDb);

    if (confidence.overall < weakMatchOverall)
        easeWeakMatch (params);

    // Measured before softening and kept: the mode choice below gets this same value, not the risk
    // of the softened record.
    const auto risk = computeProcessingRisk (params, mixFeatures, mixLoudness, clampedReferenceLoudness);

    if (risk > 0.0f)
        applySafetySoftening (params, risk);

    applySuggestionLimits (params, mixFeatures, true);

    // The reference limits allow up to -5 dBFS; a match keeps every band compressing a little.
    for (auto& band : params.compressorBands)
        band.thresholdDb = std::min (band.thresholdDb, matchCompressorThresholdMaxDb);

    // The threshold is negated because the choice takes the maximizer's depth as a positive
    // number: -3 dB is passed as 3. It reads the softened and limited values, and the mode has to
    // be in the record before the calibration renders it.
    params.maximizerMode = static_cast<std::int32_t> (chooseReferenceMaximizerMode (mixFeatures,
                                                                                    referenceFeatures,
                                                                                    confidence,
                                                                                    risk,
                                                                                    mixLoudness,
                                                                                    clampedReferenceLoudness,
                                                                                    -params.maximizerThresholdDb,
                                                                                    params.maximizerReleaseMs));
    params.maximizerCeilingDb = std::min (params.maximizerCeilingDb, matchCeilingMaxDb);

    // A mix with a crest of 7 dB or more may drive its true peak 2.8 dB past the ceiling instead
    // of 1.2, leaving more of its peaks to the maximizer.
    const auto peakAllowanceDb = mixFeatures.crestDb >= 7.0f ? 2.8f : 1.2f;
    const auto loudnessTargetLufs = std::clamp (referenceLoudness, -20.0f, -9.0f);
    // Edits params in place, so a later change to the record would no longer match what was
    // measured.
    const auto calibration = calibrateSuggestion (chain, params, mix, mixSampleRate, loudnessTargetLufs, peakAllowanceDb, isCancelled);

    // An invalid recording returns before this point and leaves the caller's report untouched.
    if (report != nullptr)
        *report = calibration;

    return params;
}

} // namespace vantor
