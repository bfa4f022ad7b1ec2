// Loads the built "Morva Cadelle.vst3" through JUCE's VST 3 hosting and drives
// it the way a DAW does: scan, instantiate, negotiate layouts, process.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <cmath>
#include <random>

namespace
{
class HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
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

    static void TearDownTestSuite() { description.reset(); }

    std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::VST3PluginFormat format;
        juce::String error;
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

    static std::unique_ptr<juce::PluginDescription> description;
    juce::ScopedJuceInitialiser_GUI juce;
};

std::unique_ptr<juce::PluginDescription> HostTest::description;
} // namespace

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
};

class HostPassTest : public HostTest,
                     public ::testing::WithParamInterface<PassCase>
{
protected:
    template <typename SampleType>
    void runAndCompare (juce::AudioPluginInstance& instance, int channels)
    {
        constexpr int total = 48000;
        const auto input = noise<SampleType> (channels, total, 17u);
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

        // With every module at its default the chain passes the audio through,
        // delayed by the latency the plug-in reports.
        const auto latency = instance.getLatencySamples();
        ASSERT_GE (latency, 0);
        ASSERT_LT (latency, total / 2);
        const auto start = latency + total / 4;

        for (int ch = 0; ch < channels; ++ch)
        {
            double error = 0.0, energy = 0.0;

            for (int i = start; i < total; ++i)
            {
                const auto expected = (double) input.getSample (ch, i - latency);
                const auto actual = (double) output.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (actual));
                error += (actual - expected) * (actual - expected);
                energy += expected * expected;
            }

            EXPECT_LT (error / energy, 1.0e-6) << "channel " << ch;
        }
    }
};
} // namespace

TEST_P (HostPassTest, AudioPassesUnchangedAtDefaults)
{
    const auto& c = GetParam();
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    ASSERT_TRUE (applyLayout (*instance, set, set));

    instance->setProcessingPrecision (c.doublePrecision ? juce::AudioProcessor::doublePrecision
                                                        : juce::AudioProcessor::singlePrecision);
    instance->prepareToPlay (48000.0, 512);

    if (c.doublePrecision)
        runAndCompare<double> (*instance, c.channels);
    else
        runAndCompare<float> (*instance, c.channels);

    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Host,
                          HostPassTest,
                          ::testing::Values (PassCase { "stereoFloat", 2, false },
                                             PassCase { "stereoDouble", 2, true },
                                             PassCase { "monoFloat", 1, false },
                                             PassCase { "monoDouble", 1, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
