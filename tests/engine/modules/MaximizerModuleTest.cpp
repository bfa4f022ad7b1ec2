#include "engine/modules/MaximizerModule.h"
#include "ModuleTestKit.h"
#include "TestSignals.h"
#include "support/BlockProcessing.h"
#include "support/ProcessorParameters.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <random>

namespace
{
using Maximizer = vantor::MaximizerModule;

// Per sample the limiter runs at four times the host rate.
constexpr int oversampling = 4;

/** What the product promises: a 5 ms look-ahead in host samples, halves to even (220.5 -> 220 at 44.1 kHz). */
int hostLookAhead (double sampleRate)
{
    // At 48 kHz this is exactly 240. At 44.1 kHz it is 220.5, whose floor is even, so the tie
    // stays at 220; a tie above an odd floor, such as 221.5, goes up to 222. Rounding ties upward
    // would put the expected latency one sample off at 44.1 kHz.
    const auto exact = sampleRate * 5.0 / 1000.0;
    const auto below = std::floor (exact);
    const auto fraction = exact - below;
    const auto roundUp = fraction > 0.5 || (fraction == 0.5 && std::fmod (below, 2.0) != 0.0);
    return (int) below + (roundUp ? 1 : 0);
}

/** The delay of JUCE's own 4x half-band FIR oversampler, in host samples: the library's figure. */
double oversamplerDelay()
{
    // Two stages of doubling give the factor of four. The last argument switches off JUCE's
    // padding to a whole-sample latency, so the figure may be fractional and a caller that needs a
    // whole number has to round it up.
    juce::dsp::Oversampling<float> reference (2, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false);
    return (double) reference.getLatencyInSamples();
}

/** The host-rate true-peak stage's delay, as promised: the 512 samples its long interpolation
    kernel reaches ahead, the 48 of the two low-pass filters that take its band-edge content down
    and back up, and 1 ms of look-ahead (rounded to whole samples). */
int truePeakStageLatency (double sampleRate) { return 512 + 48 + (int) std::lround (sampleRate / 1000.0); }

double toDb (double gain) { return 20.0 * std::log10 (gain); }
float fromDb (double db) { return (float) std::pow (10.0, db / 20.0); }

using testsupport::setParameter;

void prepare (Maximizer& maximizer, int channels, double sampleRate, int blockSize)
{
    // The channel layout and rate go in first, so that prepareToPlay finds them already set.
    maximizer.setPlayConfigDetails (channels, channels, sampleRate, blockSize);
    maximizer.prepareToPlay (sampleRate, blockSize);
}

// The module keeps its state between calls, so a second call on the same object goes on from where
// the first one ended.
juce::AudioBuffer<float> process (Maximizer& maximizer, const juce::AudioBuffer<float>& input, std::initializer_list<int> blockSizes)
{
    juce::MidiBuffer midi;
    return testsupport::processInBlocks (input, blockSizes, [&] (juce::AudioBuffer<float>& block) { maximizer.processBlock (block, midi); });
}

/** Largest step from one sample to the next over [start, end) of every channel. */
float largestStep (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    auto largest = 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = start + 1; i < end; ++i)
            largest = std::fmax (largest, std::abs (buffer.getSample (ch, i) - buffer.getSample (ch, i - 1)));

    return largest;
}

/** A logarithmic sine sweep from 20 Hz to 20 kHz, cosine in the second channel. */
juce::AudioBuffer<float> sweep (int numSamples, double sampleRate, double amplitude)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    // The phase is summed sample by sample because the frequency keeps changing. Multiplying the
    // current frequency by the elapsed time instead would make the sweep run too fast.
    auto phase = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        // The exponent runs from 0 to just under 1, so the sweep passes about 632 Hz at its
        // midpoint.
        const auto frequency = 20.0 * std::pow (1000.0, (double) i / numSamples);
        phase += juce::MathConstants<double>::twoPi * frequency / sampleRate;
        buffer.setSample (0, i, (float) (amplitude * std::sin (phase)));
        // The cosine puts this channel a quarter period away from the other, so the two peak at
        // different moments and the shared gain has to react to either one.
        buffer.setSample (1, i, (float) (amplitude * std::cos (phase)));
    }

    return buffer;
}

} // namespace

//==============================================================================
TEST (MaximizerParameters, LayoutIsWhatHostsAndSavedStatesSee)
{
    Maximizer maximizer;
    EXPECT_EQ (maximizer.getName(), "Maximizer");
    // The type names the root of the parameter state, so renaming it changes what a stored session
    // contains.
    EXPECT_EQ (maximizer.parameters.state.getType().toString(), "Parameters");

    moduletest::ParameterSpec mode { "Mode", "Mode" };
    mode.kind = moduletest::ParameterSpec::Kind::choice;
    mode.choices = { "Transparent", "Loud", "Safe" };

    // The values are spelled out here rather than read from the module, so an accidental change to
    // an ID, a range or a default fails the test.
    moduletest::expectLayout (maximizer,
                              { { "Threshold", "Threshold", -60.0f, 0.0f, 0.1f, 1.0f, -0.1f },
                                { "Ceiling", "Ceiling", -60.0f, 0.0f, 0.1f, 1.0f, -0.1f },
                                { "Release", "Release", 1.0f, 500.0f, 0.1f, 0.5f, 10.0f },
                                mode });
}

//==============================================================================
namespace
{
struct SoftClipCase
{
    // Becomes part of the test name, so it has to be unique within the suite and made of letters,
    // digits and underscores.
    const char* name;
    float x, knee, ceiling;
    double expected;
};

class SoftClipTest : public ::testing::TestWithParam<SoftClipCase>
{
};
} // namespace

TEST_P (SoftClipTest, FollowsTheTanhShoulder)
{
    const auto& c = GetParam();
    // The tolerance still tells a floored ceiling from zero: tinyCeilingIsFloored expects 1e-5,
    // ten times the tolerance.
    EXPECT_NEAR (Maximizer::softClip (c.x, c.knee, c.ceiling), c.expected, 1.0e-6);
}

// justOverKnee: (0.85 - 0.8) / 0.2 = 0.25, tanh gives 0.2449, and 0.8 + 0.2 * 0.2449 = 0.8490. A
// negative knee counts as 0, so 0.5 becomes tanh (0.5) = 0.4621. For infinity tanh is 1, which
// leaves the ceiling itself.
INSTANTIATE_TEST_SUITE_P (Maximizer,
                          SoftClipTest,
                          ::testing::Values (SoftClipCase { "belowKneeUnchanged", 0.5f, 0.8f, 1.0f, 0.5 },
                                             SoftClipCase { "atKneeUnchanged", -0.8f, 0.8f, 1.0f, -0.8 },
                                             // k + (c - k) tanh ((|x| - k) / (c - k)), sign of x
                                             SoftClipCase { "overShoulderNegative", -2.0f, 0.8f, 1.0f, -(0.8 + 0.2 * std::tanh (6.0)) },
                                             SoftClipCase { "justOverKnee", 0.85f, 0.8f, 1.0f, 0.8 + 0.2 * std::tanh (0.25) },
                                             SoftClipCase { "negativeKneeBendsFromZero", 0.5f, -1.0f, 1.0f, std::tanh (0.5) },
                                             SoftClipCase { "infinityLandsOnTheCeiling", std::numeric_limits<float>::infinity(), 0.8f, 1.0f, 1.0 },
                                             // A ceiling under 1e-5 counts as 1e-5.
                                             SoftClipCase { "tinyCeilingIsFloored", 1.0f, 0.0f, 0.0f, 1.0e-5 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (MaximizerSoftClip, IsOddMonotonicAndNeverAboveTheCeiling)
{
    // The last knee lies above the ceiling of 1.0, where the shoulder has no width left; the
    // output must still stop at the ceiling.
    for (const auto knee : { 0.0f, 0.5f, 0.95f, 1.2f })
    {
        auto previous = -std::numeric_limits<float>::infinity();

        // Covers -10 to 10 in steps of 0.0025, which crosses the straight part, the bend and the
        // flat end on both sides.
        for (int i = -4000; i <= 4000; ++i)
        {
            const auto x = (float) i * 0.0025f;
            const auto y = Maximizer::softClip (x, knee, 1.0f);

            ASSERT_LE (std::abs (y), 1.0f) << x;
            // Equal neighbours are allowed, because far out tanh rounds to 1 in single precision
            // and the curve goes flat.
            ASSERT_GE (y, previous) << x;
            // Compared exactly, so both signs have to go through the same arithmetic. At x = 0 the
            // two sides may differ in the sign of zero, which still compares equal.
            ASSERT_EQ (Maximizer::softClip (-x, knee, 1.0f), -y) << x;
            previous = y;
        }
    }
}

//==============================================================================
namespace
{
struct ShoulderCase
{
    const char* name;
    // The release is the parameter's value, before the mode's factor is applied.
    float thresholdDb, releaseMs;
    int mode;
    // Expected ceilingGain in dB. The expected kneeGain follows from it through the mode's knee
    // fraction.
    double headroomDb;
};

class ShoulderTest : public ::testing::TestWithParam<ShoulderCase>
{
};

// The modes' factors on "Release" and knee fractions, as the product defines them.
constexpr float releaseScales[] = { 1.0f, 0.84f, 1.22f };
// Indexed by mode like releaseScales: 0 Transparent, 1 Loud, 2 Safe. The order has to match the
// choices of the "Mode" parameter.
constexpr float kneeFractions[] = { 0.38f, 0.24f, 0.58f };
} // namespace

// Two cases show that the mode offset is added after the clamp: loudDrivenFast ends at 0.40 dB,
// below the lower bound of 0.5, and safeSlowUndriven at 2.38 dB, above the upper bound of 2.2.
TEST_P (ShoulderTest, HeadroomFollowsDriveReleaseAndMode)
{
    const auto& c = GetParam();
    // The threshold turns into input drive: -6 dB gives a factor of about 1.995.
    const auto drive = fromDb (-c.thresholdDb);
    // The release is scaled by the mode before it goes in: 500 ms in Safe becomes 610 ms, which
    // the headroom formula then counts as 220.
    const auto gains = Maximizer::computeShoulderGains (drive, c.releaseMs * releaseScales[c.mode], Maximizer::getModeTuning (c.mode));

    // sixDbDriveRelease100: (100 - 40) * 0.3 / 180 = 0.1, then 0.1 - 0.12 + 1.8 - 6 * 1.1 / 12 =
    // 1.23 dB. The knee sits at 0.38 * 1.23 = 0.467 dB.
    EXPECT_NEAR (toDb (gains.ceilingGain), c.headroomDb, 5.0e-4);
    EXPECT_NEAR (toDb (gains.kneeGain), c.headroomDb * kneeFractions[c.mode], 5.0e-4);
}

// Headroom k = clamp (clamp (Teff, 40, 220) - 40) * 0.3 / 180 - 0.12 + 1.8 - drive * 1.1 / 12, 0.5, 2.2) + mode offset.
INSTANTIATE_TEST_SUITE_P (Maximizer,
                          ShoulderTest,
                          ::testing::Values (ShoulderCase { "defaults", -0.1f, 10.0f, 0, 1.6708 },
                                             ShoulderCase { "sixDbDriveRelease100", -6.0f, 100.0f, 0, 1.23 },
                                             ShoulderCase { "twelveDbDriveRelease100", -12.0f, 100.0f, 0, 0.68 },
                                             ShoulderCase { "driveBeyondTwelveDbCounts12", -40.0f, 100.0f, 0, 0.68 },
                                             ShoulderCase { "loudAtDefaults", -0.1f, 10.0f, 1, 1.6708 - 0.18 },
                                             ShoulderCase { "loudDrivenFast", -12.0f, 10.0f, 1, 0.58 - 0.18 },
                                             ShoulderCase { "safeSlowUndriven", 0.0f, 500.0f, 2, 1.98 + 0.40 },
                                             ShoulderCase { "safeSlowDriven", -60.0f, 500.0f, 2, 0.88 + 0.40 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
struct ReleaseCase
{
    const char* name;
    // The gain is a linear factor, 1 for no reduction and 0 for full reduction. The release is
    // passed on as it stands, with no mode factor applied by the test.
    float gain, effectiveReleaseMs;
    int mode;
    double expectedMs;
};

class ReleaseTimeTest : public ::testing::TestWithParam<ReleaseCase>
{
};
} // namespace

TEST_P (ReleaseTimeTest, DeeperReductionReleasesFaster)
{
    const auto& c = GetParam();
    // halfGain: depth 0.5, so 100 * (1 + 0.5 * (0.45 - 1)) = 72.5 ms. neverBelowOneMs would come
    // to 0.3 ms and is held at 1. Mode 7 has no tuning of its own and gets that of mode 0.
    EXPECT_NEAR (Maximizer::releaseTimeMs (c.gain, c.effectiveReleaseMs, Maximizer::getModeTuning (c.mode)), c.expectedMs, 1.0e-4);
}

// T = Teff (1 + depth (releaseDepth - 1)), depth = 1 - gain; releaseDepth 0.45, 0.30, 0.68; at least 1 ms.
INSTANTIATE_TEST_SUITE_P (Maximizer,
                          ReleaseTimeTest,
                          ::testing::Values (ReleaseCase { "noReduction", 1.0f, 100.0f, 0, 100.0 },
                                             ReleaseCase { "halfGain", 0.5f, 100.0f, 0, 72.5 },
                                             ReleaseCase { "fullReductionTransparent", 0.0f, 100.0f, 0, 45.0 },
                                             ReleaseCase { "fullReductionLoud", 0.0f, 100.0f, 1, 30.0 },
                                             ReleaseCase { "halfGainSafe", 0.5f, 100.0f, 2, 84.0 },
                                             ReleaseCase { "neverBelowOneMs", 0.0f, 1.0f, 1, 1.0 },
                                             ReleaseCase { "unknownModeIsTransparent", 0.5f, 100.0f, 7, 72.5 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
struct ReleaseCurveCase
{
    const char* name;
    float effectiveReleaseMs;
    int mode;
    double rate;
};

class ReleaseCurveTest : public ::testing::TestWithParam<ReleaseCurveCase>
{
};
} // namespace

TEST_P (ReleaseCurveTest, GivesTheExponentialOfTheReleaseTimeWithinSinglePrecisionRounding)
{
    // exp (-1 / (T (gain) * rate)) with T from the release-time rule, in double precision: the
    // table may be off by no more than the rounding of the coefficient to single precision (half
    // a unit in the last place, 2^-25 below 1) and an eighth of a unit for its interpolation (the
    // bound h^2 / 8 times the curvature, largest for the fastest releases of "Loud"), corner of
    // the 1 ms floor included.
    const auto& c = GetParam();
    const auto& tuning = Maximizer::getModeTuning (c.mode);
    Maximizer::ReleaseCurve curve;
    curve.prepare (c.effectiveReleaseMs, tuning, c.rate);
    ASSERT_TRUE (curve.isPreparedFor (c.effectiveReleaseMs, tuning, c.rate));

    std::mt19937 rng (11u);
    std::uniform_real_distribution<float> gains (0.0f, 1.0f);
    auto worst = 0.0;

    for (int i = 0; i <= 200000; ++i)
    {
        const auto gain = i < 1025 ? (float) i / 1024.0f : gains (rng);
        const auto timeMs = std::fmax (1.0, c.effectiveReleaseMs * (1.0 + (1.0 - gain) * (tuning.releaseDepth - 1.0)));
        const auto exact = std::exp (-1.0 / (timeMs * 0.001 * c.rate));
        worst = std::fmax (worst, std::abs ((double) curve.coefficient (gain) - exact));
    }

    EXPECT_LE (worst, 0.625 * std::ldexp (1.0, -24));
}

INSTANTIATE_TEST_SUITE_P (Maximizer,
                          ReleaseCurveTest,
                          ::testing::Values (ReleaseCurveCase { "shortestLoud192k", 1.0f, 1, 192000.0 },
                                             ReleaseCurveCase { "kneeOfTheOneMsFloorTransparent192k", 1.8f, 0, 192000.0 },
                                             ReleaseCurveCase { "defaultTransparent192k", 10.0f, 0, 192000.0 },
                                             ReleaseCurveCase { "fastLoud176k4", 3.2f, 1, 176400.0 },
                                             ReleaseCurveCase { "slowSafe384k", 610.0f, 2, 384000.0 },
                                             ReleaseCurveCase { "mediumSafe192k", 100.0f, 2, 192000.0 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (MaximizerPeakWindow, MatchesANaiveMinimumOverTheWindow)
{
    // The fixed seed repeats the same sequence on each run, so a failing push can be found again
    // by its index.
    std::mt19937 rng (7u);
    std::uniform_real_distribution<float> gains (0.0f, 1.0f);
    // About three in ten gains are exactly 1, so runs of equal values occur and the expiry of
    // duplicates is tested too.
    std::bernoulli_distribution unity (0.3);

    // Size 1 is the edge case without history: each push has to hand back its own gain.
    for (const auto size : { 1, 2, 5, 883 })
    {
        Maximizer::PeakWindow window;
        window.resize (size);
        std::vector<float> history;

        for (int i = 0; i < 20000; ++i)
        {
            const auto gain = unity (rng) ? 1.0f : gains (rng);
            history.push_back (gain);
            // Until the window is full the minimum covers just the gains pushed so far. With size
            // 5 and 8 pushes, first is 3, so entries 3 to 7 count, the newest included.
            const auto first = history.size() > (size_t) size ? history.size() - (size_t) size : 0;
            const auto expected = *std::min_element (history.begin() + (std::ptrdiff_t) first, history.end());

            ASSERT_EQ (window.push (gain), expected) << "size " << size << " push " << i;
        }

        window.reset();
        // A smaller gain left over from before the reset would win over 0.75.
        EXPECT_EQ (window.push (0.75f), 0.75f);
    }
}

//==============================================================================
namespace
{
// The limiter at the oversampled rate, fed directly: timings are exact there.
struct MaximizerCore : ::testing::Test
{
    static constexpr double sampleRate = 44100.0;
    static constexpr double oversampledRate = sampleRate * oversampling;

    void SetUp() override
    {
        // A threshold of 0 dB means no drive, so the samples reach the limiter at the level they
        // are written with.
        setParameter (maximizer, "Threshold", 0.0f);
        setParameter (maximizer, "Ceiling", 0.0f);
        setParameter (maximizer, "Release", 100.0f);
        // Comes after the parameters, so that the run starts with them in force and the exact
        // comparisons meet no ramp.
        prepare (maximizer, 2, sampleRate, 512);
    }

    // The working ceiling: 0.4 dB under "Ceiling" (0 dB here).
    const float ceiling = fromDb (-0.4);
    Maximizer maximizer;
};
} // namespace

TEST_F (MaximizerCore, ALoudSampleHoldsTheGainForExactlyTheLookAheadWindowThenReleases)
{
    constexpr int loudAt = 2000;
    constexpr int length = 40000;
    juce::AudioBuffer<float> block (2, length);

    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.5f, length);

    // 1.0 is under the pre-clipper's knee (1.78 dB headroom, knee at 0.38 of it) and needs a gain of ceiling / 1.0.
    block.setSample (0, loudAt, 1.0f);
    maximizer.processOversampled (juce::dsp::AudioBlock<float> (block));

    // The line's delay: 5 ms of look-ahead plus less than one host sample that makes the whole path a whole host-sample delay.
    int delay = 0;

    while (delay < length && block.getSample (0, delay) == 0.0f)
        ++delay;

    const auto lookAhead = oversampling * hostLookAhead (sampleRate);
    ASSERT_GE (delay, lookAhead);
    ASSERT_LT (delay, lookAhead + oversampling);
    EXPECT_DOUBLE_EQ ((delay + oversampling * oversamplerDelay()) / oversampling + truePeakStageLatency (sampleRate), (double) maximizer.getLatencySamples());

    for (int ch = 0; ch < 2; ++ch)
    {
        // Untouched until the loud sample enters the window...
        for (int t = delay; t < loudAt; ++t)
            ASSERT_EQ (block.getSample (ch, t), 0.5f) << ch << " " << t;

        // ...then at once the full reduction, on both channels, for as long as the sample is in the
        // window, up to and including its own way out (a one-sample early release shows as 1e-6 here).
        const auto end = loudAt + delay + (ch == 1 ? 1 : 0);

        for (int t = loudAt; t < end; ++t)
            ASSERT_NEAR (block.getSample (ch, t), 0.5f * ceiling, 2.0e-7f) << ch << " " << t;
    }

    // The loud sample itself is brought to the working ceiling, then bent by the output clipper,
    // whose knee is at 0.995 of it: c (0.995 + 0.005 tanh (1)).
    EXPECT_NEAR (block.getSample (0, loudAt + delay), ceiling * (0.995 + 0.005 * std::tanh (1.0)), 2.0e-7);

    // Then the gain recovers, never falling, with a time constant of "Release" (100 ms): at this depth
    // (0.4 dB) the deeper-is-faster rule shortens it by under 3 %.
    const auto releaseStart = loudAt + delay + 1;
    const auto deficit = 1.0 - (double) ceiling;
    auto crossing = -1;

    for (int t = releaseStart; t < length; ++t)
    {
        ASSERT_GE (block.getSample (1, t), block.getSample (1, t - 1)) << t;

        if (crossing < 0 && 1.0 - block.getSample (1, t) / 0.5 <= deficit / std::exp (1.0))
            crossing = t;
    }

    ASSERT_GT (crossing, 0);
    const auto timeConstantMs = (crossing - releaseStart) * 1000.0 / oversampledRate;
    EXPECT_GT (timeConstantMs, 97.0);
    EXPECT_LT (timeConstantMs, 100.5);
}

namespace
{
struct ModeCase
{
    const char* name;
    int mode;
    float thresholdDb;
};

class MaximizerCoreCeilingTest : public ::testing::TestWithParam<ModeCase>
{
};
} // namespace

TEST_P (MaximizerCoreCeilingTest, FullScaleSineStaysUnderTheWorkingCeiling)
{
    const auto& c = GetParam();
    // The sine is made at 192 kHz and skips the oversampling filters, so 4 * 48000 samples last
    // one second and no filter overshoot blurs the ceiling check.
    constexpr double rate = 48000.0 * oversampling;
    Maximizer maximizer;
    setParameter (maximizer, "Ceiling", -1.0f);
    setParameter (maximizer, "Threshold", c.thresholdDb);
    setParameter (maximizer, "Mode", (float) c.mode);
    prepare (maximizer, 2, 48000.0, 512);

    auto block = testsignals::sine (2, 4 * 48000, 997.0, rate, 1.0, 0.3);
    maximizer.processOversampled (juce::dsp::AudioBlock<float> (block));

    // 0.4 dB under "Ceiling" at the oversampled rate, before downsampling.
    const auto limit = fromDb (-1.4) * (1.0f + 1.0e-6f);
    EXPECT_LE (block.getMagnitude (0, 0, block.getNumSamples()), limit);
    EXPECT_LE (block.getMagnitude (1, 0, block.getNumSamples()), limit);
    // The lower bound catches a limiter that keeps under the ceiling just by being far too quiet.
    EXPECT_GT (block.getMagnitude (0, 0, block.getNumSamples()), 0.9f * limit);
}

INSTANTIATE_TEST_SUITE_P (Maximizer,
                          MaximizerCoreCeilingTest,
                          ::testing::Values (ModeCase { "transparent", 0, -0.1f },
                                             ModeCase { "loud", 1, -0.1f },
                                             ModeCase { "safe", 2, -0.1f },
                                             ModeCase { "transparentDriven", 0, -18.0f },
                                             ModeCase { "loudDriven", 1, -18.0f },
                                             ModeCase { "safeDriven", 2, -18.0f }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
struct RateCase
{
    const char* name;
    double sampleRate;
    int channels;
};

class MaximizerLatencyTest : public ::testing::TestWithParam<RateCase>
{
};
} // namespace

TEST_P (MaximizerLatencyTest, ReportedLatencyIsTheTrueDelayAndBypassKeepsIt)
{
    const auto& c = GetParam();
    Maximizer maximizer;
    prepare (maximizer, c.channels, c.sampleRate, 512);

    // The look-ahead plus the oversampling filters' delay, made up to a whole host sample, and the
    // true-peak stage's delay.
    const auto latency = maximizer.getLatencySamples();
    EXPECT_EQ (latency, hostLookAhead (c.sampleRate) + (int) std::ceil (oversamplerDelay()) + truePeakStageLatency (c.sampleRate));

    // An impulse comes out centred on the latency, with a symmetric (linear-phase) response around it.
    {
        juce::AudioBuffer<float> impulse (c.channels, latency + 3000);
        impulse.clear();
        constexpr int at = 1000;

        for (int ch = 0; ch < c.channels; ++ch)
            impulse.setSample (ch, at, 0.5f);

        const auto response = process (maximizer, impulse, { 512 });

        for (int ch = 0; ch < c.channels; ++ch)
        {
            EXPECT_EQ (testsupport::peakIndex (response, ch) - at, latency) << "channel " << ch;
            EXPECT_LT (testsupport::asymmetryAround (response, ch, at + latency, 200), 1.0e-5) << "channel " << ch;
        }
    }

    // Every frequency is delayed by exactly that much: a fractional or frequency-dependent delay shows here.
    for (const auto fraction : { 0.002, 0.02, 0.2, 0.4 })
    {
        const auto frequency = fraction * c.sampleRate;
        const auto input = testsignals::sine (c.channels, latency + 16384, frequency, c.sampleRate, 0.25);
        const auto output = process (maximizer, input, { 512 });
        const auto measured = testsupport::phaseDelaySamples (input, output, 0, frequency, c.sampleRate, latency + 2048, 14336, latency);
        EXPECT_NEAR (measured, latency, 0.01) << frequency << " Hz";
    }

    // With "Bypass" on, the input comes out delayed by the same latency, bit for bit.
    setParameter (maximizer, "Bypass", 1.0f);
    const auto input = testsignals::noise (c.channels, latency + 6000, 4u, 0.9);
    const auto output = process (maximizer, input, { 7, 1, 512, 333, 64 });

    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = latency; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i - latency)) << "channel " << ch << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Maximizer,
                          MaximizerLatencyTest,
                          ::testing::Values (RateCase { "stereo44k1", 44100.0, 2 },
                                             RateCase { "stereo48k", 48000.0, 2 },
                                             RateCase { "stereo88k2", 88200.0, 2 },
                                             RateCase { "stereo96k", 96000.0, 2 },
                                             RateCase { "stereo192k", 192000.0, 2 },
                                             RateCase { "mono44k1", 44100.0, 1 },
                                             RateCase { "mono96k", 96000.0, 1 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
struct SwitchBackCase
{
    const char* name;
    double sampleRate;
    int channels;
    float thresholdDb, releaseMs;
    double bypassFromSeconds, switchBackSeconds; // rounded to block starts by the run
};

class MaximizerSwitchBackTest : public ::testing::TestWithParam<SwitchBackCase>
{
};
} // namespace

TEST_P (MaximizerSwitchBackTest, PlaysNoStaleAudioNoJumpAndHoldsTheCeilingAfterOneLatency)
{
    const auto& c = GetParam();
    Maximizer switched, neverBypassed;

    for (auto* m : { &switched, &neverBypassed })
    {
        setParameter (*m, "Threshold", c.thresholdDb);
        setParameter (*m, "Release", c.releaseMs);
        prepare (*m, c.channels, c.sampleRate, 512);
    }

    const auto latency = switched.getLatencySamples();
    const auto input = testsignals::programme (c.channels, (int) (3.0 * c.sampleRate), c.sampleRate, 17u, 1.0);
    const std::initializer_list<int> blockSizes { 7, 512, 1, 300, 64, 511 };
    juce::MidiBuffer midi;

    testsupport::SwitchedSpan bypass { (int) (c.bypassFromSeconds * c.sampleRate), (int) (c.switchBackSeconds * c.sampleRate) };
    const auto output = testsupport::processInBlocks (input, blockSizes, [&, position = 0] (juce::AudioBuffer<float>& block) mutable {
        setParameter (switched, "Bypass", bypass.contains (position) ? 1.0f : 0.0f);
        switched.processBlock (block, midi);
        position += block.getNumSamples();
    });
    const auto limited = process (neverBypassed, input, blockSizes);
    ASSERT_GT (bypass.off, bypass.on);

    // Until the bypass, what the limiter plays; while bypassed, the input delayed by the latency.
    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = 0; i < bypass.off; ++i)
        {
            const auto expected = i < bypass.on ? limited.getSample (ch, i) : input.getSample (ch, i - latency);
            ASSERT_EQ (output.getSample (ch, i), expected) << "channel " << ch << " sample " << i;
        }

    // Back from bypass, every sample lies between the delayed input and the limited output (the
    // limiter restarted from the current input may hold a little less reduction for a moment than
    // one that ran all along, so the limited output's envelope is widened by 1 dB); audio from
    // before the bypass would lie far outside.
    const auto end = juce::jmin (input.getNumSamples(), bypass.off + 6 * latency);
    const auto widened = fromDb (1.0);
    auto worst = 0.0f;
    int worstAt = -1;

    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = bypass.off; i < end; ++i)
        {
            const auto delayed = input.getSample (ch, i - latency);
            const auto y = limited.getSample (ch, i);
            const auto low = juce::jmin (delayed, y, y * widened), high = juce::jmax (delayed, y, y * widened);
            const auto outside = juce::jmax (0.0f, output.getSample (ch, i) - high, low - output.getSample (ch, i));

            if (outside > worst)
            {
                worst = outside;
                worstAt = i;
            }
        }

    EXPECT_LE (worst, 1.0e-6f) << "at sample " << worstAt << ", switched back at " << bypass.off;

    // No step larger than the programme's own: the steepest of the delayed input and the limited output around the switch.
    const auto delayedInput = [&] {
        juce::AudioBuffer<float> d (c.channels, input.getNumSamples());
        d.clear();

        for (int ch = 0; ch < c.channels; ++ch)
            d.copyFrom (ch, latency, input, ch, 0, input.getNumSamples() - latency);

        return d;
    }();
    // The restarted limiter may play up to 1 dB louder than the one that ran all along (above), and
    // so may its steps; the crossfade's weight itself moves by 1 / (latency + 1) a sample, which can
    // add that share of the difference between the two to a step.
    const auto around = [&] (const juce::AudioBuffer<float>& b) { return largestStep (b, bypass.off - latency, end); };
    auto apart = 0.0f;

    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = bypass.off; i < bypass.off + latency; ++i)
            apart = juce::jmax (apart, std::abs (limited.getSample (ch, i) - delayedInput.getSample (ch, i)));

    const auto crossfadeSlope = apart / (float) (latency + 1);
    EXPECT_LE (around (output), juce::jmax (around (delayedInput), around (limited) * widened) + crossfadeSlope)
        << "delayed input " << around (delayedInput) << ", limited " << around (limited) << ", crossfade " << crossfadeSlope;

    // After the first latency, never above the ceiling (-0.1 dB, within single-precision rounding).
    auto peak = 0.0f;

    for (int ch = 0; ch < c.channels; ++ch)
        peak = juce::jmax (peak, output.getMagnitude (ch, bypass.off + latency, input.getNumSamples() - bypass.off - latency));

    EXPECT_LE (peak, fromDb (-0.1) * (1.0f + 1.0e-6f));
}

// The programme is loud for 1.5 s, then 20 dB down; each case switches back in a passage, or as it changes.
INSTANTIATE_TEST_SUITE_P (Maximizer,
                          MaximizerSwitchBackTest,
                          ::testing::Values (SwitchBackCase { "inLoudPassage", 48000.0, 2, -9.0f, 10.0f, 0.3, 1.0 },
                                             SwitchBackCase { "inQuietPassage", 48000.0, 2, -9.0f, 10.0f, 0.3, 2.0 },
                                             SwitchBackCase { "asItGetsQuietSlowRelease", 48000.0, 2, -12.0f, 500.0f, 1.0, 1.52 },
                                             SwitchBackCase { "inLoudPassageShortRelease96kMono", 96000.0, 1, -6.0f, 1.0f, 0.5, 1.2 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (MaximizerSwitchBack, UndrivenTheLimiterRestartsExactlyWhereItWouldHaveBeen)
{
    // Below the ceiling the limiter passes the audio through its filters only: restarted from the
    // bypass delay, it must then play what it would have played had it never been bypassed,
    // bit for bit once the crossfade is over, and the crossfade itself must mix only those two.
    constexpr double sampleRate = 44100.0;
    Maximizer switched, neverBypassed;

    for (auto* m : { &switched, &neverBypassed })
        prepare (*m, 2, sampleRate, 512);

    const auto latency = switched.getLatencySamples();
    const auto input = testsignals::noise (2, 40000, 21u, 0.3);
    juce::MidiBuffer midi;
    testsupport::SwitchedSpan bypass { 9000, 30000 };
    const auto output = testsupport::processInBlocks (input, { 7, 512, 1, 300, 64, 511 }, [&, position = 0] (juce::AudioBuffer<float>& block) mutable {
        setParameter (switched, "Bypass", bypass.contains (position) ? 1.0f : 0.0f);
        switched.processBlock (block, midi);
        position += block.getNumSamples();
    });
    const auto expected = process (neverBypassed, input, { 7, 512, 1, 300, 64, 511 });
    ASSERT_GT (bypass.off, bypass.on);

    for (int ch = 0; ch < 2; ++ch)
    {
        // Within the crossfade, out = d + w (y - d): wherever the two differ clearly, the weight
        // that explains the sample rises from 0 to 1 and never falls back.
        auto lastWeight = 0.0;

        for (int i = bypass.off; i < bypass.off + latency; ++i)
        {
            const auto delayed = (double) input.getSample (ch, i - latency);
            const auto y = (double) expected.getSample (ch, i);

            if (std::abs (y - delayed) < 1.0e-3)
                continue;

            const auto weight = ((double) output.getSample (ch, i) - delayed) / (y - delayed);
            ASSERT_GE (weight, lastWeight - 1.0e-3) << "channel " << ch << " sample " << i;
            ASSERT_LE (weight, 1.0 + 1.0e-3) << "channel " << ch << " sample " << i;
            lastWeight = weight;
        }

        for (int i = bypass.off + latency; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << " sample " << i;
    }
}

TEST (MaximizerBlocks, OutputDoesNotDependOnBlockSizesEvenPastThePreparedSize)
{
    const auto input = sweep (30000, 44100.0, 1.0);
    juce::AudioBuffer<float> reference;

    // The first set keeps to the prepared size and becomes the reference. 513 goes one sample over
    // it and 2000 is almost four times as long, so a host that sends more than it announced must
    // still get the same samples.
    for (const auto sizes : { std::initializer_list<int> { 512 }, { 1, 7, 64, 513 }, { 2000, 3 } })
    {
        Maximizer maximizer;
        // 12 dB of drive keeps the gain moving, so state lost or advanced twice at a block edge
        // shows in the output.
        setParameter (maximizer, "Threshold", -12.0f);
        setParameter (maximizer, "Mode", 1.0f);
        prepare (maximizer, 2, 44100.0, 512);
        const auto output = process (maximizer, input, sizes);

        // An empty reference marks the first pass, which has nothing to compare with yet.
        if (reference.getNumSamples() == 0)
        {
            reference = output;
            continue;
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), reference.getSample (ch, i)) << "first size " << *sizes.begin() << " sample " << i;
    }
}

//==============================================================================
namespace
{
struct CeilingCase
{
    const char* name;
    // True runs the sweep, false runs noise.
    bool useSweep;
    int mode;
    float thresholdDb, ceilingDb;
};

class MaximizerCeilingTest : public ::testing::TestWithParam<CeilingCase>
{
};
} // namespace

TEST_P (MaximizerCeilingTest, NoOutputSampleRisesAboveTheCeiling)
{
    const auto& c = GetParam();
    constexpr double sampleRate = 44100.0;
    Maximizer maximizer;
    setParameter (maximizer, "Threshold", c.thresholdDb);
    setParameter (maximizer, "Ceiling", c.ceilingDb);
    setParameter (maximizer, "Mode", (float) c.mode);
    prepare (maximizer, 2, sampleRate, 512);

    // The sweep lasts two seconds at full scale. A threshold of -60 dB then raises the signal by a
    // factor of 1000, so the clippers and the limiter are pushed far beyond normal use.
    const auto input = c.useSweep ? sweep (2 * 44100, sampleRate, 1.0) : testsignals::noise (2, 2 * 44100, 12u, 1.0);
    const auto output = process (maximizer, input, { 512, 100, 37 });

    // The ceiling as the parameter holds it, within single-precision rounding.
    const auto ceiling = fromDb (c.ceilingDb) * (1.0f + 1.0e-6f);
    // Measured after downsampling, whose filter can overshoot; the 0.4 dB between the working
    // ceiling and "Ceiling" is the room for that. For -0.1 dB the limit is about 0.9886.
    const auto peak = juce::jmax (output.getMagnitude (0, 0, output.getNumSamples()), output.getMagnitude (1, 0, output.getNumSamples()));
    EXPECT_LE (peak, ceiling);
}

INSTANTIATE_TEST_SUITE_P (Maximizer,
                          MaximizerCeilingTest,
                          ::testing::Values (CeilingCase { "sweepTransparentMinus12", true, 0, -12.0f, -0.1f },
                                             CeilingCase { "sweepTransparentMinus60", true, 0, -60.0f, -1.0f },
                                             CeilingCase { "sweepLoudMinus12", true, 1, -12.0f, -1.0f },
                                             CeilingCase { "sweepLoudMinus60", true, 1, -60.0f, -0.1f },
                                             CeilingCase { "sweepSafeMinus12", true, 2, -12.0f, -0.1f },
                                             CeilingCase { "sweepSafeMinus60", true, 2, -60.0f, -6.0f },
                                             CeilingCase { "sweepDefaultsUndriven", true, 0, -0.1f, -0.1f },
                                             CeilingCase { "noiseTransparentMinus12", false, 0, -12.0f, -1.0f },
                                             CeilingCase { "noiseTransparentMinus60", false, 0, -60.0f, -0.1f },
                                             CeilingCase { "noiseLoudMinus12", false, 1, -12.0f, -0.1f },
                                             CeilingCase { "noiseLoudMinus60", false, 1, -60.0f, -6.0f },
                                             CeilingCase { "noiseSafeMinus12", false, 2, -12.0f, -1.0f },
                                             CeilingCase { "noiseSafeMinus60", false, 2, -60.0f, -1.0f },
                                             CeilingCase { "noiseDefaultsUndriven", false, 0, -0.1f, -0.1f }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
struct ChangeCase
{
    const char* name;
    const char* id;
    // In the parameter's own units; for "Mode" these are the choice indices.
    float from, to;
};

class MaximizerChangeTest : public ::testing::TestWithParam<ChangeCase>
{
};
} // namespace

TEST_P (MaximizerChangeTest, ChangingMidStreamMakesNoClick)
{
    const auto& c = GetParam();
    constexpr double sampleRate = 44100.0;
    // 86 * 256. The change is triggered by equality with a block's start position, so a value that
    // is no multiple of the block size would never trigger it.
    constexpr int changeAt = 22016; // a block start
    constexpr int length = 44100;

    // A 100 Hz sine driven 6 dB into the limiter: its own steepest step is small, so a jump stands out.
    const auto input = testsignals::sine (2, length, 100.0, sampleRate, 0.5, 0.1);

    const auto run = [&] (float before, float after) {
        Maximizer maximizer;
        setParameter (maximizer, "Threshold", -6.0f);
        // Comes after the fixed threshold, so the cases that vary "Threshold" replace the -6 dB.
        // In the opposite order they would lose their starting value.
        setParameter (maximizer, c.id, before);
        prepare (maximizer, 2, sampleRate, 256);

        juce::MidiBuffer midi;
        return testsupport::processInBlocks (input, { 256 }, [&, position = 0] (juce::AudioBuffer<float>& block) mutable {
            if (position == changeAt)
                setParameter (maximizer, c.id, after);

            maximizer.processBlock (block, midi);
            position += block.getNumSamples();
        });
    };

    const auto changed = run (c.from, c.to);
    // With equal values on both sides, the call at changeAt sets what is already set, which gives
    // the steady output for that setting.
    const auto steadyBefore = run (c.from, c.from);
    const auto steadyAfter = run (c.to, c.to);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            ASSERT_TRUE (std::isfinite (changed.getSample (ch, i))) << i;

    // From the change until well after it has passed the look-ahead, no step is steeper than the
    // steepest step of the signal under either setting alone.
    const auto settled = juce::jmax (largestStep (steadyBefore, 4410, length), largestStep (steadyAfter, 4410, length));
    // Both steady runs leave out the first 4410 samples, 100 ms, where the output starts up from
    // silence. The 5 % margin is small against a click: at 6 dB of drive the 100 Hz sine itself
    // moves by at most about 0.014 per sample.
    EXPECT_LE (largestStep (changed, changeAt, changeAt + 4410), 1.05f * settled)
        << "steady steps " << largestStep (steadyBefore, 4410, length) << " / " << largestStep (steadyAfter, 4410, length);
}

INSTANTIATE_TEST_SUITE_P (Maximizer,
                          MaximizerChangeTest,
                          ::testing::Values (ChangeCase { "thresholdDown", "Threshold", -6.0f, -18.0f },
                                             ChangeCase { "thresholdUp", "Threshold", -18.0f, -0.1f },
                                             ChangeCase { "ceilingDown", "Ceiling", -0.1f, -6.0f },
                                             ChangeCase { "ceilingUp", "Ceiling", -6.0f, -0.1f },
                                             ChangeCase { "releaseLonger", "Release", 10.0f, 500.0f },
                                             ChangeCase { "releaseShorter", "Release", 500.0f, 1.0f },
                                             ChangeCase { "transparentToLoud", "Mode", 0.0f, 1.0f },
                                             ChangeCase { "loudToSafe", "Mode", 1.0f, 2.0f },
                                             ChangeCase { "safeToTransparent", "Mode", 2.0f, 0.0f }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
class MaximizerNonFiniteTest : public ::testing::TestWithParam<moduletest::BadSample>
{
};
} // namespace

TEST_P (MaximizerNonFiniteTest, NeverReachesTheOutputAndAudioComesBack)
{
    const auto& c = GetParam();
    constexpr double sampleRate = 48000.0;
    constexpr int burstAt = 10000, burstLength = 300, length = 30000;

    // Bypassed, the maximizer still delays the audio by its latency, through a line that must stay clean too.
    for (const auto bypassed : { false, true })
    {
        Maximizer maximizer;
        setParameter (maximizer, "Threshold", -6.0f);
        setParameter (maximizer, "Bypass", bypassed ? 1.0f : 0.0f);
        prepare (maximizer, c.channels, sampleRate, 512);

        auto input = testsignals::sine (c.channels, length, 440.0, sampleRate, 0.5);

        // The burst goes into channel 0 alone, but the other channel is checked too, because it
        // shares the gain. The sign varies within each group of three, so for an infinite value
        // opposite infinities can meet in a filter sum, which gives NaN.
        for (int i = burstAt; i < burstAt + burstLength; ++i)
            input.setSample (0, i, i % 3 == 0 ? c.value : -c.value);

        const auto output = process (maximizer, input, { 512, 77 });
        ASSERT_TRUE (moduletest::allFinite (output)) << (bypassed ? "bypassed" : "active");

        // Once the burst has passed the look-ahead and the filters, the sine is back at full level.
        const auto resume = burstAt + burstLength + maximizer.getLatencySamples() + 1000;

        // Bypassed, the sine has an RMS level of 0.5 / sqrt (2) = 0.354, so 0.3 leaves little room
        // for a lost or lowered signal.
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_GT (output.getRMSLevel (ch, resume, length - resume), 0.3f) << "channel " << ch << (bypassed ? ", bypassed" : "");

        // The ceiling binds just the active path, since bypass passes on the delayed input. The
        // test leaves "Ceiling" at its default of -0.1 dB.
        if (! bypassed)
        {
            EXPECT_LE (output.getMagnitude (0, 0, length), fromDb (-0.1) * (1.0f + 1.0e-6f));
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Maximizer,
                          MaximizerNonFiniteTest,
                          ::testing::ValuesIn (moduletest::badSampleCases()),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (MaximizerRealtime, ProcessingNeverAllocates)
{
    // An allocation can block the audio thread, so both channel counts have to run on memory
    // reserved before processing starts.
    for (const auto channels : { 2, 1 })
    {
        Maximizer maximizer;
        setParameter (maximizer, "Threshold", -12.0f);
        prepare (maximizer, channels, 48000.0, 512);

        // The bypass switches now and then: its delay line must not allocate either.
        const auto allocations = moduletest::countProcessingAllocations (maximizer, testsignals::noise (channels, 2048, 8u, 1.0), [&maximizer] (int step) {
            // Bypass is on at steps 2, 5, 8 and so on, so the count covers switching in both
            // directions as well as blocks on either path.
            setParameter (maximizer, "Bypass", step % 3 == 2 ? 1.0f : 0.0f);
        });

        EXPECT_EQ (allocations, 0u) << channels << " channels";
    }
}
