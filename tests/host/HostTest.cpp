// Loads the built "Morva Cadelle.vst3" through JUCE's VST 3 hosting and drives
// it the way a DAW does: scan, instantiate, negotiate layouts, process.
#include "HostFixture.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <cmath>
#include <random>

TEST_F (HostTest, ScannerDescribesTheProduct)
{
    EXPECT_EQ (description->name, "Morva Cadelle");
    EXPECT_EQ (description->manufacturerName, "Morva Studio");
    EXPECT_EQ (description->version, "1.2.1");
    EXPECT_EQ (description->category, "Fx");
    EXPECT_EQ (description->pluginFormatName, "VST3");
    EXPECT_FALSE (description->isInstrument);

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Morva Cadelle");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (instance->supportsDoublePrecisionProcessing());
}

// What a host reads straight from the module's factory, before any JUCE layer.
TEST_F (HostTest, FactoryAndClassInfo)
{
    const auto bundle = juce::File (CADELLE_VST3_BUNDLE);
    const auto binary = bundle.getChildFile ("Contents/x86_64-linux/Morva Cadelle.so");
    ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();

    juce::DynamicLibrary library;
    ASSERT_TRUE (library.open (binary.getFullPathName()));

    using EntryFn = bool (*) (void*);
    using ExitFn = bool (*)();
    using FactoryFn = Steinberg::IPluginFactory* (*) ();
    auto entry = (EntryFn) library.getFunction ("ModuleEntry");
    auto exit = (ExitFn) library.getFunction ("ModuleExit");
    auto getFactory = (FactoryFn) library.getFunction ("GetPluginFactory");
    ASSERT_NE (entry, nullptr);
    ASSERT_NE (exit, nullptr);
    ASSERT_NE (getFactory, nullptr);
    ASSERT_TRUE (entry (library.getNativeHandle()));

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    Steinberg::PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "Morva Studio");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");

    Steinberg::IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (factory->queryInterface (Steinberg::IPluginFactory2::iid, (void**) &factory2), Steinberg::kResultOk);
    ASSERT_EQ (factory->countClasses(), 2);

    juce::StringArray categories;

    for (int i = 0; i < 2; ++i)
    {
        Steinberg::PClassInfo2 classInfo {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &classInfo), Steinberg::kResultOk);
        categories.add (classInfo.category);

        EXPECT_STREQ (classInfo.name, "Morva Cadelle");
        EXPECT_STREQ (classInfo.vendor, "Morva Studio");
        EXPECT_STREQ (classInfo.version, "1.2.1");
        EXPECT_STREQ (classInfo.subCategories, "Fx");

        // The last eight bytes of each class ID are the manufacturer and plug-in codes.
        EXPECT_EQ (std::string (classInfo.cid + 8, classInfo.cid + 16), std::string ("MrvaMvCa")) << classInfo.category;
    }

    EXPECT_TRUE (categories.contains ("Audio Module Class"));
    EXPECT_TRUE (categories.contains ("Component Controller Class"));

    factory2->release();
    factory->release();
    EXPECT_TRUE (exit());
}

TEST_F (HostTest, AcceptsMatchingMonoAndStereoOnly)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    EXPECT_TRUE (applyLayout (*instance, juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono()));
    EXPECT_TRUE (applyLayout (*instance, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
    EXPECT_FALSE (applyLayout (*instance, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono()));
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
}

namespace
{
struct PassCase
{
    const char* name;
    int channels;
    bool doublePrecision;
    bool onlyGainActive;
};

class HostPassTest : public HostTest,
                     public ::testing::WithParamInterface<PassCase>
{
protected:
    // Switches on every module's own "Bypass" except the gain module's, through the host parameters.
    static void bypassAllButGain (juce::AudioPluginInstance& instance)
    {
        for (auto* parameter : instance.getParameters())
        {
            const auto name = parameter->getName (100);

            if (name.endsWith (" / Bypass") && ! name.startsWith ("Gain / "))
                parameter->setValue (1.0f);
        }
    }

    template <typename SampleType>
    static juce::AudioBuffer<SampleType> run (juce::AudioPluginInstance& instance, const juce::AudioBuffer<SampleType>& input)
    {
        const auto channels = input.getNumChannels();
        const auto total = input.getNumSamples();
        juce::AudioBuffer<SampleType> output (channels, total);
        juce::MidiBuffer midi;

        // Odd block sizes, with a zero-length block in between, as some hosts send.
        const int sizes[] = { 512, 0, 1, 7, 64, 333, 511, 512 };
        int position = 0;
        int index = 0;

        while (position < total)
        {
            const auto n = juce::jmin (sizes[index++ % 8], total - position);
            juce::AudioBuffer<SampleType> block (channels, n);

            for (int ch = 0; ch < channels; ++ch)
                block.copyFrom (ch, 0, input, ch, position, n);

            instance.processBlock (block, midi);

            for (int ch = 0; ch < channels; ++ch)
                output.copyFrom (ch, position, block, ch, 0, n);

            position += n;
        }

        return output;
    }

    template <typename SampleType>
    void runAndCompare (juce::AudioPluginInstance& instance, int channels, bool onlyGainActive)
    {
        constexpr int total = 48000;
        const auto input = noise<SampleType> (channels, total, 17u);
        const auto output = run (instance, input);

        const auto latency = instance.getLatencySamples();
        ASSERT_GE (latency, 0);
        ASSERT_LT (latency, total / 4);

        for (int ch = 0; ch < channels; ++ch)
        {
            double inputEnergy = 0.0, outputEnergy = 0.0;

            for (int i = 0; i < total; ++i)
            {
                const auto actual = output.getSample (ch, i);
                ASSERT_TRUE (std::isfinite ((double) actual)) << "channel " << ch << " sample " << i;

                if (i < latency)
                    continue;

                // The modules work in single precision, so a 64-bit host gets its samples rounded to float.
                const auto expected = (SampleType) (float) input.getSample (ch, i - latency);

                if (onlyGainActive)
                {
                    ASSERT_EQ (actual, expected) << "channel " << ch << " sample " << i;
                }

                if (i > latency + total / 4)
                {
                    inputEnergy += (double) expected * (double) expected;
                    outputEnergy += (double) actual * (double) actual;
                }
            }

            // With every module active at its defaults, the level stays within a decibel.
            EXPECT_NEAR (10.0 * std::log10 (outputEnergy / inputEnergy), 0.0, 1.0) << "channel " << ch;
        }
    }
};
} // namespace

TEST_P (HostPassTest, AudioPassesThroughTheChain)
{
    const auto& c = GetParam();
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    ASSERT_TRUE (applyLayout (*instance, set, set));

    if (c.onlyGainActive)
        bypassAllButGain (*instance);

    instance->setProcessingPrecision (c.doublePrecision ? juce::AudioProcessor::doublePrecision
                                                        : juce::AudioProcessor::singlePrecision);
    instance->prepareToPlay (48000.0, 512);

    // The plug-in announces its latency from its own message thread; a host
    // hears of it a moment later.
    for (int wait = 0; wait < 200 && instance->getLatencySamples() == 0; ++wait)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    ASSERT_GT (instance->getLatencySamples(), 0);

    if (c.doublePrecision)
        runAndCompare<double> (*instance, c.channels, c.onlyGainActive);
    else
        runAndCompare<float> (*instance, c.channels, c.onlyGainActive);

    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Host,
                          HostPassTest,
                          ::testing::Values (PassCase { "stereoFloatGainOnly", 2, false, true },
                                             PassCase { "stereoDoubleGainOnly", 2, true, true },
                                             PassCase { "monoFloatGainOnly", 1, false, true },
                                             PassCase { "monoDoubleGainOnly", 1, true, true },
                                             PassCase { "stereoFloatFullChain", 2, false, false },
                                             PassCase { "monoDoubleFullChain", 1, true, false }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (HostTest, StateSavedInOneInstanceRestoresInAnother)
{
    auto first = createInstance();
    auto second = createInstance();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    auto& params = first->getParameters();
    ASSERT_GT (params.size(), 1);

    std::mt19937 rng (8u);
    std::uniform_real_distribution<float> dist (0.0f, 1.0f);

    // Every plug-in parameter but the host-side bypass gets a new value.
    std::vector<float> set ((size_t) params.size(), -1.0f);

    for (int i = 0; i < params.size(); ++i)
        if (params[i]->getName (100).contains (" / "))
            params[i]->setValue (set[(size_t) i] = dist (rng));

    // Values reach the plug-in with the next block, as in a running session.
    first->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    juce::MidiBuffer midi;
    first->processBlock (block, midi);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    second->setStateInformation (state.getData(), (int) state.getSize());

    auto& restored = second->getParameters();
    ASSERT_EQ (restored.size(), params.size());
    auto checked = 0;

    for (int i = 0; i < params.size(); ++i)
    {
        const auto value = set[(size_t) i];

        if (value < 0.0f)
            continue;

        // The plug-in keeps each value on its parameter's own grid (its interval, or its
        // choices) and shows it with the interval's precision: the restored value must show
        // as the very value that was set, that is lie within the same step of the grid.
        const auto name = params[i]->getName (100);
        const auto expected = params[i]->getText (value, 100);
        EXPECT_FALSE (expected.isEmpty()) << name;
        EXPECT_EQ (restored[i]->getText (restored[i]->getValue(), 100), expected) << name;
        ++checked;
    }

    EXPECT_EQ (checked, params.size() - 1); // all but the host's own bypass
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
