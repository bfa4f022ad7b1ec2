/*
 * Tests the whole processor from the host's side: which bus layouts it accepts, how bypass lines
 * up with the reported latency, whether both precisions agree, and how it copes with empty blocks
 * and with destruction during a background job. The audio tests prepare a processor first, then
 * pass it blocks that it changes in place, and compare samples exactly. Some tests also look
 * directly at the processor's members, such as its module nodes, capture ring and job pool.
 */
#include "ProcessorHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using Set = juce::AudioChannelSet;

struct LayoutCase
{
    const char* name;
    Set input;
    Set output;
    bool accepted;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase>
{
};

juce::AudioProcessor::BusesLayout makeLayout (const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

TEST_P (LayoutTest, AcceptsOnlyMatchingMonoOrStereo)
{
    const auto& c = GetParam();
    VantorAudioProcessor processor;
    const auto layout = makeLayout (c.input, c.output);

    EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted);

    // Every module applies the same rule, so the chain can follow the processor's layout.
    for (auto& node : processor.moduleNodes)
        EXPECT_EQ (node->getProcessor()->checkBusesLayoutSupported (layout), c.accepted) << node->getProcessor()->getName();
}

// The surround and three-channel cases have equal input and output, so a check for matching sets
// alone would wrongly accept them.
INSTANTIATE_TEST_SUITE_P (Processor,
                          LayoutTest,
                          ::testing::Values (LayoutCase { "monoMono", Set::mono(), Set::mono(), true },
                                             LayoutCase { "stereoStereo", Set::stereo(), Set::stereo(), true },
                                             LayoutCase { "monoStereo", Set::mono(), Set::stereo(), false },
                                             LayoutCase { "stereoMono", Set::stereo(), Set::mono(), false },
                                             LayoutCase { "disabledInput", Set::disabled(), Set::stereo(), false },
                                             LayoutCase { "surround", Set::create5point1(), Set::create5point1(), false },
                                             LayoutCase { "lcr", Set::createLCR(), Set::createLCR(), false }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

namespace
{
struct BypassFixture : ::testing::Test
{
    static constexpr int latency = 100;

    // Runs before the test body prepares the processor, so the raised latency is already in place
    // by then. If the assertion fails, GoogleTest skips the body.
    void SetUp() override
    {
        // The gain module with a latency of its own stands in for a module with look-ahead.
        auto* gain = testsupport::findModule (processor, "Gain");
        ASSERT_NE (gain, nullptr);
        gain->setLatencySamples (gain->getLatencySamples() + latency);
    }

    template <typename SampleType>
    void expectBypassDelaysByTheLatency()
    {
        const auto total = processor.getLatencySamples();
        // Confirms that the added latency reached the processor's total; with a total of 0 the
        // comparison below would not test any delay.
        ASSERT_GE (total, latency);

        const auto input = testsignals::noise<SampleType> (2, 4000, 3u, 0.5);
        juce::AudioBuffer<SampleType> output (2, input.getNumSamples());
        juce::MidiBuffer midi;

        // Odd block sizes, with the bypass switched on part-way: alignment must hold across the switch.
        int position = 0;
        int blockIndex = 0;

        // The sizes add up to 4000, the length of the input, and the largest, 1115, is the block
        // size both tests prepare for.
        for (const auto size : { 7, 1, 64, 513, 300, 1000, 1115, 1000 })
        {
            const auto n = juce::jmin (size, input.getNumSamples() - position);
            juce::AudioBuffer<SampleType> block (2, n);

            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, position, n);

            // Blocks 0 to 3 are processed normally, and the bypass starts with the fifth.
            if (blockIndex++ < 4)
                processor.processBlock (block, midi);
            else
                processor.processBlockBypassed (block, midi);

            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, position, block, ch, 0, n);

            position += n;
        }

        const auto bypassStart = 7 + 1 + 64 + 513;

        // Bypass starts at sample 585. With a total latency of 100, the first output compared is
        // input sample 485, which arrived while processing was still normal, so the bypass delay
        // must be fed during normal blocks too. Starting no earlier than total keeps i - total
        // from going negative.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = juce::jmax (bypassStart, total); i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i - total)) << "channel " << ch << " sample " << i;
    }

    VantorAudioProcessor processor;
};
} // namespace

TEST_F (BypassFixture, HostBypassDelaysFloatAudioByTheReportedLatency)
{
    testsupport::prepareProcessor (processor, 2, 48000.0, 1115);
    expectBypassDelaysByTheLatency<float>();
}

TEST_F (BypassFixture, HostBypassDelaysDoubleAudioByTheReportedLatency)
{
    testsupport::prepareProcessor (processor, 2, 96000.0, 1115, juce::AudioProcessor::doublePrecision);
    expectBypassDelaysByTheLatency<double>();
}

TEST (Processor, DoublePrecisionMatchesSinglePrecision)
{
    VantorAudioProcessor single, twin;
    testsupport::prepareProcessor (single, 2, 48000.0, 512);
    testsupport::prepareProcessor (twin, 2, 48000.0, 512, juce::AudioProcessor::doublePrecision);

    auto f = testsignals::noise<float> (2, 512, 11u, 0.8);
    juce::AudioBuffer<double> d (2, 512);

    // Widening float to double is exact, so both processors get identical input.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            d.setSample (ch, i, (double) f.getSample (ch, i));

    juce::MidiBuffer midi;

    for (int block = 0; block < 4; ++block)
    {
        // Fresh copies each round, because processBlock overwrites its buffer. The processors keep
        // their state from block to block, so a difference that builds up slowly can show in later
        // rounds.
        auto fb = f;
        auto db = d;
        single.processBlock (fb, midi);
        twin.processBlock (db, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ ((float) db.getSample (ch, i), fb.getSample (ch, i)) << block << "/" << ch << "/" << i;
    }
}

TEST (Processor, BlocksWithoutChannelsOrSamplesAreHarmless)
{
    VantorAudioProcessor processor;
    testsupport::prepareProcessor (processor, 2, 44100.0, 512);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> noSamples (2, 0);
    processor.processBlock (noSamples, midi);

    // Has 64 samples but no channels, so code that counted samples without looking at the channels
    // would leave 64 in the ring or the FIFO.
    juce::AudioBuffer<float> noChannels (0, 64);
    processor.processBlock (noChannels, midi);

    EXPECT_EQ (processor.captureRing.numCaptured, 0);
    EXPECT_EQ (processor.inputFifo.getNumReady(), 0);
    EXPECT_EQ (processor.inputPeakLeft.load(), 0.0f);
    EXPECT_EQ (processor.outputPeakRight.load(), 0.0f);
}

TEST (Processor, DestructionStopsAndWaitsForTheAssistantJob)
{
    std::atomic<bool> finished { false };
    auto processor = std::make_unique<VantorAudioProcessor>();
    processor->assistantCancelFlag = std::make_shared<std::atomic<bool>> (false);
    auto flag = processor->assistantCancelFlag;
    std::atomic<bool> started { false };

    // The job holds its own shared pointer to the flag, which therefore outlives the processor.
    // The test does not set the flag itself, so the job can end only if the destructor does.
    processor->assistantPool.addJob ([flag, &finished, &started] {
        started = true;
        while (! flag->load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        // Keeps the job busy after it is cancelled, so a destructor that set the flag without
        // waiting would return while finished is still false.
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        finished = true;
    });

    // The job must be running before destruction, since a pool may drop a queued job that has not
    // started, and finished would then stay false.
    while (! started.load())
        std::this_thread::yield();

    processor.reset();

    EXPECT_TRUE (flag->load());
    EXPECT_TRUE (finished.load());
}
