/*
 * Checks the equaliser fit and the tone target it can follow against independently computed
 * answers. The fit is judged by rebuilding its filter model and testing the conditions that hold
 * only at the constrained minimum, so no table of expected gains is needed. Invalid input and
 * bands too close to half the sample rate must give exact zeros. The target tests compare two band
 * spectra and trace how level, weights, limits and tone score shape the result.
 */
#include "assistant/analysis/ToneCurveFit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <string>

namespace
{
// Centre frequencies and, below, Q values share one index. modelResponse rebuilds the fit's
// filters from them, so they must match the bands used by the fit, or the optimality test fails
// without any error in the solver.
constexpr std::array<double, 15> bandHz { 30, 40, 60, 100, 180, 300, 500, 900, 1500, 2500, 4000, 6000, 10000, 15000, 20000 };
constexpr std::array<double, 15> bandQ { 0.78, 0.84, 0.92, 1.02, 1.10, 1.16, 1.22, 1.28, 1.28, 1.22, 1.14, 1.05, 0.95, 0.84, 0.76 };

using Curve = std::array<float, 15>;

Curve filled (float value)
{
    Curve c;
    c.fill (value);
    return c;
}

/** Response in dB at atHz of the RBJ cookbook peaking filter, evaluated directly on the unit circle. */
double bellResponseDb (double centreHz, double q, double gainDb, double atHz, double fs)
{
    // a is the square root of the linear gain. At the centre the filter reaches a squared: for +6
    // dB, a is about 1.41 and the response about 2.
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto w0 = 2.0 * M_PI * centreHz / fs;
    const auto alpha = std::sin (w0) / (2.0 * q);
    const auto z1 = std::polar (1.0, -2.0 * M_PI * atHz / fs);
    const auto z2 = z1 * z1;
    // Dividing by the leading coefficient is unnecessary, because it would cancel in the ratio.
    // With 0 dB, a is 1, both polynomials are equal and the response is 0 dB everywhere.
    const auto num = (1.0 + alpha * a) - 2.0 * std::cos (w0) * z1 + (1.0 - alpha * a) * z2;
    const auto den = (1.0 + alpha / a) - 2.0 * std::cos (w0) * z1 + (1.0 - alpha / a) * z2;
    return 20.0 * std::log10 (std::abs (num / den));
}

/** The model the fit works with: band j's response at band i is gain_j times a +1 dB bell's. */
std::array<double, 15> modelResponse (const Curve& gains, double fs)
{
    std::array<double, 15> y {};

    // A bell centred above 0.45 fs adds nothing, and a band above that point is read at the point
    // itself. At 44.1 kHz the edge is 19845 Hz, so the 20 kHz band has no bell but is still
    // evaluated at 19845 Hz.
    for (size_t j = 0; j < 15; ++j)
        if (bandHz[j] <= 0.45 * fs)
            for (size_t i = 0; i < 15; ++i)
                y[i] += gains[j] * bellResponseDb (bandHz[j], bandQ[j], 1.0, std::min (bandHz[i], 0.45 * fs), fs);

    return y;
}
} // namespace

TEST (ToneCurveFit, SingleBandBoostCutsItsNeighboursToCancelTheOverlap)
{
    auto target = filled (0.0f);
    target[7] = 2.0f;
    const auto weights = filled (1.0f);

    const auto g = vantor::fitToneCurve (target.data(), weights.data(), 48000.0, 4.2f);

    // The gain ends slightly above the requested 2 dB, because the cuts in the neighbours also
    // pull this band down.
    EXPECT_NEAR (g[7], 2.02f, 0.01f);
    EXPECT_NEAR (g[6], -0.40f, 0.01f);
    EXPECT_NEAR (g[8], -0.51f, 0.01f);

    for (size_t j = 0; j < 15; ++j)
    {
        if (j < 6 || j > 8)
        {
            EXPECT_LT (std::abs (g[j]), 0.04f) << "band " << j;
        }
    }
}

// The fitted gains minimise sum_i w_i (t_i - y_i)^2 + 0.1 sum_j g_j^2 within the limit: where a
// gain is free the gradient vanishes, where it sits on the limit the gradient pushes outward.
struct FitCase
{
    const char* name;
    double sampleRate;
    // The sign is ignored and the magnitude is the limit, which one of the cases below relies on.
    float maxGainDb;
    Curve target;
    Curve weights;
};

class ToneCurveOptimality : public ::testing::TestWithParam<FitCase>
{
};

TEST_P (ToneCurveOptimality, GainsAreTheConstrainedMinimiser)
{
    const auto& c = GetParam();
    const auto g = vantor::fitToneCurve (c.target.data(), c.weights.data(), c.sampleRate, c.maxGainDb);
    const auto y = modelResponse (g, c.sampleRate);
    const auto limit = std::abs (c.maxGainDb);

    for (size_t j = 0; j < 15; ++j)
    {
        EXPECT_LE (std::abs (g[j]), limit) << "band " << j;

        if (bandHz[j] > 0.45 * c.sampleRate)
        {
            EXPECT_EQ (g[j], 0.0f) << "band " << j << " lies above 0.45 fs";
            continue;
        }

        // Half the derivative of the objective with respect to g_j, sign flipped.
        auto descent = -0.1 * g[j];

        // Adds each band's remaining error, weighted and scaled by how strongly bell j acts there.
        // The sum is positive when raising gain j would still improve the fit.
        for (size_t i = 0; i < 15; ++i)
            descent += c.weights[i] * bellResponseDb (bandHz[j], bandQ[j], 1.0, std::min (bandHz[i], 0.45 * c.sampleRate), c.sampleRate) * (c.target[i] - y[i]);

        // The margin of 1e-4 decides whether a gain counts as free, so one that stops just short
        // of the limit through rounding is still treated as clamped.
        if (std::abs (g[j]) < limit - 1.0e-4f)
        {
            EXPECT_NEAR (descent, 0.0, 2.0e-3) << "band " << j;
        }
        else
        {
            // A positive product means the error still pulls the gain outward: at +1.5 dB the fit
            // would like more, at -1.5 dB less. A negative one would mean that moving back inside
            // is better, so the limit was not the reason to stop.
            EXPECT_GT (descent * g[j], -2.0e-3) << "band " << j << " on the limit";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    Fit,
    ToneCurveOptimality,
    ::testing::Values (
        FitCase { "tilt_48k", 48000.0, 4.2f, { -3, -2.6f, -2.2f, -1.8f, -1.4f, -1, -0.6f, -0.2f, 0.2f, 0.6f, 1, 1.4f, 1.8f, 2.2f, 2.6f }, filled (1.0f) },
        FitCase { "smile_partly_weighted_44k", 44100.0, 4.2f, { 3, 2.5f, 1.5f, 0.5f, 0, -0.5f, -1, -1, -1, -0.5f, 0, 0.5f, 1.5f, 2.5f, 3 }, { 0, 0.2f, 0.5f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.6f, 0.3f, 0 } },
        FitCase { "clamped_by_limit_96k", 96000.0, 1.5f, { 6, 6, 6, 6, -6, -6, -6, 6, 6, 6, -6, -6, 6, 6, 6 }, filled (1.0f) },
        FitCase { "negative_limit_is_its_magnitude", 48000.0, -1.5f, { 6, 6, 6, 6, -6, -6, -6, 6, 6, 6, -6, -6, 6, 6, 6 }, filled (1.0f) },
        FitCase { "bands_above_limit_at_32k", 32000.0, 4.2f, filled (2.0f), filled (1.0f) }),
    [] (const ::testing::TestParamInfo<FitCase>& fitCase) { return std::string (fitCase.param.name); });

TEST (ToneCurveFit, NothingToFollowGivesExactlyZero)
{
    const auto zero = filled (0.0f);
    const auto ones = filled (1.0f);
    auto tilt = zero;

    for (size_t i = 0; i < 15; ++i)
        tilt[i] = static_cast<float> (i) - 7.0f;

    // NaN in a single band beside usable ones, while the next curve has infinity in one band and
    // zeros elsewhere, so nothing remains to follow once it is ignored.
    auto withNan = tilt;
    withNan[3] = std::numeric_limits<float>::quiet_NaN();
    auto nanOnly = zero;
    nanOnly[5] = std::numeric_limits<float>::infinity();

    const Curve expectedZero {};
    EXPECT_EQ (vantor::fitToneCurve (zero.data(), ones.data(), 48000.0, 4.2f), expectedZero) << "zero target";
    EXPECT_EQ (vantor::fitToneCurve (tilt.data(), zero.data(), 48000.0, 4.2f), expectedZero) << "zero weights";
    EXPECT_EQ (vantor::fitToneCurve (nanOnly.data(), ones.data(), 48000.0, 4.2f), expectedZero) << "non-finite target";
    EXPECT_EQ (vantor::fitToneCurve (tilt.data(), ones.data(), 0.0, 4.2f), expectedZero) << "no sample rate";
    EXPECT_EQ (vantor::fitToneCurve (tilt.data(), ones.data(), std::nan (""), 4.2f), expectedZero) << "NaN sample rate";

    // A non-finite value only drops its own band.
    auto dropped = ones;
    // Zero weight and zero target describe a band that plays no part. The fit with NaN must give
    // bit for bit the same gains.
    dropped[3] = 0.0f;
    auto finiteTilt = tilt;
    finiteTilt[3] = 0.0f;
    EXPECT_EQ (vantor::fitToneCurve (withNan.data(), ones.data(), 48000.0, 4.2f),
               vantor::fitToneCurve (finiteTilt.data(), dropped.data(), 48000.0, 4.2f));
}

TEST (ToneCurveFit, TopBandStaysAtZeroWhereItLiesAboveTheUsableRange)
{
    const auto target = filled (3.0f);
    const auto weights = filled (1.0f);

    // 0.45 x 44100 is 19845 Hz, which shuts out 20 kHz but not 15 kHz. At 32 kHz the edge is 14400
    // Hz, so 15 kHz drops out too and 10 kHz is the highest band left.
    const auto at44 = vantor::fitToneCurve (target.data(), weights.data(), 44100.0, 4.2f);
    EXPECT_EQ (at44[14], 0.0f);
    EXPECT_NE (at44[13], 0.0f);

    const auto at32 = vantor::fitToneCurve (target.data(), weights.data(), 32000.0, 4.2f);
    EXPECT_EQ (at32[13], 0.0f);
    EXPECT_EQ (at32[14], 0.0f);
    EXPECT_NE (at32[12], 0.0f);
}

//==============================================================================
namespace
{
vantor::MixFeatures withBands (const Curve& levels)
{
    vantor::MixFeatures f;
    f.bandLevelDb = levels;
    f.valid = true;
    return f;
}

Curve gentleSpectrum()
{
    Curve c;

    // The levels fall by 1 dB per band from -10 to -24. The quietest is only 14 dB below the
    // loudest, so unless a test changes a band, no weight is reduced for being too quiet.
    for (size_t i = 0; i < 15; ++i)
        c[i] = -10.0f - static_cast<float> (i);

    return c;
}
} // namespace

TEST (ToneTarget, PureLevelDifferenceGivesNoTarget)
{
    const auto mix = gentleSpectrum();
    auto reference = mix;

    for (auto& v : reference)
        v += 4.5f;

    const auto t = vantor::computeToneTarget (withBands (mix), withBands (reference), 0.5f, 48000.0, 48000.0);

    for (size_t i = 0; i < 15; ++i)
    {
        EXPECT_NEAR (t.targetDb[i], 0.0f, 1.0e-5f) << "band " << i;
        EXPECT_EQ (t.weights[i], 1.0f) << "band " << i;
    }
}

TEST (ToneTarget, WeightsFollowTheDistanceBelowTheLoudestBandAndTheSampleRate)
{
    auto mix = gentleSpectrum();
    auto reference = mix;
    mix[2] = mix[0] - 42.5f; // halfway down the 35-50 dB ramp below the mix's top band (band 0)
    reference[5] = reference[0] - 55.0f; // beyond the floor in the reference only
    reference[9] = reference[0] - 30.0f; // well within both

    // A band must be usable in both spectra. Band 2 gets (50 - 42.5) / 15 = 0.5 from the mix
    // alone, band 5 gets 0 from the reference alone, and the lower sample rate shuts out 20 kHz.
    const auto t = vantor::computeToneTarget (withBands (mix), withBands (reference), 0.0f, 48000.0, 44100.0);

    EXPECT_NEAR (t.weights[2], 0.5f, 1.0e-5f);
    EXPECT_EQ (t.weights[5], 0.0f);
    EXPECT_EQ (t.weights[9], 1.0f);
    EXPECT_EQ (t.weights[14], 0.0f) << "20 kHz lies above 0.45 x 44.1 kHz";
    EXPECT_EQ (t.weights[13], 1.0f);
}

TEST (ToneTarget, ScaledByToneScoreLimitedAndGentlerAtTheOuterBands)
{
    // One band differs by d and the rest by 0, all weights 1: the weighted mean is d / 15. The
    // 10 dB case lies beyond the +-6 dB limit.
    struct Case
    {
        size_t band;
        float differenceDb;
        float toneScore;
    };

    // For band 7 with 3 dB and score 1, the mean is 0.2 and the follow factor 0.92, so the target
    // is 2.8 x 0.92 = 2.576 dB. Band 0 with score 0 gives 2.8 x 0.65 x 0.72, about 1.31. The 10 dB
    // case reaches about 8.59 before it is held at 6.
    for (const auto c : { Case { 0, 3.0f, 0.0f }, Case { 7, 3.0f, 0.0f }, Case { 7, 3.0f, 1.0f }, Case { 14, -3.0f, 1.0f }, Case { 7, 10.0f, 1.0f } })
    {
        const auto mix = gentleSpectrum();
        auto reference = mix;
        reference[c.band] += c.differenceDb;

        const auto t = vantor::computeToneTarget (withBands (mix), withBands (reference), c.toneScore, 48000.0, 48000.0);
        const auto scale = (c.band == 0 || c.band == 14) ? 0.65f : 1.0f;
        const auto follow = 0.72f + 0.2f * c.toneScore;
        const auto mean = c.differenceDb / 15.0f;

        EXPECT_NEAR (t.targetDb[c.band], std::clamp ((c.differenceDb - mean) * scale * follow, -6.0f, 6.0f), 1.0e-4f) << "band " << c.band;
        // An inner band that was not changed has a difference of 0, so removing the mean leaves it
        // slightly negative: -0.2 x 0.92 = -0.184 dB in the example above. It also avoids the
        // reduced scale of the outer bands.
        const auto other = c.band == 7 ? 6 : 7;
        EXPECT_NEAR (t.targetDb[(size_t) other], -mean * follow, 1.0e-4f);
    }
}
