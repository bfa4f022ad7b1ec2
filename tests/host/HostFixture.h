/*
 * Gives each host test its own JUCE initialiser while the plug-in description, found by a single
 * scan, is shared through a static until the suite ends.
 */
#pragma once

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <random>

/** Scans the built bundle once and creates instances of it as a host would. */
class HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        /* A failed scan leaves this null, so the next test scans again. */
        if (description == nullptr)
        {
            juce::VST3PluginFormat format;
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, CADELLE_VST3_BUNDLE);
            ASSERT_EQ (found.size(), 1) << "bundle: " << CADELLE_VST3_BUNDLE;
            description = std::make_unique<juce::PluginDescription> (*found[0]);
        }

        ASSERT_NE (description, nullptr);
    }

    /* Frees the description at the end of the suite rather than during static destruction. */
    static void TearDownTestSuite() { description.reset(); }

    std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::VST3PluginFormat format;
        juce::String error;
        /* EXPECT is used because ASSERT needs a void function, so callers must check for null
           themselves. */
        auto instance = format.createInstanceFromDescription (*description, sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static bool applyLayout (juce::AudioPluginInstance& instance, const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return instance.setBusesLayout (layout);
    }

    /* The same seed and sizes repeat the same noise. Values are drawn as double and then cast, so
       float and double buffers carry the same signal up to rounding. */
    template <typename SampleType>
    static juce::AudioBuffer<SampleType> noise (int channels, int samples, unsigned seed)
    {
        juce::AudioBuffer<SampleType> buffer (channels, samples);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> dist (-0.25, 0.25);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (ch, i, (SampleType) dist (rng));

        return buffer;
    }

    static inline std::unique_ptr<juce::PluginDescription> description;
    /* Constructed before SetUp and destroyed after the test body, so instances local to a test are
       gone before JUCE shuts down. */
    juce::ScopedJuceInitialiser_GUI juce;
};
