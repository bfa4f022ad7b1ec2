#include "assistant/analysis/MixFeatureAnalysis.h"

#include "engine/modules/EqualizerModule.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantor
{
namespace
{
constexpr int numBands = 15;

constexpr bool centresAreTheEqualizerDefaults()
{
    for (size_t i = 0; i < (size_t) numBands; ++i)
        if (kAnalysisBandCentresHz[i] != EqualizerModule::defaultFrequencies[i])
            return false;

    return true;
}

// Analysis band i is the equalizer's band i: their centres must never drift apart.
static_assert (centresAreTheEqualizerDefaults());
static_assert (EqualizerModule::numBands == numBands);
constexpr float lowestEdgeHz = 20.0f;
constexpr float noBandLevelDb = -100.0f;

/** One 3-point smoothing kernel: the outer bands lean on their one neighbour. */
struct SmoothingKernel
{
    float edgeSelf, edgeNeighbour, side, centre;
};

/** passes of the kernel, each computed from the previous pass's values, never in place. */
std::array<float, numBands> smoothPasses (std::array<float, numBands> x, int passes, SmoothingKernel k)
{
    for (int pass = 0; pass < passes; ++pass)
    {
        std::array<float, numBands> y {};
        y[0] = k.edgeSelf * x[0] + k.edgeNeighbour * x[1];
        y[numBands - 1] = k.edgeSelf * x[numBands - 1] + k.edgeNeighbour * x[numBands - 2];

        for (size_t i = 1; i < (size_t) numBands - 1; ++i)
            y[i] = k.side * x[i - 1] + k.centre * x[i] + k.side * x[i + 1];

        x = y;
    }

    return x;
}

// How much each band counts in a tone curve's overall level: the outer bands
// less, so a tilt at the extremes does not move the whole curve. Sums to 13.4.
constexpr std::array<float, numBands> toneLevelWeights { { 0.72f, 0.72f, 0.84f, 0.84f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.84f, 0.72f, 0.72f } };
constexpr float toneLevelWeightSum = 13.4f;
} // namespace

std::array<float, 16> makeAnalysisBandEdges (float topHz)
{
    std::array<float, 16> edges {};
    edges[0] = lowestEdgeHz;

    for (size_t i = 1; i < (size_t) numBands; ++i)
        edges[i] = std::sqrt (kAnalysisBandCentresHz[i - 1] * kAnalysisBandCentresHz[i]);

    edges[numBands] = std::max (topHz, edges[numBands - 1] + 1.0f);
    return edges;
}

float weightedBandMedian (const std::vector<std::array<float, 15>>& frames,
                          const std::vector<float>& weights,
                          int band)
{
    if (band < 0 || band >= numBands)
        return noBandLevelDb;

    const auto count = std::min (frames.size(), weights.size());
    std::vector<std::pair<float, float>> pairs;
    pairs.reserve (count);
    auto total = 0.0;

    for (size_t i = 0; i < count; ++i)
    {
        const auto weight = std::max (weights[i], 0.0f);
        pairs.emplace_back (frames[i][(size_t) band], weight);
        total += weight;
    }

    if (pairs.empty() || ! (total > 0.0))
        return noBandLevelDb;

    // Stable, so equal levels keep their frame order and the result never
    // depends on the sort's implementation.
    std::stable_sort (pairs.begin(), pairs.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    const auto half = total * 0.5;
    auto running = 0.0;

    for (const auto& [level, weight] : pairs)
    {
        running += weight;

        if (running >= half)
            return level;
    }

    return pairs.back().first;
}

std::array<float, 15> smoothBandCurve (std::array<float, 15> values)
{
    return smoothPasses (values, 3, { 0.75f, 0.25f, 0.2f, 0.6f });
}

std::array<float, 15> smoothBandCurveLight (std::array<float, 15> values)
{
    return smoothPasses (values, 2, { 0.78f, 0.22f, 0.18f, 0.64f });
}

std::array<float, 15> normaliseToneCurve (std::array<float, 15> values)
{
    auto weighted = 0.0f;

    for (size_t i = 0; i < (size_t) numBands; ++i)
        weighted += toneLevelWeights[i] * values[i];

    const auto mean = weighted / toneLevelWeightSum;

    for (auto& v : values)
        v -= mean;

    return smoothBandCurve (values);
}

MixFeatures analyseMix (const juce::AudioBuffer<float>&, double, const std::function<bool()>&)
{
    return {};
}

} // namespace vantor
