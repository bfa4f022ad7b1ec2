/*
 * Checks the spectral helpers and the whole mix analysis against values worked out independently,
 * mostly in double precision. The first part covers band edges, curve smoothing, tone
 * normalisation and the weighted median. The second part feeds sines, white noise and pink noise
 * to analyseMix and compares its record with closed-form levels, which depend on the frame size,
 * the bins per band and the crossover magnitudes modelled by the helpers here. The remaining tests
 * fix the behaviour at the limits: refused input, huge samples, the number and place of
 * cancellation checks, and results that are bit for bit the same with any tested number of helper
 * threads.
 */
#include "assistant/analysis/MixFeatureAnalysis.h"
#include "TestSignals.h"
#include "assistant/AnalysisCancelled.h"
#include "assistant/CancellationProbe.h"
#include "assistant/analysis/LoudnessMeasurement.h"
#include "assistant/analysis/TruePeakMeasurement.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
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

// A single 1 in an otherwise zero curve, so a linear operation on it shows its own weights.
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

    // The lowest edge is fixed at 20 Hz, since band 0 has no lower neighbour to form a mean with.
    EXPECT_EQ (edges[0], 20.0f);

    for (size_t i = 1; i < 15; ++i)
    {
        EXPECT_EQ (vantor::kAnalysisBandCentresHz[i], (float) centres[i]);
        // The tolerance is relative, a thousandth of the edge, because the edges span three
        // decades and are stored as float.
        EXPECT_NEAR (edges[i], std::sqrt (centres[i - 1] * centres[i]), 1.0e-3 * edges[i]) << "edge " << i;
        EXPECT_LT (edges[i - 1], edges[i]);
    }

    // Two edges as plain numbers, so an error shared by the formula above and the code would still
    // show: sqrt (6000 * 10000) = 7745.967.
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

// The last interior edge is 17320.508 Hz. A lower top frequency would turn band 14 inside out, so
// the top edge is then held 1 Hz above it, at 17321.508 Hz.
TEST_P (AnalysisTopEdge, TopEdgeIsTheTopFrequencyButAboveTheLastInteriorEdge)
{
    const auto c = GetParam();
    EXPECT_NEAR (vantor::makeAnalysisBandEdges (c.topHz)[15], c.expectedTopEdgeHz, 0.01f);
}

// 19845 and 7200 Hz are 0.45 times the sample rate in the case name. The last case lies above edge
// 14 but by less than 1 Hz, so it is still raised.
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

// The impulse sits in band 7, far enough from both ends that three passes reach only bands 4 to
// 10. The one-sided kernels of the outer bands therefore play no part here.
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

// For three passes the centre is 0.6^3 + 6 * 0.6 * 0.2 * 0.2 = 0.36, and for two passes 0.64^2 + 2
// * 0.18^2 = 0.4744. Each response, counted on both sides, adds up to 1.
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
        // Each pass writes to a fresh vector. Writing into v directly would let later rows read
        // values that were already smoothed in the same pass.
        std::vector<double> next (15, 0.0);

        for (int row = 0; row < 15; ++row)
            for (int col = 0; col < 15; ++col)
            {
                auto m = 0.0;

                // Outer rows have only one neighbour, which gets all of the remaining weight.
                // Every row adds up to 1, so a constant curve comes out unchanged.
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
    // The fixed seed makes a failure repeatable. The exact numbers do not matter, since the
    // expected curves are computed from the same input.
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> dist (-12.0f, 12.0f);

    for (int trial = 0; trial < 20; ++trial)
    {
        Curve x {};

        for (auto& v : x)
            v = dist (rng);

        const auto heavy = vantor::smoothBandCurve (x);
        const auto light = vantor::smoothBandCurveLight (x);
        // The heavy smoothing gives an outer band 0.75 of itself and 0.25 of its neighbour in each
        // pass; the light one uses 0.78 and 0.22.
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

    // Pass one bends bands 0 and 14, pass two also 1 and 13, pass three also 2 and 12. Bands 3 to
    // 11 must still lie on the line.
    for (size_t band = 3; band < 12; ++band)
        EXPECT_NEAR (heavy[band], line[band], 1.0e-4f) << "band " << band;

    EXPECT_GT (heavy[0], line[0]); // y_0 leans on the higher band 1
    // The mirror case: band 14 can lean only on the lower band 13.
    EXPECT_LT (heavy[14], line[14]);
}

TEST (ToneCurve, ConstantCurveNormalisesToZeroAndOffsetsDoNotMatter)
{
    for (const auto level : { -60.0f, 0.0f, 6.0f })
        for (const auto v : vantor::normaliseToneCurve (constantCurve (level)))
            EXPECT_NEAR (v, 0.0f, 1.0e-4f);

    Curve shape {};

    // Any uneven shape would do. It must not be constant, or both results would be zero and the
    // comparison would say nothing.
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

// The weights add up to 4 * 0.72 + 3 * 0.84 + 8 = 13.4, which is where the step height below comes
// from.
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

        // The mean is taken from the curve before smoothing. Taken afterwards, part of a step
        // would already have moved to neighbours with other weights, and the difference would no
        // longer equal weights[band].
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

// Levels are sorted together with their weights and summed from the lowest up. The first level at
// which the sum reaches half of the total is returned as it is, without interpolation, so the
// comparison can be exact.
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

// For heavy_frame_wins the total is 7 and half of it 3.5; the running sum goes 1, 2, 7, so the
// answer is 3. With two equal weights, half is reached on the first level, which gives the lower
// one. Without any positive weight there is no median and -100 is returned.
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

//==============================================================================
// The mix analysis against signals whose features are known in closed form.
constexpr double pi = juce::MathConstants<double>::pi;

// Gives 20000 Hz at 48 kHz and above, 19845 Hz at 44.1 kHz and 7200 Hz at 16 kHz.
float topHzFor (double sampleRate)
{
    return std::min (0.45f * (float) sampleRate, 20000.0f);
}

int frameSizeFor (int numSamples)
{
    auto size = 1024;

    // The next size is taken only if it fits whole: 4095 samples stay at 2048, because 4096 would
    // need one more. Counts below 1024 would still return 1024, but the analysis refuses those.
    while (size < 16384 && 2 * size <= numSamples)
        size *= 2;

    return size;
}

/** The FFT bins of a frame that fall into analysis band `band`. */
int binsInBand (int band, int frameSize, double sampleRate)
{
    // The edges are asked for with the same top frequency as the bin limit, and frequencies are
    // kept in float, so that a bin close to an edge is counted on the intended side.
    const auto top = topHzFor (sampleRate);
    const auto edges = vantor::makeAnalysisBandEdges (top);
    const auto binHz = (float) (sampleRate / frameSize);
    auto count = 0;

    // Starts at bin 1 to leave out DC.
    for (int k = 1; k < frameSize / 2; ++k)
    {
        const auto f = (float) k * binHz;

        // A band includes its lower edge and excludes its upper one, so no bin counts twice. With
        // 16384 points at 48 kHz a bin is 2.93 Hz wide, and band 2, from 48.99 to 77.46 Hz, holds
        // bins 17 to 26, which makes 10.
        if (f >= 20.0f && f <= top && f >= edges[(size_t) band] && f < edges[(size_t) band + 1])
            ++count;
    }

    return count;
}

/** A sine of amplitude a puts (S/2) * sum of (w x)^2 = 0.375 a^2 S^2 into the
    positive-frequency bins of a Hann window normalised to sum S (mean square
    1.5); the band reads that over its number of bins. */
double sineBandLevelDb (double amplitude, int frameSize, int binsInItsBand)
{
    // The band must hold at least one bin, since the count is a divisor. A full-scale sine with
    // 16384 points and 10 bins reads 10 * log10 (0.375 * 16384^2 / 10), about 70 dB; these levels
    // are not relative to full scale.
    return 10.0 * std::log10 (0.375 * amplitude * amplitude * frameSize * (double) frameSize / binsInItsBand);
}

/** White noise of variance v gives every bin an expected power of v * 1.5 S. */
double whiteBandLevelDb (double variance, int frameSize)
{
    // For noise of amplitude 0.25, the variance is 1 / 48 and 16384 points give 10 * log10 (512),
    // about 27.1 dB. The number of bins drops out, because every bin expects the same power.
    return 10.0 * std::log10 (1.5 * frameSize * variance);
}

/** Magnitude of a fourth-order Linkwitz-Riley low or high pass (Butterworth
    squared: 1 / (1 + r^4)), with r bilinearly prewarped as the digital filter is. */
double lr4 (double f, double cutoffHz, double sampleRate, bool high)
{
    // At the cutoff r is 1 and both filters give 0.5, about -6 dB. Low and high pass add up to 1
    // at every frequency.
    const auto r = std::tan (pi * f / sampleRate) / std::tan (pi * cutoffHz / sampleRate);
    const auto r4 = r * r * r * r;
    return high ? r4 / (1.0 + r4) : 1.0 / (1.0 + r4);
}

/** Gains of the four crossover bands at 120, 1400 and 6000 Hz (the all-passes
    on the way change no magnitude). */
std::array<double, 4> crossoverBandGains (double f, double sampleRate)
{
    // The signal is split at 1400 Hz first and each half once more, the lower at 120 Hz and the
    // upper at 6000 Hz, so each band's gain is a product of two filters.
    const auto lowBranch = lr4 (f, 1400.0, sampleRate, false);
    const auto highBranch = lr4 (f, 1400.0, sampleRate, true);
    return { { lowBranch * lr4 (f, 120.0, sampleRate, false),
               lowBranch * lr4 (f, 120.0, sampleRate, true),
               highBranch * lr4 (f, 6000.0, sampleRate, false),
               highBranch * lr4 (f, 6000.0, sampleRate, true) } };
}

/** Share of a white signal's power in each crossover band: the mean of |H|^2
    from 0 to half the rate. */
std::array<double, 4> crossoverWhiteShares (double sampleRate)
{
    // A midpoint sum. The half step keeps the frequency away from half the sample rate, where the
    // tangent in lr4 runs off to infinity. The four shares add up to less than 1, because the
    // bands overlap and the squares of gains that sum to 1 sum to less.
    constexpr int steps = 20000;
    std::array<double, 4> shares {};

    for (int i = 0; i < steps; ++i)
    {
        const auto gains = crossoverBandGains ((i + 0.5) * 0.5 * sampleRate / steps, sampleRate);

        for (size_t j = 0; j < 4; ++j)
            shares[j] += gains[j] * gains[j] / steps;
    }

    return shares;
}

/** Seeded pink noise (every octave the same power) at the given RMS; channels independent. */
juce::AudioBuffer<float> pinkNoise (int numChannels, int numSamples, unsigned seed, double rms)
{
    return testsignals::powerLawNoise (numChannels, numSamples, seed, rms, 1.0);
}

// Stricter than ==, which would accept 0 and -0 as equal, and able to match a NaN with an
// identical NaN, which == never does.
template <typename T>
bool sameBits (const T& a, const T& b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

/** Field by field, bit for bit (padding left out). */
::testing::AssertionResult sameRecord (const vantor::MixFeatures& a, const vantor::MixFeatures& b)
{
// The macro returns from the function that uses it, so the first differing field is the one named
// in the failure.
#define CADELLE_COMPARE(field)         \
    if (! sameBits (a.field, b.field)) \
        return ::testing::AssertionFailure() << #field << " differs";

    // The list is kept by hand: a field added to the record is compared only once it is entered
    // here.
    CADELLE_COMPARE (samplePeakDb)
    CADELLE_COMPARE (truePeakDb)
    CADELLE_COMPARE (rmsDb)
    CADELLE_COMPARE (levelDb)
    CADELLE_COMPARE (integratedLoudness)
    CADELLE_COMPARE (maxShortTermLoudness)
    CADELLE_COMPARE (crestDb)
    CADELLE_COMPARE (transientIndex)
    CADELLE_COMPARE (lowTiltDb)
    CADELLE_COMPARE (highTiltDb)
    CADELLE_COMPARE (correlation)
    CADELLE_COMPARE (sideToMid)
    CADELLE_COMPARE (bandLevelDb)
    CADELLE_COMPARE (bandResidualDb)
    CADELLE_COMPARE (bandPeakShare)
    CADELLE_COMPARE (bandDipShare)
    CADELLE_COMPARE (crossoverPeakDb)
    CADELLE_COMPARE (crossoverRmsDb)
    CADELLE_COMPARE (crossoverCrestDb)
    CADELLE_COMPARE (crossoverCorrelation)
    CADELLE_COMPARE (crossoverSideToMid)
    CADELLE_COMPARE (crossoverFluxDb)
    CADELLE_COMPARE (valid)
#undef CADELLE_COMPARE
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult everyFieldFinite (const vantor::MixFeatures& f)
{
    // The flag valid is left out, as it is not a number. A new float field has to be added here as
    // well to be covered.
    std::vector<float> values { f.samplePeakDb, f.truePeakDb, f.rmsDb, f.levelDb, f.integratedLoudness, f.maxShortTermLoudness, f.crestDb, f.transientIndex, f.lowTiltDb, f.highTiltDb, f.correlation, f.sideToMid };

    for (const auto* array : { &f.bandLevelDb, &f.bandResidualDb, &f.bandPeakShare, &f.bandDipShare })
        values.insert (values.end(), array->begin(), array->end());

    for (const auto* array : { &f.crossoverPeakDb, &f.crossoverRmsDb, &f.crossoverCrestDb, &f.crossoverCorrelation, &f.crossoverSideToMid, &f.crossoverFluxDb })
        values.insert (values.end(), array->begin(), array->end());

    // The index in the message follows the order of insertion: 0 to 11 are the single values, 12
    // to 71 the four arrays of 15 bands, 72 to 95 the six arrays of 4 crossover bands.
    for (size_t i = 0; i < values.size(); ++i)
        if (! std::isfinite (values[i]))
            return ::testing::AssertionFailure() << "value " << i << " is " << values[i];

    return ::testing::AssertionSuccess();
}

juce::AudioBuffer<float> twoChannelsOf (const juce::AudioBuffer<float>& mono)
{
    juce::AudioBuffer<float> stereo (2, mono.getNumSamples());
    stereo.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    stereo.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());
    return stereo;
}

//==============================================================================
struct RefusedCase
{
    const char* name;
    int numChannels;
    int numSamples;
    double sampleRate;
    float badSample; // written at the middle of the last channel when not 0
    float amplitude;
};

class MixAnalysisRefuses : public ::testing::TestWithParam<RefusedCase>
{
};

// A refusal has to leave the whole record at its defaults, not just clear valid, so that no
// half-filled field can be taken for a measurement.
TEST_P (MixAnalysisRefuses, WithTheInvalidRecordAtItsDefaults)
{
    const auto c = GetParam();
    auto audio = testsignals::noise (c.numChannels, c.numSamples, 7u, c.amplitude);

    // A NaN compares unequal to 0, so it is written too. The case without channels has a zero here
    // and never reaches the channel index of -1.
    if (c.badSample != 0.0f)
        audio.setSample (c.numChannels - 1, c.numSamples / 2, c.badSample);

    // Refusal must not depend on the threading, so each case runs on the calling thread alone and
    // with the usual helpers.
    for (const auto helpers : { 0, vantor::kMixAnalysisHelperThreads })
        EXPECT_TRUE (sameRecord (vantor::analyseMix (audio, c.sampleRate, {}, helpers), vantor::MixFeatures {}));
}

// Several cases sit just past a limit: 1024 samples and 16 kHz are accepted elsewhere in these
// tests, and a peak of 0.9e-6 is slightly under -120 dBFS, which is 1e-6. The bad samples sit in
// the last channel, so a scan of the first one alone would miss the stereo case.
INSTANTIATE_TEST_SUITE_P (MixAnalysis,
                          MixAnalysisRefuses,
                          ::testing::Values (RefusedCase { "no_channel", 0, 48000, 48000.0, 0.0f, 0.5f },
                                             RefusedCase { "1023_samples", 2, 1023, 48000.0, 0.0f, 0.5f },
                                             RefusedCase { "rate_15999", 2, 48000, 15999.0, 0.0f, 0.5f },
                                             RefusedCase { "rate_infinite", 2, 48000, std::numeric_limits<double>::infinity(), 0.0f, 0.5f },
                                             RefusedCase { "rate_nan", 2, 48000, std::numeric_limits<double>::quiet_NaN(), 0.0f, 0.5f },
                                             RefusedCase { "nan_sample_right", 2, 48000, 48000.0, std::numeric_limits<float>::quiet_NaN(), 0.5f },
                                             RefusedCase { "inf_sample_mono", 1, 48000, 48000.0, -std::numeric_limits<float>::infinity(), 0.5f },
                                             RefusedCase { "silence", 2, 48000, 48000.0, 0.0f, 0.0f },
                                             RefusedCase { "below_minus_120_dbfs", 2, 48000, 48000.0, 0.0f, 0.9e-6f }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
struct SineCase
{
    const char* name;
    double frequencyHz;
    double sampleRate;
    // Index of the analysis band whose centre is the sine's frequency.
    int band;
    float truePeakToleranceDb; // the 4x interpolation overshoots a little close to its band edge
};

class MixAnalysisSine : public ::testing::TestWithParam<SineCase>
{
};

TEST_P (MixAnalysisSine, FullScaleSineInBothChannels)
{
    const auto c = GetParam();
    // Two seconds are enough for the full frame size of 16384 at every rate used here.
    const auto numSamples = (int) (2.0 * c.sampleRate);
    const auto f = vantor::analyseMix (testsignals::sine (2, numSamples, c.frequencyHz, c.sampleRate), c.sampleRate, {});
    ASSERT_TRUE (f.valid);

    EXPECT_NEAR (f.samplePeakDb, 0.0f, 0.01f);
    EXPECT_NEAR (f.truePeakDb, 0.0f, c.truePeakToleranceDb);
    EXPECT_NEAR (f.rmsDb, -3.0103f, 0.01f);
    // Crest is a difference of two measured levels, so its tolerance is the sum of theirs.
    EXPECT_NEAR (f.crestDb, 3.0103f, c.truePeakToleranceDb + 0.01f);
    // Both channels are identical, so their difference is exactly zero and no tolerance is needed.
    EXPECT_EQ (f.correlation, 1.0f);
    EXPECT_EQ (f.sideToMid, 0.0f);

    // All of the sine's power in its band, spread over that band's bins.
    const auto size = frameSizeFor (numSamples);
    const auto loudest = std::max_element (f.bandLevelDb.begin(), f.bandLevelDb.end()) - f.bandLevelDb.begin();
    EXPECT_EQ (loudest, c.band);
    EXPECT_NEAR (f.bandLevelDb[(size_t) c.band], sineBandLevelDb (1.0, size, binsInBand (c.band, size, c.sampleRate)), 0.1);
    EXPECT_GT (f.bandResidualDb[(size_t) c.band], 6.0f);
    EXPECT_NEAR (f.bandPeakShare[(size_t) c.band], 1.0f, 1.0e-6f);
    EXPECT_EQ (f.bandDipShare[(size_t) c.band], 0.0f);

    // Each crossover band carries the sine through its filters' magnitudes.
    const auto gains = crossoverBandGains (c.frequencyHz, c.sampleRate);

    for (size_t j = 0; j < 4; ++j)
    {
        // For 60 Hz at 48 kHz, r is about 0.5 at the 120 Hz split. The low band then has a gain of
        // 0.94 and reads about -3.5 dB, and the next one has 0.059 and reads about -27.6 dB.
        const auto expectedDb = -3.0103 + 20.0 * std::log10 (gains[j]);

        // The formula is followed closely only above -30 dB. Below -45 dB an upper bound has to
        // do, and levels in between are not checked.
        if (expectedDb > -30.0)
        {
            EXPECT_NEAR (f.crossoverRmsDb[j], expectedDb, 0.1) << "crossover band " << j;
        }
        else if (expectedDb < -45.0)
        {
            EXPECT_LT (f.crossoverRmsDb[j], -35.0f) << "crossover band " << j;
        }

        EXPECT_EQ (f.crossoverCorrelation[j], 1.0f);
        EXPECT_EQ (f.crossoverSideToMid[j], 0.0f);
    }

    // A steady tone does not rise from frame to frame in its own region (the
    // others hold only rounding noise, whose level wanders).
    const auto region = c.frequencyHz < 120.0 ? 0 : c.frequencyHz < 1400.0 ? 1
                                                : c.frequencyHz < 6000.0   ? 2
                                                                           : 3;
    EXPECT_LT (f.crossoverFluxDb[(size_t) region], 0.05f);
}

INSTANTIATE_TEST_SUITE_P (MixAnalysis,
                          MixAnalysisSine,
                          ::testing::Values (SineCase { "60Hz_at_48k", 60.0, 48000.0, 2, 0.05f },
                                             SineCase { "100Hz_at_44k1", 100.0, 44100.0, 3, 0.05f },
                                             SineCase { "900Hz_at_48k", 900.0, 48000.0, 7, 0.05f },
                                             SineCase { "4kHz_at_96k", 4000.0, 96000.0, 10, 0.05f },
                                             SineCase { "15kHz_at_48k", 15000.0, 48000.0, 13, 0.5f }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (MixAnalysis, IndependentWhiteNoiseChannels)
{
    constexpr double fs = 48000.0;
    constexpr double amplitude = 0.5;
    constexpr auto variance = amplitude * amplitude / 3.0; // uniform in [-a, a]
    // Five seconds give enough frames for the random scatter of the band levels to fall within the
    // tolerances.
    const auto f = vantor::analyseMix (testsignals::noise (2, 5 * 48000, 11u, amplitude), fs, {});
    ASSERT_TRUE (f.valid);

    EXPECT_NEAR (f.rmsDb, 10.0 * std::log10 (variance), 0.05);
    EXPECT_NEAR (f.correlation, 0.0f, 0.02f);
    // Independent channels of equal power put the same power into their sum and their difference,
    // so side over mid is 1.
    EXPECT_NEAR (f.sideToMid, 1.0f, 0.02f);

    for (size_t b = 0; b < 15; ++b)
    {
        // The bottom bands hold a handful of bins: their median sits a little below the mean.
        EXPECT_NEAR (f.bandLevelDb[b], whiteBandLevelDb (variance, 16384), b < 3 ? 0.6 : 0.25) << "band " << b;
        // A white spectrum has the same level in every band, so no band should stand out from its
        // surroundings.
        EXPECT_NEAR (f.bandResidualDb[b], 0.0f, b < 3 ? 0.6f : 0.25f) << "band " << b;
    }

    const auto shares = crossoverWhiteShares (fs);

    for (size_t j = 0; j < 4; ++j)
    {
        // The power in a crossover band is the variance times the band's share of a white
        // spectrum, as the noise has no preferred frequency.
        EXPECT_NEAR (f.crossoverRmsDb[j], 10.0 * std::log10 (variance * shares[j]), 0.1) << "crossover band " << j;
        // The lowest band is only about 120 Hz wide and holds far fewer independent values in the
        // same time, so its estimates scatter more.
        EXPECT_NEAR (f.crossoverCorrelation[j], 0.0f, j == 0 ? 0.06f : 0.03f);
        EXPECT_NEAR (f.crossoverSideToMid[j], 1.0f, j == 0 ? 0.06f : 0.03f);
    }
}

//==============================================================================
// Tilts compare power per octave: pink noise reads 0 dB at every rate; white
// noise reads each region's width in Hz over its width in octaves.
double whiteTiltDb (double loHz, double hiHz, double sampleRate)
{
    // Average power per octave of a flat spectrum, up to a constant factor: width in Hz over width
    // in octaves. From 120 to 4000 Hz this is 3880 / 5.06, about 767.
    const auto density = [] (double a, double b) { return (b - a) / std::log2 (b / a); };
    const auto mid = density (120.0, 4000.0);
    // Low region at 48 kHz: 100 / 2.585 = 38.7, and 10 * log10 (38.7 / 767) is about -13 dB. High
    // region: 16000 / 2.32 = 6891, about +9.5 dB.
    return 10.0 * std::log10 (density (loHz, std::min (hiHz, (double) topHzFor (sampleRate))) / mid);
}

struct TiltCase
{
    const char* name;
    bool pink;
    double sampleRate;
};

class MixAnalysisTilt : public ::testing::TestWithParam<TiltCase>
{
};

TEST_P (MixAnalysisTilt, PerOctaveScale)
{
    const auto c = GetParam();
    const auto numSamples = (int) (6.0 * c.sampleRate);
    const auto audio = c.pink ? pinkNoise (2, numSamples, 5u, 0.1) : testsignals::noise (2, numSamples, 5u, 0.3);
    const auto f = vantor::analyseMix (audio, c.sampleRate, {});
    ASSERT_TRUE (f.valid);

    const auto expectedLow = c.pink ? 0.0 : whiteTiltDb (20.0, 120.0, c.sampleRate);
    // The upper limit of 1.0e9 only means no limit of its own; whiteTiltDb cuts it to the top
    // frequency of the analysis.
    const auto expectedHigh = c.pink ? 0.0 : whiteTiltDb (4000.0, 1.0e9, c.sampleRate);
    // The low region holds few bins, so white noise's low tilt scatters most.
    EXPECT_NEAR (f.lowTiltDb, expectedLow, c.pink ? 0.5 : 0.45);
    EXPECT_NEAR (f.highTiltDb, expectedHigh, c.pink ? 0.5 : 0.15);
}

INSTANTIATE_TEST_SUITE_P (MixAnalysis,
                          MixAnalysisTilt,
                          ::testing::Values (TiltCase { "pink_44k1", true, 44100.0 },
                                             TiltCase { "pink_48k", true, 48000.0 },
                                             TiltCase { "pink_96k", true, 96000.0 },
                                             TiltCase { "white_48k", false, 48000.0 },
                                             TiltCase { "white_96k", false, 96000.0 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// Checks the helper itself with plain numbers, so that the white noise cases do not rest on an
// untested formula.
TEST (MixAnalysis, WhiteNoiseTiltsAtFortyEightKilohertzAreMinusThirteenAndPlusNineAndAHalf)
{
    EXPECT_NEAR (whiteTiltDb (20.0, 120.0, 48000.0), -13.0, 0.1);
    EXPECT_NEAR (whiteTiltDb (4000.0, 1.0e9, 48000.0), 9.5, 0.1);
}

//==============================================================================
TEST (MixAnalysis, MonoBufferEqualsTheSameSignalInBothChannelsButForLoudness)
{
    constexpr double fs = 44100.0;
    // One tone below and one above 1400 Hz, so both halves of the crossover carry signal.
    auto mono = testsignals::sine (1, 3 * 44100, 180.0, fs, 0.3);
    const auto extra = testsignals::sine (1, 3 * 44100, 2500.0, fs, 0.2);
    mono.addFrom (0, 0, extra, 0, 0, mono.getNumSamples());

    const auto one = vantor::analyseMix (mono, fs, {});
    const auto two = vantor::analyseMix (twoChannelsOf (mono), fs, {});
    ASSERT_TRUE (one.valid && two.valid);

    // Averaging over channels makes a doubled channel count for nothing, so these values agree
    // exactly. Loudness instead sums the channels and rises by 3.01 dB.
    EXPECT_EQ (one.samplePeakDb, two.samplePeakDb);
    EXPECT_EQ (one.rmsDb, two.rmsDb);
    EXPECT_NEAR (one.truePeakDb, two.truePeakDb, 1.0e-6f);
    EXPECT_NEAR (two.integratedLoudness - one.integratedLoudness, 10.0 * std::log10 (2.0), 0.01); // channels' powers add

    for (const auto* f : { &one, &two })
    {
        // A mono buffer reports the values of two identical channels instead of leaving these
        // fields at a default.
        EXPECT_EQ (f->correlation, 1.0f);
        EXPECT_EQ (f->sideToMid, 0.0f);

        for (size_t j = 0; j < 4; ++j)
        {
            EXPECT_EQ (f->crossoverCorrelation[j], 1.0f);
            EXPECT_EQ (f->crossoverSideToMid[j], 0.0f);
        }
    }

    // A steady signal: every frame has the same weight in both, so the spectra agree.
    for (size_t b = 0; b < 15; ++b)
        EXPECT_NEAR (one.bandLevelDb[b], two.bandLevelDb[b], 1.0e-3f) << "band " << b;

    EXPECT_NEAR (one.lowTiltDb, two.lowTiltDb, 1.0e-3f);
    EXPECT_NEAR (one.highTiltDb, two.highTiltDb, 1.0e-3f);

    for (size_t j = 0; j < 4; ++j)
        EXPECT_NEAR (one.crossoverRmsDb[j], two.crossoverRmsDb[j], 1.0e-4f);
}

struct FrameSizeCase
{
    const char* name;
    int numSamples;
    int frameSize;
};

class MixAnalysisFrameSize : public ::testing::TestWithParam<FrameSizeCase>
{
};

TEST_P (MixAnalysisFrameSize, IsTheLargestPowerOfTwoUpTo16384)
{
    // A sine's band level depends on the frame size (0.375 a^2 S^2 over the band's bins).
    const auto c = GetParam();
    // Pins down the helper first; otherwise a wrong frame size here could hide behind the same
    // mistake in the expected level.
    ASSERT_EQ (frameSizeFor (c.numSamples), c.frameSize);
    const auto f = vantor::analyseMix (testsignals::sine (2, c.numSamples, 1500.0, 48000.0, 0.5), 48000.0, {});
    ASSERT_TRUE (f.valid);

    // Doubling the frame size multiplies S^2 by 4 and the bins by about 2, so the level moves by
    // about 3 dB. A wrong size would stand out clearly against the tolerance of 0.15 dB.
    EXPECT_NEAR (f.bandLevelDb[8], sineBandLevelDb (0.5, c.frameSize, binsInBand (8, c.frameSize, 48000.0)), 0.15);
}

INSTANTIATE_TEST_SUITE_P (MixAnalysis,
                          MixAnalysisFrameSize,
                          ::testing::Values (FrameSizeCase { "exactly_1024", 1024, 1024 },
                                             FrameSizeCase { "4095_samples", 4095, 2048 },
                                             FrameSizeCase { "exactly_16384", 16384, 16384 },
                                             FrameSizeCase { "100000_samples", 100000, 16384 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// 1024 samples last about 21 ms, far less than the 400 ms block that the loudness standard gates.
// Integrated loudness then stays at -100 and levelDb takes the RMS value.
TEST (MixAnalysis, TooShortForALoudnessBlockFallsBackToTheRmsLevel)
{
    const auto f = vantor::analyseMix (testsignals::sine (2, 1024, 1000.0, 48000.0, 0.5), 48000.0, {});
    ASSERT_TRUE (f.valid);
    EXPECT_EQ (f.integratedLoudness, -100.0f);
    EXPECT_EQ (f.levelDb, f.rmsDb);
}

TEST (MixAnalysis, LastFrameEndsAtTheLastSample)
{
    // 44100 samples: frames at 0, 4096, ..., 24576 end by sample 40960; only
    // the last frame (from 27716) sees a tone in the final 3000 samples.
    juce::AudioBuffer<float> audio (2, 44100);
    // A new buffer has undefined contents, and the test needs true silence before the tone.
    audio.clear();
    const auto tone = testsignals::sine (2, 3000, 900.0, 44100.0, 0.5);

    for (int ch = 0; ch < 2; ++ch)
        audio.copyFrom (ch, 44100 - 3000, tone, ch, 0, 3000);

    const auto f = vantor::analyseMix (audio, 44100.0, {});
    ASSERT_TRUE (f.valid);
    EXPECT_GT (f.bandLevelDb[7], 0.0f); // -120 had no frame reached the tone
    EXPECT_EQ (std::max_element (f.bandLevelDb.begin(), f.bandLevelDb.end()) - f.bandLevelDb.begin(), 7);
}

TEST (MixAnalysis, AtSixteenKilohertzOnlyTheBandsAboveTheTopAreEmpty)
{
    // topHz is 7200 Hz: band 11 (4899 to 7746 Hz) still holds the bins up to it.
    constexpr double variance = 0.25 * 0.25 / 3.0;
    const auto f = vantor::analyseMix (testsignals::noise (2, 3 * 16000, 3u, 0.25), 16000.0, {});
    ASSERT_TRUE (f.valid);

    EXPECT_NEAR (f.bandLevelDb[11], whiteBandLevelDb (variance, 16384), 0.3);

    // Band 12 starts at 7746 Hz, above the top frequency, so no bin falls into these bands and
    // they read exactly the floor of -120 dB.
    for (size_t b = 12; b < 15; ++b)
        EXPECT_EQ (f.bandLevelDb[b], -120.0f) << "band " << b;
}

//==============================================================================
TEST (MixAnalysis, HugeSamplesNeverGiveANonFiniteField)
{
    const auto unit = testsignals::noise (2, 2 * 48000, 9u, 0.5);
    const auto reference = vantor::analyseMix (unit, 48000.0, {});
    ASSERT_TRUE (reference.valid);

    for (const auto scale : { 1.0e15f, 1.0e18f, 1.0e30f, 3.0e38f })
    {
        auto audio = unit;
        audio.applyGain (scale / 0.5f * 0.5f);
        const auto f = vantor::analyseMix (audio, 48000.0, {});

        // Either outcome is accepted: a refusal with an untouched record, or a valid record with
        // finite numbers throughout. A mixture of the two is not.
        if (! f.valid)
        {
            EXPECT_TRUE (sameRecord (f, vantor::MixFeatures {})) << scale;
            continue;
        }

        EXPECT_TRUE (everyFieldFinite (f)) << scale;
    }

    // Far from the float range's top the spectrum just moves up with the level.
    auto audio = unit;
    audio.applyGain (1.0e15f);
    const auto f = vantor::analyseMix (audio, 48000.0, {});
    ASSERT_TRUE (f.valid);
    ASSERT_TRUE (everyFieldFinite (f));

    // A gain of 1e15 is 20 * 15 = 300 dB. Levels rise by that amount, while tilts and correlation
    // are ratios in which the gain cancels.
    for (size_t b = 0; b < 15; ++b)
        EXPECT_NEAR (f.bandLevelDb[b] - reference.bandLevelDb[b], 300.0f, 0.02f) << "band " << b;

    EXPECT_NEAR (f.rmsDb - reference.rmsDb, 300.0f, 0.02f);
    EXPECT_NEAR (f.lowTiltDb, reference.lowTiltDb, 0.02f);
    EXPECT_NEAR (f.highTiltDb, reference.highTiltDb, 0.02f);
    EXPECT_NEAR (f.correlation, reference.correlation, 1.0e-4f);
}

//==============================================================================
/** Frame starts of the analysis: every hop while a frame fits, then the frame that ends at the last sample. */
int numFrames (int numSamples)
{
    const auto size = frameSizeFor (numSamples);

    if (numSamples == size)
        return 1;

    // The hop is a quarter of the frame. For 50000 samples, 33616 / 4096 gives 8 whole hops and so
    // 9 regular frames; the remainder is not zero, so a tenth frame ends at the last sample.
    const auto regular = (numSamples - size) / (size / 4) + 1;
    return (numSamples - size) % (size / 4) == 0 ? regular : regular + 1;
}

TEST (MixAnalysisCancellation, ChecksOnEntryEvery4096SamplesOfBothScansInsideTheMeasurementsAndBeforeEveryFrame)
{
    constexpr int numSamples = 50000;
    const auto audio = testsignals::noise (2, numSamples, 4u, 0.5);
    // Probes created without an argument only count. They measure how many checks the two
    // measurements make on their own, so this test need not know their inner steps.
    const testsupport::CancellationProbe truePeakProbe, loudnessProbe;
    vantor::measureTruePeak (audio, 2, numSamples, truePeakProbe.test());
    vantor::measureLoudness (audio, 2, numSamples, 48000.0, loudnessProbe.test());

    // Rounded up, as a started block has its check too: 50000 samples make 13 blocks.
    const auto perScan = (numSamples + 4095) / 4096;
    // One check on entry, 13 for each of two scans, those of the two measurements, and one for
    // each of the 10 frames.
    const auto expected = 1 + 2 * perScan + truePeakProbe.getCalls() + loudnessProbe.getCalls() + numFrames (numSamples);

    for (const auto helpers : { 0, vantor::kMixAnalysisHelperThreads })
    {
        const testsupport::CancellationProbe probe;
        const auto f = vantor::analyseMix (audio, 48000.0, probe.test(), helpers);
        EXPECT_TRUE (f.valid);
        EXPECT_EQ (probe.getCalls(), expected) << helpers << " helpers";
        // Being watched for cancellation must not change the result by a single bit.
        EXPECT_TRUE (sameRecord (f, vantor::analyseMix (audio, 48000.0, {}, helpers)));
    }

    // Run alone, the crossover pass comes last: cancelling at any of its
    // checks, the first and the very last included, throws there.
    for (const auto cancelAt : { 1, 2, expected - perScan + 1, expected - 1, expected })
    {
        // This probe reports a cancel at the given call. A new one is needed for every run, since
        // it carries the count.
        const testsupport::CancellationProbe probe (cancelAt);
        EXPECT_THROW (vantor::analyseMix (audio, 48000.0, probe.test(), 0), vantor::AnalysisCancelled) << cancelAt;
        EXPECT_EQ (probe.getCalls(), cancelAt) << "no check after the one that cancelled";
    }
}

TEST (MixAnalysisCancellation, HelperThreadsStopAndRethrowWhereverTheCancelComes)
{
    const auto audio = testsignals::noise (2, 100000, 6u, 0.5);
    const testsupport::CancellationProbe counter;
    vantor::analyseMix (audio, 48000.0, counter.test(), 0);
    // The total is taken without helpers; the test above shows that helpers do not change it.
    const auto total = counter.getCalls();

    for (const auto fraction : { 0.0, 0.2, 0.5, 0.8, 1.0 })
    {
        // A fraction of 0 would give call number 0, which never comes, so it is raised to the
        // first check.
        const auto cancelAt = std::max (1, (int) std::lround (fraction * total));
        const testsupport::CancellationProbe probe (cancelAt);
        // The cancel may strike on a helper thread, yet the exception has to arrive at the caller
        // of analyseMix.
        EXPECT_THROW (vantor::analyseMix (audio, 48000.0, probe.test(), 4), vantor::AnalysisCancelled) << cancelAt;
        // Only an upper bound: other threads may already be on their way to a further check when
        // one of them sees the cancel, so the exact count is not fixed.
        EXPECT_LE (probe.getCalls(), total);
    }
}

TEST (MixAnalysis, HelperThreadsGiveTheSameBitsAsOneThread)
{
    // A mix whose frames differ: noise under a tone, with a swell and a gap
    // so that some frames are weighted and some dropped by the gate.
    constexpr double fs = 48000.0;
    constexpr int numSamples = 12 * 48000;
    auto audio = testsignals::noise (2, numSamples, 21u, 0.2);
    const auto tone = testsignals::sine (2, numSamples, 440.0, fs, 0.3);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            // The gain climbs from 0.2 at the start towards 1.0 and is 0 between seconds 5 and 6.
            // The factor 0.8 comes first, so the division is done in double and does not truncate
            // to zero.
            const auto envelope = i > 5 * 48000 && i < 6 * 48000 ? 0.0f : (float) (0.2 + 0.8 * i / numSamples);
            audio.setSample (ch, i, envelope * (audio.getSample (ch, i) + tone.getSample (ch, i)));
        }

    // The run without helpers is the reference. Floating-point sums depend on their order, so
    // equal bits mean that the frames are combined in the same order however the work is shared
    // out.
    const auto single = vantor::analyseMix (audio, fs, {}, 0);
    ASSERT_TRUE (single.valid);

    for (const auto helpers : { 1, 3, 8 })
        EXPECT_TRUE (sameRecord (vantor::analyseMix (audio, fs, {}, helpers), single)) << helpers << " helpers";

    // The same must hold for the default number of helpers, used when the argument is left out.
    EXPECT_TRUE (sameRecord (vantor::analyseMix (audio, fs, {}), single));

    // One channel is tested separately, since mono input need not take the same path through the
    // analysis as stereo.
    juce::AudioBuffer<float> mono (1, numSamples);
    mono.copyFrom (0, 0, audio, 0, 0, numSamples);
    const auto monoSingle = vantor::analyseMix (mono, fs, {}, 0);
    ASSERT_TRUE (monoSingle.valid);
    EXPECT_TRUE (sameRecord (vantor::analyseMix (mono, fs, {}, vantor::kMixAnalysisHelperThreads), monoSingle));
}

} // namespace
