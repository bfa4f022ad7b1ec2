#include "ProcessorHarness.h"
#include "TestSignals.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

//==============================================================================
// What hosts do between sessions: change the rate, prepare again, release and
// prepare, switch between mono and stereo. Afterwards the instance must behave
// exactly as a fresh one prepared the same way.
namespace
{
constexpr int blockSize = 256;

struct Preparation
{
    int channels;
    double sampleRate;
};

struct LifecycleCase
{
    const char* name;
    Preparation before, after;
    bool releaseInBetween;
};

const LifecycleCase lifecycleCases[] = {
    { "rateChangeAfterPrepare", { 2, 44100.0 }, { 2, 96000.0 }, false },
    { "rateDropAfterPrepare", { 2, 96000.0 }, { 2, 48000.0 }, false },
    { "prepareTwice", { 2, 48000.0 }, { 2, 48000.0 }, false },
    { "releaseThenPrepare", { 2, 48000.0 }, { 2, 48000.0 }, true },
    { "monoToStereo", { 1, 48000.0 }, { 2, 48000.0 }, false },
    { "stereoToMonoAndNewRate", { 2, 48000.0 }, { 1, 44100.0 }, false },
};

class ProcessorLifecycleTest : public ::testing::TestWithParam<LifecycleCase>
{
};

/** Settings under which every module is busy (the same for every instance). */
void setBusySettings (VantorAudioProcessor& processor)
{
    juce::Random random (21);
    testsupport::randomiseHostParameters (processor, random);
}

juce::AudioBuffer<float> play (VantorAudioProcessor& processor, const juce::AudioBuffer<float>& input)
{
    auto output = input;
    juce::MidiBuffer midi;

    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, juce::jmin (blockSize, output.getNumSamples() - start));
        processor.processBlock (block, midi);
    }

    return output;
}
} // namespace

TEST_P (ProcessorLifecycleTest, BehavesAsAFreshInstancePreparedTheSameWay)
{
    const auto& c = GetParam();

    VantorAudioProcessor reused;
    setBusySettings (reused);
    testsupport::prepareProcessor (reused, c.before.channels, c.before.sampleRate, blockSize);
    play (reused, testsignals::noise (c.before.channels, 20 * blockSize, 3u, 0.9));

    if (c.releaseInBetween)
        reused.releaseResources();

    testsupport::prepareProcessor (reused, c.after.channels, c.after.sampleRate, blockSize);

    VantorAudioProcessor fresh;
    setBusySettings (fresh);
    testsupport::prepareProcessor (fresh, c.after.channels, c.after.sampleRate, blockSize);

    // The maximizer's 5 ms look-ahead at the new rate is the least the chain can report.
    EXPECT_EQ (reused.getLatencySamples(), fresh.getLatencySamples());
    EXPECT_GE (reused.getLatencySamples(), (int) std::lround (c.after.sampleRate * 0.005));

    const auto input = testsignals::noise (c.after.channels, 40 * blockSize, 4u, 0.9);
    const auto expected = play (fresh, input);
    const auto actual = play (reused, input);

    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << ", sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Processor,
                          ProcessorLifecycleTest,
                          ::testing::ValuesIn (lifecycleCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (ProcessorLifecycle, LatencyFollowsTheRate)
{
    VantorAudioProcessor processor;
    testsupport::prepareProcessor (processor, 2, 48000.0, blockSize);
    const auto at48k = processor.getLatencySamples();

    testsupport::prepareProcessor (processor, 2, 96000.0, blockSize);
    const auto at96k = processor.getLatencySamples();

    // Look-ahead (240 and 480 samples), the true-peak stage's 1 ms look-ahead (48 and 96)
    // plus the oversampling filters' and the true-peak interpolator's delays, which are
    // fixed in samples of the host rate.
    EXPECT_EQ (at96k - at48k, (480 - 240) + (96 - 48));
}

//==============================================================================
// Host automation of every parameter from the audio thread, every 64 samples,
// while the message thread saves the state.
// Its suite name ends in "Threads": the test command also runs it under ThreadSanitizer.
TEST (ProcessorAutomationThreads, EveryParameterRandomisedEvery64SamplesStaysFiniteWithoutAllocating)
{
    constexpr double sampleRate = 48000.0;
    constexpr int automationBlock = 64;
    constexpr int totalSamples = 10 * (int) sampleRate;

    VantorAudioProcessor processor;
    testsupport::prepareProcessor (processor, 2, sampleRate, 512);

    std::atomic<bool> done { false };
    std::size_t allocations = 0;
    int nonFinite = 0;
    int blocks = 0;

    std::thread audio ([&] {
        juce::Random random (5);
        const auto input = testsignals::noise (2, 4096, 9u, 1.0);
        juce::AudioBuffer<float> buffer (2, automationBlock);
        juce::MidiBuffer midi;

        for (int position = 0; position < totalSamples; position += automationBlock, ++blocks)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input, ch, position % (input.getNumSamples() - automationBlock), automationBlock);

            const testsupport::ScopedAllocationCounter counter;
            testsupport::randomiseHostParameters (processor, random, true);
            processor.processBlock (buffer, midi);
            allocations += counter.getCount();

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < automationBlock; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        ++nonFinite;
        }

        done = true;
    });

    // Meanwhile the host saves the session now and then, reading every parameter.
    auto saves = 0;

    while (! done.load())
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        ++saves;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    audio.join();

    EXPECT_GT (saves, 1);
    EXPECT_EQ (blocks, totalSamples / automationBlock);
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (nonFinite, 0);
}
