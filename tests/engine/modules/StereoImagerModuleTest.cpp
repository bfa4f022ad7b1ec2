#include "engine/modules/StereoImagerModule.h"
#include "BandProcessingReference.h"
#include "CrossoverReference.h"
#include "ModuleTestKit.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

namespace
{
using crossoverref::Crossovers;

const char* const widthIds[] = { "LowWidth", "LowMidWidth", "HighMidWidth", "HighWidth" };
const Crossovers defaultCrossovers { 200.0, 2000.0, 8000.0 };

// One tone in the middle of each default band; integer frequencies, so
// one-second windows hold whole periods.
const double bandTonesHz[] = { 100.0, 700.0, 4000.0, 12000.0 };

/** Stereo test signal with a controlled side-to-mid energy ratio: the mid is one
    sine per band, the side the same tones in quadrature, scaled. Every band then
    sees the same ratio (the crossover treats mid and side alike), and the
    correlation of L and R is (1 - ratio) / (1 + ratio). */
juce::AudioBuffer<float> quadratureTones (double sideToMidEnergy, int numSamples, double fs)
{
    constexpr double amplitude = 0.1;
    const auto sideScale = std::sqrt (sideToMidEnergy);
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        double mid = 0.0, side = 0.0;

        for (const auto f : bandTonesHz)
        {
            const auto phase = juce::MathConstants<double>::twoPi * f * i / fs;
            mid += amplitude * std::sin (phase);
            side += amplitude * sideScale * std::cos (phase);
        }

        buffer.setSample (0, i, (float) (mid + side));
        buffer.setSample (1, i, (float) (mid - side));
    }

    return buffer;
}

struct MidSide
{
    std::vector<float> mid, side;
    double midEnergy = 0.0, sideEnergy = 0.0; // mean squares over [start, end)
};

MidSide midSide (const juce::AudioBuffer<float>& buffer, int start)
{
    MidSide ms;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto l = (double) buffer.getSample (0, i);
        const auto r = (double) buffer.getSample (1, i);
        ms.mid.push_back ((float) (0.5 * (l + r)));
        ms.side.push_back ((float) (0.5 * (l - r)));

        if (i >= start)
        {
            ms.midEnergy += 0.25 * (l + r) * (l + r);
            ms.sideEnergy += 0.25 * (l - r) * (l - r);
        }
    }

    const auto n = (double) (buffer.getNumSamples() - start);
    ms.midEnergy /= n;
    ms.sideEnergy /= n;
    return ms;
}

void expectAllPassOfInput (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, double fs, double tolerance)
{
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
    {
        const auto reference = crossoverref::AllPassChain::filter (input.getReadPointer (ch), input.getNumSamples(), defaultCrossovers, fs);

        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (ch, i), reference[(size_t) i], tolerance) << ch << "/" << i;
    }
}

struct ImagerFixture : ::testing::Test
{
    void setAllWidths (float width)
    {
        for (const auto* id : widthIds)
            kit.set (id, width);
    }

    moduletest::Harness<vantor::StereoImagerModule> kit;
};
} // namespace

TEST_F (ImagerFixture, ParametersMatchTheHostContract)
{
    moduletest::expectLayout (kit.module,
                              { { "LowMidX", "Low-Mid Xover", 20.0f, 1000.0f, 1.0f, 0.5f, 200.0f },
                                { "MidHighX", "Mid-High Xover", 500.0f, 5000.0f, 1.0f, 0.5f, 2000.0f },
                                { "HighX", "High Xover", 2000.0f, 15000.0f, 1.0f, 0.5f, 8000.0f },
                                { "LowWidth", "Low Width", 0.0f, 2.0f, 0.01f, 1.0f, 1.0f },
                                { "LowMidWidth", "Low-Mid Width", 0.0f, 2.0f, 0.01f, 1.0f, 1.0f },
                                { "HighMidWidth", "High-Mid Width", 0.0f, 2.0f, 0.01f, 1.0f, 1.0f },
                                { "HighWidth", "High Width", 0.0f, 2.0f, 0.01f, 1.0f, 1.0f } });
    EXPECT_EQ (kit.module.getName(), "Stereo Imager");
    EXPECT_EQ (kit.module.parameters.state.getType().toString(), "Parameters");
    EXPECT_EQ (kit.module.getLatencySamples(), 0);
    EXPECT_TRUE (kit.module.hasEditor());
}

TEST_F (ImagerFixture, UnityWidthIsTheCrossoverAllPass)
{
    kit.prepare (48000.0, 512);
    const auto input = testsignals::noise (2, 24000, 21u, 0.5);
    expectAllPassOfInput (input, kit.run (input, { 512, 31 }), 48000.0, 2.0e-6);
}

TEST_F (ImagerFixture, ZeroWidthGlidesToMono)
{
    kit.prepare (48000.0, 512);
    setAllWidths (0.0f);
    const auto input = testsignals::noise (2, 24000, 22u, 0.5);
    const auto output = kit.run (input);

    // After 20 time constants of the 10 ms smoothing both channels carry the
    // mid, (L + R) / 2, through the crossover's all-pass.
    juce::AudioBuffer<float> mid (1, input.getNumSamples());

    for (int i = 0; i < input.getNumSamples(); ++i)
        mid.setSample (0, i, 0.5f * (input.getSample (0, i) + input.getSample (1, i)));

    const auto reference = crossoverref::AllPassChain::filter (mid.getReadPointer (0), mid.getNumSamples(), defaultCrossovers, 48000.0);

    for (int i = 9600; i < input.getNumSamples(); ++i)
    {
        ASSERT_NEAR (output.getSample (0, i), output.getSample (1, i), 1.0e-6) << i;
        ASSERT_NEAR (output.getSample (0, i), reference[(size_t) i], 2.0e-6) << i;
    }
}

namespace
{
struct WidthCase
{
    const char* name;
    double sideToMidEnergy;
    float width;
    double effectiveSide; // side factor after the guard
    bool widening; // widening keeps the band's energy; narrowing does not
};

class ImagerWidthTest : public ImagerFixture,
                        public ::testing::WithParamInterface<WidthCase>
{
};
} // namespace

// Side factor: the width up to 1, 2 x width - 1 above; capped at 1.1 for bands
// with correlation below 0.15 or side energy above 0.64 of the mid, at 1.25
// below 0.35 or above 0.36; a widened band keeps M^2 + S^2.
TEST_P (ImagerWidthTest, GuardCapsTheSideAndCompensationKeepsTheEnergy)
{
    const auto& c = GetParam();
    constexpr double fs = 48000.0;
    kit.prepare (fs, 512);
    setAllWidths (c.width);

    const auto input = quadratureTones (c.sideToMidEnergy, 96000, fs);
    const auto in = midSide (input, 48000);
    const auto out = midSide (kit.run (input), 48000);

    const auto s2 = c.effectiveSide * c.effectiveSide;
    EXPECT_NEAR (out.sideEnergy / out.midEnergy, s2 * c.sideToMidEnergy, 0.01 * s2 * c.sideToMidEnergy);

    const auto expectedEnergy = c.widening ? in.midEnergy + in.sideEnergy : in.midEnergy + s2 * in.sideEnergy;
    EXPECT_NEAR (out.midEnergy + out.sideEnergy, expectedEnergy, 0.005 * expectedEnergy);
}

INSTANTIATE_TEST_SUITE_P (StereoImager,
                          ImagerWidthTest,
                          ::testing::Values (WidthCase { "uncorrelatedWidenedTo2", 1.0, 2.0f, 1.1, true },
                                             WidthCase { "sideHeavyWidenedTo1_5", 0.8, 1.5f, 1.1, true },
                                             WidthCase { "moderateSideWidenedTo1_5", 0.5, 1.5f, 1.25, true },
                                             WidthCase { "correlatedWidenedTo1_5", 0.2, 1.5f, 2.0, true },
                                             WidthCase { "correlatedWidenedTo2", 0.1, 2.0f, 3.0, true },
                                             WidthCase { "correlatedWidenedTo1_2", 0.2, 1.2f, 1.4, true },
                                             WidthCase { "narrowedToHalf", 0.5, 0.5f, 0.5, false },
                                             WidthCase { "narrowedToAQuarter", 1.0, 0.25f, 0.25, false }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (ImagerFixture, UncorrelatedNoiseWidenedTo2IsHeldAndKeepsItsPower)
{
    constexpr double fs = 48000.0;
    kit.prepare (fs, 512);
    setAllWidths (2.0f);

    const auto input = testsignals::noise (2, 96000, 23u, 0.5);
    const auto in = midSide (input, 48000);
    const auto out = midSide (kit.run (input), 48000);

    // Unguarded, the side would grow 3 times (9 in energy); held, by 1.1, or
    // 1.25 where a short stretch of a narrow band looks less decorrelated.
    const auto growth = (out.sideEnergy / out.midEnergy) / (in.sideEnergy / in.midEnergy);
    EXPECT_GT (growth, 1.1 * 1.1 * 0.97);
    EXPECT_LT (growth, 1.25 * 1.25);
    EXPECT_NEAR (out.midEnergy + out.sideEnergy, in.midEnergy + in.sideEnergy, 0.02 * (in.midEnergy + in.sideEnergy));
}

TEST_F (ImagerFixture, EachWidthActsOnItsOwnBand)
{
    constexpr double fs = 48000.0;
    constexpr double side = 0.1 * 0.5; // quadratureTones with side-to-mid energy 0.25

    for (size_t narrowed = 0; narrowed < 4; ++narrowed)
    {
        kit.prepare (fs, 512);
        setAllWidths (1.0f);
        kit.set (widthIds[narrowed], 0.0f);

        const auto out = midSide (kit.run (quadratureTones (0.25, 96000, fs)), 48000);
        std::array<double, 4> sideGains { 1.0, 1.0, 1.0, 1.0 };
        sideGains[narrowed] = 0.0;

        for (const auto f : bandTonesHz)
        {
            // The mid passes every band at unity; the side loses the narrowed band's share.
            const auto expectedSide = side * crossoverref::weightedMagnitude (f, defaultCrossovers, fs, sideGains);
            EXPECT_NEAR (crossoverref::toneAmplitude (out.side.data(), 48000, 48000, f, fs), expectedSide, 2.0e-5)
                << widthIds[narrowed] << " at " << f << " Hz";
            EXPECT_NEAR (crossoverref::toneAmplitude (out.mid.data(), 48000, 48000, f, fs), 0.1, 2.0e-5)
                << widthIds[narrowed] << " at " << f << " Hz";
        }
    }
}

TEST_F (ImagerFixture, IdenticalChannelsStayIdenticalAndSilenceStaysSilent)
{
    kit.prepare (48000.0, 512);
    setAllWidths (2.0f);

    // No side: correlation 1, nothing to cap and nothing to compensate.
    auto input = testsignals::noise (1, 24000, 24u, 0.5);
    input.setSize (2, 24000, true);
    input.copyFrom (1, 0, input, 0, 0, 24000);

    const auto output = kit.run (input);

    for (int i = 0; i < 24000; ++i)
        ASSERT_EQ (output.getSample (0, i), output.getSample (1, i)) << i;

    expectAllPassOfInput (input, output, 48000.0, 2.0e-6);

    kit.prepare (48000.0, 512);
    juce::AudioBuffer<float> silence (2, 4800);
    silence.clear();
    const auto quiet = kit.run (silence);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (quiet.getMagnitude (ch, 0, 4800), 0.0f);
}

TEST_F (ImagerFixture, MonoPassesUntouched)
{
    kit.prepare (48000.0, 512, 1);
    setAllWidths (1.7f);
    kit.set ("LowWidth", 0.0f);

    const auto input = testsignals::noise (1, 4096, 25u);
    moduletest::expectIdentical (kit.run (input, { 512, 3 }), input);
}

TEST_F (ImagerFixture, BypassLeavesTheBufferUntouched)
{
    kit.prepare (48000.0, 512);
    kit.set ("Bypass", 1.0f);
    setAllWidths (0.0f);

    const auto input = testsignals::noise (2, 2048, 26u);
    moduletest::expectIdentical (kit.run (input), input);
}

namespace
{
class ImagerBadInputTest : public ImagerFixture,
                           public ::testing::WithParamInterface<moduletest::BadSample>
{
};
} // namespace

// Width needs two channels, so every case runs in stereo (a mono imager passes audio untouched).
TEST_P (ImagerBadInputTest, NeverOutputsNonFiniteAndRecovers)
{
    const auto& c = GetParam();
    constexpr double fs = 48000.0;

    // Side at a fifth of the mid's energy: correlated enough that widening to 2
    // is not capped (side factor 3), so the mid is compensated by
    // sqrt ((1 + 0.2) / (1 + 9 x 0.2)).
    const std::pair<float, double> widthAndMidGain[] = { { 1.0f, 1.0 }, { 2.0f, std::sqrt (1.2 / 2.8) }, { 0.3f, 1.0 } };

    for (const auto& [width, midGain] : widthAndMidGain)
    {
        kit.prepare (fs, 512);
        setAllWidths (width);

        auto input = quadratureTones (0.2, 48000, fs);
        for (int i = 1000; i < 1010; ++i)
            input.setSample (0, i, c.value);

        const auto output = kit.run (input);
        ASSERT_TRUE (moduletest::allFinite (output)) << "width " << width;

        // Audio is back on both channels. After a non-finite burst the mid is at
        // its own level again; a finite extreme is real (if absurd) programme,
        // which the guard may still be holding a second later.
        const auto ms = midSide (output, 24000);
        const auto midTone = crossoverref::toneAmplitude (ms.mid.data(), 24000, 24000, 700.0, fs);
        EXPECT_GT (midTone, 0.5 * 0.1 * midGain) << "width " << width;
        EXPECT_GT (ms.sideEnergy, 0.0) << "width " << width;

        if (c.audioComesBack)
        {
            EXPECT_NEAR (midTone, 0.1 * midGain, 0.002) << "width " << width;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (StereoImager,
                          ImagerBadInputTest,
                          ::testing::ValuesIn (moduletest::badSampleCases()),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (ImagerFixture, ProcessingNeverAllocates)
{
    for (const auto channels : { 2, 1 })
    {
        kit.prepare (48000.0, 512, channels);
        setAllWidths (1.8f);
        const auto input = testsignals::noise (channels, 512, 27u, 0.8);
        kit.run (input);

        EXPECT_EQ (kit.allocationsWhileProcessing (input), 0u) << channels << " channels";

        kit.set ("HighX", 11000.0f);
        setAllWidths (0.4f);
        EXPECT_EQ (kit.allocationsWhileProcessing (input), 0u) << channels << " channels";
    }
}

TEST_F (ImagerFixture, BlockSizesDoNotChangeTheOutput)
{
    kit.prepare (48000.0, 512);
    setAllWidths (1.6f);
    kit.set ("LowWidth", 0.2f);
    kit.expectSameOutputForAnyBlockSize (testsignals::noise (2, 20000, 28u, 0.7));
}

namespace
{
struct ImagerReferenceCase
{
    const char* name;
    double sampleRate;
    std::array<float, 4> widths; // per band, Low first
    double correlation; // of the two channels' noise; the sweep is one radian apart per channel
    float spike = 0.0f; // when not 0, one sample of each half holds it (energies beyond float range)
};

class ImagerReferenceTest : public ImagerFixture,
                            public ::testing::WithParamInterface<ImagerReferenceCase>
{
};
} // namespace

// The module's band processing against a slow per-sample rendering of the same guard,
// compensation and smoothing (bandref::imager), on noise and on a sweep, separately: the
// error energy must stay 100 dB below the signal's. Correlated and uncorrelated inputs take
// the guard through its caps.
TEST_P (ImagerReferenceTest, OutputMatchesThePerSampleReference)
{
    const auto& c = GetParam();
    kit.prepare (c.sampleRate, 512);

    for (size_t b = 0; b < 4; ++b)
        kit.set (widthIds[b], c.widths[b]);

    const auto numSamples = (int) (2.0 * c.sampleRate);
    auto input = testsignals::noiseThenSweep (2, numSamples, c.sampleRate, 43u, 0.5);
    const auto half = numSamples / 2;
    const auto mix = std::sqrt (1.0 - c.correlation * c.correlation);

    for (int i = 0; i < half; ++i)
        input.setSample (1, i, (float) (c.correlation * input.getSample (0, i) + mix * input.getSample (1, i)));

    bandref::addSpikes (input, c.spike);

    const auto output = kit.run (input, { 512, 37, 64 });
    const auto reference = bandref::imager (input, kit.module.parameters, c.sampleRate);
    bandref::expectWithinReference (output, reference);
}

INSTANTIATE_TEST_SUITE_P (StereoImager,
                          ImagerReferenceTest,
                          ::testing::Values (ImagerReferenceCase { "wideningCorrelated", 48000.0, { 1.6f, 1.6f, 1.6f, 1.6f }, 0.8 },
                                             ImagerReferenceCase { "wideningUncorrelated", 48000.0, { 2.0f, 1.6f, 1.3f, 1.8f }, 0.0 },
                                             ImagerReferenceCase { "wideningModeratelyCorrelated", 44100.0, { 1.2f, 1.9f, 1.5f, 2.0f }, 0.3 },
                                             ImagerReferenceCase { "mixedWidths96k", 96000.0, { 2.0f, 0.5f, 1.0f, 1.7f }, 0.6 },
                                             ImagerReferenceCase { "narrowing", 48000.0, { 0.0f, 0.5f, 0.8f, 0.3f }, 0.5 },
                                             ImagerReferenceCase { "wideningHugeSpikes", 48000.0, { 1.6f, 1.6f, 1.6f, 1.6f }, 0.8, 1.0e25f }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });
