#include "assistant/analysis/ToneCurveFit.h"

#include "engine/DspHelpers.h"
#include "engine/modules/EqualizerModule.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace vantor
{

namespace
{
constexpr int numBands = EqualizerModule::numBands;

// Above this share of a sample rate a band's centre is too close to Nyquist to be modelled or
// measured, so the band neither counts nor moves.
constexpr double usableBandwidthShare = 0.45;

// The tone target: a band counts fully within 35 dB of the loudest band of both tracks and not at
// all 50 dB or more below it in either, linearly in between.
constexpr float weightFloorBelowTopDb = 50.0f;
constexpr float weightRampDb = 15.0f;
constexpr float targetLimitDb = 6.0f;
constexpr float outerBandScale = 0.65f;
constexpr float baseFollow = 0.72f;
constexpr float toneScoreFollow = 0.2f;

// The fit: Gauss-Seidel sweeps over the bands, and the ridge term that keeps bands no weighted
// frequency constrains near 0.
constexpr int numSweeps = 80;
constexpr double ridge = 0.1;
constexpr double unitGainDb = 1.0;

/** Response in dB at every band centre of a +1 dB bell on band j, at sampleRate. */
std::array<double, numBands> unitBellColumn (int j, double sampleRate)
{
    std::array<double, numBands> column {};
    const auto limitHz = usableBandwidthShare * sampleRate;
    const auto centreHz = static_cast<double> (EqualizerModule::defaultFrequencies[(size_t) j]);

    if (centreHz > limitHz)
        return column;

    const auto q = static_cast<double> (EqualizerModule::defaultQs[(size_t) j]);
    const auto design = makePeakingBell<double> (sampleRate, std::max (centreHz, 2.0), q, unitGainDb);
    const juce::dsp::IIR::Coefficients<double> bell (design.b0, design.b1, design.b2, 1.0, design.a1, design.a2);

    for (int i = 0; i < numBands; ++i)
    {
        const auto atHz = std::min (static_cast<double> (EqualizerModule::defaultFrequencies[(size_t) i]), limitHz);
        column[(size_t) i] = 20.0 * std::log10 (bell.getMagnitudeForFrequency (atHz, sampleRate));
    }

    return column;
}
} // namespace

ToneTarget computeToneTarget (const MixFeatures& mix,
                              const MixFeatures& reference,
                              float toneScore,
                              double mixSampleRate,
                              double referenceSampleRate)
{
    ToneTarget result;
    const auto& m = mix.bandLevelDb;
    const auto& r = reference.bandLevelDb;
    const auto mixTop = *std::max_element (m.begin(), m.end());
    const auto referenceTop = *std::max_element (r.begin(), r.end());
    const auto limitHz = usableBandwidthShare * std::min (mixSampleRate, referenceSampleRate);

    std::array<float, numBands> difference {};
    auto weightedSum = 0.0f;
    auto weightSum = 0.0f;

    for (size_t i = 0; i < (size_t) numBands; ++i)
    {
        if (static_cast<double> (EqualizerModule::defaultFrequencies[i]) > limitHz)
            result.weights[i] = 0.0f;
        else
            result.weights[i] = std::clamp (std::min (r[i] - (referenceTop - weightFloorBelowTopDb),
                                                      m[i] - (mixTop - weightFloorBelowTopDb))
                                                / weightRampDb,
                                            0.0f,
                                            1.0f);

        difference[i] = r[i] - m[i];
        weightedSum += difference[i] * result.weights[i];
        weightSum += result.weights[i];
    }

    // Loudness is matched by the maximizer, so the equalizer ignores the overall level difference.
    const auto meanDifference = weightSum > 0.0f ? weightedSum / weightSum : 0.0f;
    const auto follow = baseFollow + toneScoreFollow * toneScore;

    for (size_t i = 0; i < (size_t) numBands; ++i)
    {
        const auto scale = (i == 0 || i == (size_t) numBands - 1) ? outerBandScale : 1.0f;
        result.targetDb[i] = std::clamp ((difference[i] - meanDifference) * scale * follow, -targetLimitDb, targetLimitDb);
    }

    return result;
}

std::array<float, 15> fitToneCurve (const float* targetDb, const float* weights, double sampleRate, float maxGainDb)
{
    std::array<float, numBands> gains {};
    const auto limit = std::abs (maxGainDb);

    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate) || ! std::isfinite (limit))
        return gains;

    std::array<double, numBands> t {};
    std::array<double, numBands> w {};

    for (size_t i = 0; i < (size_t) numBands; ++i)
    {
        const auto usable = std::isfinite (targetDb[i]) && std::isfinite (weights[i]);
        t[i] = usable ? static_cast<double> (targetDb[i]) : 0.0;
        w[i] = usable ? static_cast<double> (weights[i]) : 0.0;
    }

    // response[j][i]: at band i's centre, the response in dB of band j's +1 dB bell.
    std::array<std::array<double, numBands>, numBands> response {};

    for (int j = 0; j < numBands; ++j)
        response[(size_t) j] = unitBellColumn (j, sampleRate);

    std::array<double, numBands> model {};

    // Projected coordinate descent: each update is the exact minimiser, over one gain within the
    // limit, of sum_i w_i (t_i - y_i)^2 + ridge * sum_j g_j^2.
    for (int sweep = 0; sweep < numSweeps; ++sweep)
    {
        for (size_t j = 0; j < (size_t) numBands; ++j)
        {
            const auto& column = response[j];
            const auto current = static_cast<double> (gains[j]);
            auto numerator = 0.0;
            auto denominator = 0.0;

            for (size_t i = 0; i < (size_t) numBands; ++i)
            {
                numerator += w[i] * column[i] * (t[i] - model[i] + current * column[i]);
                denominator += w[i] * column[i] * column[i];
            }

            denominator += ridge;
            const auto updated = std::clamp (static_cast<float> (numerator / denominator), -limit, limit);
            const auto step = static_cast<double> (updated) - current;

            for (size_t i = 0; i < (size_t) numBands; ++i)
                model[i] += step * column[i];

            gains[j] = updated;
        }
    }

    return gains;
}

} // namespace vantor
