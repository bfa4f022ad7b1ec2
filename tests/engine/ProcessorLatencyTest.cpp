/*
 * Checks that the latency the processor reports is the delay its audio really has, in normal
 * processing, under host bypass and with every module bypassed. The fixture prepares two identical
 * processors: one is put through the test, the other supplies a fresh state or an undisturbed
 * reference. Known signals, an impulse or seeded noise, are run through in blocks and compared
 * with the input shifted by the latency. Further tests cover double precision and a processor
 * prepared on a thread other than the message thread.
 */
#include "ProcessorHarness.h"
#include "TestSignals.h"
#include "support/BlockProcessing.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
struct RateCase
{
    const char* name;
    double sampleRate;
};

class ProcessorLatencyTest : public ::testing::TestWithParam<RateCase>
{
protected:
    void SetUp() override
    {
        // The filters of the other modules delay an impulse's peak by their
        // group delay, which is not latency: only the maximizer and the gain
        // module (at unity, bit-exact) stay active in the measured path.
        for (auto* p : { &processor, &twin })
        {
            bypassAllButMaximizerAndGain (*p);
            testsupport::prepareProcessor (*p, 2, GetParam().sampleRate, 512);
        }

        // Points into the first processor, which owns the module; the twin has a maximizer of its
        // own.
        maximizer = testsupport::findModule (processor, "Maximizer");
        ASSERT_NE (maximizer, nullptr);
    }

    static void bypassAllButMaximizerAndGain (VantorAudioProcessor& p)
    {
        for (auto& node : p.moduleNodes)
        {
            auto* module = node->getProcessor();

            if (module->getName() != "Maximizer" && module->getName() != "Gain")
                setBypass (*module, true);
        }
    }

    // The block sizes may vary but must not exceed the 512 samples the processors were prepared
    // for.
    juce::AudioBuffer<float> run (VantorAudioProcessor& p, const juce::AudioBuffer<float>& input, std::initializer_list<int> sizes = { 512 })
    {
        return testsupport::processInBlocks (input, sizes, [&] (juce::AudioBuffer<float>& block) { p.processBlock (block, midi); });
    }

    static void setBypass (juce::AudioProcessor& module, bool on)
    {
        auto* bypass = module.getBypassParameter();
        // A failed assertion returns from this helper only; the calling test goes on.
        ASSERT_NE (bypass, nullptr) << module.getName();
        bypass->setValueNotifyingHost (on ? 1.0f : 0.0f);
    }

    VantorAudioProcessor processor, twin;
    juce::AudioProcessor* maximizer = nullptr;
    juce::MidiBuffer midi;
};
} // namespace

TEST_P (ProcessorLatencyTest, ReportsTheMaximizersLatencyAndThatIsTheMeasuredDelay)
{
    const auto latency = processor.getLatencySamples();
    EXPECT_GT (latency, 0);
    EXPECT_EQ (latency, maximizer->getLatencySamples());

    // An impulse comes out latency samples later.
    juce::AudioBuffer<float> impulse (2, latency + 4000);
    impulse.clear();
    constexpr int at = 1000;
    impulse.setSample (0, at, 0.25f);
    impulse.setSample (1, at, -0.25f);
    const auto response = run (processor, impulse);

    EXPECT_EQ (testsupport::peakIndex (response, 0) - at, latency);
    EXPECT_EQ (testsupport::peakIndex (response, 1) - at, latency);

    // Broadband noise correlates best with the input delayed by the latency.
    const auto input = testsignals::noise (2, 3 * latency + 8192, 31u, 0.25);
    // The twin has not processed anything yet, so no remains of the impulse can disturb the
    // measurement.
    const auto output = run (twin, input, { 333, 512, 1 });
    // Stays at -1 if no lag correlates positively, which can never equal a latency above zero.
    auto bestLag = -1;
    auto best = 0.0;

    // The expected lag lies in the middle of the range, so a delay that is too short or too long
    // is found as well.
    for (int lag = 0; lag <= 2 * latency; ++lag)
    {
        auto correlation = 0.0;

        // Starting at 2 * latency keeps i - lag at zero or above for the largest lag, and gives
        // every lag the same number of terms.
        for (int i = 2 * latency; i < input.getNumSamples(); ++i)
            correlation += (double) output.getSample (0, i) * input.getSample (0, i - lag);

        if (correlation > best)
        {
            best = correlation;
            bestLag = lag;
        }
    }

    EXPECT_EQ (bestLag, latency);
}

TEST_P (ProcessorLatencyTest, HostBypassDelaysByTheLatencyAndSwitchingBackPlaysCurrentAudio)
{
    // Driven, so the processed signal differs clearly from the dry one.
    for (auto* p : { &processor, &twin })
    {
        auto* m = testsupport::findModule (*p, "Maximizer");
        // Taken by position, so the ID is checked on the next line before the parameter is used.
        auto* threshold = dynamic_cast<juce::RangedAudioParameter*> (m->getParameters()[0]);
        ASSERT_EQ (threshold->getParameterID(), "Threshold");
        // The setter takes a normalised value, hence the conversion from -9.
        threshold->setValueNotifyingHost (threshold->convertTo0to1 (-9.0f));
    }

    const auto latency = processor.getLatencySamples();
    const auto input = testsignals::noise (2, 40000, 32u, 0.6);

    testsupport::SwitchedSpan bypass { 8000, 25000 };
    // The position counts the samples already processed. Each block is bypassed or processed as a
    // whole, decided by its first sample, so the real switch falls on a block boundary.
    const auto output = testsupport::processInBlocks (input, { 511, 7, 64, 512, 1, 300 }, [&, position = 0] (juce::AudioBuffer<float>& block) mutable {
        if (bypass.contains (position))
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);

        position += block.getNumSamples();
    });
    // Uses the same input and block sizes but never bypasses, so it shows what the first processor
    // should play outside the span.
    const auto expected = run (twin, input, { 511, 7, 64, 512, 1, 300 });

    // Back from bypass: the current audio, processed as if the bypass had never been on.
    testsupport::expectBypassedOnlyOver (bypass, output, expected, input, latency);
}

TEST_P (ProcessorLatencyTest, MaximizerBypassInTheChainKeepsThePluginsLatency)
{
    // This includes the maximizer and the gain module, which the fixture had left active.
    for (auto& node : processor.moduleNodes)
        setBypass (*node->getProcessor(), true);

    const auto latency = processor.getLatencySamples();
    const auto input = testsignals::noise (2, latency + 5000, 33u, 0.9);
    const auto output = run (processor, input, { 64, 512, 13 });

    // Samples before the latency have no input counterpart. From there on the match must be exact,
    // so bypassed modules may delay the audio but not alter it.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = latency; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i - latency)) << "sample " << i;
}

// Each rate runs all three parameterised tests, as the latency in samples may differ from rate to
// rate.
INSTANTIATE_TEST_SUITE_P (Processor,
                          ProcessorLatencyTest,
                          ::testing::Values (RateCase { "rate44k1", 44100.0 },
                                             RateCase { "rate48k", 48000.0 },
                                             RateCase { "rate88k2", 88200.0 },
                                             RateCase { "rate96k", 96000.0 },
                                             RateCase { "rate192k", 192000.0 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (ProcessorLatency, DoublePrecisionHostBypassIsTheDelayedInput)
{
    VantorAudioProcessor processor;
    testsupport::prepareProcessor (processor, 2, 96000.0, 256, juce::AudioProcessor::doublePrecision);
    const auto latency = processor.getLatencySamples();
    ASSERT_GT (latency, 0);

    const auto input = testsignals::noise<double> (2, latency + 3000, 34u, 0.7);
    // Bypass works in place, so the output starts as a copy and the input is kept for comparison.
    auto output = input;
    juce::MidiBuffer midi;

    for (int start = 0; start < output.getNumSamples(); start += 256)
    {
        // Refers to the output's own memory, so processing the block writes straight into it. The
        // last block is cut to the samples left.
        juce::AudioBuffer<double> block (output.getArrayOfWritePointers(), 2, start, juce::jmin (256, output.getNumSamples() - start));
        processor.processBlockBypassed (block, midi);
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int i = latency; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i - latency)) << i;
}

// A VST 3 host on Linux calls prepareToPlay from its own thread, which is not JUCE's message
// thread until the host attaches a run loop (it does so for an editor only): everything the
// audio needs, the latency included, must be ready when prepareToPlay returns.
TEST (ProcessorLatencyThreads, PreparedAwayFromTheMessageThreadIsReadyAtOnce)
{
    VantorAudioProcessor processor;
    auto* maximizer = testsupport::findModule (processor, "Maximizer");
    ASSERT_NE (maximizer, nullptr);

    // Only the maximizer and the unity gain in the path, as above.
    for (auto& node : processor.moduleNodes)
        if (auto* module = node->getProcessor(); module != maximizer && module->getName() != "Gain")
            module->getBypassParameter()->setValueNotifyingHost (1.0f);

    // Leaves 1900 samples from the impulse to the end, so a peak delayed by more than that would
    // be lost.
    juce::AudioBuffer<float> impulse (2, 2000);
    auto latency = -1;

    // Preparing, reading the latency and processing follow each other on this thread, with no
    // message loop run in between. Anything left for the message thread to finish would be missing
    // from the audio.
    std::thread host ([&] {
        testsupport::prepareProcessor (processor, 2, 48000.0, 512);
        latency = processor.getLatencySamples();

        impulse.clear();
        impulse.setSample (0, 100, 0.5f);
        impulse.setSample (1, 100, 0.5f);
        juce::MidiBuffer midi;

        // The 2000 samples make three blocks of 512 and a last one of 464.
        for (int start = 0; start < impulse.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> block (impulse.getArrayOfWritePointers(), 2, start, juce::jmin (512, impulse.getNumSamples() - start));
            processor.processBlock (block, midi);
        }
    });
    // The join also makes the latency and the buffer written by the other thread readable here
    // without a lock.
    host.join();

    EXPECT_GT (latency, 0);
    EXPECT_EQ (latency, maximizer->getLatencySamples());
    EXPECT_EQ (testsupport::peakIndex (impulse, 0) - 100, latency);
    EXPECT_EQ (testsupport::peakIndex (impulse, 1) - 100, latency);
}
