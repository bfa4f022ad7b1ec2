#include "assistant/analysis/AnalysisEngine.h"
#include "assistant/analysis/MixFeatureAnalysis.h"
#include "assistant/analysis/SuggestionRules.h"
#include "support/Ebur128Meter.h"
#include "support/InterpolatorReference.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <string>

namespace
{
constexpr double fs = 48000.0;
constexpr int numBands = 15;

// The graphic equalizer's bands as the product defines them: centre in Hz and Q.
constexpr std::array<double, numBands> bandHz { { 30, 40, 60, 100, 180, 300, 500, 900, 1500, 2500, 4000, 6000, 10000, 15000, 20000 } };
constexpr std::array<double, numBands> bandQ { { 0.78, 0.84, 0.92, 1.02, 1.10, 1.16, 1.22, 1.28, 1.28, 1.22, 1.14, 1.05, 0.95, 0.84, 0.76 } };

/** One steady sine at the centre of every analysis band, each at amplitude x 10^(levelDb / 20),
    with seeded phases (the right channel's a little apart from the left's, for some width).
    Two calls with one seed differ only in the levels of their sines. */
juce::AudioBuffer<float> multitone (const std::array<double, numBands>& levelDb, double amplitude, double seconds, int seed = 5)
{
    const auto numSamples = (int) (seconds * fs);
    juce::AudioBuffer<float> audio (2, numSamples);
    audio.clear();
    juce::Random random (seed);

    for (size_t band = 0; band < (size_t) numBands; ++band)
    {
        const auto a = amplitude * std::pow (10.0, levelDb[band] / 20.0);
        const auto w = juce::MathConstants<double>::twoPi * bandHz[band] / fs;
        const auto phaseLeft = juce::MathConstants<double>::twoPi * random.nextDouble();
        const auto phaseRight = phaseLeft + 0.6 * random.nextDouble();

        for (int i = 0; i < numSamples; ++i)
        {
            audio.addSample (0, i, (float) (a * std::sin (w * i + phaseLeft)));
            audio.addSample (1, i, (float) (a * std::sin (w * i + phaseRight)));
        }
    }

    return audio;
}

std::array<double, numBands> flat()
{
    return {};
}

/** The product's loudness of a buffer, from libebur128 and the fixed offset of its weighting. */
double productLoudness (const juce::AudioBuffer<float>& audio)
{
    testsupport::Ebur128Meter meter (audio.getNumChannels(), fs);
    meter.add (audio, 0, audio.getNumSamples());
    return meter.integrated() - testsupport::productOffsetDb (fs);
}

/** The response in dB at f of a +1 dB cookbook peak at centre f0 with quality q. */
double unitPeakDb (double f0, double q, double f)
{
    const auto a = std::sqrt (std::pow (10.0, 1.0 / 20.0));
    const auto w0 = juce::MathConstants<double>::twoPi * f0 / fs;
    const auto alpha = std::sin (w0) / (2.0 * q);
    const auto z1 = std::polar (1.0, -juce::MathConstants<double>::twoPi * f / fs);
    const auto h = (1.0 + alpha * a - 2.0 * std::cos (w0) * z1 + (1.0 - alpha * a) * z1 * z1)
                   / (1.0 + alpha / a - 2.0 * std::cos (w0) * z1 + (1.0 - alpha / a) * z1 * z1);
    return 20.0 * std::log10 (std::abs (h));
}

/** The gains minimising sum_i (t_i - sum_j g_j R_ij)^2 + 0.1 sum_j g_j^2 (all weights 1, no
    gain limit reached): the normal equations solved by Gaussian elimination. */
std::array<double, numBands> leastSquaresGains (const std::array<double, numBands>& target)
{
    std::array<std::array<double, numBands>, numBands> r {};

    for (size_t i = 0; i < (size_t) numBands; ++i)
        for (size_t j = 0; j < (size_t) numBands; ++j)
            r[i][j] = unitPeakDb (bandHz[j], bandQ[j], bandHz[i]);

    std::array<std::array<double, numBands + 1>, numBands> m {};

    for (size_t j = 0; j < (size_t) numBands; ++j)
    {
        for (size_t k = 0; k < (size_t) numBands; ++k)
            for (size_t i = 0; i < (size_t) numBands; ++i)
                m[j][k] += r[i][j] * r[i][k];

        m[j][j] += 0.1;

        for (size_t i = 0; i < (size_t) numBands; ++i)
            m[j][numBands] += r[i][j] * target[i];
    }

    for (size_t col = 0; col < (size_t) numBands; ++col)
    {
        auto pivot = col;

        for (auto row = col + 1; row < (size_t) numBands; ++row)
            if (std::abs (m[row][col]) > std::abs (m[pivot][col]))
                pivot = row;

        std::swap (m[col], m[pivot]);

        for (auto row = col + 1; row < (size_t) numBands; ++row)
        {
            const auto factor = m[row][col] / m[col][col];

            for (auto k = col; k <= (size_t) numBands; ++k)
                m[row][k] -= factor * m[col][k];
        }
    }

    std::array<double, numBands> g {};

    for (auto row = (size_t) numBands; row-- > 0;)
    {
        auto sum = m[row][numBands];

        for (auto k = row + 1; k < (size_t) numBands; ++k)
            sum -= m[row][k] * g[k];

        g[row] = sum / m[row][row];
    }

    return g;
}

vantor::MasteringParameters match (const juce::AudioBuffer<float>& mix,
                                   const juce::AudioBuffer<float>& reference,
                                   vantor::CalibrationReport* report = nullptr)
{
    vantor::AnalysisEngine engine;
    return engine.createReferenceMatch (mix, fs, reference, fs, {}, report);
}

//==============================================================================
TEST (ReferenceMatch, AgainstItselfKeepsTheToneAndStaysInsideTheReferenceLimits)
{
    const auto mix = multitone (flat(), 0.08, 3.0);
    const testsupport::LogCapture log;
    const auto p = match (mix, mix);

    ASSERT_TRUE (p.valid);

    // Identical tones: every difference, target and so every fitted gain is exactly 0.
    for (size_t band = 0; band < (size_t) numBands; ++band)
        EXPECT_EQ (p.eqGainDb[band], 0.0f) << "band " << band;

    // Identical records: every score 1, every match amount at its top.
    EXPECT_TRUE (log.lines.contains ("Reference match confidence: overall=1.00, tone=1.24, glue=1.16, transient=1.24, width=1.06, loudness=1.18"))
        << log.lines.joinIntoString ("\n");

    // The reference limits, band by band, with the match's own compressor cap of -6 dBFS.
    constexpr std::array<float, 4> rangeCapDb { { 3.4f, 3.8f, 4.0f, 3.2f } };
    constexpr std::array<float, 4> ratioCap { { 1.65f, 1.58f, 1.48f, 1.38f } };
    constexpr std::array<float, 4> attackMinMs { { 28.0f, 18.0f, 7.0f, 4.0f } };
    constexpr std::array<float, 4> attackMaxMs { { 50.0f, 40.0f, 20.0f, 12.0f } };
    constexpr std::array<float, 4> releaseMinMs { { 155.0f, 130.0f, 105.0f, 90.0f } };
    constexpr std::array<float, 4> releaseMaxMs { { 240.0f, 220.0f, 180.0f, 160.0f } };
    constexpr std::array<float, 4> widthMin { { 0.5f, 0.88f, 0.94f, 0.98f } };
    constexpr std::array<float, 4> widthMax { { 0.95f, 1.12f, 1.20f, 1.28f } };

    for (size_t b = 0; b < 4; ++b)
    {
        SCOPED_TRACE ("band " + std::to_string (b));
        EXPECT_GE (p.dynamicEqRangeDb[b], 0.0f);
        EXPECT_LE (p.dynamicEqRangeDb[b], rangeCapDb[b]);
        EXPECT_GE (p.dynamicEqThresholdDb[b], -48.0f);
        EXPECT_LE (p.dynamicEqThresholdDb[b], -6.0f);
        const auto& band = p.compressorBands[b];
        EXPECT_GE (band.thresholdDb, -22.0f);
        EXPECT_LE (band.thresholdDb, -6.0f);
        EXPECT_GE (band.ratio, 1.0f);
        EXPECT_LE (band.ratio, ratioCap[b]);
        EXPECT_GE (band.attackMs, attackMinMs[b]);
        EXPECT_LE (band.attackMs, attackMaxMs[b]);
        EXPECT_GE (band.releaseMs, releaseMinMs[b]);
        EXPECT_LE (band.releaseMs, releaseMaxMs[b]);
        EXPECT_GE (p.stereoWidth[b], widthMin[b]);
        EXPECT_LE (p.stereoWidth[b], widthMax[b]);
    }

    EXPECT_GE (p.maximizerCeilingDb, -1.1f);
    EXPECT_LE (p.maximizerCeilingDb, -1.0f);
    EXPECT_GE (p.maximizerReleaseMs, 105.0f);
    EXPECT_LE (p.maximizerReleaseMs, 180.0f);
    EXPECT_GT (p.outputGain, 0.0f);
    EXPECT_LE (p.outputGain, 1.0f);
}

TEST (ReferenceMatch, ReferenceWithATiltGivesTheFittedEqualizerOfThatTilt)
{
    // The reference is the mix with its bands tilted by 0.25 dB per band about the middle.
    std::array<double, numBands> tiltDb {};

    for (size_t band = 0; band < (size_t) numBands; ++band)
        tiltDb[band] = 0.25 * ((double) band - 7.0);

    const auto mix = multitone (flat(), 0.08, 3.0);
    const auto reference = multitone (tiltDb, 0.08, 3.0);
    const auto p = match (mix, reference);
    ASSERT_TRUE (p.valid);

    // Every band lies within 35 dB of the loudest in both tracks, so all weigh 1; the mean
    // difference is removed, the outer bands count 0.65, and the whole curve is followed by a
    // factor between 0.72 and 0.92 (as alike as the tones are). The fit is linear in its
    // target, so the gains are that factor times the fit of the unscaled target.
    auto meanDb = 0.0;

    for (const auto d : tiltDb)
        meanDb += d / numBands;

    std::array<double, numBands> unscaledTarget {};

    for (size_t band = 0; band < (size_t) numBands; ++band)
        unscaledTarget[band] = (tiltDb[band] - meanDb) * (band == 0 || band == numBands - 1 ? 0.65 : 1.0);

    const auto unscaledGains = leastSquaresGains (unscaledTarget);
    auto dot = 0.0;
    auto norm = 0.0;

    for (size_t band = 0; band < (size_t) numBands; ++band)
    {
        dot += (double) p.eqGainDb[band] * unscaledGains[band];
        norm += unscaledGains[band] * unscaledGains[band];
    }

    const auto follow = dot / norm;
    EXPECT_GE (follow, 0.72 - 0.01);
    EXPECT_LE (follow, 0.92 + 0.01);

    for (size_t band = 0; band < (size_t) numBands; ++band)
        EXPECT_NEAR (p.eqGainDb[band], follow * unscaledGains[band], 0.1) << "band " << band;

    EXPECT_LT (p.eqGainDb[1], -0.5f);
    EXPECT_GT (p.eqGainDb[13], 0.5f);
}

struct LevelCase
{
    const char* name;
    double referenceGainDb;
    int side; // where the reference's loudness lies: -1 below -20 LUFS, 0 inside, 1 above -9
};

class ReferenceMatchLevel : public ::testing::TestWithParam<LevelCase>
{
};

TEST_P (ReferenceMatchLevel, CalibratesTowardTheReferenceLoudnessAndLeavesTheTone)
{
    const auto mix = multitone (flat(), 0.08, 3.0);
    auto reference = mix;
    reference.applyGain ((float) std::pow (10.0, GetParam().referenceGainDb / 20.0));

    vantor::CalibrationReport report;
    const testsupport::LogCapture log;
    const auto p = match (mix, reference, &report);
    ASSERT_TRUE (p.valid);

    // The softening pulls the Low width far below the reference floor, which lifts it to 0.5.
    const auto softened = log.lines.joinIntoString ("\n").contains ("Reference safety softening applied: risk=");

    if (softened)
        EXPECT_EQ (p.stereoWidth[0], 0.5f);
    else
        EXPECT_LE (p.stereoWidth[0], 0.92f);

    // Only the level differs, so the equalizer has nothing to follow.
    for (size_t band = 0; band < (size_t) numBands; ++band)
        EXPECT_NEAR (p.eqGainDb[band], 0.0f, 0.01f) << "band " << band;

    // The calibration aims at the reference's own loudness, held between -20 and -9 LUFS.
    const auto referenceLoudness = productLoudness (reference);
    ASSERT_EQ ((referenceLoudness > -9.0) - (referenceLoudness < -20.0), GetParam().side) << referenceLoudness << " LUFS";
    const auto expectedTarget = juce::jlimit (-20.0, -9.0, referenceLoudness);
    EXPECT_NEAR (report.loudnessTargetLufs, expectedTarget, 0.1);
}

INSTANTIATE_TEST_SUITE_P (ReferenceMatch,
                          ReferenceMatchLevel,
                          ::testing::Values (LevelCase { "three_dB_quieter", -3.0, 0 },
                                             LevelCase { "far_louder", 9.0, 1 },
                                             LevelCase { "far_quieter", -14.0, -1 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct CeilingCase
{
    const char* name;
    float truePeakDb; // of the reference (and of the mix, the same recording)
    float aimDb; // 0.1 dB below that peak, but not below -1.1; -0.45 above -0.25 dBTP
};

class ReferenceMatchCeiling : public ::testing::TestWithParam<CeilingCase>
{
};

TEST_P (ReferenceMatchCeiling, AimsJustBelowTheReferencesTruePeak)
{
    // One recording as mix and reference, scaled so its true peak (JUCE's windowed-sinc
    // interpolator fed to the end) sits at the case's level: every similarity is 1, so the
    // loudness amount is at its top of 1.18.
    auto audio = multitone (flat(), 0.08, 2.0);
    constexpr int interpolatorLatency = 100;
    audio.applyGain (juce::Decibels::decibelsToGain (GetParam().truePeakDb) / testsupport::interpolatorTruePeak (audio, 2, interpolatorLatency));

    const testsupport::LogCapture log;
    const auto p = match (audio, audio);
    ASSERT_TRUE (p.valid);
    ASSERT_TRUE (log.lines.joinIntoString ("\n").contains (", loudness=1.18")) << log.lines.joinIntoString ("\n");

    // The match keeps the ceiling of the mix's automatic suggestion until it moves it toward the
    // aim by 1.18 x 0.78 + 0.38 of the way, holds it between -1.1 and -0.25 dBFS, then within the
    // reference limits (-1.2 to -0.45) and finally never above -1 dBFS.
    const auto start = vantor::buildSuggestion (vantor::analyseMix (audio, fs, {}), {}).maximizerCeilingDb;
    const auto aimed = juce::jlimit (-1.1f, -0.25f, start + (GetParam().aimDb - start) * (1.18f * 0.78f + 0.38f));
    const auto expected = std::min (juce::jlimit (-1.2f, -0.45f, aimed), -1.0f);
    EXPECT_NEAR (p.maximizerCeilingDb, expected, 1.0e-4f) << "starting ceiling " << start;
}

INSTANTIATE_TEST_SUITE_P (ReferenceMatch,
                          ReferenceMatchCeiling,
                          ::testing::Values (CeilingCase { "above_minus_0_25", -0.1f, -0.45f },
                                             CeilingCase { "just_below_minus_0_25", -0.4f, -0.5f },
                                             CeilingCase { "between", -0.6f, -0.7f },
                                             CeilingCase { "aim_below_minus_1", -0.95f, -1.05f },
                                             CeilingCase { "at_minus_1_1", -1.1f, -1.1f },
                                             CeilingCase { "far_below", -2.0f, -1.1f }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (ReferenceMatch, UnusableReferenceGivesTheDefaultRecordEvenForAGoodMix)
{
    const auto mix = multitone (flat(), 0.08, 2.0);
    juce::AudioBuffer<float> silent (2, (int) fs);
    silent.clear();
    const auto tooShort = multitone (flat(), 0.08, 1000.0 / fs);

    for (const auto* reference : std::array<const juce::AudioBuffer<float>*, 2> { &silent, &tooShort })
    {
        const auto p = match (mix, *reference);
        const vantor::MasteringParameters defaults;
        EXPECT_FALSE (p.valid);
        EXPECT_EQ (p.eqGainDb, defaults.eqGainDb);
        EXPECT_EQ (p.stereoWidth, defaults.stereoWidth);
        EXPECT_EQ (p.maximizerThresholdDb, defaults.maximizerThresholdDb);
    }
}

} // namespace
