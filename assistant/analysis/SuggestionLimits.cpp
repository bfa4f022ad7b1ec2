#include "assistant/analysis/SuggestionLimits.h"

#include "assistant/analysis/MixFeatureAnalysis.h"

#include <cmath>

namespace vantor
{

namespace
{
struct Range
{
    float lo;
    float hi;

    // fmax/fmin rather than std::clamp: a value that is not a number ends at lo
    // instead of passing through to a module parameter.
    float clamp (float x) const noexcept { return std::fmin (std::fmax (x, lo), hi); }
};

using BandRanges = std::array<Range, 4>;
using BandValues = std::array<float, 4>;

/** One limit set; four-element rows are the bands Low, LowMid, HighMid, High. */
struct LimitSet
{
    bool limitsEqualizer;
    float largestEqGainDb;
    float eqDeadZoneDb; // a gain of smaller magnitude becomes exactly 0
    BandValues dynamicEqRangeCapDb;
    float dynamicEqFloorAboveRmsDb; // threshold floor above the band RMS ...
    float dynamicEqFloorPerRangeDb; // ... lowered by this much per dB of range
    Range dynamicEqThresholdDb;
    BandValues compressorFloorAboveRmsDb;
    Range compressorThresholdDb;
    float ratioEasing; // fraction of the way each ratio moves toward 1:1
    BandValues ratioCap; // the lower limit is always 1
    BandRanges attackMs;
    BandRanges releaseMs;
    BandRanges width;
    Range maximizerThresholdDb;
    Range maximizerCeilingDb;
    Range maximizerReleaseMs;
    Range outputGainDb;
};

// The automatic suggestion's set.
constexpr LimitSet automaticLimits {
    true,
    2.8f,
    0.025f,
    { { 2.6f, 3.0f, 3.2f, 2.6f } },
    5.8f,
    0.3f,
    { -48.0f, -6.0f },
    { { 4.0f, 4.2f, 4.5f, 4.8f } },
    { -22.0f, -5.0f },
    0.16f,
    { { 1.46f, 1.40f, 1.34f, 1.28f } },
    { { { 28.0f, 50.0f }, { 18.0f, 40.0f }, { 7.0f, 20.0f }, { 4.0f, 12.0f } } },
    { { { 155.0f, 240.0f }, { 130.0f, 220.0f }, { 105.0f, 180.0f }, { 90.0f, 160.0f } } },
    { { { 0.55f, 0.92f }, { 0.90f, 1.08f }, { 0.96f, 1.16f }, { 1.00f, 1.24f } } },
    { -5.2f, -0.4f },
    { -1.2f, -0.55f },
    { 115.0f, 190.0f },
    { -4.0f, 0.0f },
};

// The reference match's set: equalizer left to the tone fit, deeper ranges,
// stronger ratios, wider widths, a deeper maximizer and a shorter release.
constexpr LimitSet referenceLimits {
    false,
    0.0f,
    0.0f,
    { { 3.4f, 3.8f, 4.0f, 3.2f } },
    5.8f,
    0.3f,
    { -48.0f, -6.0f },
    { { 4.0f, 4.2f, 4.5f, 4.8f } },
    { -22.0f, -5.0f },
    0.10f,
    { { 1.65f, 1.58f, 1.48f, 1.38f } },
    { { { 28.0f, 50.0f }, { 18.0f, 40.0f }, { 7.0f, 20.0f }, { 4.0f, 12.0f } } },
    { { { 155.0f, 240.0f }, { 130.0f, 220.0f }, { 105.0f, 180.0f }, { 90.0f, 160.0f } } },
    { { { 0.50f, 0.95f }, { 0.88f, 1.12f }, { 0.94f, 1.20f }, { 0.98f, 1.28f } } },
    { -6.0f, -0.4f },
    { -1.2f, -0.45f },
    { 105.0f, 190.0f },
    { -4.0f, 0.0f },
};

// The output gain is limited in dB; 0.0001 (-80 dB) keeps a zero or negative gain finite.
constexpr float smallestOutputGain = 0.0001f;
} // namespace

void applySuggestionLimits (MasteringParameters& params, const MixFeatures& features, bool referenceMode) noexcept
{
    const auto& limits = referenceMode ? referenceLimits : automaticLimits;

    if (limits.limitsEqualizer)
    {
        // Spread isolated peaks over their neighbours before limiting them.
        params.eqGainDb = smoothBandCurveLight (params.eqGainDb);

        for (auto& gain : params.eqGainDb)
        {
            gain = Range { -limits.largestEqGainDb, limits.largestEqGainDb }.clamp (gain);

            if (std::abs (gain) < limits.eqDeadZoneDb)
                gain = 0.0f;
        }
    }

    for (size_t band = 0; band < 4; ++band)
    {
        auto& range = params.dynamicEqRangeDb[band];
        range = Range { 0.0f, limits.dynamicEqRangeCapDb[band] }.clamp (range);

        const auto floorDb = features.crossoverRmsDb[band] + limits.dynamicEqFloorAboveRmsDb
                             - limits.dynamicEqFloorPerRangeDb * range;
        auto& threshold = params.dynamicEqThresholdDb[band];
        threshold = limits.dynamicEqThresholdDb.clamp (std::fmax (floorDb, threshold));
    }

    for (size_t band = 0; band < 4; ++band)
    {
        auto& compressor = params.compressorBands[band];

        const auto floorDb = features.crossoverRmsDb[band] + limits.compressorFloorAboveRmsDb[band];
        compressor.thresholdDb = limits.compressorThresholdDb.clamp (std::fmax (floorDb, compressor.thresholdDb));

        const auto eased = compressor.ratio + (1.0f - compressor.ratio) * limits.ratioEasing;
        compressor.ratio = Range { 1.0f, limits.ratioCap[band] }.clamp (eased);

        compressor.attackMs = limits.attackMs[band].clamp (compressor.attackMs);
        compressor.releaseMs = limits.releaseMs[band].clamp (compressor.releaseMs);
    }

    for (size_t band = 0; band < 4; ++band)
        params.stereoWidth[band] = limits.width[band].clamp (params.stereoWidth[band]);

    params.maximizerThresholdDb = limits.maximizerThresholdDb.clamp (params.maximizerThresholdDb);
    params.maximizerCeilingDb = limits.maximizerCeilingDb.clamp (params.maximizerCeilingDb);
    params.maximizerReleaseMs = limits.maximizerReleaseMs.clamp (params.maximizerReleaseMs);

    const auto outputGainDb = 20.0f * std::log10 (std::fmax (params.outputGain, smallestOutputGain));
    params.outputGain = std::pow (10.0f, limits.outputGainDb.clamp (outputGainDb) / 20.0f);
}

} // namespace vantor
