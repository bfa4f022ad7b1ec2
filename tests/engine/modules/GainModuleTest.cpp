/*
 * Checks a gain processor sample by sample: exact pass-through at unity, the linear 20 ms ramp
 * after a change, bypass, and agreement of the float and double paths. A fixture holds the module
 * and offers helpers to prepare it and to set parameters by ID. The tests prepare first and change
 * parameters afterwards, so that a change starts from the factor 1.0. The ramp position lives in
 * the module and carries over from block to block.
 */
#include "engine/modules/GainModule.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

namespace
{
struct GainFixture : ::testing::Test
{
    void prepare (double sampleRate, int blockSize)
    {
        gain.setPlayConfigDetails (2, 2, sampleRate, blockSize);
        gain.prepareToPlay (sampleRate, blockSize);
    }

    // Throws on an unknown ID, which Google Test reports as a failed test, so callers have no null
    // to check.
    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        for (auto* p : gain.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
                return *ranged;

        throw std::runtime_error ("no parameter " + id.toStdString());
    }

    // The setter takes a normalised 0 to 1 value, so the factor is first converted through the
    // parameter's own range.
    void setGain (float factor) { parameter ("gain").setValueNotifyingHost (parameter ("gain").convertTo0to1 (factor)); }

    vantor::GainModule gain;
    juce::MidiBuffer midi;
};
} // namespace

TEST_F (GainFixture, UnityGainIsBitExact)
{
    prepare (48000.0, 256);
    const auto input = testsignals::noise (2, 256, 1u);
    auto buffer = input;
    gain.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i));
}

TEST_F (GainFixture, GainChangeRampsLinearlyOver20Milliseconds)
{
    prepare (48000.0, 120);
    setGain (0.5f);

    // 960 samples at 48 kHz (eight blocks of 120): the factor falls by 0.5 / 960 per sample, then holds at 0.5.
    std::vector<float> factors;

    // Ten blocks give 1200 samples, which leaves 240 after the ramp to show that it stops.
    for (int block = 0; block < 10; ++block)
    {
        juce::AudioBuffer<float> ones (2, 120);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (ones.getWritePointer (ch), 1.0f, 120);

        gain.processBlock (ones, midi);

        for (int i = 0; i < 120; ++i)
        {
            ASSERT_EQ (ones.getSample (0, i), ones.getSample (1, i));
            factors.push_back (ones.getSample (0, i));
        }
    }

    for (size_t k = 0; k < factors.size(); ++k)
    {
        // k = 0 still expects 1.0, k = 480 expects 0.75, and k = 960 is the first sample at 0.5.
        const auto expected = k < 960 ? 1.0 - 0.5 * (double) k / 960.0 : 0.5;
        ASSERT_NEAR (factors[k], expected, 1.0e-5) << k;
    }
}

TEST_F (GainFixture, BypassLeavesTheBufferUntouchedAndFreezesTheRamp)
{
    prepare (48000.0, 64);
    parameter ("bypass").setValueNotifyingHost (1.0f);
    setGain (0.25f);

    const auto input = testsignals::noise (2, 64, 2u);
    auto buffer = input;
    gain.processBlock (buffer, midi);

    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (buffer.getSample (1, i), input.getSample (1, i));

    // Switching bypass off resumes from the factor applied last (1.0).
    parameter ("bypass").setValueNotifyingHost (0.0f);
    juce::AudioBuffer<float> ones (1, 64);
    juce::FloatVectorOperations::fill (ones.getWritePointer (0), 1.0f, 64);
    gain.processBlock (ones, midi);
    EXPECT_EQ (ones.getSample (0, 0), 1.0f);
    // After 63 steps of 0.75 / 960 the factor is about 0.951.
    EXPECT_LT (ones.getSample (0, 63), 1.0f);
}

TEST_F (GainFixture, BelowFiftyHertzChangesApplyAtOnce)
{
    // 20 ms at 40 Hz is 0.8 of a sample, too short for a ramp.
    prepare (40.0, 16);
    setGain (1.5f);

    juce::AudioBuffer<float> ones (2, 16);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (ones.getWritePointer (ch), 1.0f, 16);

    gain.processBlock (ones, midi);
    EXPECT_FLOAT_EQ (ones.getSample (0, 0), 1.5f);
    EXPECT_FLOAT_EQ (ones.getSample (1, 15), 1.5f);
}

TEST_F (GainFixture, DoublePathEqualsFloatPathOnRoundedValues)
{
    vantor::GainModule twin;
    prepare (44100.0, 512);
    twin.setPlayConfigDetails (2, 2, 44100.0, 512);
    twin.prepareToPlay (44100.0, 512);
    setGain (0.7f);
    // Taken by position, so gain has to stay first in the parameter list.
    auto* twinGain = dynamic_cast<juce::RangedAudioParameter*> (twin.getParameters()[0]);
    twinGain->setValueNotifyingHost (twinGain->convertTo0to1 (0.7f));

    const auto noise = testsignals::noise<double> (2, 512, 9u);

    // The ramp lasts 882 samples at 44.1 kHz: it ends in the second block and leaves the third at
    // a constant factor.
    for (int block = 0; block < 3; ++block)
    {
        auto d = noise;
        juce::AudioBuffer<float> f (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                f.setSample (ch, i, (float) d.getSample (ch, i));

        twin.processBlock (d, midi);
        gain.processBlock (f, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (d.getSample (ch, i), (double) f.getSample (ch, i));
    }
}
