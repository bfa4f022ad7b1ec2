/*
 * Turns two analysed feature records into a measure of likeness and into limits for a reference
 * match. Feature differences are divided by fixed scales, weighted and summed into distances,
 * which become scores where 1 means alike. A second step blends the scores into an overall value
 * and then into the match amounts, so it can also run alone on scores obtained elsewhere. No state
 * is kept between calls, and the last two functions only report the result.
 */
#include "assistant/analysis/MatchConfidence.h"

#include "assistant/analysis/MixFeatureAnalysis.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor
{

namespace
{
// Weight of each analysis band in the tone-curve distance: the outer bands,
// where mixes and references differ most for reasons of taste, count less.
constexpr std::array<float, 15> toneCurveWeights {
    { 0.68f, 0.68f, 0.82f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.82f, 0.68f, 0.68f }
};
// Must equal the sum of toneCurveWeights (4 * 0.68 + 2 * 0.82 + 9), so that dividing by it gives a
// weighted mean difference in dB.
constexpr float toneCurveWeightSum = 13.36f;

float clamp01 (float x) noexcept
{
    return std::clamp (x, 0.0f, 1.0f);
}

// Returns a sum, not a mean: callers multiply by 0.25 to average the four crossover bands.
template <size_t size>
float sumOfDifferences (const std::array<float, size>& a, const std::array<float, size>& b) noexcept
{
    auto sum = 0.0f;

    for (size_t i = 0; i < size; ++i)
        sum += std::abs (a[i] - b[i]);

    return sum;
}
} // namespace

float loudnessOf (const MixFeatures& features) noexcept
{
    // An unmeasured loudness stays at -100, so the test sits 1 dB above that.
    return features.integratedLoudness > -99.0f ? features.integratedLoudness : features.levelDb;
}

MatchConfidence computeMatchConfidence (const MixFeatures& mix, const MixFeatures& reference) noexcept
{
    const auto d = [] (float a, float b) { return std::abs (a - b); };

    // Normalising removes each curve's weighted mean, so a pure gain change between mix and
    // reference adds practically nothing to toneDistance.
    const auto mixCurve = normaliseToneCurve (mix.bandLevelDb);
    const auto referenceCurve = normaliseToneCurve (reference.bandLevelDb);
    auto toneDistance = 0.0f;

    for (size_t i = 0; i < toneCurveWeights.size(); ++i)
        toneDistance += toneCurveWeights[i] * std::abs (mixCurve[i] - referenceCurve[i]);

    // Not clamped, since it also feeds the tone and dynamics scores. Flux differing by 1.1 dB in
    // each band and an index differing by 0.95 give 0.66 + 0.34 = 1, hence a transientScore of 1 -
    // 1 / 1.32 = 0.24.
    const auto transientDistance = 0.66f * 0.25f * sumOfDifferences (mix.crossoverFluxDb, reference.crossoverFluxDb) / 1.1f
                                   + 0.34f * d (mix.transientIndex, reference.transientIndex) / 0.95f;

    // The lowest band's side-to-mid ratio counts twice, in the four-band mean and in a term of its
    // own.
    const auto widthDistance = 0.34f * 0.25f * sumOfDifferences (mix.crossoverSideToMid, reference.crossoverSideToMid) / 0.24f
                               + 0.22f * d (mix.correlation, reference.correlation) / 0.3f
                               + 0.28f * d (mix.sideToMid, reference.sideToMid) / 0.22f
                               + 0.16f * d (mix.crossoverSideToMid[0], reference.crossoverSideToMid[0]) / 0.1f
                               + 0.08f * d (mix.crossoverFluxDb[3], reference.crossoverFluxDb[3]) / 1.15f;

    const auto loudnessDifference = d (loudnessOf (mix), loudnessOf (reference));

    MatchConfidence c;
    // The score reaches 0 once the weighted sum is 1.35. A low tilt 3.6 dB apart with all else
    // equal costs 0.22 / 1.35, leaving 0.84.
    c.toneScore = clamp01 (1.0f
                           - (0.22f * d (mix.lowTiltDb, reference.lowTiltDb) / 3.6f
                              + 0.24f * d (mix.highTiltDb, reference.highTiltDb) / 3.0f
                              + 0.46f * (toneDistance / toneCurveWeightSum) / 4.2f
                              + 0.08f * transientDistance)
                                 / 1.35f);
    // Short-term loudness is absolute, so a plain 6 dB gain change alone lowers this score by 0.16
    // * 6 / 4.8 / 1.35 = 0.15.
    c.dynamicsScore = clamp01 (1.0f
                               - (0.44f * d (mix.crestDb, reference.crestDb) / 5.4f
                                  + 0.28f * 0.25f * sumOfDifferences (mix.crossoverCrestDb, reference.crossoverCrestDb) / 4.8f
                                  + 0.16f * d (mix.maxShortTermLoudness, reference.maxShortTermLoudness) / 4.8f
                                  + 0.12f * transientDistance)
                                     / 1.35f);
    c.transientScore = clamp01 (1.0f - transientDistance / 1.32f);
    c.widthScore = clamp01 (1.0f - widthDistance / 1.3f);
    c.loudnessScore = clamp01 (1.0f
                               - (0.36f * d (mix.truePeakDb, reference.truePeakDb) / 1.2f
                                  + 0.64f * loudnessDifference / 5.0f)
                                     / 1.25f);
    // The floor of 0.22 keeps a mismatched low end from reducing the width amount by more than
    // about 22 %.
    c.lowEndScore = std::clamp (1.0f
                                    - (0.38f * d (mix.crossoverSideToMid[0], reference.crossoverSideToMid[0]) / 0.09f
                                       + 0.62f * d (mix.lowTiltDb, reference.lowTiltDb) / 4.2f)
                                          / 1.18f,
                                0.22f,
                                1.0f);
    return deriveMatchAmounts (c, loudnessDifference);
}

// Overall must come first, because q and the amounts read it. lowEndScore is left out of overall
// and acts on width alone.
MatchConfidence deriveMatchAmounts (MatchConfidence c, float loudnessDifferenceDb) noexcept
{
    c.overall = clamp01 (0.36f * c.toneScore + 0.24f * c.dynamicsScore + 0.14f * c.transientScore
                         + 0.12f * c.widthScore + 0.14f * c.loudnessScore);

    // One scale for every amount: a close reference is matched further.
    const auto q = std::clamp (0.64f + 0.58f * c.overall, 0.6f, 1.14f);

    // With all scores at 0.5, q is 0.93 and tone is (0.6 + 0.44) * 0.93 = 0.97. The lower limit
    // keeps some matching even when every score is 0.
    c.tone = std::clamp ((0.6f + 0.88f * (0.68f * c.toneScore + 0.14f * c.transientScore + 0.18f * c.overall)) * q,
                         0.58f,
                         1.24f);
    c.glue = std::clamp ((0.4f + 0.84f * (0.58f * c.dynamicsScore + 0.24f * c.transientScore + 0.18f * c.overall)) * q,
                         0.34f,
                         1.16f);
    c.transient = std::clamp ((0.48f + 0.86f * (0.72f * c.transientScore + 0.12f * c.dynamicsScore + 0.16f * c.overall))
                                  * std::clamp ((0.86f + 0.18f * c.transientScore) * q, 0.68f, 1.12f),
                              0.42f,
                              1.24f);
    c.width = std::clamp ((0.28f + 0.78f * (0.1f * c.transientScore + 0.66f * c.widthScore + 0.24f * c.overall)) * q
                              * (0.72f + 0.28f * c.lowEndScore),
                          0.22f,
                          1.06f);
    // Loudness does not use q: its scale comes from overall and transientScore, limited to 0.66 to
    // 1.1. The cap below can only lower the result.
    c.loudness = std::clamp ((0.4f + 0.82f * (0.54f * c.loudnessScore + 0.32f * c.overall + 0.14f * c.transientScore))
                                 * std::clamp ((0.72f + 0.44f * c.overall) * (0.82f + 0.18f * c.transientScore), 0.66f, 1.1f),
                             0.34f,
                             1.18f);

    // A reference far louder or quieter than a dissimilar mix is matched in
    // loudness with less than full weight.
    if (loudnessDifferenceDb > 5.5f && c.overall < 0.46f)
        c.loudness = std::min (c.loudness, 0.86f);

    return c;
}

juce::String describeMatchConfidence (const MatchConfidence& confidence)
{
    const auto fixed = [] (float value) { return juce::String (static_cast<double> (value), 2); };

    return "Reference match confidence: overall=" + fixed (confidence.overall)
           + ", tone=" + fixed (confidence.tone)
           + ", glue=" + fixed (confidence.glue)
           + ", transient=" + fixed (confidence.transient)
           + ", width=" + fixed (confidence.width)
           + ", loudness=" + fixed (confidence.loudness);
}

void logMatchConfidence (const MatchConfidence& confidence)
{
    // Without a current logger, JUCE sends the line to the debug output.
    juce::Logger::writeToLog (describeMatchConfidence (confidence));
}

} // namespace vantor
