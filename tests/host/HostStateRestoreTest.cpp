// Damaged projects restored through the real bundle, as a host opens them: whatever the component
// state holds, the restore returns, every parameter stays finite, in range and as it was, and the
// plug-in still processes audio. The tails below aim at the VST 3 wrapper's own reading of the
// block's end (JUCE's private-data section: an int64 zero, the data, its size and an identifier).
#include "HostFixture.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
constexpr const char* privateDataIdentifier = "JUCEPrivateData";

// JUCE's hosting keeps the component's block base64-encoded in its own XML and hands it to
// IComponent::setState through a memory stream: the way a host restores a project.
void restoreComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& componentState)
{
    juce::XmlElement wrapper ("VST3PluginState");
    wrapper.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (wrapper, block);
    instance.setStateInformation (block.getData(), (int) block.getSize());
}

juce::MemoryBlock filler (size_t numBytes) { return juce::MemoryBlock (std::string (numBytes, 'X').data(), numBytes); }

juce::MemoryBlock withTail (juce::MemoryBlock block, std::uint64_t sizeField)
{
    juce::MemoryOutputStream out (block, true);
    out.writeInt64 ((juce::int64) sizeField);
    out << privateDataIdentifier;
    out.flush(); // the block takes the stream's exact size
    return block;
}

// A private-data section that fits the block, holding the given bytes.
juce::MemoryBlock withPrivateSection (const juce::MemoryBlock& privateData)
{
    auto block = filler (32);
    juce::MemoryOutputStream out (block, true);
    out.writeInt64 (0);
    out << privateData;
    out.flush(); // the block takes the stream's exact size
    return withTail (block, (std::uint64_t) privateData.getSize());
}

juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;

    for (auto v : values)
        block.append (&v, 1);

    return block;
}

juce::MemoryBlock privateTreeStart()
{
    return juce::MemoryBlock (privateDataIdentifier, std::strlen (privateDataIdentifier) + 1);
}

juce::MemoryBlock concatenate (juce::MemoryBlock a, const juce::MemoryBlock& b)
{
    a.append (b.getData(), b.getSize());
    return a;
}

struct RestoreCase
{
    const char* name;
    juce::MemoryBlock (*make)();
};

constexpr auto twoToThe32 = (std::uint64_t) 1 << 32;
constexpr auto twoToThe63 = (std::uint64_t) 1 << 63;

// 32 bytes of filler, then the size and the identifier: 55 bytes, with 24 bytes of room for the
// private data itself (the filler less the section's leading int64).
const RestoreCase restoreCases[] = {
    { "sizeZero", [] { return withTail (filler (32), 0); } },
    { "sizeFillsTheRoom", [] { return withTail (filler (32), 24); } },
    { "sizeOneMoreThanTheRoom", [] { return withTail (filler (32), 25); } },
    { "sizeOfAllBeforeTheSize", [] { return withTail (filler (32), 32); } },
    { "sizeOneMoreThanAllBeforeTheSize", [] { return withTail (filler (32), 33); } },
    { "size1000", [] { return withTail (filler (32), 1000); } },
    { "size0x7FFFFFFF", [] { return withTail (filler (32), 0x7fffffff); } },
    { "sizeTwoToThe32PlusALittle", [] { return withTail (filler (32), twoToThe32 + 0x10000000); } },
    { "sizeTwoToThe63", [] { return withTail (filler (32), twoToThe63); } },
    { "sizeTwoToThe63Plus5", [] { return withTail (filler (32), twoToThe63 + 5); } },
    { "sizeTwoToThe64Minus1", [] { return withTail (filler (32), std::numeric_limits<std::uint64_t>::max()); } },
    { "identifierAloneWithNoRoomForASize", [] { return withTail (filler (0), 0); } },
    { "savedFixture", [] {
         juce::MemoryBlock block;
         juce::File (CADELLE_TEST_DATA_DIR).getChildFile ("state/state-private-data-wrap.bin").loadFileAsData (block);
         return block;
     } },
    // Sections that fit, holding a tree whose counts lie: read as they are, they loop for minutes,
    // reserve gigabytes or recurse until the stack runs out.
    { "privatePropertyCountOfTwoBillion", [] { return withPrivateSection (concatenate (privateTreeStart(), bytes ({ 4, 0xff, 0xff, 0xff, 0x7f }))); } },
    { "privateChildCountOfTwoBillion", [] { return withPrivateSection (concatenate (privateTreeStart(), bytes ({ 0, 4, 0xff, 0xff, 0xff, 0x7f }))); } },
    { "privateArraysNestedTooDeep", [] {
         // One property, "Bypass", holding an array holding an array ..., 200 000 deep.
         auto tree = concatenate (privateTreeStart(), bytes ({ 1, 1, 'B', 'y', 'p', 'a', 's', 's', 0 }));
         juce::MemoryOutputStream out (tree, true);

         for (int depth = 0; depth < 200000; ++depth)
             out << bytes ({ 1, 9, 7, 1, 1 }); // a var of 9 bytes: an array of one element

         out.flush();
         return withPrivateSection (tree);
     } },
    { "privateBinaryOfTwoGigabytes", [] { return withPrivateSection (concatenate (privateTreeStart(), bytes ({ 1, 1, 'B', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8 }))); } },
};

class HostStateRestoreTest : public HostTest,
                             public ::testing::WithParamInterface<RestoreCase>
{
protected:
    // Every plug-in parameter a value other than its default, heard by the plug-in.
    static void setEveryValue (juce::AudioPluginInstance& instance, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (0.0f, 1.0f);

        for (auto* parameter : instance.getParameters())
            if (parameter->getName (100).contains (" / "))
                parameter->setValue (dist (rng));

        processNoise (instance, 1);
    }

    // The last block's energy, after every block came out finite.
    static double processNoise (juce::AudioPluginInstance& instance, int numBlocks)
    {
        constexpr int blockSize = 512;
        juce::MidiBuffer midi;
        double energy = 0.0;

        for (int block = 0; block < numBlocks; ++block)
        {
            auto buffer = noise<float> (2, blockSize, 100u + (unsigned) block);
            instance.processBlock (buffer, midi);
            energy = 0.0;

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto sample = buffer.getSample (ch, i);
                    EXPECT_TRUE (std::isfinite (sample)) << "block " << block << ", channel " << ch << ", sample " << i;

                    if (! std::isfinite (sample))
                        return -1.0;

                    energy += (double) sample * sample;
                }
        }

        return energy;
    }

    std::unique_ptr<juce::AudioPluginInstance> createPreparedInstance()
    {
        auto instance = createInstance();

        if (instance != nullptr)
            instance->prepareToPlay (48000.0, 512);

        return instance;
    }

    static std::vector<float> valuesOf (juce::AudioPluginInstance& instance)
    {
        std::vector<float> values;

        for (auto* parameter : instance.getParameters())
            values.push_back (parameter->getValue());

        return values;
    }

    // The host's copy of a value may sit between the steps of its parameter's grid, where the
    // plug-in keeps it on a step: a value counts as unchanged when it shows as the same text.
    static void expectValuesUnchanged (juce::AudioPluginInstance& instance, const std::vector<float>& before)
    {
        const auto& parameters = instance.getParameters();
        ASSERT_EQ ((size_t) parameters.size(), before.size());

        for (int i = 0; i < parameters.size(); ++i)
        {
            const auto value = parameters[i]->getValue();
            EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << parameters[i]->getName (100) << " is " << value;
            EXPECT_EQ (parameters[i]->getText (value, 100), parameters[i]->getText (before[(size_t) i], 100)) << parameters[i]->getName (100);
        }
    }
};
} // namespace

TEST_P (HostStateRestoreTest, DamagedTailChangesNothingAndAudioStillPasses)
{
    auto instance = createPreparedInstance();
    ASSERT_NE (instance, nullptr);
    setEveryValue (*instance, 26u);

    const auto before = valuesOf (*instance);
    const auto block = GetParam().make();
    ASSERT_GT (block.getSize(), 0u);

    restoreComponentState (*instance, block);

    expectValuesUnchanged (*instance, before);
    EXPECT_GT (processNoise (*instance, 8), 0.0);
}

INSTANTIATE_TEST_SUITE_P (Host,
                          HostStateRestoreTest,
                          ::testing::ValuesIn (restoreCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// A sound block as the bundle writes it, private-data section included: the host-side bypass
// travels in that section, the plug-in's values in the block before it.
TEST_F (HostTest, SoundSavedStateWithItsPrivateSectionRestoresBypassAndEveryValue)
{
    auto first = createInstance();
    auto second = createInstance();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    auto* bypass = first->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    ASSERT_NE (second->getBypassParameter(), nullptr);
    EXPECT_EQ (second->getBypassParameter()->getValue(), 0.0f);

    first->prepareToPlay (48000.0, 512);
    std::mt19937 rng (27u);
    std::uniform_real_distribution<float> dist (0.0f, 1.0f);

    for (auto* parameter : first->getParameters())
        if (parameter->getName (100).contains (" / "))
            parameter->setValue (dist (rng));

    bypass->setValue (1.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    first->processBlock (buffer, midi);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    second->setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_EQ (second->getBypassParameter()->getValue(), 1.0f);

    const auto& written = first->getParameters();
    const auto& restored = second->getParameters();
    ASSERT_EQ (restored.size(), written.size());

    for (int i = 0; i < written.size(); ++i)
        EXPECT_EQ (restored[i]->getText (restored[i]->getValue(), 100), written[i]->getText (written[i]->getValue(), 100))
            << written[i]->getName (100);
}

// Every input the wrapper's state fuzzer kept, through the real bundle.
TEST_F (HostTest, WrapperStateFuzzCorpusRestoresSafely)
{
    auto files = juce::File (CADELLE_TEST_DATA_DIR).getChildFile ("fuzz/wrapper_state_fuzzer").findChildFiles (juce::File::findFiles, false);
    files.sort();
    ASSERT_FALSE (files.isEmpty());

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));

        restoreComponentState (*instance, block);

        for (auto* parameter : instance->getParameters())
        {
            const auto value = parameter->getValue();
            ASSERT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << parameter->getName (100) << " is " << value;
        }

        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    }
}
