// The host's view of the plug-in's parameters: order, IDs, names, texts, and
// that a host change really reaches the audio.
#include "HostFixture.h"

#include <cmath>

namespace
{
// The forwarded parameters, in the order hosts see them: "<module>_<parameter>".
juce::StringArray expectedParameterIds()
{
    juce::StringArray ids;
    const juce::StringArray bands { "Low", "LowMid", "HighMid", "High" };

    ids.add ("Graphic EQ_Bypass");
    for (int i = 0; i < 15; ++i)
        ids.add ("Graphic EQ_Gain" + juce::String (i));

    ids.add ("Dynamic EQ_Bypass");
    for (const auto& band : bands)
        ids.addArray ({ "Dynamic EQ_" + band + "Thresh", "Dynamic EQ_" + band + "Range" });

    ids.addArray ({ "Multiband Comp_LowMidX", "Multiband Comp_MidHighX", "Multiband Comp_HighX" });
    for (const auto& band : bands)
        for (const auto* role : { "Thresh", "Ratio", "Attack", "Release", "Gain" })
            ids.add ("Multiband Comp_" + band + role);
    ids.add ("Multiband Comp_Bypass");

    ids.addArray ({ "Stereo Imager_LowMidX", "Stereo Imager_MidHighX", "Stereo Imager_HighX" });
    for (const auto& band : bands)
        ids.add ("Stereo Imager_" + band + "Width");
    ids.add ("Stereo Imager_Bypass");

    ids.addArray ({ "Gain_gain", "Gain_bypass" });
    ids.addArray ({ "Maximizer_Threshold", "Maximizer_Ceiling", "Maximizer_Release", "Maximizer_Mode", "Maximizer_Bypass" });

    for (int i = 0; i < 15; ++i)
        ids.addArray ({ "Graphic EQ_Freq" + juce::String (i), "Graphic EQ_Q" + juce::String (i) });

    return ids;
}

// JUCE's VST 3 client derives each parameter's 32-bit ID from its string ID
// (hash with the top bit cleared); hosts store automation under that number.
juce::String vst3IdFor (const juce::String& id)
{
    return juce::String ((int) ((juce::uint32) id.hashCode() & 0x7fffffffu));
}

juce::AudioProcessorParameter* findByName (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (100) == name)
            return p;

    return nullptr;
}
} // namespace

TEST_F (HostTest, ListsEveryModuleParameterInOrderThenTheBypass)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const auto expected = expectedParameterIds();
    ASSERT_EQ (expected.size(), 94);

    const auto& params = instance->getParameters();
    ASSERT_EQ (params.size(), 95);

    for (int i = 0; i < expected.size(); ++i)
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getParameterID(), vst3IdFor (expected[i])) << i << " " << expected[i];

        // "<module> / <name>": the module part of the name matches the ID's.
        const auto module = expected[i].upToFirstOccurrenceOf ("_", false, false);
        EXPECT_TRUE (params[i]->getName (100).startsWith (module + " / ")) << params[i]->getName (100);
        EXPECT_TRUE (params[i]->isAutomatable());
    }

    // The client adds its own bypass last.
    EXPECT_EQ (params[94], instance->getBypassParameter());
}

TEST_F (HostTest, NamesDefaultsAndTextsComeFromTheModules)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    const auto& params = instance->getParameters();
    ASSERT_EQ (params.size(), 95);

    EXPECT_EQ (params[0]->getName (100), "Graphic EQ / Bypass");
    EXPECT_EQ (params[1]->getName (100), "Graphic EQ / 30Hz");
    EXPECT_EQ (params[9]->getName (100), "Graphic EQ / 1.5kHz");
    EXPECT_EQ (params[15]->getName (100), "Graphic EQ / 20.0kHz");
    EXPECT_EQ (params[64]->getName (100), "Graphic EQ / Band frequency");
    EXPECT_EQ (params[93]->getName (100), "Graphic EQ / Band Q");
    EXPECT_EQ (params[57]->getName (100), "Gain / Gain");

    auto* mode = findByName (*instance, "Maximizer / Mode");
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->getText (0.0f, 32), "Transparent");
    EXPECT_EQ (mode->getText (0.5f, 32), "Loud");
    EXPECT_EQ (mode->getText (1.0f, 32), "Safe");
    EXPECT_FLOAT_EQ (mode->getDefaultValue(), 0.0f);

    // Gain: a linear factor 0..2 defaulting to 1.
    EXPECT_FLOAT_EQ (params[57]->getDefaultValue(), 0.5f);

    // An equalizer gain: -12..12 dB defaulting to 0.
    EXPECT_FLOAT_EQ (params[4]->getDefaultValue(), 0.5f);

    for (auto* p : params)
        EXPECT_TRUE (std::isfinite (p->getValue())) << p->getName (100);
}

TEST_F (HostTest, HostChangeOfAnEqualizerGainChangesTheSound)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // Everything but the equalizer and the gain module bypassed, so the band's bell alone shapes the sine.
    for (auto* p : instance->getParameters())
    {
        const auto name = p->getName (100);
        if (name.endsWith (" / Bypass") && ! name.startsWith ("Graphic EQ / ") && ! name.startsWith ("Gain / "))
            p->setValue (1.0f);
    }

    auto* gain3 = instance->getParameters()[4];
    ASSERT_EQ (gain3->getName (100), "Graphic EQ / 100Hz");
    gain3->setValue (0.75f); // +6 dB on -12..12

    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;
    instance->prepareToPlay (rate, blockSize);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, blockSize);
    double inputEnergy = 0.0, outputEnergy = 0.0;
    int n = 0;

    // One second of a 100 Hz sine at the band's centre; measure the second half (an exact number of cycles).
    for (int b = 0; b < 100; ++b)
    {
        for (int i = 0; i < blockSize; ++i, ++n)
        {
            const auto x = (float) (0.1 * std::sin (juce::MathConstants<double>::twoPi * 100.0 * n / rate));
            block.setSample (0, i, x);
            block.setSample (1, i, x);

            if (b >= 50)
                inputEnergy += (double) x * x;
        }

        instance->processBlock (block, midi);

        if (b >= 50)
            for (int i = 0; i < blockSize; ++i)
                outputEnergy += (double) block.getSample (0, i) * block.getSample (0, i);
    }

    // A peaking bell gains exactly its setting at its centre frequency.
    EXPECT_NEAR (10.0 * std::log10 (outputEnergy / inputEnergy), 6.0, 0.05);
    EXPECT_FLOAT_EQ (gain3->getValue(), 0.75f);
}
