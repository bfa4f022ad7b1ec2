/*
 * Scores how hard a set of mastering parameters would push a mix, and eases those parameters in
 * proportion to such a score. The score is built from hinge terms: a setting adds nothing until it
 * passes its own start point, then counts linearly. Scoring leaves its inputs untouched, while
 * softening rewrites the parameters in place from their current values, so a second call softens
 * them further.
 */
#include "assistant/analysis/ProcessingRisk.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor
{

namespace
{
float positive (float x) noexcept
{
    return std::max (x, 0.0f);
}

// The floor keeps the logarithm finite: a gain of zero or below reads as -80 dB.
float gainInDb (float gain) noexcept
{
    return 20.0f * std::log10 (std::max (gain, 0.0001f));
}

// Weight of each equalizer band's boost in the mean boost: the outer bands, where boosts are
// cheap in headroom, count less. The weights sum to 13.46.
constexpr std::array<float, 15> boostWeights { { 0.72f, 0.72f, 0.86f, 0.86f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.86f, 0.72f, 0.72f } };
// Must equal the sum of boostWeights, so change both together; otherwise the mean boost is scaled
// wrongly.
constexpr float boostWeightSum = 13.46f;

// Per compressor band, Low to High: how much the band counts, where its threshold and ratio start
// to count, and how much the threshold depth counts against the ratio.
struct CompressionRiskBand
{
    float share;
    float thresholdStartDb;
    float thresholdWeight;
    float ratioStart;
};

constexpr std::array<CompressionRiskBand, 4> compressionRisk { { { 0.30f, -16.0f, 0.12f, 1.55f },
                                                                 { 0.28f, -15.0f, 0.12f, 1.45f },
                                                                 { 0.24f, -14.0f, 0.10f, 1.35f },
                                                                 { 0.18f, -13.0f, 0.10f, 1.30f } } };

// Softening, per compressor band Low to High: threshold rise per unit of soften, and the gentle
// ratio that each ratio moves toward at its own rate.
struct SofteningBand
{
    float thresholdRiseDb;
    float gentleRatio;
    float ratioRate;
};

constexpr std::array<SofteningBand, 4> softeningBands { { { 2.2f, 1.10f, 0.42f },
                                                          { 2.0f, 1.08f, 0.40f },
                                                          { 1.8f, 1.06f, 0.38f },
                                                          { 1.6f, 1.04f, 0.36f } } };

constexpr float riskForFullSoften = 6.5f;
// Caps softening from a risk of 2.73 upward (0.42 * 6.5), so settings only move part of the way.
constexpr float maxSoften = 0.42f;
} // namespace

float computeProcessingRisk (const MasteringParameters& params,
                             const MixFeatures& mix,
                             float mixLoudness,
                             float clampedReferenceLoudness)
{
    auto boostSum = 0.0f;

    for (size_t i = 0; i < boostWeights.size(); ++i)
        boostSum += boostWeights[i] * positive (params.eqGainDb[i]);

    const auto boost = boostSum / boostWeightSum;

    auto compression = 0.0f;

    for (size_t b = 0; b < compressionRisk.size(); ++b)
    {
        const auto& band = compressionRisk[b];
        const auto& settings = params.compressorBands[b];
        // A Low band at -20 dB and ratio 2.0 adds 0.30 * (0.12 * 4 + 0.45) = 0.279.
        compression += band.share
                       * (band.thresholdWeight * positive (-settings.thresholdDb + band.thresholdStartDb)
                          + positive (settings.ratio - band.ratioStart));
    }

    const auto& w = params.stereoWidth;
    const auto widening = 0.24f * positive (w[1] - 1.04f) + 0.62f * positive (w[2] - 1.10f) + 0.86f * positive (w[3] - 1.18f);

    const auto depth = positive (-params.maximizerThresholdDb);
    // Credit that lowers the risk, earned by a slow release, a deep threshold or a low ceiling. It
    // is subtracted both inside intensity and in the final sum.
    const auto margin = std::clamp (0.004f * positive (params.maximizerReleaseMs - 100.0f)
                                        + 0.1f * positive (depth - 2.4f)
                                        + 0.35f * positive (-params.maximizerCeilingDb - 0.55f),
                                    0.0f,
                                    1.35f);
    const auto gain = positive (gainInDb (params.outputGain));

    // The halved processing sum is added to the mix's true peak in dB, and only what exceeds the
    // ceiling plus 0.24 dB counts.
    const auto intensity = positive (0.5f * (1.05f * gain + 0.88f * boost + 0.6f * compression + widening + 0.34f * positive (depth - 7.2f) - 0.36f * margin)
                                     + mix.truePeakDb - (params.maximizerCeilingDb + 0.24f));

    const auto reference = clampedReferenceLoudness;
    // Estimates the processed loudness, closing 94% of any gap up to the reference. With mix -14,
    // reference -10, boost 4 and compression 2 it gives -9.12, which is 0.33 over the -9.45 limit
    // and adds about 0.27.
    const auto louder = 0.82f * positive (0.94f * positive (reference - mixLoudness) + mixLoudness + 0.16f * boost + 0.24f * compression - (reference + 0.55f));

    return positive (intensity + 0.48f * positive (depth - 8.6f) - 0.62f * margin + louder + 0.46f * positive (boost - 4.8f));
}

void applySafetySoftening (MasteringParameters& params, float risk)
{
    const auto soften = std::clamp (risk / riskForFullSoften, 0.0f, maxSoften);

    // Written as a negation so that a NaN also leaves the parameters untouched.
    if (! (soften > 0.0f))
        return;

    for (size_t b = 0; b < softeningBands.size(); ++b)
    {
        const auto& band = softeningBands[b];
        auto& settings = params.compressorBands[b];
        settings.thresholdDb += band.thresholdRiseDb * soften;
        // At soften 0.42 a Low ratio of 2.0 drops to about 1.84; a ratio below the gentle one
        // rises toward it.
        settings.ratio += (band.gentleRatio - settings.ratio) * band.ratioRate * soften;
    }

    auto& w = params.stereoWidth;
    // The lowest width is only capped, while the other three move toward their targets from either
    // side.
    w[0] = std::min (w[0], 0.18f - 0.05f * soften);
    w[1] += (1.04f - w[1]) * 0.30f * soften;
    w[2] += (1.08f - w[2]) * 0.38f * soften;
    w[3] += (1.12f - w[3]) * 0.42f * soften;

    // The cut is made in dB, at most about 0.59 dB, then converted back to linear gain.
    params.outputGain = std::pow (10.0f, (gainInDb (params.outputGain) - 1.4f * soften) / 20.0f);
    // Raising the threshold reduces limiting depth; the bound holds it at -0.6 dB or lower.
    params.maximizerThresholdDb = std::min (params.maximizerThresholdDb + 1.8f * soften, -0.6f);
    params.maximizerReleaseMs = std::min (params.maximizerReleaseMs + 14.0f * soften, 180.0f);

    juce::Logger::writeToLog ("Reference safety softening applied: risk=" + juce::String (static_cast<double> (risk), 2)
                              + ", soften=" + juce::String (static_cast<double> (soften), 2));
}

} // namespace vantor
