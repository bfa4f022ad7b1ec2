#include "assistant/analysis/MixFeatureAnalysis.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
using Curve = std::array<float, 15>;

Curve constantCurve (float value)
{
    Curve c {};
    c.fill (value);
    return c;
}

Curve unitAt (size_t band)
{
    Curve c {};
    c[band] = 1.0f;
    return c;
}

//==============================================================================
// Band edges: geometric means of neighbouring equalizer centres, computed here
// in double from the centre frequencies themselves.
TEST (AnalysisBandEdges, InteriorEdgesAreGeometricMeansOfTheCentres)
{
    const std::array<double, 15> centres { { 30, 40, 60, 100, 180, 300, 500, 900, 1500, 2500, 4000, 6000, 10000, 15000, 20000 } };
    const auto edges = vantor::makeAnalysisBandEdges (20000.0f);

    EXPECT_EQ (edges[0], 20.0f);

    for (size_t i = 1; i < 15; ++i)
    {
        EXPECT_EQ (vantor::kAnalysisBandCentresHz[i], (float) centres[i]);
        EXPECT_NEAR (edges[i], std::sqrt (centres[i - 1] * centres[i]), 1.0e-3 * edges[i]) << "edge " << i;
        EXPECT_LT (edges[i - 1], edges[i]);
    }

    EXPECT_NEAR (edges[12], 7745.967, 0.01);
    EXPECT_NEAR (edges[14], 17320.508, 0.01);
}

struct TopEdgeCase
{
    const char* name;
    float topHz;
    float expectedTopEdgeHz;
};

class AnalysisTopEdge : public ::testing::TestWithParam<TopEdgeCase>
{
};

TEST_P (AnalysisTopEdge, TopEdgeIsTheTopFrequencyButAboveTheLastInteriorEdge)
{
    const auto c = GetParam();
    EXPECT_NEAR (vantor::makeAnalysisBandEdges (c.topHz)[15], c.expectedTopEdgeHz, 0.01f);
}

INSTANTIATE_TEST_SUITE_P (BandEdges,
                          AnalysisTopEdge,
                          ::testing::Values (TopEdgeCase { "top_20k", 20000.0f, 20000.0f },
                                             TopEdgeCase { "top_at_44k1", 19845.0f, 19845.0f },
                                             TopEdgeCase { "top_at_16k", 7200.0f, 17321.508f },
                                             TopEdgeCase { "top_just_above_edge_14", 17321.0f, 17321.508f }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// Smoothing: three passes of (0.2, 0.6, 0.2) are the cube of that kernel, two
// passes of (0.18, 0.64, 0.18) its square; expanding the trinomials gives the
// response to a unit step in the middle band.
struct KernelCase
{
    const char* name;
    bool light;
    std::array<double, 4> response; // offsets 0, 1, 2, 3 from the impulse
};

class BandCurveImpulse : public ::testing::TestWithParam<KernelCase>
{
};

TEST_P (BandCurveImpulse, InteriorImpulseSpreadsAsThePowerOfTheKernel)
{
    const auto c = GetParam();
    const auto y = c.light ? vantor::smoothBandCurveLight (unitAt (7)) : vantor::smoothBandCurve (unitAt (7));

    for (size_t band = 0; band < 15; ++band)
    {
        const auto offset = (size_t) std::abs ((int) band - 7);
        const auto expected = offset < 4 ? c.response[offset] : 0.0;
        EXPECT_NEAR (y[band], expected, 1.0e-6) << "band " << band;
    }
}

INSTANTIATE_TEST_SUITE_P (BandCurve,
                          BandCurveImpulse,
                          ::testing::Values (KernelCase { "three_passes", false, { { 0.36, 0.24, 0.072, 0.008 } } },
                                             KernelCase { "light_two_passes", true, { { 0.4744, 0.2304, 0.0324, 0.0 } } }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

/** The smoothing written as a matrix product in double: one row per output band. */
std::vector<double> smoothByMatrix (const Curve& x, int passes, double edgeSelf, double side)
{
    std::vector<double> v (x.begin(), x.end());

    for (int pass = 0; pass < passes; ++pass)
    {
        std::vector<double> next (15, 0.0);

        for (int row = 0; row < 15; ++row)
            for (int col = 0; col < 15; ++col)
            {
                auto m = 0.0;

                if (row == 0 || row == 14)
                    m = col == row ? edgeSelf : (std::abs (col - row) == 1 ? 1.0 - edgeSelf : 0.0);
                else
                    m = col == row ? 1.0 - 2.0 * side : (std::abs (col - row) == 1 ? side : 0.0);

                next[(size_t) row] += m * v[(size_t) col];
            }

        v = next;
    }

    return v;
}

TEST (BandCurve, RandomCurvesMatchTheMatrixFormIncludingTheOuterBands)
{
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> dist (-12.0f, 12.0f);

    for (int trial = 0; trial < 20; ++trial)
    {
        Curve x {};

        for (auto& v : x)
            v = dist (rng);

        const auto heavy = vantor::smoothBandCurve (x);
        const auto light = vantor::smoothBandCurveLight (x);
        const auto heavyRef = smoothByMatrix (x, 3, 0.75, 0.2);
        const auto lightRef = smoothByMatrix (x, 2, 0.78, 0.18);

        for (size_t band = 0; band < 15; ++band)
        {
            EXPECT_NEAR (heavy[band], heavyRef[band], 1.0e-4) << "band " << band;
            EXPECT_NEAR (light[band], lightRef[band], 1.0e-4) << "band " << band;
        }
    }
}

TEST (BandCurve, ConstantCurveIsKeptAndALineKeepsItsInterior)
{
    for (const auto level : { -120.0f, -3.0f, 0.0f, 47.5f })
    {
        const auto heavy = vantor::smoothBandCurve (constantCurve (level));
        const auto light = vantor::smoothBandCurveLight (constantCurve (level));

        for (size_t band = 0; band < 15; ++band)
        {
            EXPECT_NEAR (heavy[band], level, 1.0e-4f);
            EXPECT_NEAR (light[band], level, 1.0e-4f);
        }
    }

    // A symmetric kernel keeps a straight line; only the outer bands (whose
    // kernel is one-sided) bend it, by one band further in per pass.
    Curve line {};

    for (size_t band = 0; band < 15; ++band)
        line[band] = 2.0f * (float) band - 10.0f;

    const auto heavy = vantor::smoothBandCurve (line);

    for (size_t band = 3; band < 12; ++band)
        EXPECT_NEAR (heavy[band], line[band], 1.0e-4f) << "band " << band;

    EXPECT_GT (heavy[0], line[0]); // y_0 leans on the higher band 1
    EXPECT_LT (heavy[14], line[14]);
}

TEST (ToneCurve, ConstantCurveNormalisesToZeroAndOffsetsDoNotMatter)
{
    for (const auto level : { -60.0f, 0.0f, 6.0f })
        for (const auto v : vantor::normaliseToneCurve (constantCurve (level)))
            EXPECT_NEAR (v, 0.0f, 1.0e-4f);

    Curve shape {};

    for (size_t band = 0; band < 15; ++band)
        shape[band] = std::sin (0.7f * (float) band) * 4.0f;

    auto shifted = shape;

    for (auto& v : shifted)
        v += 9.0f;

    const auto a = vantor::normaliseToneCurve (shape);
    const auto b = vantor::normaliseToneCurve (shifted);

    for (size_t band = 0; band < 15; ++band)
        EXPECT_NEAR (a[band], b[band], 1.0e-4f);
}

TEST (ToneCurve, EachBandCountsInTheLevelByItsWeight)
{
    // The level weights: outer bands count less, and band 11 fully but band 12
    // only 0.84, so the table is not symmetric.
    const std::array<float, 15> weights { { 0.72f, 0.72f, 0.84f, 0.84f, 1, 1, 1, 1, 1, 1, 1, 1, 0.84f, 0.72f, 0.72f } };

    for (size_t band = 0; band < 15; ++band)
    {
        // A 13.4 dB step in one band moves the mean by exactly its weight; the
        // smoothing keeps a constant, so the result is the smoothed step minus it.
        auto x = unitAt (band);

        for (auto& v : x)
            v *= 13.4f;

        const auto smoothedStep = vantor::smoothBandCurve (x);
        const auto y = vantor::normaliseToneCurve (x);

        for (size_t i = 0; i < 15; ++i)
            EXPECT_NEAR (y[i], smoothedStep[i] - weights[band], 1.0e-4f) << "step in band " << band << ", output band " << i;
    }
}

//==============================================================================
struct MedianCase
{
    const char* name;
    std::vector<float> levels;
    std::vector<float> weights;
    float expected;
};

class WeightedBandMedian : public ::testing::TestWithParam<MedianCase>
{
};

TEST_P (WeightedBandMedian, ReturnsTheLevelWhereTheRunningWeightReachesHalf)
{
    const auto c = GetParam();
    std::vector<Curve> frames;

    for (const auto level : c.levels)
    {
        // Other bands hold values that would change the answer if read instead.
        auto frame = constantCurve (1000.0f);
        frame[4] = level;
        frames.push_back (frame);
    }

    EXPECT_EQ (vantor::weightedBandMedian (frames, c.weights, 4), c.expected);
}

INSTANTIATE_TEST_SUITE_P (BandCurve,
                          WeightedBandMedian,
                          ::testing::Values (MedianCase { "no_frames", {}, {}, -100.0f },
                                             MedianCase { "all_weights_zero", { 1.0f, 3.0f }, { 0.0f, 0.0f }, -100.0f },
                                             MedianCase { "negative_weights_count_as_zero", { 1.0f, 3.0f }, { -1.0f, -2.0f }, -100.0f },
                                             MedianCase { "two_equal_weights_gives_lower", { 1.0f, 3.0f }, { 1.0f, 1.0f }, 1.0f },
                                             MedianCase { "order_of_frames_does_not_matter", { 3.0f, 1.0f }, { 1.0f, 1.0f }, 1.0f },
                                             MedianCase { "heavy_frame_wins", { 1.0f, 2.0f, 3.0f }, { 1.0f, 1.0f, 5.0f }, 3.0f },
                                             MedianCase { "zero_weight_frame_is_skipped", { 5.0f, 1.0f, 3.0f }, { 1.0f, 0.0f, 1.0f }, 3.0f },
                                             MedianCase { "odd_count_unweighted_is_middle", { -20.0f, -40.0f, -30.0f, -10.0f, -50.0f }, { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f }, -30.0f }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

} // namespace
