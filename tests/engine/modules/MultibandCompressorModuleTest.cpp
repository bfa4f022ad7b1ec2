#include "engine/modules/MultibandCompressorModule.h"
#include "BandProcessingReference.h"
#include "CrossoverReference.h"
#include "ModuleTestKit.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

namespace
{
using crossoverref::Crossovers;

const char* const bandWords[] = { "Low", "LowMid", "HighMid", "High" };
const Crossovers defaultCrossovers { 200.0, 2000.0, 8000.0 };

/** Gain reduction in dB of the soft-knee curve: the knee is 4.5 dB wide around the
    threshold and follows (over + 2.25)^2 / 9 inside it. */
double expectedReductionDb (double overDb, double ratio)
{
    const auto slope = 1.0 / ratio - 1.0;

    if (overDb <= -2.25)
        return 0.0;

    if (overDb < 2.25)
        return slope * (overDb + 2.25) * (overDb + 2.25) / 9.0;

    return slope * overDb;
}

/** Detected level of steady per-channel values: 1.1 x RMS across the channels or
    0.72 x the largest magnitude, whichever is larger. */
double detectedLevel (const std::vector<double>& values)
{
    double sumOfSquares = 0.0, peak = 0.0;

    for (const auto v : values)
    {
        sumOfSquares += v * v;
        peak = std::max (peak, std::abs (v));
    }

    return std::max (1.1 * std::sqrt (sumOfSquares / (double) values.size()), 0.72 * peak);
}

juce::AudioBuffer<float> constant (const std::vector<double>& values, int numSamples)
{
    juce::AudioBuffer<float> buffer ((int) values.size(), numSamples);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), (float) values[(size_t) ch], numSamples);

    return buffer;
}

struct CompressorFixture : ::testing::Test
{
    void setForAllBands (const juce::String& role, float value)
    {
        for (const auto* word : bandWords)
            kit.set (juce::String (word) + role, value);
    }

    moduletest::Harness<vantor::MultibandCompressorModule> kit;
};
} // namespace

TEST_F (CompressorFixture, ParametersMatchTheHostContract)
{
    std::vector<moduletest::ParameterSpec> expected {
        { "LowMidX", "Low-Mid Xover", 20.0f, 1000.0f, 1.0f, 0.5f, 200.0f },
        { "MidHighX", "Mid-High Xover", 500.0f, 5000.0f, 1.0f, 0.5f, 2000.0f },
        { "HighX", "High Xover", 2000.0f, 15000.0f, 1.0f, 0.5f, 8000.0f },
    };

    for (const auto* word : bandWords)
    {
        const juce::String w (word);
        expected.push_back ({ w + "Thresh", w + " Threshold", -60.0f, 0.0f, 0.1f, 1.0f, -10.0f });
        expected.push_back ({ w + "Ratio", w + " Ratio", 1.0f, 20.0f, 0.1f, 1.0f, 2.0f });
        expected.push_back ({ w + "Attack", w + " Attack", 0.1f, 100.0f, 0.1f, 1.0f, 10.0f });
        expected.push_back ({ w + "Release", w + " Release", 10.0f, 1000.0f, 1.0f, 1.0f, 100.0f });
        expected.push_back ({ w + "Gain", w + " Gain", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f });
    }

    moduletest::expectLayout (kit.module, expected);
    EXPECT_EQ (kit.module.getName(), "Multiband Comp");
    EXPECT_EQ (kit.module.parameters.state.getType().toString(), "Parameters");
    EXPECT_EQ (kit.module.getLatencySamples(), 0);
    EXPECT_TRUE (kit.module.hasEditor());
}

namespace
{
struct CurveCase
{
    const char* name;
    float thresholdDb;
    float ratio;
    double overDb; // detected level above the threshold
    std::vector<double> shape; // relative DC value per channel (one entry: mono)
};

class CompressorCurveTest : public CompressorFixture,
                            public ::testing::WithParamInterface<CurveCase>
{
};
} // namespace

// DC reaches only the Low band, and the crossover passes it at exactly unity, so
// the output over the input is the static curve at the detected level.
TEST_P (CompressorCurveTest, DcFollowsTheStaticCurveOfTheLinkedDetector)
{
    const auto& c = GetParam();
    const auto channels = (int) c.shape.size();
    kit.prepare (48000.0, 512, channels);
    kit.set ("LowThresh", c.thresholdDb);
    kit.set ("LowRatio", c.ratio);

    const auto scale = std::pow (10.0, (c.thresholdDb + c.overDb) / 20.0) / detectedLevel (c.shape);
    std::vector<double> values;

    for (const auto v : c.shape)
        values.push_back (v * scale);

    // Two seconds: twenty release times, the envelope has settled on the level.
    const auto output = kit.run (constant (values, 96000));
    const auto expectedDb = expectedReductionDb (c.overDb, c.ratio);

    for (int ch = 0; ch < channels; ++ch)
    {
        if (values[(size_t) ch] == 0.0)
        {
            EXPECT_NEAR (output.getSample (ch, 95999), 0.0f, 1.0e-6f);
            continue;
        }

        const auto gainDb = crossoverref::toDb (output.getSample (ch, 95999) / values[(size_t) ch]);
        EXPECT_NEAR (gainDb, expectedDb, 0.002) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (MultibandCompressor,
                          CompressorCurveTest,
                          ::testing::Values (CurveCase { "belowTheKnee", -20.0f, 4.0f, -3.0, { 1.0, 1.0 } },
                                             CurveCase { "kneeStart", -20.0f, 4.0f, -2.25, { 1.0, 1.0 } },
                                             CurveCase { "atThresholdRatio2", -20.0f, 2.0f, 0.0, { 1.0, 1.0 } },
                                             CurveCase { "insideTheKneeRatio4", -30.0f, 4.0f, 1.0, { 1.0, 1.0 } },
                                             CurveCase { "kneeEndRatio2", -20.0f, 2.0f, 2.25, { 1.0, 1.0 } },
                                             CurveCase { "tenOverRatio2", -20.0f, 2.0f, 10.0, { 1.0, 1.0 } },
                                             CurveCase { "twentyOverRatio20", -40.0f, 20.0f, 20.0, { 1.0, 1.0 } },
                                             CurveCase { "ratio1DoesNothing", -40.0f, 1.0f, 20.0, { 1.0, 1.0 } },
                                             CurveCase { "monoTenOverRatio3", -20.0f, 3.0f, 10.0, { 1.0 } },
                                             CurveCase { "linkedUnequalChannels", -20.0f, 2.0f, 6.0, { 1.0, 0.5 } },
                                             CurveCase { "linkedOneSilentChannel", -20.0f, 2.0f, 6.0, { 1.0, 0.0 } },
                                             CurveCase { "linkedOppositeChannels", -20.0f, 2.0f, 6.0, { 1.0, -1.0 } }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (CompressorFixture, EnvelopeFollowsItsAttackAndReleaseTimes)
{
    constexpr double fs = 48000.0;
    kit.prepare (fs, 512);
    // The highest low-mid crossover keeps the Low band's own delay (about 25
    // samples) small against the time constants.
    kit.set ("LowMidX", 1000.0f);
    kit.set ("LowThresh", -40.0f);
    kit.set ("LowRatio", 4.0f);
    kit.set ("LowAttack", 100.0f);
    kit.set ("LowRelease", 1000.0f);

    const auto attackSamples = 4800;
    const auto releaseSamples = 48000;
    const auto stepDown = 3 * 48000;
    juce::AudioBuffer<float> input (2, stepDown + releaseSamples + 10);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, i < stepDown ? 0.5f : 0.05f);

    const auto output = kit.run (input);

    const auto expectedGainDb = [] (double envelope) {
        return expectedReductionDb (crossoverref::toDb (envelope) + 40.0, 4.0);
    };

    // One time constant after each step the envelope has covered 1 - 1/e of it;
    // the detector sees 1.1 x the DC value.
    const auto attackEnvelope = 1.1 * 0.5 * (1.0 - std::exp (-1.0));
    EXPECT_NEAR (crossoverref::toDb (output.getSample (0, attackSamples) / 0.5), expectedGainDb (attackEnvelope), 0.05);

    const auto releaseEnvelope = 1.1 * 0.05 + 1.1 * (0.5 - 0.05) * std::exp (-1.0);
    EXPECT_NEAR (crossoverref::toDb (output.getSample (1, stepDown + releaseSamples) / 0.05), expectedGainDb (releaseEnvelope), 0.05);
}

namespace
{
struct ResponseCase
{
    const char* name;
    double sampleRate;
    float lowMidX, midHighX, highX;
    Crossovers expected; // the crossovers the module must actually use
};

class CompressorResponseTest : public CompressorFixture,
                               public ::testing::WithParamInterface<ResponseCase>
{
};
} // namespace

// With ratio 1 the module is the crossover with a make-up gain per band: tones
// must come out at |sum of gain x band response|, computed from the limited
// crossover frequencies.
TEST_P (CompressorResponseTest, MakeUpGainsScaleTheirBandsAtTheLimitedCrossovers)
{
    const auto& c = GetParam();
    kit.prepare (c.sampleRate, 512);
    kit.set ("LowMidX", c.lowMidX);
    kit.set ("MidHighX", c.midHighX);
    kit.set ("HighX", c.highX);
    setForAllBands ("Ratio", 1.0f);

    const std::array<float, 4> gainsDb { 6.0f, -3.0f, 12.0f, -24.0f };
    std::array<double, 4> gains {};

    for (size_t b = 0; b < 4; ++b)
    {
        kit.set (juce::String (bandWords[b]) + "Gain", gainsDb[b]);
        gains[b] = std::pow (10.0, gainsDb[b] / 20.0);
    }

    // Integer frequencies over one-second windows: the tones are orthogonal.
    const auto fs = (int) c.sampleRate;
    std::vector<double> tones;

    for (const auto f : { 50, 150, 200, 500, 1000, 1010, 1020, 1500, 2000, 3000, 3500, 3600, 5000, 8000, 12000 })
        if (f < 0.45 * c.sampleRate)
            tones.push_back (f);

    juce::AudioBuffer<float> input (2, 2 * fs);
    input.clear();

    for (const auto f : tones)
        for (int ch = 0; ch < 2; ++ch)
            input.addFrom (ch, 0, testsignals::sine (1, 2 * fs, f, c.sampleRate, 0.02, ch * 0.3), 0, 0, 2 * fs);

    const auto output = kit.run (input);

    for (const auto f : tones)
    {
        const auto expected = 0.02 * crossoverref::weightedMagnitude (f, c.expected, c.sampleRate, gains);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (crossoverref::toDb (crossoverref::toneAmplitude (output.getReadPointer (ch), fs, fs, f, c.sampleRate)),
                         crossoverref::toDb (expected),
                         0.02)
                << f << " Hz, channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (MultibandCompressor,
                          CompressorResponseTest,
                          ::testing::Values (ResponseCase { "defaultCrossovers", 48000.0, 200.0f, 2000.0f, 8000.0f, { 200.0, 2000.0, 8000.0 } },
                                             ResponseCase { "crossedLowMidAndMidHigh", 48000.0, 1000.0f, 500.0f, 8000.0f, { 1000.0, 1020.0, 8000.0 } },
                                             ResponseCase { "highLimitedAt8k", 8000.0, 200.0f, 2000.0f, 8000.0f, { 200.0, 2000.0, 3600.0 } }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (CompressorFixture, DefaultsLeaveModerateNoiseAsTheCrossoverAllPass)
{
    // Noise peaking at -12 dBFS stays below the default -10 dB thresholds' knee
    // in every band, so only the crossover's all-pass phase remains.
    kit.prepare (48000.0, 512);
    const auto input = testsignals::noise (2, 48000, 17u, 0.25);
    const auto output = kit.run (input, { 512, 7, 333 });

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto reference = crossoverref::AllPassChain::filter (input.getReadPointer (ch), input.getNumSamples(), defaultCrossovers, 48000.0);
        double error = 0.0, energy = 0.0;

        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const auto d = output.getSample (ch, i) - reference[(size_t) i];
            error += d * d;
            energy += reference[(size_t) i] * reference[(size_t) i];
        }

        EXPECT_LT (error / energy, 1.0e-10) << "channel " << ch;
    }
}

TEST_F (CompressorFixture, BypassLeavesTheBufferUntouchedAndPicksUpChangesAfterwards)
{
    kit.prepare (48000.0, 256);
    kit.set ("Bypass", 1.0f);
    kit.set ("LowGain", 12.0f);
    setForAllBands ("Ratio", 1.0f);

    const auto input = constant ({ 0.1, -0.1 }, 256);
    moduletest::expectIdentical (kit.run (input), input);

    kit.set ("Bypass", 0.0f);
    const auto active = kit.run (constant ({ 0.1, -0.1 }, 48000));
    EXPECT_NEAR (crossoverref::toDb (active.getSample (0, 47999) / 0.1), 12.0, 0.01);
}

namespace
{
class CompressorBadInputTest : public CompressorFixture,
                               public ::testing::WithParamInterface<moduletest::BadSample>
{
};
} // namespace

TEST_P (CompressorBadInputTest, NeverOutputsNonFiniteAndRecovers)
{
    const auto& c = GetParam();
    const auto channels = c.channels;
    kit.prepare (48000.0, 512, channels);

    // A tone below the thresholds, so without the burst it passes at unity.
    auto input = testsignals::sine (channels, 48000, 1000.0, 48000.0, 0.1);
    for (int i = 1000; i < 1010; ++i)
        input.setSample (0, i, c.value);

    const auto output = kit.run (input);
    ASSERT_TRUE (moduletest::allFinite (output));

    if (c.audioComesBack)
    {
        for (int ch = 0; ch < channels; ++ch)
            EXPECT_NEAR (crossoverref::toneAmplitude (output.getReadPointer (ch), 24000, 24000, 1000.0, 48000.0), 0.1, 0.002) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (MultibandCompressor,
                          CompressorBadInputTest,
                          ::testing::ValuesIn (moduletest::badSampleCases()),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (CompressorFixture, ProcessingNeverAllocates)
{
    for (const auto channels : { 2, 1 })
    {
        kit.prepare (48000.0, 512, channels);
        setForAllBands ("Thresh", -40.0f);
        const auto input = testsignals::noise (channels, 512, 6u, 0.8);
        kit.run (input);

        EXPECT_EQ (kit.allocationsWhileProcessing (input), 0u) << channels << " channels";

        // Moved settings are recomputed on the audio thread too.
        setForAllBands ("Attack", 3.0f);
        kit.set ("LowMidX", 300.0f);
        EXPECT_EQ (kit.allocationsWhileProcessing (input), 0u) << channels << " channels";
    }
}

TEST_F (CompressorFixture, BlockSizesDoNotChangeTheOutput)
{
    // Compressing hard, with blocks both smaller and larger than prepared.
    kit.prepare (48000.0, 512);
    setForAllBands ("Thresh", -30.0f);
    setForAllBands ("Ratio", 6.0f);
    kit.expectSameOutputForAnyBlockSize (testsignals::noise (2, 20000, 12u, 0.7));
}

namespace
{
struct ReferenceCase
{
    const char* name;
    double sampleRate;
    int channels;
    std::array<float, 4> thresholdDb; // per band, Low first
    float ratio, attackMs, releaseMs, gainDb;
    float spike = 0.0f; // when not 0, one sample of each half holds it (a level beyond float squares)
};

class CompressorReferenceTest : public CompressorFixture,
                                public ::testing::WithParamInterface<ReferenceCase>
{
};
} // namespace

// The module's band processing against a slow per-sample rendering of the same detector and
// curve (bandref::compressor), on noise and on a sweep, separately: the error energy must stay
// 100 dB below the signal's. The thresholds hold every band in gain reduction, or (kneeThresholds)
// near each band's level, so that the detector spends much of its time inside the knee.
TEST_P (CompressorReferenceTest, OutputMatchesThePerSampleReference)
{
    const auto& c = GetParam();
    kit.prepare (c.sampleRate, 512, c.channels);

    for (size_t b = 0; b < 4; ++b)
    {
        const juce::String word (bandWords[b]);
        kit.set (word + "Thresh", c.thresholdDb[b]);
        kit.set (word + "Ratio", c.ratio);
        kit.set (word + "Attack", c.attackMs);
        kit.set (word + "Release", c.releaseMs);
        kit.set (word + "Gain", c.gainDb);
    }

    const auto numSamples = (int) (2.0 * c.sampleRate);
    auto input = testsignals::noiseThenSweep (c.channels, numSamples, c.sampleRate, 41u, 0.5);

    bandref::addSpikes (input, c.spike);

    const auto output = kit.run (input, { 512, 37, 64 });
    bandref::CurveUse use;
    const auto reference = bandref::compressor (input, kit.module.parameters, c.sampleRate, use);

    // Every case must compress, and spend a good part of its time in the knee (the spikes hold
    // their bands down for a while instead).
    const auto total = use.belowKnee + use.inKnee + use.aboveKnee;
    EXPECT_GT (use.aboveKnee, total / 10);
    EXPECT_GT (use.inKnee, c.spike != 0.0f ? 0 : total / 100);

    bandref::expectWithinReference (output, reference);
}

INSTANTIATE_TEST_SUITE_P (MultibandCompressor,
                          CompressorReferenceTest,
                          ::testing::Values (ReferenceCase { "stereoAllCompressing", 48000.0, 2, { -40.0f, -40.0f, -40.0f, -40.0f }, 4.0f, 5.0f, 80.0f, 3.0f },
                                             ReferenceCase { "stereoKneeThresholds", 48000.0, 2, { -31.0f, -22.0f, -17.0f, -13.0f }, 3.0f, 10.0f, 100.0f, 0.0f },
                                             ReferenceCase { "monoKneeThresholds", 48000.0, 1, { -31.0f, -22.0f, -17.0f, -13.0f }, 2.0f, 1.0f, 50.0f, -2.0f },
                                             ReferenceCase { "monoHardRatio20", 44100.0, 1, { -50.0f, -45.0f, -30.0f, -25.0f }, 20.0f, 0.1f, 10.0f, 12.0f },
                                             ReferenceCase { "stereo96kSlow", 96000.0, 2, { -25.0f, -20.0f, -20.0f, -15.0f }, 6.0f, 100.0f, 1000.0f, 0.0f },
                                             ReferenceCase { "stereoHugeSpikes", 48000.0, 2, { -40.0f, -40.0f, -40.0f, -40.0f }, 4.0f, 5.0f, 10.0f, 3.0f, 1.0e20f }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });
